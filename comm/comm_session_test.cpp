#include "comm/comm_session.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "door/door_exit.h"
#include "door/program_reset.h"
#include "files/file_primitives.h"
#include "host/caller_log.h"
#include "host/qvx_config.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/line_transports.h"
#include "platform/serial_board.h"
#include "platform/uart.h"
#include "screen/console.h"
#include "session/session_monitor.h"
#include "terminal/output.h"
#include "tests/support/program_end.h"
#include "tests/support/test_support.h"
#include "util/memory_pool.h"
#include "util/program_state.h"

namespace {

using testsupport::ProgramEnded;
using testsupport::throwOnExit;

// A loopback modem that remembers when DTR dropped.
class RecordingModem : public pc::LoopbackLine {
public:
    std::uint32_t dtrDroppedAtTick = 0;
    std::int64_t ctsBackAt = pc::NO_EVENT;   // CTS comes back by itself at this time
    std::uint8_t modemLines() override {
        if (pc::localNanos() >= ctsBackAt) setCts(true);
        return lines;
    }
    void outputsChanged(std::uint8_t mcrValue, std::uint8_t lcrValue, std::uint16_t divisor) override {
        if ((mcrSeen & pc::mcr::DTR) && !(mcrValue & pc::mcr::DTR)) dtrDroppedAtTick = pc::biosTickCount();
        LoopbackLine::outputsChanged(mcrValue, lcrValue, divisor);
    }
};

class CommSessionTest : public ::testing::Test {
protected:
    RecordingModem modem;
    testsupport::TempDir dir;

    void SetUp() override {
        pc::useVirtualClock(pc::DosDate{2000, 1, 1, 6}, pc::DosTime{12, 0, 0, 0});
        resetProgramState();
        pc::installSerialHardware();
        pc::setTerminateHook(throwOnExit);
        videoInfo.delayUnit = 1000;
        pc::attachLine(1, &modem);
        qvxConfig.comPortNumber = 1;
        qvxConfig.comIrq = 4;
        qvxConfig.comBase = 0x3F8;
        qvxConfig.hangupDelay = 2;
        commLine.openBps = 19200;
        commLine.connectBps = 2400;
        doorState.commMode = CommMode::Remote;
    }
    void TearDown() override {
        pc::setTerminateHook(nullptr);
        commClose();
        if (callerLogState.callerLogHandle > 0) dos::closeHandle(callerLogState.callerLogHandle);
        callerLogState.callerLogHandle = 0;
        pc::shutdownSerialHardware();
    }
    std::uint32_t ticks() { return pc::biosTickCount(); }
    void queueStuck(int count) {
        // CTS low keeps every queued byte in the ring.
        modem.setCts(false);
        pc::idle();
        const std::string bytes(static_cast<std::size_t>(count), 'p');
        for (int done = 0; done < count;) {
            const int piece = std::min(count - done, 1000);
            commQueueBlock(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint16_t>(piece));
            done += piece;
        }
        ASSERT_EQ(comPort.txCount, count);
    }
};

TEST(BaudDivisor, MatchesTheSpeedTenthsTable) {
    struct DivisorCase { std::int32_t speed; std::uint16_t divisor; };
    const DivisorCase cases[] = {{300, 384},   {1200, 96},  {2400, 48}, {4800, 24},  {9600, 12},   {14400, 96},
                                 {19200, 6},   {38400, 3},  {57600, 2}, {115200, 1}, {0, 96},      {38409, 3},
                                 {655370, 96}};
    for (const DivisorCase& c : cases) EXPECT_EQ(baudDivisor(c.speed), c.divisor) << c.speed;
}

TEST_F(CommSessionTest, OpenProgramsThePortAndCloseWithoutHangUpKeepsDtr) {
    openComm(0);
    ASSERT_EQ(commSession.commOpened, 1);
    EXPECT_NE(commSession.commBlock, nullptr);
    EXPECT_EQ(comPort.rxBuffer, commSession.commBlock);
    EXPECT_EQ(comPort.txBuffer, commSession.commBlock + 4096);
    EXPECT_EQ(modem.divisorSeen, 6);
    EXPECT_EQ(pc::uarts[0].fcr, 0x81) << "FIFO on at the 8-byte trigger";
    EXPECT_EQ(modem.mcrSeen & 0x0B, 0x0B);
    EXPECT_EQ(comPort.rtsCtsFlow, 1);
    closeComm(0);
    EXPECT_EQ(commSession.commOpened, 0);
    EXPECT_EQ(commSession.commBlock, nullptr);
    EXPECT_EQ(modem.dtrDrops, 0);
    EXPECT_EQ(modem.mcrSeen & pc::mcr::DTR, pc::mcr::DTR);
}

TEST_F(CommSessionTest, NothingOpensWithoutAPortOrWithoutItsSettings) {
    struct NoOpenCase { const char* name; std::uint8_t port; std::uint8_t irq; std::uint16_t base; };
    const NoOpenCase cases[] = {{"no port", 0, 4, 0x3F8}, {"COM3 without IRQ", 3, 0, 0x3E8}, {"COM4 without base", 4, 3, 0}};
    for (const NoOpenCase& c : cases) {
        qvxConfig.comPortNumber = c.port;
        qvxConfig.comIrq = c.irq;
        qvxConfig.comBase = c.base;
        openComm(0);
        EXPECT_EQ(commSession.commOpened, 0) << c.name;
        EXPECT_EQ(comPort.isOpen, 0) << c.name;
    }
}

TEST_F(CommSessionTest, FatalMessagesForMemoryAndMissingUart) {
    struct FatalCase { const char* name; std::uint32_t farHeap; std::uint16_t base; std::string message; };
    const FatalCase cases[] = {
        {"no far memory", 6000, 0x3F8, "insufficient memory for comm buffers: 6144 : 6000"},
        {"no UART", pc::DEFAULT_FAR_HEAP, 0x300, "Invalid comm port"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        memoryPool = MemoryPool{};
        pc::setHeapLimit(pc::Heap::FAR, c.farHeap);
        qvxConfig.comBase = c.base;
        ::testing::internal::CaptureStderr();
        int code = -1;
        try {
            openComm(0);
        } catch (const ProgramEnded& e) {
            code = e.code;
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 99);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        commSession = CommSession{};
    }
}

TEST_F(CommSessionTest, SendWaitsOnlyWhenTheRingHasNoRoom) {
    openComm(0);
    struct RoomCase { int queued; bool waits; };
    for (const RoomCase c : {RoomCase{2037, false}, RoomCase{2038, true}}) {
        SCOPED_TRACE(c.queued);
        purgeOutput();
        queueStuck(c.queued);
        // The modem raises CTS again five seconds on.
        modem.ctsBackAt = pc::localNanos() + 5000000000LL;
        const std::int64_t start = pc::localNanos();
        sendBlock("0123456789", 10);
        const std::int64_t waited = pc::localNanos() - start;
        if (c.waits) {
            EXPECT_GE(waited, 5000000000LL);
            EXPECT_LT(waited, 5200000000LL);
        } else {
            EXPECT_EQ(waited, 0);
            EXPECT_EQ(comPort.txCount, c.queued + 10);
        }
        modem.ctsBackAt = pc::NO_EVENT;
    }
}

TEST_F(CommSessionTest, FlowTimeoutPurgesOutputAndLogsOnceAfterAMinute) {
    const std::string logPath = dir.file("CALLER.LOG");
    ASSERT_TRUE(testsupport::writeWholeFile(logPath, ""));
    callerLogState.callerLogHandle = dos::openFile(logPath.c_str(), dos::open::READ_WRITE);
    ASSERT_GT(callerLogState.callerLogHandle, 0);
    openComm(0);
    queueStuck(2040);
    const std::uint32_t start = ticks();
    sendBlock("0123456789", 10);
    EXPECT_EQ(tickTimer.end[TIMER_FLOW] - tickTimer.start[TIMER_FLOW], 1092u);
    // Until the timer is below 0, checked every second time slice.
    EXPECT_GE(ticks() - start, 1093u);
    EXPECT_LE(ticks() - start, 1094u);
    EXPECT_EQ(comPort.txCount, 10) << "queued output purged, the send goes on";
    const std::string log = testsupport::readWholeFile(logPath);
    EXPECT_EQ(log, "      FLOW TIMEOUT" + std::string(62 - 18, ' ') + "\r\n");
}

TEST_F(CommSessionTest, CarrierLostWhileSendingEndsTheDoorWithHangUp) {
    openComm(0);
    queueStuck(2040);
    modem.setCarrier(false);
    int code = -1;
    try {
        sendBlock("0123456789", 10);
    } catch (const ProgramEnded& e) {
        code = e.code;
    }
    EXPECT_NE(code, -1);
    EXPECT_EQ(doorState.carrierLost, 1);
    EXPECT_EQ(doorExitState.hangUpOnExit, 1);
    // Once carrier loss is known, sends return at once.
    doorExitState = DoorExitState{};
    sendBlock("abc", 3);
}

TEST_F(CommSessionTest, DrainWaitsStopAtTheirTickLimits) {
    openComm(0);
    queueStuck(200);
    std::uint32_t start = ticks();
    waitOutputDrained(182);
    EXPECT_EQ(ticks() - start, 182u);
    // discardOutput: 200 pending, 2400 bps carrier, 9600 bps port: 2048 characters at 240 cps.
    commLine.openBps = 9600;
    start = ticks();
    discardOutput();
    EXPECT_EQ(tickTimer.end[TIMER_DELAY] - tickTimer.start[TIMER_DELAY], 155u);
    EXPECT_GE(ticks() - start, 155u);
    EXPECT_LE(ticks() - start, 156u) << "checked every second time slice";
    EXPECT_EQ(comPort.txCount, 0);
    // Nothing pending, equal speeds: 128 characters.
    commLine.openBps = 2400;
    start = ticks();
    discardOutput();
    EXPECT_EQ(tickTimer.end[TIMER_DELAY] - tickTimer.start[TIMER_DELAY], 128u * 182 / 10 / 240);
    EXPECT_LE(ticks() - start, 128u * 182 / 10 / 240 + 1);
    // A local session does not wait.
    doorState.commMode = CommMode::Local;
    queueStuck(100);
    start = ticks();
    waitOutputDrained(182);
    discardOutput();
    EXPECT_EQ(ticks(), start);
}

// The wait is over when the ring is empty and what the UART passed on has
// gone to the host, not at the next tick: a door that hangs up or shows its
// next screen after a display waits no longer than the caller's last byte.
TEST_F(CommSessionTest, DrainEndsWithTheLastByteOnTheHost) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string spec = "fd:" + std::to_string(pair[0]);
    pc::attachLine(1, pc::openLineTransport(1, spec.c_str()));
    openComm(0);
    const std::string text(1500, 'd');
    for (int piece = 0; piece < 3; ++piece) sendBlock(text.data() + piece * 500, 500);
    const std::int64_t start = pc::localNanos();
    waitOutputDrained(182);
    EXPECT_EQ(pc::localNanos(), start) << "no sleep once the ring was empty";
    std::size_t got = 0;
    char buffer[4096];
    for (ssize_t n; (n = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) got += static_cast<std::size_t>(n);
    EXPECT_EQ(got, text.size());
    // Nothing queued: no wait at all.
    waitOutputDrained(182);
    EXPECT_EQ(pc::localNanos(), start);
    commClose();
    pc::shutdownSerialHardware();
    close(pair[1]);
}

TEST_F(CommSessionTest, DiscardEndsEarlyWhenCarrierDrops) {
    openComm(0);
    commLine.openBps = 9600;
    queueStuck(200);
    modem.setCarrier(false);
    const std::uint32_t start = ticks();
    discardOutput();
    EXPECT_LE(ticks() - start, 29u) << "only the carrier grace";
}

TEST_F(CommSessionTest, CloseWithHangUpRunsEveryWaitInTurn) {
    openComm(0);
    modem.hangUpOnDtrDrop = false;   // the modem keeps carrier: every wait runs to its end
    queueStuck(2000);
    const std::uint32_t start = ticks();
    closeComm(1);
    // 546 ticks for the ring to empty, 2000 * 182 / 10 / 240 + 9 = 160 more,
    // hangupDelay * 27 = 54 before DTR drops, then hangupDelay * 9 + 18 = 36.
    EXPECT_EQ(modem.dtrDroppedAtTick - start, 546u + 160 + 54);
    EXPECT_EQ(ticks() - start, 546u + 160 + 54 + 36);
    EXPECT_EQ(modem.dtrDrops, 1);
    EXPECT_EQ(commSession.commOpened, 0);
    EXPECT_EQ(modem.mcrSeen & pc::mcr::RTS, 0);
}

TEST_F(CommSessionTest, CloseWithHangUpWithoutCarrierDropsDtrAtOnce) {
    openComm(0);
    modem.setCarrier(false);
    pc::idle();
    const std::uint32_t start = ticks();
    closeComm(1);
    EXPECT_EQ(ticks(), start);
    EXPECT_EQ(modem.dtrDrops, 1);
}

TEST_F(CommSessionTest, SendRemoteQueuesTextForTheCaller) {
    openComm(0);
    pc::idle();
    printText("Hello, caller");
    for (int i = 0; i < 5; ++i) pc::idle();
    EXPECT_EQ(modem.fromUart, "");
    doorState.displayOn = 1;
    printText("Hello, caller");
    for (int i = 0; i < 5; ++i) pc::idle();
    EXPECT_EQ(modem.fromUart, "Hello, caller");
    // The local writer rings its bell through ringBell, which sends the
    // caller a BEL of its own after the text.
    modem.fromUart.clear();
    printText("ding\a!");
    for (int i = 0; i < 5; ++i) pc::idle();
    EXPECT_EQ(modem.fromUart, "ding\a!\a");
}

}  // namespace
