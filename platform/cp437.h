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

inline constexpr std::uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The one UTF-8 decoder, strict and incremental: bytes go in one at a time,
// across as many reads as the text arrives in. Overlong forms, surrogates,
// code points above 10FFFFh, stray continuation bytes and bytes that can
// never start a sequence each come out as U+FFFD, so no malformed text can
// become a control character. A sequence broken off by a byte that does not
// continue it gives U+FFFD for the part seen, and that byte starts afresh.
struct Utf8Decoder {
    std::uint32_t code = 0;
    std::uint8_t needed = 0;                 // continuation bytes still to come
    std::uint8_t low = 0x80, high = 0xBF;    // the range the next one must lie in

    // Takes one byte; writes 0, 1 or 2 code points to out and returns how many.
    int feed(std::uint8_t byte, std::uint32_t out[2]);
    // Inside a sequence: more bytes are needed before anything comes out.
    bool pending() const { return needed != 0; }
};

// Decodes one UTF-8 sequence from text (length bytes available) with
// Utf8Decoder's rules. Sets codePoint and returns the bytes it used; 0 when
// the text ends inside a sequence (more bytes needed); U+FFFD with the
// length of the malformed part (at least 1) otherwise.
std::size_t decodeUtf8(const std::uint8_t* text, std::size_t length, std::uint32_t& codePoint);

}  // namespace pc
