// Multitaskers the program may run under. None answers on a real host; tests
// simulate one (setting DOS_MULTITASKER or simulateMultitasker) and then see
// the detection calls answered and the time slices given up counted.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace pc {

enum class SimulatedMultitasker : std::uint8_t { NONE, DOUBLEDOS, DESQVIEW, PCMOS, WINDOWS };

struct Multitasker {
    SimulatedMultitasker kind = SimulatedMultitasker::NONE;
    std::uint64_t timeSlices = 0;   // time slices the program gave up to it
};
extern Multitasker multitasker;

void simulateMultitasker(SimulatedMultitasker kind);
// Point INT 15h and INT 2Fh at the platform's handlers (boot); they answer the
// detection calls only while a multitasker is simulated. Boot has just reset
// `multitasker`, so this is also where the DOS_MULTITASKER setting is applied.
void installMultitaskerVectors();
// Give up a time slice to the simulated multitasker: counts it and idles.
void multitaskerTimeSlice();
// Parse a DOS_MULTITASKER value (none, doubledos, desqview, pcmos, windows);
// false for an unknown name.
bool parseMultitasker(const char* name, SimulatedMultitasker& kind);

// The handlers behind INT 15h and INT 2Fh (installMultitaskerVectors), and
// PC-MOS's service entry: a far call target whose address the DOS services
// store 18h bytes before the InDOS flag (romAddressOf(pcmosService)).
void int15(Registers& regs);
void int2f(Registers& regs);
void pcmosService(Registers& regs);

}  // namespace pc
