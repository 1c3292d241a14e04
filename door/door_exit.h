// Every way out of a door program.
#pragma once

#include <cstdint>

inline constexpr int DOOR_EXIT_CODE = 0;
inline constexpr int FATAL_EXIT_CODE = 99;
inline constexpr const char* FATAL_EXIT_LINE = "Exiting to DOS!";
// Said to the caller and the sysop and put in the caller log when the exit
// could not hand QUORVEX.SYS back; the exit goes on, with code 0.
inline constexpr const char* QVX_SYS_UPDATE_ERROR = "Error updating quorvex.sys";

struct DoorExitState {
    std::uint8_t exitInProgress = 0;
    std::uint8_t hangUpOnExit = 0;
    // Set by door start-up once the session is taken over from the host.
    std::uint8_t doorSessionStarted = 0;
};
extern DoorExitState doorExitState;

// The orderly exit: hands the session back, closes everything, exit code 0.
// Returns only when an exit is already in progress.
void exitDoor();
// How endDoor leaves the caller: every caller in the library hangs up (the
// host's value 2); the host's other modes keep the carrier.
enum class EndMode : std::uint8_t { KEEP_CARRIER = 0, HANG_UP = 2 };
void endDoor(EndMode mode);
// The normal end of a door: USERS.SYS updated when `updateUsers` is set, the
// modem drained, then exitDoor.
void finishDoor(bool updateUsers);
// A stop the host asks for (SIGTERM, SIGHUP, SIGINT), at the interrupt
// window after it came: the session ends as a lost caller's. False while
// QUORVEX.SYS or USERS.SYS is being written (asked again after); door
// start-up watches the signals with it.
bool endDoorOnStop(int signalNumber);
// A broken or missing host file: the message on the local screen, exit code
// 99, nothing written back.
[[noreturn]] void fatalExit(const char* message);
// The exit action door start-up registers before it opens the port: the
// UART quiet and its vector given back at every way out, fatalExit's too.
void closeCommAtExit();
