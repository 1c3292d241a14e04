#include "session/session_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/session_clock.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "screen/screen_writer.h"
#include "session/key_readers.h"
#include "session/line_input.h"
#include "session/output_prompts.h"
#include "session/status_lines.h"
#include "terminal/output.h"
#include "terminal/saved_screens.h"
#include "tests/support/door_fixture.h"
#include "util/door_state.h"
#include "util/text_edit.h"

namespace {

using testsupport::DoorFixture;
using testsupport::ProgramEnded;
using testsupport::SYSOP_SCREEN;

// An ending is measured to the program's end, which comes after exitDoor has
// hung the line up: the close's first 9 ticks, the hang-up delay (27 ticks a
// unit), the wait for the carrier to drop (9 a unit and 18) and the carrier
// grace before the drop is believed.
std::uint32_t hangUpTicks() { return 9u + 36u * qvxConfig.hangupDelay + 18u + 15u; }

int shellCalls = 0;
void countShell() { ++shellCalls; }

class MonitorTest : public DoorFixture {
protected:
    void SetUp() override {
        DoorFixture::SetUp();
        shellCalls = 0;
        // The sysop letters and the display switch write the exchange file back.
        copyBounded(qvxSys.path, "C:\\QUORVEX.SYS", sizeof qvxSys.path);
        writeHostFile("QUORVEX.SYS", std::string(128, ' '));
        openQvxTextWith({{4, "1Time is up"},
                         {55, "1Keyboard idle"},
                         {59, "1Thrown off"},
                         {76, "3( ) minutes left"},
                         {333, "7Chat with @OPTEXT@"}});
    }
    // The caller's bytes are in the receive ring, as the UART took them.
    void callerSent(const std::string& bytes) {
        const std::int16_t before = comPort.rxCount;
        callerTypes(bytes);
        for (int i = 0; i < 1000 && comPort.rxCount < before + static_cast<std::int16_t>(bytes.size()); ++i) {
            pc::idle();
        }
        ASSERT_EQ(comPort.rxCount, before + static_cast<std::int16_t>(bytes.size()));
    }
    static std::uint32_t ticks() { return readTickCount(); }
    static int count(const std::string& s, char c) { return static_cast<int>(std::count(s.begin(), s.end(), c)); }
    // Every sysop action armed, so that any of them shows.
    void armSysopActions() {
        qvxConfig.sysopShellAllowed = 1;
        qvxConfig.comPortNumber = 1;
        sessionMonitor.sysopShell = countShell;
        statusLines.statusPage = 3;
        statusLines.lastStatusPage = 3;
        qvxSys.sysopFlag = ' ';
        qvxSys.localDisplayOn = 1;
        qvxSys.displayOff = 0;
    }
    void expectNoSysopAction() {
        EXPECT_EQ(shellCalls, 0);
        EXPECT_EQ(statusLines.statusPage, 3);
        EXPECT_EQ(qvxSys.sysopFlag, ' ');
        EXPECT_EQ(qvxSys.localDisplayOn, 1);
        EXPECT_EQ(screenStack.offScreenCopy.isNull(), true);
        EXPECT_EQ(doorState.inChat, 0);
        EXPECT_EQ(screenStack.depth, 0);
    }
};

TEST_F(MonitorTest, RemoteSequencesDecodeToKeyCodes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::int16_t> keys;
        std::uint8_t ansi;
    };
    const Case cases[] = {
        {"character", "a", {'a'}, 0},
        {"NUL and scan code", std::string("\0\x3b", 2), {1059}, 0},
        {"NUL, E0h, scan code", std::string("\0\xe0\x48", 3), {1072}, 0},
        {"up", "\x1b[A", {0x05}, 0},
        {"down", "\x1b[B", {0x18}, 0},
        {"right", "\x1b[C", {0x04}, 0},
        {"left", "\x1b[D", {0x13}, 0},
        {"home", "\x1b[H", {0x17}, 0},
        {"end", "\x1b[K", {0x10}, 0},
        {"cursor report", "\x1b[1;5R", {0}, 1},
        {"long parameter run", "\x1b[" + std::string(300, '9') + "A", {0x05}, 0},
        {"unknown final", "\x1b[5~", {0}, 0},
        {"ESC and another byte", "\x1bx", {0x1B, 'x'}, 0},
    };
    openRemote(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doorState.ansiControl = 0;
        callerSent(c.bytes);
        for (std::int16_t key : c.keys) EXPECT_EQ(readRemoteKey(), key);
        EXPECT_EQ(keyReaders.keySource, 0);
        EXPECT_EQ(doorState.ansiControl, c.ansi);
        EXPECT_EQ(comPort.rxCount, 0);
        EXPECT_EQ(readRemoteKey(), KEY_NONE);
    }
}

TEST_F(MonitorTest, HalfSequencesGiveUpAfterTheirWaits) {
    struct Case {
        const char* name;
        std::string bytes;
        std::int16_t key;
        std::uint32_t waited;   // ticks of the last wait, at least
    };
    const Case cases[] = {
        {"lone ESC", "\x1b", 0x1B, LONE_ESCAPE_TICKS},
        {"ESC [ alone", "\x1b[", 0, SEQUENCE_BYTE_TICKS},
        {"ESC [ 1 ; stops", "\x1b[1;", 0, SEQUENCE_BYTE_TICKS},
        {"NUL alone", std::string("\0", 1), 0, SEQUENCE_BYTE_TICKS},
    };
    openRemote(false);
    // The bounds are the half sequence's waits alone: the driver's first look
    // at the carrier, which may spin until the modem status is in, comes first.
    ASSERT_EQ(checkCarrier(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callerSent(c.bytes);
        const std::uint32_t start = ticks();
        EXPECT_EQ(readRemoteKey(), c.key);
        EXPECT_GE(ticks() - start, c.waited);
        EXPECT_LE(ticks() - start, c.waited + 2);
    }
}

// A caller's stream of sequences that give no key, all received before the
// prompt reads them: the prompt works through 4,000 bytes of them and takes
// the key behind them in well under a second. (Each sequence dropped once
// gave the time slice away, a whole tick, with the next already waiting.)
TEST_F(MonitorTest, APromptWorksThroughSequencesThatGiveNoKeyWithoutWaiting) {
    const auto repeated = [](const std::string& piece) {
        std::string out;
        while (out.size() + piece.size() <= 4000) out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"unknown finals", repeated("\x1b[1;2x")},
        {"cursor reports", repeated("\x1b[24;80R")},
        {"the query's first half", repeated("\x1b[[!")},
        {"one long unfinished run", "\x1b[" + std::string(3996, ';') + "x"},
    };
    openRemote(false);
    ASSERT_EQ(checkCarrier(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callerTypes(c.bytes + "Z\r");
        const std::uint32_t start = ticks();
        char answer[8] = {};
        inputLine(answer, 4, 0, 0, CHARS_PRINTABLE);
        EXPECT_STREQ(answer, "Z");
        EXPECT_LT(ticks() - start, 18u) << "ticks; a second is 18.2";
        EXPECT_TRUE(modem.toUart.empty());
    }
}

TEST_F(MonitorTest, TheRemoteQueryIsAnsweredOnlyAfterItsFirstHalf) {
    openRemote(false);
    callerSent("\x1b[3!");
    EXPECT_EQ(readRemoteKey(), KEY_NONE);
    EXPECT_EQ(received(), "");
    callerSent("\x1b[[!");
    EXPECT_EQ(readRemoteKey(), KEY_NONE);
    EXPECT_EQ(doorState.escLatch, 1);
    callerSent("\x1b[3!");
    EXPECT_EQ(readRemoteKey(), KEY_NONE);
    EXPECT_EQ(received(), "QV");
}

// Whatever the caller sends, NUL and every scan code included, nothing acts
// as a sysop key: no shell, chat, throw-off, display switch, status page or
// sysop letter. The same keys on the local keyboard do act.
TEST_F(MonitorTest, NothingTheCallerSendsActsAsASysopKey) {
    openRemote(true);
    armSysopActions();
    for (int s = 0; s < 256; ++s) {
        SCOPED_TRACE(s);
        if (s == 0xE0) continue;   // the prefix of enhanced keys: its scan code follows
        callerSent(std::string("\0", 1) + static_cast<char>(s));
        EXPECT_EQ(getAnyKey(), key::EXTENDED_BASE + s);
        EXPECT_EQ(keyReaders.keySource, 0);
        // The poll looks at the caller's bytes too; those that are the
        // caller's own pause and abort keys act as such, which the tests of
        // Ctrl-S and Ctrl-K cover.
        if (s == 0x0B || s == 0x13 || s == 0x18) continue;
        callerSent(std::string("\0", 1) + static_cast<char>(s));
        pollSession();
        EXPECT_EQ(readRemoteKey(), key::EXTENDED_BASE + s);
    }
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    callerSent(all);
    for (int i = 0; i < 300 && comPort.rxCount != 0; ++i) (void)getAnyKey();
    expectNoSysopAction();
    EXPECT_EQ(keyRing.keyRingHead, keyRing.keyRingTail);   // no caller key entered the local ring

    // Keys typed during the ANSI probe are kept for the caller's next input,
    // and come back as the caller's: never through the sysop's key ring.
    doorState.ansiControl = 0;
    doorState.graphicsMode = 0;
    callerTypes(std::string("\0\x3c\0\x3f\0\x44", 6));
    detectAnsi();
    EXPECT_EQ(keyRing.keyRingHead, keyRing.keyRingTail);
    EXPECT_EQ(getKey(), KEY_NONE);
    for (const std::int16_t key : {1060, 1063, 1068}) {
        EXPECT_EQ(getAnyKey(), key);
        EXPECT_EQ(keyReaders.keySource, 0);
    }
    // Put back after a read, a key is not acted on the second time round.
    ungetKey(1060);
    EXPECT_EQ(getKey(), 1060);
    expectNoSysopAction();

    pc::pushKey(60, 0);   // F2 on the local keyboard throws the caller off
    EXPECT_THROW(getAnyKey(), ProgramEnded);
    EXPECT_NE(received().find("Thrown off"), std::string::npos);
}

TEST_F(MonitorTest, SysopKeysActAndCursorKeysPassOn) {
    openRemote(true);
    armSysopActions();
    struct Case {
        std::int16_t code;
        std::int16_t result;
    };
    for (const Case c : {Case{1071, 1071}, Case{1072, 1072}, Case{1083, 1083}, Case{1082, 1082},
                         Case{1036, 0}, Case{1059, 0}, Case{1061, 0}, Case{1044, 0}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(handleSysopKey(c.code), c.result);
    }
    expectNoSysopAction();

    const std::uint16_t pagesWithPort[] = {2, 5, 4, 6, 3};
    for (std::uint16_t page : pagesWithPort) {
        handleSysopKey(1035);
        EXPECT_EQ(statusLines.statusPage, page);
    }
    qvxConfig.comPortNumber = 0;
    statusLines.statusPage = 4;
    handleSysopKey(1035);
    EXPECT_EQ(statusLines.statusPage, 3);

    handleSysopKey(1045);
    EXPECT_EQ(qvxSys.sysopFlag, 'X');
    handleSysopKey(1049);
    EXPECT_EQ(qvxSys.sysopFlag, 'N');
    handleSysopKey(1049);
    EXPECT_EQ(qvxSys.sysopFlag, ' ');

    handleSysopKey(1063);
    EXPECT_EQ(shellCalls, 1);
    qvxConfig.sysopShellAllowed = 0;
    handleSysopKey(1063);
    EXPECT_EQ(shellCalls, 1);

    handleSysopKey(1048);
    EXPECT_EQ(received(), "\a");

    doorState.inChat = 1;
    EXPECT_EQ(handleSysopKey(key::F10), key::F10);
}

TEST_F(MonitorTest, ALocalKeyWhileTheDisplayIsOffSwitchesItOnFirst) {
    hideLocalDisplay(0);
    qvxSys.displayOff = 1;
    ASSERT_EQ(qvxSys.localDisplayOn, 0);
    pc::pushKey(0x1E, 'a');
    EXPECT_EQ(getKey(), 'a');
    EXPECT_EQ(qvxSys.localDisplayOn, 1);
    EXPECT_EQ(qvxSys.displayOff, 0);
    EXPECT_TRUE(screenStack.offScreenCopy.isNull());
}

TEST_F(MonitorTest, CtrlSPausesThrowsTypeAheadAwayAndTheNextKeyResumes) {
    openRemote(true);
    callerSent("abc\x13");
    callerTypes("z");
    pollSession();
    EXPECT_EQ(comPort.rxCount, 0);
    EXPECT_EQ(readRemoteKey(), KEY_NONE);   // 'z' ended the pause and was consumed
    EXPECT_EQ(doorState.outputAborted, 0);
    EXPECT_EQ(keyRing.keyRingHead, keyRing.keyRingTail);
}

TEST_F(MonitorTest, CtrlKAndCtrlXAbortOnlyWhenAllowed) {
    openRemote(true);
    for (const char key : {'\x0b', '\x18'}) {
        SCOPED_TRACE(static_cast<int>(key));
        doorState.allowAbort = 0;
        doorState.outputAborted = 0;
        storeKey('q');
        callerSent(std::string(1, key));
        pollSession();
        EXPECT_EQ(doorState.outputAborted, 0);
        EXPECT_NE(keyRing.keyRingHead, keyRing.keyRingTail);

        doorState.allowAbort = 1;
        pollSession();
        EXPECT_EQ(doorState.outputAborted, 1);
        EXPECT_EQ(keyRing.keyRingHead, keyRing.keyRingTail);
        EXPECT_EQ(comPort.rxCount, 0);
    }
    // A Ctrl-K held in the pause aborts as well.
    doorState.outputAborted = 0;
    callerSent("\x13");
    callerTypes("\x0b");
    pollSession();
    EXPECT_EQ(doorState.outputAborted, 1);
}

TEST_F(MonitorTest, LocalKeysGoIntoTheRingAndSysopKeysAreConsumed) {
    armSysopActions();
    pc::pushKey(0x1E, 'a');
    pc::pushKey(0x48, 0);   // up: not a sysop action, but in the sysop range it is dropped by the poll
    pc::pushKey(0x30, 'b');
    pollSession();
    EXPECT_EQ(keyRing.keyRingHead, 1);   // the poll stopped at the sysop-range key
    EXPECT_EQ(getKey(), 'a');
    EXPECT_EQ(getKey(), 'b');            // 'b' waited in the BIOS buffer
    pc::pushKey(0x3B, 0);  // F1 (scan 59) is in the sysop range and swallowed
    EXPECT_EQ(getKey(), KEY_NONE);
    pc::pushKey(0x85, 0);  // F11 (scan 133) is an ordinary key code
    EXPECT_EQ(getKey(), 1133);
}

TEST_F(MonitorTest, TimeWarningsFallOnTheirExactMarks) {
    openRemote(true);
    doorState.timeLimitCheckOn = 1;
    struct Case {
        std::int32_t left;
        char digit;
        int bells;
    };
    const Case cases[] = {
        {3276, '3', 0}, {2184, '2', 0}, {1092, '1', 0}, {3277, 0, 0}, {66628, 0, 0},
        {910, 0, 1},    {182, 0, 1},    {183, 0, 0},    {65718, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        doorState.warningDigit = 0;
        modem.fromUart.clear();
        startTimer(TIMER_SESSION, c.left);
        EXPECT_EQ(getKey(), KEY_NONE);
        EXPECT_EQ(doorState.warningDigit, c.digit);
        EXPECT_EQ(count(received(), '\a'), c.bells);
    }
}

TEST_F(MonitorTest, TheWarningShowsTheDigitInItsRecord) {
    openRemote(false);
    doorState.timeLimitCheckOn = 1;
    startTimer(TIMER_SESSION, 3276);
    getKey();
    ASSERT_EQ(doorState.warningDigit, '3');
    showTimeWarning();
    EXPECT_EQ(doorState.warningDigit, 0);
    const std::string bytes = received();
    EXPECT_NE(bytes.find("\a"), std::string::npos);
    EXPECT_NE(bytes.find("(3) minutes left"), std::string::npos);
}

// Colour digits 0 and 9 mean "the colour stays": the warning is drawn in the
// colour of the moment on both screens, never black on black.
TEST_F(MonitorTest, AWarningRecordOfColourDigitZeroOrNineKeepsTheColour) {
    openRemote(true);
    doorState.graphicsMode = 1;
    for (const char digit : {'0', '9'}) {
        SCOPED_TRACE(digit);
        openQvxTextWith({{76, std::string(1, digit) + "( ) minutes left"}});
        clearDisplay();
        setColor(0x07);   // the caller's screen is replayed from grey on black
        (void)received();
        modem.fromUart.clear();
        setColor(0x0E);
        startTimer(TIMER_SESSION, 3276);
        doorState.warningDigit = '3';
        showTimeWarning();
        const testsupport::ScreenImage caller = replayForCaller(received());
        const testsupport::ScreenImage sysop = snapshot(SYSOP_SCREEN);
        for (const testsupport::ScreenImage* screen : {&caller, &sysop}) {
            int row = 0;
            while (row < 25 && rowText(*screen, row).find("(3) minutes left") == std::string::npos) ++row;
            ASSERT_LT(row, 25);
            const std::size_t column = rowText(*screen, row).find("(3)");
            EXPECT_EQ(screen->cells[row * 80 + column] >> 8, 0x0E);
        }
    }
}

TEST_F(MonitorTest, TimeUpEndsTheSessionWithItsMessage) {
    openRemote(false);
    doorState.timeLimitCheckOn = 1;
    doorState.inactivityArmed = 1;
    startTimer(TIMER_SESSION, 0);
    EXPECT_THROW(getKey(), ProgramEnded);
    EXPECT_EQ(doorState.timeLimitCheckOn, 0);
    EXPECT_EQ(doorState.inactivityArmed, 0);
    EXPECT_NE(received().find("Time is up"), std::string::npos);
}

// The caller waits at a prompt: the bell at 60, 50 ... 10 seconds, each once,
// then the ending, on the tick it falls due.
TEST_F(MonitorTest, InactivityRingsSixBellsThenEnds) {
    openRemote(false);
    doorState.inactivityTicks = 2 * TICKS_PER_MINUTE;
    restartInactivityTimer();
    const std::uint32_t start = ticks();
    // The tick of the read that ended the session; the exit's own drain and
    // hang-up come after it.
    std::uint32_t lastRead = start;
    EXPECT_THROW(
        for (;;) {
            lastRead = ticks();
            ASSERT_NE(getAnyKey(), KEY_GIVE_UP);
        },
        ProgramEnded);
    EXPECT_GE(ticks() - start, 2u * TICKS_PER_MINUTE);
    EXPECT_LE(ticks() - start, 2u * TICKS_PER_MINUTE + 2 + hangUpTicks());
    const std::string bytes = received();
    // Six marks, then the message's own beep.
    EXPECT_EQ(count(bytes.substr(0, bytes.find("Keyboard idle")), '\a'), 7);
    EXPECT_NE(bytes.find("Keyboard idle"), std::string::npos);
    // The read that ended it ran on the tick the time-out fell due.
    EXPECT_GE(lastRead - start, 2u * TICKS_PER_MINUTE - 1);
    EXPECT_LE(lastRead - start, 2u * TICKS_PER_MINUTE + 1);
}

TEST_F(MonitorTest, CarrierLossEndsTheSession) {
    openRemote(false);
    modem.setCarrier(false);
    EXPECT_THROW(readRemoteKey(), ProgramEnded);
    EXPECT_EQ(doorState.carrierLost, 1);
}

class ChatTest : public MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        openRemote(true);
        setCursor(0, 0);
    }
    testsupport::ScreenImage during;
    // The chat as the caller saw it, before the screen of before was put back.
    std::string row(int r) { return rowText(during, r); }
    // The sysop presses F10 and, after the caller's bytes, ESC.
    void chat(const std::string& callerBytes) {
        startTimer(TIMER_SESSION, 100 * TICKS_PER_MINUTE);
        callerSent(callerBytes);
        pc::pushKey(68, 0);
        pc::pushKey(0x01, 0x1B);
        EXPECT_EQ(getKey(), KEY_NONE);
        const std::string bytes = received();
        during = replayForCaller(bytes.substr(0, bytes.rfind("\x1b[2J")));
    }
    int rowOf(const std::string& text) {
        for (int r = 0; r < 25; ++r) {
            if (row(r).rfind(text, 0) == 0) return r;
        }
        return -1;
    }
};

TEST_F(ChatTest, TheCallersEscIsIgnoredAndTheSysopsEndsTheChat) {
    chat("\rhi\x1b there\r");
    EXPECT_EQ(doorState.inChat, 0);
    EXPECT_EQ(doorState.timeLimitCheckOn, 1);
    EXPECT_GE(rowOf("Chat with Sysop"), 0);
    EXPECT_GE(rowOf("hi there"), 0);
    EXPECT_EQ(screenStack.depth, 0);
}

// The caller's ESC typed while the door waited for the ANSI probe's reply is
// the caller's in the chat too: it ends nothing, and what the sysop types
// after pressing F10 is shown.
TEST_F(ChatTest, AnEscTypedDuringTheAnsiProbeIsTheCallers) {
    doorState.ansiControl = 0;
    callerTypes("\x1bq");
    detectAnsi();
    pc::pushKey(68, 0);
    pc::pushKey(0x18, 'o');
    pc::pushKey(0x25, 'k');
    pc::pushKey(0x01, 0x1B);
    EXPECT_EQ(getKey(), KEY_NONE);
    const std::string bytes = received();
    const std::size_t chat = bytes.find("Chat with Sysop");
    ASSERT_NE(chat, std::string::npos) << bytes;
    EXPECT_NE(bytes.find("ok", chat), std::string::npos) << "the chat ran until the sysop's own ESC";
    EXPECT_EQ(doorState.inChat, 0);
}

// The sysop's ESC, pressed once the chat has run this long (a sleep hook
// puts it in the keyboard buffer, as the sysop's hand would).
std::uint32_t escAfterTicks = 0;
std::uint32_t chatStartTicks = 0;
void sysopPressesEscLater() {
    if (escAfterTicks != 0 && readTickCount() - chatStartTicks >= escAfterTicks) {
        escAfterTicks = 0;
        pc::pushKey(0x01, 0x1B);
    }
}

// A chat of about two minutes and forty seconds: its time goes back to the
// caller, minute by minute as it passes and the rest at its end, which comes
// to what one credit at the end gives: 3 added minutes (rounded), and the
// session limit's ticks as they were, but for the second or so of the chat's
// header, shown before the chat's clock starts.
TEST_F(ChatTest, TheChatsTimeIsGivenBack) {
    startTimer(TIMER_SESSION, 100 * TICKS_PER_MINUTE);
    startTimer(TIMER_ONLINE, 0);
    const std::int16_t addedBefore = sessionClock.addedMinutes;
    const std::int32_t sessionBefore = timerRemaining(TIMER_SESSION);
    chatStartTicks = readTickCount();
    escAfterTicks = 2 * TICKS_PER_MINUTE + 4 * TICKS_PER_10_SECONDS;
    pc::addSleepHook(sysopPressesEscLater);
    pc::pushKey(68, 0);
    EXPECT_EQ(getKey(), KEY_NONE);
    pc::removeSleepHook(sysopPressesEscLater);
    EXPECT_EQ(escAfterTicks, 0u) << "the chat ran until the sysop's ESC";
    EXPECT_EQ(sessionClock.addedMinutes, addedBefore + 3);
    EXPECT_NEAR(timerRemaining(TIMER_SESSION), sessionBefore, 2 * TICKS_PER_10_SECONDS / 10);
}

TEST_F(ChatTest, TheLastWordMovesToTheNextLine) {
    chat("\r" + std::string(70, 'a') + " bcdefghi");
    const int r = rowOf(std::string(70, 'a'));
    ASSERT_GE(r, 0);
    EXPECT_EQ(row(r), std::string(70, 'a'));
    EXPECT_EQ(row(r + 1), "bcdefghi");
}

TEST_F(ChatTest, AtTheWrapColumnASpaceStartsALineAndAWordWithoutSpacesBreaks) {
    chat("\r" + std::string(78, 'a') + " b\r" + std::string(80, 'c'));
    const int r = rowOf(std::string(78, 'a'));
    ASSERT_GE(r, 0);
    EXPECT_EQ(row(r + 1), "b");
    EXPECT_EQ(row(r + 2), std::string(78, 'c'));
    EXPECT_EQ(row(r + 3), "cc");
}

}  // namespace

namespace {

// On the host clock the waits sleep in poll; idle still returns at every tick
// boundary, so a caller waiting at a prompt hears the 10-second bell before
// the keyboard time-out ends the session.
TEST_F(MonitorTest, OnTheHostClockTheCallerAtAPromptHearsTheBellBeforeTheEnding) {
    pc::useHostClock();

    openRemote(false);
    // The prompt restarts the time-out: 3 ticks above the last bell mark.
    doorState.inactivityTicks = TICKS_PER_10_SECONDS + 3;
    restartInactivityTimer();
    char answer[12] = {};
    const std::uint32_t start = ticks();
    EXPECT_THROW(inputLine(answer, 10, 0, 0, CHARS_PRINTABLE), ProgramEnded);
    // The ending falls when the time-out runs out; the exit's drain and
    // hang-up (a few seconds at most) follow it.
    const std::uint32_t waited = ticks() - start;
    EXPECT_GE(waited, static_cast<std::uint32_t>(TICKS_PER_10_SECONDS + 3));
    EXPECT_LE(waited, static_cast<std::uint32_t>(TICKS_PER_10_SECONDS + 8) + hangUpTicks());
    const std::string bytes = received();
    const std::size_t message = bytes.find("Keyboard idle");
    ASSERT_NE(message, std::string::npos);
    // The mark's bell, then the message's own beep.
    EXPECT_EQ(count(bytes.substr(0, message), '\a'), 2);
    // It slept in idle, it did not spin: about ten wake-ups a tick at the
    // prompt, and the exit's hang-up waits on top.
    EXPECT_LT(pc::clock.idleCalls, 6000u);
}

}  // namespace
