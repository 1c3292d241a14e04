// Code page 437, the PC's character set, and Unicode. The local screen, the
// screen renderer and callers whose terminals speak UTF-8 all need the same
// mapping, so it lives here once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// The character each CP437 byte shows on a PC screen: 00h-1Fh and 7Fh as the
// glyphs the video BIOS draws for them (smileys, card suits, arrows, house),
// 00h as a blank.
extern const std::uint16_t CP437_TO_UNICODE[256];

// Encodes the byte's character as UTF-8 into out (at least 3 bytes); returns
// the number of bytes written.
std::size_t cp437ToUtf8(std::uint8_t byte, char* out);

// The CP437 byte for a Unicode character, or -1 when CP437 has none. ASCII
// control characters (below 20h and 7Fh) map to themselves, so that CR, LF,
// BS, ESC and the rest pass through a translating line unchanged.
int unicodeToCp437(std::uint32_t codePoint);

// Decodes one UTF-8 sequence from text (length bytes available). Sets
// codePoint and returns the bytes it used; 0 when the text ends inside a
// sequence (more bytes needed), and 1 with U+FFFD for a malformed byte.
std::size_t decodeUtf8(const std::uint8_t* text, std::size_t length, std::uint32_t& codePoint);

}  // namespace pc
