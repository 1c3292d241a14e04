// The key readers of the session monitor: the caller's keys from the modem
// (with the terminal's cursor sequences and the cursor-position report) and
// the sysop's from the local keyboard, after the keys pollSession stored in
// the key ring while output ran.
//
// What is here serves the output layer's more prompt and the ANSI probe: the
// key ring, the BIOS keyboard, the inactivity timer, carrier loss and the
// remote escape sequences. The session time limit, the keyboard time-out
// warning, the sysop's function keys and the local display switch join when
// the session monitor is complete; getKey hands sysop keys through unchanged
// until then.
#pragma once

#include <cstdint>

inline constexpr std::int16_t KEY_GIVE_UP = -1;
inline constexpr std::int16_t KEY_NONE = 0;
inline constexpr std::int16_t KEY_ESCAPE = 0x1B;
inline constexpr std::int16_t SCAN_CODE_PREFIX = 0xE0;   // enhanced keys send 0, E0h, scan code

// Ticks the remote reader waits for the rest of a sequence.
inline constexpr std::int16_t SEQUENCE_BYTE_TICKS = 36;
inline constexpr std::int16_t LONE_ESCAPE_TICKS = 12;

struct KeyReaders {
    std::uint8_t keySource = 0;          // 1 when the last reader called was the local one
    std::int16_t remotePushback = 0;     // one received byte put back, 0 when none
};
extern KeyReaders keyReaders;

std::int16_t getKey();
std::int16_t readRemoteKey();
std::int16_t getAnyKey();
void ungetKey(std::int16_t code);
// Appends a key behind the ones already in the key ring.
void storeKey(std::int16_t code);
int waitModemByte(std::int16_t ticks);
void restartInactivityTimer();
