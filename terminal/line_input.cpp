#include "terminal/line_input.h"

#include <cstring>

#include "comm/comm_session.h"
#include "comm/key_readers.h"
#include "comm/session_monitor.h"
#include "comm/tick_timer.h"
#include "host/qvx_text.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"

namespace {

inline constexpr std::uint8_t ACTION_IGNORE = 0x00;
inline constexpr std::uint8_t ACTION_BACKSPACE = 0x08;
inline constexpr std::uint8_t ACTION_ENTER = 0x0D;
inline constexpr std::int16_t KEY_DEL = 0x7F;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void buildKeyTable(std::uint8_t table[256], std::uint16_t flags, std::uint16_t helpTopic, CharSet chars) {
    std::memset(table, ACTION_IGNORE, 256);
    table[0x08] = ACTION_BACKSPACE;
    table[KEY_DEL] = ACTION_BACKSPACE;
    table[0x0D] = ACTION_ENTER;
    if (helpTopic != 0) {
        table['?'] = '?';
        table['H'] = 'H';
    }
    if ((flags & INPUT_SPACES) != 0) {
        table[' '] = ' ';
        table[';'] = ';';
    }
    const int count = chars[0];
    for (int i = 1; i <= count; ++i) {
        if (chars[i] != 0) {
            table[chars[i]] = chars[i];
        } else if (i + 2 <= count) {
            for (int c = chars[i + 1]; c <= chars[i + 2]; ++c) table[c] = static_cast<std::uint8_t>(c);
            i += 2;
        }
    }
    if ((flags & INPUT_UPPER) != 0) {
        for (int c = 'a'; c <= 'z'; ++c) {
            if (table[c - 'a' + 'A'] != 0) table[c] = static_cast<std::uint8_t>(c);
        }
    }
}

}  // namespace

int inputLine(char* answer, std::uint16_t length, std::uint16_t flags, std::uint16_t helpTopic, CharSet chars) {
    if (doorState.outputAborted != 0) resetOutputFlags();
    std::uint8_t table[256];
    buildKeyTable(table, flags, helpTopic, chars);
    doorState.lineCount = 0;
    const std::uint8_t wasArmed = doorState.inactivityArmed;
    restartInactivityTimer();
    std::uint16_t cursor = 0;
    printText("?");
    printText(" ");
    setInputColor();
    std::memset(answer, 0, static_cast<std::size_t>(length) + 1);
    if ((flags & INPUT_TIMED) != 0) {
        waitOutputDrained(TIMED_INPUT_TICKS);
        startTimer(TIMER_WAIT, TIMED_INPUT_TICKS);
    }
    for (;;) {
        std::int16_t key = readRemoteKey();
        if (key == KEY_NONE) key = getKey();
        if (key == KEY_GIVE_UP) key = ACTION_ENTER;
        if (key < 0 || key > 255) continue;
        const std::uint8_t action = table[key];
        if (action == ACTION_IGNORE) {
            if (cursor == 0 && (flags & INPUT_TIMED) != 0 && timerRemaining(TIMER_WAIT) <= 0) {
                startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
                break;
            }
            continue;
        }
        if (action == ACTION_ENTER) break;
        if (action == ACTION_BACKSPACE) {
            if (cursor == 0) continue;
            --cursor;
            answer[cursor] = '\0';
            printText("\b \b");
            continue;
        }
        if ((action == ' ' || action == ';') && (flags & INPUT_SPACES) != 0 && cursor == 0) continue;
        if (cursor >= length) continue;
        answer[cursor++] = static_cast<char>(key);
        const char echo[2] = {static_cast<char>(key), '\0'};
        printText(echo);
    }
    // The end of input.
    std::size_t end = std::strlen(answer);
    while (end > 0 && answer[end - 1] == ' ') answer[--end] = '\0';
    if ((flags & INPUT_UPPER) != 0) {
        for (std::size_t i = 0; i < end; ++i) answer[i] = upper(answer[i]);
    }
    if ((flags & INPUT_ERASE_PROMPT) != 0) eraseBack(getColumn());
    if ((flags & INPUT_NEWLINE) != 0) printNewline();
    if ((flags & INPUT_EXTRA_NEWLINE) != 0) printNewline();
    doorState.inactivityArmed = wasArmed;
    if (helpTopic != 0 && end == 1 && (answer[0] == 'H' || answer[0] == '?')) return INPUT_HELP;
    return INPUT_ENTERED;
}

int inputWithQvxText(char* answer, std::uint16_t record, std::uint16_t length, std::uint16_t flags,
                     std::uint16_t helpTopic, CharSet chars) {
    for (;;) {
        if (doorState.outputAborted != 0) resetOutputFlags();
        doorState.lineCount = 0;
        if ((flags & INPUT_NEWLINE_BEFORE) != 0) printNewline();
        showQvxText(record, 0);
        const int result = inputLine(answer, length, flags, helpTopic, chars);
        if (result == INPUT_ENTERED) return 0;
        if (result == INPUT_HELP) {
            showInputHelp(helpTopic);
            answer[0] = '\0';
        }
    }
}
