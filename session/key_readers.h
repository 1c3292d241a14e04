// The monitor's key readers: the caller's keys from the modem (with the
// terminal's cursor sequences, the cursor-position report and the remote
// query) and the sysop's from the local keyboard, after the keys pollSession
// stored in the key ring while output ran.
//
// Only getKey hands a key to handleSysopKey, and only a key that came from
// the local keyboard or the key ring, which pollSession fills from the local
// keyboard alone. Whatever the caller sends (NUL and a scan code included)
// comes back from readRemoteKey as an ordinary key code and never acts as a
// sysop key.
#pragma once

#include <cstdint>

#include "comm/session_clock.h"

inline constexpr std::int16_t KEY_GIVE_UP = -1;
inline constexpr std::int16_t KEY_NONE = 0;
inline constexpr std::int16_t SCAN_CODE_PREFIX = 0xE0;   // enhanced keys send 0, E0h, scan code

// Ticks the remote reader waits for the rest of a sequence.
inline constexpr std::int16_t SEQUENCE_BYTE_TICKS = 36;
inline constexpr std::int16_t LONE_ESCAPE_TICKS = 12;

// The remote query. A terminal that sends ESC [ [ ! and then ESC [ 3 ! is
// answered with the two bytes "QV", so a front end can tell it reached a door
// of this library. The query byte is none of the sequence's parameter bytes
// (digits, ';', '['), and no cursor key ends with it.
inline constexpr std::uint8_t REMOTE_QUERY_BYTE = '!';
inline constexpr char REMOTE_QUERY_ANSWER[] = "QV";

// Keys the caller may type while the door waits for the ANSI probe's reply;
// more than that stay in the receive ring for later.
inline constexpr int CALLER_TYPE_AHEAD = 64;

struct KeyReaders {
    std::uint8_t keySource = 0;          // 1 when the last reader called was the local one
    std::int16_t remotePushback = 0;     // one received byte put back, 0 when none
    // The caller's keys read while the door waited for something else (the
    // ANSI probe's reply), given back by readRemoteKey before any newer one.
    // They are the caller's: they never enter the key ring, which is the
    // sysop's.
    std::int16_t typedAhead[CALLER_TYPE_AHEAD] = {};
    std::uint8_t typedAheadCount = 0;
    std::uint8_t typedAheadNext = 0;
    // A sequence gave no key and more of the caller's bytes wait: the next
    // getKey that finds no local key reads on instead of giving the time
    // slice away (the slice lasts until the next tick, and the bytes are here).
    std::uint8_t readOn = 0;
};
extern KeyReaders keyReaders;

// The local keyboard: the key ring first, then the BIOS. Checks the session
// time limit and, while nothing is typed, the keyboard time-out. Sysop keys
// (1035-1083) go through handleSysopKey. 0 none; -1 the session is ending.
std::int16_t getKey();
// The caller's next key: one kept by keepCallerKey first, else from the
// modem; 0 none; -1 the session is ending.
std::int16_t readRemoteKey();
// The caller's next key from the modem itself, passing over the kept ones
// (for a wait that keeps what it reads); as readRemoteKey otherwise.
std::int16_t readModemKey();
// Keeps a key of the caller's for readRemoteKey; false when no room is left.
bool keepCallerKey(std::int16_t code);
// Drops the kept keys (the caller aborted, and the received bytes went too).
void clearCallerTypeAhead();
// readRemoteKey, or getKey when the caller sent nothing; keySource tells which.
std::int16_t getAnyKey();
// Puts a key in front of the key ring.
void ungetKey(std::int16_t code);
// Appends a key behind the ones already in the key ring.
void storeKey(std::int16_t code);
// 1 when a received byte waits within `ticks`, 0 on time-out.
int waitModemByte(std::int16_t ticks);
