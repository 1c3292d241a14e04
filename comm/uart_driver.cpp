// The serial driver. The interrupt handler and the main line share ComPort;
// every main-line test or update of a count, every interrupt-enable write and
// every modem-status read followed by a restart runs with interrupts off.
#include "comm/uart_driver.h"

#include <cstring>

#include "comm/tick_timer.h"
#include "platform/dos.h"
#include "platform/key_codes.h"
#include "platform/ports.h"
#include "screen/console.h"
#include "util/program_state.h"

PROGRAM_STATE(ComPort, comPort);

namespace {

using pc::inPort;
using pc::outPort;

// Sets or clears modem control bits: the register is read, changed and written back.
void modemControlOr(std::uint8_t bits) {
    outPort(comPort.mcrPort, static_cast<std::uint8_t>(inPort(comPort.mcrPort) | bits));
}
void modemControlAnd(std::uint8_t mask) {
    outPort(comPort.mcrPort, static_cast<std::uint8_t>(inPort(comPort.mcrPort) & mask));
}

std::uint16_t maskPort() { return comPort.irq >= 8 ? comreg::PIC_SLAVE_MASK : comreg::PIC_MASTER_MASK; }
std::uint8_t maskBit() { return static_cast<std::uint8_t>(1u << (comPort.irq & 7)); }

// Main line: modem status read, then the restart rule. Interrupts are off.
void restartTransmitter() {
    const std::uint8_t status = inPort(comPort.msrPort);
    comPort.dcdState = status & comreg::MSR_DCD;
    if (comPort.rtsCtsFlow != 0) {
        comPort.ctsState = status & comreg::MSR_CTS;
        if (comPort.ctsState == 0) return;
    }
    outPort(comPort.ierPort, comreg::IER_ALL);
}

void resumeReceiveIfLow() {
    if (comPort.rtsDropped != 1) return;
    pc::disableInterrupts();
    const std::int16_t count = comPort.rxCount;
    pc::enableInterrupts();
    if (count <= comPort.rxResumeLevel) raiseRts();
}

// ---- the handler's pieces (interrupts off unless said)

void sendOne() {
    outPort(comPort.dataPort, comPort.txBuffer[comPort.txTail]);
    comPort.txTail = (comPort.txTail + 1) & TX_RING_MASK;
    comPort.txCount = static_cast<std::int16_t>(comPort.txCount - 1);
}

void transmitInterrupt() {
    switch (comPort.transmitRoutine) {
        case TransmitRoutine::SINGLE:
            if (comPort.txCount > 0) sendOne();
            break;
        case TransmitRoutine::FIFO_BURST: {
            pc::enableInterrupts();
            for (int sent = 0; sent < 16 && comPort.txCount > 0; ++sent) sendOne();
            pc::disableInterrupts();
            break;
        }
        case TransmitRoutine::POLLED:
            while ((inPort(comPort.lsrPort) & comreg::LSR_THR_EMPTY) == 0) {
            }
            if (comPort.txCount > 0) sendOne();
            break;
    }
    if (comPort.txCount <= 0) {
        outPort(comPort.ierPort, comreg::IER_RECEIVE_ONLY);
    } else if (comPort.rtsCtsFlow != 0) {
        comPort.ctsState = inPort(comPort.msrPort) & comreg::MSR_CTS;
        if (comPort.ctsState == 0) outPort(comPort.ierPort, comreg::IER_RECEIVE_ONLY);
    }
}

void receiveInterrupt() {
    const std::uint8_t byte = inPort(comPort.dataPort);
    if (comPort.rxCount >= static_cast<std::int16_t>(RX_RING_SIZE)) {
        // Only reachable with flow control off: the ring is full and the
        // caller's modem was never told to stop. The byte is dropped and
        // counted as an overrun rather than overwriting unread input.
        comPort.overrunErrors = static_cast<std::uint16_t>(comPort.overrunErrors + 1);
        comPort.rxDropped = static_cast<std::uint16_t>(comPort.rxDropped + 1);
        return;
    }
    comPort.rxBuffer[comPort.rxHead] = byte;
    comPort.rxHead = (comPort.rxHead + 1) & RX_RING_MASK;
    comPort.rxCount = static_cast<std::int16_t>(comPort.rxCount + 1);
    if (comPort.rxCount >= comPort.rxStopLevel && comPort.rtsCtsFlow != 0) {
        modemControlAnd(comreg::MCR_DROP_RTS);
        comPort.rtsDropped = 1;
    }
}

void lineStatusInterrupt() {
    const std::uint8_t status = inPort(comPort.lsrPort);
    if (status & comreg::LSR_BREAK) {
        // A break from the caller: drop what was going out and leave a
        // single Ctrl-K, which the session monitor takes as the abort key.
        outPort(comPort.ierPort, comreg::IER_RECEIVE_ONLY);
        comPort.txTail = comPort.txHead = 0;
        comPort.txCount = 0;
        comPort.rxBuffer[0] = key::CTRL_K;
        comPort.rxTail = 0;
        comPort.rxHead = 1;
        comPort.rxCount = 1;
    } else if (status & comreg::LSR_OVERRUN) {
        comPort.overrunErrors = static_cast<std::uint16_t>(comPort.overrunErrors + 1);
    } else if (status & comreg::LSR_PARITY) {
        comPort.parityErrors = static_cast<std::uint16_t>(comPort.parityErrors + 1);
    } else if (status & comreg::LSR_FRAMING) {
        comPort.framingErrors = static_cast<std::uint16_t>(comPort.framingErrors + 1);
    }
}

void modemStatusInterrupt() {
    const std::uint8_t status = inPort(comPort.msrPort);
    comPort.dcdState = status & comreg::MSR_DCD;
    if (comPort.rtsCtsFlow != 0) {
        comPort.ctsState = status & comreg::MSR_CTS;
        // Sending stops here; only a main-line operation starts it again.
        if (comPort.ctsState == 0) outPort(comPort.ierPort, comreg::IER_RECEIVE_ONLY);
    }
}

}  // namespace

std::uint8_t comVector(std::uint8_t irq) {
    return static_cast<std::uint8_t>(irq < 8 ? irq + 8 : irq + 0x68);
}

DetectedUart uartKind() {
    if (comPort.fifoIs16550A) return DetectedUart::UART_16550A;
    if (comPort.hasFifo) return DetectedUart::UART_16550;
    if (comPort.isOld8250) return DetectedUart::UART_8250;
    return DetectedUart::UART_16450;
}

const char* uartKindText(DetectedUart kind) {
    switch (kind) {
        case DetectedUart::UART_16550A: return "16550A FIFO";
        case DetectedUart::UART_16550: return "16550 FIFO";
        case DetectedUart::UART_8250: return "8250 (old)";
        case DetectedUart::UART_16450: return "8250A/16450";
    }
    return "8250A/16450";
}

void commSetup(std::uint8_t irq, std::uint16_t base, std::uint8_t* rxBuffer, std::uint8_t* txBuffer,
               std::int16_t rxSize, std::int16_t txSize, std::uint8_t flow, std::uint8_t chain) {
    (void)txSize;   // the transmit ring's size is fixed by the driver
    comPort.rxBuffer = rxBuffer;
    comPort.txBuffer = txBuffer;
    comPort.rxStopLevel = static_cast<std::int16_t>(rxSize - 1 - 32);
    comPort.rxResumeLevel = static_cast<std::int16_t>(rxSize - 1 - 128);
    comPort.chainIrq = chain;
    comPort.rtsCtsFlow = flow;
    comPort.ctsState = 1;
    comPort.isOpen = 0;
    comPort.rxHead = comPort.rxTail = comPort.txHead = comPort.txTail = 0;
    comPort.rxCount = comPort.txCount = 0;
    // The handler on a PC would find the program's data segment stored here;
    // on the host it reaches comPort directly.
    comPort.irq = irq;
    comPort.dataPort = base;
    comPort.ierPort = static_cast<std::uint16_t>(base + 1);
    comPort.iirPort = static_cast<std::uint16_t>(base + 2);
    comPort.lcrPort = static_cast<std::uint16_t>(base + 3);
    comPort.mcrPort = static_cast<std::uint16_t>(base + 4);
    comPort.lsrPort = static_cast<std::uint16_t>(base + 5);
    comPort.msrPort = static_cast<std::uint16_t>(base + 6);
    comPort.scratchPort = static_cast<std::uint16_t>(base + 7);
}

void setLineParams(std::uint16_t divisor, int format) {
    const std::uint8_t control =
        static_cast<std::uint8_t>(comPort.parityBits[format & 1] | comPort.wordLengthBits[format & 1]);
    outPort(comPort.lcrPort, static_cast<std::uint8_t>(control | comreg::LCR_DLAB));
    outPort(comPort.ierPort, static_cast<std::uint8_t>(divisor >> 8));
    outPort(comPort.dataPort, static_cast<std::uint8_t>(divisor));
    outPort(comPort.lcrPort, control);
}

int commOpen(std::uint16_t divisor, int format) {
    if (comPort.isOpen) return 0;
    outPort(comPort.iirPort, 0);
    // Bits 4 and 5 of IIR always read 0 on this family: FFh from an empty
    // slot fails the probe.
    if ((inPort(comPort.iirPort) & comreg::IIR_ALWAYS_ZERO) != 0) return -1;
    setLineParams(divisor, format);
    const std::uint8_t vector = comVector(comPort.irq);
    comPort.previousVector = dos::getVector(vector);
    dos::setVector(vector, pc::farAddressOf(comInterrupt));
    comPort.isOpen = 1;
    pc::disableInterrupts();
    detectFifo(comreg::FIFO_TRIGGER_1);
    (void)inPort(comPort.lsrPort);
    (void)inPort(comPort.msrPort);
    (void)inPort(comPort.dataPort);
    pc::disableInterrupts();
    outPort(maskPort(), static_cast<std::uint8_t>(inPort(maskPort()) & ~maskBit()));
    outPort(comPort.ierPort, comreg::IER_RECEIVE_ONLY);
    modemControlOr(comreg::MCR_OPEN_BITS);
    pc::enableInterrupts();
    tickTimer.commPollHook = commPoll;
    return 0;
}

void detectFifo(std::uint8_t trigger) {
    comPort.hasFifo = 0;
    comPort.fifoIs16550A = 0;
    pc::disableInterrupts();
    outPort(comPort.iirPort, 0);
    outPort(comPort.iirPort, static_cast<std::uint8_t>(trigger | comreg::FCR_ENABLE_RESET));
    const std::uint8_t id = inPort(comPort.iirPort);
    if (id & comreg::IIR_FIFO) {
        comPort.hasFifo = 1;
        if (id & comreg::IIR_FIFO_WORKS) comPort.fifoIs16550A = 1;
        comPort.transmitRoutine = TransmitRoutine::FIFO_BURST;
        pc::enableInterrupts();
        return;
    }
    outPort(comPort.iirPort, 0);
    outPort(comPort.scratchPort, comreg::SCRATCH_PROBE);
    comPort.isOld8250 = 0;
    if (inPort(comPort.scratchPort) != comreg::SCRATCH_PROBE) {
        comPort.isOld8250 = 1;
        comPort.transmitRoutine = TransmitRoutine::POLLED;
    }
    pc::enableInterrupts();
}

void disableFifo() {
    if (comPort.hasFifo) outPort(comPort.iirPort, 0);
}

void commClose() {
    if (!comPort.isOpen) return;
    pc::disableInterrupts();
    outPort(maskPort(), static_cast<std::uint8_t>(inPort(maskPort()) | maskBit()));
    disableFifo();
    outPort(comPort.ierPort, 0);
    modemControlAnd(comreg::MCR_CLOSE);
    dos::setVector(comVector(comPort.irq), comPort.previousVector);
    pc::enableInterrupts();
    comPort.isOpen = 0;
    tickTimer.commPollHook = nullptr;
}

void comInterrupt(pc::Registers& regs) {
    std::uint8_t id = inPort(comPort.iirPort);
    if (id & comreg::IIR_NONE) {
        if (comPort.chainIrq == 1) {
            // Not ours: the handler before us acknowledges the controller.
            pc::callInterruptAt(comPort.previousVector, regs);
            return;
        }
    } else {
        do {
            switch (id & comreg::IIR_ID) {
                case 0x00: modemStatusInterrupt(); break;
                case 0x02: transmitInterrupt(); break;
                case 0x04: receiveInterrupt(); break;
                case 0x06: lineStatusInterrupt(); break;
            }
            id = inPort(comPort.iirPort);
        } while ((id & comreg::IIR_NONE) == 0);
    }
    if (comPort.irq >= 8) outPort(comreg::PIC_SLAVE, comreg::EOI);
    outPort(comreg::PIC_MASTER, comreg::EOI);
}

void commPoll() {
    pc::disableInterrupts();
    if (comPort.txCount != 0) restartTransmitter();
    pc::enableInterrupts();
}

int commReadByte() {
    pc::disableInterrupts();
    const std::int16_t count = comPort.rxCount;
    pc::enableInterrupts();
    if (count == 0) return -1;
    const std::uint8_t byte = comPort.rxBuffer[comPort.rxTail];
    comPort.rxTail = (comPort.rxTail + 1) & RX_RING_MASK;
    pc::disableInterrupts();
    comPort.rxCount = static_cast<std::int16_t>(comPort.rxCount - 1);
    pc::enableInterrupts();
    resumeReceiveIfLow();
    return byte;
}

int commReadBlock(std::uint8_t* buffer, std::int16_t max) {
    pc::disableInterrupts();
    std::int16_t n = comPort.rxCount;
    pc::enableInterrupts();
    if (n <= 0) return 0;
    if (max < n) n = max;
    const auto toEnd = static_cast<std::int16_t>(RX_RING_SIZE - comPort.rxTail);
    if (toEnd < n) n = toEnd;
    if (n <= 0) return 0;
    std::memcpy(buffer, comPort.rxBuffer + comPort.rxTail, static_cast<std::size_t>(n));
    comPort.rxTail = (comPort.rxTail + n) & RX_RING_MASK;
    pc::disableInterrupts();
    comPort.rxCount = static_cast<std::int16_t>(comPort.rxCount - n);
    pc::enableInterrupts();
    resumeReceiveIfLow();
    return n;
}

int commReadString(char* buffer, std::int16_t size) {
    if (size <= 1) return 0;
    const int n = commReadBlock(reinterpret_cast<std::uint8_t*>(buffer), static_cast<std::int16_t>(size - 1));
    buffer[n] = '\0';
    return n;
}

void commQueueByte(std::uint8_t byte) {
    comPort.txBuffer[comPort.txHead] = byte;
    comPort.txHead = (comPort.txHead + 1) & TX_RING_MASK;
    pc::disableInterrupts();
    comPort.txCount = static_cast<std::int16_t>(comPort.txCount + 1);
    restartTransmitter();
    pc::enableInterrupts();
}

void commQueueBlock(const std::uint8_t* buffer, std::uint16_t length) {
    if (length == 0) return;
    if (length > TX_RING_SIZE - 1) length = TX_RING_SIZE - 1;   // the caller's limit, enforced
    const std::uint16_t toEnd = static_cast<std::uint16_t>(TX_RING_SIZE - comPort.txHead);
    if (length <= toEnd) {
        std::memcpy(comPort.txBuffer + comPort.txHead, buffer, length);
    } else {
        std::memcpy(comPort.txBuffer + comPort.txHead, buffer, toEnd);
        std::memcpy(comPort.txBuffer, buffer + toEnd, static_cast<std::size_t>(length - toEnd));
    }
    comPort.txHead = (comPort.txHead + length) & TX_RING_MASK;
    pc::disableInterrupts();
    comPort.txCount = static_cast<std::int16_t>(comPort.txCount + length);
    restartTransmitter();
    pc::enableInterrupts();
}

std::uint8_t findControlKey() {
    pc::disableInterrupts();
    const std::int16_t count = comPort.rxCount;
    pc::enableInterrupts();
    std::uint16_t at = comPort.rxTail;
    for (std::int16_t i = 0; i < count; ++i) {
        const std::uint8_t c = comPort.rxBuffer[at];
        if (c == key::CTRL_S || c == key::CTRL_X || c == key::CTRL_K) return c;
        at = (at + 1) & RX_RING_MASK;
    }
    return 0;
}

std::uint8_t readModemStatus() {
    const std::uint8_t status = inPort(comPort.msrPort);
    comPort.dcdState = status & comreg::MSR_DCD;
    comPort.ctsState = status & comreg::MSR_CTS;
    return comPort.dcdState;
}

int checkCarrier() {
    if (comPort.dcdState != 0) return 1;
    pc::disableInterrupts();
    outPort(comPort.ierPort, comreg::IER_RECEIVE_ONLY);
    pc::enableInterrupts();
    for (int i = 0; i < 15; ++i) {
        spinDelay(10);
        const std::uint8_t status = inPort(comPort.msrPort);
        if (comPort.rtsCtsFlow != 0) comPort.ctsState = status & comreg::MSR_CTS;
        comPort.dcdState = status & comreg::MSR_DCD;
        if (comPort.dcdState != 0) return 1;
    }
    purgeOutput();
    purgeInput();
    return 0;
}

void raiseRts() {
    if (comPort.rtsCtsFlow == 0) return;
    modemControlOr(comreg::MCR_RTS);
    comPort.rtsDropped = 0;
}

void dropRts() {
    if (comPort.rtsCtsFlow == 0) return;
    modemControlAnd(comreg::MCR_DROP_RTS);
    comPort.rtsDropped = 1;
}

void raiseDtr() { modemControlOr(comreg::MCR_DTR); }
void dropDtr() { modemControlAnd(comreg::MCR_DROP_DTR); }

void purgeInput() {
    pc::disableInterrupts();
    comPort.rxTail = comPort.rxHead = 0;
    comPort.rxCount = 0;
    // Both FIFOs reset and kept on, at the 8-byte trigger the session runs with.
    if (comPort.hasFifo) outPort(comPort.iirPort, comreg::FIFO_TRIGGER_8 | comreg::FCR_ENABLE_RESET);
    pc::enableInterrupts();
    // RTS dropped when the ring filled is raised again here: with the ring
    // empty no read gets as far as the rule that raises it, and the caller
    // would never be heard again.
    if (comPort.rtsDropped == 1) raiseRts();
}

void purgeOutput() {
    pc::disableInterrupts();
    outPort(comPort.ierPort, comreg::IER_RECEIVE_ONLY);
    comPort.txTail = comPort.txHead = 0;
    comPort.txCount = 0;
    if (comPort.hasFifo) outPort(comPort.iirPort, comreg::FCR_PURGE);
    pc::enableInterrupts();
}

void stopTransmitter() {
    pc::disableInterrupts();
    outPort(comPort.ierPort, comreg::IER_RECEIVE_ONLY);
    pc::enableInterrupts();
}

void holdOutput() {
    pc::disableInterrupts();
    comPort.heldTxCount = static_cast<std::uint16_t>(comPort.txCount);
    comPort.txCount = 0;
    outPort(comPort.ierPort, comreg::IER_RECEIVE_ONLY);
    pc::enableInterrupts();
}

void resumeOutput() {
    pc::disableInterrupts();
    comPort.txCount = static_cast<std::int16_t>(comPort.heldTxCount);
    if (comPort.txCount != 0) outPort(comPort.ierPort, comreg::IER_ALL);
    pc::enableInterrupts();
}
