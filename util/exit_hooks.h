// The ways out of a program and its caller log, as every layer of the
// library reaches them. They belong to the door at the top (door/door_exit.h,
// host/caller_log.h); a lower layer that must leave the program (a comm port
// that cannot open, a lost carrier, a broken host file) or put a line in the
// log calls these, and they call what the program installed at start-up
// (door/door_hooks.h: door start-up for a door, the rebuild's own start for
// mkcnames). Without an installation they still end the program soundly.
#pragma once

#include <cstdint>

// How endDoor leaves the caller: every caller in the library hangs up (the
// host's value 2); the host's other modes keep the carrier.
enum class EndMode : std::uint8_t { KEEP_CARRIER = 0, HANG_UP = 2 };

inline constexpr int DOOR_EXIT_CODE = 0;
inline constexpr int FATAL_EXIT_CODE = 99;

struct ExitHooks {
    void (*exitDoor)() = nullptr;
    void (*endDoor)(EndMode mode) = nullptr;
    void (*fatalExit)(const char* message) = nullptr;   // never returns
    int (*logLine)(const char* text, int mode) = nullptr;
};
extern ExitHooks exitHooks;

// The orderly exit: hands the session back, closes everything, exit code 0.
// Returns only when an exit is already in progress. Without a hook: exit
// code 0 at once.
void exitDoor();
// The exit with the caller kept or hung up. Without a hook: exitDoor.
void endDoor(EndMode mode);
// A broken or missing host file or port: the message shown, exit code 99.
// Without a hook: the message on standard error.
[[noreturn]] void fatalExit(const char* message);
// writeCallerLog (host/caller_log.h) for the layers below the host's files;
// -1 when the line was not written. Without a hook there is no log: -1.
int logToCallerLog(const char* text, int mode);
