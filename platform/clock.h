// Time on the simulated PC: the BIOS tick count, DOS date and time, idle and
// the busy-wait pass.
//
// Two clocks. The host clock is monotonic time anchored to the local time of
// day at start-up; idle blocks (ppoll) until the next tick, a device's next
// event or host I/O, so a program that waits costs no CPU. The virtual
// clock, for tests, moves only when the program idles or spins: idle jumps
// to the next event, a spin pass costs a fixed time. DOS date and time
// follow whichever clock is in use.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr std::uint32_t PIT_HZ = 1193182;           // 8253 input clock
inline constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;   // the BIOS wraps here
inline constexpr std::int64_t NANOS_PER_DAY = 86400LL * 1000000000LL;
inline constexpr std::int64_t NO_EVENT = INT64_MAX;

enum class ClockKind { HOST, VIRTUAL };

struct DosDate {
    std::uint16_t year = 1980;
    std::uint8_t month = 1, day = 1;
    std::uint8_t dayOfWeek = 2;   // 0 Sunday; 1 Jan 1980 was a Tuesday
};
struct DosTime {
    std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct Clock {
    ClockKind kind = ClockKind::HOST;
    // Local civil time as nanoseconds since 1970-01-01 00:00 local.
    std::int64_t virtualNanos = 0;      // the virtual clock's time
    std::int64_t hostAnchorLocal = 0;   // host: local time at the anchor ...
    std::int64_t hostAnchorMono = 0;    // ... and the monotonic time then
    std::int64_t spinPassNanos = 10000; // what one busy-wait pass costs
    std::int64_t spinDeadline = 0;      // host: monotonic time the passes so far have used up
    std::int64_t lastTickDay = INT64_MIN;   // day of the last tick-count update
    // The tick count last worked out, and the time before which it cannot
    // have changed: on the host clock coarse monotonic time, on the virtual
    // one its own time. Interrupt windows bring the tick count up to date,
    // and a precise host clock read (or a write of the count) in each would
    // be most of the cost of a port access.
    std::uint32_t ticks = 0;
    std::int64_t ticksSteadyUntil = INT64_MIN;
    // Windows left before one looks at the clock (see windowTickCount).
    std::uint32_t windowsUntilTickLook = 1;
    std::uint64_t idleCalls = 0;        // how often the program idled (tests, benchmarks)
    // Virtual clock with a host descriptor open: the real time still owed to
    // the peer behind it, and the monotonic time of the idle that last owed.
    std::int64_t paceDebt = 0;
    std::int64_t paceRealAt = 0;
    std::uint64_t spinPasses = 0;
};
extern Clock clock;

// Select a clock. The host clock is anchored to the local time now; the
// virtual one starts at the given local date and time.
void useHostClock();
void useVirtualClock(const DosDate& date, const DosTime& time);

// Local time now, in nanoseconds since 1970-01-01 00:00 local time.
std::int64_t localNanos();
// The host's monotonic time in nanoseconds, whichever clock is selected: for
// what paces itself against real time (the host clock, the console's redraw
// rate) and never for what the program's time measures.
std::int64_t monotonicNanos();
// Move the clock to a local time (DOS set date / set time, tests). The host
// clock keeps running from there.
void setLocalNanos(std::int64_t nanos);
// Virtual clock only: let time pass (devices' events fall due at the next window).
void advanceClock(std::int64_t nanos);

DosDate currentDate();
DosTime currentTime();
// DOS 2Bh / 2Dh rules: 0 when accepted, -1 (nothing changed) for an invalid value.
int setDate(std::uint16_t year, std::uint8_t month, std::uint8_t day);
int setTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second, std::uint8_t hundredths);

// Set the time of day so that the BIOS tick count reads exactly `ticks` now.
void setTickCount(std::uint32_t ticks);
// The BIOS tick count at 0040:006C after an interrupt window, up to date with
// the clock and read as one 32-bit load. The midnight flag at 0040:0070 is set when a day boundary
// passed since the last update.
std::uint32_t biosTickCount();
// The day (since 1 January 1970, local) of the count biosTickCount gave: the
// two are brought up to date together.
inline std::int64_t tickCountDay() { return clock.lastTickDay; }
// Bring 0040:006C and 0040:0070 up to date with the clock. Until the next
// tick the count in memory stands: a coarse clock read (host) or a compare
// (virtual) tells so, and nothing is written.
std::int64_t coarseMonotonicNanos();
void tickCountFromClock();   // a tick may have passed: the count from the precise clock
inline void updateTickCount() {
    const std::int64_t now = clock.kind == ClockKind::HOST ? coarseMonotonicNanos() : clock.virtualNanos;
    if (now >= clock.ticksSteadyUntil) tickCountFromClock();
}
// The tick count at an interrupt window. The virtual clock moves only at
// idle and spin passes, and every window looks (a compare). On the host clock
// even the coarse read is most of a port access's cost, so a window looks every
// TICK_LOOK_WINDOWS-th time: a count in memory that trails by a few windows'
// work, as the coarse clock itself trails by a kernel tick. Whatever reads the
// count through biosTickCount, and the window after an idle, sees it exact.
inline constexpr std::uint32_t TICK_LOOK_WINDOWS = 16;
inline void windowTickCount() {
    if (--clock.windowsUntilTickLook != 0) return;
    clock.windowsUntilTickLook = clock.kind == ClockKind::HOST ? TICK_LOOK_WINDOWS : 1;
    updateTickCount();
}

// Wait for something to happen: the next tick, host I/O on a registered
// descriptor, or the next event a device has scheduled (on the virtual
// clock the time jumps there). Before blocking, the sleep hooks run, so that
// output the program has handed to a device reaches the host first. Always
// an interrupt window afterwards.
void idle();
// One pass of a busy-wait loop's worth of time. The library's delay loops
// count these; on the host clock the passes are paced against monotonic time
// with sleeps, so a long spin delay uses no CPU either.
void spinPass();
// How many passes fill this many BIOS ticks. A pass costs spinPassNanos on
// either clock (the virtual one adds it, the host one paces to it), so this is
// what counting passes against the tick count finds, without the wait.
std::uint32_t spinPassesInTicks(std::uint16_t ticks);

// Devices that have timed events (a UART's character time) tell the virtual
// clock when their next one falls due, in localNanos terms.
using NextEvent = std::int64_t (*)();
void addEventSource(NextEvent source);
void removeEventSource(NextEvent source);

// Run by idle before it blocks (line output to the host, the console's redraw).
using SleepHook = void (*)();
void addSleepHook(SleepHook hook);
void removeSleepHook(SleepHook hook);
// What idle does before it blocks, without blocking: output the program has
// handed to a device reaches the host now. For a wait that has seen its
// condition met and returns without sleeping.
void runSleepHooks();

// Host descriptors that idle waits on (the terminal, sockets). A device with
// a helper thread can wake idle with wakeIdle().
void addIdleDescriptor(int fd, short events);
void removeIdleDescriptor(int fd);
void wakeIdle();

}  // namespace pc
