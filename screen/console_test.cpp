#include "screen/console.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "door/program_reset.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/faults.h"
#include "platform/multitasker.h"
#include "platform/settings.h"
#include "platform/speaker.h"
#include "platform/video_bios.h"
#include "util/program_state.h"

namespace {

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::useVirtualClock(pc::DosDate{2026, 12, 22, 2}, pc::DosTime{12, 0, 0, 0});
        resetProgramState();
    }
    void TearDown() override { pc::runExitActions(); }
};

void install(pc::AdapterProfile profile, void (*change)(pc::VideoBios&) = nullptr) {
    pc::VideoBios answers = pc::profileAnswers(profile);
    if (change != nullptr) change(answers);
    pc::installVideoBios(answers);
}

}  // namespace

TEST_F(ConsoleTest, DetectsEachAdapterProfile) {
    struct Case {
        const char* name;
        pc::AdapterProfile profile;
        void (*change)(pc::VideoBios&);
        std::uint16_t adapter;
        std::uint8_t colorFlag, isEgaVga, notMda, snowCheck, colorMode, rows;
        std::uint16_t screenSegment;
    };
    const Case cases[] = {
        {"vga colour", pc::AdapterProfile::VGA, nullptr, ADAPTER_VGA, 1, 1, 1, 0, 1, 25, 0xB800},
        {"vga mono", pc::AdapterProfile::VGA_MONO, nullptr, ADAPTER_VGA, 0, 1, 1, 0, 0, 25, 0xB000},
        {"mcga", pc::AdapterProfile::MCGA, nullptr, ADAPTER_MCGA, 1, 0, 1, 0, 1, 25, 0xB800},
        {"ega without the display combination call, mono BH",
         pc::AdapterProfile::EGA, [](pc::VideoBios& b) { b.egaMono = 1; }, ADAPTER_EGA, 0, 1, 1, 0, 1, 25, 0xB800},
        {"cga from the equipment word", pc::AdapterProfile::CGA, nullptr, ADAPTER_CGA, 1, 0, 1, 1, 1, 25, 0xB800},
        {"mda from the equipment word", pc::AdapterProfile::MDA, nullptr, ADAPTER_MDA, 0, 0, 0, 0, 0, 25, 0xB000},
        {"no display", pc::AdapterProfile::NONE, nullptr, ADAPTER_NONE, 1, 0, 1, 0, 1, 25, 0xB800},
        {"mode 2 on a colour card", pc::AdapterProfile::VGA, [](pc::VideoBios& b) { b.videoMode = 2; },
         ADAPTER_VGA, 0, 1, 1, 0, 0, 25, 0xB800},
        {"pga and unknown codes count as cga", pc::AdapterProfile::VGA, [](pc::VideoBios& b) { b.displayCode = 0x06; },
         ADAPTER_CGA, 1, 0, 1, 1, 1, 25, 0xB800},
        {"43-line ega keeps its rows", pc::AdapterProfile::VGA, [](pc::VideoBios& b) { b.lastRowByte = 42; },
         ADAPTER_VGA, 1, 1, 1, 0, 1, 42, 0xB800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetProgramState();
        install(c.profile, c.change);
        initVideo();
        EXPECT_EQ(videoInfo.adapter, c.adapter);
        EXPECT_EQ(detectedColorFlag(), c.colorFlag);
        EXPECT_EQ(videoInfo.isEgaVga, c.isEgaVga);
        EXPECT_EQ(videoInfo.notMda, c.notMda);
        EXPECT_EQ(videoInfo.snowCheck, c.snowCheck);
        EXPECT_EQ(videoInfo.colorMode, c.colorMode);
        EXPECT_EQ(videoInfo.rows, c.rows);
        EXPECT_EQ(videoInfo.screen.segment, c.screenSegment);
        EXPECT_EQ(videoInfo.screen.offset, 0);
    }
}

TEST_F(ConsoleTest, CalibrationCountsTenMillisecondsOfPasses) {
    const std::int64_t started = pc::localNanos();
    const std::uint64_t passesBefore = pc::clock.spinPasses;
    calibrateDelay();
    // The unit is known without spinning: start-up waits for no tick.
    EXPECT_EQ(pc::localNanos(), started);
    EXPECT_EQ(pc::clock.spinPasses, passesBefore);
    // A pass costs 10 us on the virtual clock: 21,969 passes in four ticks,
    // a unit of 999 (21,969 x 455 / 10,000).
    EXPECT_EQ(videoInfo.delayUnit, 999);
    // Counting the same passes against the tick count finds the same unit.
    EXPECT_NEAR(measureDelayUnit(), videoInfo.delayUnit, 5);
    const std::uint64_t passes = pc::clock.spinPasses;
    spinDelay(0);
    EXPECT_EQ(pc::clock.spinPasses, passes);
}

TEST_F(ConsoleTest, TheUnitFollowsWhatAPassCosts) {
    struct Case {
        std::int64_t passNanos;
        std::uint16_t unit;
    };
    // 2.5 us: 87,878 passes in four ticks, more than the 16-bit counter
    // holds; it wraps as the measurement's does (22,342 x 455 / 10,000).
    constexpr Case CASES[] = {{20000, 499}, {5000, 1999}, {2500, 1016}, {10'000'000, 0}};
    for (const Case& c : CASES) {
        pc::clock.spinPassNanos = c.passNanos;
        calibrateDelay();
        EXPECT_EQ(videoInfo.delayUnit, c.unit) << c.passNanos;
        if (c.passNanos >= 5000) { EXPECT_NEAR(measureDelayUnit(), c.unit, 5) << c.passNanos; }
    }
    pc::clock.spinPassNanos = pc::Clock{}.spinPassNanos;
}

TEST_F(ConsoleTest, MeasurementNearMidnightWaitsForTheWrap) {
    pc::setTickCount(pc::TICKS_PER_DAY - 100);
    EXPECT_NEAR(measureDelayUnit(), 999, 5);
    EXPECT_LT(pc::biosTickCount(), 100u);   // finished on the new day
    pc::setTickCount(pc::TICKS_PER_DAY - 100);
    calibrateDelay();   // nothing to measure, nothing to wait for
    EXPECT_EQ(pc::biosTickCount(), pc::TICKS_PER_DAY - 100);
    EXPECT_EQ(videoInfo.delayUnit, 999);
}

TEST_F(ConsoleTest, ADelayUnitSettingStandsForTheCalibration) {
    struct Case {
        const char* value;
        std::uint16_t unit;
    };
    constexpr Case CASES[] = {{"1234", 1234}, {"65535", 65535}, {"0", 999}, {"65536", 999}, {"fast", 999}};
    for (const Case& c : CASES) {
        pc::overrideSetting(DELAY_UNIT_SETTING, c.value);
        calibrateDelay();
        EXPECT_EQ(videoInfo.delayUnit, c.unit) << c.value;
    }
    pc::overrideSetting(DELAY_UNIT_SETTING, nullptr);
}

// Every pause the library makes, at the unit start-up works out: the
// carrier check's step (10 units), the bell (15), the low beep (20), the
// shell's pause after its tone (80), the fatal message's pause (300).
struct PauseCase {
    const char* name;
    void (*run)();
    double millis;
};
const PauseCase PAUSES[] = {
    {"carrier check step", [] { spinDelay(10); }, 100},
    {"bell", [] { playTone(1000, 15); }, 150},
    {"low beep", [] { lowBeep(); }, 200},
    {"shell pause", [] { spinDelay(80); }, 800},
    {"fatal pause", [] { spinDelay(300); }, 3000},
};

TEST_F(ConsoleTest, PausesKeepTheirLengths) {
    calibrateDelay();
    for (const PauseCase& c : PAUSES) {
        const std::int64_t start = pc::localNanos();
        c.run();
        EXPECT_NEAR(static_cast<double>(pc::localNanos() - start) / 1e6, c.millis, c.millis * 0.05) << c.name;
    }
}

// The same in real time, where passes are paced with sleeps: none ends
// early, whatever the machine's load (a late one is the benchmark's to
// judge: bench/delay_bench.cpp holds each pause within 5%).
TEST_F(ConsoleTest, NoPauseEndsEarlyOnTheHostClock) {
    pc::useHostClock();
    calibrateDelay();
    for (const PauseCase& c : PAUSES) {
        if (c.millis > 200) continue;
        const std::int64_t start = pc::monotonicNanos();
        c.run();
        EXPECT_GE(static_cast<double>(pc::monotonicNanos() - start) / 1e6, c.millis * 0.95) << c.name;
    }
}

TEST_F(ConsoleTest, CriticalErrorsFailTheCallAndAreRecorded) {
    installBreakHandlers();
    struct Case {
        std::uint8_t criticalCode;
        std::uint8_t allowed;   // AH bits the raise offers
        std::uint8_t action;
    };
    // The platform offers retry on disk errors; a handler call with retry
    // not allowed is made directly.
    pc::Fault fault;
    fault.kind = pc::FaultKind::OPEN;
    fault.effect = pc::FaultEffect::CRITICAL_ERROR;
    fault.criticalCode = 0x02;
    pc::injectFault(fault);
    EXPECT_EQ(dos::openFile("/dev/null", dos::open::READ), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::FAIL_ON_INT24);
    EXPECT_EQ(criticalErrorInfo.lastCode, 0x02);
    EXPECT_EQ(criticalErrorInfo.suggestedAction, 2);

    pc::Registers regs;
    regs.di = 0x000C;
    regs.setAh(0x08);   // fail only
    criticalErrorHandler(regs);
    EXPECT_EQ(regs.al(), 3);
    EXPECT_EQ(criticalErrorInfo.lastCode, 0x0C);
    EXPECT_EQ(criticalErrorInfo.suggestedAction, 4);

    regs.di = 0x0024;   // answered with Retry, nothing recorded
    criticalErrorHandler(regs);
    EXPECT_EQ(regs.al(), 1);
    EXPECT_EQ(criticalErrorInfo.lastCode, 0x0C);
}

TEST_F(ConsoleTest, BreakHandlersGoBackAtExitAndRestoreIsSafeTwice) {
    const pc::FarPtr original1B = dos::getVector(0x1B), original23 = dos::getVector(0x23),
                     original24 = dos::getVector(0x24);
    restoreBreakHandlers();   // never installed: nothing changes
    EXPECT_EQ(dos::getVector(0x23), original23);

    initConsole();
    EXPECT_EQ(dos::getBreakCheck(), 0);
    EXPECT_EQ(dos::getVector(0x1B), pc::farAddressOf(ignoreBreak));
    EXPECT_EQ(dos::getVector(0x23), pc::farAddressOf(ignoreBreak));
    EXPECT_EQ(dos::getVector(0x24), pc::farAddressOf(criticalErrorHandler));
    restoreBreakHandlers();
    restoreBreakHandlers();
    EXPECT_EQ(dos::getVector(0x1B), original1B);
    EXPECT_EQ(dos::getVector(0x24), original24);
    reinstallBreakHandlers();
    pc::runExitActions();   // the exit action initConsole registered
    EXPECT_EQ(dos::getVector(0x23), original23);
    EXPECT_EQ(dos::getVector(0x24), original24);
}

TEST_F(ConsoleTest, MultitaskersAreDetectedAndGivenTheSlice) {
    struct Case {
        pc::SimulatedMultitasker simulated;
        std::uint16_t kind;
    };
    const Case cases[] = {
        {pc::SimulatedMultitasker::NONE, MULTITASKER_NONE},
        {pc::SimulatedMultitasker::DOUBLEDOS, MULTITASKER_DOUBLEDOS},
        {pc::SimulatedMultitasker::DESQVIEW, MULTITASKER_DESQVIEW},
        {pc::SimulatedMultitasker::PCMOS, MULTITASKER_PCMOS},
        {pc::SimulatedMultitasker::WINDOWS, MULTITASKER_WINDOWS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        resetProgramState();
        pc::simulateMultitasker(c.simulated);
        initVideo();
        detectMultitasker();
        EXPECT_EQ(multitaskerInfo.kind, c.kind);
        const std::uint64_t idles = pc::clock.idleCalls;
        giveTimeSlice();
        giveTimeSlice();
        if (c.kind == MULTITASKER_NONE) {
            EXPECT_EQ(pc::clock.idleCalls, idles + 2);   // the host gets the slice instead
        } else {
            EXPECT_EQ(pc::multitasker.timeSlices, 2u);
        }
    }
}

TEST_F(ConsoleTest, ToneSoundsTheSpeakerForItsDuration) {
    calibrateDelay();
    playTone(1000, 15);
    ASSERT_EQ(pc::speaker.tones.size(), 1u);
    EXPECT_EQ(pc::speaker.tones[0].frequency, 1193182u / (1193181u / 1000u));
    EXPECT_NEAR(static_cast<double>(pc::speaker.tones[0].lengthNanos), 150e6, 2e6);
    playTone(18, 5);   // too low to sound
    EXPECT_EQ(pc::speaker.tones.size(), 1u);
}
