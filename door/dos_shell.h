// Running other programs from a door: the sysop's DOS shell and the door's
// own external programs, with the port, the vectors and the local screen
// handed over and taken back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comm/tick_timer.h"

inline constexpr std::uint32_t SHELL_MIN_MEMORY = 48000;   // bytes free before a program is started
inline constexpr int SHELL_DIRECT = 0;            // the named program, looked up along PATH
inline constexpr int SHELL_VIA_INTERPRETER = 1;   // the command interpreter with /c
inline constexpr int SHELL_NO_MEMORY = 8;         // dosShell's result when memory is short
inline constexpr std::size_t SHELL_NAME_SIZE = 66;
inline constexpr std::size_t PATH_COPY_SIZE = 512;

inline constexpr std::uint16_t QVXTEXT_SHELLING = 436;   // "one moment" before the program runs
inline constexpr std::uint16_t QVXTEXT_BACK = 327;       // the door is back, then the caller's first name
inline constexpr std::int32_t NO_CALLER_INACTIVITY_TICKS = TICKS_PER_3_MINUTES;

// The sysop's shell while it runs: where its time is counted from, so that
// the time goes back to the caller also when the caller hangs up meanwhile
// and the shell's return ends the door before sysopShell gets it back.
struct DosShellState {
    std::uint8_t sysopShellRunning = 0;
    std::int32_t sysopShellMark = 0;   // the online clock as the shell began
};
extern DosShellState dosShellState;

// Runs `command` (mode SHELL_DIRECT or SHELL_VIA_INTERPRETER) with the
// argument text. The program's exit code, SHELL_NO_MEMORY, -1 when it could
// not start, 0 for any other mode. `quiet`: nothing is said to the caller.
int dosShell(const char* command, const char* arguments, int mode, bool quiet);
// The sysop's shell key: the command interpreter, the failure message, and
// the time spent given back to the caller.
void sysopShell();
// 0 with `name` (SHELL_NAME_SIZE bytes) holding where the program was found,
// or -1 with it unchanged.
int findOnPath(char* name);
// Appends '\' to a path that is not empty, shorter than `limit` and not
// ending in one; returns the length found.
std::size_t addBackslash(char* path, std::size_t limit);
// The message of a failed start (-1); empty for any other result.
const char* spawnErrorText(int result);
void reportSpawnError(int result);
