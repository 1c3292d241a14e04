#include "comm/uart_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/tick_timer.h"
#include "door/program_reset.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/key_codes.h"
#include "platform/line_transports.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/serial_board.h"
#include "platform/uart.h"
#include "screen/console.h"
#include "util/program_state.h"

namespace {

constexpr std::uint16_t COM1_BASE = 0x3F8;

// A fresh PC with COM1 on a loopback modem and the driver set up on it.
class UartDriverTest : public ::testing::Test {
protected:
    pc::LoopbackLine modem;
    std::vector<std::uint8_t> rx = std::vector<std::uint8_t>(RX_RING_SIZE);
    std::vector<std::uint8_t> tx = std::vector<std::uint8_t>(TX_RING_SIZE);

    void SetUp() override {
        pc::useVirtualClock(pc::DosDate{2000, 1, 1, 6}, pc::DosTime{12, 0, 0, 0});
        resetProgramState();
        pc::installSerialHardware();
        videoInfo.delayUnit = 1000;   // spin passes of 10 us: spinDelay(1) is 10 ms
        pc::attachLine(1, &modem);
    }
    void TearDown() override {
        commClose();
        pc::shutdownSerialHardware();
    }
    void setup(std::uint8_t irq = 4, std::uint16_t base = COM1_BASE, std::uint8_t flow = 1, std::uint8_t chain = 0) {
        commSetup(irq, base, rx.data(), tx.data(), 4096, 2048, flow, chain);
    }
    void open(std::uint8_t irq = 4, std::uint16_t base = COM1_BASE, std::uint8_t flow = 1) {
        setup(irq, base, flow);
        ASSERT_EQ(commOpen(12, 8), 0);
    }
    // Let the line and the interrupts run until the modem has nothing left to send.
    void pump() {
        for (int i = 0; i < 20000 && !modem.toUart.empty(); ++i) pc::idle();
        for (int i = 0; i < 4; ++i) pc::idle();
    }
    std::string readAll() {
        std::string s;
        for (int c; (c = commReadByte()) >= 0;) s.push_back(static_cast<char>(c));
        return s;
    }
    std::uint8_t mcr() { return pc::uarts[0].mcr; }
};

TEST_F(UartDriverTest, NoUartAtTheAddressFailsTheProbeAndTouchesNothing) {
    const pc::FarPtr before = pc::readVector(0x0C);
    const std::uint8_t mask = pc::inPort(0x21);
    setup(4, 0x0300);
    EXPECT_EQ(commOpen(12, 8), -1);
    EXPECT_EQ(pc::readVector(0x0C), before);
    EXPECT_EQ(pc::inPort(0x21), mask);
    EXPECT_EQ(comPort.isOpen, 0);
}

TEST_F(UartDriverTest, OpenProgramsTheLineAndCloseUndoesIt) {
    struct FormatCase { int format; std::uint16_t divisor; std::uint8_t lcr; };
    for (const FormatCase& c : {FormatCase{8, 12, 0x03}, FormatCase{7, 3, 0x1A}}) {
        setup();
        ASSERT_EQ(commOpen(c.divisor, c.format), 0);
        EXPECT_EQ(modem.divisorSeen, c.divisor);
        EXPECT_EQ(modem.lcrSeen, c.lcr);
        EXPECT_EQ(mcr() & (comreg::MCR_RTS | comreg::MCR_OUT2), comreg::MCR_RTS | comreg::MCR_OUT2);
        EXPECT_EQ(pc::uarts[0].ier, comreg::IER_RECEIVE_ONLY);
        EXPECT_EQ(pc::inPort(0x21) & 0x10, 0);
        EXPECT_EQ(pc::readVector(0x0C), pc::farAddressOf(comInterrupt));
        EXPECT_EQ(commOpen(c.divisor, c.format), 0) << "a second open does nothing";
        raiseDtr();
        commClose();
        EXPECT_EQ(pc::inPort(0x21) & 0x10, 0x10);
        EXPECT_EQ(pc::uarts[0].ier, 0);
        EXPECT_EQ(mcr(), comreg::MCR_DTR | comreg::MCR_RTS) << "close turns only OUT2 off";
        EXPECT_NE(pc::readVector(0x0C), pc::farAddressOf(comInterrupt));
    }
}

TEST_F(UartDriverTest, FifoDetectionClassifiesEachKindAndEveryTransmitRoutineSends) {
    struct KindCase {
        pc::UartKind chip;
        DetectedUart kind;
        const char* text;
        TransmitRoutine routine;
    };
    const KindCase cases[] = {
        {pc::UartKind::UART_8250, DetectedUart::UART_8250, "8250 (old)", TransmitRoutine::POLLED},
        {pc::UartKind::UART_16450, DetectedUart::UART_16450, "8250A/16450", TransmitRoutine::SINGLE},
        {pc::UartKind::UART_16550, DetectedUart::UART_16550, "16550 FIFO", TransmitRoutine::FIFO_BURST},
        {pc::UartKind::UART_16550A, DetectedUart::UART_16550A, "16550A FIFO", TransmitRoutine::FIFO_BURST},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.text);
        commClose();
        comPort = ComPort{};
        pc::installUart(1, c.chip, COM1_BASE, 4);
        pc::attachLine(1, &modem);
        modem.fromUart.clear();
        open();
        detectFifo(comreg::FIFO_TRIGGER_8);
        EXPECT_EQ(uartKind(), c.kind);
        EXPECT_STREQ(uartKindText(uartKind()), c.text);
        EXPECT_EQ(comPort.transmitRoutine, c.routine);
        const std::string text(100, 'x');
        commQueueBlock(reinterpret_cast<const std::uint8_t*>(text.data()), 100);
        for (int i = 0; i < 10 && comPort.txCount != 0; ++i) pc::idle();
        EXPECT_EQ(modem.fromUart, text);
        EXPECT_EQ(pc::uarts[0].ier, comreg::IER_RECEIVE_ONLY) << "an empty ring turns the transmitter off";
    }
}

TEST_F(UartDriverTest, Irq10HooksVector72hAndAcknowledgesSlaveFirst) {
    pc::installUart(3, pc::UartKind::UART_16550A, 0x3E8, 10);
    pc::attachLine(3, &modem);
    const pc::FarPtr before = pc::readVector(0x72);
    setup(10, 0x3E8);
    ASSERT_EQ(commOpen(12, 8), 0);
    EXPECT_EQ(pc::readVector(0x72), pc::farAddressOf(comInterrupt));
    EXPECT_EQ(pc::inPort(0xA1) & 0x04, 0);
    pc::pics.eoiCount = 0;
    modem.send("A");
    pump();
    EXPECT_EQ(readAll(), "A");
    ASSERT_GE(pc::pics.eoiCount, 2);
    EXPECT_EQ(pc::pics.eoiPorts[0], 0xA0);
    EXPECT_EQ(pc::pics.eoiPorts[1], 0x20);
    commClose();
    EXPECT_EQ(pc::readVector(0x72), before);
    EXPECT_EQ(pc::inPort(0xA1) & 0x04, 0x04);
}

int previousHandlerCalls = 0;
void previousHandler(pc::Registers&) { ++previousHandlerCalls; }

TEST_F(UartDriverTest, ChainingPassesForeignInterruptsOnWithoutEoi) {
    for (const std::uint8_t chain : {1, 0}) {
        SCOPED_TRACE(chain);
        commClose();
        previousHandlerCalls = 0;
        dos::setVector(0x0C, pc::farAddressOf(previousHandler));
        commSetup(4, COM1_BASE, rx.data(), tx.data(), 4096, 2048, 1, chain);
        ASSERT_EQ(commOpen(12, 8), 0);
        pc::pics.eoiCount = 0;
        // Another card on IRQ 4 interrupts; our UART has nothing pending.
        pc::setIrqLine(4, true);
        pc::idle();
        pc::setIrqLine(4, false);
        EXPECT_EQ(previousHandlerCalls, chain);
        EXPECT_EQ(pc::pics.eoiCount, chain ? 0 : 1);
        pc::outPort(0x20, 0x20);   // what the previous handler would have sent
    }
}

TEST_F(UartDriverTest, FlowControlDropsRtsAt4063AndRaisesItAt3967) {
    open();
    modem.send(std::string(4062, 'a'));
    pump();
    EXPECT_EQ(comPort.rxCount, 4062);
    EXPECT_EQ(comPort.rtsDropped, 0);
    EXPECT_NE(mcr() & comreg::MCR_RTS, 0);
    modem.send("b");
    pump();
    EXPECT_EQ(comPort.rxCount, 4063);
    EXPECT_EQ(comPort.rtsDropped, 1);
    EXPECT_EQ(mcr() & comreg::MCR_RTS, 0);
    modem.send("cc");
    pump();
    EXPECT_EQ(modem.toUart.size(), 2u) << "RTS low: the modem holds its data";
    while (comPort.rxCount > 3968) commReadByte();
    EXPECT_EQ(comPort.rtsDropped, 1);
    commReadByte();
    EXPECT_EQ(comPort.rxCount, 3967 + 0);
    EXPECT_EQ(comPort.rtsDropped, 0);
    EXPECT_NE(mcr() & comreg::MCR_RTS, 0);
}

TEST_F(UartDriverTest, FullRingWithoutFlowControlDropsTheByteAsAnOverrun) {
    open(4, COM1_BASE, 0);
    modem.send(std::string(4096, 'a') + "zz");
    pump();
    EXPECT_EQ(comPort.rxCount, 4096);
    EXPECT_EQ(comPort.overrunErrors, 2);
    EXPECT_EQ(comPort.rxDropped, 2);
    EXPECT_EQ(readAll(), std::string(4096, 'a'));
}

TEST_F(UartDriverTest, RingsWrapWithoutCrossingTheEnd) {
    open();
    modem.setCts(false);   // keep queued bytes in the ring
    pump();
    // Reading: tail at 4090 with 20 bytes waiting gives 6, then 14.
    for (int i = 0; i < 20; ++i) rx[(4090 + i) & RX_RING_MASK] = static_cast<std::uint8_t>(i);
    comPort.rxTail = 4090;
    comPort.rxHead = (4090 + 20) & RX_RING_MASK;
    comPort.rxCount = 20;
    std::uint8_t buffer[64];
    EXPECT_EQ(commReadBlock(buffer, 64), 6);
    EXPECT_EQ(buffer[5], 5);
    EXPECT_EQ(commReadBlock(buffer, 64), 14);
    EXPECT_EQ(buffer[13], 19);
    EXPECT_EQ(commReadBlock(buffer, 64), 0);
    char text[4];
    comPort.rxCount = 1;
    comPort.rxBuffer[comPort.rxTail] = 'Q';
    EXPECT_EQ(commReadString(text, 1), 0) << "size 1 writes nothing";
    EXPECT_EQ(commReadString(text, 4), 1);
    EXPECT_STREQ(text, "Q");

    // Queuing: 100 bytes at txHead 2000 go 48 at the end and 52 at the start.
    std::uint8_t block[100];
    for (int i = 0; i < 100; ++i) block[i] = static_cast<std::uint8_t>(i + 1);
    comPort.txHead = comPort.txTail = 2000;
    commQueueBlock(block, 100);
    EXPECT_EQ(comPort.txHead, 52);
    EXPECT_EQ(comPort.txCount, 100);
    EXPECT_EQ(tx[2047], 48);
    EXPECT_EQ(tx[0], 49);
    EXPECT_EQ(tx[51], 100);
    commQueueBlock(block, 0);
    EXPECT_EQ(comPort.txCount, 100);
}

TEST_F(UartDriverTest, CtsLowKeepsTheTransmitterOffUntilPollAfterCtsReturns) {
    open();
    modem.setCts(false);
    pump();
    commQueueByte('x');
    pump();
    EXPECT_EQ(pc::uarts[0].ier, comreg::IER_RECEIVE_ONLY);
    EXPECT_EQ(comPort.ctsState, 0);
    EXPECT_EQ(modem.fromUart, "");
    modem.setCts(true);
    pump();
    EXPECT_EQ(modem.fromUart, "") << "the modem-status interrupt never restarts sending";
    commPoll();
    pump();
    EXPECT_EQ(modem.fromUart, "x");
    EXPECT_EQ(comPort.txCount, 0);
}

TEST_F(UartDriverTest, CtsDroppingMidBlockStopsTheTransmitter) {
    open();
    modem.sendRoom = 40;   // the host buffer is full after 40 characters: CTS drops
    const std::string text(200, 'y');
    commQueueBlock(reinterpret_cast<const std::uint8_t*>(text.data()), 200);
    pump();
    modem.setCts(false);
    modem.sendRoom = SIZE_MAX;
    pump();
    EXPECT_EQ(comPort.ctsState, 0);
    EXPECT_EQ(pc::uarts[0].ier, comreg::IER_RECEIVE_ONLY);
    EXPECT_LT(modem.fromUart.size(), 200u);
    EXPECT_GT(comPort.txCount, 0);
    modem.setCts(true);
    for (int i = 0; i < 50 && comPort.txCount > 0; ++i) {
        commPoll();
        pc::idle();
    }
    EXPECT_EQ(modem.fromUart, text);
}

TEST_F(UartDriverTest, BreakEmptiesTheTransmitRingAndLeavesOneCtrlK) {
    open();
    modem.setCts(false);
    pump();
    const std::string text(500, 'z');
    commQueueBlock(reinterpret_cast<const std::uint8_t*>(text.data()), 500);
    modem.send("abc");
    pump();
    EXPECT_EQ(comPort.txCount, 500);
    modem.sendBreak();
    pump();
    EXPECT_EQ(comPort.txCount, 0);
    EXPECT_EQ(findControlKey(), key::CTRL_K);
    EXPECT_EQ(readAll(), "\x0B");
}

// A loopback that reports its changes (as the fuzz targets run it) is passed
// by at windows once settled, as a host line is, and still brings the driver
// every change: bytes both ways, a break in order, the carrier's loss.
TEST_F(UartDriverTest, ALoopbackThatReportsItsChangesStillBringsEveryChange) {
    modem.reportChanges = true;
    pc::attachLine(1, &modem);
    open();
    const auto serialWork = [] {
        pc::interruptWindow();
        return pc::windows.work & (pc::windowwork::SERIAL | pc::windowwork::TIMED_WATCH);
    };
    pump();
    EXPECT_EQ(serialWork(), 0u) << "settled";
    modem.send("abc");
    pump();
    EXPECT_EQ(readAll(), "abc");
    EXPECT_EQ(serialWork(), 0u);
    const std::string text = "typed back";
    commQueueBlock(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint16_t>(text.size()));
    pump();
    EXPECT_EQ(modem.fromUart, text);
    EXPECT_EQ(serialWork(), 0u);
    modem.send("ab");
    modem.sendBreak();
    modem.send("de");
    pump();
    EXPECT_EQ(readAll(), "\x0B" "de");
    modem.setCarrier(false);
    pump();
    EXPECT_EQ(checkCarrier(), 0);
}

TEST_F(UartDriverTest, BreakComesInOrderWithTheBytesAroundIt) {
    open();
    // Sent before the break and not yet read: the break's Ctrl-K replaces
    // them; what comes after it follows the Ctrl-K.
    modem.send("abc");
    modem.sendBreak();
    modem.send("de");
    pump();
    EXPECT_EQ(readAll(), "\x0B" "de");
    // Read before the break: nothing of it comes again.
    modem.send("fg");
    pump();
    EXPECT_EQ(readAll(), "fg");
    modem.sendBreak();
    modem.send("h");
    pump();
    EXPECT_EQ(readAll(), "\x0B" "h");
}

TEST_F(UartDriverTest, PurgeInputRaisesRtsThatAFullRingDropped) {
    open();
    modem.send(std::string(4063, 'a'));
    pump();
    ASSERT_EQ(comPort.rtsDropped, 1);
    modem.send("cc");
    pump();
    purgeInput();
    EXPECT_EQ(comPort.rtsDropped, 0);
    EXPECT_NE(mcr() & comreg::MCR_RTS, 0);
    pump();
    EXPECT_EQ(readAll(), "cc") << "the caller is heard again";
}

TEST_F(UartDriverTest, LineErrorsCountOnePerReadingInPriorityOrder) {
    struct ErrorCase { const char* name; std::uint8_t errors; int overrun, parity, framing; };
    const ErrorCase cases[] = {
        {"overrun before framing", pc::lsr::OVERRUN_ERROR | pc::lsr::FRAMING_ERROR, 1, 0, 0},
        {"parity before framing", pc::lsr::PARITY_ERROR | pc::lsr::FRAMING_ERROR, 0, 1, 0},
        {"framing alone", pc::lsr::FRAMING_ERROR, 0, 0, 1},
    };
    open();
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPort before = comPort;
        modem.send("e", c.errors);
        pump();
        EXPECT_EQ(comPort.overrunErrors - before.overrunErrors, c.overrun);
        EXPECT_EQ(comPort.parityErrors - before.parityErrors, c.parity);
        EXPECT_EQ(comPort.framingErrors - before.framingErrors, c.framing);
        EXPECT_EQ(readAll(), "e") << "the character itself is still received";
    }
}

TEST_F(UartDriverTest, ControlKeysAreFoundWithoutBeingRemoved) {
    open();
    modem.send("hello\x18world\x13");
    pump();
    EXPECT_EQ(findControlKey(), key::CTRL_X);
    EXPECT_EQ(comPort.rxCount, 12);
    purgeInput();
    EXPECT_EQ(findControlKey(), 0);
}

// A modem whose carrier comes back at a set virtual time.
class ReturningCarrier : public pc::LoopbackLine {
public:
    std::int64_t backAt = pc::NO_EVENT;
    std::uint8_t modemLines() override {
        return pc::localNanos() >= backAt ? static_cast<std::uint8_t>(lines | pc::msr::DCD) : lines;
    }
};

TEST_F(UartDriverTest, CheckCarrierWaitsFifteenPausesThenPurgesUnlessCarrierReturns) {
    ReturningCarrier line;
    pc::attachLine(1, &line);
    open();
    line.setCts(false);
    line.setCarrier(false);
    pump();
    struct CarrierCase { const char* name; std::int64_t backAfter; int result; std::int64_t minNanos, maxNanos; };
    const CarrierCase cases[] = {
        {"carrier gone", pc::NO_EVENT, 0, 1500000000LL, 1600000000LL},
        {"carrier back after 0.45 s", 450000000LL, 1, 450000000LL, 600000000LL},
    };
    for (const CarrierCase& c : cases) {
        SCOPED_TRACE(c.name);
        line.send("data");
        pump();
        commQueueByte('q');
        const std::int64_t start = pc::localNanos();
        line.backAt = c.backAfter == pc::NO_EVENT ? pc::NO_EVENT : start + c.backAfter;
        EXPECT_EQ(comPort.dcdState, 0);
        EXPECT_EQ(checkCarrier(), c.result);
        const std::int64_t took = pc::localNanos() - start;
        EXPECT_GE(took, c.minNanos);
        EXPECT_LE(took, c.maxNanos);
        EXPECT_EQ(comPort.rxCount, c.result ? 4 : 0);
        EXPECT_EQ(comPort.txCount, c.result ? 1 : 0);
        purgeInput();
        purgeOutput();
        line.backAt = pc::NO_EVENT;
        comPort.dcdState = 0;
    }
    commClose();
    pc::attachLine(1, &modem);
}

TEST_F(UartDriverTest, HoldAndResumeParkTheTransmitCount) {
    open();
    modem.setCts(false);
    pump();
    commQueueBlock(reinterpret_cast<const std::uint8_t*>("abcdef"), 6);
    holdOutput();
    EXPECT_EQ(comPort.txCount, 0);
    EXPECT_EQ(comPort.heldTxCount, 6);
    modem.setCts(true);
    pump();
    EXPECT_EQ(modem.fromUart, "");
    resumeOutput();
    pump();
    EXPECT_EQ(modem.fromUart, "abcdef");
}

}  // namespace
