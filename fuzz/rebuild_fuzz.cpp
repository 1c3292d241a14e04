// Fuzzes the rebuild's outside input: QUORVEX.DAT and the conference data.
//
// Input: the first byte picks the shape. Even: a well-formed QUORVEX.DAT whose
// line 108 is the text up to the first line feed of the rest, and the bytes
// after it are the conference data file. Odd: the rest is QUORVEX.DAT itself
// (any text), next to a small valid data file. Every run must end with a
// status and a message, never a crash or an access out of bounds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "files/buffered_file.h"
#include "door/program_state.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "rebuild/rebuild.h"
#include "screen/console.h"
#include "terminal/output.h"

namespace {

struct ProgramEnded {
    int status;
};
[[noreturn]] void throwOnExit(int status) { throw ProgramEnded{status}; }

std::string board;

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string quorvexDat(const std::string& highest) {
    std::string text;
    for (int line = 1; line <= 198; ++line) {
        text += line == 31 ? "C:\\CNAMES" : line == 108 ? highest : "0";
        text += "\r\n";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/qvxfuzz-XXXXXX";
    board = mkdtemp(pattern);
    pc::overrideSetting("DRIVE_C", board.c_str());
    pc::useVirtualClock(pc::DosDate{2026, 1, 1, 4}, pc::DosTime{});
    // The rebuild talks on standard output and error; keep the fuzzer's own output readable.
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    close(quiet);
    pc::setTerminateHook(throwOnExit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const std::size_t lineEnd = rest.find('\n');
        const std::string highest = rest.substr(0, std::min<std::size_t>(lineEnd, 12));
        writeFile(board + "/QUORVEX.DAT", quorvexDat(highest));
        writeFile(board + "/CNAMES.@@@", lineEnd == std::string::npos ? std::string() : rest.substr(lineEnd + 1));
    } else {
        writeFile(board + "/QUORVEX.DAT", rest);
        std::string conferences("\x24\x02", 2);
        conferences += std::string(3 * 548, 'A');
        writeFile(board + "/CNAMES.@@@", conferences);
    }

    resetProgramState();
    resetRebuildState();
    const std::string datPath = board + "/QUORVEX.DAT";
    char* argv[] = {const_cast<char*>("mkcnames"), const_cast<char*>(datPath.c_str()), nullptr};
    try {
        runRebuild(2, argv);
        pc::runExitActions();
    } catch (const ProgramEnded&) {
    }
    return 0;
}
