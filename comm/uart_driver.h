// The interrupt-driven driver for the one 8250-family serial port wired to
// the caller's modem: divisor and line format, the hardware interrupt hooked
// through DOS, the 8259 masks, FIFO detection, and the two rings between the
// UART and the main line, with RTS/CTS flow control both ways.
#pragma once

#include <cstdint>

#include "platform/machine.h"

inline constexpr std::uint16_t RX_RING_SIZE = 4096;
inline constexpr std::uint16_t TX_RING_SIZE = 2048;
inline constexpr std::uint16_t RX_RING_MASK = RX_RING_SIZE - 1;
inline constexpr std::uint16_t TX_RING_MASK = TX_RING_SIZE - 1;

// The 8250's registers as this driver uses them.
namespace comreg {
inline constexpr std::uint8_t IER_RECEIVE_ONLY = 0x0D;   // received data, line status, modem status
inline constexpr std::uint8_t IER_ALL = 0x0F;            // the same plus holding register empty
inline constexpr std::uint8_t MCR_DTR = 0x01;
inline constexpr std::uint8_t MCR_RTS = 0x02;
inline constexpr std::uint8_t MCR_OUT2 = 0x08;
inline constexpr std::uint8_t MCR_OPEN_BITS = 0x0A;      // RTS and OUT2
inline constexpr std::uint8_t MCR_DROP_DTR = 0x1E;
inline constexpr std::uint8_t MCR_DROP_RTS = 0x1D;
inline constexpr std::uint8_t MCR_CLOSE = 0x17;          // OUT2 off
inline constexpr std::uint8_t LCR_DLAB = 0x80;
inline constexpr std::uint8_t FCR_ENABLE_RESET = 0x07;   // enable, reset receive and transmit FIFOs
inline constexpr std::uint8_t FCR_PURGE = 0x47;          // the same, trigger 4
inline constexpr std::uint8_t FIFO_TRIGGER_1 = 0x00;
inline constexpr std::uint8_t FIFO_TRIGGER_8 = 0x80;
inline constexpr std::uint8_t IIR_NONE = 0x01;
inline constexpr std::uint8_t IIR_ID = 0x06;             // bits 1-2 (a character time-out 0Ch reads as 04h)
inline constexpr std::uint8_t IIR_ALWAYS_ZERO = 0x30;
inline constexpr std::uint8_t IIR_FIFO = 0xC0;
inline constexpr std::uint8_t IIR_FIFO_WORKS = 0x40;
inline constexpr std::uint8_t LSR_OVERRUN = 0x02;
inline constexpr std::uint8_t LSR_PARITY = 0x04;
inline constexpr std::uint8_t LSR_FRAMING = 0x08;
inline constexpr std::uint8_t LSR_BREAK = 0x10;
inline constexpr std::uint8_t LSR_THR_EMPTY = 0x20;
inline constexpr std::uint8_t MSR_CTS = 0x10;
inline constexpr std::uint8_t MSR_DCD = 0x80;
inline constexpr std::uint8_t SCRATCH_PROBE = 0x41;
inline constexpr std::uint8_t EOI = 0x20;
inline constexpr std::uint16_t PIC_MASTER = 0x20;
inline constexpr std::uint16_t PIC_MASTER_MASK = 0x21;
inline constexpr std::uint16_t PIC_SLAVE = 0xA0;
inline constexpr std::uint16_t PIC_SLAVE_MASK = 0xA1;
}  // namespace comreg

enum class TransmitRoutine : std::uint8_t { SINGLE, FIFO_BURST, POLLED };

// The chip the driver found when it probed the port, in the order the
// status line lists them (the platform's pc::UartKind is the chip modelled).
enum class DetectedUart : std::uint8_t { UART_16550A, UART_16550, UART_8250, UART_16450 };

struct ComPort {
    std::uint8_t* rxBuffer = nullptr;   // receive ring, RX_RING_SIZE bytes, the caller's
    std::uint8_t* txBuffer = nullptr;   // transmit ring, TX_RING_SIZE bytes, the caller's
    std::uint8_t parityBits[2] = {0x00, 0x18};
    std::uint8_t wordLengthBits[2] = {0x03, 0x02};
    std::uint8_t irq = 0;
    std::uint16_t rxTail = 0;
    std::uint16_t rxHead = 0;
    std::uint16_t txTail = 0;
    std::uint16_t txHead = 0;
    std::uint16_t dataPort = 0, ierPort = 0, iirPort = 0, lcrPort = 0, mcrPort = 0, lsrPort = 0, msrPort = 0,
                  scratchPort = 0;
    std::int16_t rxResumeLevel = 0;
    std::int16_t rxStopLevel = 0;
    std::uint16_t heldTxCount = 0;
    std::uint8_t isOpen = 0;
    std::uint8_t chainIrq = 0;
    std::uint8_t rtsCtsFlow = 1;
    std::uint8_t ctsState = 1;
    std::uint8_t dcdState = 0;
    std::uint8_t hasFifo = 0;
    std::uint8_t fifoIs16550A = 0;
    std::uint8_t isOld8250 = 0;
    std::uint16_t overrunErrors = 0, parityErrors = 0, framingErrors = 0;
    std::int16_t rxCount = 0;
    std::int16_t txCount = 0;
    std::uint8_t rtsDropped = 0;
    pc::FarPtr previousVector{};
    TransmitRoutine transmitRoutine = TransmitRoutine::SINGLE;
    // With flow control off a full ring drops the byte (counted as an overrun)
    // instead of overwriting unread ones: the count of bytes so lost.
    std::uint16_t rxDropped = 0;
};
extern ComPort comPort;

DetectedUart uartKind();
const char* uartKindText(DetectedUart kind);

void commSetup(std::uint8_t irq, std::uint16_t base, std::uint8_t* rxBuffer, std::uint8_t* txBuffer,
               std::int16_t rxSize, std::int16_t txSize, std::uint8_t flow, std::uint8_t chain);
int commOpen(std::uint16_t divisor, int format);
void commClose();
void setLineParams(std::uint16_t divisor, int format);
void detectFifo(std::uint8_t trigger);
void disableFifo();
void commPoll();
int commReadByte();
int commReadBlock(std::uint8_t* buffer, std::int16_t max);
int commReadString(char* buffer, std::int16_t size);
void commQueueByte(std::uint8_t byte);
void commQueueBlock(const std::uint8_t* buffer, std::uint16_t length);
std::uint8_t findControlKey();
std::uint8_t readModemStatus();
int checkCarrier();
void raiseRts();
void dropRts();
void raiseDtr();
void dropDtr();
void purgeInput();
void purgeOutput();
void stopTransmitter();
// What waits in the rings, for the layers above that only need the counts:
// bytes received and not yet read, bytes queued and not yet sent.
inline std::int16_t receivedPending() { return comPort.rxCount; }
inline std::int16_t sendPending() { return comPort.txCount; }
// Whether the port is open at all.
inline bool portOpen() { return comPort.isOpen != 0; }
void holdOutput();
void resumeOutput();

// The port's interrupt handler (hooked on the IRQ's vector by commOpen).
void comInterrupt(pc::Registers& regs);

// The interrupt vector of an IRQ line: 08h-0Fh, 70h-77h.
std::uint8_t comVector(std::uint8_t irq);
