// Tick timers: nine countdown slots on the BIOS tick count. Every wait,
// time-out and time limit of the library is measured on one of them; each
// slot number is reserved by convention for one purpose.
#pragma once

#include <cstdint>

inline constexpr int TIMER_FLOW = 0;         // waiting for transmit room
inline constexpr int TIMER_INACTIVITY = 1;   // keyboard inactivity time-out
inline constexpr int TIMER_STATUS = 2;       // a status page falling back to the default one
inline constexpr int TIMER_DELAY = 3;        // delayTicks, drains, retry pauses
inline constexpr int TIMER_WAIT = 4;         // bounded device waits
inline constexpr int TIMER_SESSION = 5;      // the caller's remaining session time
inline constexpr int TIMER_ONLINE = 6;       // session clock: remaining is minus the time online
inline constexpr int TIMER_LOG_LOCK = 7;     // a caller-log line waiting for another node's lock
inline constexpr int TIMER_SLOTS = 9;        // 8 is spare

inline constexpr std::int32_t TICKS_PER_MINUTE = 1092;   // 0x444
inline constexpr std::int32_t TICKS_PER_30_SECONDS = 546;
inline constexpr std::int32_t TICKS_PER_10_SECONDS = 182;
inline constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;  // the BIOS count wraps to 0 here

// The library's conversions, in 32-bit arithmetic as the rest of the library
// does them: seconds * 182 / 10 and ticks * 10 / 182, the product wrapping
// and the division truncating toward zero.
std::int32_t secondsToTicks(std::int32_t seconds);
std::int32_t ticksToSeconds(std::int32_t ticks);

// The serial driver's poll, which restarts a stalled transmitter while the
// library waits.
using CommPollFn = void (*)();

struct TickTimer {
    std::uint32_t start[TIMER_SLOTS] = {};   // tick count when the slot was last armed
    std::uint32_t end[TIMER_SLOTS] = {};     // start + requested ticks, modulo 2^32
    // The DOS day (days since 1 January 1970) the slot was armed on; 0 for a
    // slot never armed (no DOS date is that early). The tick count alone
    // cannot tell one midnight from several; the day tells how many passed.
    std::int32_t day[TIMER_SLOTS] = {};
    // Called on every tick of a wait. Null while no port is open; the driver
    // sets it when it opens a port and clears it again when it closes it.
    CommPollFn commPollHook = nullptr;
};
extern TickTimer tickTimer;

std::uint32_t readTickCount();   // the BIOS count at 0000:046C, one 32-bit load
// Arms a slot for `ticks` (which may be negative). Returns end[slot].
std::uint32_t startTimer(int slot, std::int32_t ticks);
// Ticks left in a slot; zero or less means expired. A slot never armed gives
// minus the tick count. Exact across midnights: read after one or more days
// it gives the requested ticks less the ticks really passed (saturating at
// the 32-bit limits), so a timer read a day or more later is expired unless
// it was armed for longer than that.
std::int32_t timerRemaining(int slot);
// Waits `ticks` ticks (returns at once for 0 or less), servicing the serial
// port and giving away the time slice meanwhile; no keys are read.
void delayTicks(std::int16_t ticks);
