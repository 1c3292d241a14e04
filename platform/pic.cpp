#include "platform/pic.h"

#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/ports.h"

namespace pc {

PLATFORM_STATE(InterruptControllers, pics);

namespace {

// Lowest set bit's index (the highest priority), 8 when none is set.
int highestPriority(std::uint8_t bits) { return bits == 0 ? 8 : __builtin_ctz(bits); }

// Requests that may interrupt now: unmasked, and above every line in service.
std::uint8_t acceptable(const Pic8259& chip, std::uint8_t requests) {
    const int inService = highestPriority(chip.isr);
    const std::uint8_t above = static_cast<std::uint8_t>((1u << inService) - 1u);
    return static_cast<std::uint8_t>(requests & ~chip.imr & above);
}

std::uint8_t slaveRequests() { return acceptable(pics.slave, pics.slave.irr); }

std::uint8_t masterRequests() {
    if ((pics.master.irr | pics.slave.irr) == 0) return 0;   // most changes leave nothing requested
    std::uint8_t requests = pics.master.irr;
    // The slave's output is master line 2's input.
    if (slaveRequests() != 0) requests |= static_cast<std::uint8_t>(1u << pic::CASCADE_LINE);
    return acceptable(pics.master, requests);
}

// The windows deliver only while the controllers have raised their request
// bit: it follows every change of a request, mask or in-service bit, so a
// window with nothing deliverable does not ask the controllers again.
void noteRequests() {
    if (masterRequests() != 0) raiseWindowWork(windowwork::INTERRUPT_REQUEST);
    else clearWindowWork(windowwork::INTERRUPT_REQUEST);
}

Pic8259& chipOf(std::uint16_t port) { return (port & 0x80) ? pics.slave : pics.master; }

void endOfInterrupt(Pic8259& chip, std::uint16_t commandPort, int level) {
    if (level < 0) level = highestPriority(chip.isr);
    if (level < 8) chip.isr = static_cast<std::uint8_t>(chip.isr & ~(1u << level));
    if (pics.eoiCount < sizeof pics.eoiPorts / sizeof pics.eoiPorts[0]) {
        pics.eoiPorts[pics.eoiCount] = commandPort;
    }
    if (pics.eoiCount < 255) ++pics.eoiCount;
}

std::uint8_t readPic(std::uint16_t port) {
    Pic8259& chip = chipOf(port);
    if (port & 1) return chip.imr;
    return chip.readIsr ? chip.isr : chip.irr;
}

void programPic(std::uint16_t port, std::uint8_t value) {
    Pic8259& chip = chipOf(port);
    const std::uint16_t commandPort = static_cast<std::uint16_t>(port & ~1u);
    if ((port & 1) == 0) {
        if (value & pic::ICW1) {
            // Initialisation clears the mask and the in-service bits; the
            // requests latched so far are lost with the edge detection reset.
            chip.initStep = 2;
            chip.needIcw4 = (value & pic::ICW1_NEEDS_ICW4) != 0;
            chip.single = (value & pic::ICW1_SINGLE) != 0;
            chip.imr = 0;
            chip.isr = 0;
            chip.irr = 0;
            chip.readIsr = false;
            return;
        }
        if (value & pic::OCW3) {
            if (value & pic::OCW3_READ_REGISTER) chip.readIsr = (value & pic::OCW3_READ_ISR) != 0;
            return;
        }
        // OCW2: bits 5-7 select the command. Non-specific EOI (001) and the
        // rotating variant (101, rotation not modelled) clear the highest
        // in-service bit; specific EOI (011, 111) the level named.
        const std::uint8_t command = value & 0xE0;
        if (command == 0x20 || command == 0xA0) {
            endOfInterrupt(chip, commandPort, -1);
        } else if (command == 0x60 || command == 0xE0) {
            endOfInterrupt(chip, commandPort, value & 0x07);
        }
        return;
    }
    switch (chip.initStep) {
        case 2:
            chip.vectorBase = value & 0xF8;
            chip.initStep = chip.single ? (chip.needIcw4 ? 4 : 0) : 3;
            return;
        case 3:
            chip.initStep = chip.needIcw4 ? 4 : 0;
            return;
        case 4:
            chip.initStep = 0;   // 8086 mode, normal EOI: the only mode a PC uses
            return;
        default:
            chip.imr = value;
            return;
    }
}

void writePic(std::uint16_t port, std::uint8_t value) {
    programPic(port, value);
    noteRequests();
}

// Acknowledge the highest acceptable request: its vector, or -1.
int acknowledge() {
    const std::uint8_t requests = masterRequests();
    if (requests == 0) return -1;
    const int line = highestPriority(requests);
    pics.master.isr = static_cast<std::uint8_t>(pics.master.isr | (1u << line));
    if (line != pic::CASCADE_LINE) {
        pics.master.irr = static_cast<std::uint8_t>(pics.master.irr & ~(1u << line));
        return pics.master.vectorBase + line;
    }
    const int slaveLine = highestPriority(slaveRequests());
    pics.slave.isr = static_cast<std::uint8_t>(pics.slave.isr | (1u << slaveLine));
    pics.slave.irr = static_cast<std::uint8_t>(pics.slave.irr & ~(1u << slaveLine));
    return pics.slave.vectorBase + slaveLine;
}

int acknowledgeAndNote() {
    const int vector = acknowledge();
    noteRequests();
    return vector;
}

void deliverInterrupts() {
    while (interruptsEnabled()) {
        const int vector = acknowledgeAndNote();
        if (vector < 0) return;
        ++pics.delivered;
        Registers regs;
        callInterruptAt(readVector(static_cast<std::uint8_t>(vector)), regs);
    }
}

}  // namespace

void installPic() {
    pics = InterruptControllers{};
    claimPorts(pic::MASTER_COMMAND, pic::MASTER_DATA, readPic, writePic);
    claimPorts(pic::SLAVE_COMMAND, pic::SLAVE_DATA, readPic, writePic);
    interruptController.deliver = deliverInterrupts;
    noteRequests();
}

void setIrqLine(int irq, bool high) {
    if (irq < 0 || irq > 15) return;
    Pic8259& chip = irq < 8 ? pics.master : pics.slave;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << (irq & 7));
    const bool wasHigh = (chip.lines & bit) != 0;
    if (high) {
        chip.lines |= bit;
        if (!wasHigh) chip.irr |= bit;
    } else {
        // A request withdrawn before it was acknowledged is gone (the line
        // must stay high until the acknowledge on an edge-triggered 8259).
        chip.lines = static_cast<std::uint8_t>(chip.lines & ~bit);
        chip.irr = static_cast<std::uint8_t>(chip.irr & ~bit);
    }
    noteRequests();
}

int pendingInterruptVector() {
    const std::uint8_t requests = masterRequests();
    if (requests == 0) return -1;
    const int line = highestPriority(requests);
    if (line != pic::CASCADE_LINE) return pics.master.vectorBase + line;
    return pics.slave.vectorBase + highestPriority(slaveRequests());
}

}  // namespace pc
