// The ways out of a door, after startDoor on a copy of the sample board.
#include "door/door_exit.h"

#include "comm/comm_session.h"
#include "comm/uart_driver.h"
#include "door/door_start.h"
#include "files/buffered_file.h"
#include "host/caller_log.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "platform/dos.h"
#include "platform/dos_exit_report.h"
#include "platform/faults.h"
#include "platform/speaker.h"
#include "screen/screen_writer.h"
#include "terminal/saved_screens.h"
#include "tests/support/sample_board.h"
#include "util/door_state.h"

namespace {

using testsupport::SampleBoardTest;

class DoorExitTest : public SampleBoardTest {
protected:
    pc::FarPtr vectorBefore{};
    void start(std::uint16_t flags) {
        vectorBefore = dos::getVector(comVector(4));
        ASSERT_EQ(startDoor("DEMO", 0, 0, flags), 0);
        ASSERT_EQ(commSession.commOpened, 1);
    }
    void expectEverythingClosed() {
        EXPECT_EQ(comPort.isOpen, 0);
        EXPECT_EQ(dos::getVector(comVector(4)), vectorBefore) << "the port's vector given back";
        EXPECT_EQ(callerLogState.callerLogHandle, 0);
        EXPECT_EQ(qvxTextState.qvxTextHandle, 0);
    }
};

TEST_F(DoorExitTest, ExitHandsTheSessionBackOnceWithCodeZero) {
    dos::setBreakCheck(1);
    start(START_USERS_SYS | START_KEYBOARD_CHECK);
    EXPECT_EQ(exitCodeOf([] { exitDoor(); }), 0);
    expectEverythingClosed();
    EXPECT_EQ(dos::getBreakCheck(), 1) << "break checking as it was before the door";
    EXPECT_EQ(doorState.inactivityArmed, 0);
    EXPECT_NE(testsupport::readWholeFile(nodeFile("quorvex.sys")), sample("quorvex.sys"));
    EXPECT_EQ(modem.dtrDrops, 0) << "exitDoor alone keeps the carrier";
    // A second exit (a step that failed and tried to end the door) returns.
    EXPECT_EQ(exitCodeOf([] { exitDoor(); }), -1);
}

// Writing QUORVEX.SYS back meets a failure that ends the door itself (the
// too-many-files report calls exitDoor): that inner exit returns at once, and
// the outer one still takes every step and ends with code 0, once.
TEST_F(DoorExitTest, AnExitStartedInsideTheExitReturns) {
    start(START_USERS_SYS);
    pc::Fault fault;
    fault.kind = pc::FaultKind::OPEN;
    fault.persistent = true;
    fault.error = dos::ExtendedError{dos::error::TOO_MANY_OPEN_FILES, dos::errclass::OUT_OF_RESOURCE,
                                     dos::action::ABORT_CLEANUP, dos::locus::UNKNOWN};
    pc::injectFault(fault);
    EXPECT_EQ(exitCodeOf([] { exitDoor(); }), 0);
    pc::clearFaults();
    expectEverythingClosed();
    EXPECT_EQ(testsupport::readWholeFile(nodeFile("quorvex.sys")), sample("quorvex.sys"));
}

// A write-back that fails is said where the sysop looks, and the exit still
// takes every step and hands the session back with code 0.
TEST_F(DoorExitTest, AFailedWriteBackIsReportedAndTheExitGoesOn) {
    start(START_USERS_SYS);
    pc::Fault fault;
    fault.kind = pc::FaultKind::OPEN;
    fault.persistent = true;
    fault.error = dos::ExtendedError{dos::error::ACCESS_DENIED, dos::errclass::AUTHORIZATION, dos::action::USER,
                                     dos::locus::BLOCK_DEVICE};
    pc::injectFault(fault);
    EXPECT_EQ(exitCodeOf([] { exitDoor(); }), 0);
    pc::clearFaults();
    expectEverythingClosed();
    EXPECT_EQ(testsupport::readWholeFile(nodeFile("quorvex.sys")), sample("quorvex.sys"));
    const std::string log = testsupport::readWholeFile(nodeFile("caller"));
    EXPECT_NE(log.find(std::string("      ") + QVX_SYS_UPDATE_ERROR), std::string::npos) << log;
    EXPECT_NE(log.find("Error Opening File QUORVEX.SYS"), std::string::npos) << log;
}

TEST_F(DoorExitTest, WithoutUsersSysQuorvexSysStaysAsTheHostLeftIt) {
    start(0);
    EXPECT_EQ(exitCodeOf([] { finishDoor(true); }), 0);
    EXPECT_EQ(testsupport::readWholeFile(nodeFile("quorvex.sys")), sample("quorvex.sys"));
    EXPECT_EQ(testsupport::readWholeFile(nodeFile("users.sys")), sample("users.sys"))
        << "nothing loaded, nothing updated";
}

struct EndCase {
    const char* name;
    EndMode mode;
    int dtrDrops;
};
constexpr EndCase END_CASES[] = {
    {"mode 2 drops the carrier", EndMode::HANG_UP, 1},
    {"any other mode keeps it", EndMode::KEEP_CARRIER, 0},
};

TEST_F(DoorExitTest, EndDoorHangsUpOnlyInMode2) {
    for (const EndCase& c : END_CASES) {
        restart();
        start(0);
        const int dropsBefore = modem.dtrDrops;   // the one modem lives across the cases
        const EndMode mode = c.mode;
        EXPECT_EQ(exitCodeOf([mode] { endDoor(mode); }), 0) << c.name;
        EXPECT_EQ(modem.dtrDrops - dropsBefore, c.dtrDrops) << c.name;
        expectEverythingClosed();
    }
}

TEST_F(DoorExitTest, FinishDoorUpdatesUsersSysWhenAsked) {
    start(START_USERS_SYS);
    EXPECT_EQ(exitCodeOf([] { finishDoor(true); }), 0);
    EXPECT_NE(testsupport::readWholeFile(nodeFile("users.sys")), sample("users.sys"));
}

// A fatal exit after the port opened: the message on the screen, the tone,
// 99, nothing written back, and the port's vector given back by the exit
// action all the same.
TEST_F(DoorExitTest, FatalExitShowsItsMessageAndLeavesNoPortBehind) {
    start(START_USERS_SYS);
    pc::speaker.tones.clear();
    EXPECT_EQ(exitCodeOf([] { fatalExit("Can't create caller log: [C:\\QVX\\MAIN\\CALLER]"); }), FATAL_EXIT_CODE);
    const auto screen = snapshot(testsupport::SYSOP_SCREEN);
    EXPECT_EQ(rowText(screen, 0), "Can't create caller log: [C:\\QVX\\MAIN\\CALLER]");
    EXPECT_EQ(rowText(screen, 1), FATAL_EXIT_LINE);
    EXPECT_EQ(screen.cells[80] >> 8, 0x0F);
    ASSERT_FALSE(pc::speaker.tones.empty());
    EXPECT_EQ(pc::speaker.tones.front().frequency, 1000);
    EXPECT_EQ(comPort.isOpen, 0);
    EXPECT_EQ(dos::getVector(comVector(4)), vectorBefore);
    EXPECT_EQ(testsupport::readWholeFile(nodeFile("quorvex.sys")), sample("quorvex.sys"));
}

// Every way out gives back what the door holds, also when it comes in the
// middle of an operation: a text file being shown when the time runs out,
// USERS.SYS's sections never written back, the comm rings of a fatal exit.
struct HoldingsCase {
    const char* name;
    void (*end)();
    int code;
};
const HoldingsCase HOLDINGS_CASES[] = {
    {"the time runs out while a file is shown", [] { endDoor(EndMode::HANG_UP); }, 0},
    {"finished without the update", [] { finishDoor(false); }, 0},
    {"ended with the local display off", [] {
         hideLocalDisplay(0);
         endDoor(EndMode::HANG_UP);
     }, 0},
    {"a fatal exit", [] { fatalExit("Can't create caller log: [C:\\QVX\\MAIN\\CALLER]"); }, FATAL_EXIT_CODE},
};

TEST_F(DoorExitTest, NothingIsHeldAfterAnyWayOut) {
    for (const HoldingsCase& c : HOLDINGS_CASES) {
        SCOPED_TRACE(c.name);
        restart();
        start(START_USERS_SYS | LOAD_LMRS | LOAD_CONF_FLAGS);
        BufferedFile shown;
        ASSERT_EQ(openBufferedFile("DEMO", OPEN_READ | OPEN_DENY_NONE, &shown), 0);
        EXPECT_EQ(exitCodeOf(c.end), c.code);
        const pc::ExitHoldings held = pc::exitHoldings();
        EXPECT_EQ(held.handles, 0u);
        EXPECT_EQ(held.nearBlocks, 0u);
        EXPECT_EQ(held.farBlocks, 0u);
    }
}

}  // namespace
