#include "comm/tick_timer.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

#include "door/program_reset.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "screen/console.h"
#include "util/program_state.h"

namespace {

class TickTimerTest : public testing::Test {
protected:
    void SetUp() override {
        pc::useVirtualClock(pc::DosDate{2024, 5, 6, 1}, pc::DosTime{10, 0, 0, 0});   // a Monday
        resetProgramState();
    }
    // Moves the clock to a tick count `days` days after that Monday.
    static void moveTo(int days, std::uint32_t ticks) {
        using namespace std::chrono;
        const year_month_day ymd{sys_days{year{2024} / May / 6} + std::chrono::days{days}};
        pc::useVirtualClock(pc::DosDate{static_cast<std::uint16_t>(static_cast<int>(ymd.year())),
                                        static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())),
                                        static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day())), 0},
                            pc::DosTime{});
        pc::setTickCount(ticks);
    }
};

TEST_F(TickTimerTest, ConversionsTruncateTowardZero) {
    EXPECT_EQ(secondsToTicks(60), TICKS_PER_MINUTE);
    EXPECT_EQ(secondsToTicks(30), TICKS_PER_30_SECONDS);
    EXPECT_EQ(secondsToTicks(10), TICKS_PER_10_SECONDS);
    EXPECT_EQ(secondsToTicks(1), 18);
    EXPECT_EQ(secondsToTicks(-1), -18);
    EXPECT_EQ(ticksToSeconds(TICKS_PER_MINUTE), 60);
    EXPECT_EQ(ticksToSeconds(17), 0);
    EXPECT_EQ(ticksToSeconds(-1092), -60);
    // The product is 32-bit: it wraps before the division, as the library's
    // arithmetic always did.
    EXPECT_EQ(secondsToTicks(11800000), static_cast<std::int32_t>(11800000u * 182u) / 10);
    EXPECT_EQ(secondsToTicks(11800000), -214736729);
}

TEST_F(TickTimerTest, ATimerCountsDownWithTheTickCount) {
    pc::setTickCount(5000);
    EXPECT_EQ(startTimer(TIMER_WAIT, 182), 5182u);
    EXPECT_EQ(timerRemaining(TIMER_WAIT), 182);
    for (int i = 0; i < 100; ++i) pc::idle();
    EXPECT_EQ(timerRemaining(TIMER_WAIT), 82);
    pc::setTickCount(5182);
    EXPECT_EQ(timerRemaining(TIMER_WAIT), 0);
    pc::setTickCount(5200);
    EXPECT_EQ(timerRemaining(TIMER_WAIT), -18);
    // Slots are independent.
    EXPECT_EQ(timerRemaining(TIMER_FLOW), -5200);
}

TEST_F(TickTimerTest, ANeverArmedSlotReadsAsMinusTheTickCount) {
    for (int slot = 0; slot < TIMER_SLOTS; ++slot) {
        pc::setTickCount(1000u + static_cast<std::uint32_t>(slot));
        EXPECT_EQ(timerRemaining(slot), -1000 - slot) << slot;
    }
    pc::setTickCount(0);
    EXPECT_EQ(timerRemaining(TIMER_FLOW), 0);   // midnight exactly: expired by "at most 0"
}

TEST_F(TickTimerTest, ATimerArmedBeforeMidnightIsReadAfterIt) {
    // 182 ticks before midnight, armed for 546, read at 91 the next morning:
    // 273 left, whether the clock ran into the next day or the count was
    // merely set back on the same date (the BIOS rule: a count below the
    // start means one midnight).
    pc::setTickCount(1572858);
    startTimer(TIMER_STATUS, 546);
    moveTo(1, 91);
    EXPECT_EQ(timerRemaining(TIMER_STATUS), 273);

    moveTo(0, 1572858);
    startTimer(TIMER_STATUS, 546);
    pc::setTickCount(91);   // same date
    EXPECT_EQ(timerRemaining(TIMER_STATUS), 273);

    // The clock itself running through midnight, tick by tick.
    moveTo(0, TICKS_PER_DAY - 3);
    startTimer(TIMER_DELAY, 10);
    for (int i = 0; i < 10; ++i) pc::idle();
    EXPECT_EQ(readTickCount(), 7u);
    EXPECT_EQ(pc::currentDate().day, 7);
    EXPECT_EQ(timerRemaining(TIMER_DELAY), 0);
}

TEST_F(TickTimerTest, TheSessionClockRunsOnThroughMidnight) {
    // Armed with a negative count: minus the remaining time is time online.
    pc::setTickCount(TICKS_PER_DAY - 1092);
    startTimer(TIMER_ONLINE, -5000);
    moveTo(1, 1092);
    EXPECT_EQ(timerRemaining(TIMER_ONLINE), -5000 - 2 * 1092);
}

struct SpanCase {
    const char* name;
    std::uint32_t armedAt;   // tick count on the Monday
    std::int32_t ticks;
    int days;                // days later it is read
    std::uint32_t readAt;
    std::int32_t remaining;
};
constexpr std::int32_t DAY = static_cast<std::int32_t>(TICKS_PER_DAY);
const SpanCase SPAN_CASES[] = {
    {"a day and 1000 ticks later", 1000, 546, 1, 2000, 546 - (DAY + 1000)},
    {"the same tick a day later", 5000, 546, 1, 5000, 546 - DAY},
    {"a two-day timer read a day later", 100, 2 * DAY, 1, 200, DAY - 100},
    {"across two midnights", 1572000, 1000, 2, 500, 1000 - (2 * DAY + 500 - 1572000)},
    {"a week later", 0, 1092, 7, 0, 1092 - 7 * DAY},
    {"beyond what 32 bits hold", 0, 1092, 1400, 0, INT32_MIN},
};

// The tick count alone cannot tell one midnight from several; the day the
// slot was armed on can, so a long span gives the exact ticks left (which
// is deeply negative for the short timers of the library).
TEST_F(TickTimerTest, AReadADayOrMoreLaterCountsEveryDay) {
    for (const SpanCase& c : SPAN_CASES) {
        moveTo(0, c.armedAt);
        startTimer(TIMER_WAIT, c.ticks);
        moveTo(c.days, c.readAt);
        EXPECT_EQ(timerRemaining(TIMER_WAIT), c.remaining) << c.name;
    }
}

TEST_F(TickTimerTest, ADateSetBackFallsBackToTheBiosRule) {
    pc::setTickCount(1000);
    startTimer(TIMER_WAIT, 546);
    moveTo(-1, 1100);   // the sysop set yesterday's date
    EXPECT_EQ(timerRemaining(TIMER_WAIT), 446);
    moveTo(-1, 900);
    EXPECT_EQ(timerRemaining(TIMER_WAIT), 646 - DAY);
}

TEST_F(TickTimerTest, DelayWaitsTheTicksServicingThePort) {
    static int polls;
    polls = 0;
    tickTimer.commPollHook = [] { ++polls; };
    pc::setTickCount(2000);
    const std::uint64_t idles = pc::clock.idleCalls;
    delayTicks(18);
    EXPECT_EQ(readTickCount(), 2018u);
    EXPECT_EQ(pc::clock.idleCalls - idles, 18u);   // one slice given away per tick
    EXPECT_EQ(polls, 18);

    // Nothing to wait for: no poll, no idle.
    delayTicks(0);
    delayTicks(-5);
    EXPECT_EQ(pc::clock.idleCalls - idles, 18u);
    EXPECT_EQ(polls, 18);

    // Across midnight.
    tickTimer.commPollHook = nullptr;
    pc::setTickCount(TICKS_PER_DAY - 4);
    delayTicks(10);
    EXPECT_EQ(readTickCount(), 6u);
}

TEST_F(TickTimerTest, SlotsOutsideTheTableAreIgnored) {
    EXPECT_EQ(startTimer(-1, 10), 0u);
    EXPECT_EQ(startTimer(TIMER_SLOTS, 10), 0u);
    EXPECT_EQ(timerRemaining(TIMER_SLOTS), 0);
    EXPECT_EQ(timerRemaining(-1), 0);
}

}  // namespace
