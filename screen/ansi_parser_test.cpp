#include "screen/ansi_parser_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace screen_detail;

const std::uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.c_str()); }

std::uint8_t applied(const SgrEntry& colour, std::uint8_t attribute) {
    return static_cast<std::uint8_t>((attribute & colour.mask) | colour.value);
}

// What the general reading makes of the bytes after an ESC.
struct EscapeCase {
    std::string_view afterEsc;
    EscapeKind kind;
    std::size_t next;      // where writing goes on, from the byte after ESC
    std::uint8_t n, row, column;
    std::uint8_t from, to;   // COLOUR: an attribute before and after
};
const EscapeCase ESCAPE_CASES[] = {
    // not ESC [: a control byte is obeyed, anything else goes with the ESC
    {"\r", EscapeKind::NONE, 0, 0, 0, 0, 0, 0},
    {std::string_view("\0", 1), EscapeKind::NONE, 0, 0, 0, 0, 0, 0},
    {"Xa", EscapeKind::NONE, 1, 0, 0, 0, 0, 0},
    // moves, with and without their number, which wraps at 256
    {"[A", EscapeKind::UP, 2, 1, 0, 0, 0, 0},
    {"[0A", EscapeKind::UP, 3, 0, 0, 0, 0, 0},
    {"[300B", EscapeKind::DOWN, 5, 44, 0, 0, 0, 0},
    {"[12C", EscapeKind::RIGHT, 4, 12, 0, 0, 0, 0},
    {"[5D", EscapeKind::LEFT, 3, 5, 0, 0, 0, 0},
    {"[5;3A", EscapeKind::NONE, 0, 0, 0, 0, 0, 0},   // malformed: shows from "["
    // placements: 0 where a number has no digit
    {"[H", EscapeKind::PLACE, 2, 0, 0, 0, 0, 0},
    {"[5;10H", EscapeKind::PLACE, 6, 0, 5, 10, 0, 0},
    {"[;5f", EscapeKind::PLACE, 4, 0, 0, 5, 0, 0},
    {"[256;81f", EscapeKind::PLACE, 8, 0, 0, 81, 0, 0},
    {"[5;H", EscapeKind::NONE, 0, 0, 0, 0, 0, 0},
    {"[1;2;3H", EscapeKind::NONE, 0, 0, 0, 0, 0, 0},
    // clears
    {"[2J", EscapeKind::CLEAR_WINDOW, 3, 0, 0, 0, 0, 0},
    {"[J", EscapeKind::NONE, 0, 0, 0, 0, 0, 0},
    {"[0J", EscapeKind::NONE, 0, 0, 0, 0, 0, 0},
    {"[K", EscapeKind::CLEAR_LINE, 2, 0, 0, 0, 0, 0},
    {"[5K", EscapeKind::CLEAR_LINE, 3, 0, 0, 0, 0, 0},
    // colours: each number in turn; a cut one still counts, then shows
    {"[m", EscapeKind::COLOUR, 2, 0, 0, 0, 0x1F, 0x07},
    {"[;1m", EscapeKind::COLOUR, 4, 0, 0, 0, 0x1F, 0x0F},
    {"[1;5;44;33m", EscapeKind::COLOUR, 11, 0, 0, 0, 0x07, 0x9E},
    {"[7m", EscapeKind::COLOUR, 3, 0, 0, 0, 0x8F, 0xF8},
    {"[2;3;6;9;29;38;39;48;255m", EscapeKind::COLOUR, 25, 0, 0, 0, 0x1E, 0x1E},
    {"[300m", EscapeKind::COLOUR, 5, 0, 0, 0, 0x07, 0x17},
    {"[1;31?m", EscapeKind::COLOUR, 0, 0, 0, 0, 0x07, 0x0C},
    // the rest
    {"[s", EscapeKind::SAVE, 2, 0, 0, 0, 0, 0},
    {"[u", EscapeKind::RESTORE, 2, 0, 0, 0, 0, 0},
    {"[?7h", EscapeKind::NONE, 4, 0, 0, 0, 0, 0},
    {"[0;68;13p", EscapeKind::NONE, 9, 0, 0, 0, 0, 0},
    {"[1;31E", EscapeKind::NONE, 1, 0, 0, 0, 0, 0},   // unknown: shows from the parameters
    {"[12", EscapeKind::NONE, 1, 0, 0, 0, 0, 0},      // no final byte: ESC [ dropped
    {"[1 m", EscapeKind::NONE, 1, 0, 0, 0, 0, 0},
};

TEST(AnsiParser, GeneralReadingGivesEachSequencesAction) {
    for (const EscapeCase& c : ESCAPE_CASES) {
        const std::string text(c.afterEsc);
        SCOPED_TRACE(testing::PrintToString(text));
        const EscapeAction action = parseEscape(bytesOf(text));
        EXPECT_EQ(static_cast<int>(action.kind), static_cast<int>(c.kind));
        EXPECT_EQ(action.next - bytesOf(text), static_cast<std::ptrdiff_t>(c.next));
        if (c.kind == EscapeKind::UP || c.kind == EscapeKind::DOWN || c.kind == EscapeKind::RIGHT || c.kind == EscapeKind::LEFT) {
            EXPECT_EQ(action.n, c.n);
        }
        if (c.kind == EscapeKind::PLACE) {
            EXPECT_EQ(action.row, c.row);
            EXPECT_EQ(action.column, c.column);
        }
        if (c.kind == EscapeKind::COLOUR) {
            EXPECT_EQ(applied(action.colour, c.from), c.to);
        }
    }
}

// The fast reading of a sequence, where it takes it, means what the
// general one does: the same bytes used, the same numbers, the same colour
// from every attribute. Checked over sequences of zero to four numbers of
// up to three digits, empty ones among them, and every final the writer
// knows or may meet.
TEST(AnsiParser, FastReadingAgreesWithTheGeneral) {
    static const char* const NUMBERS[] = {"", "0", "1", "5", "7", "12", "31", "44", "99", "100", "255", "256", "012"};
    static const char FINALS[] = "mABCDHfKJsu?h;";
    std::uint32_t seed = 99;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int taken = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        std::string text = "[";
        for (std::uint32_t k = next(4), i = 0; i <= k; ++i) {
            if (i > 0) text += ';';
            text += NUMBERS[next(sizeof NUMBERS / sizeof NUMBERS[0])];
        }
        text += FINALS[next(sizeof FINALS - 1)];
        text += "tail";
        SCOPED_TRACE(text);
        const std::uint8_t* q = bytesOf(text) + 1;
        const ShortSequence fast = readShort(q, 0x00);
        const EscapeAction general = parseEscape(bytesOf(text));
        switch (fast.final) {
            case 'm':
                ASSERT_EQ(static_cast<int>(general.kind), static_cast<int>(EscapeKind::COLOUR));
                for (int attribute = 0; attribute < 256; ++attribute) {
                    ASSERT_EQ(readShort(q, static_cast<unsigned>(attribute)).attribute,
                              applied(general.colour, static_cast<std::uint8_t>(attribute)));
                }
                break;
            case 'A': case 'B': case 'C': case 'D': {
                constexpr EscapeKind MOVES[] = {EscapeKind::UP, EscapeKind::DOWN, EscapeKind::RIGHT, EscapeKind::LEFT};
                ASSERT_EQ(static_cast<int>(general.kind), static_cast<int>(MOVES[fast.final - 'A']));
                EXPECT_EQ(fast.n, general.n);
                break;
            }
            case 'H': case 'f':
                ASSERT_EQ(static_cast<int>(general.kind), static_cast<int>(EscapeKind::PLACE));
                EXPECT_EQ(fast.first, general.row);
                EXPECT_EQ(fast.second, general.column);
                break;
            default:
                continue;   // the general reading's alone
        }
        EXPECT_EQ(fast.after, general.next);
        ++taken;
    }
    EXPECT_GT(taken, 1000);   // the fast forms came up often enough to mean something
}

// A sequence's key: its bytes up to and with the first from 40h on, within
// the 8 looked at.
TEST(AnsiParser, SequenceBytesEndAtTheFirstFinalByte) {
    struct Case {
        const char* afterBracket;
        std::string_view key;   // empty: no final byte in the 8
    };
    const Case CASES[] = {
        {"1;33;44mabc", "1;33;44m"}, {"mxyzxyzxy", "m"}, {"12Cqqqqqqq", "12C"},
        {"1;2;3;44m", ""}, {"1\xb0xxxxxx", "1\xb0"}, {"1234567" "H", "1234567H"}, {"0;5;10Hxx", "0;5;10H"},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.afterBracket);
        const SequenceBytes s = sequenceBytes(reinterpret_cast<const std::uint8_t*>(c.afterBracket));
        std::string key;
        for (std::uint64_t k = s.key; k != 0; k >>= 8) key.push_back(static_cast<char>(k & 0xFF));
        EXPECT_EQ(key, c.key);
        if (!c.key.empty()) {
            EXPECT_EQ(s.length, c.key.size());
        }
    }
}

}  // namespace
