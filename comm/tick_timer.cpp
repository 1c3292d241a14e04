// Tick timers on the BIOS tick count, the session time limit and clock, and
// the small text helpers shared across the library.
#include "comm/tick_timer.h"

#include "platform/clock.h"
#include "screen/console.h"

TickTimer tickTimer;
CommPollFn commPollHook = nullptr;

std::uint32_t readTickCount() {
    // The count at 0040:006C is read in one 32-bit load, so the timer
    // interrupt cannot change it between the two halves.
    return pc::biosTickCount();
}

std::uint32_t startTimer(int slot, std::int32_t ticks) {
    if (slot < 0 || slot >= TIMER_SLOTS) {
        return 0;
    }
    const std::uint32_t now = readTickCount();
    tickTimer.start[slot] = now;
    tickTimer.end[slot] = now + static_cast<std::uint32_t>(ticks);
    return tickTimer.end[slot];
}

std::int32_t timerRemaining(int slot) {
    if (slot < 0 || slot >= TIMER_SLOTS) {
        return 0;
    }
    const std::uint32_t now = readTickCount();
    const std::int32_t remaining = static_cast<std::int32_t>(tickTimer.end[slot] - now);
    if (now >= tickTimer.start[slot]) {
        return remaining;
    }
    // The count went back: midnight passed since the slot was armed.
    return remaining - static_cast<std::int32_t>(TICKS_PER_DAY);
}

void delayTicks(std::int16_t ticks) {
    startTimer(TIMER_DELAY, ticks);
    while (timerRemaining(TIMER_DELAY) > 0) {
        if (commPollHook != nullptr) {
            commPollHook();
        }
        giveTimeSlice();
    }
}

void resetTickTimerState() {
    tickTimer = TickTimer{};
    commPollHook = nullptr;
}
