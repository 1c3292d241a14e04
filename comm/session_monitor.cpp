#include "comm/session_monitor.h"

#include "door/program_state.h"
#include "platform/machine.h"
#include "terminal/door_state.h"

PROGRAM_STATE(KeyRing, keyRing);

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
    // With no keyboard BIOS answering, ZF stays set: no key waits.
    const pc::Registers regs =
        pc::callInterrupt(0x16, {.ax = pc::Registers::withHi(0, function), .flags = pc::cpuflag::ZERO});
    if (function == 1 || function == 0x11) return (regs.flags & pc::cpuflag::ZERO) ? 0 : 1;
    return regs.ax;
}

void clearKeyRing() {
    keyRing.keyRingHead = 0;
    keyRing.keyRingTail = 0;
}

// Only the local keyboard is looked at: the caller's keys, the carrier and
// the time limits are not watched here.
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
