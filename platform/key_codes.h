// The keys by name: the control characters the caller's and the sysop's keys
// arrive as (the line editor's editing codes among them), and the BIOS scan
// codes of the keys the library acts on. The keyboard BIOS and the host
// console produce them; the key readers, the line editor and the session
// monitor take them apart.
#pragma once

#include <cstdint>

namespace key {

// Control characters with a meaning of their own.
inline constexpr std::int16_t BACKSPACE = 0x08;
inline constexpr std::int16_t TAB = 0x09;
inline constexpr std::int16_t ENTER = 0x0D;
inline constexpr std::int16_t ESCAPE = 0x1B;
inline constexpr std::int16_t DEL = 0x7F;          // what many terminals send for Backspace
// The caller's output controls: Ctrl-S pauses, Ctrl-X and Ctrl-K abort.
inline constexpr std::int16_t CTRL_K = 0x0B;
inline constexpr std::int16_t CTRL_S = 0x13;
inline constexpr std::int16_t CTRL_X = 0x18;

// The line editor's editing codes: the control keys a caller without cursor
// keys types, and what the cursor keys of either keyboard are turned into.
inline constexpr std::int16_t EDIT_WORD_LEFT = 0x01;      // Ctrl-A
inline constexpr std::int16_t EDIT_PAGE_DOWN = 0x03;      // Ctrl-C
inline constexpr std::int16_t EDIT_RIGHT = 0x04;          // Ctrl-D
inline constexpr std::int16_t EDIT_UP = 0x05;             // Ctrl-E
inline constexpr std::int16_t EDIT_WORD_RIGHT = 0x06;     // Ctrl-F
inline constexpr std::int16_t EDIT_DELETE = 0x07;         // Ctrl-G
inline constexpr std::int16_t EDIT_ERASE_TO_END = 0x0B;   // Ctrl-K
inline constexpr std::int16_t EDIT_END = 0x10;            // Ctrl-P
inline constexpr std::int16_t EDIT_PAGE_UP = 0x12;        // Ctrl-R
inline constexpr std::int16_t EDIT_LEFT = 0x13;           // Ctrl-S
inline constexpr std::int16_t EDIT_INSERT = 0x16;         // Ctrl-V
inline constexpr std::int16_t EDIT_HOME = 0x17;           // Ctrl-W
inline constexpr std::int16_t EDIT_DOWN = 0x18;           // Ctrl-X

// A key with no character (a function or cursor key) as the library's key
// readers give it: this base plus its scan code.
inline constexpr std::int16_t EXTENDED_BASE = 1000;
constexpr std::int16_t extended(int scanCode) { return static_cast<std::int16_t>(EXTENDED_BASE + scanCode); }

}  // namespace key

// BIOS scan codes (the high byte of an INT 16h key word).
namespace scan {
inline constexpr std::uint8_t ESCAPE = 0x01;
inline constexpr std::uint8_t BACKSPACE = 0x0E;
inline constexpr std::uint8_t TAB = 0x0F;
inline constexpr std::uint8_t ENTER = 0x1C;
inline constexpr std::uint8_t ALT_H = 0x23;
inline constexpr std::uint8_t ALT_X = 0x2D;
inline constexpr std::uint8_t ALT_B = 0x30;
inline constexpr std::uint8_t ALT_N = 0x31;
inline constexpr std::uint8_t F1 = 0x3B;   // F1 to F10 follow in order
inline constexpr std::uint8_t F2 = 0x3C;
inline constexpr std::uint8_t F5 = 0x3F;
inline constexpr std::uint8_t F8 = 0x42;
inline constexpr std::uint8_t F9 = 0x43;
inline constexpr std::uint8_t F10 = 0x44;
inline constexpr std::uint8_t HOME = 0x47;
inline constexpr std::uint8_t UP = 0x48;
inline constexpr std::uint8_t PAGE_UP = 0x49;
inline constexpr std::uint8_t LEFT = 0x4B;
inline constexpr std::uint8_t CENTER = 0x4C;   // keypad 5
inline constexpr std::uint8_t RIGHT = 0x4D;
inline constexpr std::uint8_t END = 0x4F;
inline constexpr std::uint8_t DOWN = 0x50;
inline constexpr std::uint8_t PAGE_DOWN = 0x51;
inline constexpr std::uint8_t INSERT = 0x52;
inline constexpr std::uint8_t DELETE = 0x53;
inline constexpr std::uint8_t SHIFT_F1 = 0x54;
inline constexpr std::uint8_t CTRL_F1 = 0x5E;
inline constexpr std::uint8_t ALT_F1 = 0x68;
inline constexpr std::uint8_t CTRL_LEFT = 0x73;
inline constexpr std::uint8_t CTRL_RIGHT = 0x74;
inline constexpr std::uint8_t CTRL_END = 0x75;
inline constexpr std::uint8_t F11 = 0x85;
inline constexpr std::uint8_t SHIFT_F11 = 0x87;
inline constexpr std::uint8_t CTRL_F11 = 0x89;
inline constexpr std::uint8_t ALT_F11 = 0x8B;
}  // namespace scan

namespace key {
// The sysop's keys that other modules than the monitor look for.
inline constexpr std::int16_t F9 = extended(scan::F9);     // the local display switch
inline constexpr std::int16_t F10 = extended(scan::F10);   // the chat
}  // namespace key
