// The 8250-family UARTs of the simulated PC: 8250, 8250A/16450, 16550 and
// 16550A, modelled at register level, each wired to a line peer (a test's
// loopback modem, a socket, telnet, the door's stdio; see line_transports.h).
//
// COM1-COM4 sit at 3F8h/IRQ 4, 2F8h/IRQ 3, 3E8h/IRQ 4 and 2E8h/IRQ 3; a
// setting (DOS_COMn_BASE, DOS_COMn_IRQ) moves one to any base and IRQ 0-15,
// DOS_COMn_UART picks the chip. A port with no UART behind it reads FFh.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

enum class UartKind : std::uint8_t { UART_8250, UART_16450, UART_16550, UART_16550A };

namespace uartreg {   // offsets from the base port
inline constexpr std::uint16_t DATA = 0;   // RBR read, THR write, DLL with DLAB
inline constexpr std::uint16_t IER = 1;    // DLM with DLAB
inline constexpr std::uint16_t IIR = 2;    // FCR when written
inline constexpr std::uint16_t LCR = 3;
inline constexpr std::uint16_t MCR = 4;
inline constexpr std::uint16_t LSR = 5;
inline constexpr std::uint16_t MSR = 6;
inline constexpr std::uint16_t SCR = 7;
}  // namespace uartreg

namespace ier {
inline constexpr std::uint8_t RECEIVED_DATA = 0x01;
inline constexpr std::uint8_t THR_EMPTY = 0x02;
inline constexpr std::uint8_t LINE_STATUS = 0x04;
inline constexpr std::uint8_t MODEM_STATUS = 0x08;
}  // namespace ier

namespace iir {
inline constexpr std::uint8_t NO_INTERRUPT = 0x01;
inline constexpr std::uint8_t MODEM_STATUS = 0x00;
inline constexpr std::uint8_t THR_EMPTY = 0x02;
inline constexpr std::uint8_t RECEIVED_DATA = 0x04;
inline constexpr std::uint8_t LINE_STATUS = 0x06;
inline constexpr std::uint8_t CHARACTER_TIMEOUT = 0x0C;
inline constexpr std::uint8_t ID_MASK = 0x0F;
inline constexpr std::uint8_t FIFO_16550 = 0x80;    // FIFO enabled on a 16550 (its FIFO is unreliable)
inline constexpr std::uint8_t FIFO_16550A = 0xC0;   // FIFO enabled and working
}  // namespace iir

namespace fcr {
inline constexpr std::uint8_t ENABLE = 0x01;
inline constexpr std::uint8_t RESET_RECEIVE = 0x02;
inline constexpr std::uint8_t RESET_TRANSMIT = 0x04;
inline constexpr std::uint8_t TRIGGER_MASK = 0xC0;   // 00 1 byte, 40 4, 80 8, C0 14
}  // namespace fcr

namespace lcr {
inline constexpr std::uint8_t WORD_LENGTH = 0x03;    // 5 + value data bits
inline constexpr std::uint8_t TWO_STOP_BITS = 0x04;
inline constexpr std::uint8_t PARITY_ENABLE = 0x08;
inline constexpr std::uint8_t SET_BREAK = 0x40;
inline constexpr std::uint8_t DLAB = 0x80;
}  // namespace lcr

namespace mcr {
inline constexpr std::uint8_t DTR = 0x01;
inline constexpr std::uint8_t RTS = 0x02;
inline constexpr std::uint8_t OUT1 = 0x04;
inline constexpr std::uint8_t OUT2 = 0x08;   // gates the interrupt output onto the bus
inline constexpr std::uint8_t LOOP = 0x10;
}  // namespace mcr

namespace lsr {
inline constexpr std::uint8_t DATA_READY = 0x01;
inline constexpr std::uint8_t OVERRUN_ERROR = 0x02;
inline constexpr std::uint8_t PARITY_ERROR = 0x04;
inline constexpr std::uint8_t FRAMING_ERROR = 0x08;
inline constexpr std::uint8_t BREAK_INTERRUPT = 0x10;
inline constexpr std::uint8_t THR_EMPTY = 0x20;
inline constexpr std::uint8_t TRANSMITTER_EMPTY = 0x40;
inline constexpr std::uint8_t FIFO_ERROR = 0x80;
inline constexpr std::uint8_t ANY_ERROR = 0x1E;
}  // namespace lsr

namespace msr {
inline constexpr std::uint8_t DELTA_CTS = 0x01;
inline constexpr std::uint8_t DELTA_DSR = 0x02;
inline constexpr std::uint8_t TRAILING_RI = 0x04;
inline constexpr std::uint8_t DELTA_DCD = 0x08;
inline constexpr std::uint8_t CTS = 0x10;
inline constexpr std::uint8_t DSR = 0x20;
inline constexpr std::uint8_t RI = 0x40;
inline constexpr std::uint8_t DCD = 0x80;
inline constexpr std::uint8_t DELTAS = 0x0F;
inline constexpr std::uint8_t LINES = 0xF0;
}  // namespace msr

// One received character as the line hands it over: the byte and the line
// errors it arrived with (lsr::PARITY_ERROR, FRAMING_ERROR; OVERRUN_ERROR
// says characters were lost before it). LINE_BREAK in errors is a break in
// its place in the stream: the host's lines carry it as an event, not as a
// spacing line, so no zero character comes with it; the UART reports it once
// everything received before it has been read.
inline constexpr std::uint8_t LINE_BREAK = lsr::BREAK_INTERRUPT;

struct LineByte {
    std::uint8_t value = 0;
    std::uint8_t errors = 0;
};

// What sits on the far side of a UART: the modem, played by a transport.
// The UART calls these from the main flow only (port access and windows).
class LinePeer {
public:
    virtual ~LinePeer() = default;
    // DCD, CTS, DSR, RI as the MSR's high nibble.
    virtual std::uint8_t modemLines() = 0;
    // The next received character, if one is waiting.
    virtual bool receive(LineByte& out) = 0;
    virtual bool hasReceived() = 0;
    // Room for one more character on the way out; a full host buffer makes
    // the transmitter wait, as a slower line would.
    virtual bool canTransmit() = 0;
    virtual void transmit(std::uint8_t value) = 0;
    // Both in one call, for each character a UART sends: false (nothing
    // sent) while the line has no room.
    virtual bool transmitIfRoom(std::uint8_t value) {
        if (!canTransmit()) return false;
        transmit(value);
        return true;
    }
    // A line that queues characters in memory may lend the UART room to
    // store them itself, with no call into the line: `room` characters at
    // `next`, each store advancing `next` and taking one from `room`. The
    // line counts what was stored before it next changes its queue, and
    // lends again afterwards. No loan (room 0): transmitIfRoom.
    struct Loan {
        std::uint8_t* next = nullptr;
        std::size_t room = 0;
    };
    Loan loan;
    // The UART's outputs changed: MCR (DTR, RTS), LCR (break, format) and the divisor.
    virtual void outputsChanged(std::uint8_t mcrValue, std::uint8_t lcrValue, std::uint16_t divisor) {
        (void)mcrValue;
        (void)lcrValue;
        (void)divisor;
    }
    // Host I/O, called at windows; rate-limits itself.
    virtual void poll() {}
    // The program is about to sleep: what it has sent goes to the host now.
    virtual void beforeSleep() {}
    // Emulate the line speed (one character per character time) instead of
    // moving bytes as fast as the program takes them.
    virtual bool throttled() { return false; }
    // Whether the line raises windowwork::SERIAL itself whenever what it
    // reports changes (received data, the modem lines, room to transmit).
    // The UART leaves a settled line alone at windows only then; any other
    // line is looked at every window.
    virtual bool reportsChanges() { return false; }
};

inline constexpr int UART_FIFO_SIZE = 16;
inline constexpr std::int64_t UART_UNSTAMPED = INT64_MIN;
inline constexpr int UART_COUNT = 4;

// One 8250-family UART. Field names follow the datasheet; state with no
// register says why it exists.
struct Uart {
    std::uint8_t rbr = 0, thr = 0, ier = 0, iir = 0x01, fcr = 0, lcr = 0, mcr = 0, lsr = 0x60, msr = 0, scr = 0;
    std::uint16_t divisor = 12;          // 9600 bps after reset
    UartKind kind = UartKind::UART_16550A;
    std::uint16_t base = 0;              // 0: not installed
    std::uint8_t irq = 0;
    bool thrEmptyPending = false;        // THRE interrupt armed; reading IIR or writing THR clears it
    bool timeoutPending = false;         // FIFO character time-out; reading RBR clears it
    bool irqOutput = false;              // level driven onto the IRQ line
    // Receive FIFO (a 1-deep holding register without FIFO mode) with each
    // character's errors, which reach the LSR when it is at the top.
    std::uint8_t rxFifo[UART_FIFO_SIZE] = {};
    std::uint8_t rxErrors[UART_FIFO_SIZE] = {};
    std::uint8_t rxHead = 0, rxCount = 0;
    std::uint8_t rxErrorCount = 0;       // characters in the FIFO that carry errors (LSR bit 7)
    // Transmit FIFO (THR alone without FIFO mode) and the shift register.
    std::uint8_t txFifo[UART_FIFO_SIZE] = {};
    std::uint8_t txHead = 0, txCount = 0;
    bool tsrBusy = false;
    std::uint8_t tsr = 0;
    std::int64_t tsrDoneAt = 0;          // throttled: when the shift register has sent its character
    std::int64_t nextReceiveAt = 0;      // throttled: the next character can arrive
    bool rxLineIdle = true;              // throttled: the line had nothing for us (or RTS held it) at the last service
    std::int64_t rxFullAt = 0;           // throttled: when the receive FIFO last filled up
    bool breakHeld = false;              // a break taken from the line waits for the FIFO to be read empty
    // Last receive or RBR read, for the character time-out; only kept while
    // the time-out is watched (see uart.cpp), else UART_UNSTAMPED.
    std::int64_t rxActivityAt = 0;
    std::uint8_t timeoutChecksPassed = 0; // host clock: services since the time-out was last checked
    std::uint64_t timeoutIdleSeen = 0;   // host clock: the program's idle count at that check
    std::int64_t characterNanos = 0;     // one frame at the divisor's speed
    LinePeer* line = nullptr;            // not owned
    // What a line that reports its changes said when it was attached (it
    // keeps its pace for good); another line is asked at each use.
    bool lineReports = false;
    bool linePaced = false;
};

extern Uart uarts[UART_COUNT];

// Every register change ends here: derives IIR and the IRQ output.
void uartUpdateIrq(Uart& uart);
// Moves characters between the UART and its line as far as time allows.
void uartService(Uart& uart);

// The time one frame takes at a divisor and line control value.
std::int64_t uartCharacterNanos(std::uint16_t divisor, std::uint8_t lcrValue);

// Put a UART of `kind` at base/irq as COM n (1-4), or remove it (base 0).
void installUart(int com, UartKind kind, std::uint16_t base, std::uint8_t irq);
void attachLine(int com, LinePeer* line);
// COM n's UART, or null when none is installed.
Uart* comUart(int com);

// Every UART removed, its line detached (the serial board's shutdown).
void removeUarts();

}  // namespace pc
