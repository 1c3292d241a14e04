#include "terminal/token_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/output.h"

namespace {

struct TokenCase {
    const char* name;
    const char* text;
    int count;
    std::vector<std::string> tokens;
    std::uint8_t nonStop;
};

const TokenCase TOKEN_CASES[] = {
    {"empty", "", 0, {}, 0},
    {"two blanks, ns and a blank: NS taken with its separator", "  ns ", 0, {}, 1},
    {"NS between two tokens", "A;NS;B", 2, {"A", "B"}, 1},
    {"NS first", "NS;B", 1, {"B"}, 1},
    {"NS alone", "NS", 0, {}, 1},
    {"NS last", "y ns", 1, {"Y"}, 1},
    {"runs of blanks shrink, letters upper case", "g   no", 2, {"G", "NO"}, 0},
    {"a trailing blank ends the text", "n ", 1, {"N"}, 0},
    {"NSX is no NS", "nsx", 1, {"NSX"}, 0},
    {"XNS is no NS", "x;xns", 2, {"X", "XNS"}, 0},
};

TEST(SetTokens, CountsTokensAndTakesOutNonStop) {
    for (const TokenCase& c : TOKEN_CASES) {
        SCOPED_TRACE(c.name);
        doorState = DoorState{};
        doorState.pagingOn = 1;
        char text[32];
        std::snprintf(text, sizeof text, "%s", c.text);
        EXPECT_EQ(setTokens(text), c.count);
        EXPECT_EQ(doorState.nonStop, c.nonStop);
        EXPECT_EQ(doorState.pagingOn, c.nonStop ? 0 : 1);
        std::vector<std::string> tokens;
        for (int i = 0; i < c.count; ++i) tokens.emplace_back(nextToken());
        EXPECT_EQ(tokens, c.tokens);
    }
}

TEST(NextToken, StaysOnTheLastTokenAndPositionsRestore) {
    char text[] = "a b c";
    ASSERT_EQ(setTokens(text), 3);
    const TokenPosition start = saveTokenPosition();
    char copy[4];
    copyToken(copy, 3);
    EXPECT_STREQ(copy, "A");
    EXPECT_STREQ(nextToken(), "A");
    EXPECT_STREQ(nextToken(), "B");
    EXPECT_STREQ(nextToken(), "C");
    EXPECT_STREQ(nextToken(), "C");
    restoreTokenPosition(start);
    EXPECT_STREQ(nextToken(), "A");
}

}  // namespace
