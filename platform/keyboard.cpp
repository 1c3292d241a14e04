#include "platform/keyboard.h"

#include "platform/clock.h"

namespace pc {

KeyboardBios keyboardBios;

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

}  // namespace pc
