#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>

TEST(Cp437, EveryByteRoundTripsThroughUtf8) {
    for (int byte = 1; byte < 256; ++byte) {
        char text[4];
        const std::size_t n = pc::cp437ToUtf8(static_cast<std::uint8_t>(byte), text);
        std::uint32_t codePoint = 0;
        ASSERT_EQ(pc::decodeUtf8(reinterpret_cast<const std::uint8_t*>(text), n, codePoint), n) << byte;
        const int back = pc::unicodeToCp437(codePoint);
        if (byte < 0x20 || byte == 0x7F) {
            // The glyph of a control byte reads back as that byte too.
            EXPECT_EQ(back, byte);
        } else {
            EXPECT_EQ(back, byte) << std::hex << codePoint;
        }
    }
}

TEST(Cp437, KnownCharactersAndBadUtf8) {
    char text[4];
    EXPECT_EQ(std::string(text, pc::cp437ToUtf8(0xDB, text)), "\u2588");   // full block
    EXPECT_EQ(std::string(text, pc::cp437ToUtf8(0xC9, text)), "\u2554");   // double corner
    EXPECT_EQ(std::string(text, pc::cp437ToUtf8(0x01, text)), "\u263A");   // smiley
    EXPECT_EQ(pc::unicodeToCp437(0x20AC), -1);                              // euro: not in the page
    EXPECT_EQ(pc::unicodeToCp437('\r'), '\r');
    std::uint32_t c = 0;
    const std::uint8_t truncated[] = {0xE2, 0x96};
    EXPECT_EQ(pc::decodeUtf8(truncated, 2, c), 0u);
    const std::uint8_t overlong[] = {0xC0, 0xAF};
    EXPECT_EQ(pc::decodeUtf8(overlong, 2, c), 1u);
    EXPECT_EQ(c, 0xFFFDu);
}

// Malformed UTF-8, fed a byte at a time as reads deliver it: what comes out.
struct MalformedCase {
    const char* name;
    std::string bytes;
    std::u32string decoded;
};

TEST(Cp437, TheIncrementalDecoderIsStrict) {
    const MalformedCase cases[] = {
        {"overlong CR", "\xC0\x8D", U"\uFFFD\uFFFD"},
        {"overlong NUL in three bytes", std::string("\xE0\x80\x80", 3), U"\uFFFD\uFFFD\uFFFD"},
        {"overlong ESC in four bytes", "\xF0\x80\x80\x9B", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"above 10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"stray continuation", "\x8D" "a", U"\uFFFDa"},
        {"cut short by a control", "\xE2\x96\r", U"\uFFFD\r"},
        {"cut short by a new lead", "\xC3\xC3\xA9", U"\uFFFD\u00E9"},
        {"F5 and FF", "\xF5\xFF", U"\uFFFD\uFFFD"},
        {"largest and smallest of each length", "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
         U"\x7F\u0080\uFFFF\U0010FFFF"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        pc::Utf8Decoder decoder;
        std::u32string got;
        for (const char b : c.bytes) {
            std::uint32_t out[2];
            const int n = decoder.feed(static_cast<std::uint8_t>(b), out);
            got.append(out, out + n);
        }
        EXPECT_EQ(got, c.decoded);
        EXPECT_FALSE(decoder.pending());
    }
}
