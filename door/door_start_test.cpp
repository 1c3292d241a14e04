// startDoor on a copy of the sample board: where it finds the host's files,
// what each argument and flag arms, and how it ends without a board.
#include "door/door_start.h"

#include <cstdlib>

#include "comm/comm_session.h"
#include "comm/session_clock.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "door/door_exit.h"
#include "files/file_primitives.h"
#include "host/caller_log.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/users_sys.h"
#include "platform/dos.h"
#include "platform/faults.h"
#include "platform/uart.h"
#include "screen/screen_writer.h"
#include "session/status_lines.h"
#include "terminal/output.h"
#include "tests/support/sample_board.h"
#include "util/door_state.h"

namespace {

using testsupport::SampleBoardTest;

class DoorStartTest : public SampleBoardTest {
protected:
    void start(std::int16_t limit = 0, std::uint8_t keyboard = 0, std::uint16_t flags = 0) {
        ASSERT_EQ(startDoor("DEMO", limit, keyboard, flags), 0);
    }
};

struct PrefixCase {
    const char* name;
    bool inNodeFolder;
    const char* qvxDat;
    const char* drive;
    const char* folder;
    bool found;
    const char* prefix;
};
constexpr char BOARD_DAT[] = "C:\\QVX\\MAIN\\QUORVEX.DAT";
const PrefixCase PREFIX_CASES[] = {
    {"the current folder wins over the environment", true, BOARD_DAT, "C:", "\\QVX", true, ""},
    {"drive and folder get one backslash", false, BOARD_DAT, "C:", "\\QVX", true, "C:\\QVX\\"},
    {"a folder ending in a backslash gets no second", false, BOARD_DAT, "C:", "\\QVX\\", true, "C:\\QVX\\"},
    {"the drive alone stays without a backslash", false, BOARD_DAT, "C:", nullptr, true, "C:"},
    {"no drive, no prefix", false, BOARD_DAT, nullptr, "\\QVX", true, ""},
    {"a prefix too long for its 29 characters is not cut", false, BOARD_DAT, "C:",
     "\\A-FOLDER-NAME-FAR-TOO-LONG-FOR-IT", true, ""},
    {"29 characters leave no room for the backslash", false, BOARD_DAT, "C:",
     "\\ABCDEFGHIJKLMNOPQRSTUVWXYZ", true, ""},
    {"28 characters and the backslash fit", false, BOARD_DAT, "C:", "\\ABCDEFGHIJKLMNOPQRSTUVWXY", true,
     "C:\\ABCDEFGHIJKLMNOPQRSTUVWXY\\"},
    {"QVXDAT naming no file", false, "C:\\NOWHERE\\QUORVEX.DAT", "C:", "\\QVX", false, ""},
    {"no QVXDAT", false, nullptr, "C:", "\\QVX", false, ""},
};

TEST_F(DoorStartTest, FindsQuorvexDatHereOrThroughTheEnvironment) {
    for (const PrefixCase& c : PREFIX_CASES) {
        ASSERT_EQ(chdir(c.inNodeFolder ? nodeFile("").c_str() : dir.path().c_str()), 0);
        for (auto [name, value] : {std::pair{"QVXDAT", c.qvxDat}, {"QVXDRIVE", c.drive}, {"QVXDIR", c.folder}}) {
            if (value != nullptr) setenv(name, value, 1);
            else unsetenv(name);
        }
        EXPECT_EQ(findQvxDat(), c.found) << c.name;
        EXPECT_STREQ(qvxConfig.hostDirPrefix, c.prefix) << c.name;
        if (c.found) { EXPECT_STREQ(qvxConfig.qvxDatPath, c.inNodeFolder ? "QUORVEX.DAT" : c.qvxDat) << c.name; }
    }
}

TEST_F(DoorStartTest, TakesTheSampleCallerOver) {
    const std::uint8_t breakBefore = dos::getBreakCheck();
    start(0, 0, START_USERS_SYS);
    EXPECT_EQ(dos::getBreakCheck(), 0);
    EXPECT_EQ(doorStart.savedBreakState, breakBefore);
    EXPECT_STREQ(statusLines.doorName, "DEMO");
    EXPECT_EQ(doorState.commMode, CommMode::Remote);
    EXPECT_EQ(commSession.commOpened, 1);
    EXPECT_GT(callerLogState.callerLogHandle, 0);
    EXPECT_EQ(usersSys.recordLoaded, 1);
    EXPECT_STREQ(doorUser.firstName, "Alex");
    EXPECT_EQ(doorState.displayOn, 1);
    EXPECT_EQ(doorState.allowAbort, 1);
    EXPECT_EQ(getRow(), 2);
    EXPECT_EQ(getColumn(), 0);
    EXPECT_EQ(statusLines.statusColors, COLOR_STATUS_COLORS) << "a VGA in a colour mode";
}

struct RowsCase {
    const char* name;
    std::uint16_t flags;
    std::uint8_t windowRows, linesPerPage, statusRow1;
};
constexpr RowsCase ROWS_CASES[] = {
    {"the whole screen is text", 0, 25, 23, 0},
    {"status lines keep the bottom two rows", START_STATUS_LINES, 23, 21, 23},
};

TEST_F(DoorStartTest, StatusLinesKeepTwoRows) {
    for (const RowsCase& c : ROWS_CASES) {
        restart();
        start(0, 0, c.flags);
        EXPECT_EQ(doorState.windowRows, c.windowRows) << c.name;
        EXPECT_EQ(doorState.linesPerPage, c.linesPerPage) << c.name;
        EXPECT_EQ(statusLines.statusRow1, c.statusRow1) << c.name;
        EXPECT_EQ(screenWriter.bottomRow, c.windowRows - 1) << c.name;
    }
}

struct KeyboardCase {
    const char* name;
    const char* line89;
    std::uint8_t argument;
    std::uint16_t flags;
    std::int32_t ticks;
    std::uint8_t armed;
};
constexpr KeyboardCase KEYBOARD_CASES[] = {
    {"the argument wins over line 89", "9", 5, START_KEYBOARD_CHECK, 5460, 1},
    {"argument 0 keeps line 89", "9", 0, START_KEYBOARD_CHECK, 9828, 1},
    {"line 89 0 and argument 0: no check even with flag 1", "0", 0, START_KEYBOARD_CHECK, 0, 0},
    {"without flag 1 the timer runs but nobody is dropped", "9", 0, 0, 9828, 0},
    {"100 minutes are 109,200 ticks, beyond 16 bits", "9", 100, START_KEYBOARD_CHECK, 109200, 1},
    {"line 89's 255 minutes", "255", 0, START_KEYBOARD_CHECK, 278460, 1},
};

TEST_F(DoorStartTest, KeyboardTimeOutFromArgumentOrLine89) {
    for (const KeyboardCase& c : KEYBOARD_CASES) {
        restart();
        setConfigLine(89, c.line89);
        start(0, c.argument, c.flags);
        EXPECT_EQ(doorState.inactivityTicks, c.ticks) << c.name;
        // Start-up arms the timer before it opens the line and probes the
        // caller's terminal, which takes a few ticks.
        EXPECT_LE(timerRemaining(TIMER_INACTIVITY), c.ticks) << c.name;
        EXPECT_GE(timerRemaining(TIMER_INACTIVITY), c.ticks - 2 * ANSI_REPLY_TICKS) << c.name;
        EXPECT_EQ(doorState.inactivityArmed, c.armed) << c.name;
        EXPECT_EQ(doorState.timeLimitCheckOn, 0) << c.name;
    }
}

TEST_F(DoorStartTest, DoorTimeLimitOnlyShortensTheSession) {
    start(0);
    const std::int32_t callerMinutes = minutesLeft();
    ASSERT_GT(callerMinutes, 20);

    restart();
    start(static_cast<std::int16_t>(callerMinutes + 5), 0, START_TIME_CHECK);
    EXPECT_EQ(minutesLeft(), callerMinutes) << "a longer door limit changes nothing";
    EXPECT_EQ(qvxSys.minutesBeforeDoorLimit, 0);
    EXPECT_EQ(doorState.timeLimitCheckOn, 1);

    restart();
    start(20);
    EXPECT_EQ(minutesLeft(), 20);
    EXPECT_EQ(qvxSys.minutesBeforeDoorLimit, callerMinutes);
    EXPECT_EQ(qvxSys.minutesAfterDoorLimit, 20);
}

TEST_F(DoorStartTest, PortNamesOtherThanCom0To8OpenNoPort) {
    for (const char* name : {"COM9", "LPT1"}) {
        restart();
        setConfigLine(52, name);
        start();
        EXPECT_EQ(qvxConfig.comPortNumber, 0) << name;
        EXPECT_NE(doorState.commMode, CommMode::Remote) << name;
        EXPECT_EQ(commSession.commOpened, 0) << name;
        EXPECT_EQ(modem.fromUart, "") << name;
    }
}

// Line 119 names the printer: LPT1 opens and closes at program end; a
// printer that cannot be opened is no printer, without a word.
TEST_F(DoorStartTest, PrinterOpensOrIsQuietlyDropped) {
    setConfigLine(119, "1");
    start();
    EXPECT_EQ(qvxConfig.printerPort, 1);
    const std::uint16_t handle = doorState.printerHandle;
    EXPECT_GT(handle, 0);
    EXPECT_EQ(exitCodeOf([] { exitDoor(); }), 0);
    EXPECT_FALSE(handleIsOpen(handle)) << "closed by the exit action";

    restart();
    setConfigLine(119, "2");
    pc::Fault fault;
    fault.kind = pc::FaultKind::OPEN;
    fault.skip = 2;   // QUORVEX.DAT and QVXTEXT open first
    pc::injectFault(fault);
    start();
    pc::clearFaults();
    EXPECT_EQ(qvxConfig.printerPort, 0);
    EXPECT_EQ(doorState.printerHandle, 0);
}

TEST_F(DoorStartTest, NoQuorvexDatShowsWhyAndExitsWithZero) {
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(exitCodeOf([] { startDoor("DEMO", 0, 0, 0); }), 0);
    const auto screen = snapshot(testsupport::SYSOP_SCREEN);
    EXPECT_EQ(rowText(screen, 0).substr(0, 22), QVX_DAT_NOT_FOUND_MESSAGE);
    EXPECT_EQ(screen.cells[0] >> 8, 0x0F);
    EXPECT_EQ(testsupport::readWholeFile(nodeFile("quorvex.sys")), sample("quorvex.sys"));
}

TEST_F(DoorStartTest, NoCallerInQuorvexSysRunsLocally) {
    ASSERT_TRUE(testsupport::writeWholeFile(nodeFile("quorvex.sys"), ""));
    start();
    EXPECT_EQ(doorState.commMode, CommMode::None);
    EXPECT_EQ(doorState.ansiControl, 1);
    EXPECT_EQ(commSession.commOpened, 0);
    EXPECT_STREQ(doorUser.firstName, "");
}

// The port is programmed from the exchange record: the speed at byte 13
// selects the divisor, the graphics byte at 11 the line format, and the
// connect speed at 18 reaches the drain waits.
struct PortSpeedCase {
    const char* portSpeed;      // bytes 13-17
    const char* connectSpeed;   // bytes 18-22
    char graphics;              // byte 11
    std::uint16_t divisor;
    std::uint8_t lineControl;   // LCR without the latch bit
    std::int32_t connectBps;
};
constexpr PortSpeedCase PORT_SPEED_CASES[] = {
    {"2400 ", "2400 ", 'Y', 48, 0x03, 2400},
    {"38400", "14400", 'N', 3, 0x03, 14400},
    {"11520", "11520", 'Y', 1, 0x03, 115200},   // 115200 cut to the field's five characters
    {"19200", "9600 ", '7', 6, 0x1A, 9600},     // 7E1
};

TEST_F(DoorStartTest, ThePortIsProgrammedAtTheExchangeFilesSpeedAndFormat) {
    for (const PortSpeedCase& c : PORT_SPEED_CASES) {
        restart();
        std::string record = sample("quorvex.sys");
        record.replace(11, 1, 1, c.graphics);
        record.replace(13, 5, c.portSpeed);
        record.replace(18, 5, c.connectSpeed);
        ASSERT_TRUE(testsupport::writeWholeFile(nodeFile("quorvex.sys"), record));
        start();
        ASSERT_EQ(commSession.commOpened, 1) << c.portSpeed;
        EXPECT_EQ(pc::uarts[0].divisor, c.divisor) << c.portSpeed;
        EXPECT_EQ(pc::uarts[0].lcr & 0x7F, c.lineControl) << c.portSpeed;
        EXPECT_EQ(commLine.connectBps, c.connectBps) << c.portSpeed;
    }
}

TEST_F(DoorStartTest, UsersSysThatCannotLoadReturnsMinusOneWithTheRestOpen) {
    ASSERT_TRUE(testsupport::writeWholeFile(nodeFile("users.sys"), "short"));
    EXPECT_EQ(startDoor("DEMO", 0, 0, START_USERS_SYS), -1);
    EXPECT_EQ(commSession.commOpened, 1);
    EXPECT_GT(callerLogState.callerLogHandle, 0);
}

}  // namespace
