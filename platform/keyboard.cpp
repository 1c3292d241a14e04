#include "platform/keyboard.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/platform_state.h"

namespace pc {

PLATFORM_STATE(KeyboardBios, keyboardBios);

namespace {

// The head and tail words are offsets into segment 40h; a value outside the
// buffer (a program that scribbled on them) is taken as its start, so the
// buffer cannot walk off into the rest of the data area.
std::uint16_t bufferOffset(std::uint16_t field) {
    const std::uint16_t offset = peek16(bda::at(field));
    if (offset < bda::KEYBOARD_BUFFER || offset >= bda::KEYBOARD_BUFFER_END || (offset & 1) != 0) {
        return bda::KEYBOARD_BUFFER;
    }
    return offset;
}

std::uint16_t nextSlot(std::uint16_t offset) {
    offset = static_cast<std::uint16_t>(offset + 2);
    return offset >= bda::KEYBOARD_BUFFER_END ? bda::KEYBOARD_BUFFER : offset;
}

void setZero(Registers& regs, bool on) {
    regs.flags = on ? (regs.flags | cpuflag::ZERO) : (regs.flags & ~cpuflag::ZERO);
}

std::uint16_t removeKey() {
    const std::uint16_t head = bufferOffset(bda::KEYBOARD_HEAD);
    const std::uint16_t key = peek16(bda::at(head));
    poke16(bda::at(bda::KEYBOARD_HEAD), nextSlot(head));
    return key;
}

bool storeKey(std::uint8_t scanCode, std::uint8_t character) {
    const std::uint16_t tail = bufferOffset(bda::KEYBOARD_TAIL);
    const std::uint16_t next = nextSlot(tail);
    if (next == bufferOffset(bda::KEYBOARD_HEAD)) return false;
    poke16(bda::at(tail), static_cast<std::uint16_t>((scanCode << 8) | character));
    poke16(bda::at(bda::KEYBOARD_TAIL), next);
    return true;
}

}  // namespace

void installKeyboardBios() {
    keyboardBios = KeyboardBios{};
    poke16(bda::at(bda::KEYBOARD_HEAD), bda::KEYBOARD_BUFFER);
    poke16(bda::at(bda::KEYBOARD_TAIL), bda::KEYBOARD_BUFFER);
    poke8(bda::at(kbda::SHIFT_FLAGS), 0);
    poke8(bda::at(kbda::SHIFT_FLAGS_2), 0);
    writeVector(0x16, romAddressOf(int16));
}

bool pushKey(std::uint8_t scanCode, std::uint8_t character) {
    if (storeKey(scanCode, character)) return true;
    ++keyboardBios.dropped;
    return false;
}

int keysWaiting() {
    const int head = bufferOffset(bda::KEYBOARD_HEAD);
    const int tail = bufferOffset(bda::KEYBOARD_TAIL);
    const int span = bda::KEYBOARD_BUFFER_END - bda::KEYBOARD_BUFFER;
    return ((tail - head + span) % span) / 2;
}

int keyBufferRoom() { return KEY_BUFFER_KEYS - keysWaiting(); }

void int16(Registers& regs) {
    switch (regs.ah()) {
    case kbfn::READ:
    case kbfn::EXT_READ:
        ++keyboardBios.waits;
        // The BIOS enables interrupts while it waits, so the clock and the
        // serial ports keep being served; on the host the wait is idle, which
        // wakes on terminal input.
        while (keysWaiting() == 0) {
            enableInterrupts();
            idle();
        }
        regs.ax = removeKey();
        break;
    case kbfn::PEEK:
    case kbfn::EXT_PEEK:
        if (keysWaiting() == 0) {
            setZero(regs, true);
        } else {
            regs.ax = peek16(bda::at(bufferOffset(bda::KEYBOARD_HEAD)));
            setZero(regs, false);
        }
        break;
    case kbfn::SHIFT_FLAGS:
        regs.setAl(peek8(bda::at(kbda::SHIFT_FLAGS)));
        break;
    case kbfn::EXT_SHIFT_FLAGS:
        regs.setAl(peek8(bda::at(kbda::SHIFT_FLAGS)));
        regs.setAh(peek8(bda::at(kbda::SHIFT_FLAGS_2)));
        break;
    case kbfn::STORE:
        regs.setAl(storeKey(regs.ch(), regs.cl()) ? 0 : 1);   // a program's own key: no drop counted
        break;
    default:
        break;   // functions this BIOS lacks return with the registers unchanged
    }
}

namespace {

// Scan codes the keyboard gives only with a modifier held.
bool inRange(std::uint8_t scan, std::uint8_t low, std::uint8_t high) { return scan >= low && scan <= high; }

bool shiftedScan(std::uint8_t scan) { return inRange(scan, 0x54, 0x5D) || inRange(scan, 0x87, 0x88); }
bool ctrlScan(std::uint8_t scan) {
    return inRange(scan, 0x5E, 0x67) || inRange(scan, 0x89, 0x8A) || inRange(scan, 0x73, 0x77) || scan == 0x84 ||
           scan == 0x8D || inRange(scan, 0x91, 0x93);
}
bool altScan(std::uint8_t scan) {
    return inRange(scan, 0x68, 0x71) || inRange(scan, 0x8B, 0x8C) || inRange(scan, 0x78, 0x83) || scan == 0x98 ||
           scan == 0xA0 || scan == 0x9B || scan == 0x9D;
}

// The US layout's characters typed with Shift.
bool shiftedCharacter(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c != 0 && std::strchr("~!@#$%^&*()_+{}|:\"<>?", c) != nullptr);
}

}  // namespace

std::uint8_t modifiersOfKey(std::uint16_t keyWord, bool altPrefix) {
    const auto scan = static_cast<std::uint8_t>(keyWord >> 8);
    const auto character = static_cast<std::uint8_t>(keyWord);
    std::uint8_t held = 0;
    if (altPrefix || (character == 0 && altScan(scan))) held |= shiftflag::ALT;
    if (character == 0 && ctrlScan(scan)) held |= shiftflag::CTRL;
    if (character == 0 && shiftedScan(scan)) held |= shiftflag::LEFT_SHIFT;
    // Control characters with a scan code are Ctrl and a key; Enter, Tab,
    // Backspace and Esc have keys of their own.
    const bool ownKey = scan == 0x1C || scan == 0x0F || scan == 0x0E || scan == 0x01;
    if (character >= 0x01 && character <= 0x1F && scan != 0 && !ownKey) held |= shiftflag::CTRL;
    if (scan == 0x03 && character == 0) held |= shiftflag::CTRL;   // Ctrl-2 (NUL)
    if (shiftedCharacter(character)) held |= shiftflag::LEFT_SHIFT;
    if (keyWord == 0x0F00) held |= shiftflag::LEFT_SHIFT;   // Shift-Tab
    return held;
}

void setHeldModifiers(std::uint8_t modifiers) {
    const FarPtr flags = bda::at(kbda::SHIFT_FLAGS);
    const FarPtr flags2 = bda::at(kbda::SHIFT_FLAGS_2);
    poke8(flags, static_cast<std::uint8_t>((peek8(flags) & ~shiftflag::HELD_MASK) | (modifiers & shiftflag::HELD_MASK)));
    std::uint8_t second = static_cast<std::uint8_t>(peek8(flags2) & ~shiftflag::HELD_MASK_2);
    if ((modifiers & shiftflag::CTRL) != 0) second |= shiftflag::LEFT_CTRL;
    if ((modifiers & shiftflag::ALT) != 0) second |= shiftflag::LEFT_ALT;
    poke8(flags2, second);
}

}  // namespace pc
