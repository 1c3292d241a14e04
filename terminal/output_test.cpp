#include "terminal/output.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/tick_timer.h"
#include "files/file_primitives.h"
#include "host/caller_log.h"
#include "host/macros.h"
#include "host/qvx_config.h"
#include "host/users_sys.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/printer.h"
#include "platform/settings.h"
#include "platform/speaker.h"
#include "screen/screen_writer.h"
#include "session/key_readers.h"
#include "session/output_prompts.h"
#include "session/session_monitor.h"
#include "tests/support/door_fixture.h"
#include "util/text_edit.h"

namespace {

using testsupport::DoorFixture;
using testsupport::SYSOP_SCREEN;

class OutputTest : public DoorFixture {
protected:
    std::string row(int r) { return rowText(snapshot(SYSOP_SCREEN), r); }
    void expectScreensInStep() {
        const testsupport::ScreenImage sysop = snapshot(SYSOP_SCREEN);
        const testsupport::ScreenImage caller = replayForCaller(received());
        EXPECT_EQ(caller.cells, sysop.cells);
        EXPECT_EQ(caller.row, sysop.row);
        EXPECT_EQ(caller.column, sysop.column);
    }
};

TEST_F(OutputTest, EachFlagDecidesWhichTerminalSeesTheText) {
    struct Case {
        const char* name;
        std::uint8_t displayOn, aborted, carrierLost;
        CommMode mode;
        bool remote, local;
    };
    const Case cases[] = {
        {"display off: nothing anywhere", 0, 0, 0, CommMode::Remote, false, false},
        {"aborted: nothing anywhere", 1, 1, 0, CommMode::Remote, false, false},
        {"remote caller: both", 1, 0, 0, CommMode::Remote, true, true},
        {"local session: the local screen only", 1, 0, 0, CommMode::Local, false, true},
        {"carrier lost: the local screen only", 1, 0, 1, CommMode::Remote, false, true},
    };
    openRemote(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modem.fromUart.clear();
        clearScreen();
        setCursor(0, 0);
        doorState.displayOn = c.displayOn;
        doorState.outputAborted = c.aborted;
        doorState.carrierLost = c.carrierLost;
        doorState.commMode = c.mode;
        printText("hello");
        clearDisplay();
        printText("hi");
        doorState.carrierLost = 0;
        doorState.commMode = CommMode::Remote;
        EXPECT_EQ(received(), c.remote ? "hello\x1b[2J\x1b[Hhi" : "");
        EXPECT_EQ(row(0), c.local ? "hi" : "");
    }
}

TEST_F(OutputTest, ABellInTheTextReachesTheCallerTwice) {
    openRemote(true);
    printText("a\ab");
    EXPECT_EQ(received(), "a\ab\a");
    EXPECT_EQ(row(0), "ab");
}

TEST_F(OutputTest, AHoldSendsTheCallerWhatItHeldInOrderWhenItEnds) {
    openRemote(true);
    doorState.graphicsMode = 1;
    const std::string piece(REMOTE_PIECE, 'x');
    const auto print = [&] {
        printText("a");
        setColor(0x1F);
        printText("b");
        printText(piece.c_str());
    };
    setColor(0x07);
    modem.fromUart.clear();
    print();
    const std::string unheld = received();
    setColor(0x07);
    modem.fromUart.clear();
    clearScreen();
    setCursor(0, 0);
    {
        const RemoteHold hold;
        printText("a");
        {
            const RemoteHold inner;
            setColor(0x1F);
            printText("b");
        }
        EXPECT_EQ(received(), "") << "an inner hold's end sends nothing";
        EXPECT_EQ(row(0), "ab") << "the local screen is not held";
        printText(piece.c_str());
        EXPECT_EQ(received().size(), REMOTE_PIECE) << "a full piece goes as the hold fills";
    }
    EXPECT_EQ(received(), unheld);
    expectScreensInStep();

    modem.fromUart.clear();
    try {
        const RemoteHold hold;
        printText("lost");
        throw 1;
    } catch (int) {
    }
    printText("kept");
    EXPECT_EQ(received(), "kept") << "a hold an exception ends drops what it held";
}

TEST_F(OutputTest, CursorHelpersWithAndWithoutAnsi) {
    struct Case {
        const char* name;
        bool ansi;
        void (*act)();
        const char* bytes;
    };
    const Case cases[] = {
        {"eraseBack 3, ANSI", true, [] { eraseBack(3); }, "\x1b[3D\x1b[K"},
        {"eraseBack 3, plain", false, [] { eraseBack(3); }, "\b \b\b \b\b \b"},
        {"eraseBack 0 erases but does not move", true, [] { eraseBack(0); }, "\x1b[K"},
        {"eraseBack 0, plain: nothing", false, [] { eraseBack(0); }, ""},
        {"eraseBack counts stop at 999", true, [] { eraseBack(5000); }, "\x1b[999D\x1b[K"},
        {"cursorLeft 2, ANSI", true, [] { cursorLeft(2); }, "\x1b[2D"},
        {"cursorLeft 2, plain", false, [] { cursorLeft(2); }, "\b\b"},
        {"cursorLeft 0 sends nothing", true, [] { cursorLeft(0); }, ""},
        {"cursorRight is ANSI even without it", false, [] { cursorRight(4); }, "\x1b[4C"},
        {"eraseToEol, ANSI", true, [] { eraseToEol(); }, "\x1b[K"},
        {"eraseToEol, plain, from column 76", false, [] { eraseToEol(); }, "   \b\b\b"},
        {"moveCursor is 1-based row first", true, [] { moveCursor(4, 9); }, "\x1b[10;5H"},
        {"clearDisplay, ANSI", true, [] { clearDisplay(); }, "\x1b[2J\x1b[H"},
        {"clearDisplay, plain: FF", false, [] { clearDisplay(); }, "\f"},
    };
    openRemote(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearScreen();
        setCursor(0, 0);
        printText("0123456789012345678901234567890123456789012345678901234567890123456789012345");
        modem.fromUart.clear();
        doorState.ansiControl = c.ansi ? 1 : 0;
        c.act();
        EXPECT_EQ(received(), c.bytes);
    }
}

TEST_F(OutputTest, ClearDisplayClearsTheLocalWindowWithAnsiAlsoForAPlainCaller) {
    openRemote(false);
    doorState.lineCount = 7;
    printText("text");
    clearDisplay();
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(getColumn(), 0);
    EXPECT_EQ(doorState.lineCount, 0);
    expectScreensInStep();
}

TEST_F(OutputTest, ColoursGoToTheCallerAsSequencesAndLocallyAsTheAttribute) {
    openRemote(true);
    doorState.graphicsMode = 1;
    setColor(0x07);
    EXPECT_EQ(received(), "") << "the current attribute sends nothing";
    setColor(0x1E);
    EXPECT_NE(received(), "");
    EXPECT_EQ(getAttribute(), 0x1E);
    EXPECT_EQ(row(0), "") << "the local screen never sees the sequence";
    printText("X");
    expectScreensInStep();
    modem.fromUart.clear();
    doorState.graphicsMode = 0;
    setColor(0x4F);
    EXPECT_EQ(received(), "");
    EXPECT_EQ(getAttribute(), 0x1E) << "without graphics neither side changes colour";
}

TEST_F(OutputTest, AColouredLineStartsOnItsOwnLineAndPutsTheColourBack) {
    openRemote(true);
    doorState.graphicsMode = 1;
    copyBounded(doorUser.firstName, "Ann", sizeof doorUser.firstName);
    printText("half");
    printColoredLine("Hi @FIRST@", 0x0E);
    EXPECT_EQ(getAttribute(), 0x07);
    EXPECT_EQ(row(0), "half");
    EXPECT_EQ(row(1), "Hi Ann");
    EXPECT_EQ(getRow(), 2);
    printColoredLine("next", 0x0A);
    EXPECT_EQ(row(2), "next") << "no empty line when the cursor is at a line start";
    expectScreensInStep();
}

TEST_F(OutputTest, SetPagingModes) {
    struct Case {
        const char* name;
        std::uint16_t mode;
        std::uint8_t nonStop, pagingOn, lineCount, armed;
    };
    const Case cases[] = {
        {"0: on unless non-stop", PAGING_UNLESS_NONSTOP, 0, 1, 0, 1},
        {"0 while non-stop: off, the time-out no longer armed", PAGING_UNLESS_NONSTOP, 1, 0, 5, 0},
        {"1: off", PAGING_OFF, 0, 0, 5, 0},
        {"2: on again and the time-out armed", PAGING_FORCE_ON, 1, 1, 0, 1},
        {"other modes change nothing", 3, 0, 1, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doorState.pagingOn = 1;
        doorState.lineCount = 5;
        doorState.inactivityArmed = 1;
        doorState.inactivityTicks = 1092;
        doorState.nonStop = c.nonStop;
        setPaging(c.mode);
        EXPECT_EQ(doorState.pagingOn, c.pagingOn);
        EXPECT_EQ(doorState.lineCount, c.lineCount);
        EXPECT_EQ(doorState.inactivityArmed, c.armed);
    }
}

class MorePromptTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        openQvxTextWith({{196, "3More (Y/N/NS)"}, {418, "7Press Enter"}, {340, "0Help one"}});
        setPaging(PAGING_UNLESS_NONSTOP);
    }
    int linesUntilAbort(int most) {
        for (int i = 1; i <= most; ++i) {
            printText("line");
            printNewline();
            if (doorState.outputAborted) return i;
        }
        return 0;
    }
};

TEST_F(MorePromptTest, TheTwentyFourthNewlineAsksAndYesStartsTheCountAgain) {
    openRemote(true);
    callerTypes("y\rn\r");
    EXPECT_EQ(linesUntilAbort(60), 48);
    EXPECT_EQ(doorState.lineCount, 0) << "the answer starts the count again";
    const std::string bytes = received();
    EXPECT_NE(bytes.find("More (Y/N/NS)? y"), std::string::npos);
    EXPECT_NE(bytes.find("More (Y/N/NS)? n"), std::string::npos);
}

TEST_F(MorePromptTest, AnswersDecideTheRestOfTheDisplay) {
    struct Case {
        const char* name;
        const char* keys;
        std::uint8_t aborted, pagingOn, nonStop;
    };
    const Case cases[] = {
        {"NO stops", "NO\r", 1, 1, 0},
        {"ns is NS: non-stop", "ns\r", 0, 0, 1},
        {"an empty answer continues", "\r", 0, 1, 0},
        {"letters outside G, N, S, Y are not taken", "xq\r", 0, 1, 0},
        {"a blank first is not taken", " ns\r", 0, 0, 1},
        {"only the first token decides", "g n\r", 0, 1, 0},
        {"three characters at most", "yyyn\r", 0, 1, 0},
        {"backspace takes a letter back", "n\by\r", 0, 1, 0},
    };
    openRemote(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetOutputFlags();
        setPaging(PAGING_UNLESS_NONSTOP);
        doorState.graphicsMode = 1;
        setColor(0x1E);
        callerTypes(c.keys);
        morePrompt(MORE_ASK);
        EXPECT_EQ(doorState.outputAborted, c.aborted);
        EXPECT_EQ(doorState.pagingOn, c.pagingOn);
        EXPECT_EQ(doorState.nonStop, c.nonStop);
        EXPECT_EQ(getAttribute(), 0x1E) << "the colour of the moment comes back";
        EXPECT_EQ(getColumn(), 0) << "the prompt line is erased";
    }
    expectScreensInStep();
}

TEST_F(MorePromptTest, WithoutAbortOnlyEnterIsTakenAndTheLineIsErased) {
    openRemote(false);
    doorState.allowAbort = 0;
    callerTypes("n\r");
    morePrompt(MORE_ASK);
    EXPECT_EQ(doorState.outputAborted, 0);
    const std::string bytes = received();
    EXPECT_EQ(bytes.find("More"), std::string::npos);
    EXPECT_EQ(bytes.rfind("Press Enter? ", 0), 0u) << bytes;
    EXPECT_EQ(getColumn(), 0);
    expectScreensInStep();
}

TEST_F(MorePromptTest, AutoMoreContinuesAfterTenSecondsWithoutAKey) {
    openRemote(true);
    doorState.autoMore = 1;
    const std::uint32_t start = readTickCount();
    morePrompt(MORE_ASK);
    const std::uint32_t waited = readTickCount() - start;
    EXPECT_GE(waited, 182u);
    EXPECT_LE(waited, 182u + 20u);
    EXPECT_EQ(doorState.outputAborted, 0);
}

TEST_F(MorePromptTest, AHelpAnswerShowsTheHelpAndAsksAgain) {
    openRemote(true);
    callerTypes("?\ry\r");
    morePrompt(MORE_ASK);
    const std::string bytes = received();
    EXPECT_NE(bytes.find("Help one"), std::string::npos);
    EXPECT_EQ(doorState.outputAborted, 0);
}

TEST_F(MorePromptTest, TheSysopAnswersFromTheLocalKeyboard) {
    openRemote(true);
    pc::pushKey(0x31, 'n');
    pc::pushKey(0x1C, 0x0D);
    EXPECT_EQ(linesUntilAbort(30), 24);
}

TEST_F(OutputTest, APromptRecordThatAsksForAPromptAsksOnce) {
    openQvxTextWith({{196, "3More @MORE@@WAIT@(Y/N)"}});
    openRemote(true);
    callerTypes("y\r");
    morePrompt(MORE_ASK);
    EXPECT_EQ(received().rfind("More (Y/N)? y", 0), 0u);
    EXPECT_EQ(outputState.inMorePrompt, 0);
}

class AnsiProbeTest : public OutputTest {};

TEST_F(AnsiProbeTest, GraphicsOrALocalSessionMeansAnsiWithoutAProbe) {
    openRemote(false);
    doorState.graphicsMode = 1;
    detectAnsi();
    EXPECT_EQ(doorState.ansiControl, 1);
    doorState.graphicsMode = 0;
    doorState.ansiControl = 0;
    doorState.commMode = CommMode::Local;
    detectAnsi();
    EXPECT_EQ(doorState.ansiControl, 1);
    doorState.commMode = CommMode::Remote;
    EXPECT_EQ(received(), "");
}

TEST_F(AnsiProbeTest, ACursorPositionReportSetsAnsi) {
    openRemote(false);
    callerTypes("\x1b[24;80R");
    const std::uint32_t start = readTickCount();
    detectAnsi();
    EXPECT_EQ(doorState.ansiControl, 1);
    EXPECT_LT(readTickCount() - start, 36u) << "the report ends the wait";
    EXPECT_EQ(received(), std::string(ANSI_PROBE));
    EXPECT_EQ(sizeof ANSI_PROBE - 1, 28u);
    EXPECT_EQ(row(0), "") << "the local screen never sees the probe";
}

TEST_F(AnsiProbeTest, AReplyThatIsNoReportLeavesAnsiOffAndKeepsTheKeys) {
    openRemote(false);
    callerTypes("\x1b[5~ok");
    const std::uint32_t start = readTickCount();
    detectAnsi();
    EXPECT_EQ(doorState.ansiControl, 0);
    EXPECT_GE(readTickCount() - start, 36u);
    EXPECT_EQ(getKey(), 0) << "the caller's keys are not the sysop's";
    EXPECT_EQ(readRemoteKey(), 'o');
    EXPECT_EQ(readRemoteKey(), 'k');
    EXPECT_EQ(readRemoteKey(), 0);
}

// A caller who types on while the probe waits: as many keys as it keeps,
// in order, the rest (the report among them) left in the receive ring for
// the next input, which still recognises the report.
TEST_F(AnsiProbeTest, KeysBeyondTheTypeAheadStayInTheReceiveRing) {
    openRemote(false);
    std::string typed;
    for (int i = 0; i < CALLER_TYPE_AHEAD + 10; ++i) typed.push_back(static_cast<char>('a' + i % 26));
    callerTypes(typed + "\x1b[24;80R");
    detectAnsi();
    EXPECT_EQ(doorState.ansiControl, 0);
    std::string back;
    for (std::int16_t key = readRemoteKey(); key > 0; key = readRemoteKey()) back.push_back(static_cast<char>(key));
    EXPECT_EQ(back, typed);
    EXPECT_EQ(doorState.ansiControl, 1) << "the report, read after the keys";
}

TEST_F(AnsiProbeTest, NoAnswerAtAllGivesUpAfterTwoSeconds) {
    openRemote(false);
    const std::uint32_t start = readTickCount();
    detectAnsi();
    EXPECT_EQ(doorState.ansiControl, 0);
    EXPECT_LE(readTickCount() - start, 36u + 40u);
}

class PrinterWriteTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        pc::overrideSetting("LPT1", (dir.path() + "/lpt1.txt").c_str());
        pc::installPrinters();
        qvxConfig.printerPort = 1;
        const int handle = dos::openFile("LPT1", dos::open::WRITE);
        ASSERT_GT(handle, 0);
        doorState.printerHandle = static_cast<std::uint16_t>(handle);
    }
    void TearDown() override {
        pc::closePrinters();
        OutputTest::TearDown();
    }
};

TEST_F(PrinterWriteTest, AReadyPrinterPrints) {
    EXPECT_EQ(printerWrite("caller log\r\n", 12), 0);
    pc::closePrinters();
    EXPECT_EQ(testsupport::readWholeFile(dir.path() + "/lpt1.txt"), "caller log\r\n");
}

TEST_F(PrinterWriteTest, APrinterBusyForTenSecondsIsGivenUp) {
    pc::setPrinterBusy(0, true);
    const std::uint32_t start = readTickCount();
    EXPECT_EQ(printerWrite("x", 1), -1);
    const std::uint32_t waited = readTickCount() - start;
    EXPECT_GE(waited, 182u);
    EXPECT_LE(waited, 184u);
}

TEST_F(PrinterWriteTest, OutOfPaperOrNoPrinterIsRefusedAtOnce) {
    pc::setPrinterPaperOut(0, true);
    const std::uint32_t start = readTickCount();
    EXPECT_EQ(printerWrite("x", 1), -1);
    EXPECT_EQ(readTickCount(), start);
    pc::setPrinterPaperOut(0, false);
    qvxConfig.printerPort = 0;
    EXPECT_EQ(printerWrite("x", 1), -1);
}

}  // namespace
