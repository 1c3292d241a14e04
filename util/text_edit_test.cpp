#include "util/text_edit.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// A buffer with guard bytes after the capacity an edit is given, so that a
// write past it shows.
struct Guarded {
    static constexpr std::size_t SIZE = 64;
    char bytes[SIZE];
    explicit Guarded(const char* text) {
        std::memset(bytes, '#', SIZE);
        std::memcpy(bytes, text, std::strlen(text) + 1);
    }
    bool untouchedFrom(std::size_t at) const {
        for (std::size_t i = at; i < SIZE; ++i) {
            if (bytes[i] != '#') return false;
        }
        return true;
    }
};

TEST(TextEditTest, AppendCharStopsAtTheCapacity) {
    Guarded g("ab");
    EXPECT_EQ(appendChar(g.bytes, 'c', 4), 1);   // "abc" and its NUL fill 4 bytes exactly
    EXPECT_STREQ(g.bytes, "abc");
    EXPECT_EQ(appendChar(g.bytes, 'd', 4), 0);   // one over
    EXPECT_STREQ(g.bytes, "abc");
    EXPECT_TRUE(g.untouchedFrom(4));
    EXPECT_EQ(appendChar(g.bytes, 'd', 0), 0);
}

struct TrailCase {
    const char* text;
    char c;
    int length;             // lengthWithoutTrailing
    const char* stripped;   // stripTrailing
    const char* leading;    // stripLeading
};
const TrailCase TRAIL_CASES[] = {
    {"ab  ", ' ', 2, "ab", "ab  "},
    {"   ", ' ', 0, "", ""},
    {"", ' ', 0, "", ""},
    {"  a b ", ' ', 5, "  a b", "a b "},
    {"xxaxx", 'x', 3, "xxa", "axx"},
    {"abc", ' ', 3, "abc", "abc"},
};

TEST(TextEditTest, TrailingAndLeadingRuns) {
    for (const TrailCase& c : TRAIL_CASES) {
        EXPECT_EQ(lengthWithoutTrailing(c.text, c.c), c.length) << '"' << c.text << '"';
        Guarded t(c.text);
        stripTrailing(t.bytes, c.c);
        EXPECT_STREQ(t.bytes, c.stripped) << '"' << c.text << '"';
        Guarded l(c.text);
        stripLeading(l.bytes, c.c);
        EXPECT_STREQ(l.bytes, c.leading) << '"' << c.text << '"';
        EXPECT_TRUE(l.untouchedFrom(std::strlen(c.text) + 1));
    }
}

TEST(TextEditTest, CopyBoundedAlwaysEndsTheText) {
    Guarded g("");
    copyBounded(g.bytes, "abcdef", 4);
    EXPECT_STREQ(g.bytes, "abc");
    EXPECT_TRUE(g.untouchedFrom(4));
    copyBounded(g.bytes, "abc", 4);   // exactly fits
    EXPECT_STREQ(g.bytes, "abc");
    copyBounded(g.bytes, "xyz", 1);
    EXPECT_STREQ(g.bytes, "");
    EXPECT_EQ(g.bytes[1], 'b');
    g.bytes[0] = 'q';
    copyBounded(g.bytes, "xyz", 0);   // no room even for the NUL: nothing written
    EXPECT_EQ(g.bytes[0], 'q');

    char overlap[16] = "0123456789";
    copyBounded(overlap, overlap + 3, sizeof overlap);
    EXPECT_STREQ(overlap, "3456789");
}

TEST(TextEditTest, PadStringFillsToTheWidthWithinTheCapacity) {
    Guarded g("ab");
    EXPECT_EQ(padString(g.bytes, '.', 5, 6), 1);   // width + 1 bytes: exactly full
    EXPECT_STREQ(g.bytes, "ab...");
    EXPECT_TRUE(g.untouchedFrom(6));

    Guarded over("ab");
    EXPECT_EQ(padString(over.bytes, '.', 5, 5), 0);   // one over
    EXPECT_STREQ(over.bytes, "ab");
    EXPECT_TRUE(over.untouchedFrom(3));

    Guarded longer("abcdef");
    EXPECT_EQ(padString(longer.bytes, '.', 5, 7), 1);
    EXPECT_STREQ(longer.bytes, "abcdef");
    Guarded exact("abcde");
    EXPECT_EQ(padString(exact.bytes, '.', 5, 6), 1);
    EXPECT_STREQ(exact.bytes, "abcde");
}

struct ThousandsCase {
    std::int32_t value;
    const char* text;
};
const ThousandsCase THOUSANDS_CASES[] = {
    {0, "0"},
    {999, "999"},
    {1000, "1,000"},
    {-1000, "-1,000"},
    {-999, "-999"},
    {-100000, "-100,000"},
    {1200000, "1,200,000"},
    {2147483647, "2,147,483,647"},
    {INT32_MIN, "-2,147,483,648"},
};

TEST(TextEditTest, FormatThousandsGroupsDigitsByThree) {
    for (const ThousandsCase& c : THOUSANDS_CASES) {
        char buffer[THOUSANDS_TEXT_SIZE];
        EXPECT_STREQ(formatThousands(buffer, c.value, sizeof buffer), c.text) << c.value;
    }
    Guarded g("");
    EXPECT_STREQ(formatThousands(g.bytes, -1000, 7), "-1,000");   // exactly full
    EXPECT_TRUE(g.untouchedFrom(7));
    Guarded over("");
    EXPECT_STREQ(formatThousands(over.bytes, -1000, 6), "");      // one over
    EXPECT_TRUE(over.untouchedFrom(1));
}

struct HexCase {
    const char* text;
    std::uint16_t value;
};
const HexCase HEX_CASES[] = {
    {"3F8", 0x3F8}, {"2f8h", 0x2F8}, {"0x2E8", 0x2E8}, {"", 0},
    {"xyz", 0},     {"1 2 3", 0x123}, {"12345", 0x2345},   // overflow keeps the low 16 bits
    {"FfFf", 0xFFFF},
};

TEST(TextEditTest, ParseHexSkipsOtherCharacters) {
    for (const HexCase& c : HEX_CASES) {
        EXPECT_EQ(parseHex(c.text), c.value) << c.text;
    }
}

struct NameCase {
    const char* input;
    const char* output;
};
const NameCase NAME_CASES[] = {
    {"JOHN MCDONALD III", "John McDonald III"},
    {"mary o'brien-smith", "Mary O'Brien-Smith"},
    {"jean de la tour", "Jean de La Tour"},
    {"HANS VON BRAUN", "Hans von Braun"},
    {"henry ford ii", "Henry Ford II"},
    {"henry ii ford", "Henry II Ford"},
    {"ivan iiiv", "Ivan Iiiv"},            // not a numeral
    {"de la cruz", "De La Cruz"},          // the first word only gets its capital
    {"mcintosh", "Mcintosh"},
    {"j.r. ewing", "J.R. Ewing"},
    {"anne de", "Anne De"},                // "de" needs a word after it
    {"bob mc", "Bob Mc"},                  // nothing after "mc" to raise
    {"x'", "X'"},                          // a mark at the end raises the NUL only
    {"", ""},
};

TEST(TextEditTest, ProperCaseWritesNamesInNameCase) {
    for (const NameCase& c : NAME_CASES) {
        Guarded g(c.input);
        properCase(g.bytes);
        EXPECT_STREQ(g.bytes, c.output) << c.input;
        EXPECT_TRUE(g.untouchedFrom(std::strlen(c.input) + 1)) << c.input;
    }
}

TEST(TextEditTest, NumberTexts) {
    char text[LONG_TEXT_SIZE];
    EXPECT_STREQ(intToText(text, 0, INT_TEXT_SIZE), "0");
    EXPECT_STREQ(intToText(text, -32768, INT_TEXT_SIZE), "-32768");   // exactly full
    EXPECT_STREQ(intToText(text, 32767, INT_TEXT_SIZE), "32767");
    EXPECT_STREQ(longToText(text, INT32_MIN, LONG_TEXT_SIZE), "-2147483648");
    EXPECT_STREQ(longToText(text, 1092, LONG_TEXT_SIZE), "1092");

    Guarded g("");
    EXPECT_STREQ(intToText(g.bytes, -32768, INT_TEXT_SIZE - 1), "");   // one over
    EXPECT_TRUE(g.untouchedFrom(1));
    EXPECT_STREQ(longToText(g.bytes, -1, 2), "");
    EXPECT_STREQ(longToText(g.bytes, -1, 3), "-1");
    EXPECT_TRUE(g.untouchedFrom(3));
}

struct ReplaceCase {
    const char* name;
    const char* text;
    const char* find;
    const char* replacement;
    std::size_t capacity;
    int result;
    const char* after;
};
const ReplaceCase REPLACE_CASES[] = {
    {"longer replacement", "a( )b", "( )", "(3)", 80, 1, "a(3)b"},
    {"result needs 5 characters, capacity 5", "a( )b", "( )", "(3)", 5, 0, "a( )b"},
    {"result needs 5 characters, capacity 6", "a( )b", "( )", "(3)", 6, 1, "a(3)b"},
    {"grows to exactly full", "x@Ay", "@A", "long", 7, 1, "xlongy"},
    {"grows one over", "x@Ay", "@A", "long", 6, 0, "x@Ay"},
    {"shorter replacement", "say @OPTEXT@ now", "@OPTEXT@", "hi", 80, 1, "say hi now"},
    {"empty replacement", "ab@Xcd", "@X", "", 80, 1, "abcd"},
    {"only the first", "aXbXc", "X", "YY", 80, 1, "aYYbXc"},
    {"at the end", "abX", "X", "YZ", 80, 1, "abYZ"},
    {"not found", "abc", "d", "e", 80, 0, "abc"},
    {"empty find", "abc", "", "e", 80, 0, "abc"},
    {"no capacity", "abc", "b", "e", 0, 0, "abc"},
};

TEST(TextEditTest, ReplaceFirstNeverWritesPastTheCapacity) {
    for (const ReplaceCase& c : REPLACE_CASES) {
        Guarded g(c.text);
        EXPECT_EQ(replaceFirst(g.bytes, c.find, c.replacement, c.capacity), c.result) << c.name;
        EXPECT_STREQ(g.bytes, c.after) << c.name;
        // Nothing past the longer of the old and the new text is touched.
        EXPECT_TRUE(g.untouchedFrom(std::max(std::strlen(c.text), std::strlen(c.after)) + 1)) << c.name;
    }
}

TEST(TextEditTest, ConcatStringsFitsOrLeavesAnEmptyText) {
    Guarded g("old");
    EXPECT_EQ(concatStrings(g.bytes, 8, "C:\\", "QVX\\", nullptr), 1);   // 7 characters: exactly full
    EXPECT_STREQ(g.bytes, "C:\\QVX\\");
    EXPECT_TRUE(g.untouchedFrom(8));

    EXPECT_EQ(concatStrings(g.bytes, 7, "C:\\", "QVX\\"), 0);   // one over
    EXPECT_STREQ(g.bytes, "");
    EXPECT_TRUE(g.untouchedFrom(8));

    std::strcpy(g.bytes, "old");
    EXPECT_EQ(concatStrings(g.bytes, 8, nullptr), 1);   // a list that ends at once
    EXPECT_STREQ(g.bytes, "");
    std::strcpy(g.bytes, "old");
    EXPECT_EQ(concatStrings(g.bytes, 8), 1);
    EXPECT_STREQ(g.bytes, "");
    EXPECT_EQ(concatStrings(g.bytes, 8, "a", nullptr, "b"), 1);   // the null ends the list
    EXPECT_STREQ(g.bytes, "a");

    // The first text may be the destination itself.
    char path[17] = "C:\\QVX";   // room for the result exactly
    EXPECT_EQ(concatStrings(path, sizeof path, path, "\\", "USERS.SYS"), 1);
    EXPECT_STREQ(path, "C:\\QVX\\USERS.SYS");
    EXPECT_EQ(concatStrings(path, 4, "x", "y"), 1);
    EXPECT_EQ(concatStrings(g.bytes, 0, "x"), 0);
}

}  // namespace
