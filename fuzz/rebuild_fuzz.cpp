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
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/program_reset.h"
#include "files/buffered_file.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/memory_drive.h"
#include "platform/settings.h"
#include "rebuild/rebuild.h"
#include "screen/console.h"
#include "terminal/output.h"
#include "tests/support/program_end.h"
#include "util/program_state.h"

namespace {

using testsupport::ProgramEnded;
using testsupport::throwOnExit;

inline constexpr const char* BOARD = "mem:C";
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

// Drive C: as a run starts: the two files of the input and nothing else.
// What the last run made goes; the two files it read are written over in
// place, as putMemoryFile does, rather than dropped and made again (a memory
// file made and dropped every input is a memfd the host creates and tears
// down). Anything the run left that cannot simply go (a folder, one of the
// two made read-only) clears the whole drive.
void prepareBoard(const std::string& dat, const std::string& data) {
    std::vector<std::string> names;
    bool fresh = pc::drivefs::listFolder(BOARD, names) == 0;
    for (const std::string& name : names) {
        const std::string path = std::string(BOARD) + "/" + name;
        if (!fresh) break;
        if (path != BOARD_DAT && path != BOARD_DATA) {
            fresh = pc::drivefs::unlink(path) == 0;
            continue;
        }
        // Root may write over a read-only file: its mode is looked at here.
        struct stat st;
        fresh = pc::drivefs::stat(path, st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0;
    }
    if (fresh && pc::putMemoryFile(BOARD_DAT, dat) && pc::putMemoryFile(BOARD_DATA, data)) return;
    pc::clearMemoryDrives();
    if (!pc::putMemoryFile(BOARD_DAT, dat) || !pc::putMemoryFile(BOARD_DATA, data)) std::abort();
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
    resetProgramState();
    pc::setTerminateHook(throwOnExit);   // a boot clears it
    calibrateDelay();
    setenv((std::string(pc::SETTING_PREFIX) + DELAY_UNIT_SETTING).c_str(), std::to_string(videoInfo.delayUnit).c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const std::size_t lineEnd = rest.find('\n');
        const std::string highest = rest.substr(0, std::min<std::size_t>(lineEnd, 12));
        prepareBoard(quorvexDat(highest), lineEnd == std::string::npos ? std::string() : rest.substr(lineEnd + 1));
    } else {
        static const std::string conferences = std::string("\x24\x02", 2) + std::string(3 * 548, 'A');
        prepareBoard(rest, conferences);
    }

    resetProgramState();   // boots the PC and reads the DOS version, as mkcnames starts
    pc::setTerminateHook(throwOnExit);   // after the boot, which drops it
    resetRebuildState();
    char* argv[] = {const_cast<char*>("mkcnames"), const_cast<char*>("C:\\QUORVEX.DAT"), nullptr};
    try {
        pc::terminate(runRebuild(2, argv));
    } catch (const ProgramEnded&) {
    }
    return 0;
}
