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

inline constexpr std::int16_t KEY_GIVE_UP = -1;
inline constexpr std::int16_t KEY_NONE = 0;
inline constexpr std::int16_t KEY_ESCAPE = 0x1B;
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

struct KeyReaders {
    std::uint8_t keySource = 0;          // 1 when the last reader called was the local one
    std::int16_t remotePushback = 0;     // one received byte put back, 0 when none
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
// The caller's next key from the modem; 0 none; -1 the session is ending.
std::int16_t readRemoteKey();
// readRemoteKey, or getKey when the caller sent nothing; keySource tells which.
std::int16_t getAnyKey();
// Puts a key in front of the key ring.
void ungetKey(std::int16_t code);
// Appends a key behind the ones already in the key ring.
void storeKey(std::int16_t code);
// 1 when a received byte waits within `ticks`, 0 on time-out.
int waitModemByte(std::int16_t ticks);
void restartInactivityTimer();
