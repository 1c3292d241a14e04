#include "platform/settings.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

constexpr long FALLBACK = -12345;

struct NumberCase {
    const char* text;
    long value;
};
constexpr NumberCase NUMBER_CASES[] = {
    {"42", 42},
    {" 0x1F\t", 31},
    {"0XC000", 0xC000},
    {"010", 10},   // not octal
    {"-5", -5},
    {"+7", 7},
    {"9223372036854775807", LONG_MAX},
    {"-9223372036854775808", LONG_MIN},
    {"9223372036854775808", FALLBACK},
    {"92233720368547758080", FALLBACK},   // would wrap the accumulator to 0
    {"0x10000000000000000", FALLBACK},
    {"184467440737095516160", FALLBACK},
    {"", FALLBACK},
    {"  ", FALLBACK},
    {"0x", FALLBACK},
    {"12abc", FALLBACK},
    {"1 2", FALLBACK},
    {"--1", FALLBACK},
    {"0x1G", FALLBACK},
};

TEST(Settings, NumbersAreDecimalOrHexOrTheFallback) {
    for (const NumberCase& c : NUMBER_CASES) {
        pc::overrideSetting("H2_NUMBER", c.text);
        EXPECT_EQ(pc::settingNumber("H2_NUMBER", FALLBACK), c.value) << '"' << c.text << '"';
    }
    pc::overrideSetting("H2_NUMBER", nullptr);
    EXPECT_EQ(pc::settingNumber("H2_NUMBER", FALLBACK), FALLBACK);
}

// Every step is asked both ways: of setting() alone and with the override
// kept between calls, which must follow each change of the overrides and of
// the environment as well.
TEST(Settings, OverridesShadowTheEnvironmentInAnyCase) {
    pc::KeptSetting kept;
    const auto expectValue = [&](const char* name, const char* value, int step) {
        const char* keptValue = pc::setting(name, kept);
        if (value == nullptr) {
            EXPECT_EQ(pc::setting(name), nullptr) << step;
            EXPECT_EQ(keptValue, nullptr) << step;
        } else {
            EXPECT_STREQ(pc::setting(name), value) << step;
            EXPECT_STREQ(keptValue, value) << step;
        }
    };
    ASSERT_EQ(setenv("DOS_H2_PROBE", "from-env", 1), 0);
    expectValue("h2_probe", "from-env", 1);
    pc::overrideSetting("H2_Probe", "override");
    expectValue("H2_PROBE", "override", 2);
    pc::overrideSetting("H2_PROBE", "another");
    expectValue("H2_PROBE", "another", 3);
    pc::overrideSetting("h2_probe", nullptr);
    expectValue("H2_PROBE", "from-env", 4);
    ASSERT_EQ(setenv("DOS_H2_PROBE", "changed", 1), 0);
    expectValue("H2_PROBE", "changed", 5);

    pc::overrideSetting("H2_PROBE", "");
    ASSERT_NE(pc::setting("H2_PROBE"), nullptr);   // set, but empty
    expectValue("H2_PROBE", "", 6);
    pc::clearSettingOverrides();
    expectValue("H2_PROBE", "changed", 7);
    unsetenv("DOS_H2_PROBE");
    expectValue("H2_PROBE", nullptr, 8);
    EXPECT_EQ(pc::setting(""), nullptr);
    EXPECT_EQ(pc::setting(nullptr), nullptr);
    EXPECT_EQ(pc::setting(nullptr, kept), nullptr);

    // A name too long for the short form on the stack.
    const std::string longName = "H2_" + std::string(70, 'L');
    pc::KeptSetting keptLong;
    pc::overrideSetting(longName.c_str(), "long");
    EXPECT_STREQ(pc::setting(longName.c_str(), keptLong), "long");
    pc::clearSettingOverrides();
    ASSERT_EQ(setenv(("DOS_" + longName).c_str(), "long from env", 1), 0);
    EXPECT_STREQ(pc::setting(longName.c_str(), keptLong), "long from env");
    unsetenv(("DOS_" + longName).c_str());
}

// The drive map is read for all 26 letters at once; each letter must come
// out as setting() gives it: unset, empty, from the environment, or from an
// override that shadows it, and nothing for names that only look alike.
TEST(Settings, LetterSettingsAgreeWithEachSetting) {
    ASSERT_EQ(setenv("DOS_H2_LETTER_A", "env-a", 1), 0);
    ASSERT_EQ(setenv("DOS_H2_LETTER_C", "env-c", 1), 0);
    ASSERT_EQ(setenv("DOS_H2_LETTER_E", "", 1), 0);
    ASSERT_EQ(setenv("DOS_H2_LETTER_CC", "two letters", 1), 0);
    ASSERT_EQ(setenv("DOS_H2_LETTER_b", "lower case", 1), 0);
    pc::overrideSetting("h2_letter_c", "override-c");
    pc::overrideSetting("H2_LETTER_Z", "override-z");
    std::array<const char*, 26> values;
    pc::letterSettings("h2_letter_", values);
    for (int i = 0; i < 26; ++i) {
        const std::string name = std::string("H2_LETTER_") + static_cast<char>('A' + i);
        const char* one = pc::setting(name.c_str());
        if (one == nullptr) {
            EXPECT_EQ(values[i], nullptr) << name;
        } else {
            EXPECT_STREQ(values[i], one) << name;
        }
    }
    EXPECT_STREQ(values[2], "override-c");
    EXPECT_STREQ(values[4], "");
    EXPECT_EQ(values[1], nullptr);
    pc::clearSettingOverrides();
    for (const char* name : {"DOS_H2_LETTER_A", "DOS_H2_LETTER_C", "DOS_H2_LETTER_E", "DOS_H2_LETTER_CC", "DOS_H2_LETTER_b"}) {
        unsetenv(name);
    }
}

}  // namespace
