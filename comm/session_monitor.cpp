#include "comm/session_monitor.h"

#include "platform/machine.h"
#include "terminal/door_state.h"

KeyRing keyRing;

namespace {

inline constexpr std::int16_t KEY_CTRL_K = 0x0B;
inline constexpr std::int16_t KEY_CTRL_X = 0x18;
inline constexpr std::int16_t FIRST_SYSOP_KEY = EXTENDED_KEY_BASE + 35;
inline constexpr std::int16_t LAST_SYSOP_KEY = EXTENDED_KEY_BASE + 83;

std::int16_t keyCode(std::uint16_t biosResult) {
    const std::uint8_t character = static_cast<std::uint8_t>(biosResult);
    if (character != 0) return character;
    return static_cast<std::int16_t>(EXTENDED_KEY_BASE + (biosResult >> 8));
}

}  // namespace

std::uint16_t biosKey(std::uint8_t function) {
    pc::Registers regs;
    regs.setAh(function);
    // With no keyboard BIOS answering, ZF stays set: no key waits.
    regs.flags = pc::cpuflag::ZERO;
    pc::softwareInterrupt(0x16, regs);
    if (function == 1 || function == 0x11) return (regs.flags & pc::cpuflag::ZERO) ? 0 : 1;
    return regs.ax;
}

void clearKeyRing() {
    keyRing.keyRingHead = 0;
    keyRing.keyRingTail = 0;
}

// The monitor without a caller on the line: there is no carrier to watch and
// no session limit armed, so only the local keyboard is looked at. The remote
// side, the time limits and the sysop's function keys join when the serial
// and door start-up pieces are in place.
void pollSession() {
    while (biosKey(1) != 0) {
        const std::int16_t code = keyCode(biosKey(0));
        if (code == KEY_CTRL_K || code == KEY_CTRL_X) {
            if (doorState.allowAbort == 0) continue;
            clearKeyRing();
            doorState.outputAborted = 1;
            return;
        }
        if (code >= FIRST_SYSOP_KEY && code <= LAST_SYSOP_KEY) {
            // A sysop key needs a session to act on; without one it is consumed.
            return;
        }
        keyRing.keys[keyRing.keyRingHead++] = code;
    }
}

void resetSessionMonitorState() { keyRing = KeyRing{}; }
