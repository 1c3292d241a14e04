#include "platform/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ports.h"
#include "platform/serial_board.h"
#include "platform/uart.h"

namespace {

using pc::FarPtr;

struct LinearCase {
    FarPtr p;
    std::uint32_t linear;
};
constexpr LinearCase LINEAR_CASES[] = {
    {{0x0000, 0x0000}, 0x00000},
    {{0x1234, 0x5678}, 0x179B8},
    {{0x0040, 0x006C}, 0x0046C},
    {{0x0046, 0x000C}, 0x0046C},   // another name for the same byte
    {{0xFFFF, 0x000F}, 0xFFFFF},
    {{0xFFFF, 0x0010}, 0x00000},   // wraps at 1 MiB: no A20 line
    {{0xFFFF, 0xFFFF}, 0x0FFEF},
};

TEST(Machine, LinearAddressesWrapAtOneMegabyte) {
    for (const LinearCase& c : LINEAR_CASES) {
        EXPECT_EQ(c.p.linear(), c.linear) << std::hex << c.p.segment << ':' << c.p.offset;
    }
    EXPECT_TRUE((FarPtr{}).isNull());
    EXPECT_FALSE((FarPtr{0, 1}).isNull());
}

TEST(Machine, PeekAndPokeAreLittleEndianAtEveryWidth) {
    pc::boot();
    const FarPtr p{0x2000, 0x0010};
    pc::poke32(p, 0x11223344);
    EXPECT_EQ(pc::peek8(p), 0x44);
    EXPECT_EQ(pc::peek8(FarPtr{0x2000, 0x0013}), 0x11);
    EXPECT_EQ(pc::peek16(FarPtr{0x2000, 0x0011}), 0x2233);
    EXPECT_EQ(pc::peek32(FarPtr{0x2001, 0x0000}), 0x11223344u);   // same bytes, other segment

    pc::pokeFar(p, FarPtr{0xB800, 0x00A0});
    EXPECT_EQ(pc::peek16(p), 0x00A0);   // offset first, then segment
    EXPECT_EQ(pc::peekFar(p), (FarPtr{0xB800, 0x00A0}));

    // The last byte of memory: the next one is byte 0.
    pc::poke16(FarPtr{0xFFFF, 0x000F}, 0xABCD);
    EXPECT_EQ(pc::peek8(FarPtr{0, 0}), 0xAB);
    pc::poke32(FarPtr{0xFFFF, 0x000E}, 0x01020304);
    EXPECT_EQ(pc::peek32(FarPtr{0xFFFF, 0x000E}), 0x01020304u);
    EXPECT_EQ(pc::peek16(FarPtr{0, 0}), 0x0102);

    pc::boot();
    EXPECT_EQ(pc::peek32(p), 0u);   // boot clears memory
}

struct HandlerLog {
    std::string calls;
    bool interruptsOn = true;
    FarPtr saved10{};
};
HandlerLog handlerLog;

void marker(pc::Registers& regs) {
    handlerLog.calls += 'm';
    handlerLog.interruptsOn = pc::interruptsEnabled();
    regs.cx = 0x4D4D;
}

// Chains to whatever INT 10h was before, as a TSR's hook does.
void chainingHook(pc::Registers& regs) {
    handlerLog.calls += 'h';
    pc::callInterruptAt(handlerLog.saved10, regs);
}

// A boot clears only the pages written since the last one: every way of
// writing the image notes what it reaches, so the image is all zero again
// but for what the boot itself writes (the vectors, the BIOS data area).
TEST(Machine, BootLeavesNothingOfTheLastRunInTheImage) {
    pc::boot();
    std::vector<std::uint8_t> booted(pc::memory.bytes.begin(), pc::memory.bytes.end());
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        pc::poke8(FarPtr{0x2000, 0x0000}, 0x11);
        pc::poke16(FarPtr{0x0000, 0x1FFF}, 0x2222);   // across a page boundary
        pc::poke16(FarPtr{0xFFFF, 0x000F}, 0x3333);   // across 1 MiB: the high byte at 0
        pc::poke32(FarPtr{0x3000, 0x0FFE}, 0x44444444);
        pc::pokeFar(FarPtr{0x4000, 0x0FFF}, FarPtr{0x5555, 0x5555});
        // Through a host pointer, up to the end of its 64 KiB.
        std::memset(pc::hostAddress(FarPtr{0xB800, 0x0000}), 0x66, 4000);
        pc::hostAddress(FarPtr{0x5000, 0x0010})[0xFFEF] = 0x77;
        std::memset(pc::hostAddress(FarPtr{0xFFFF, 0x0008}), 0x88, 8 + 16);   // into the slack past 1 MiB
        std::memset(pc::hostAddress(FarPtr{0xF800, 0x0000}), 0x89, 0x8000);   // to the end of the image
        pc::memory.bytes[0x7F123] = 0x99;
        pc::markWritten(0x7F123, 1);
        std::memset(pc::memory.bytes.data() + 0x8FFF0, 0xAA, 0x2020);   // three pages
        pc::markWritten(0x8FFF0, 0x2020);
        pc::boot();
        EXPECT_TRUE(std::equal(booted.begin(), booted.end(), pc::memory.bytes.begin()));
    }
}

// What a boot writes is noted page by page; a whole 64 KiB block noted (a
// host pointer taken only to read, say) is cleared again by every next boot.
TEST(Machine, BootNotesNoWholeBlockWritten) {
    pc::boot();
    pc::boot();
    EXPECT_EQ(pc::memory.writtenBlocks, 0);
}

TEST(Machine, VectorsRoundTripAndChain) {
    pc::boot();
    handlerLog = HandlerLog{};
    const FarPtr address = pc::farAddressOf(marker);
    EXPECT_EQ(address.segment, pc::PROGRAM_CODE_SEGMENT);
    EXPECT_EQ(pc::farAddressOf(marker), address);
    EXPECT_NE(pc::farAddressOf(chainingHook), address);
    EXPECT_EQ(pc::handlerAt(address), marker);
    EXPECT_EQ(pc::handlerAt(FarPtr{address.segment, static_cast<std::uint16_t>(address.offset + 1)}), nullptr);

    pc::writeVector(0x60, address);
    EXPECT_EQ(pc::readVector(0x60), address);
    EXPECT_EQ(pc::peekFar(FarPtr{0, 0x60 * 4}), address);   // the table itself at 0000:0180
    pc::Registers regs;
    pc::softwareInterrupt(0x60, regs);
    EXPECT_EQ(handlerLog.calls, "m");
    EXPECT_EQ(regs.cx, 0x4D4D);

    // Hook INT 10h, chain to the BIOS: its answer comes through.
    handlerLog.saved10 = pc::readVector(0x10);
    EXPECT_EQ(handlerLog.saved10.segment, pc::ROM_SEGMENT);
    pc::writeVector(0x10, pc::farAddressOf(chainingHook));
    regs = pc::Registers{};
    regs.ax = 0x0F00;
    pc::softwareInterrupt(0x10, regs);
    EXPECT_EQ(handlerLog.calls, "mh");
    EXPECT_EQ(regs.ah(), 80);

    // An address nobody registered behaves as a bare IRET.
    regs = pc::Registers{};
    regs.ax = 0x1234;
    pc::callInterruptAt(FarPtr{0x3000, 0}, regs);
    EXPECT_EQ(regs.ax, 0x1234);
}

struct DeliveryLog {
    int delivered = 0;
};
DeliveryLog deliveryLog;
void countDelivery() { ++deliveryLog.delivered; }

TEST(Machine, InterruptFlagSaveRestoreAndWindows) {
    pc::boot();
    handlerLog = HandlerLog{};
    deliveryLog = DeliveryLog{};
    pc::interruptController.deliver = countDelivery;
    // The controller says it has a request; the windows deliver only then.
    pc::raiseWindowWork(pc::windowwork::INTERRUPT_REQUEST);
    EXPECT_TRUE(pc::interruptsEnabled());
    EXPECT_EQ(pc::saveFlags() & pc::cpuflag::INTERRUPT, pc::cpuflag::INTERRUPT);

    const std::uint16_t flags = pc::saveFlags();
    pc::disableInterrupts();
    pc::inPort(0x300);                  // a window, but IF is clear
    EXPECT_EQ(deliveryLog.delivered, 0);
    EXPECT_EQ(pc::saveFlags() & pc::cpuflag::INTERRUPT, 0);
    const std::uint16_t off = pc::saveFlags();
    pc::restoreFlags(off);              // popf that leaves IF clear
    EXPECT_EQ(deliveryLog.delivered, 0);
    pc::restoreFlags(flags);            // popf that sets IF: a window
    EXPECT_TRUE(pc::interruptsEnabled());
    EXPECT_EQ(deliveryLog.delivered, 1);
    pc::disableInterrupts();
    pc::enableInterrupts();             // sti: a window
    EXPECT_EQ(deliveryLog.delivered, 2);

    // A handler runs with IF clear; its return restores the caller's flag.
    pc::writeVector(0x60, pc::farAddressOf(marker));
    pc::Registers regs;
    pc::softwareInterrupt(0x60, regs);
    EXPECT_FALSE(handlerLog.interruptsOn);
    EXPECT_TRUE(pc::interruptsEnabled());
    pc::disableInterrupts();
    pc::softwareInterrupt(0x60, regs);
    EXPECT_FALSE(pc::interruptsEnabled());
    pc::enableInterrupts();
    pc::interruptController.deliver = nullptr;
}

struct PollLog {
    int everyWindow = 0, hostIo = 0, watch = 0;
};
PollLog pollLog;
void countEveryWindow() { ++pollLog.everyWindow; }
void countHostIo() { ++pollLog.hostIo; }
void countWatch() { ++pollLog.watch; }

// A poll registered for work bits runs only at windows that find one of them
// raised; one registered without runs at every window. HOST_IO comes after
// an idle and every PERIODIC_WINDOWS windows; a raised TIMED_WATCH reaches
// its poll every WATCH_WINDOWS-th window on the host clock and at every
// window on the virtual one.
TEST(Machine, WindowsRunThePollsWhoseWorkIsRaised) {
    pc::boot();
    pc::shutdownSerialHardware();   // its poll would take the bits this test raises
    pc::useVirtualClock(pc::DosDate{2000, 1, 1, 6}, pc::DosTime{12, 0, 0, 0});
    pollLog = PollLog{};
    pc::addDevicePoll(countHostIo, pc::windowwork::HOST_IO);
    pc::addDevicePoll(countWatch, pc::windowwork::TIMED_WATCH);
    pc::idle();
    EXPECT_EQ(pollLog.hostIo, 1) << "the window after an idle";
    for (std::uint32_t i = 0; i < 2 * pc::PERIODIC_WINDOWS; ++i) pc::interruptWindow();
    EXPECT_EQ(pollLog.hostIo, 3) << "and every PERIODIC_WINDOWS windows";
    EXPECT_EQ(pollLog.watch, 0) << "nothing watched";

    pc::raiseWindowWork(pc::windowwork::TIMED_WATCH);
    for (int i = 0; i < 10; ++i) pc::interruptWindow();
    EXPECT_EQ(pollLog.watch, 10) << "virtual clock: every window";
    pc::clearWindowWork(pc::windowwork::TIMED_WATCH);
    pollLog.watch = 0;
    const std::int64_t due = pc::localNanos() + 1000;
    pc::raiseTimedWatch(due + 500);
    pc::raiseTimedWatch(due);
    pc::raiseTimedWatch(due + 2000);   // the earliest time named counts
    for (int i = 0; i < 10; ++i) pc::interruptWindow();
    EXPECT_EQ(pollLog.watch, 0) << "virtual clock: not before the time named";
    pc::advanceClock(1000);
    for (int i = 0; i < 3; ++i) pc::interruptWindow();
    EXPECT_EQ(pollLog.watch, 3) << "every window from then on";
    pc::clearWindowWork(pc::windowwork::TIMED_WATCH);
    pc::raiseTimedWatch(pc::localNanos() + 1000000);
    pc::raiseWindowWork(pc::windowwork::TIMED_WATCH);   // no time named: from the next window on
    pc::interruptWindow();
    EXPECT_EQ(pollLog.watch, 4);
    pollLog.watch = 0;
    pc::useHostClock();
    pollLog.watch = 0;
    for (std::uint32_t i = 0; i < 4 * pc::WATCH_WINDOWS; ++i) pc::interruptWindow();
    EXPECT_EQ(pollLog.watch, 4) << "host clock: every WATCH_WINDOWS-th window";
    pc::clearWindowWork(pc::windowwork::TIMED_WATCH);

    pc::addDevicePoll(countEveryWindow);
    for (int i = 0; i < 5; ++i) pc::interruptWindow();
    EXPECT_EQ(pollLog.everyWindow, 5);
    pc::removeDevicePoll(countEveryWindow);
    EXPECT_EQ(pc::windows.work & pc::windowwork::DEVICE_POLLS, 0u) << "no poll left that runs every window";
    pc::removeDevicePoll(countHostIo);
    pc::removeDevicePoll(countWatch);
}

struct ExitLog {
    std::string order;
    int exitCode = -1;
};
ExitLog exitLog;
void exitA() { exitLog.order += 'a'; }
void exitB() { exitLog.order += 'b'; }
void exitC() { exitLog.order += 'c'; }
struct Terminated {
    int code;
};
void throwingHook(int code) { throw Terminated{code}; }

TEST(Machine, ExitActionsRunInReverseOrderOnce) {
    pc::boot();
    exitLog = ExitLog{};
    pc::registerExitAction(exitA);
    pc::registerExitAction(exitB);
    pc::registerExitAction(exitC);
    pc::runExitActions();
    EXPECT_EQ(exitLog.order, "cba");
    pc::runExitActions();
    EXPECT_EQ(exitLog.order, "cba");

    pc::registerExitAction(exitA);
    pc::registerExitAction(exitB);
    pc::setTerminateHook(throwingHook);
    try {
        pc::terminate(0x1FE);
    } catch (const Terminated& t) {
        exitLog.exitCode = t.code;
    }
    pc::setTerminateHook(nullptr);
    EXPECT_EQ(exitLog.order, "cbaba");
    EXPECT_EQ(exitLog.exitCode, 0xFE);   // DOS keeps only AL

    // boot forgets the actions of the previous program.
    pc::registerExitAction(exitC);
    pc::boot();
    pc::runExitActions();
    EXPECT_EQ(exitLog.order, "cbaba");
}

}  // namespace
