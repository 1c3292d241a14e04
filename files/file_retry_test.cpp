/*
 * Drives the retry policy against injected DOS failures and checks how often an operation is
 * tried, how many ticks pass, what is reported and what is left in fileError. A device poll logs
 * the tick of each injected failure, so the spacing of tries can be read back afterwards. Each
 * test arms a fault, restarts the log where it needs a new base, runs a checked operation while
 * standard error is captured, and compares the results. A terminate hook turns a program end into
 * an exception, so that the path that leaves the door can be tested too.
 */
#include "files/file_retry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/session_monitor.h"
#include "comm/tick_timer.h"
#include "door/door_exit.h"
#include "files/buffered_file.h"
#include "files/file_primitives.h"
#include "host/caller_log.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "platform/machine.h"
#include "screen/console.h"
#include "terminal/output.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::readWholeFile;
using testsupport::writeWholeFile;

// Carries the exit status from the terminate hook to the test that catches it.
struct ProgramEnded {
    int status;
};
// Throwing unwinds out of the exit path back into the test; an ordinary return would let the code
// after the program's end run on.
[[noreturn]] void throwOnExit(int status) { throw ProgramEnded{status}; }

// The tick of every failed call. After a failure the retry policy reads the
// tick count (an interrupt window) before any time passes, so a device poll
// sees each failure within the tick it happened in. The count is read from
// the BIOS data area, which a poll may do without opening another window.
struct AttemptLog {
    // How many injected failures are already in ticks; the difference from the running count is
    // what the next poll has to add.
    std::uint64_t seen = 0;
    std::vector<std::uint32_t> ticks;
};
AttemptLog attemptLog;

// Adds one entry for each failure since the last poll. Failures that happen between two polls
// share a tick, so the spacing is exact just because the policy opens an interrupt window after
// each failure it retries.
void recordAttempts() {
    const std::uint64_t failed = pc::faultsInjected();
    while (attemptLog.seen < failed) {
        attemptLog.ticks.push_back(pc::peek32(pc::bda::at(pc::bda::TICK_COUNT)));
        ++attemptLog.seen;
    }
}

// Takes the present fault count as the base, so that failures from before this call never enter
// the log.
void startAttemptLog() {
    attemptLog = AttemptLog{};
    attemptLog.seen = pc::faultsInjected();
}

// Action 2 is what makes this error retried: the policy gives up at once on actions above
// DELAYED_RETRY. Note the order here, action before locus, where FileError and the report line
// have locus before action.
constexpr dos::ExtendedError SHARING_VIOLATION{32, 10, 2, 2};   // code, class, action, locus

// Builds a fault that fails calls of one kind with the given DOS error. A persistent one goes on
// until the faults are cleared, which suits tests that must exhaust the retries; otherwise count
// calls fail and the next one gets through.
pc::Fault failing(pc::FaultKind kind, dos::ExtendedError error, bool persistent, std::uint32_t count = 1) {
    pc::Fault fault;
    fault.kind = kind;
    fault.error = error;
    fault.persistent = persistent;
    fault.count = count;
    return fault;
}

// Installs the exit hook and the failure poll around each test, after the base fixture is set up
// and removed before it is torn down. The data file holds ten bytes, and the tests on appending
// and reading past the end count on that length.
class RetryTest : public testsupport::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        pc::setTerminateHook(throwOnExit);
        pc::addDevicePoll(recordAttempts);
        startAttemptLog();
        ASSERT_TRUE(writeWholeFile(dataPath, "0123456789"));
    }
    void TearDown() override {
        pc::removeDevicePoll(recordAttempts);
        pc::setTerminateHook(nullptr);
        LibraryTest::TearDown();
    }

    const std::string dataPath = dir.file("DATA.TXT");
};

// The subtraction is unsigned, so a counter that wrapped in between still gives the right
// distance: from 0xFFFFFFFE to 2 is 4.
std::int32_t elapsedSince(std::uint32_t start) { return static_cast<std::int32_t>(readTickCount() - start); }

}  // namespace

TEST_F(RetryTest, SharingViolationIsRetriedQuicklyThenSlowlyUntilTheTimeIsUp) {
    struct Case {
        const char* name;
        pc::FaultKind kind;
        std::uint8_t retrySeconds;
        // Tries expected in all. TIMER_WAIT starts before the 19-tick report pause, so the first
        // look at it, after the ninth failure, comes 19 + 22 = 41 ticks later and the following
        // ones 22 ticks apart. Three seconds are some 54 ticks: time is left at 41 but not at 63,
        // which makes ten tries. Five seconds are about 91: time is left at 41, 63 and 85 but not
        // at 107, which makes twelve. With zero or one second the ninth try is the last.
        std::size_t tries;
    };
    // Eight tries 4 ticks apart; after the eighth the one-second pause of the
    // report; then a try every 22 ticks while the seconds (x 18.2) last.
    const Case cases[] = {
        {"open, no configuration", pc::FaultKind::OPEN, 0, 9},
        {"write, no configuration", pc::FaultKind::WRITE, 0, 9},
        {"open, 1 second", pc::FaultKind::OPEN, 1, 9},
        {"open, 3 seconds", pc::FaultKind::OPEN, 3, 10},
        {"write, 5 seconds", pc::FaultKind::WRITE, 5, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvxConfig.fileRetrySeconds = c.retrySeconds;
        // The injected write fault would also fail the report's writes to
        // standard error; with a door display on a terminal the report stays
        // off it.
        doorState.displayOn = c.kind == pc::FaultKind::WRITE ? 1 : 0;
        pc::hostConsole.active = c.kind == pc::FaultKind::WRITE;
        // Opened before the fault is armed, since a persistent open fault would fail this call as
        // well. The write cases write through this handle.
        const int handle = openFile(dataPath.c_str(), dos::open::READ_WRITE);
        ASSERT_GE(handle, 0);
        pc::injectFault(failing(c.kind, SHARING_VIOLATION, true));
        startAttemptLog();
        const std::uint32_t start = readTickCount();
        testing::internal::CaptureStderr();
        const int result = c.kind == pc::FaultKind::OPEN ? checkedOpen(dataPath.c_str(), dos::open::READ)
                                                         : checkedWrite(handle, "abc", 3);
        const std::string err = testing::internal::GetCapturedStderr();
        // The persistent fault must go before the next round, whose own openFile would otherwise
        // fail.
        pc::clearFaults();
        pc::hostConsole.active = false;

        EXPECT_EQ(result, -1);
        // The report's own file traffic may clear fileError, so this also checks that the original
        // failure is put back for the caller.
        EXPECT_EQ(fileError.code, 32);
        ASSERT_EQ(attemptLog.ticks.size(), c.tries);
        // The first try is made with no delay before it.
        EXPECT_EQ(attemptLog.ticks.front(), start);
        // Index i is try i + 1: tries 2 to 8 follow after 4 ticks, and try 9 after 4 ticks plus
        // the pause. The pause is 19 ticks and not 18 because its loop still runs while the
        // remaining time is 0. Later tries wait 4 + 18.
        for (std::size_t i = 1; i < c.tries; ++i) {
            const std::uint32_t expected = i < 8 ? 4 : i == 8 ? 4 + 19 : 22;
            EXPECT_EQ(attemptLog.ticks[i] - attemptLog.ticks[i - 1], expected) << "before try " << i + 1;
        }
        // Reported once, at the eighth failure.
        if (c.kind == pc::FaultKind::OPEN) {
            EXPECT_EQ(err, "(32:10:2:2) Error Opening File " + dataPath + " (Sharing violation)\n");
        } else {
            EXPECT_EQ(err, "");
        }
        closeFile(handle);
    }
}

// Attempt 8 means that the quick tries are spent, so the call goes straight to the slow branch and
// neither restarts TIMER_WAIT nor reports. After the 22 ticks a wait of 23 leaves 1, 22 leaves 0
// and 21 leaves -1; just the negative one gives up, and the others return 8 + 1 = 9.
TEST_F(RetryTest, ARemainingTimeOfZeroStillAllowsATry) {
    fileError = FileError{32, 10, 2, 2};
    struct Case {
        std::int32_t wait;
        int result;
    };
    // A slow retry waits 22 ticks before it looks at the time left.
    const Case cases[] = {{23, 9}, {22, 9}, {21, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        startTimer(TIMER_WAIT, c.wait);
        EXPECT_EQ(retryFileOperation(8, "X", "Reading"), c.result);
    }
}

TEST_F(RetryTest, ARetriedOperationThatSucceedsIsNotReported) {
    // Three failures stay below the eighth, where the first report is made, so nothing may reach
    // standard error.
    pc::injectFault(failing(pc::FaultKind::OPEN, SHARING_VIOLATION, false, 3));
    const std::uint32_t start = readTickCount();
    testing::internal::CaptureStderr();
    const int handle = checkedOpen(dataPath.c_str(), dos::open::READ);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(handle, 0);
    // The successful fourth try clears the error that the third one left.
    EXPECT_EQ(fileError.code, 0);
    EXPECT_EQ(attemptLog.ticks.size(), 3u);
    // Three quick waits of 4 ticks each.
    EXPECT_EQ(elapsedSince(start), 12);
}

// A search DOS refused says nothing of the file: it is retried like an open,
// and reported when given up; one that found nothing answers at once.
TEST_F(RetryTest, ARefusedSearchIsRetriedAndOneThatFoundNothingIsNot) {
    pc::injectFault(failing(pc::FaultKind::FIND, SHARING_VIOLATION, false, 3));
    testing::internal::CaptureStderr();
    EXPECT_NE(checkedFindFirst(dataPath.c_str()), FIND_NONE);
    EXPECT_EQ(attemptLog.ticks.size(), 3u);
    EXPECT_EQ(checkedFindFirst(dir.file("MISSING.TXT").c_str()), FIND_NONE);
    EXPECT_TRUE(findFoundNothing());
    EXPECT_EQ(attemptLog.ticks.size(), 3u) << "nothing found is not retried";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Action 3 lies above DELAYED_RETRY, so the refusal is reported on the first try. Code, class,
    // action, locus 5, 3, 3, 2 print as 5:3:2:3.
    constexpr dos::ExtendedError DENIED{5, 3, 3, 2};
    pc::injectFault(failing(pc::FaultKind::FIND, DENIED, true));
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkedFindFirst(dataPath.c_str()), FIND_NONE);
    EXPECT_FALSE(findFoundNothing());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(5:3:2:3) Error Opening File"), std::string::npos);
}

// The opens that create a missing file take a refused search for what it
// is: creating the file then would cut an existing one to nothing.
TEST_F(RetryTest, NoOpenCreatesAFileAfterARefusedSearch) {
    // One refused search: the open has to try again and must not conclude that the file is
    // missing.
    pc::injectFault(failing(pc::FaultKind::FIND, SHARING_VIOLATION, false));
    const int handle = checkedOpenAppend(dataPath.c_str(), dos::open::READ_WRITE);
    ASSERT_GE(handle, 0);
    // The data file's length: an open that had created the file anew would stand at 0.
    EXPECT_EQ(seekFile(handle, 0, dos::seek::FROM_CURRENT), 10) << "appending after the file's bytes";
    closeFile(handle);
    EXPECT_EQ(readWholeFile(dataPath), "0123456789");

    // The buffered open searches only after a plain open failed.
    pc::injectFault(failing(pc::FaultKind::OPEN, SHARING_VIOLATION, false));
    // Both faults are needed: the failed open brings the search about, and the search is then
    // refused in its turn.
    pc::injectFault(failing(pc::FaultKind::FIND, SHARING_VIOLATION, false));
    BufferedFile file;
    ASSERT_EQ(openBufferedFile(dataPath.c_str(), OPEN_READWRITE | OPEN_DENY_NONE, &file), 0);
    closeBufferedFile(&file);
    EXPECT_EQ(readWholeFile(dataPath), "0123456789");
}

TEST_F(RetryTest, ErrorsThatAreNotRetriedAreReportedAtOnce) {
    struct Case {
        const char* name;
        pc::FaultKind kind;
        dos::ExtendedError error;   // code, class, action, locus
        const char* line;           // with @ for the file name
    };
    // The expected line swaps the last two numbers of each error, because the report prints locus
    // before action. Each action here is above 2, so none is retried. Code 90 lies past the last
    // table entry, 88, and takes the fallback text.
    const Case cases[] = {
        {"access denied", pc::FaultKind::OPEN, {5, 3, 3, 2}, "(5:3:2:3) Error Opening File @ (Access denied)"},
        {"file not found", pc::FaultKind::OPEN, {2, 8, 3, 2}, "(2:8:2:3) Error Opening File @ (File not found)"},
        {"write fault", pc::FaultKind::WRITE, {29, 5, 4, 2}, "(29:5:2:4) Error Writing File @ (Write fault)"},
        {"read fault", pc::FaultKind::READ, {30, 5, 5, 2}, "(30:5:2:5) Error Reading File @ (Read fault)"},
        {"a code past the table", pc::FaultKind::READ, {90, 13, 7, 1}, "(90:13:1:7) Error Reading File @ (unknown error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int handle = openFile(dataPath.c_str(), dos::open::READ_WRITE);
        ASSERT_GE(handle, 0);
        // One failing call: a second try would succeed and show as a result.
        pc::injectFault(failing(c.kind, c.error, false));
        startAttemptLog();
        const std::uint32_t start = readTickCount();
        char buffer[4];
        testing::internal::CaptureStderr();
        std::int32_t result = 0;
        if (c.kind == pc::FaultKind::OPEN) result = checkedOpen(dataPath.c_str(), dos::open::READ);
        if (c.kind == pc::FaultKind::WRITE) result = checkedWrite(handle, "abcd", 4);
        if (c.kind == pc::FaultKind::READ) result = checkedRead(handle, buffer, 4);
        const std::string err = testing::internal::GetCapturedStderr();
        recordAttempts();   // a failure given up at once passes no window
        pc::clearFaults();

        EXPECT_EQ(result, -1);
        EXPECT_EQ(attemptLog.ticks.size(), 1u);
        // The action is checked before the first delay, so giving up costs no time at all.
        EXPECT_EQ(elapsedSince(start), 0);
        std::string line = c.line;
        line.replace(line.find('@'), 1, dataPath);
        EXPECT_EQ(err, line + "\n");
        closeFile(handle);
    }
    // The file-not-found branch is the one that copies the name into opText; the cases after it
    // leave that text alone. The copy is cut to OP_TEXT_SIZE - 1 characters, so the comparison
    // needs a path that fits.
    EXPECT_STREQ(qvxTextState.opText, dataPath.c_str());   // for the file-not-found record
}

// Handle 9 is inside the table but has no name entry, and 25 is outside it. Both get
// ACTION_NOT_OPEN (8), which is above the retried actions, so no delay is spent. The name is empty
// for both, hence the two spaces before the bracket.
TEST_F(RetryTest, AHandleThatIsNotOpenGivesUpAtOnce) {
    char buffer[4];
    const std::uint32_t start = readTickCount();
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkedRead(9, buffer, 4), -1);
    EXPECT_EQ(fileError.action, ACTION_NOT_OPEN);
    EXPECT_EQ(checkedWrite(25, "abcd", 4), -1);
    EXPECT_EQ(fileError.action, ACTION_NOT_OPEN);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(elapsedSince(start), 0);
    EXPECT_NE(err.find(":8) Error Reading File  (Bad file number)\n"), std::string::npos) << err;
    EXPECT_NE(err.find(":8) Error Writing File  (Bad file number)\n"), std::string::npos) << err;
}

// checkedRead takes a short count as a result when the code is ERR_SHORT_READ: 16 bytes asked of
// 10 give 10, then 0 at the end. The code stays set, so callers must go by the count returned and
// not by fileError.
TEST_F(RetryTest, ReadingPastTheEndIsNotAnError) {
    const int handle = openFile(dataPath.c_str(), dos::open::READ);
    ASSERT_GE(handle, 0);
    char buffer[16];
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkedRead(handle, buffer, 16), 10);
    EXPECT_EQ(checkedRead(handle, buffer, 16), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fileError.code, ERR_SHORT_READ);
}

// A write that DOS accepts but cuts short has no DOS error of its own: the layer reports code 39
// with action 3, so it is given up at once.
TEST_F(RetryTest, AShortWriteIsReportedAsAPossiblyFullDisk) {
    const std::string logPath = dir.file("CALLER.LOG");
    ASSERT_TRUE(writeWholeFile(logPath, ""));
    // The log's handle is set directly, so that the report has a log to write to without the
    // door's start-up.
    callerLogState.callerLogHandle = openFile(logPath.c_str(), dos::open::READ_WRITE | dos::open::DENY_NONE);
    ASSERT_GT(callerLogState.callerLogHandle, 0);
    const std::string outPath = dir.file("OUT.TXT");
    const int out = createFile(outPath.c_str(), dos::open::WRITE, 0);
    ASSERT_GT(out, 0);
    const std::uint64_t failedBefore = pc::faultsInjected();

    pc::Fault diskFull;
    diskFull.kind = pc::FaultKind::WRITE;
    diskFull.effect = pc::FaultEffect::SHORT_COUNT;
    diskFull.shortCount = 3;
    pc::injectFault(diskFull);
    // Cleared so that the class and locus in the expected line are zero and not left over from an
    // earlier failure.
    fileError = FileError{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkedWrite(out, "abcdef", 6), -1);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(fileError.code, ERR_SHORT_WRITE);
    EXPECT_EQ(pc::faultsInjected() - failedBefore, 1u);   // given up after one try
    const std::string line = "(39:0:0:3) Error Writing File " + outPath + " (Possible disk full condition)";
    EXPECT_EQ(err, line + "\n");
    closeFile(out);
    // Three of the six bytes arrived. A second try would have written the whole buffer again
    // behind them.
    EXPECT_EQ(readWholeFile(outPath), "abc");
    // The caller log holds record 37 (empty without prompt records), then the
    // error line, indented and cut to the log's width.
    const std::string log = readWholeFile(logPath);
    ASSERT_EQ(log.size(), 2u * CALLER_LOG_LINE);
    EXPECT_EQ(log.substr(CALLER_LOG_LINE, CALLER_LOG_COLUMNS),
              "      " + line.substr(0, CALLER_LOG_COLUMNS - 6));
}

// Running out of handles is the one reported failure that ends the program: after the report the
// policy logs the highest handle and calls exitDoor. The status expected is 0 when a door session
// had started and 1 when none had.
TEST_F(RetryTest, TooManyOpenFilesEndsTheProgram) {
    struct Case {
        std::uint8_t sessionStarted;
        bool callerLog;
        int status;
    };
    const Case cases[] = {{0, false, 1}, {1, false, 0}, {0, true, 1}};
    const std::string logPath = dir.file("CALLER.LOG");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "session " << int(c.sessionStarted) << " log " << c.callerLog);
        // The previous case went through the exit, so its state must be reset before the next one.
        doorExitState = DoorExitState{};
        doorExitState.doorSessionStarted = c.sessionStarted;
        if (c.callerLog) {
            ASSERT_TRUE(writeWholeFile(logPath, ""));
            callerLogState.callerLogHandle = openFile(logPath.c_str(), dos::open::READ_WRITE | dos::open::DENY_NONE);
            ASSERT_GT(callerLogState.callerLogHandle, 0);
        }
        // Uses up the handles until an open fails. Deny none lets the same file be open many times
        // at once.
        while (openFile(dataPath.c_str(), dos::open::READ | dos::open::DENY_NONE) >= 0) {
        }
        testing::internal::CaptureStderr();
        int status = -1;
        try {
            checkedOpen(dataPath.c_str(), dos::open::READ | dos::open::DENY_NONE);
            ADD_FAILURE() << "returned";
        } catch (const ProgramEnded& ended) {
            status = ended.status;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_NE(err.find("Error Opening File " + dataPath + " (Too many open files)\n"), std::string::npos) << err;
        EXPECT_NE(err.find("MaxHandle = 19\n"), std::string::npos) << err;
        if (c.callerLog) {
            // Logging the line must not make the exit forget why it was due.
            const std::string log = readWholeFile(logPath);
            // The error line and the MaxHandle line; the exit adds no line of its own.
            ASSERT_EQ(log.size(), 2u * CALLER_LOG_LINE);
            EXPECT_EQ(log.substr(CALLER_LOG_LINE, 20), "      MaxHandle = 19");
            EXPECT_EQ(callerLogState.callerLogHandle, 0);   // closed by the exit
        }
        // Frees the handles used up above; without this the next case could not open its log.
        closeAllFiles();
    }
}

// Code 83 says no more than that the critical-error handler failed the call, so the policy puts
// the recorded error in its place: the recorded code plus 19, so 0 becomes 19, 2 becomes 21 and 12
// becomes 31. The action is replaced too, while class and locus stay as DOS gave them.
TEST_F(RetryTest, CriticalErrorStandsInForFailOnInt24) {
    struct Case {
        const char* name;
        CriticalErrorInfo info;
        int result;
        std::uint16_t code;
        const char* line;
    };
    const Case cases[] = {
        {"write protect, retry not allowed", {0, 4}, -1, 19,
         "(19:5:2:4) Error Writing File A:\\DATA.TXT (Write protect fault)\n"},
        {"drive not ready, retry allowed", {2, 2}, 1, 21, ""},
        {"general failure, retry not allowed", {12, 4}, -1, 31,
         "(31:5:2:4) Error Writing File A:\\DATA.TXT (General failure)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        criticalErrorInfo = c.info;
        // Action 4 alone would mean giving up; the drive-not-ready case is retried because the
        // record's action 2 replaces it.
        fileError = FileError{dos::error::FAIL_ON_INT24, 5, 2, 4};
        testing::internal::CaptureStderr();
        EXPECT_EQ(retryFileOperation(0, "A:\\DATA.TXT", "Writing"), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(fileError.code, c.code);
        EXPECT_EQ(fileError.action, c.info.suggestedAction);
    }

    // Through the handler itself: the report names the critical error, whatever
    // answers DOS allowed.
    installBreakHandlers();
    const int handle = openFile(dataPath.c_str(), dos::open::WRITE);
    ASSERT_GE(handle, 0);
    pc::Fault writeProtect;
    writeProtect.kind = pc::FaultKind::WRITE;
    writeProtect.effect = pc::FaultEffect::CRITICAL_ERROR;
    writeProtect.criticalCode = 0;
    // Eight failures use up the quick tries and bring the report. The ninth try follows without a
    // look at the time left, so it gets through whatever retry time is configured. The fault is
    // also spent by then, so it cannot hit the report's own writes.
    writeProtect.count = 8;
    pc::injectFault(writeProtect);
    testing::internal::CaptureStderr();
    // DOS allows a retry for a data write: the handler asks for one after a
    // pause, so the eighth failure is reported and the ninth try gets through.
    EXPECT_EQ(checkedWrite(handle, "abc", 3), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Checks the start and the end of the line and leaves out class and locus, which come from DOS
    // here.
    EXPECT_EQ(err.rfind("(19:", 0), 0u) << err;
    EXPECT_NE(err.find(":2) Error Writing File " + dataPath + " (Write protect fault)\n"), std::string::npos) << err;
    restoreBreakHandlers();
}

// The abort sets TIMER_WAIT to -1, but this is not looked at until after the ninth try and its 22
// ticks, so nine tries are still made.
TEST_F(RetryTest, StopKeyDuringThePauseEndsTheSlowRetries) {
    qvxConfig.fileRetrySeconds = 60;
    // The caller stopped output (a stop key seen by pollSession): the pause
    // after the eighth failure ends at once and the next slow retry gives up.
    doorState.outputAborted = 1;
    pc::injectFault(failing(pc::FaultKind::OPEN, SHARING_VIOLATION, true));
    const std::uint32_t start = readTickCount();
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkedOpen(dataPath.c_str(), dos::open::READ), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(attemptLog.ticks.size(), 9u);
    // The bound is the time nine tries take with the full pause, 32 + 19 + 22 = 73 ticks; staying
    // below it shows that the pause was cut short.
    EXPECT_LT(elapsedSince(start), 8 * 4 + 19 + 22);
}

TEST_F(RetryTest, ReportLineGoesToStandardErrorOnlyWithoutADisplay) {
    struct Case {
        const char* name;
        std::uint16_t code;
        std::uint8_t reporting;
        std::uint8_t displayOn;
        bool terminal;   // a terminal shows the local screen
        bool line;
    };
    // Codes 2 and 39 have report branches of their own and 5 takes the common one, so the guard
    // against nested reports is checked in each. Code 4 is left out because it would end the
    // program.
    const Case cases[] = {
        {"plain error", 5, 0, 0, false, true},
        {"file not found", 2, 0, 0, false, true},
        {"disk full", 39, 0, 0, false, true},
        {"door display on a terminal shows it instead", 5, 0, 1, true, false},
        {"door display that no terminal shows", 5, 0, 1, false, true},
        {"inside another report", 5, 1, 0, false, false},
        {"file not found inside another report", 2, 1, 0, false, false},
        {"disk full inside another report", 39, 1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fileRetryState.reportingFileError = c.reporting;
        doorState.displayOn = c.displayOn;
        fileError = FileError{c.code, 1, 2, 3};
        pc::hostConsole.active = c.terminal;
        testing::internal::CaptureStderr();
        EXPECT_EQ(reportFileError("NAME.DAT", "Reading", 0), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        pc::hostConsole.active = false;
        EXPECT_EQ(!err.empty(), c.line) << err;
        // A nested report must leave the flag set for the outer one, and an outer report must
        // clear it again, or later errors would go unreported.
        EXPECT_EQ(fileRetryState.reportingFileError, c.reporting);
    }
}

TEST(RetryErrorText, CoversTheDosNumberingAndBeyond) {
    struct Case {
        std::uint16_t code;
        const char* text;
    };
    // Picks both ends of each run in the table: empty texts where DOS has no message here, the
    // network range, and the last entry, 88. From 89 on the lookup answers with the fallback and
    // does not index the table.
    const Case cases[] = {
        {0, "Error 0"}, {1, "Invalid function number"}, {14, ""}, {19, "Write protect fault"},
        {32, "Sharing violation"}, {36, "Sharing buffer overflow"}, {37, "unknown error"},
        {39, "Possible disk full condition"}, {40, "Possible read past eof"},
        {41, "Insufficient memory for file operation"}, {42, ""}, {49, ""}, {50, "Network Error"},
        {72, "Network Error"}, {73, ""}, {79, ""}, {80, "File Exists"}, {81, ""},
        {82, "Cannot make directory entry"}, {83, "Fail on INT 24h"}, {84, "Network Error"},
        {88, "Network Error"}, {89, "unknown error"}, {90, "unknown error"}, {0xFFFF, "unknown error"},
    };
    // This test runs without the fixture, so it puts the global error back itself.
    const FileError saved = fileError;
    for (const Case& c : cases) {
        fileError.code = c.code;
        EXPECT_STREQ(fileErrorText(), c.text) << c.code;
    }
    fileError = saved;
}
