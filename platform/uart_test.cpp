#include "platform/uart.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/line_transports.h"
#include "platform/machine.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/serial_board.h"

namespace {

constexpr std::uint16_t BASE = 0x3F8;

class UartTest : public ::testing::Test {
protected:
    pc::LoopbackLine modem;
    void SetUp() override {
        pc::boot();
        pc::useVirtualClock(pc::DosDate{2000, 1, 1, 6}, pc::DosTime{12, 0, 0, 0});
        pc::installSerialHardware();
        pc::attachLine(1, &modem);
    }
    void TearDown() override { pc::shutdownSerialHardware(); }
    std::uint8_t in(int reg) { return pc::inPort(static_cast<std::uint16_t>(BASE + reg)); }
    void out(int reg, std::uint8_t v) { pc::outPort(static_cast<std::uint16_t>(BASE + reg), v); }
};

TEST_F(UartTest, PortsWithoutAUartReadFFAndComPortsSitAtTheirAddresses) {
    EXPECT_EQ(pc::inPort(0x3FA + 0x100), 0xFF);
    const std::uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    const std::uint8_t irqs[] = {4, 3, 4, 3};
    for (int com = 1; com <= 4; ++com) {
        ASSERT_NE(pc::comUart(com), nullptr);
        EXPECT_EQ(pc::comUart(com)->base, bases[com - 1]);
        EXPECT_EQ(pc::comUart(com)->irq, irqs[com - 1]);
        EXPECT_EQ(pc::inPort(static_cast<std::uint16_t>(bases[com - 1] + 2)) & 0x30, 0);
    }
}

TEST_F(UartTest, DivisorLatchAndCharacterTime) {
    out(3, 0x83);
    out(0, 0x0C);
    out(1, 0x00);
    EXPECT_EQ(in(0), 0x0C);
    out(3, 0x03);
    EXPECT_EQ(pc::uarts[0].divisor, 12);
    EXPECT_EQ(modem.divisorSeen, 12);
    struct FrameCase { std::uint16_t divisor; std::uint8_t lcr; std::int64_t nanos; };
    const FrameCase cases[] = {
        {12, 0x03, 1041666},    // 9600 8N1: 10 bits
        {1, 0x03, 86805},       // 115200 8N1
        {12, 0x1A, 1041666},    // 7E1: 10 bits
        {12, 0x07, 1145833},    // 8N2: 11 bits
        {12, 0x04, 781250},     // 5 data bits, 1.5 stop bits: 7.5 bits
    };
    for (const FrameCase& c : cases) EXPECT_EQ(pc::uartCharacterNanos(c.divisor, c.lcr), c.nanos);
}

TEST_F(UartTest, InterruptIdentificationFollowsPriorityAndOut2GatesTheLine) {
    in(6);   // the modem's lines came up at attach: clear those deltas
    out(2, 0x00);
    out(1, 0x0F);
    EXPECT_EQ(in(2), 0x02) << "THRE raised by enabling it with the holding register empty";
    EXPECT_EQ(in(2), 0x01) << "reading IIR acknowledged THRE";
    modem.setCts(false);
    pc::interruptWindow();
    EXPECT_EQ(in(2), 0x00);
    EXPECT_EQ(in(6) & 0x11, 0x01) << "delta CTS, CTS low";
    EXPECT_EQ(in(2), 0x01) << "reading MSR cleared the delta";
    out(4, 0x02);   // RTS: the modem may send
    modem.send("a", pc::lsr::PARITY_ERROR);
    pc::interruptWindow();
    EXPECT_EQ(in(2), 0x06);
    EXPECT_FALSE(pc::uarts[0].irqOutput) << "OUT2 off: nothing on the bus";
    out(4, 0x0A);
    EXPECT_TRUE(pc::uarts[0].irqOutput);
    EXPECT_EQ(in(5) & 0x05, 0x05);
    EXPECT_EQ(in(2), 0x04) << "line status cleared by reading LSR";
    EXPECT_EQ(in(0), 'a');
    EXPECT_EQ(in(2), 0x01);
    EXPECT_FALSE(pc::uarts[0].irqOutput);
}

TEST_F(UartTest, FifoTriggerLevelAndCharacterTimeout) {
    struct FifoCase { pc::UartKind kind; std::uint8_t iirBits; };
    for (const FifoCase c : {FifoCase{pc::UartKind::UART_16550A, 0xC0}, FifoCase{pc::UartKind::UART_16550, 0x80},
                             FifoCase{pc::UartKind::UART_16450, 0x00}}) {
        pc::installUart(1, c.kind, BASE, 4);
        pc::attachLine(1, &modem);
        out(2, 0x87);   // FIFO on, reset, trigger 8
        out(1, 0x01);
        out(4, 0x0A);
        EXPECT_EQ(in(2) & 0xC0, c.iirBits);
        if (c.iirBits == 0) continue;
        modem.send("1234567");
        pc::interruptWindow();
        EXPECT_EQ(in(2) & 0x0F, 0x01) << "7 bytes stay below the trigger";
        modem.send("8");
        pc::interruptWindow();
        EXPECT_EQ(in(2) & 0x0F, 0x04);
        for (int i = 0; i < 5; ++i) in(0);
        EXPECT_EQ(in(2) & 0x0F, 0x01);
        pc::idle();   // jumps to the time-out, four character times on
        EXPECT_EQ(in(2) & 0x0F, 0x0C);
        EXPECT_EQ(in(0), '6');
        EXPECT_EQ(in(2) & 0x0F, 0x01) << "reading RBR restarts the time-out";
        modem.toUart.clear();
    }
}

// A loopback that reports its changes is passed by at windows as a host line
// is. A write of IER (the driver's at every transmit interrupt) or of the
// scratch register leaves the windows nothing to do; the other registers may
// have. The windows look for the character time-out only from the time it
// can fall due, and it still comes exactly four character times after the
// last byte came.
TEST_F(UartTest, AReportingLineLeavesWindowsOnlyRealWorkAndItsTimeoutOnTime) {
    modem.reportChanges = true;
    pc::attachLine(1, &modem);
    out(2, 0x87);   // FIFO on, reset, trigger 8
    out(4, 0x0A);
    out(1, 0x01);
    pc::interruptWindow();
    ASSERT_EQ(pc::windows.work & pc::windowwork::SERIAL, 0u) << "settled";
    struct WriteCase { int reg; std::uint8_t value; bool work; };
    const WriteCase writes[] = {
        {1, 0x0F, false}, {1, 0x01, false}, {7, 0x55, false},
        {3, 0x03, true},  {4, 0x0A, true},  {2, 0x87, true},
        {3, 0x83, true},  {1, 0x00, true},  {3, 0x03, true},   // IER's address with DLAB set: the divisor
    };
    for (const WriteCase& w : writes) {
        out(w.reg, w.value);
        EXPECT_EQ((pc::windows.work & pc::windowwork::SERIAL) != 0, w.work) << w.reg << " <- " << int(w.value);
        pc::interruptWindow();
    }
    out(1, 0x01);

    modem.send("1234567");
    pc::interruptWindow();   // the bytes come in now
    const std::int64_t timeout = 4 * pc::uarts[0].characterNanos;
    pc::advanceClock(timeout - 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in(2) & 0x0F, 0x01) << "a nanosecond early";
    pc::advanceClock(1);
    EXPECT_EQ(in(2) & 0x0F, 0x0C);
    EXPECT_EQ(in(0), '1');
    pc::advanceClock(timeout - 1);
    EXPECT_EQ(in(2) & 0x0F, 0x01) << "reading RBR restarted it";
    pc::advanceClock(1);
    EXPECT_EQ(in(2) & 0x0F, 0x0C);
}

// On the host clock the time-out is not looked for at every port access, but
// it still comes promptly: at the window after the program idled, and within
// a run of port accesses with no idle at all.
TEST_F(UartTest, CharacterTimeoutOnTheHostClockComesPromptly) {
    pc::useHostClock();
    out(3, 0x83);
    out(0, 0x01);   // 115200 bps: four character times are 347 us
    out(1, 0x00);
    out(3, 0x03);
    out(2, 0x87);   // FIFO on, reset, trigger 8
    out(1, 0x01);
    out(4, 0x0A);
    for (const bool idling : {true, false}) {
        SCOPED_TRACE(idling);
        modem.send("12");
        pc::interruptWindow();
        const std::int64_t start = pc::monotonicNanos();
        bool timedOut = false;
        int idles = 0;
        for (int i = 0; i < 100000 && !timedOut; ++i) {
            if (idling) {
                pc::idle();
                ++idles;
            }
            timedOut = (in(2) & 0x0F) == 0x0C;
        }
        ASSERT_TRUE(timedOut);
        // The idle wakes at the time-out and the window after it finds it.
        EXPECT_LE(idles, 3);
        // Well inside a BIOS tick (55 ms), the wait the idle would otherwise sleep.
        EXPECT_LT(pc::monotonicNanos() - start, 20000000);
        EXPECT_EQ(in(0), '1');
        EXPECT_EQ(in(0), '2');
    }
}

TEST_F(UartTest, ScratchRegisterIsMissingOnlyOnThe8250) {
    for (const auto kind : {pc::UartKind::UART_8250, pc::UartKind::UART_16450}) {
        pc::installUart(1, kind, BASE, 4);
        out(7, 0x41);
        EXPECT_EQ(in(7), kind == pc::UartKind::UART_8250 ? 0xFF : 0x41);
    }
}

TEST_F(UartTest, ThrottledLineMovesOneCharacterPerCharacterTime) {
    modem.throttle = true;
    out(3, 0x83);
    out(0, 0x01);   // 115200
    out(1, 0x00);
    out(3, 0x03);
    out(4, 0x02);
    const std::int64_t start = pc::localNanos();
    for (const char c : std::string("abcd")) {
        while ((in(5) & 0x20) == 0) pc::idle();
        out(0, static_cast<std::uint8_t>(c));
    }
    while ((in(5) & 0x40) == 0) pc::idle();
    EXPECT_EQ(modem.fromUart, "abcd");
    EXPECT_GE(pc::localNanos() - start, 4 * 86805);
    // Received characters that nobody reads overrun the holding register.
    modem.send("xyz");
    for (int i = 0; i < 10; ++i) pc::idle();
    EXPECT_EQ(in(5) & 0x03, 0x03);
}

}  // namespace
