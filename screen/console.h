// Console start-up: display detection, the busy-wait calibration, the
// multitasker the program runs under, and the handlers that keep Ctrl-Break,
// Ctrl-C and DOS critical errors from ending the program.
#pragma once

#include <cstdint>

#include "platform/machine.h"

inline constexpr std::uint16_t ADAPTER_NONE = 0;
inline constexpr std::uint16_t ADAPTER_MDA = 1;
inline constexpr std::uint16_t ADAPTER_CGA = 2;
inline constexpr std::uint16_t ADAPTER_EGA = 3;
inline constexpr std::uint16_t ADAPTER_VGA = 4;
inline constexpr std::uint16_t ADAPTER_MCGA = 5;

inline constexpr std::uint16_t MULTITASKER_NONE = 0;
inline constexpr std::uint16_t MULTITASKER_DOUBLEDOS = 2;
inline constexpr std::uint16_t MULTITASKER_DESQVIEW = 4;
inline constexpr std::uint16_t MULTITASKER_PCMOS = 6;
inline constexpr std::uint16_t MULTITASKER_WINDOWS = 8;

// One busy-wait pass is a count-down of this many iterations; calibration and
// delays use the same pass so that the calibrated unit holds for both.
inline constexpr std::uint16_t SPIN_PASS_ITERATIONS = 200;

// The setting (DOS_DELAY_UNIT) that gives calibrateDelay its result, 1 to
// 65535 spin passes in about 10 ms.
inline constexpr const char* DELAY_UNIT_SETTING = "DELAY_UNIT";

struct VideoInfo {
    std::uint16_t delayUnit = 0;   // spin passes in about 10 ms
    std::uint8_t isEgaVga = 0;
    std::uint8_t snowCheck = 0;
    std::uint8_t colorMode = 0;
    pc::FarPtr screen{};           // text screen memory direct writes go to
    std::uint16_t adapter = ADAPTER_NONE;
    std::uint8_t notMda = 0;
    std::uint8_t rows = 0;         // bottom row of BIOS clears; at least 25
};
extern VideoInfo videoInfo;

struct MultitaskerInfo {
    std::uint16_t kind = MULTITASKER_NONE;
    pc::FarPtr int15Vector{};      // DESQview
    pc::FarPtr int2FVector{};      // Windows
    pc::FarPtr pcmosEntry{};       // PC-MOS service entry
};
extern MultitaskerInfo multitaskerInfo;

struct CriticalErrorInfo {
    std::uint8_t lastCode = 0;          // low byte of the INT 24h error code (DI)
    std::uint8_t suggestedAction = 0;   // 2 retry after a pause, 4 abort after clean-up
};
extern CriticalErrorInfo criticalErrorInfo;

// The saved INT 1Bh, 23h and 24h vectors; null until installBreakHandlers.
struct SavedBreakVectors {
    pc::FarPtr int1B{}, int23{}, int24{};
};
extern SavedBreakVectors savedBreakVectors;

// INT 10h with AX, BX, CX and DX as given; the registers as the BIOS left them.
pc::Registers videoBiosCall(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0);

void initConsole();
void initVideo();
void detectAdapter();
std::uint8_t detectedColorFlag();   // the preliminary colour flag of the last detectAdapter
// Sets delayUnit: the passes of the busy-wait loop in about 10 ms, as the
// simulated PC states them (or as the setting gives them).
void calibrateDelay();
// The same unit counted the way a real PC must: passes of the same loop
// from a tick edge until four ticks have passed (after the midnight wrap
// when that falls inside them). Spins for four to five ticks.
std::uint16_t measureDelayUnit();
void spinDelay(std::uint16_t count);
void playTone(std::uint16_t frequency, std::uint16_t duration);
void lowBeep();
void installBreakHandlers();
void restoreBreakHandlers();
void reinstallBreakHandlers();
void detectMultitasker();
void giveTimeSlice();

void criticalErrorHandler(pc::Registers& regs);   // INT 24h
void ignoreBreak(pc::Registers& regs);            // INT 1Bh and 23h
