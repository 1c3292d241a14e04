#include "terminal/saved_screens.h"

#include <gtest/gtest.h>

#include <string>

#include "host/qvx_sys.h"
#include "platform/arena.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "tests/support/door_fixture.h"
#include "util/door_state.h"

namespace {

using testsupport::DoorFixture;
using testsupport::SYSOP_SCREEN;

class SavedScreensTest : public DoorFixture {
protected:
    void SetUp() override {
        DoorFixture::SetUp();
        resetScreenStack();
    }
    std::string row(int r) { return rowText(snapshot(SYSOP_SCREEN), r); }
};

TEST_F(SavedScreensTest, AFourthPushIsRefusedAndAnEmptyPopDoesNothing) {
    const testsupport::ScreenImage before = snapshot(SYSOP_SCREEN);
    popScreen();
    EXPECT_EQ(snapshot(SYSOP_SCREEN), before);
    for (int i = 0; i < SCREEN_STACK_DEPTH; ++i) EXPECT_EQ(pushScreen(), 0);
    EXPECT_EQ(pushScreen(), -1);
    EXPECT_EQ(screenStack.depth, SCREEN_STACK_DEPTH);
    for (int i = 0; i < SCREEN_STACK_DEPTH; ++i) popScreen();
    EXPECT_EQ(screenStack.depth, 0);
}

// F5 inside F10 with the pool used up: the shell's push saves nothing, and
// its pop must leave the chat's saved screen for the chat's own pop.
TEST_F(SavedScreensTest, APushWithoutMemoryIsUndoneByItsOwnPop) {
    openRemote(true);
    setCursor(0, 0);
    printText("the caller's screen");
    setBiosCursor(0, 1);
    ASSERT_EQ(pushScreen(), 0);
    ASSERT_EQ(screenStack.depth, 1);
    clearDisplay();
    printText("the chat");
    pc::setHeapLimit(pc::Heap::NEAR, 0);
    EXPECT_EQ(pushScreen(), 0);
    modem.fromUart.clear();
    popScreen();
    EXPECT_EQ(received(), "") << "the failed push's pop redraws nothing";
    EXPECT_EQ(screenStack.depth, 1);
    EXPECT_NE(screenStack.entries[0].copy, nullptr) << "the chat's saved screen stays";
    EXPECT_EQ(row(0), "the chat");
    popScreen();
    EXPECT_NE(received().find("the caller's screen"), std::string::npos);
    EXPECT_EQ(screenStack.depth, 0);
}

// The redraw covers linesPerPage rows up to the saved row; for a caller
// without ANSI the saved row stops at the saved column, with ANSI the cursor
// is placed by a sequence.
TEST_F(SavedScreensTest, ThePopRedrawsForCallersWithAndWithoutAnsi) {
    openRemote(false);
    for (const bool ansi : {false, true}) {
        SCOPED_TRACE(ansi);
        doorState.ansiControl = ansi ? 1 : 0;
        setCursor(0, 0);
        for (int r = 0; r < 24; ++r) {
            printText(("line " + std::to_string(r)).c_str());
            if (r < 23) printText("\r\n");
        }
        printText("\r\nlast one");
        setCursor(4, 24);
        setBiosCursor(4, 24);
        doorState.lineCount = 0;
        ASSERT_EQ(pushScreen(), 0);
        clearDisplay();
        modem.fromUart.clear();
        popScreen();
        const std::string bytes = received();
        if (ansi) {
            EXPECT_NE(bytes.find("line 1\r\n"), std::string::npos);
            EXPECT_EQ(bytes.find("line 0\r\n"), std::string::npos);   // rows 1 to 24 only
            EXPECT_NE(bytes.find("last one\x1b[25;5H"), std::string::npos);
        } else {
            EXPECT_NE(bytes.find("line 23\r\nlast"), std::string::npos);
            EXPECT_EQ(bytes.substr(bytes.size() - 6), "\r\nlast");
        }
    }
}

TEST_F(SavedScreensTest, TrailingBlanksOnColourArePrinted) {
    openRemote(true);
    doorState.graphicsMode = 1;
    setCursor(0, 0);
    setColor(0x1F);
    printText("blue  ");
    setColor(0x07);
    printText("\r\n");
    setBiosCursor(0, 1);
    ASSERT_EQ(pushScreen(), 0);
    modem.fromUart.clear();
    popScreen();
    const std::string bytes = received();
    EXPECT_NE(bytes.find("blue  "), std::string::npos) << bytes;
}

TEST_F(SavedScreensTest, OutputWhileTheDisplayIsOffShowsWhenItComesBack) {
    doorState.commMode = CommMode::Remote;
    setCursorShape(CURSOR_HIDDEN);
    setCursor(0, 3);
    hideLocalDisplay(0);
    EXPECT_EQ(qvxSys.localDisplayOn, 0);
    EXPECT_EQ(row(3), "");
    writeScreen("hidden text");
    EXPECT_EQ(row(3), "");
    showLocalDisplay(0);
    EXPECT_EQ(row(3), "hidden text");
    EXPECT_EQ(getCursorShape(), CURSOR_UNDERLINE);   // a caller is on: the cursor shows
    EXPECT_EQ(qvxSys.localDisplayOn, 1);

    doorState.commMode = CommMode::None;
    setCursorShape(CURSOR_HIDDEN);
    hideLocalDisplay(0);
    showLocalDisplay(0);
    EXPECT_EQ(getCursorShape(), CURSOR_HIDDEN);
}

TEST_F(SavedScreensTest, NoFarMemoryKeepsTheDisplayOn) {
    pc::setHeapLimit(pc::Heap::FAR, 100);
    hideLocalDisplay(1);
    EXPECT_EQ(qvxSys.localDisplayOn, 1);
    EXPECT_TRUE(screenStack.offScreenCopy.isNull());
}

}  // namespace
