// DOS program execution (INT 21h 4B00h) and the environment block, on the host.
//
// A DOS program started by another one is a host process here: the path is
// mapped like every DOS path (a host path beginning with '/' stands as it
// is), the arguments are passed one by one rather than as one command tail,
// and the parent waits for the child's exit code, as 4B00h followed by 4Dh
// does. While the child runs it owns the sysop's terminal: the host console
// is handed over (releaseHostConsole) and taken back afterwards, and the
// child's standard streams are the console's terminal when the console is on
// one. Handles opened no-inherit are not passed (they are close-on-exec).
//
// The environment is the host's, with two DOS rules laid over it: PATH is
// shown with ';' between its folders, as a DOS program splits it (a drive
// letter's colon stays; a PATH that has ';' already is taken as DOS's), and
// COMSPEC names the host's shell when the host has none, as a DOS shell always
// sets it. A program that runs COMSPEC with "/c" gets `sh -c`: the host shell
// takes "-c" where COMMAND.COM takes "/c".
#pragma once

#include <cstdint>
#include <string>

namespace dos {

// Why the last start failed, in the C library's spawn numbering that DOS
// programs report (ENOENT 2, ENOMEM 8, EINVAL 19, E2BIG 20, ENOEXEC 21, and
// EACCES 5 for a file the host will not run); 0 after a start that worked.
namespace spawn_error {
inline constexpr int NONE = 0;
inline constexpr int NOT_FOUND = 2;
inline constexpr int ACCESS_DENIED = 5;
inline constexpr int NO_MEMORY = 8;
inline constexpr int INVALID_ARGUMENT = 19;
inline constexpr int ARGUMENTS_TOO_LONG = 20;
inline constexpr int EXEC_FORMAT = 21;
}  // namespace spawn_error

// The longest argument list DOS passes: a command tail of 127 bytes.
inline constexpr std::size_t COMMAND_TAIL_MAX = 126;

struct ExecState {
    int lastSpawnError = spawn_error::NONE;
    int lastExitCode = 0;        // what 4Dh would return
    std::uint32_t programsRun = 0;
    // The PATH getEnvironment handed out, kept until its next call, as a
    // DOS environment block outlives the calls that read it.
    std::string pathShown;
};
extern ExecState execState;

// Runs `program` with up to `count` arguments and waits for it. Returns its
// exit code (0 to 255; a child ended by a signal gives 128 + the signal), or
// -1 when it could not be started, with the reason in execState.lastSpawnError.
int execProgram(const char* program, const char* const* arguments, int count);

// The value of an environment variable as a DOS program reads it, or null.
// PATH comes with ';' separators; COMSPEC is the host shell when unset.
const char* getEnvironment(const char* name);

// pc::boot's part.
void resetExec();

// The host shell COMSPEC stands for when the host sets none.
const char* hostShell();

}  // namespace dos
