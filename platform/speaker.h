// The PC speaker: channel 2 of the 8253 timer (ports 42h, 43h) gated by the
// low two bits of port 61h. Tones are recorded with their frequency and
// length, so tests can see what a program played; DOS_SPEAKER=bell also rings
// the terminal bell once for each tone.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

struct Tone {
    std::uint32_t frequency = 0;     // Hz, PIT_HZ / divisor
    std::int64_t startNanos = 0;     // localNanos when the speaker went on
    std::int64_t lengthNanos = 0;    // how long it stayed on
};

struct Speaker {
    std::uint8_t port61 = 0;         // gate (bit 0) and speaker data (bit 1), plus the rest of 61h
    std::uint16_t divisor = 0;       // channel 2 reload value
    std::uint8_t latchState = 0;     // 0 expecting low byte, 1 expecting high byte
    bool sounding = false;
    std::int64_t onSince = 0;
    std::vector<Tone> tones;         // every tone played, oldest first
    std::uint8_t accessMode = 3;     // bits 5-4 of the last channel 2 control word: 1 LSB, 2 MSB, 3 LSB then MSB
    std::uint8_t pendingLow = 0;     // low byte written, waiting for the high byte
    bool divisorLoaded = false;      // a complete reload value has been written since reset
    bool refreshToggle = false;      // bit 4 of 61h, flips on every read
    std::uint32_t bells = 0;         // terminal bells rung (DOS_SPEAKER=bell)
    int bellFd = -1;                 // where the bell goes: /dev/tty, opened at the first bell;
                                     // tests may set a descriptor of their own. resetSpeaker closes it.
};
extern Speaker speaker;

void resetSpeaker();   // boot: claims 42h, 43h, 61h

}  // namespace pc
