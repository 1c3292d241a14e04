// The spin delays in real time: the unit door start-up works out from a
// pass's cost against a measurement of the very loop spinDelay runs, and
// each pause the library makes (the carrier check's step, the bell, the low
// beep, the shell's pause) against its length. Each figure is the best of
// five, as a loaded machine only makes a pause late; targets within 5%.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench/bench_result.h"
#include "door/program_reset.h"
#include "platform/clock.h"
#include "screen/console.h"

namespace {

constexpr int TRIES = 5;

struct Pause {
    const char* name;
    void (*run)();
    double millis;
};
const Pause PAUSES[] = {
    {"delay.carrier_step", [] { spinDelay(10); }, 100},
    {"delay.bell", [] { playTone(1000, 15); }, 150},
    {"delay.low_beep", [] { lowBeep(); }, 200},
    {"delay.shell_pause", [] { spinDelay(80); }, 800},
};

}  // namespace

int main() {
    resetProgramState();
    pc::useHostClock();
    calibrateDelay();
    bool met = true;
    std::uint16_t measured = 0;
    for (int attempt = 0; attempt < TRIES; ++attempt) measured = std::max(measured, measureDelayUnit());
    met &= printResult("delay.unit/low", measured, "passes", videoInfo.delayUnit, 0.95, Bound::AT_LEAST);
    met &= printResult("delay.unit/high", measured, "passes", videoInfo.delayUnit, 1.05, Bound::AT_MOST);
    for (const Pause& p : PAUSES) {
        double best = 1e9;
        for (int attempt = 0; attempt < TRIES; ++attempt) {
            const std::int64_t start = pc::monotonicNanos();
            p.run();
            best = std::min(best, static_cast<double>(pc::monotonicNanos() - start) / 1e6);
        }
        met &= printResult(p.name, best, "ms", p.millis, 1.05, Bound::AT_MOST);
        met &= printResult((std::string(p.name) + "/early").c_str(), best, "ms", p.millis, 0.95, Bound::AT_LEAST);
    }
    return met ? 0 : 1;
}
