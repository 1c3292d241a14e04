// The keyboard and session monitor: merges the sysop's local keyboard and the
// caller's terminal into one stream of key codes, acts on the sysop's
// function keys, watches the carrier, handles the caller's Ctrl-S pause and
// Ctrl-K/Ctrl-X abort, and warns before the session time limit and the
// keyboard inactivity time-out run out, ending the session when they do.
//
// Key codes: 0 no key, 1-255 a character, 1000 + scan code a key without a
// character, -1 give up (the session is ending).
#pragma once

#include <cstdint>

#include "platform/key_codes.h"
#include "comm/tick_timer.h"

// Scan codes 23h-53h are the sysop's keys when they come from the local
// keyboard; from the caller they are ordinary key codes.
inline constexpr std::int16_t FIRST_SYSOP_KEY = key::extended(scan::ALT_H);
inline constexpr std::int16_t LAST_SYSOP_KEY = key::extended(scan::DELETE);

// The minutes-left warnings fall at 3, 2 and 1 minutes left.
inline constexpr std::int32_t TIME_WARNING_TICKS = TICKS_PER_3_MINUTES;

struct KeyRing {
    std::int16_t keys[256] = {};
    std::uint8_t keyRingHead = 0;   // next free entry
    std::uint8_t keyRingTail = 0;   // next key to take
};
extern KeyRing keyRing;

// The sysop's DOS shell (F5), set by the door's start-up; none by default,
// and then F5 is swallowed like the other keys without an action.
using SysopShellFn = void (*)();
struct SessionMonitor {
    SysopShellFn sysopShell = nullptr;
};
extern SessionMonitor sessionMonitor;

inline bool isSysopKey(std::int16_t code) { return code >= FIRST_SYSOP_KEY && code <= LAST_SYSOP_KEY; }
// A BIOS key word (scan code high, character low) as a key code.
std::int16_t keyCodeOf(std::uint16_t biosResult);

// Called after every line of output, by the line editor and the file-error
// report: the time limit, the carrier, the caller's control keys and the
// local keyboard. Local keys other than sysop keys go into the key ring.
void pollSession();
// BIOS keyboard (INT 16h): function 1 gives 1 when a key waits, else 0;
// other functions give the BIOS result (function 0: scan code high, character low).
std::uint16_t biosKey(std::uint8_t function);
void clearKeyRing();
// A sysop key (1035-1083, from the local keyboard only): 0 when consumed, or
// the code to pass on (the cursor block; F10 during a chat).
std::int16_t handleSysopKey(std::int16_t code);
void checkTimeLimit();
// 0, or -1 after ending the session.
int checkKeyboardTimeout();
// Shows the pending minutes-left warning (QVXTEXT record 76) once the time
// left has come down to it.
void showTimeWarning();
void sysopChat();
void throwOffCaller();
// Ends the session through the door exit, hanging up.
void endSession();
