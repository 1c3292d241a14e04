#include "platform/clock.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <vector>

#include "platform/machine.h"
#include "platform/platform_state.h"

namespace pc {

PLATFORM_STATE(Clock, clock);   // boot keeps the clock a test selected (see pc::boot)

std::int64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The kernel's coarse monotonic clock: a few nanoseconds to read, never ahead
// of CLOCK_MONOTONIC and behind it by at most about one kernel tick.
std::int64_t coarseMonotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

namespace {

// How far the coarse clock may trail the precise one: twice its resolution,
// and never less than 2 ms.
std::int64_t coarseSlackNanos() {
    static const std::int64_t slack = [] {
        timespec res{};
        const std::int64_t resolution =
            clock_getres(CLOCK_MONOTONIC_COARSE, &res) == 0 ? res.tv_sec * 1000000000LL + res.tv_nsec : 0;
        return std::max<std::int64_t>(2 * resolution, 2000000);
    }();
    return slack;
}

inline constexpr std::int64_t MAX_SLEEP_NANOS = 60LL * 1000000000LL;   // a tick always comes sooner
// The virtual clock with a host descriptor open runs at most this many times
// faster than real time (five virtual minutes take at least 0.6 s), and an
// idle waits at most this long for what it owes.
inline constexpr std::int64_t VIRTUAL_PACE = 500;
inline constexpr std::int64_t MAX_PACE_WAIT_NANOS = 10000000;

// What idle waits for. The devices that live across boots (the host
// console, the console socket, the recordings) keep theirs registered, and
// the UARTs and line transports take theirs back when a boot removes them.
PLATFORM_KEPT(std::vector<NextEvent>, eventSources, "registered by devices that live across boots; see above");
PLATFORM_KEPT(std::vector<SleepHook>, sleepHooks, "registered by devices that live across boots; see above");
struct IdleDescriptor {
    int fd;
    short events;
};
PLATFORM_KEPT(std::vector<IdleDescriptor>, idleDescriptors, "registered by devices that live across boots; see above");
// What wakes an idle from another thread: a pipe made once for the process.
struct WakePipe {
    int fds[2] = {-1, -1};
};
PLATFORM_KEPT(WakePipe, wakePipe, "a pipe of the process, made at the first idle that needs it");

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Nanoseconds since midnight to BIOS ticks (1193182 / 65536 per second).
std::uint32_t ticksOfDay(std::int64_t nanosOfDay) {
    const std::int64_t micros = nanosOfDay / 1000;
    const std::int64_t ticks = micros * PIT_HZ / (65536LL * 1000000LL);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(ticks, TICKS_PER_DAY - 1));
}

// Nanoseconds since midnight at which a tick count begins (rounded up, so
// that ticksOfDay of the result gives the tick back).
std::int64_t nanosOfTick(std::uint32_t ticks) {
    const std::int64_t micros = (static_cast<std::int64_t>(ticks) * 65536LL * 1000000LL + PIT_HZ - 1) / PIT_HZ;
    return micros * 1000;
}

std::int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
}

}  // namespace

void useHostClock() {
    clock.kind = ClockKind::HOST;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    const std::int64_t day = daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                           static_cast<unsigned>(local.tm_mday));
    clock.hostAnchorLocal = day * NANOS_PER_DAY +
                            ((local.tm_hour * 60LL + local.tm_min) * 60LL + local.tm_sec) * 1000000000LL +
                            real.tv_nsec;
    clock.hostAnchorMono = monotonicNanos();
    clock.spinDeadline = 0;
    clock.ticksSteadyUntil = INT64_MIN;
    clock.windowsUntilTickLook = 1;
}

void useVirtualClock(const DosDate& date, const DosTime& time) {
    clock.kind = ClockKind::VIRTUAL;
    const std::int64_t day = daysFromCivil(date.year, date.month, date.day);
    clock.virtualNanos = day * NANOS_PER_DAY +
                         ((time.hour * 60LL + time.minute) * 60LL + time.second) * 1000000000LL +
                         time.hundredths * 10000000LL;
    clock.lastTickDay = INT64_MIN;
    clock.ticksSteadyUntil = INT64_MIN;
    clock.windowsUntilTickLook = 1;
}

std::int64_t localNanos() {
    if (clock.kind == ClockKind::VIRTUAL) return clock.virtualNanos;
    return clock.hostAnchorLocal + (monotonicNanos() - clock.hostAnchorMono);
}

void setLocalNanos(std::int64_t nanos) {
    if (clock.kind == ClockKind::VIRTUAL) {
        clock.virtualNanos = nanos;
    } else {
        clock.hostAnchorLocal = nanos;
        clock.hostAnchorMono = monotonicNanos();
    }
    clock.ticksSteadyUntil = INT64_MIN;
    // Setting the clock is not the timer passing midnight: no midnight flag.
    clock.lastTickDay = floorDiv(nanos, NANOS_PER_DAY);
    updateTickCount();
}

void advanceClock(std::int64_t nanos) {
    if (clock.kind == ClockKind::VIRTUAL && nanos > 0) clock.virtualNanos += nanos;
}

DosDate currentDate() {
    using namespace std::chrono;
    const std::int64_t day = floorDiv(localNanos(), NANOS_PER_DAY);
    const year_month_day ymd{sys_days{days{day}}};
    const weekday wd{sys_days{days{day}}};
    return DosDate{static_cast<std::uint16_t>(static_cast<int>(ymd.year())),
                   static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())),
                   static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day())),
                   static_cast<std::uint8_t>(wd.c_encoding())};
}

DosTime currentTime() {
    const std::int64_t nanos = localNanos();
    const std::int64_t ofDay = nanos - floorDiv(nanos, NANOS_PER_DAY) * NANOS_PER_DAY;
    const std::int64_t centis = ofDay / 10000000LL;
    return DosTime{static_cast<std::uint8_t>(centis / 360000), static_cast<std::uint8_t>(centis / 6000 % 60),
                   static_cast<std::uint8_t>(centis / 100 % 60), static_cast<std::uint8_t>(centis % 100)};
}

int setDate(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
    using namespace std::chrono;
    if (year < 1980 || year > 2099) return -1;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    if (!ymd.ok()) return -1;
    const std::int64_t nanos = localNanos();
    const std::int64_t ofDay = nanos - floorDiv(nanos, NANOS_PER_DAY) * NANOS_PER_DAY;
    setLocalNanos(daysFromCivil(year, month, day) * NANOS_PER_DAY + ofDay);
    return 0;
}

int setTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second, std::uint8_t hundredths) {
    if (hour > 23 || minute > 59 || second > 59 || hundredths > 99) return -1;
    const std::int64_t day = floorDiv(localNanos(), NANOS_PER_DAY);
    setLocalNanos(day * NANOS_PER_DAY + ((hour * 60LL + minute) * 60LL + second) * 1000000000LL +
                  hundredths * 10000000LL);
    return 0;
}

void setTickCount(std::uint32_t ticks) {
    ticks %= TICKS_PER_DAY;
    const std::int64_t day = floorDiv(localNanos(), NANOS_PER_DAY);
    setLocalNanos(day * NANOS_PER_DAY + nanosOfTick(ticks));
}

void tickCountFromClock() {
    const bool host = clock.kind == ClockKind::HOST;
    const std::int64_t mono = host ? monotonicNanos() : 0;
    const std::int64_t nanos = host ? clock.hostAnchorLocal + (mono - clock.hostAnchorMono) : clock.virtualNanos;
    const std::int64_t day = floorDiv(nanos, NANOS_PER_DAY);
    const std::uint32_t ticks = ticksOfDay(nanos - day * NANOS_PER_DAY);
    if (clock.lastTickDay != INT64_MIN && day != clock.lastTickDay) {
        // The BIOS timer passed midnight: it sets the flag, which DOS (or a
        // program reading the count directly) clears.
        poke8(bda::at(bda::MIDNIGHT_FLAG), 1);
    }
    clock.lastTickDay = day;
    clock.ticks = ticks;
    poke32(bda::at(bda::TICK_COUNT), ticks);
    const std::int64_t next = ticks + 1 >= TICKS_PER_DAY ? (day + 1) * NANOS_PER_DAY
                                                          : day * NANOS_PER_DAY + nanosOfTick(ticks + 1);
    clock.ticksSteadyUntil = host ? mono + (next - nanos) - coarseSlackNanos() : next;
}

std::uint32_t biosTickCount() {
    interruptWindow();
    updateTickCount();   // the window may not have looked
    return peek32(bda::at(bda::TICK_COUNT));
}

void addEventSource(NextEvent source) {
    if (std::find(eventSources.begin(), eventSources.end(), source) == eventSources.end()) {
        eventSources.push_back(source);
    }
}

void removeEventSource(NextEvent source) {
    eventSources.erase(std::remove(eventSources.begin(), eventSources.end(), source), eventSources.end());
}

void addSleepHook(SleepHook hook) {
    if (std::find(sleepHooks.begin(), sleepHooks.end(), hook) == sleepHooks.end()) sleepHooks.push_back(hook);
}

void removeSleepHook(SleepHook hook) {
    sleepHooks.erase(std::remove(sleepHooks.begin(), sleepHooks.end(), hook), sleepHooks.end());
}

void addIdleDescriptor(int fd, short events) {
    for (IdleDescriptor& d : idleDescriptors) {
        if (d.fd == fd) {
            d.events = events;
            return;
        }
    }
    idleDescriptors.push_back(IdleDescriptor{fd, events});
}

void removeIdleDescriptor(int fd) {
    idleDescriptors.erase(std::remove_if(idleDescriptors.begin(), idleDescriptors.end(),
                                         [fd](const IdleDescriptor& d) { return d.fd == fd; }),
                          idleDescriptors.end());
}

void wakeIdle() {
    if (wakePipe.fds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(wakePipe.fds[1], &byte, 1);
    }
}

// Waits at most `waitNanos` of real time for the wake-up pipe or a
// registered host descriptor.
void waitForHost(std::int64_t waitNanos) {
    if (wakePipe.fds[0] < 0 && pipe2(wakePipe.fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        wakePipe.fds[0] = wakePipe.fds[1] = -1;
    }
    std::vector<pollfd> fds;
    fds.reserve(idleDescriptors.size() + 1);
    if (wakePipe.fds[0] >= 0) fds.push_back(pollfd{wakePipe.fds[0], POLLIN, 0});
    for (const IdleDescriptor& d : idleDescriptors) fds.push_back(pollfd{d.fd, d.events, 0});
    const timespec timeout{static_cast<time_t>(waitNanos / 1000000000LL), static_cast<long>(waitNanos % 1000000000LL)};
    const int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready > 0 && wakePipe.fds[0] >= 0 && (fds[0].revents & POLLIN)) {
        char drain[64];
        while (read(wakePipe.fds[0], drain, sizeof drain) > 0) {
        }
    }
}

// A real peer behind a host descriptor (a test's caller on a socket) cannot
// keep up with a virtual clock that leaps from tick to tick at every idle: a
// program's time-out of minutes would pass in milliseconds, before a busy
// peer has written. While a peer may be about to write the clock runs at most
// VIRTUAL_PACE times faster than real time: each idle's leap owes the peer
// real time, waited for (or cut short by its I/O) and paid back by the real
// time that passes; nothing is saved up for later leaps. With no descriptor
// (in-process runs, the fuzz targets) waits take no real time.
// Whether a host peer may be about to write: a descriptor is open for input
// and none waits for room to send (a program held up by a peer that does not
// read waits on that peer's reading, which no pace brings sooner).
bool awaitsPeerInput() {
    bool input = false;
    for (const IdleDescriptor& d : idleDescriptors) {
        if ((d.events & POLLOUT) != 0) return false;
        if ((d.events & POLLIN) != 0) input = true;
    }
    return input;
}

void paceVirtualLeap(std::int64_t leap) {
    const std::int64_t real = monotonicNanos();
    clock.paceDebt = std::max<std::int64_t>(0, clock.paceDebt - (real - clock.paceRealAt));
    clock.paceRealAt = real;
    clock.paceDebt += leap / VIRTUAL_PACE;
    if (clock.paceDebt > 0) waitForHost(std::min(clock.paceDebt, MAX_PACE_WAIT_NANOS));
}

void runSleepHooks() {
    // Hooks may add or remove hooks: walk by index.
    for (std::size_t i = 0; i < sleepHooks.size(); ++i) {
        const SleepHook hook = sleepHooks[i];
        hook();
    }
}

void idle() {
    ++clock.idleCalls;
    runSleepHooks();
    const std::int64_t now = localNanos();
    const std::int64_t day = floorDiv(now, NANOS_PER_DAY);
    const std::int64_t ofDay = now - day * NANOS_PER_DAY;
    const std::uint32_t tick = ticksOfDay(ofDay);
    const std::int64_t nextTick = tick + 1 >= TICKS_PER_DAY ? (day + 1) * NANOS_PER_DAY
                                                            : day * NANOS_PER_DAY + nanosOfTick(tick + 1);
    std::int64_t target = nextTick;
    for (NextEvent source : eventSources) target = std::min(target, source());

    if (clock.kind == ClockKind::VIRTUAL) {
        if (target > clock.virtualNanos) {
            if (awaitsPeerInput()) paceVirtualLeap(target - clock.virtualNanos);
            clock.virtualNanos = target;
        }
    } else {
        // To the nanosecond: a device's event (a character time at 115200
        // bps is 87 us) must not wait for the next whole millisecond.
        waitForHost(std::clamp<std::int64_t>(target - now, 0, MAX_SLEEP_NANOS));
    }
    // The window after an idle looks at the host (the wake-up may have been
    // I/O) and at the clock (it slept).
    raiseWindowWork(windowwork::HOST_IO);
    clock.windowsUntilTickLook = 1;
    interruptWindow();
}

std::uint32_t spinPassesInTicks(std::uint16_t ticks) {
    if (clock.spinPassNanos <= 0) return 0;
    const std::int64_t nanos = static_cast<std::int64_t>(ticks) * 65536LL * 1000000000LL / PIT_HZ;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(nanos / clock.spinPassNanos, UINT32_MAX));
}

void spinPass() {
    ++clock.spinPasses;
    if (clock.kind == ClockKind::VIRTUAL) {
        clock.virtualNanos += clock.spinPassNanos;
        return;
    }
    // Pace passes against monotonic time: N passes take N * spinPassNanos,
    // spent asleep in slices of a millisecond or more instead of spinning.
    const std::int64_t now = monotonicNanos();
    if (clock.spinDeadline < now - 1000000) clock.spinDeadline = now;   // a fresh run of passes
    clock.spinDeadline += clock.spinPassNanos;
    if (clock.spinDeadline - now >= 1000000) {
        timespec until{static_cast<time_t>(clock.spinDeadline / 1000000000LL),
                       static_cast<long>(clock.spinDeadline % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
}

}  // namespace pc
