// The two cascaded 8259A interrupt controllers of an AT: the master at
// 20h/21h (IRQ 0-7, vectors 08h-0Fh), the slave at A0h/A1h (IRQ 8-15,
// vectors 70h-77h) on the master's line 2.
//
// Devices drive IRQ lines with setIrqLine; a rising edge latches the request
// (edge-triggered, as the AT's ISA bus wires them). Requests are delivered at
// interrupt windows only, highest priority first (fixed priority, line 0
// highest, the slave's lines ranking where line 2 does), and a line in
// service blocks itself and every lower one until a non-specific EOI (20h)
// clears it. A slave interrupt keeps master line 2 in service, so a handler
// acknowledges the slave first and then the master.
#pragma once

#include <cstdint>

namespace pc {

namespace pic {
inline constexpr std::uint16_t MASTER_COMMAND = 0x20;
inline constexpr std::uint16_t MASTER_DATA = 0x21;   // interrupt mask register
inline constexpr std::uint16_t SLAVE_COMMAND = 0xA0;
inline constexpr std::uint16_t SLAVE_DATA = 0xA1;
inline constexpr std::uint8_t NON_SPECIFIC_EOI = 0x20;
inline constexpr std::uint8_t SPECIFIC_EOI = 0x60;     // | level in bits 0-2
inline constexpr std::uint8_t ICW1 = 0x10;             // command bit 4: initialisation
inline constexpr std::uint8_t ICW1_NEEDS_ICW4 = 0x01;
inline constexpr std::uint8_t ICW1_SINGLE = 0x02;
inline constexpr std::uint8_t OCW3 = 0x08;             // command bit 3 (bit 4 clear)
inline constexpr std::uint8_t OCW3_READ_REGISTER = 0x02;
inline constexpr std::uint8_t OCW3_READ_ISR = 0x01;
inline constexpr std::uint8_t CASCADE_LINE = 2;
// Masks an AT BIOS leaves: timer, keyboard, cascade and floppy open on the
// master; the redirected IRQ 2 (9), coprocessor and hard disk on the slave.
inline constexpr std::uint8_t BIOS_MASTER_MASK = 0xB8;
inline constexpr std::uint8_t BIOS_SLAVE_MASK = 0x9D;
}  // namespace pic

// One 8259A. Field names follow the datasheet.
struct Pic8259 {
    std::uint8_t irr = 0;             // interrupt request register
    std::uint8_t isr = 0;             // in-service register
    std::uint8_t imr = 0xFF;          // interrupt mask register
    std::uint8_t vectorBase = 0x08;   // ICW2, low three bits zero
    std::uint8_t lines = 0;           // input levels now: a request latches on a rising edge
    std::uint8_t initStep = 0;        // 0 running, 2-4: the ICW expected next on the data port
    bool needIcw4 = false;
    bool single = false;
    bool readIsr = false;             // OCW3: what a read of the command port returns
};

struct InterruptControllers {
    Pic8259 master{0, 0, pic::BIOS_MASTER_MASK, 0x08};
    Pic8259 slave{0, 0, pic::BIOS_SLAVE_MASK, 0x70};
    // Tests check the order in which a handler acknowledged the two chips:
    // the command port of each EOI, oldest first (the first 16 are kept).
    std::uint16_t eoiPorts[16] = {};
    std::uint8_t eoiCount = 0;
    std::uint64_t delivered = 0;      // interrupts delivered since install
};
extern InterruptControllers pics;

// Claim the four ports and take over interrupt delivery (boot).
void installPic();
// A device's interrupt output for IRQ 0-15.
void setIrqLine(int irq, bool high);
// The vector the controllers would deliver now (ignoring the CPU's interrupt
// flag), or -1.
int pendingInterruptVector();

}  // namespace pc
