// The keyboard and session monitor: merges the sysop's and the caller's keys,
// acts on the sysop's function keys, watches carrier and time limits.
#pragma once

#include <cstdint>

inline constexpr std::int16_t EXTENDED_KEY_BASE = 1000;

struct KeyRing {
    std::int16_t keys[256] = {};
    std::uint8_t keyRingHead = 0;   // next free entry
    std::uint8_t keyRingTail = 0;   // next key to take
};
extern KeyRing keyRing;

// Keyboard, sysop keys, carrier and time checks; may set outputAborted.
void pollSession();
// BIOS keyboard (INT 16h): function 1 gives 1 when a key waits, else 0;
// other functions give the BIOS result (function 0: scan code high, character low).
std::uint16_t biosKey(std::uint8_t function);
void clearKeyRing();
