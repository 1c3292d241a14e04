#include "platform/multitasker.h"

#include <strings.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/platform_state.h"
#include "platform/settings.h"

namespace pc {

PLATFORM_STATE(Multitasker, multitasker);

namespace {

struct MultitaskerName {
    const char* name;
    SimulatedMultitasker kind;
};
constexpr MultitaskerName MULTITASKER_NAMES[] = {
    {"none", SimulatedMultitasker::NONE},         {"doubledos", SimulatedMultitasker::DOUBLEDOS},
    {"desqview", SimulatedMultitasker::DESQVIEW}, {"pcmos", SimulatedMultitasker::PCMOS},
    {"windows", SimulatedMultitasker::WINDOWS},
};

// What DESQview's INT 15h AX=1022h puts in BX; callers only test it for 0.
inline constexpr std::uint16_t DESQVIEW_VERSION = 0x0A01;
// INT 2Fh AX=1600h under Windows 3.1 enhanced mode: AL major, AH minor.
inline constexpr std::uint8_t WINDOWS_MAJOR = 0x03;
inline constexpr std::uint8_t WINDOWS_MINOR = 0x0A;
// The AT BIOS's answer to an INT 15h function it does not have.
inline constexpr std::uint8_t BIOS_UNSUPPORTED = 0x86;

}  // namespace

bool parseMultitasker(const char* name, SimulatedMultitasker& kind) {
    if (name == nullptr) return false;
    for (const MultitaskerName& entry : MULTITASKER_NAMES) {
        if (strcasecmp(name, entry.name) == 0) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

void simulateMultitasker(SimulatedMultitasker kind) { multitasker.kind = kind; }

void multitaskerTimeSlice() {
    ++multitasker.timeSlices;
    // The slice would go to the other tasks; here the host gets it.
    idle();
}

// INT 15h: the BIOS's system services, with DESQview's hooks when it runs.
void int15(Registers& regs) {
    const bool desqview = multitasker.kind == SimulatedMultitasker::DESQVIEW;
    if (desqview && regs.ax == 0x1022) {   // get version
        regs.bx = DESQVIEW_VERSION;
        regs.setCarry(false);
        return;
    }
    if (desqview && regs.ax == 0x1000) {   // give up the time slice
        multitaskerTimeSlice();
        return;
    }
    regs.setAh(BIOS_UNSUPPORTED);
    regs.setCarry(true);
}

// INT 2Fh: the multiplex interrupt. With nothing installed every call
// returns as it came (AL 0 says "not installed" to the install checks).
void int2f(Registers& regs) {
    if (multitasker.kind != SimulatedMultitasker::WINDOWS) return;
    if (regs.ax == 0x1600) {   // enhanced-mode install check
        regs.setAl(WINDOWS_MAJOR);
        regs.setAh(WINDOWS_MINOR);
    } else if (regs.ax == 0x1680) {   // release the VM's time slice
        multitaskerTimeSlice();
        regs.setAl(0);
    }
}

// PC-MOS's far-call service entry; function 07h gives up the time slice.
void pcmosService(Registers& regs) {
    if (regs.ah() == 0x07) multitaskerTimeSlice();
}

void installMultitaskerVectors() {
    writeVector(0x15, romAddressOf(int15));
    writeVector(0x2F, romAddressOf(int2f));
    if (const char* name = setting("MULTITASKER")) {
        SimulatedMultitasker kind = SimulatedMultitasker::NONE;
        if (parseMultitasker(name, kind)) {
            simulateMultitasker(kind);
        } else {
            std::fprintf(stderr, "DOS_MULTITASKER: unknown multitasker '%s', running without one\n", name);
        }
    }
}

}  // namespace pc
