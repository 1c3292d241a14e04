// Every way out of a door program.
#pragma once

#include <cstdint>

extern std::uint8_t exitInProgress;
extern std::uint8_t hangUpOnExit;
// Set by door start-up once the session is taken over from the host.
extern std::uint8_t doorSessionStarted;

// The orderly exit: hands the session back, closes everything, exit code 0.
// Returns only when an exit is already in progress.
void exitDoor();
void endDoor(int mode);
[[noreturn]] void fatalExit(const char* message);

void resetDoorExitState();
