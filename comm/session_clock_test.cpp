#include "comm/session_clock.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "comm/tick_timer.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/caller_log.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "screen/console.h"
#include "terminal/output.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_support.h"
#include "util/memory_pool.h"

namespace {

using namespace time_limit;

class SessionClockTest : public testsupport::LibraryTest {
protected:
    SessionClockTest() : LibraryTest(pc::DosDate{2024, 5, 6, 1}, pc::DosTime{14, 0, 0, 0}) {}
    void SetUp() override {
        LibraryTest::SetUp();
        initMemoryPool();
    }
    void TearDown() override {
        poolFreeAll();
        LibraryTest::TearDown();
        pc::resetArena();
    }
    static void passTicks(int ticks) {
        for (int i = 0; i < ticks; ++i) pc::idle();
    }
};

TEST_F(SessionClockTest, SetLimitArmsTheSessionAndTheClockFromTheLogon) {
    sessionClock.logonMinute = 13 * 60 + 30;   // on for 30 minutes
    EXPECT_EQ(adjustTimeLimit(3600, SET_LIMIT), 3600);
    EXPECT_EQ(timerRemaining(TIMER_SESSION), 65520);
    EXPECT_EQ(minutesLeft(), 60);
    EXPECT_EQ(secondsOnline(), 1800);
    passTicks(TICKS_PER_MINUTE);
    EXPECT_EQ(minutesLeft(), 59);
    EXPECT_EQ(secondsOnline(), 1860);
}

TEST_F(SessionClockTest, SetLimitCountsALogonBeforeMidnight) {
    sessionClock.logonMinute = 1430;   // 23:50
    ASSERT_EQ(pc::setTime(0, 10, 0, 0), 0);
    adjustTimeLimit(1800, SET_LIMIT);
    EXPECT_EQ(secondsOnline(), 20 * 60);
}

TEST_F(SessionClockTest, ALimitSetBeforeMidnightRunsOnAfterIt) {
    sessionClock.logonMinute = 23 * 60;
    ASSERT_EQ(pc::setTime(23, 55, 0, 0), 0);
    adjustTimeLimit(600, SET_LIMIT);
    pc::advanceClock(7LL * 60 * 1000000000LL);   // to 00:02 the next day
    ASSERT_EQ(pc::currentDate().day, 7);
    EXPECT_EQ(minutesLeft(), 3);   // 10 minutes less the 7 that passed
    EXPECT_EQ(secondsOnline() / 60, 62);
}

TEST_F(SessionClockTest, SetLimitZeroEndsTheSessionAtOnce) {
    sessionClock.logonMinute = 13 * 60;
    adjustTimeLimit(600, SET_LIMIT);
    const std::int32_t online = secondsOnline();
    EXPECT_EQ(adjustTimeLimit(0, SET_LIMIT), 0);
    EXPECT_LE(timerRemaining(TIMER_SESSION), 0);
    EXPECT_EQ(minutesLeft(), 0);
    EXPECT_EQ(secondsOnline(), online);   // the clock is left as it was
    EXPECT_EQ(secondsOnline(), 3600);
}

TEST_F(SessionClockTest, CreditToTotalAddsOnlyTheGrowth) {
    adjustTimeLimit(600, SET_LIMIT);
    struct Step {
        std::int32_t total;
        std::int32_t secondsLeft;
        std::uint16_t credited;
    };
    const Step steps[] = {
        {600, 1200, 10},   // 10 minutes more
        {600, 1200, 10},   // the same total again: nothing
        {900, 1500, 15},   // 5 more
        {300, 1500, 15},   // less than credited: nothing
        {929, 1500, 15},   // rounds to 15 minutes: not above the credit
        {930, 1530, 16},   // rounds up to 16: the 30 seconds beyond 900 are added
    };
    for (const Step& s : steps) {
        EXPECT_EQ(adjustTimeLimit(s.total, CREDIT_TO_TOTAL), s.secondsLeft) << s.total;
        EXPECT_EQ(sessionClock.creditedMinutes, s.credited) << s.total;
    }
}

TEST_F(SessionClockTest, AddTimeCountsRoundedMinutes) {
    adjustTimeLimit(600, SET_LIMIT);
    const std::int32_t before = timerRemaining(TIMER_SESSION);
    adjustTimeLimit(89, ADD_TIME);
    EXPECT_EQ(timerRemaining(TIMER_SESSION), before + 89 * 182 / 10);
    EXPECT_EQ(sessionClock.addedMinutes, 1);
    adjustTimeLimit(90, ADD_TIME);
    EXPECT_EQ(sessionClock.addedMinutes, 3);
    adjustTimeLimit(-120, ADD_TIME);
    EXPECT_EQ(sessionClock.addedMinutes, 2);
    EXPECT_EQ(timerRemaining(TIMER_SESSION), before + 89 * 182 / 10 + 90 * 182 / 10 - 120 * 182 / 10);
}

TEST_F(SessionClockTest, OtherModesChangeNothing) {
    adjustTimeLimit(600, SET_LIMIT);
    const SessionClock clock = sessionClock;
    EXPECT_EQ(adjustTimeLimit(300, 3), 600);
    EXPECT_EQ(adjustTimeLimit(300, -1), 600);
    EXPECT_EQ(timerRemaining(TIMER_SESSION), 10920);
    EXPECT_EQ(sessionClock.creditedMinutes, clock.creditedMinutes);
    EXPECT_EQ(sessionClock.addedMinutes, clock.addedMinutes);
}

TEST_F(SessionClockTest, ReduceTimeLimitTakesTimeOffARunningLimit) {
    adjustTimeLimit(600, SET_LIMIT);
    reduceTimeLimit(120, ADD_TIME);
    EXPECT_EQ(timerRemaining(TIMER_SESSION), 10920 - 2184);
    EXPECT_EQ(sessionClock.addedMinutes, -2);
    reduceTimeLimit(60, SET_LIMIT);   // other modes leave addedMinutes alone
    EXPECT_EQ(timerRemaining(TIMER_SESSION), 10920 - 2184 - 1092);
    EXPECT_EQ(sessionClock.addedMinutes, -2);

    // An expired limit is left as it is.
    adjustTimeLimit(0, SET_LIMIT);
    const std::int32_t expired = timerRemaining(TIMER_SESSION);
    reduceTimeLimit(600, ADD_TIME);
    EXPECT_EQ(timerRemaining(TIMER_SESSION), expired);
    EXPECT_EQ(sessionClock.addedMinutes, -2);
}

TEST_F(SessionClockTest, MinutesLeftAreWholeMinutes) {
    struct Case {
        std::int32_t seconds;
        std::int32_t minutes;
    };
    const Case cases[] = {{119, 1}, {120, 2}, {59, 0}, {0, 0}, {-61, -1}};
    for (const Case& c : cases) {
        startTimer(TIMER_SESSION, secondsToTicks(c.seconds));
        EXPECT_EQ(minutesLeft(), c.minutes) << c.seconds;
    }
}

TEST_F(SessionClockTest, AnIntervalOnTheSessionClock) {
    sessionClock.logonMinute = 13 * 60;
    adjustTimeLimit(3600, SET_LIMIT);
    const std::int32_t mark = markSessionClock();
    passTicks(TICKS_PER_30_SECONDS);
    const std::int32_t interval = secondsSinceMark(mark);
    EXPECT_EQ(interval, 30);
    // Handed back to the caller, as the chat does.
    const std::int32_t left = ticksToSeconds(timerRemaining(TIMER_SESSION));
    EXPECT_EQ(adjustTimeLimit(interval, ADD_TIME), left + 30);
}

TEST_F(SessionClockTest, SecondsOnlineBeforeTheClockIsSet) {
    EXPECT_EQ(secondsOnline(), 0);
}

struct PageCase {
    const char* name;
    CommMode commMode;
    std::uint8_t windowRows;
    std::uint8_t pageLength;
    std::uint8_t linesPerPage;
};
const PageCase PAGE_CASES[] = {
    {"remote: the caller's length less 1", CommMode::Remote, 25, 24, 23},
    {"remote: a long page", CommMode::Remote, 23, 60, 59},
    {"local: bounded by the window", CommMode::Local, 23, 24, 21},
    {"local: a short page", CommMode::Local, 25, 10, 9},
    {"remote: length 0 never pauses", CommMode::Remote, 25, 0, 255},
    {"local: length 0 never pauses", CommMode::Local, 25, 0, 255},
};

TEST_F(SessionClockTest, PageLengthFromTheCallersRecord) {
    for (const PageCase& c : PAGE_CASES) {
        doorState.commMode = c.commMode;
        doorState.windowRows = c.windowRows;
        usersSys.record.pageLength = c.pageLength;
        setPageLength();
        EXPECT_EQ(doorState.linesPerPage, c.linesPerPage) << c.name;
    }
}

TEST_F(SessionClockTest, AllocOrReportRecordsTheBlockOrReportsTheShortage) {
    void* block = allocOrReport(100, "MSG BUFFER");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memoryPool.nearSlots[0], block);
    EXPECT_EQ(qvxTextState.opText[0], '\0');

    callerLogState.callerLogHandle = createFile(dir.file("CALLER").c_str(), 0x02, 0);
    ASSERT_GT(callerLogState.callerLogHandle, 0);
    pc::setHeapLimit(pc::Heap::NEAR, 600);
    const std::uint32_t freeBytes = pc::heapFreeBytes(pc::Heap::NEAR);
    EXPECT_EQ(allocOrReport(1000, "MSG BUFFER"), nullptr);
    EXPECT_EQ(std::string(qvxTextState.opText), "MSG BUFFER (1000/" + std::to_string(freeBytes) + ")");
    // Record 508 is copied to the caller log; with no QVXTEXT file open the
    // record is empty, so the line is blank.
    EXPECT_EQ(testsupport::readWholeFile(dir.file("CALLER")), std::string(CALLER_LOG_COLUMNS, ' ') + "\r\n");

    // A name too long for opText is cut, never written past it.
    const std::string longName(200, 'x');
    EXPECT_EQ(allocOrReport(1000, longName.c_str()), nullptr);
    EXPECT_EQ(std::strlen(qvxTextState.opText), static_cast<std::size_t>(OP_TEXT_SIZE - 1));
}

TEST_F(SessionClockTest, OpenReadSharedLetsOthersOpenTheFile) {
    ASSERT_TRUE(testsupport::writeWholeFile(dir.file("NEWS.TXT"), "hello"));
    const int first = openReadShared(dir.file("NEWS.TXT").c_str());
    ASSERT_GE(first, 0);
    const int second = openReadShared(dir.file("NEWS.TXT").c_str());
    ASSERT_GE(second, 0);
    EXPECT_NE(first, second);
    char bytes[8] = {};
    EXPECT_EQ(readFile(first, bytes, 5), 5);
    EXPECT_STREQ(bytes, "hello");
    EXPECT_EQ(writeFile(first, "x", 1), -1);   // read access only
}

}  // namespace
