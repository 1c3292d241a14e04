// The keyboard BIOS of the simulated PC: the type-ahead buffer in the BIOS
// data area and INT 16h.
//
// The buffer is the AT BIOS's: 16 words at 0040:001E-003D, with the head
// (next key to read) at 0040:001A and the tail (next free slot) at 0040:001C,
// both offsets into segment 40h. Each word is a key as INT 16h returns it in
// AX: the scan code in the high byte, the character in the low byte. The
// buffer is full when the tail would run into the head, so it holds 15 keys.
//
// Keys come from the host console (the sysop's terminal, decoded into scan
// codes there) or from tests, through pushKey.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace pc {

inline constexpr int KEY_BUFFER_KEYS = 15;   // 16 slots, one always free

// INT 16h functions served (AH). The enhanced-keyboard numbers are served as
// their older twins: the host console produces no keys that only the
// enhanced functions may see.
namespace kbfn {
inline constexpr std::uint8_t READ = 0x00;              // wait for a key, remove it
inline constexpr std::uint8_t PEEK = 0x01;              // ZF clear and AX = key when one waits
inline constexpr std::uint8_t SHIFT_FLAGS = 0x02;       // AL = 0040:0017
inline constexpr std::uint8_t STORE = 0x05;             // CH scan, CL char into the buffer; AL 0 or 1 (full)
inline constexpr std::uint8_t EXT_READ = 0x10;
inline constexpr std::uint8_t EXT_PEEK = 0x11;
inline constexpr std::uint8_t EXT_SHIFT_FLAGS = 0x12;   // AL = 0040:0017, AH = 0040:0018
}  // namespace kbfn

// BIOS data area bytes of the keyboard beyond the buffer words in pc::bda.
namespace kbda {
inline constexpr std::uint16_t SHIFT_FLAGS = 0x0017;
inline constexpr std::uint16_t SHIFT_FLAGS_2 = 0x0018;
}  // namespace kbda

// Bits of the shift-flag bytes. A terminal tells the modifiers only with the
// key they came with, never a press or release of their own, so the host
// console sets these to the modifiers of the last key it read; the lock bits
// (scroll, num, caps, insert) are left as they are.
namespace shiftflag {
inline constexpr std::uint8_t LEFT_SHIFT = 0x02;
inline constexpr std::uint8_t CTRL = 0x04;
inline constexpr std::uint8_t ALT = 0x08;
inline constexpr std::uint8_t HELD_MASK = 0x0F;   // the right and left shift, Ctrl, Alt
// In the second byte.
inline constexpr std::uint8_t LEFT_CTRL = 0x01;
inline constexpr std::uint8_t LEFT_ALT = 0x02;
inline constexpr std::uint8_t HELD_MASK_2 = 0x03;
}  // namespace shiftflag

// The modifiers held with a key: a BIOS key word, and whether the terminal
// sent it with an Alt (Esc) prefix. SHIFT, CTRL, ALT of shiftflag.
std::uint8_t modifiersOfKey(std::uint16_t keyWord, bool altPrefix);
// Sets the held-modifier bits of both shift-flag bytes to these, keeping the
// lock bits.
void setHeldModifiers(std::uint8_t modifiers);

// What the BIOS keeps outside its data area; nothing a DOS program sees.
struct KeyboardBios {
    std::uint64_t waits = 0;      // INT 16h 00h/10h calls: the program is waiting for a key
    std::uint32_t dropped = 0;    // keys lost to a full buffer (a real BIOS beeps)
};
extern KeyboardBios keyboardBios;

// Power-on state: empty buffer, shift flags clear, INT 16h in the vector
// table. pc::boot calls it.
void installKeyboardBios();

// Put a key at the tail of the buffer, as the keyboard interrupt does. False
// (and the key dropped) when the buffer is full.
bool pushKey(std::uint8_t scanCode, std::uint8_t character);
// Keys waiting and room left, from the head and tail words.
int keysWaiting();
int keyBufferRoom();

// INT 16h at register level (the default handler of vector 16h).
void int16(Registers& regs);

}  // namespace pc
