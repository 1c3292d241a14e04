// Tick timers on the BIOS tick count, the session time limit and the session
// clock, and a few small text routines shared across the library.
#pragma once

#include <cstdint>

inline constexpr int TIMER_FLOW = 0;
inline constexpr int TIMER_INACTIVITY = 1;
inline constexpr int TIMER_STATUS = 2;
inline constexpr int TIMER_DELAY = 3;
inline constexpr int TIMER_WAIT = 4;
inline constexpr int TIMER_SESSION = 5;
inline constexpr int TIMER_ONLINE = 6;
inline constexpr int TIMER_SLOTS = 9;

inline constexpr std::int32_t TICKS_PER_MINUTE = 1092;
inline constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;

struct TickTimer {
    std::uint32_t start[TIMER_SLOTS] = {};
    std::uint32_t end[TIMER_SLOTS] = {};
};
extern TickTimer tickTimer;

std::uint32_t readTickCount();   // the BIOS count at 0000:046C, one 32-bit load
std::uint32_t startTimer(int slot, std::int32_t ticks);
std::int32_t timerRemaining(int slot);
void delayTicks(std::int16_t ticks);

// The serial driver's poll, which restarts a stalled transmitter while the
// library waits. Null while no port is open; the driver sets it when it opens
// a port and clears it again when it closes it.
using CommPollFn = void (*)();
extern CommPollFn commPollHook;

void resetTickTimerState();
