#include "host/caller_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/program_state.h"
#include "files/file_primitives.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/faults.h"
#include "platform/machine.h"
#include "platform/printer.h"
#include "platform/settings.h"
#include "terminal/door_state.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::readWholeFile;
using testsupport::writeWholeFile;

struct ProgramEnded {
    int status;
};
[[noreturn]] void throwOnExit(int status) { throw ProgramEnded{status}; }

constexpr std::uint8_t SHARED = dos::open::READ_WRITE | dos::open::DENY_NONE;

std::string line(const std::string& text) {
    std::string l = text;
    l.resize(CALLER_LOG_COLUMNS, ' ');
    return l + "\r\n";
}

class CallerLogTest : public testing::Test {
protected:
    void SetUp() override {
        pc::clearSettingOverrides();
        pc::overrideSetting("DRIVE_C", dir.path().c_str());
        pc::useVirtualClock(pc::DosDate{2026, 3, 2, 1}, pc::DosTime{9, 0, 0, 0});
        resetProgramState();
        pc::setTerminateHook(throwOnExit);
        useLog("C:\\CALLER");
    }
    void TearDown() override {
        closeCallerLog();
        closeAllFiles();
        pc::clearFaults();
        pc::setTerminateHook(nullptr);
        pc::clearSettingOverrides();
        pc::boot();
    }
    static void useLog(const char* path) {
        std::strncpy(qvxConfig.callerLogPath, path, sizeof qvxConfig.callerLogPath - 1);
    }
    // Opens the log expecting the door to end; what it said on the way.
    static std::string openExpectingTheEnd(int expectedStatus) {
        testing::internal::CaptureStderr();
        int status = -1;
        try {
            openCallerLog();
            ADD_FAILURE() << "the log opened";
        } catch (const ProgramEnded& ended) {
            status = ended.status;
        }
        EXPECT_EQ(status, expectedStatus);
        return testing::internal::GetCapturedStderr();
    }
    std::string log() const { return readWholeFile(dir.file("CALLER")); }

    testsupport::TempDir dir;
};

TEST_F(CallerLogTest, LinesAreSixtyTwoColumnsPlainOrIndented) {
    struct TextCase {
        const char* name;
        const char* text;
        int mode;
        std::string expected;
    };
    const std::string seventy(70, 'x');
    const std::string sixtyTwo(62, 'y');
    const TextCase cases[] = {
        {"70 characters cut to 62", seventy.c_str(), LOG_PLAIN, std::string(62, 'x')},
        {"indented: six blanks and 56 of them", seventy.c_str(), LOG_INDENTED, "      " + std::string(56, 'x')},
        {"empty: 62 blanks", "", LOG_PLAIN, ""},
        {"no text at all", nullptr, LOG_INDENTED, ""},
        {"short, indented", "Shell to DOS", LOG_INDENTED, "      Shell to DOS"},
        {"exactly 62", sixtyTwo.c_str(), LOG_PLAIN, sixtyTwo},
    };
    EXPECT_EQ(writeCallerLog("before the open", LOG_PLAIN), 0);
    openCallerLog();
    ASSERT_GT(callerLogState.callerLogHandle, 0);
    std::string expected;
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writeCallerLog(c.text, c.mode), 0);
        expected += line(c.expected);
        EXPECT_EQ(log(), expected);
    }
    closeCallerLog();
    EXPECT_EQ(callerLogState.callerLogHandle, 0);
    EXPECT_EQ(writeCallerLog("after the close", LOG_PLAIN), 0);
    EXPECT_EQ(log().size(), 6u * CALLER_LOG_LINE);
}

TEST_F(CallerLogTest, NameCarriesTheNodeNumberWhenTheHostNumbersLogs) {
    struct NameCase {
        std::uint8_t useNodeNumber;
        std::int16_t node;
        const char* name;
        const char* hostFile;
    };
    const NameCase cases[] = {
        {1, 3, "C:\\QVX\\CALLER3", "QVX/CALLER3"},
        {0, 3, "C:\\QVX\\CALLER", "QVX/CALLER"},
        {1, 12, "C:\\QVX\\CALLER12", "QVX/CALLER12"},
    };
    ASSERT_EQ(::mkdir(dir.file("QVX").c_str(), 0777), 0);
    useLog("C:\\QVX\\CALLER");
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvxConfig.useNodeNumber = c.useNodeNumber;
        qvxConfig.nodeNumber = c.node;
        char name[CALLER_LOG_NAME_SIZE];
        buildCallerLogName(name, sizeof name);
        EXPECT_STREQ(name, c.name);
        openCallerLog();
        writeCallerLog("hello", LOG_PLAIN);
        closeCallerLog();
        EXPECT_EQ(readWholeFile(dir.file(c.hostFile)), line("hello"));
        ::unlink(dir.file(c.hostFile).c_str());
    }
    // The longest path and node number fit whole.
    qvxConfig.useNodeNumber = 1;
    qvxConfig.nodeNumber = -32768;
    std::memset(qvxConfig.callerLogPath, 'p', sizeof qvxConfig.callerLogPath - 1);
    char name[CALLER_LOG_NAME_SIZE];
    buildCallerLogName(name, sizeof name);
    EXPECT_EQ(std::string(name), std::string(31, 'p') + "-32768");
}

TEST_F(CallerLogTest, APartialLastLineIsOverwritten) {
    const std::string lines(15 * CALLER_LOG_LINE, 'h');
    ASSERT_TRUE(writeWholeFile(dir.file("CALLER"), lines + std::string(40, 'c')));   // 1,000 bytes
    openCallerLog();
    EXPECT_EQ(dos::seekHandle(callerLogState.callerLogHandle, 0, dos::seek::FROM_CURRENT), 960);
    writeCallerLog("next", LOG_PLAIN);
    EXPECT_EQ(log(), lines + line("next"));   // 1,024 bytes
}

// Another node appends to the same log after this one opened it: each line
// goes at the end as it is then, never over the other node's lines.
TEST_F(CallerLogTest, LinesGoAtTheEndAsOtherNodesLeaveIt) {
    openCallerLog();
    writeCallerLog("mine 1", LOG_PLAIN);
    const int other = dos::openFile(dir.file("CALLER").c_str(), SHARED);
    ASSERT_GE(other, 0);
    dos::seekHandle(other, 0, dos::seek::FROM_END);
    const std::string theirs = line("theirs") + "cut sho";   // a whole line and a cut one
    ASSERT_EQ(dos::writeHandle(other, theirs.data(), static_cast<std::uint16_t>(theirs.size())),
              static_cast<std::int32_t>(theirs.size()));
    writeCallerLog("mine 2", LOG_PLAIN);
    EXPECT_EQ(log(), line("mine 1") + line("theirs") + line("mine 2"));
    dos::closeHandle(other);
}

// A line another open holds locked is not written into: the write waits,
// gives up and says so, and the next line goes in once it is free. The lock
// of each line is gone once it is written.
TEST_F(CallerLogTest, ALockedLineIsWaitedForAndNeverWrittenInto) {
    openCallerLog();
    writeCallerLog("first", LOG_PLAIN);
    const int other = dos::openFile(dir.file("CALLER").c_str(), SHARED);
    ASSERT_GE(other, 0);
    EXPECT_EQ(dos::lockRegion(other, 0, CALLER_LOG_LINE), 0);   // this node's line is not left locked
    ASSERT_EQ(dos::lockRegion(other, CALLER_LOG_LINE, CALLER_LOG_LINE), 0);

    testing::internal::CaptureStderr();
    const std::uint32_t before = pc::peek32(pc::bda::at(pc::bda::TICK_COUNT));
    EXPECT_EQ(writeCallerLog("second", LOG_PLAIN), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(pc::peek32(pc::bda::at(pc::bda::TICK_COUNT)) - before, 8u * 4u);   // the retries' pauses
    EXPECT_NE(err.find("(33:10:2:2) Error Writing File C:\\CALLER (Lock violation)"), std::string::npos) << err;
    EXPECT_EQ(log(), line("first"));   // the report itself was not logged into the held line

    dos::unlockRegion(other, CALLER_LOG_LINE, CALLER_LOG_LINE);
    EXPECT_EQ(writeCallerLog("third", LOG_PLAIN), 0);
    EXPECT_EQ(log(), line("first") + line("third"));
    dos::closeHandle(other);
}

namespace heldLine {
int holder = -1;
std::uint32_t line = 0;
std::uint32_t releaseAt = 0;
void releaseWhenDue() {
    if (holder >= 0 && pc::peek32(pc::bda::at(pc::bda::TICK_COUNT)) >= releaseAt) {
        dos::unlockRegion(holder, line, CALLER_LOG_LINE);
        holder = -1;
    }
}
}  // namespace heldLine

// A held line is waited for past the file layer's quick retries, for as long
// as line 92 gives a file operation, and written once its holder lets go:
// nothing reported, nothing lost. The waits between tries are random, so
// two nodes refused at the same tick come back at different ones.
TEST_F(CallerLogTest, AHeldLineIsWaitedForUntilItsHolderLetsGo) {
    qvxConfig.fileRetrySeconds = 20;
    openCallerLog();
    writeCallerLog("first", LOG_PLAIN);
    std::uint32_t took[2] = {};
    for (int node = 0; node < 2; ++node) {
        const int other = dos::openFile(dir.file("CALLER").c_str(), SHARED);
        ASSERT_GE(other, 0);
        heldLine::line = static_cast<std::uint32_t>((node + 1) * CALLER_LOG_LINE);
        ASSERT_EQ(dos::lockRegion(other, heldLine::line, CALLER_LOG_LINE), 0);
        const std::uint32_t before = pc::peek32(pc::bda::at(pc::bda::TICK_COUNT));
        heldLine::holder = other;
        heldLine::releaseAt = before + 200;   // about 11 s
        callerLogState.jitter = node == 0 ? 0x12345u : 0xABCDEFu;   // two nodes' own random states
        pc::addSleepHook(heldLine::releaseWhenDue);
        testing::internal::CaptureStderr();
        EXPECT_EQ(writeCallerLog(node == 0 ? "second" : "third", LOG_PLAIN), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        pc::removeSleepHook(heldLine::releaseWhenDue);
        took[node] = pc::peek32(pc::bda::at(pc::bda::TICK_COUNT)) - before;
        EXPECT_EQ(err, "");
        EXPECT_GE(took[node], 200u);
        EXPECT_LE(took[node], 200u + 9u + 1u);   // within one pause of the release
        dos::closeHandle(other);
    }
    EXPECT_EQ(log(), line("first") + line("second") + line("third"));
    EXPECT_NE(took[0], took[1]) << "the two waits came back in step";
}

TEST_F(CallerLogTest, OpeningNeverCreatesOverALogThatIsThere) {
    // No log yet: it is created.
    openCallerLog();
    EXPECT_GT(callerLogState.callerLogHandle, 0);
    EXPECT_TRUE(testsupport::fileExists(dir.file("CALLER")));
    writeCallerLog("kept", LOG_PLAIN);
    closeCallerLog();

    // Held by another node for a moment: tried again, then opened.
    pc::Fault busy;
    busy.kind = pc::FaultKind::OPEN;
    busy.error = dos::ExtendedError{32, 10, 2, 2};
    pc::injectFault(busy);
    testing::internal::CaptureStderr();
    openCallerLog();
    testing::internal::GetCapturedStderr();
    EXPECT_GT(callerLogState.callerLogHandle, 0);
    closeCallerLog();

    // An open that fails for any reason but a missing file, for good, ends
    // the door and leaves every node's lines where they are.
    busy.persistent = true;
    pc::injectFault(busy);
    const std::string err = openExpectingTheEnd(99);
    pc::clearFaults();
    EXPECT_NE(err.find("Can't create caller log: [C:\\CALLER]"), std::string::npos) << err;
    EXPECT_EQ(log(), line("kept"));

    // Missing, and then the create fails too.
    ::unlink(dir.file("CALLER").c_str());
    pc::Fault noRoom;
    noRoom.kind = pc::FaultKind::CREATE;
    noRoom.error = dos::ExtendedError{82, 1, 4, 2};
    pc::injectFault(noRoom);
    EXPECT_NE(openExpectingTheEnd(99).find("Can't create caller log: [C:\\CALLER]"), std::string::npos);

    // A folder that is not there: nothing is made anywhere.
    useLog("C:\\NOWHERE\\CALLER");
    EXPECT_NE(openExpectingTheEnd(99).find("[C:\\NOWHERE\\CALLER]"), std::string::npos);
    EXPECT_FALSE(testsupport::fileExists(dir.file("NOWHERE")));
}

TEST_F(CallerLogTest, CommittedLinesGoThroughADuplicateThatIsClosedAgain) {
    qvxConfig.callerLogCommit = 1;
    openCallerLog();
    const int handle = callerLogState.callerLogHandle;
    pc::Fault watch;   // counts the commit without failing the line
    watch.kind = pc::FaultKind::COMMIT;
    watch.error = dos::ExtendedError{31, 5, 4, 2};
    pc::injectFault(watch);
    const std::uint64_t faultsBefore = pc::faultsInjected();
    EXPECT_EQ(writeCallerLog("committed", LOG_PLAIN), 0);
    EXPECT_EQ(pc::faultsInjected() - faultsBefore, 1u);   // the commit was asked for
    EXPECT_NE(fileTable.lastHandle, handle);              // through a copy ...
    EXPECT_FALSE(handleIsOpen(fileTable.lastHandle));     // ... closed again
    EXPECT_EQ(dos::seekHandle(handle, 0, dos::seek::FROM_CURRENT), CALLER_LOG_LINE);
    EXPECT_EQ(writeCallerLog("again", LOG_PLAIN), 0);
    EXPECT_EQ(log(), line("committed") + line("again"));
}

TEST_F(CallerLogTest, LinesAreCopiedToThePrinterUntilItFails) {
    struct PrinterCase {
        const char* name;
        bool busy, paperOut;
        std::uint8_t printerOnAfter;
        std::size_t printed;
        std::uint32_t minTicks;   // a busy printer is waited for 10 seconds
    };
    const PrinterCase cases[] = {
        {"ready", false, false, 1, 2 * CALLER_LOG_LINE, 0},
        {"out of paper", false, true, 0, 0, 0},
        {"busy for good", true, false, 0, 0, 182},
    };
    for (const PrinterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string printerFile = dir.file("lpt1.txt");
        ::unlink(printerFile.c_str());
        ::unlink(dir.file("CALLER").c_str());
        pc::overrideSetting("LPT1", printerFile.c_str());
        resetProgramState();
        useLog("C:\\CALLER");
        qvxConfig.printerPort = 1;
        doorState.printerHandle = static_cast<std::uint16_t>(openFile("LPT1", dos::open::WRITE));
        ASSERT_GT(doorState.printerHandle, 0);
        qvxSys.printerOn = 1;
        pc::setPrinterBusy(0, c.busy);
        pc::setPrinterPaperOut(0, c.paperOut);
        openCallerLog();
        const std::uint32_t before = pc::peek32(pc::bda::at(pc::bda::TICK_COUNT));
        EXPECT_EQ(writeCallerLog("one", LOG_PLAIN), 0);
        EXPECT_GE(pc::peek32(pc::bda::at(pc::bda::TICK_COUNT)) - before, c.minTicks);
        EXPECT_EQ(writeCallerLog("two", LOG_PLAIN), 0);
        EXPECT_EQ(qvxSys.printerOn, c.printerOnAfter);
        EXPECT_EQ(log(), line("one") + line("two"));   // logged whatever the printer did
        EXPECT_EQ(readWholeFile(printerFile).size(), c.printed);
        closeCallerLog();
        closeAllFiles();
    }
}

}  // namespace
