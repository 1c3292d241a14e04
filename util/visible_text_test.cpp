#include "util/visible_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(VisibleText, ControlBytesAreShownAsWhatTheyAre) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t capacity;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text and colour codes stay", "Hello @X1Fthere@", 64, "Hello @X1Fthere@"},
        {"a terminal's sequences", "\x1b[2J\x1b]0;owned\x07!", 64, "\\x1B[2J\\x1B]0;owned\\x07!"},
        {"CR, LF, TAB and DEL", "a\r\nb\tc\x7f", 64, "a\\x0D\\x0Ab\\x09c\\x7F"},
        {"CP437 letters and UTF-8 stay", "M\x81ller M\xc3\xbcller", 64, "M\x81ller M\xc3\xbcller"},
        {"cut before a form that does not fit", "ab\x1b", 6, "ab"},
        {"cut at the capacity", "abcdef", 4, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        const std::size_t length = visibleText(out, c.capacity, c.text.c_str());
        EXPECT_EQ(std::string(out), c.shown);
        EXPECT_EQ(length, c.shown.size());
    }
}
