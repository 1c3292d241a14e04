// Multitaskers the program may run under. None answers on a real host; tests
// simulate one (setting DOS_MULTITASKER or simulateMultitasker) and then see
// the detection calls answered and the time slices given up counted.
#pragma once

#include <cstdint>

namespace pc {

enum class SimulatedMultitasker : std::uint8_t { NONE, DOUBLEDOS, DESQVIEW, PCMOS, WINDOWS };

struct Multitasker {
    SimulatedMultitasker kind = SimulatedMultitasker::NONE;
    std::uint64_t timeSlices = 0;   // time slices the program gave up to it
};
extern Multitasker multitasker;

void simulateMultitasker(SimulatedMultitasker kind);
// Point INT 15h and INT 2Fh at the platform's handlers (boot); they answer the
// detection calls only while a multitasker is simulated.
void installMultitaskerVectors();
// Give up a time slice to the simulated multitasker: counts it and idles.
void multitaskerTimeSlice();

}  // namespace pc
