#include "platform/clock.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/machine.h"

namespace {

constexpr std::int64_t NS = 1000000000LL;

std::uint8_t midnightFlag() { return pc::peek8(pc::bda::at(pc::bda::MIDNIGHT_FLAG)); }

class VirtualClockTest : public testing::Test {
protected:
    void SetUp() override {
        pc::boot();
        pc::useVirtualClock(pc::DosDate{2024, 2, 28, 3}, pc::DosTime{});
    }
};

struct TickCase {
    pc::DosTime time;
    std::uint32_t ticks;
};
constexpr TickCase TICK_CASES[] = {
    {{0, 0, 0, 0}, 0},
    {{0, 0, 0, 6}, 1},              // a tick is about 54.9 ms
    {{1, 0, 0, 0}, 65543},          // the BIOS's ticks per hour
    {{12, 0, 0, 0}, 786521},
    {{23, 59, 59, 99}, 0x1800AF},   // the last count before the wrap
};

TEST_F(VirtualClockTest, TicksCountFromMidnight) {
    for (const TickCase& c : TICK_CASES) {
        pc::useVirtualClock(pc::DosDate{2024, 2, 28, 3}, c.time);
        EXPECT_EQ(pc::biosTickCount(), c.ticks) << int(c.time.hour) << ':' << int(c.time.minute) << '.'
                                                << int(c.time.hundredths);
        EXPECT_EQ(pc::peek32(pc::bda::at(pc::bda::TICK_COUNT)), c.ticks);
    }
    EXPECT_EQ(midnightFlag(), 0);
}

TEST_F(VirtualClockTest, IdleJumpsToTheNextTickAndWrapsAtMidnight) {
    pc::setTickCount(100);
    EXPECT_EQ(pc::biosTickCount(), 100u);
    const std::int64_t start = pc::localNanos();
    pc::idle();
    EXPECT_EQ(pc::biosTickCount(), 101u);
    pc::idle();
    EXPECT_EQ(pc::biosTickCount(), 102u);
    // Two tick lengths (65536 / 1193182 s each), to the microsecond.
    EXPECT_NEAR(static_cast<double>(pc::localNanos() - start), 2 * 65536.0 / 1193182.0 * NS, 1000.0);

    pc::setTickCount(0x1800AF);
    pc::idle();
    EXPECT_EQ(pc::biosTickCount(), 0u);
    EXPECT_EQ(midnightFlag(), 1);
    const pc::DosDate next = pc::currentDate();
    EXPECT_EQ(next.month, 2);
    EXPECT_EQ(next.day, 29);   // a leap year
    EXPECT_EQ(next.dayOfWeek, 4);

    // Setting the clock across midnight is not the timer passing it.
    pc::poke8(pc::bda::at(pc::bda::MIDNIGHT_FLAG), 0);
    ASSERT_EQ(pc::setDate(2024, 3, 1), 0);
    pc::idle();
    EXPECT_EQ(midnightFlag(), 0);
}

TEST_F(VirtualClockTest, SpinPassesCostAFixedTime) {
    const std::int64_t start = pc::localNanos();
    const std::uint64_t passes = pc::clock.spinPasses;
    for (int i = 0; i < 1000; ++i) pc::spinPass();
    EXPECT_EQ(pc::localNanos() - start, 1000 * pc::clock.spinPassNanos);
    EXPECT_EQ(pc::clock.spinPasses - passes, 1000u);
}

struct DateCase {
    std::uint16_t year;
    std::uint8_t month, day;
    int result;
};
constexpr DateCase DATE_CASES[] = {
    {2024, 2, 29, 0}, {2023, 2, 29, -1}, {1980, 1, 1, 0}, {1979, 12, 31, -1},
    {2099, 12, 31, 0}, {2100, 1, 1, -1}, {2024, 13, 1, -1}, {2024, 4, 31, -1},
};

TEST_F(VirtualClockTest, SetDateAndTimeFollowDosRules) {
    ASSERT_EQ(pc::setTime(13, 14, 15, 16), 0);
    for (const DateCase& c : DATE_CASES) {
        const pc::DosDate before = pc::currentDate();
        EXPECT_EQ(pc::setDate(c.year, c.month, c.day), c.result) << c.year << '-' << int(c.month) << '-' << int(c.day);
        const pc::DosDate after = pc::currentDate();
        const pc::DosDate expected = c.result == 0 ? pc::DosDate{c.year, c.month, c.day, 0} : before;
        EXPECT_EQ(after.year, expected.year);
        EXPECT_EQ(after.month, expected.month);
        EXPECT_EQ(after.day, expected.day);
    }
    // The time of day survives the date changes.
    pc::DosTime t = pc::currentTime();
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 14);
    EXPECT_EQ(t.second, 15);
    EXPECT_EQ(t.hundredths, 16);
    EXPECT_EQ(pc::currentDate().dayOfWeek, 4);   // 31 Dec 2099 was a Thursday

    for (const pc::DosTime bad : {pc::DosTime{24, 0, 0, 0}, pc::DosTime{0, 60, 0, 0}, pc::DosTime{0, 0, 60, 0},
                                  pc::DosTime{0, 0, 0, 100}}) {
        EXPECT_EQ(pc::setTime(bad.hour, bad.minute, bad.second, bad.hundredths), -1);
    }
    t = pc::currentTime();
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.hundredths, 16);

    ASSERT_EQ(pc::setTime(1, 0, 0, 0), 0);
    EXPECT_EQ(pc::biosTickCount(), 65543u);
    // A tick count sets the time to the start of that tick: 65543 began
    // just before the hour.
    pc::setTickCount(65543);
    EXPECT_EQ(pc::biosTickCount(), 65543u);
    t = pc::currentTime();
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 3599);
    pc::setTickCount(0x1800B0 + 5);   // counts wrap at the day's end
    EXPECT_EQ(pc::biosTickCount(), 5u);
}

std::int64_t cpuNanos() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& tv) { return tv.tv_sec * 1000000LL + tv.tv_usec; };
    return (micros(usage.ru_utime) + micros(usage.ru_stime)) * 1000;
}

// A program that waits on the host clock must not spin: idle blocks until
// the next tick. 0.2 s of idling should cost a few milliseconds of CPU.
// A peer behind a host descriptor that writes a moment later (a busy test
// caller) is heard before five virtual minutes have passed in idles; with
// the peer's descriptor waiting for room to send instead, the idles leap as
// fast as ever.
TEST_F(VirtualClockTest, AHostPeerIsHeardBeforeTheVirtualMinutesRunOut) {
    constexpr std::int64_t FIVE_MINUTES = 5 * 60 * NS;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const auto arrived = [&] {
        pollfd p{pipeFds[0], POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    pc::addIdleDescriptor(pipeFds[0], POLLIN);
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(pipeFds[1], "k", 1), 1);
    });
    const std::int64_t start = pc::localNanos();
    while (!arrived() && pc::localNanos() - start < FIVE_MINUTES) pc::idle();
    peer.join();
    EXPECT_LT(pc::localNanos() - start, FIVE_MINUTES) << "the virtual minutes ran out before the peer wrote";
    pc::removeIdleDescriptor(pipeFds[0]);

    // A program held up by a peer that does not read is not paced.
    pc::addIdleDescriptor(pipeFds[1], POLLOUT);
    pc::addIdleDescriptor(pipeFds[0], POLLIN);
    pc::clock.paceDebt = 0;
    const std::int64_t leapStart = pc::localNanos();
    while (pc::localNanos() - leapStart < FIVE_MINUTES) pc::idle();
    EXPECT_EQ(pc::clock.paceDebt, 0) << "no real time owed";
    pc::removeIdleDescriptor(pipeFds[0]);
    pc::removeIdleDescriptor(pipeFds[1]);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(HostClock, IdleBlocksInsteadOfSpinning) {
    pc::boot();
    pc::useHostClock();
    const std::int64_t cpuBefore = cpuNanos();
    const std::int64_t start = pc::localNanos();
    std::uint64_t idles = 0;
    while (pc::localNanos() - start < NS / 5) {
        pc::idle();
        ++idles;
    }
    const std::int64_t wall = pc::localNanos() - start;
    const std::int64_t cpu = cpuNanos() - cpuBefore;
    EXPECT_LT(cpu, wall / 4) << idles << " idle calls";
    EXPECT_LT(idles, 100u);   // about one per tick, not a busy loop
}

// The tick count on the host clock is the one of the time around where it
// is read, also when most reads learn it from the coarse clock: across a few
// ticks, it never runs ahead of the time after the read nor lags the time
// before it, whether read through biosTickCount or from memory after a run of
// windows long enough that one of them looked at the clock.
TEST(HostClock, TickCountFollowsTheTime) {
    pc::boot();
    pc::useHostClock();
    const auto ticksAt = [](std::int64_t nanos) {
        const std::int64_t ofDay = nanos % pc::NANOS_PER_DAY;
        return static_cast<std::uint32_t>(ofDay / 1000 * pc::PIT_HZ / (65536LL * 1000000LL));
    };
    const struct {
        const char* how;
        std::uint32_t (*read)();
    } reads[] = {
        {"biosTickCount", [] { return pc::biosTickCount(); }},
        {"windows", [] {
             for (std::uint32_t i = 0; i < pc::TICK_LOOK_WINDOWS; ++i) pc::interruptWindow();
             return pc::peek32(pc::bda::at(pc::bda::TICK_COUNT));
         }},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.how);
        const std::int64_t start = pc::localNanos();
        int changes = 0;
        std::uint32_t last = r.read();
        while (pc::localNanos() - start < NS / 5) {
            const std::uint32_t before = ticksAt(pc::localNanos());
            const std::uint32_t shown = r.read();
            const std::uint32_t after = ticksAt(pc::localNanos());
            if (before > after) continue;   // midnight in between
            ASSERT_GE(shown, before);
            ASSERT_LE(shown, after);
            if (shown != last) ++changes;
            last = shown;
        }
        EXPECT_GE(changes, 2);
    }
}

}  // namespace
