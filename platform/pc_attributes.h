// PC text attributes by name: the low nibble is the character's colour, the
// high nibble the background (its top bit blinking, or a bright background).
#pragma once

#include <cstdint>

namespace attr {
inline constexpr std::uint8_t PLAIN = 0x07;          // light grey on black: the screen after a clear
inline constexpr std::uint8_t BRIGHT = 0x08;         // the intensity bit of the character's colour
inline constexpr std::uint8_t YELLOW = 0x0E;
inline constexpr std::uint8_t BRIGHT_WHITE = 0x0F;
inline constexpr std::uint8_t INVERSE = 0x70;        // black on light grey
inline constexpr std::uint8_t BLINK = 0x80;          // or a bright background, as the adapter is set
}  // namespace attr
