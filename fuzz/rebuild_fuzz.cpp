// Fuzzes the rebuild's outside input: QUORVEX.DAT and the conference data.
//
// Input: the first byte picks the shape. Even: a well-formed QUORVEX.DAT whose
// line 108 is the text up to the first line feed of the rest, and the bytes
// after it are the conference data file. Odd: the rest is QUORVEX.DAT itself
// (any text), next to a small valid data file. Every run must end with a
// status and a message, never a crash or an access out of bounds.
//
// Each input is a whole run of mkcnames as its main does it: a fresh boot of
// the PC, the DOS version, the rebuild, the end through terminate and the
// exit actions (the program's state reset besides). The board is drive C: in memory and the clock is virtual,
// starting at the same moment every run, so a run costs no disk and repeats
// exactly; the delay unit is measured once and passed on in its setting.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/buffered_file.h"
#include "door/program_state.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/memory_drive.h"
#include "platform/settings.h"
#include "rebuild/rebuild.h"
#include "screen/console.h"
#include "terminal/output.h"

namespace {

struct ProgramEnded {
    int status;
};
[[noreturn]] void throwOnExit(int status) { throw ProgramEnded{status}; }

inline constexpr const char* BOARD_DAT = "mem:C/QUORVEX.DAT";
inline constexpr const char* BOARD_DATA = "mem:C/CNAMES.@@@";

inline constexpr int HIGHEST_LINE = 108;

// The lines of a well-formed QUORVEX.DAT before and after line 108, made once.
std::string datLines(int from, int to) {
    std::string text;
    for (int line = from; line <= to; ++line) {
        text += line == 31 ? "C:\\CNAMES" : "0";
        text += "\r\n";
    }
    return text;
}

std::string quorvexDat(const std::string& highest) {
    static const std::string before = datLines(1, HIGHEST_LINE - 1);
    static const std::string after = datLines(HIGHEST_LINE + 1, 198);
    return before + highest + "\r\n" + after;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In the environment, as a sysop would set them: every DOS call reads
    // the drive map, and the environment is the cheaper place to look.
    setenv("DOS_DRIVE_C", pc::MEMORY_DRIVE_SETTING.data(), 1);
    setenv("DOS_CLOCK", "virtual:2026-01-01T04:00", 1);
    setenv("DOS_CONSOLE", "none", 1);
    // mkcnames opens no serial port: a PC without them spares every DOS call
    // (an interrupt window) the four UARTs' service.
    for (const char* name : {"DOS_COM1_BASE", "DOS_COM2_BASE", "DOS_COM3_BASE", "DOS_COM4_BASE"}) setenv(name, "0", 1);
    // The rebuild talks on standard output and error; keep the fuzzer's own output readable.
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    close(quiet);
    pc::setTerminateHook(throwOnExit);
    resetProgramState();
    calibrateDelay();
    setenv((std::string(pc::SETTING_PREFIX) + DELAY_UNIT_SETTING).c_str(), std::to_string(videoInfo.delayUnit).c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    pc::clearMemoryDrives();
    if ((data[0] & 1) == 0) {
        const std::size_t lineEnd = rest.find('\n');
        const std::string highest = rest.substr(0, std::min<std::size_t>(lineEnd, 12));
        pc::putMemoryFile(BOARD_DAT, quorvexDat(highest));
        pc::putMemoryFile(BOARD_DATA, lineEnd == std::string::npos ? std::string() : rest.substr(lineEnd + 1));
    } else {
        pc::putMemoryFile(BOARD_DAT, rest);
        std::string conferences("\x24\x02", 2);
        conferences += std::string(3 * 548, 'A');
        pc::putMemoryFile(BOARD_DATA, conferences);
    }

    resetProgramState();   // boots the PC and reads the DOS version, as mkcnames starts
    resetRebuildState();
    char* argv[] = {const_cast<char*>("mkcnames"), const_cast<char*>("C:\\QUORVEX.DAT"), nullptr};
    try {
        pc::terminate(runRebuild(2, argv));
    } catch (const ProgramEnded&) {
    }
    return 0;
}
