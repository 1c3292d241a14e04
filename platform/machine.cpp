#include "platform/machine.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/dos_exec.h"
#include "platform/dos_exit_report.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "platform/host_file_calls.h"
#include "platform/keyboard.h"
#include "platform/line_transports.h"
#include "platform/lock_probe.h"
#include "platform/multitasker.h"
#include "platform/platform_state.h"
#include "platform/ports.h"
#include "platform/printer.h"
#include "platform/serial_board.h"
#include "platform/settings.h"
#include "platform/speaker.h"
#include "platform/uart.h"
#include "platform/video_bios.h"

namespace pc {

PLATFORM_KEPT(Memory, memory, "boot clears the pages written since the last boot, not the whole megabyte");
PLATFORM_STATE(Cpu, cpu);
PLATFORM_STATE(Windows, windows);
PLATFORM_STATE(InterruptController, interruptController);

namespace {

// Far addresses handed out for handlers. Each gets a 16-byte slot, like a
// small stub in its segment, so that distinct handlers have distinct addresses.
struct HandlerTable {
    std::vector<InterruptHandler> program;   // PROGRAM_CODE_SEGMENT:index*16
    std::vector<InterruptHandler> rom;       // ROM_SEGMENT:index*16
};
PLATFORM_KEPT(HandlerTable, handlers,
              "a handler's far address is its own for the whole process, as its code's would be: a boot hands the "
              "same addresses out again");

struct RegisteredPoll {
    DevicePoll poll;
    std::uint32_t workBits;   // the window work it runs for
};
PLATFORM_STATE(std::vector<RegisteredPoll>, devicePolls);
PLATFORM_STATE(std::vector<ExitAction>, exitActions);
PLATFORM_STATE(bool, exiting);

FarPtr addressIn(std::vector<InterruptHandler>& table, std::uint16_t segment, InterruptHandler handler) {
    auto it = std::find(table.begin(), table.end(), handler);
    std::size_t index = static_cast<std::size_t>(it - table.begin());
    if (it == table.end()) {
        table.push_back(handler);
    }
    // 4096 slots per segment is far more than the program has handlers.
    return FarPtr{segment, static_cast<std::uint16_t>(index * 16)};
}

InterruptHandler lookup(const std::vector<InterruptHandler>& table, std::uint16_t offset) {
    if (offset % 16 != 0) return nullptr;
    const std::size_t index = offset / 16;
    return index < table.size() ? table[index] : nullptr;
}

// Default handlers that do nothing but return (INT 1Bh, 1Ch, and DOS's 23h
// while the program has not hooked it: on the host, Ctrl-C reaches the program
// as a key or a signal, never as INT 23h from DOS).
void iretHandler(Registers&) {}

// DOS's own critical-error handler would ask "Abort, Retry, Fail?" on the
// console. The platform answers Fail itself (design: no handler installed).
void defaultCriticalError(Registers& regs) { regs.setAl(3); }

}  // namespace

// ---------------------------------------------------------------- memory

std::uint8_t peek8(FarPtr p) { return memory.bytes[p.linear()]; }

std::uint16_t peek16(FarPtr p) {
    const std::uint32_t a = p.linear();
    return static_cast<std::uint16_t>(memory.bytes[a] | (memory.bytes[(a + 1) & (MEMORY_SIZE - 1)] << 8));
}

std::uint32_t peek32(FarPtr p) {
    const std::uint32_t a = p.linear();
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | memory.bytes[(a + i) & (MEMORY_SIZE - 1)];
    return v;
}

void poke8(FarPtr p, std::uint8_t value) {
    markPageWritten(p.linear());
    memory.bytes[p.linear()] = value;
}

void poke16(FarPtr p, std::uint16_t value) {
    const std::uint32_t a = p.linear();
    const std::uint32_t high = (a + 1) & (MEMORY_SIZE - 1);
    markPageWritten(a);
    markPageWritten(high);
    memory.bytes[a] = static_cast<std::uint8_t>(value);
    memory.bytes[high] = static_cast<std::uint8_t>(value >> 8);
}

void poke32(FarPtr p, std::uint32_t value) {
    const std::uint32_t a = p.linear();
    markPageWritten(a);
    markPageWritten((a + 3) & (MEMORY_SIZE - 1));
    for (int i = 0; i < 4; ++i) memory.bytes[(a + i) & (MEMORY_SIZE - 1)] = static_cast<std::uint8_t>(value >> (8 * i));
}

FarPtr peekFar(FarPtr p) {
    return FarPtr{peek16(FarPtr{p.segment, static_cast<std::uint16_t>(p.offset + 2)}), peek16(p)};
}

void pokeFar(FarPtr p, FarPtr value) {
    poke16(p, value.offset);
    poke16(FarPtr{p.segment, static_cast<std::uint16_t>(p.offset + 2)}, value.segment);
}

// ---------------------------------------------------------------- CPU

void disableInterrupts() { cpu.interruptFlag = false; }

void enableInterrupts() {
    cpu.interruptFlag = true;
    interruptWindow();
}

std::uint16_t saveFlags() { return cpu.interruptFlag ? cpuflag::INTERRUPT : 0; }

void restoreFlags(std::uint16_t f) {
    const bool wasOff = !cpu.interruptFlag;
    cpu.interruptFlag = (f & cpuflag::INTERRUPT) != 0;
    if (wasOff && cpu.interruptFlag) interruptWindow();
}

bool interruptsEnabled() { return cpu.interruptFlag; }

// ---------------------------------------------------------------- vectors

FarPtr farAddressOf(InterruptHandler handler) {
    return addressIn(handlers.program, PROGRAM_CODE_SEGMENT, handler);
}

FarPtr romAddressOf(InterruptHandler handler) { return addressIn(handlers.rom, ROM_SEGMENT, handler); }

InterruptHandler handlerAt(FarPtr address) {
    if (address.segment == PROGRAM_CODE_SEGMENT) return lookup(handlers.program, address.offset);
    if (address.segment == ROM_SEGMENT) return lookup(handlers.rom, address.offset);
    return nullptr;
}

FarPtr readVector(std::uint8_t vector) { return peekFar(FarPtr{0, static_cast<std::uint16_t>(vector * 4)}); }

void writeVector(std::uint8_t vector, FarPtr target) {
    pokeFar(FarPtr{0, static_cast<std::uint16_t>(vector * 4)}, target);
}

void callInterruptAt(FarPtr target, Registers& regs) {
    const InterruptHandler handler = handlerAt(target);
    if (handler == nullptr) return;   // IRET
    const bool savedIf = cpu.interruptFlag;
    cpu.interruptFlag = false;
    ++cpu.handlerDepth;
    handler(regs);
    --cpu.handlerDepth;
    cpu.interruptFlag = savedIf;
}

void softwareInterrupt(std::uint8_t vector, Registers& regs) {
    interruptWindow();
    callInterruptAt(readVector(vector), regs);
}

Registers callInterrupt(std::uint8_t vector, Registers regs) {
    softwareInterrupt(vector, regs);
    return regs;
}

// ---------------------------------------------------------------- windows

void busyWindow() {
    std::uint32_t work = windows.work;
    if ((work & windowwork::TIMED_WATCH) != 0) {
        const bool passBy = clock.kind == ClockKind::HOST ? ++windows.sinceWatch < WATCH_WINDOWS
                                                          : clock.virtualNanos < windows.watchFrom;
        if (passBy) {
            work &= ~windowwork::TIMED_WATCH;   // not this window
            if (work == 0) return;
        } else {
            windows.sinceWatch = 0;
        }
    }
    if ((work & ~windowwork::INTERRUPT_REQUEST) != 0) {
        // Taken before the polls run: a poll's own windows (a DOS call from
        // it) must not host-poll again for the same reason.
        clearWindowWork(windowwork::HOST_IO);
        windows.polling = work;
        // Polls may add devices' polls or remove their own: walk by index and
        // take each entry before calling it, so neither invalidates the walk (a
        // poll that a removal moves down waits for the next window).
        for (std::size_t i = 0; i < devicePolls.size(); ++i) {
            const RegisteredPoll entry = devicePolls[i];
            if ((entry.workBits & work) != 0) entry.poll();
        }
    }
    if (cpu.interruptFlag && (windows.work & windowwork::INTERRUPT_REQUEST) != 0 &&
        interruptController.deliver != nullptr) {
        interruptController.deliver();
    }
}

void startWindowPeriod() {
    windows.untilPeriodic = PERIODIC_WINDOWS;
    ++windows.periods;
    raiseWindowWork(windowwork::HOST_IO);
}

namespace {

void noteEveryWindowPolls() {
    const bool any = std::any_of(devicePolls.begin(), devicePolls.end(), [](const RegisteredPoll& entry) {
        return (entry.workBits & windowwork::DEVICE_POLLS) != 0;
    });
    if (any) raiseWindowWork(windowwork::DEVICE_POLLS);
    else clearWindowWork(windowwork::DEVICE_POLLS);
}

}  // namespace

void addDevicePoll(DevicePoll poll, std::uint32_t workBits) {
    const auto it = std::find_if(devicePolls.begin(), devicePolls.end(),
                                 [poll](const RegisteredPoll& entry) { return entry.poll == poll; });
    if (it == devicePolls.end()) devicePolls.push_back(RegisteredPoll{poll, workBits});
    else it->workBits = workBits;
    noteEveryWindowPolls();
}

void removeDevicePoll(DevicePoll poll) {
    devicePolls.erase(std::remove_if(devicePolls.begin(), devicePolls.end(),
                                     [poll](const RegisteredPoll& entry) { return entry.poll == poll; }),
                      devicePolls.end());
    noteEveryWindowPolls();
}

// ---------------------------------------------------------------- exit

void registerExitAction(ExitAction action) { exitActions.push_back(action); }

void runExitActions() {
    if (exiting) return;
    exiting = true;
    while (!exitActions.empty()) {
        const ExitAction action = exitActions.back();
        exitActions.pop_back();
        action();
    }
    exiting = false;
}

namespace {
PLATFORM_STATE(TerminateHook, terminateHook);
}

void setTerminateHook(TerminateHook hook) { terminateHook = hook; }

std::uint32_t processSeed() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    return (pid * 2654435761u) ^ static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(now.tv_sec);
}

void terminate(int exitCode) {
    runExitActions();
    writeExitReport(exitCode & 0xFF);
    std::fflush(nullptr);
    if (terminateHook != nullptr) {
        terminateHook(exitCode & 0xFF);
    }
    std::exit(exitCode & 0xFF);
}

// ---------------------------------------------------------------- boot

namespace {

// The pages written since the last boot back to zero, in place: the whole
// megabyte cleared (or a fresh image copied) would be most of the cost of a
// short in-process run, and anonymous pages given back to the kernel cost
// more in page faults when the run touches them again than the clear saves.
void clearWrittenPages() {
    constexpr std::size_t BLOCK_BYTES = std::size_t{1} << IMAGE_BLOCK_SHIFT;
    constexpr std::size_t PAGE_BYTES = std::size_t{1} << IMAGE_PAGE_SHIFT;
    constexpr std::size_t PAGES_PER_BLOCK = BLOCK_BYTES / PAGE_BYTES;
    for (std::size_t block = 0; block < IMAGE_BLOCKS; ++block) {
        std::uint8_t* const start = memory.bytes.data() + block * BLOCK_BYTES;
        if ((memory.writtenBlocks >> block) & 1u) {
            std::memset(start, 0, BLOCK_BYTES);
            continue;
        }
        for (std::size_t page = 0; page < PAGES_PER_BLOCK; ++page) {
            if (memory.writtenPages[block * PAGES_PER_BLOCK + page] != 0) {
                std::memset(start + page * PAGE_BYTES, 0, PAGE_BYTES);
            }
        }
    }
    memory.writtenPages = {};
    memory.writtenBlocks = 0;
    // The slack past 1 MiB, which a pointer from the last block may reach.
    std::memset(memory.bytes.data() + MEMORY_SIZE, 0, memory.bytes.size() - MEMORY_SIZE);
}

// What the last run holds on the host and the list resets, given back
// first: the lines' transports, the printers' files and commands, the bell.
// Boot installs each device again after the reset. (The UARTs need no
// removal: their records are reset, and so are the port claims and interrupt
// lines they held. The heaps and the DOS process hold host resources too,
// and their own resets below give them back.)
void releaseHostResources() {
    closeLineTransports();
    closePrinters();
    resetSpeaker();
}

}  // namespace

void boot() {
    releaseHostResources();
    clearWrittenPages();
    // Every platform record fresh, but for the clock a test selected before
    // the boot: its kind, and the time of a virtual one.
    const ClockKind clockKind = clock.kind;
    const std::int64_t virtualNanos = clock.virtualNanos;
    resetPlatformState();
    clock.kind = clockKind;
    clock.virtualNanos = virtualNanos;

    // Every vector starts as a bare IRET in ROM; then the BIOS and DOS
    // services. The table is 256 far pointers at 0000:0000, offset word then
    // segment word, filled at once: every in-process run boots.
    const FarPtr iret = romAddressOf(iretHandler);
    constexpr std::uint32_t VECTOR_TABLE_BYTES = 256 * 4;
    markWritten(0, VECTOR_TABLE_BYTES);
    for (std::uint32_t at = 0; at < VECTOR_TABLE_BYTES; at += 4) {
        memory.bytes[at] = static_cast<std::uint8_t>(iret.offset);
        memory.bytes[at + 1] = static_cast<std::uint8_t>(iret.offset >> 8);
        memory.bytes[at + 2] = static_cast<std::uint8_t>(iret.segment);
        memory.bytes[at + 3] = static_cast<std::uint8_t>(iret.segment >> 8);
    }
    writeVector(0x10, romAddressOf(int10));
    writeVector(0x11, romAddressOf(int11));
    writeVector(0x21, romAddressOf(dos::int21));
    writeVector(0x24, romAddressOf(defaultCriticalError));
    installKeyboardBios();

    // DOS_CLOCK=virtual[:YYYY-MM-DD[THH:MM[:SS]]] runs the program on the virtual clock.
    if (const char* clockSetting = setting("CLOCK"); clockSetting && std::strncmp(clockSetting, "virtual", 7) == 0) {
        DosDate date{2000, 1, 1, 6};
        DosTime time{};
        unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        const int n = std::sscanf(clockSetting + 7, ":%u-%u-%uT%u:%u:%u", &y, &mo, &d, &h, &mi, &s);
        if (n >= 3) date = DosDate{static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(mo), static_cast<std::uint8_t>(d), 0};
        if (n >= 5) time = DosTime{static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(mi), static_cast<std::uint8_t>(n >= 6 ? s : 0), 0};
        useVirtualClock(date, time);
    } else if (clock.kind == ClockKind::HOST) {
        useHostClock();
    }
    resetPorts();
    resetSpeaker();
    installSerialHardware();   // the PIC pair and the UARTs of COM1-COM4, with their lines
    AdapterProfile profile = AdapterProfile::VGA;
    if (const char* name = setting("VIDEO")) {
        if (!parseAdapterProfile(name, profile)) {
            std::fprintf(stderr, "DOS_VIDEO: unknown adapter profile '%s', using vga\n", name);
        }
    }
    installVideoBios(profileAnswers(profile));
    installPrinters();   // after the video BIOS: both fill the equipment word
    installMultitaskerVectors();
    resetArena();
    clearFaults();
    faultsFromSetting();
    hostFileCalls = HostFileCalls{};   // what the devices opened above is not the board's
    // Before any file is opened: the board's folders must keep the locks
    // that sharing between nodes stands on (lock_probe.h).
    if (std::string refusal; !boardFoldersKeepLocks(refusal)) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        std::fflush(stderr);
        ::_exit(LOCK_PROBE_REFUSED_STATUS);
    }
    dos::resetProcess();
    dos::resetExec();
    startHostConsole();
    updateTickCount();
}

}  // namespace pc
