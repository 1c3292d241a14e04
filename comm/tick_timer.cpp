// Tick timers on the BIOS tick count.
#include "comm/tick_timer.h"

#include <limits>

#include "platform/clock.h"
#include "screen/console.h"
#include "util/program_state.h"

PROGRAM_STATE(TickTimer, tickTimer);

namespace {

bool validSlot(int slot) { return slot >= 0 && slot < TIMER_SLOTS; }

// The tick count and the DOS day it belongs to. The platform brings both up
// to date together at each window, so a count from just before midnight is
// never paired with the next day's date (and no date is worked out here:
// every send asks for a stamp).
struct TickStamp {
    std::uint32_t ticks;
    std::int32_t day;
};
TickStamp readTickStamp() {
    const std::uint32_t ticks = readTickCount();
    return TickStamp{ticks, static_cast<std::int32_t>(pc::tickCountDay())};
}

std::int32_t saturate(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::int32_t secondsToTicks(std::int32_t seconds) {
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds) * 182u);
    return product / 10;
}

std::int32_t ticksToSeconds(std::int32_t ticks) {
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks) * 10u);
    return product / 182;
}

std::uint32_t readTickCount() {
    // The count at 0040:006C is read in one 32-bit load, so the timer
    // interrupt cannot change it between the two halves.
    return pc::biosTickCount();
}

std::uint32_t startTimer(int slot, std::int32_t ticks) {
    if (!validSlot(slot)) {
        return 0;
    }
    const TickStamp now = readTickStamp();
    tickTimer.start[slot] = now.ticks;
    tickTimer.end[slot] = now.ticks + static_cast<std::uint32_t>(ticks);
    tickTimer.day[slot] = now.day;
    return tickTimer.end[slot];
}

std::int32_t timerRemaining(int slot) {
    if (!validSlot(slot)) {
        return 0;
    }
    const TickStamp now = readTickStamp();
    const std::uint32_t start = tickTimer.start[slot];
    const std::int32_t days = tickTimer.day[slot] == 0 ? 0 : now.day - tickTimer.day[slot];
    if (days >= 1) {
        // Armed on an earlier day: count the ticks really passed, however
        // many midnights lie between.
        const std::int64_t requested = static_cast<std::int32_t>(tickTimer.end[slot] - start);
        const std::int64_t passed = static_cast<std::int64_t>(days) * TICKS_PER_DAY +
                                    static_cast<std::int64_t>(now.ticks) - static_cast<std::int64_t>(start);
        return saturate(requested - passed);
    }
    // Same day (or the date was set back, or the slot was never armed): the
    // BIOS rule. A count below the start means midnight passed once.
    const auto remaining = static_cast<std::int32_t>(tickTimer.end[slot] - now.ticks);
    if (now.ticks >= start) {
        return remaining;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(remaining) - TICKS_PER_DAY);
}

void delayTicks(std::int16_t ticks) {
    startTimer(TIMER_DELAY, ticks);
    while (timerRemaining(TIMER_DELAY) > 0) {
        if (tickTimer.commPollHook != nullptr) {
            tickTimer.commPollHook();
        }
        giveTimeSlice();
    }
}
