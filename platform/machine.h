// The simulated PC: memory image, far pointers, the BIOS data area, the CPU's
// interrupt flag, the interrupt vector table and the program's exit actions.
//
// Everything above platform/ is written as for a real-mode PC. This module is
// the part of that PC that the rest of the platform hangs off: devices and the
// DOS services register their handlers here, and every entry of the main flow
// into the platform passes an interrupt window (interruptWindow).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

namespace pc {

// ---------------------------------------------------------------- memory

inline constexpr std::uint32_t MEMORY_SIZE = 0x100000;   // 1 MiB, real mode

// A real-mode address. The linear address is segment * 16 + offset and wraps
// at 1 MiB, as on an 8086 (no A20 line).
struct FarPtr {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;

    constexpr std::uint32_t linear() const {
        return ((static_cast<std::uint32_t>(segment) << 4) + offset) & (MEMORY_SIZE - 1);
    }
    constexpr bool isNull() const { return segment == 0 && offset == 0; }
    friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

// What boot clears is kept in pages of 4 KiB and, for host pointers, in
// blocks of 64 KiB.
inline constexpr std::uint32_t IMAGE_PAGE_SHIFT = 12;
inline constexpr std::uint32_t IMAGE_PAGES = MEMORY_SIZE >> IMAGE_PAGE_SHIFT;
inline constexpr std::uint32_t IMAGE_BLOCK_SHIFT = 16;
inline constexpr std::uint32_t IMAGE_BLOCKS = MEMORY_SIZE >> IMAGE_BLOCK_SHIFT;

// The memory image. A little slack past 1 MiB lets a 16- or 32-bit access at
// the last bytes read the wrapped bytes without a bounds check on every peek.
//
// A boot clears only what was written since the last one, the rest being
// zero still: a program run in-process writes a few dozen KiB of the
// megabyte, and the tests and fuzz targets boot once for every case or input.
// So everything that writes the image goes through poke*, pokeFar or a
// pointer from hostAddress, which note what they reach (a store or an OR
// each); code that writes through memory.bytes itself calls markWritten.
struct Memory {
    alignas(16) std::array<std::uint8_t, MEMORY_SIZE + 16> bytes{};
    std::array<std::uint8_t, IMAGE_PAGES> writtenPages{};   // a byte a page
    std::uint16_t writtenBlocks = 0;                         // a bit a block
};
static_assert(IMAGE_BLOCKS == 16, "writtenBlocks holds a bit for each 64 KiB block");
extern Memory memory;

// Notes the page of a linear address as written.
inline void markPageWritten(std::uint32_t linear) {
    memory.writtenPages[(linear >> IMAGE_PAGE_SHIFT) & (IMAGE_PAGES - 1)] = 1;
}
// Notes `length` bytes from a linear address as written, wrapping at 1 MiB.
inline void markWritten(std::uint32_t linear, std::uint32_t length) {
    if (length == 0) return;
    const std::uint32_t last = (linear + length - 1) >> IMAGE_PAGE_SHIFT;
    for (std::uint32_t page = linear >> IMAGE_PAGE_SHIFT; page <= last; ++page) {
        markPageWritten(page << IMAGE_PAGE_SHIFT);
    }
}

// Host address of a far pointer's byte. Valid while the image exists
// (always). The caller may write anything up to 64 KiB on from it (an
// object in real mode lies within its segment): its block and the next are
// noted as written, two bits, since the BIOS scroll takes two pointers a row.
inline std::uint8_t* hostAddress(FarPtr p) {
    const std::uint32_t linear = p.linear();
    const std::uint32_t block = linear >> IMAGE_BLOCK_SHIFT;
    memory.writtenBlocks =
        static_cast<std::uint16_t>(memory.writtenBlocks | (1u << block) | (1u << ((block + 1) & (IMAGE_BLOCKS - 1))));
    return memory.bytes.data() + linear;
}

std::uint8_t peek8(FarPtr p);
std::uint16_t peek16(FarPtr p);
std::uint32_t peek32(FarPtr p);
void poke8(FarPtr p, std::uint8_t value);
void poke16(FarPtr p, std::uint16_t value);
void poke32(FarPtr p, std::uint32_t value);
FarPtr peekFar(FarPtr p);                 // offset word, then segment word
void pokeFar(FarPtr p, FarPtr value);

// The BIOS data area at 0040:0000: the offsets the library reads.
namespace bda {
inline constexpr std::uint16_t SEGMENT = 0x0040;
inline constexpr std::uint16_t EQUIPMENT = 0x0010;         // word
inline constexpr std::uint16_t KEYBOARD_HEAD = 0x001A;     // word, offset into segment 40h
inline constexpr std::uint16_t KEYBOARD_TAIL = 0x001C;     // word
inline constexpr std::uint16_t KEYBOARD_BUFFER = 0x001E;   // 16 words, to 003Dh
inline constexpr std::uint16_t KEYBOARD_BUFFER_END = 0x003E;
inline constexpr std::uint16_t VIDEO_MODE = 0x0049;        // byte
inline constexpr std::uint16_t VIDEO_COLUMNS = 0x004A;     // word
inline constexpr std::uint16_t CURSOR_POSITIONS = 0x0050;  // 8 words, column low, row high
inline constexpr std::uint16_t CURSOR_SHAPE = 0x0060;      // word, end line low, start line high
inline constexpr std::uint16_t ACTIVE_PAGE = 0x0062;       // byte
inline constexpr std::uint16_t CRTC_PORT = 0x0063;         // word, 3B4h or 3D4h
inline constexpr std::uint16_t TICK_COUNT = 0x006C;        // dword
inline constexpr std::uint16_t MIDNIGHT_FLAG = 0x0070;     // byte
inline constexpr std::uint16_t LAST_ROW = 0x0084;          // byte, rows - 1 on EGA/VGA BIOSes
inline constexpr FarPtr at(std::uint16_t offset) { return FarPtr{SEGMENT, offset}; }
}  // namespace bda

inline constexpr std::uint16_t MDA_SEGMENT = 0xB000;
inline constexpr std::uint16_t COLOR_SEGMENT = 0xB800;

// ---------------------------------------------------------------- CPU

namespace cpuflag {
inline constexpr std::uint16_t CARRY = 0x0001;
inline constexpr std::uint16_t ZERO = 0x0040;
inline constexpr std::uint16_t INTERRUPT = 0x0200;
}  // namespace cpuflag

// The registers an interrupt call passes in and out. Byte halves are reached
// through the accessors so that no union punning is needed.
struct Registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0;
    std::uint16_t ds = 0, es = 0;
    std::uint16_t flags = 0;

    static constexpr std::uint8_t lo(std::uint16_t r) { return static_cast<std::uint8_t>(r); }
    static constexpr std::uint8_t hi(std::uint16_t r) { return static_cast<std::uint8_t>(r >> 8); }
    static constexpr std::uint16_t withLo(std::uint16_t r, std::uint8_t v) { return (r & 0xFF00) | v; }
    static constexpr std::uint16_t withHi(std::uint16_t r, std::uint8_t v) {
        return static_cast<std::uint16_t>((r & 0x00FF) | (v << 8));
    }
    std::uint8_t al() const { return lo(ax); }
    std::uint8_t ah() const { return hi(ax); }
    std::uint8_t bl() const { return lo(bx); }
    std::uint8_t bh() const { return hi(bx); }
    std::uint8_t cl() const { return lo(cx); }
    std::uint8_t ch() const { return hi(cx); }
    std::uint8_t dl() const { return lo(dx); }
    std::uint8_t dh() const { return hi(dx); }
    void setAl(std::uint8_t v) { ax = withLo(ax, v); }
    void setAh(std::uint8_t v) { ax = withHi(ax, v); }
    void setBl(std::uint8_t v) { bx = withLo(bx, v); }
    void setBh(std::uint8_t v) { bx = withHi(bx, v); }
    void setCl(std::uint8_t v) { cx = withLo(cx, v); }
    void setCh(std::uint8_t v) { cx = withHi(cx, v); }
    void setDl(std::uint8_t v) { dx = withLo(dx, v); }
    void setDh(std::uint8_t v) { dx = withHi(dx, v); }
    bool carry() const { return (flags & cpuflag::CARRY) != 0; }
    void setCarry(bool on) { flags = on ? (flags | cpuflag::CARRY) : (flags & ~cpuflag::CARRY); }
};

struct Cpu {
    bool interruptFlag = true;   // IF; a DOS program starts with interrupts enabled
    int handlerDepth = 0;        // nesting of interrupt handlers now running
};
extern Cpu cpu;

void disableInterrupts();            // cli
void enableInterrupts();             // sti; an interrupt window
std::uint16_t saveFlags();           // pushf: the flags word, IF in bit 9
void restoreFlags(std::uint16_t f);  // popf; a window when it sets IF
bool interruptsEnabled();

// ---------------------------------------------------------------- vectors

// A handler for an interrupt or a far call target. It runs with the
// interrupt flag clear; returning is the IRET, which restores the flags.
using InterruptHandler = void (*)(Registers& regs);

// Segments of the far addresses the platform hands out: the library's own
// handlers sit in the program's code segment, the BIOS and DOS defaults in ROM.
inline constexpr std::uint16_t PROGRAM_CODE_SEGMENT = 0x1000;
inline constexpr std::uint16_t ROM_SEGMENT = 0xF000;

// The far address of a library handler; the same function always gets the
// same address, so get-vector / set-vector round-trip.
FarPtr farAddressOf(InterruptHandler handler);
// The platform registers its BIOS and DOS defaults through this one.
FarPtr romAddressOf(InterruptHandler handler);
// The handler behind a far address, or null for an address nobody registered.
InterruptHandler handlerAt(FarPtr address);

FarPtr readVector(std::uint8_t vector);            // raw table access (0000:vector*4)
void writeVector(std::uint8_t vector, FarPtr target);

// Call the code at a far address as an interrupt handler: flags pushed,
// interrupts off, flags restored on return. An address with no handler behaves
// as a bare IRET.
void callInterruptAt(FarPtr target, Registers& regs);
// INT n: the handler the vector table names for n.
void softwareInterrupt(std::uint8_t vector, Registers& regs);
// INT n with the registers loaded as given, the rest zero; gives them back as
// the handler left them:  pc::callInterrupt(0x21, {.ax = 0x3000}).al()
Registers callInterrupt(std::uint8_t vector, Registers regs);

// ---------------------------------------------------------------- windows

// An interrupt window (interruptWindow below): the main flow has entered the
// platform. Brings the clock's tick count up to date, lets devices poll the
// host (rate-limited by themselves) and, with IF set, delivers pending
// hardware interrupts.
//
// Windows come with every port access, so one with nothing to do must cost
// next to nothing: devices and the interrupt controller raise bits of one
// work word when they have something due, and a window finds the word clear
// and returns after the tick check (a compare unless a tick has passed).

namespace windowwork {
inline constexpr std::uint32_t DEVICE_POLLS = 1u << 0;       // polls that run at every window are registered
inline constexpr std::uint32_t HOST_IO = 1u << 1;            // after an idle, or PERIODIC_WINDOWS windows on
inline constexpr std::uint32_t SERIAL = 1u << 2;             // a UART or its line has work at windows
inline constexpr std::uint32_t INTERRUPT_REQUEST = 1u << 3;  // the controller has a request it would deliver
// A device watches a time that every WATCH_WINDOWS-th window may look at
// (a UART's character time-out): on the host clock the windows between pass
// it by. On the virtual clock, where time moves only at idle and spin
// passes, every window looks once the clock has reached the time the device
// named (raiseTimedWatch); before it, a look would find nothing due.
inline constexpr std::uint32_t TIMED_WATCH = 1u << 4;
}  // namespace windowwork
// A busy loop that never idles still reaches the host this often.
inline constexpr std::uint32_t PERIODIC_WINDOWS = 1024;
inline constexpr std::uint32_t WATCH_WINDOWS = 16;

struct Windows {
    std::uint32_t work = 0;                        // windowwork bits raised
    std::uint32_t untilPeriodic = PERIODIC_WINDOWS;
    std::uint64_t periods = 0;                     // runs of PERIODIC_WINDOWS windows passed
    std::uint32_t polling = 0;                     // the work the polls of this window run for
    std::uint32_t sinceWatch = 0;                  // windows since TIMED_WATCH was last run
    // Virtual clock: TIMED_WATCH has nothing to find before this local time.
    std::int64_t watchFrom = INT64_MIN;
};
extern Windows windows;

// TIMED_WATCH raised this way is looked at from the next window on.
inline void raiseWindowWork(std::uint32_t bits) {
    if ((bits & windowwork::TIMED_WATCH) != 0) windows.watchFrom = INT64_MIN;
    windows.work |= bits;
}
// TIMED_WATCH for a time that falls due at local time `from` (or later): the
// earliest of the times named since the bit was last cleared counts.
inline void raiseTimedWatch(std::int64_t from) {
    if ((windows.work & windowwork::TIMED_WATCH) == 0 || from < windows.watchFrom) windows.watchFrom = from;
    windows.work |= windowwork::TIMED_WATCH;
}
inline void clearWindowWork(std::uint32_t bits) { windows.work &= ~bits; }

void startWindowPeriod();   // PERIODIC_WINDOWS windows have passed: HOST_IO
void busyWindow();          // a window that found work raised

inline void interruptWindow() {
    windowTickCount();
    if (--windows.untilPeriodic == 0) startWindowPeriod();
    if (windows.work != 0) busyWindow();
}

// Hardware interrupt delivery is owned by the interrupt controller; it hooks
// itself in here. `deliver` is called at windows with IF set while the
// controller has INTERRUPT_REQUEST raised, and runs at most the handlers
// that are due.
struct InterruptController {
    void (*deliver)() = nullptr;
};
extern InterruptController interruptController;

// Devices that look at the host (sockets, the terminal) register a poll
// function here; each decides itself how often it really polls. A poll
// registered with work bits runs only at windows that find one of them
// raised; one registered without runs at every window.
using DevicePoll = void (*)();
void addDevicePoll(DevicePoll poll, std::uint32_t workBits = windowwork::DEVICE_POLLS);
void removeDevicePoll(DevicePoll poll);

// A number that differs between copies of a program started at the same
// moment (on the host: its process id mixed with the clock's nanoseconds),
// to seed what must not run in step with the other nodes. No DOS call
// gives one; a DOS program would take the timer's low byte.
std::uint32_t processSeed();

// ---------------------------------------------------------------- exit

using ExitAction = void (*)();
// Registered actions run in reverse order of registration at every program end
// that goes through terminate, and at a normal return from main.
void registerExitAction(ExitAction action);
void runExitActions();
[[noreturn]] void terminate(int exitCode);
// Tests and fuzz targets run a program's code in their own process: a hook
// set here is called after the exit actions instead of ending the process,
// and must not return (it throws or jumps back to the caller's harness).
using TerminateHook = void (*)(int exitCode);
void setTerminateHook(TerminateHook hook);

// Bring the machine to its power-on state: clear memory, install the BIOS and
// DOS defaults in the vector table, fill the BIOS data area from the settings.
// Programs call it first; tests call it to start each case on a fresh PC.
void boot();

}  // namespace pc
