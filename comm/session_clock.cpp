// The session time limit and clock.
#include "comm/session_clock.h"

#include <cstdio>

#include "comm/tick_timer.h"
#include "platform/arena.h"
#include "platform/dos.h"
#include "util/date_time.h"
#include "util/door_state.h"
#include "util/memory_pool.h"
#include "util/program_state.h"

PROGRAM_STATE(SessionClock, sessionClock);

namespace {

inline constexpr std::int32_t SECONDS_PER_DAY = 86400;

// Whole minutes of a second count, half a minute rounding up (for positive
// counts), in 32-bit arithmetic.
std::int32_t roundedMinutes(std::int32_t seconds) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds) + 30u) / 60;
}

void rearmSession(std::int32_t extraTicks) {
    const std::int32_t left = timerRemaining(TIMER_SESSION);
    startTimer(TIMER_SESSION, static_cast<std::int32_t>(static_cast<std::uint32_t>(left) +
                                                        static_cast<std::uint32_t>(extraTicks)));
}

}  // namespace

std::int32_t adjustTimeLimit(std::int32_t seconds, int mode) {
    const std::int32_t minutes = roundedMinutes(seconds);
    switch (mode) {
        case time_limit::SET_LIMIT: {
            if (seconds == 0) {
                // The limit is reached at once; the session clock stays as it was.
                startTimer(TIMER_SESSION, 0);
                break;
            }
            std::int32_t nowSeconds = secondsNow();
            const std::int32_t logonSeconds = static_cast<std::int32_t>(sessionClock.logonMinute) * 60;
            if (nowSeconds < logonSeconds) {
                nowSeconds += SECONDS_PER_DAY;   // the caller logged on before midnight
            }
            const std::int32_t elapsed = nowSeconds - logonSeconds;
            startTimer(TIMER_SESSION, secondsToTicks(seconds));
            startTimer(TIMER_ONLINE, -secondsToTicks(elapsed));
            break;
        }
        case time_limit::CREDIT_TO_TOTAL: {
            if (minutes <= static_cast<std::int32_t>(sessionClock.creditedMinutes)) {
                break;   // no more credit than already given
            }
            const std::int32_t growth = seconds - static_cast<std::int32_t>(sessionClock.creditedMinutes) * 60;
            sessionClock.creditedMinutes = static_cast<std::uint16_t>(minutes);
            rearmSession(secondsToTicks(growth));
            break;
        }
        case time_limit::ADD_TIME:
            sessionClock.addedMinutes = static_cast<std::int16_t>(sessionClock.addedMinutes + minutes);
            rearmSession(secondsToTicks(seconds));
            break;
        default:
            break;
    }
    return ticksToSeconds(timerRemaining(TIMER_SESSION));
}

void reduceTimeLimit(std::int32_t seconds, int mode) {
    if (timerRemaining(TIMER_SESSION) <= 0) {
        return;
    }
    if (mode == time_limit::ADD_TIME) {
        sessionClock.addedMinutes = static_cast<std::int16_t>(sessionClock.addedMinutes - roundedMinutes(seconds));
    }
    rearmSession(-secondsToTicks(seconds));
}

std::int32_t minutesLeft() {
    return ticksToSeconds(timerRemaining(TIMER_SESSION)) / 60;
}

std::int32_t secondsOnline() {
    if (tickTimer.day[TIMER_ONLINE] == 0) {
        return 0;   // never set: a never-armed slot would read as minus the tick count
    }
    const auto online = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(timerRemaining(TIMER_ONLINE)));
    return ticksToSeconds(online);
}

std::int32_t markSessionClock() {
    return timerRemaining(TIMER_ONLINE);
}

std::int32_t secondsSinceMark(std::int32_t mark) {
    const auto passed = static_cast<std::int32_t>(static_cast<std::uint32_t>(mark) -
                                                  static_cast<std::uint32_t>(timerRemaining(TIMER_ONLINE)));
    return ticksToSeconds(passed);
}

void restartInactivityTimer() {
    if (doorState.inactivityTicks != 0) {
        startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
        doorState.inactivityArmed = 1;
    } else {
        doorState.inactivityArmed = 0;
    }
}
