#include "session/session_monitor.h"

#include <cstring>

#include "comm/comm_session.h"
#include "comm/session_clock.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "host/macros.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "platform/key_codes.h"
#include "platform/machine.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "session/key_readers.h"
#include "session/node_publisher.h"
#include "session/status_lines.h"
#include "terminal/output.h"
#include "terminal/saved_screens.h"
#include "util/exit_hooks.h"
#include "util/program_state.h"
#include "util/text_edit.h"

PROGRAM_STATE(KeyRing, keyRing);
PROGRAM_STATE(SessionMonitor, sessionMonitor);

namespace {


// The cursor block passes through handleSysopKey to the line editor.
bool isCursorBlock(int scanCode) {
    switch (scanCode) {
        case scan::HOME: case scan::UP: case scan::PAGE_UP: case scan::LEFT: case scan::RIGHT:
        case scan::END: case scan::DOWN: case scan::PAGE_DOWN: case scan::INSERT: case scan::DELETE:
            return true;
        default:
            return false;
    }
}

inline constexpr std::uint16_t RECORD_TIME_UP = 4;
inline constexpr std::uint16_t RECORD_KEYBOARD_TIMEOUT = 55;
inline constexpr std::uint16_t RECORD_THROWN_OFF = 59;
inline constexpr std::uint16_t RECORD_MINUTES_LEFT = 76;
inline constexpr std::uint16_t RECORD_CHAT_BEGINS = 333;

// The bells before an ending: 10 to 60 seconds in steps of 10.
inline constexpr std::int32_t BELL_MARKS[] = {1 * TICKS_PER_10_SECONDS, 2 * TICKS_PER_10_SECONDS,
                                             3 * TICKS_PER_10_SECONDS, 4 * TICKS_PER_10_SECONDS,
                                             5 * TICKS_PER_10_SECONDS, 6 * TICKS_PER_10_SECONDS};
// A mark counts as passed this far either side, so a check that runs many
// times within the mark's tick fires it once.
inline constexpr std::int32_t MARK_WINDOW_ABOVE = 10;
inline constexpr std::int32_t MARK_WINDOW_BELOW = 1;

inline constexpr std::uint8_t CHAT_SYSOP_COLOR = 10;
inline constexpr std::uint8_t CHAT_HEADER_COLOR = 15;
inline constexpr std::uint8_t CHAT_WRAP_COLUMN = 78;
inline constexpr std::size_t CHAT_LINE_SIZE = 82;   // a screen row, a NUL and room for the wrap column

bool remoteWithPortOpen() { return doorState.commMode == CommMode::Remote && portOpen(); }

void waitPastMark(int slot, std::int32_t mark) {
    if (timerRemaining(slot) > mark + MARK_WINDOW_ABOVE) return;
    while (timerRemaining(slot) >= mark - MARK_WINDOW_BELOW) giveTimeSlice();
}

void bellAtMark(int slot, std::int32_t remaining) {
    for (std::int32_t mark : BELL_MARKS) {
        if (remaining == mark) {
            ringBell();
            waitPastMark(slot, remaining);
            return;
        }
    }
}

void abortOutput() {
    if (doorState.allowAbort == 0) return;
    if (remoteWithPortOpen()) {
        purgeOutput();
        purgeInput();
        clearCallerTypeAhead();
    }
    clearKeyRing();
    if (doorState.graphicsMode != 0) {
        setAttribute(0);
        setColor(doorState.inputColor);
        setColor(doorState.inputColor);
        eraseToEol();
    }
    doorState.outputAborted = 1;
}

bool carrierGoneInPause() {
    if (!remoteWithPortOpen() || doorState.carrierLost != 0 || checkCarrier() != 0) return doorState.carrierLost != 0;
    doorState.carrierLost = 1;
    endSession();
    return true;
}

// Ctrl-S from either side: output holds until the next key.
void pauseOutput() {
    if (remoteWithPortOpen()) {
        holdOutput();
        // The caller's keys typed ahead of the Ctrl-S go with it.
        while (receivedPending() != 0) {
            if (commReadByte() == key::CTRL_S) break;
        }
    }
    for (;;) {
        const std::int16_t k = getAnyKey();
        if (k == KEY_GIVE_UP) return;
        if (k == key::CTRL_K || k == key::CTRL_X) {
            abortOutput();
            if (doorState.allowAbort != 0) return;
            continue;
        }
        if (k == key::CTRL_S) startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
        if (k == key::CTRL_S || k == KEY_NONE) {
            if (carrierGoneInPause()) return;
            if (qvxConfig.keyboardTimeoutMinutes != 0 && timerRemaining(TIMER_INACTIVITY) <= 0) {
                resumeOutput();
                purgeOutput();
                if (checkKeyboardTimeout() == KEY_GIVE_UP) return;
            }
            continue;
        }
        carrierGoneInPause();
        resumeOutput();
        return;
    }
}

// Step 4 of the poll. True when the poll is over.
bool handlePolledKey(std::int16_t code, bool local) {
    startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
    if (code == key::CTRL_K || code == key::CTRL_X) {
        abortOutput();
        return true;
    }
    if (code == key::CTRL_S) {
        pauseOutput();
        return true;
    }
    if (local && isSysopKey(code)) {
        handleSysopKey(code);
        return true;
    }
    if (local) storeKey(code);
    return false;
}

void toggleSysopFlag(char letter) {
    qvxSys.sysopFlag = qvxSys.sysopFlag == letter ? ' ' : letter;
    resetStatusLine();
    writeQvxSys();
}

// The chat's character table: controls are dropped except Backspace and
// Enter, DEL is a backspace, and the high half is limited as the board says.
void buildChatTable(std::uint8_t* table) {
    for (int c = 0; c < 256; ++c) table[c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c <= 26; ++c) table[c] = 0;
    table[key::BACKSPACE] = key::BACKSPACE;
    table[key::ENTER] = key::ENTER;
    table[key::DEL] = key::BACKSPACE;
    if (qvxConfig.allowHighAscii == 0) {
        for (int c = 128; c <= 168; ++c) table[c] = 0;
        for (int c = 224; c <= 246; ++c) table[c] = 0;
        for (int c = 251; c <= 253; ++c) table[c] = 0;
    }
}

// A character typed at or past the wrap column: the last word moves down.
void wrapChatLine(char* line, char c) {
    if (c == ' ') {
        printText("\r\n");
        line[0] = 0;
        return;
    }
    char* space = std::strrchr(line, ' ');
    if (space == nullptr) {
        printText("\r\n");
        line[0] = 0;
    } else {
        eraseBack(static_cast<std::uint16_t>(std::strlen(space)));
        printText("\r\n");
        std::memmove(line, space + 1, std::strlen(space + 1) + 1);
        printText(line);
    }
    const char text[2] = {c, 0};
    printText(text);
    appendChar(line, c, CHAT_LINE_SIZE);
}

// The chat's whole minutes go back to the caller as they pass, not only when
// the chat returns: a chat that ends with the session (the caller hangs up,
// the key reader ends the door from inside it) never returns, and the door's
// exit hands the time left to the host. A minute of 1092 ticks is 60 seconds
// exactly, so the pieces add up to what one credit at the end gives, in the
// session's ticks and in the added minutes alike. `mark` moves past each
// minute given.
void giveBackChatMinutes(std::int32_t& mark) {
    constexpr std::int32_t SECONDS_PER_MINUTE = 60;
    while (static_cast<std::uint32_t>(mark) - static_cast<std::uint32_t>(timerRemaining(TIMER_ONLINE)) >=
           static_cast<std::uint32_t>(TICKS_PER_MINUTE)) {
        adjustTimeLimit(SECONDS_PER_MINUTE, time_limit::ADD_TIME);
        mark -= TICKS_PER_MINUTE;
    }
}

void chatLoop(std::int32_t& mark) {
    std::uint8_t table[256];
    buildChatTable(table);
    char line[CHAT_LINE_SIZE] = {};
    const std::uint8_t startColumn = getColumn();
    for (std::uint8_t i = 0; i < startColumn && i + 1u < CHAT_LINE_SIZE; ++i) line[i] = ' ';
    for (;;) {
        giveBackChatMinutes(mark);
        const std::uint8_t col = getColumn();
        const std::int16_t k = getAnyKey();
        if (k == KEY_GIVE_UP) {
            doorState.outputAborted = 1;
            return;
        }
        if (k < 0 || k > 255) continue;
        const std::uint8_t c = table[k];
        if (c == 0) continue;
        if (c == key::BACKSPACE) {
            if (col > 0) {
                printText("\b \b");
                if (col - 1u < std::strlen(line)) line[col - 1] = 0;
            }
            continue;
        }
        if (c == key::ENTER) {
            printText("\r\n");
            line[0] = 0;
            continue;
        }
        if (c == key::ESCAPE) {
            if (keyReaders.keySource == 1) return;
            continue;
        }
        setColor(keyReaders.keySource == 1 ? CHAT_SYSOP_COLOR : doorState.inputColor);
        if (col >= CHAT_WRAP_COLUMN) {
            wrapChatLine(line, static_cast<char>(c));
            continue;
        }
        const char text[2] = {static_cast<char>(c), 0};
        printText(text);
        appendChar(line, static_cast<char>(c), CHAT_LINE_SIZE);
    }
}

}  // namespace

std::int16_t keyCodeOf(std::uint16_t biosResult) {
    const auto character = static_cast<std::uint8_t>(biosResult);
    if (character != 0) return character;
    return static_cast<std::int16_t>(key::EXTENDED_BASE + (biosResult >> 8));
}

std::uint16_t biosKey(std::uint8_t function) {
    // With no keyboard BIOS answering, ZF stays set: no key waits.
    const pc::Registers regs =
        pc::callInterrupt(0x16, {.ax = pc::Registers::withHi(0, function), .flags = pc::cpuflag::ZERO});
    if (function == 1 || function == 0x11) return (regs.flags & pc::cpuflag::ZERO) ? 0 : 1;
    return regs.ax;
}

void clearKeyRing() {
    keyRing.keyRingHead = 0;
    keyRing.keyRingTail = 0;
}

void endSession() { endDoor(EndMode::HANG_UP); }

void pollSession() {
    publishNodeToWatchers();
    if (doorState.timeLimitCheckOn != 0 && timerRemaining(TIMER_SESSION) <= TIME_WARNING_TICKS) checkTimeLimit();
    if (remoteWithPortOpen()) {
        if (doorState.carrierLost == 0 && checkCarrier() == 0) {
            doorState.carrierLost = 1;
            endSession();
            return;
        }
        const std::uint8_t control = findControlKey();
        if (control == key::CTRL_S || control == key::CTRL_X || control == key::CTRL_K) {
            handlePolledKey(control, false);
            return;
        }
    }
    // Bounded by the BIOS buffer: each pass takes one key out of it.
    while (biosKey(1) != 0) {
        if (handlePolledKey(keyCodeOf(biosKey(0)), true)) return;
    }
}

std::int16_t handleSysopKey(std::int16_t code) {
    const int scanCode = code - key::EXTENDED_BASE;
    switch (scanCode) {
        case scan::ALT_H:
            nextStatusPage();
            return 0;
        case scan::ALT_X:
            toggleSysopFlag('X');
            return 0;
        case scan::ALT_B:
            ringBell();
            return 0;
        case scan::ALT_N:
            toggleSysopFlag('N');
            return 0;
        case scan::F2:
        case scan::F8:
            throwOffCaller();
            return 0;
        case scan::F5:
            if (qvxConfig.sysopShellAllowed != 0 && sessionMonitor.sysopShell != nullptr) sessionMonitor.sysopShell();
            return 0;
        case scan::F9:
            if (qvxSys.localDisplayOn != 0) {
                hideLocalDisplay(1);
            } else {
                showLocalDisplay(1);
            }
            return 0;
        case scan::F10:
            if (doorState.inChat != 0) return key::F10;
            pushScreen();
            sysopChat();
            popScreen();
            return 0;
        default:
            return isCursorBlock(scanCode) ? code : 0;
    }
}

void throwOffCaller() {
    showQvxText(RECORD_THROWN_OFF, SHOW_NEWLINE_BEFORE | SHOW_NEWLINE_AFTER);
    endSession();
}

void checkTimeLimit() {
    const std::int32_t r = timerRemaining(TIMER_SESSION);
    if (r > 0) {
        if (r == 3 * TICKS_PER_MINUTE || r == 2 * TICKS_PER_MINUTE || r == TICKS_PER_MINUTE) {
            doorState.warningDigit = static_cast<char>('0' + r / TICKS_PER_MINUTE);
            waitPastMark(TIMER_SESSION, r);
        } else {
            bellAtMark(TIMER_SESSION, r);
        }
        return;
    }
    doorState.inactivityArmed = 0;
    doorState.timeLimitCheckOn = 0;
    discardOutput();
    newlineIfNeeded();
    showQvxText(RECORD_TIME_UP, SHOW_BEEP | SHOW_LOG_INDENTED | SHOW_NEWLINE_BEFORE | SHOW_NEWLINE_AFTER);
    endSession();
}

int checkKeyboardTimeout() {
    const std::int32_t r = timerRemaining(TIMER_INACTIVITY);
    if (r > 0) {
        bellAtMark(TIMER_INACTIVITY, r);
        return 0;
    }
    doorState.inactivityArmed = 0;
    doorState.timeLimitCheckOn = 0;
    discardOutput();
    newlineIfNeeded();
    std::uint16_t flags = SHOW_BEEP | SHOW_NEWLINE_BEFORE | SHOW_NEWLINE_AFTER;
    if (qvxSys.userRecordNumber != 0) flags |= SHOW_LOG_INDENTED;
    showQvxText(RECORD_KEYBOARD_TIMEOUT, flags);
    endSession();
    return -1;
}

void showTimeWarning() {
    if (doorState.warningShowing != 0 || doorState.warningDigit == 0) return;
    if (timerRemaining(TIMER_SESSION) > (doorState.warningDigit - '0') * TICKS_PER_MINUTE) return;
    doorState.warningShowing = 1;
    ringBell();
    const char digit[] = {'(', doorState.warningDigit, ')', 0};
    char record[QVX_TEXT_BUFFER_SIZE] = {};
    readQvxText(RECORD_MINUTES_LEFT, record);
    char text[QVX_TEXT_BUFFER_SIZE] = {};
    copyBounded(text, record + 1, sizeof text);
    replaceFirst(text, "( )", digit, sizeof text);
    // Attribute 0 (colour digit 0 or 9) leaves the colour as it is, as for
    // every other record; set as a colour it would be black on black.
    const auto attribute = static_cast<std::uint8_t>(record[0]);
    printColoredLine(text, attribute != 0 ? attribute : getAttribute());
    doorState.warningDigit = 0;
    doorState.warningShowing = 0;
}

void sysopChat() {
    if (doorState.inChat != 0 || doorState.commMode == CommMode::None) return;
    const bool displaySet = doorState.displayOn == 0;
    if (displaySet) doorState.displayOn = 1;
    doorState.inChat = 1;
    doorState.inactivityArmed = 0;
    doorState.timeLimitCheckOn = 0;
    printNewline();
    setColor(CHAT_HEADER_COLOR);
    printNewline();
    copyBounded(qvxTextState.opText, "Sysop", sizeof qvxTextState.opText);
    showQvxText(RECORD_CHAT_BEGINS, SHOW_NEWLINE_BEFORE);
    resetStatusLine();
    std::int32_t before = timerRemaining(TIMER_ONLINE);
    chatLoop(before);
    const std::int32_t after = timerRemaining(TIMER_ONLINE);
    // The chat does not count against the caller's time: what is left of
    // it after the whole minutes given back during it.
    adjustTimeLimit((before - after) * 10 / TICKS_PER_10_SECONDS, time_limit::ADD_TIME);
    doorState.inChat = 0;
    restartInactivityTimer();
    doorState.timeLimitCheckOn = 1;
    if (displaySet) doorState.displayOn = 0;
}
