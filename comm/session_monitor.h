// The keyboard and session monitor. It reads the local keyboard through the
// BIOS into the key ring, and the sysop's abort keys stop the current output.
// It does not look at the caller's line, the carrier or the time limits, and
// the sysop's function keys have nothing to act on: each is consumed.
#pragma once

#include <cstdint>

inline constexpr std::int16_t EXTENDED_KEY_BASE = 1000;

struct KeyRing {
    std::int16_t keys[256] = {};
    std::uint8_t keyRingHead = 0;   // next free entry
    std::uint8_t keyRingTail = 0;   // next key to take
};
extern KeyRing keyRing;

// Takes every waiting key of the local keyboard: Ctrl-K and Ctrl-X set
// outputAborted and empty the ring when allowAbort is set (and are dropped
// otherwise); an extended key in the range of the sysop's function keys
// (scan codes 23h-53h) is consumed and ends the poll; any other key goes
// into the key ring.
void pollSession();
// BIOS keyboard (INT 16h): function 1 gives 1 when a key waits, else 0;
// other functions give the BIOS result (function 0: scan code high, character low).
std::uint16_t biosKey(std::uint8_t function);
void clearKeyRing();
