// Every way out of a door program.
#pragma once

#include <cstdint>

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
void endDoor(int mode);
[[noreturn]] void fatalExit(const char* message);
