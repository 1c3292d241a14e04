#include "platform/speaker.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/platform_state.h"
#include "platform/ports.h"
#include "platform/settings.h"

namespace pc {

PLATFORM_STATE(Speaker, speaker);

namespace {

inline constexpr std::uint16_t CHANNEL2_PORT = 0x42;
inline constexpr std::uint16_t CONTROL_PORT = 0x43;
inline constexpr std::uint16_t PORT_B = 0x61;

// 8253 control word (port 43h).
namespace control {
inline constexpr std::uint8_t COUNTER_MASK = 0xC0;
inline constexpr std::uint8_t COUNTER_2 = 0x80;
inline constexpr std::uint8_t ACCESS_MASK = 0x30;
inline constexpr int ACCESS_SHIFT = 4;
inline constexpr std::uint8_t ACCESS_LATCH = 0;   // counter latch command, not a new mode
inline constexpr std::uint8_t ACCESS_LSB = 1;
inline constexpr std::uint8_t ACCESS_MSB = 2;
[[maybe_unused]] inline constexpr std::uint8_t ACCESS_BOTH = 3;   // the switches' default
}  // namespace control

// Port B (61h) of an AT-class machine: bits 0-3 are written, bits 4-7 read
// back status.
namespace portb {
inline constexpr std::uint8_t TIMER2_GATE = 0x01;
inline constexpr std::uint8_t SPEAKER_DATA = 0x02;
inline constexpr std::uint8_t SPEAKER_ON = TIMER2_GATE | SPEAKER_DATA;
inline constexpr std::uint8_t WRITABLE = 0x0F;
inline constexpr std::uint8_t REFRESH_TOGGLE = 0x10;
}  // namespace portb

// A reload value of 0 counts 65536, the lowest tone the timer makes.
std::uint32_t toneFrequency(std::uint16_t divisor) { return PIT_HZ / (divisor == 0 ? 0x10000u : divisor); }

bool bellWanted() {
    const char* value = setting("SPEAKER");
    return value != nullptr && strcasecmp(value, "bell") == 0;
}

// The bell goes to the terminal itself: standard output may be carrying the
// caller's line or the program's output, where a stray BEL would be data.
void ringBell() {
    if (speaker.bellFd < 0) speaker.bellFd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (speaker.bellFd < 0) return;   // no terminal: the tone is only recorded
    const char bel = '\a';
    if (write(speaker.bellFd, &bel, 1) == 1) ++speaker.bells;
}

void startTone() {
    speaker.sounding = true;
    speaker.onSince = localNanos();
}

void endTone() {
    const std::int64_t now = localNanos();
    speaker.tones.push_back(Tone{toneFrequency(speaker.divisor), speaker.onSince, now - speaker.onSince});
    speaker.sounding = false;
}

// The cone moves while the gate and the data bit are both on and the timer
// has a count to divide by. Called after every change of one of the three;
// `retuned` says a sounding tone was just ended for a new pitch, which goes on
// at once and is no new bell.
void updateSound(bool retuned = false) {
    const bool on = (speaker.port61 & portb::SPEAKER_ON) == portb::SPEAKER_ON && speaker.divisorLoaded;
    if (speaker.sounding && !on) endTone();
    if (on && !speaker.sounding) {
        startTone();
        if (!retuned && bellWanted()) ringBell();
    }
}

void loadDivisor(std::uint16_t value) {
    // The old pitch's tone ends with the old count.
    const bool retuned = speaker.sounding && value != speaker.divisor;
    if (retuned) endTone();
    speaker.divisor = value;
    speaker.divisorLoaded = true;
    updateSound(retuned);
}

void writeTimer(std::uint16_t port, std::uint8_t value) {
    if (port == CONTROL_PORT) {
        if ((value & control::COUNTER_MASK) != control::COUNTER_2) return;   // channels 0, 1, read-back: not ours
        const std::uint8_t access = static_cast<std::uint8_t>((value & control::ACCESS_MASK) >> control::ACCESS_SHIFT);
        if (access == control::ACCESS_LATCH) return;
        // A new mode stops the counter until its reload value is written.
        speaker.accessMode = access;
        speaker.latchState = 0;
        speaker.divisorLoaded = false;
        updateSound();
        return;
    }
    switch (speaker.accessMode) {
        case control::ACCESS_LSB:
            loadDivisor(value);
            break;
        case control::ACCESS_MSB:
            loadDivisor(static_cast<std::uint16_t>(value << 8));
            break;
        default:   // control::ACCESS_BOTH: low byte, then high
            if (speaker.latchState == 0) {
                speaker.pendingLow = value;
                speaker.latchState = 1;
            } else {
                speaker.latchState = 0;
                loadDivisor(static_cast<std::uint16_t>(speaker.pendingLow | (value << 8)));
            }
            break;
    }
}

// The counter is not clocked here; a read gives the reload value, byte by
// byte in the programmed access mode. The control register is write-only.
std::uint8_t readTimer(std::uint16_t port) {
    if (port == CONTROL_PORT) return 0xFF;
    switch (speaker.accessMode) {
        case control::ACCESS_LSB:
            return static_cast<std::uint8_t>(speaker.divisor);
        case control::ACCESS_MSB:
            return static_cast<std::uint8_t>(speaker.divisor >> 8);
        default: {
            const std::uint8_t byte = static_cast<std::uint8_t>(speaker.latchState == 0 ? speaker.divisor : speaker.divisor >> 8);
            speaker.latchState ^= 1;
            return byte;
        }
    }
}

// Bit 4 follows the memory-refresh request, which flips every 15 us; timing
// loops that count its edges must see it move, so it flips on every read.
std::uint8_t readPortB(std::uint16_t) {
    speaker.refreshToggle = !speaker.refreshToggle;
    return static_cast<std::uint8_t>((speaker.port61 & portb::WRITABLE) | (speaker.refreshToggle ? portb::REFRESH_TOGGLE : 0));
}

void writePortB(std::uint16_t, std::uint8_t value) {
    speaker.port61 = static_cast<std::uint8_t>(value & portb::WRITABLE);
    updateSound();
}

}  // namespace

void resetSpeaker() {
    if (speaker.bellFd >= 0) close(speaker.bellFd);
    speaker = Speaker{};
    claimPorts(CHANNEL2_PORT, CONTROL_PORT, readTimer, writeTimer);
    claimPorts(PORT_B, PORT_B, readPortB, writePortB);
}

}  // namespace pc
