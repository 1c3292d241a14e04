#include "platform/screen_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

pc::ScreenSnapshot blankScreen() {
    pc::ScreenSnapshot s;
    for (int i = 0; i < s.rows * s.columns; ++i) {
        s.cells[static_cast<std::size_t>(i) * 2] = ' ';
        s.cells[static_cast<std::size_t>(i) * 2 + 1] = 0x07;
    }
    return s;
}

TEST(ScreenSnapshot, APayloadWhoseSizesDoNotAddUpIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> header;
        std::size_t cellBytes;
        bool ok;
    };
    const Case cases[] = {
        {"25 x 80", {25, 80, 2, 0, 0, 0}, 4000, true},
        {"50 x 80", {50, 80, 2, 0, 0, 0}, 8000, true},
        {"a cell short", {25, 80, 2, 0, 0, 0}, 3998, false},
        {"a byte over", {25, 80, 2, 0, 0, 0}, 4001, false},
        {"no rows", {0, 80, 2, 0, 0, 0}, 0, false},
        {"51 rows", {51, 80, 2, 0, 0, 0}, 51 * 160, false},
        {"81 columns", {25, 81, 2, 0, 0, 0}, 25 * 162, false},
        {"no header", {25, 80}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> payload = c.header;
        payload.resize(payload.size() + c.cellBytes, 0x20);
        pc::ScreenSnapshot s;
        EXPECT_EQ(pc::decodeScreenPayload(payload.data(), payload.size(), s), c.ok);
    }
    // A cursor off the screen is not shown.
    std::vector<std::uint8_t> payload = {25, 80, 2, 30, 0, 0};
    payload.resize(6 + 4000, 0x20);
    pc::ScreenSnapshot s;
    ASSERT_TRUE(pc::decodeScreenPayload(payload.data(), payload.size(), s));
    EXPECT_FALSE(s.cursorShown);
}

TEST(ScreenSnapshot, AnsiSendsWhatChangedAndLeavesTheBottomRightCellAlone) {
    pc::ScreenSnapshot before = blankScreen();
    pc::ScreenSnapshot now = before;
    now.cells[(2 * 80 + 3) * 2] = 0xB0;
    now.cells[(2 * 80 + 3) * 2 + 1] = 0x9C;   // bright red on blue, blinking
    now.cells[(24 * 80 + 79) * 2] = 'X';
    EXPECT_EQ(pc::snapshotAsAnsi(now, &before), "\x1b[3;4H\x1b[0;1;5;31;44m░\x1b[1;1H\x1b[?25h");
    EXPECT_EQ(pc::snapshotAsAnsi(now, &now), "") << "nothing changed, nothing sent";
    now.cursorShown = false;
    EXPECT_EQ(pc::snapshotAsAnsi(now, &before).substr(pc::snapshotAsAnsi(now, &before).size() - 6), "\x1b[?25l");
    // Monochrome: underline and reverse, no colours.
    pc::ScreenSnapshot mono = blankScreen();
    mono.mono = true;
    mono.cells[1] = 0x01;
    mono.cells[3] = 0x70;
    const std::string drawn = pc::snapshotAsAnsi(mono, nullptr);
    EXPECT_NE(drawn.find("\x1b[0;4m "), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("\x1b[0;7m "), std::string::npos) << drawn;
}

}  // namespace
