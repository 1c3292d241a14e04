// The caller's session on the tick timers: the session time limit
// (TIMER_SESSION), the session clock of time online (TIMER_ONLINE), the
// minutes left.
#pragma once

#include <cstddef>
#include <cstdint>

// Filled from QUORVEX.SYS at start-up and written back to it at the end.
struct SessionClock {
    std::uint16_t logonMinute = 0;       // minute of the day (0 to 1439) the caller logged on
    std::uint16_t creditedMinutes = 0;   // total minutes credited so far (CREDIT_TO_TOTAL)
    std::int16_t addedMinutes = 0;       // minutes added (ADD_TIME) less minutes taken back
};
extern SessionClock sessionClock;

// The mode argument of adjustTimeLimit and reduceTimeLimit; any other value
// changes nothing.
namespace time_limit {
inline constexpr int SET_LIMIT = 0;         // the session gets `seconds` from now; the clock is set from the logon time
inline constexpr int CREDIT_TO_TOTAL = 1;   // `seconds` is the new total credit; only the growth is added
inline constexpr int ADD_TIME = 2;          // `seconds` are added and counted in addedMinutes
}  // namespace time_limit

// Changes the session time limit. Returns the seconds left afterwards (also
// when nothing changed).
std::int32_t adjustTimeLimit(std::int32_t seconds, int mode);
// Takes `seconds` off a limit that has not run out yet; with ADD_TIME the
// minutes also come off addedMinutes.
void reduceTimeLimit(std::int32_t seconds, int mode);
// Whole minutes left in the session; 0 or less once the limit is reached.
std::int32_t minutesLeft();
// Seconds online by the session clock (0 before SET_LIMIT has set it).
std::int32_t secondsOnline();

// Measuring an interval on the session clock (the sysop chat, the sysop's DOS
// shell hand the time back with adjustTimeLimit (interval, ADD_TIME)): take a
// mark before, and the seconds since it after.
std::int32_t markSessionClock();
std::int32_t secondsSinceMark(std::int32_t mark);

// The keyboard time-out starts again from now (and is enforced) when the
// door has one; without one, nobody is dropped.
void restartInactivityTimer();
