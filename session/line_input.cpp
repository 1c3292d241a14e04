/*
 * Reads one line of text from the caller or the local keyboard into the caller's buffer, and
 * builds the prompts and number questions on top of that. inputLine is the core: a 256-entry table
 * made from the flags and character set turns each key into an action, and the routines working on
 * Editor change the buffer and the screen together until something ends the line. The prompt
 * functions go through askUntilAnswered, which prints the prompt again after help or an
 * interruption, and the number functions convert the text of such a prompt. A word cut off by word
 * wrap waits in lineInput.wrapCarry for the next inputLine call, so two wrapped lines belong
 * together only when no other input runs between them.
 */
#include "session/line_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "comm/comm_session.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "host/macros.h"
#include "host/qvx_config.h"
#include "host/qvx_text.h"
#include "platform/key_codes.h"
#include "screen/screen_writer.h"
#include "session/key_readers.h"
#include "session/session_monitor.h"
#include "terminal/output.h"
#include "util/program_state.h"
#include "util/text_edit.h"

PROGRAM_STATE(LineInput, lineInput);

namespace {

// The key table's actions are the editing codes themselves.
inline constexpr std::uint8_t ACTION_IGNORE = 0x00;
inline constexpr std::uint8_t ACTION_WORD_LEFT = key::EDIT_WORD_LEFT;
inline constexpr std::uint8_t ACTION_RIGHT = key::EDIT_RIGHT;
inline constexpr std::uint8_t ACTION_WORD_RIGHT = key::EDIT_WORD_RIGHT;
inline constexpr std::uint8_t ACTION_DELETE = key::EDIT_DELETE;
inline constexpr std::uint8_t ACTION_BACKSPACE = key::BACKSPACE;
inline constexpr std::uint8_t ACTION_TAB = key::TAB;
inline constexpr std::uint8_t ACTION_ERASE_TO_END = key::EDIT_ERASE_TO_END;
inline constexpr std::uint8_t ACTION_ENTER = key::ENTER;
inline constexpr std::uint8_t ACTION_END = key::EDIT_END;
inline constexpr std::uint8_t ACTION_LEFT = key::EDIT_LEFT;
inline constexpr std::uint8_t ACTION_INSERT = key::EDIT_INSERT;
inline constexpr std::uint8_t ACTION_HOME = key::EDIT_HOME;
// Keys that work only in a drawn field. A plain line leaves them out of the table, so there the
// cursor keys are ignored and editing takes place at the end of the text.
inline constexpr std::uint8_t FIELD_KEYS[] = {ACTION_WORD_LEFT, ACTION_RIGHT,       ACTION_WORD_RIGHT, ACTION_DELETE,
                                             ACTION_BACKSPACE, ACTION_TAB,         ACTION_ERASE_TO_END, ACTION_END,
                                             ACTION_LEFT,      ACTION_INSERT,      ACTION_HOME};
inline constexpr char WORD_BREAKS[] = " ,.;:!?";
inline constexpr int TAB_WIDTH = 8;
// Also the size of the row showFieldTemplate builds, so shrinking it affects both uses.
inline constexpr std::size_t NUMBER_TEXT_SIZE = 80;

// The local cursor block as the control codes the remote reader gives for
// the caller's cursor keys.
std::int16_t translateLocalKey(std::int16_t key) {
    // readModemKey gives a NUL and scan code from the caller in the same extended range, so those
    // pass through here too. A key without a case becomes 0, which the key table ignores.
    switch (key - key::EXTENDED_BASE) {
        case scan::HOME: return key::EDIT_HOME;
        case scan::UP: return key::EDIT_UP;
        case scan::PAGE_UP: return key::EDIT_PAGE_UP;
        case scan::LEFT: return key::EDIT_LEFT;
        case scan::RIGHT: return key::EDIT_RIGHT;
        case scan::END: return key::EDIT_END;
        case scan::DOWN: return key::EDIT_DOWN;
        case scan::PAGE_DOWN: return key::EDIT_PAGE_DOWN;
        case scan::INSERT: return key::EDIT_INSERT;
        case scan::DELETE: return key::EDIT_DELETE;
        case scan::CTRL_LEFT: return key::EDIT_WORD_LEFT;
        case scan::CTRL_RIGHT: return key::EDIT_WORD_RIGHT;
        case scan::CTRL_END: return key::EDIT_ERASE_TO_END;
        default: return 0;
    }
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// The terminating or filling NUL counts as a break, so a word also ends where the typed text does.
bool isBreak(char c) { return c == 0 || std::strchr(WORD_BREAKS, c) != nullptr; }

bool highAllowed(std::uint16_t flags) { return (flags & INPUT_HIGH_ASCII) != 0 && qvxConfig.allowHighAscii != 0; }

// An entry is either ACTION_IGNORE or, DEL aside, the key's own code, which lets the switch in
// inputLine treat editing keys and characters alike. Entry 0 therefore stays ACTION_IGNORE, and a
// pass without a key depends on that.
void buildKeyTable(std::uint8_t table[256], std::uint16_t flags, std::uint16_t helpTopic, CharSet chars, bool field) {
    std::memset(table, ACTION_IGNORE, 256);
    table[key::BACKSPACE] = ACTION_BACKSPACE;
    table[key::DEL] = ACTION_BACKSPACE;
    table[key::ENTER] = ACTION_ENTER;
    if (field) {
        for (std::uint8_t k : FIELD_KEYS) table[k] = k;
        // In a field DEL removes the character under the cursor; on a plain line it keeps the
        // backspace meaning set above.
        table[key::DEL] = ACTION_DELETE;
    }
    if (helpTopic != 0) {
        table[static_cast<std::uint8_t>('?')] = '?';
        table[static_cast<std::uint8_t>('H')] = 'H';
    }
    if ((flags & INPUT_SPACES) != 0) {
        table[static_cast<std::uint8_t>(' ')] = ' ';
        table[static_cast<std::uint8_t>(';')] = ';';
    }
    // The first byte counts the bytes that follow. A nonzero byte allows itself, and a 0 opens a
    // range whose low and high ends come next: 4, 'A', 0, '0', '9' allows A and the ten digits. A
    // 0 without two bytes after it adds nothing.
    const int count = chars[0];
    for (int i = 1; i <= count; ++i) {
        if (chars[i] != 0) {
            table[chars[i]] = chars[i];
        } else if (i + 2 <= count) {
            for (int c = chars[i + 1]; c <= chars[i + 2]; ++c) table[c] = static_cast<std::uint8_t>(c);
            i += 2;
        }
    }
    // Has to follow the character set, since a small letter is let in only where its capital is.
    // It is stored and echoed as typed; inputLine makes the capitals once the line has ended.
    if ((flags & INPUT_UPPER) != 0) {
        for (int c = 'a'; c <= 'z'; ++c) {
            if (table[c - 'a' + 'A'] != 0) table[c] = static_cast<std::uint8_t>(c);
        }
    }
    if (highAllowed(flags)) {
        // The counter is an int because an 8-bit one would wrap at 0xFF and never end the loop.
        for (int c = 0x80; c <= 0xFF; ++c) table[c] = static_cast<std::uint8_t>(c);
    }
}

// One input's working state.
struct Editor {
    char* buffer = nullptr;
    // Positions that can be typed in, without the terminator: buffer[length] must exist as well.
    int length = 0;
    // Index from 0 to length. The screen cursor has to stand on the same position, so whatever
    // changes one must move the other by the same amount.
    int cursor = 0;
    std::uint16_t flags = 0;
    bool field = false;
    bool insert = false;
    // False while a field still shows its untouched default, which the first character typed then
    // replaces. Keys that move the cursor set it, so a default the user has moved into is kept and
    // edited.
    bool edited = false;
    bool interrupted = false;
    bool password() const { return (flags & INPUT_PASSWORD) != 0; }
    // The blank a position holds when nothing is typed there.
    char blank() const { return field ? ' ' : '\0'; }
    // The text's end: after the last character that is not blank.
    int textEnd() const {
        // Trailing spaces count as empty even when they were typed: "ab" and two spaces end at 2.
        // The cursor can therefore stand beyond this end.
        int end = length;
        while (end > 0 && (buffer[end - 1] == ' ' || buffer[end - 1] == '\0')) --end;
        return end;
    }
};

void echoChar(const Editor& e, char c) {
    // A password shows a dot for each character, but its spaces stay visible as spaces so that
    // blanked positions look empty.
    const char text[2] = {e.password() && c != ' ' ? '.' : c, 0};
    printText(text);
}

void echoRange(const Editor& e, int from, int to) {
    for (int i = from; i < to; ++i) echoChar(e, e.buffer[i] == '\0' ? ' ' : e.buffer[i]);
}

void moveLeft(int count) {
    // Callers may pass a zero or negative distance; without the test a negative one would become a
    // huge unsigned count.
    if (count > 0) cursorLeft(static_cast<std::uint16_t>(count));
}

// Call it before changing e.cursor, because the reprinting branch starts from the old position.
void moveRight(const Editor& e, int count) {
    if (count <= 0) return;
    if (doorState.ansiControl != 0) {
        cursorRight(static_cast<std::uint16_t>(count));
    } else {
        // Without cursor sequences the characters in between are printed again.
        echoRange(e, e.cursor, e.cursor + count);
    }
}

void deleteAtCursor(Editor& e) {
    e.edited = true;
    const int end = e.textEnd();
    // At or behind the text's end there is nothing under the cursor, so the key works as a
    // backspace instead.
    if (e.cursor >= end) {
        if (e.cursor == 0) return;
        --e.cursor;
        printText("\b \b");
        e.buffer[e.cursor] = e.blank();
        return;
    }
    // Closes the gap up to the last position and leaves the terminator at buffer[length] alone.
    // For "abcd" with the cursor at 1, the screen gets "cd" and a space over the old d, then goes
    // back 3 columns to position 1.
    std::memmove(e.buffer + e.cursor, e.buffer + e.cursor + 1, static_cast<std::size_t>(e.length - e.cursor - 1));
    e.buffer[e.length - 1] = e.blank();
    echoRange(e, e.cursor, end - 1);
    printText(" ");
    moveLeft(end - e.cursor);
}

void backspace(Editor& e) {
    if (e.cursor == 0) return;
    --e.cursor;
    // textEnd still counts the character about to go, so this branch is taken only when that
    // character is a blank with no text after it. Otherwise deleteAtCursor finds the cursor inside
    // the text and pulls the rest left.
    if (e.cursor >= e.textEnd()) {
        printText("\b \b");
        e.buffer[e.cursor] = e.blank();
    } else {
        printText("\b");
        deleteAtCursor(e);
    }
}

// Goes back over the breaks and then over the word before them. In "one, two" it goes from 8 to 5,
// the t, and from there past the space and comma to 0.
void wordLeft(Editor& e) {
    int p = e.cursor;
    if (p == 0) return;
    if (p > 1 && isBreak(e.buffer[p - 1])) --p;
    while (p > 0 && isBreak(e.buffer[p - 1])) --p;
    while (p > 0 && !isBreak(e.buffer[p - 1])) --p;
    moveLeft(e.cursor - p);
    e.cursor = p;
}

void wordRight(Editor& e) {
    const int last = e.length - 1;
    int p = e.cursor;
    if (p >= last || e.textEnd() <= p) return;
    while (p < last && !isBreak(e.buffer[p])) ++p;
    // Remembered in case only breaks follow up to the last position. In an 8-wide field holding
    // "ab cd", the key goes from 0 to 3; from 3 the search runs through the blanks to 7 and falls
    // back to 5, just after the d.
    const int afterWord = p;
    while (p < last && isBreak(e.buffer[p]) && e.buffer[p] != '\0') ++p;
    if (e.buffer[p] == '\0') return;
    if (p == last && isBreak(e.buffer[p])) p = afterWord;
    moveRight(e, p - e.cursor);
    e.cursor = p;
}

// The field's default text gives way to the first character typed.
void clearDefault(Editor& e) {
    e.edited = true;
    const int end = e.textEnd();
    if (end == 0) return;
    moveLeft(e.cursor);
    for (int i = 0; i < end; ++i) printText(" ");
    moveLeft(end);
    // Clears the positions but not the terminator behind them. They become spaces because this
    // runs only for a field, whose blank is a space.
    std::memset(e.buffer, ' ', static_cast<std::size_t>(e.length));
    e.cursor = 0;
}

// True when the character ended the line (word wrap).
bool storeChar(Editor& e, char c) {
    if (e.cursor >= e.length) return false;
    if (e.field && !e.edited) clearDefault(e);
    // Taken after clearDefault, which may just have emptied the field.
    const int end = e.textEnd();
    if (e.insert && end > e.cursor) {
        // The last position's character falls off the field.
        std::memmove(e.buffer + e.cursor + 1, e.buffer + e.cursor, static_cast<std::size_t>(e.length - e.cursor - 1));
        e.buffer[e.cursor] = c;
        // The text grows by one unless the field is full. With "abc" in 10 positions, inserting X
        // at 1 prints "Xbc" up to 4 and moves back 2, leaving the cursor at 2 behind the X.
        const int redrawn = end < e.length ? end + 1 : e.length;
        echoRange(e, e.cursor, redrawn);
        moveLeft(redrawn - e.cursor - 1);
        ++e.cursor;
        return false;
    }
    e.buffer[e.cursor] = c;
    // inputLine made a wrapped line one position longer than asked, so a character landing here is
    // the one that no longer fits. It ends the line and is not echoed. A space is simply dropped;
    // otherwise the last word moves to wrapCarry.
    if ((e.flags & INPUT_WORDWRAP) != 0 && e.cursor == e.length - 1) {
        if (c == ' ') {
            e.buffer[e.cursor] = '\0';
            return true;
        }
        char* space = nullptr;
        for (int i = e.cursor; i >= 0; --i) {
            if (e.buffer[i] == ' ') {
                space = e.buffer + i;
                break;
            }
        }
        if (space != nullptr) {
            copyBounded(lineInput.wrapCarry, space + 1, sizeof lineInput.wrapCarry);
            // The part of the word already on screen. With 10 positions, "hello worl" and then d
            // give a space at 5, "world" carried and partial 4: the cursor goes back 4, 5 spaces
            // are printed, and it goes back 5. The answer is "hello".
            const int partial = static_cast<int>(e.buffer + e.cursor - space - 1);
            *space = '\0';
            moveLeft(partial);
            for (int i = 0; i <= partial; ++i) printText(" ");
            moveLeft(partial + 1);
        } else {
            // No space to break at: the full line stands as it is and only the new character is
            // carried over.
            const char carried[2] = {c, 0};
            copyBounded(lineInput.wrapCarry, carried, sizeof lineInput.wrapCarry);
            e.buffer[e.cursor] = '\0';
        }
        return true;
    }
    ++e.cursor;
    echoChar(e, c);
    return false;
}

void openField(Editor& e) {
    const bool wrap = (e.flags & INPUT_WORDWRAP) != 0;
    if (e.field) {
        printText(" (");
        // Steps over the positions to place the closing bracket, then goes back over it and them,
        // so the cursor ends on the first position.
        cursorRight(static_cast<std::uint16_t>(e.length));
        printText(")");
        cursorLeft(static_cast<std::uint16_t>(e.length + 1));
        setInputColor();
        const int given = static_cast<int>(std::strlen(e.buffer));
        if (given > 0) {
            echoRange(e, 0, given);
            if (wrap) {
                e.cursor = given;
                e.edited = true;
            } else {
                moveLeft(given);
            }
        }
        // A field is padded with spaces, not NULs, so that text typed after moving the cursor past
        // a gap is not cut off there. inputLine strips the trailing ones at the end.
        for (int i = given; i < e.length; ++i) e.buffer[i] = ' ';
    } else {
        printText(" ");
        setInputColor();
        int given = 0;
        if (wrap) {
            given = static_cast<int>(std::strlen(e.buffer));
            echoRange(e, 0, given);
            e.cursor = given;
        }
        // On a plain line without word wrap this clears the text passed in, so a bare Enter gives
        // an empty answer, not the default.
        for (int i = given; i < e.length; ++i) e.buffer[i] = '\0';
    }
    e.buffer[e.length] = '\0';
}

// The prompt's own first steps, shared by both wrappers.
void beforePrompt(std::uint16_t flags) {
    if (doorState.outputAborted != 0) resetOutputFlags();
    doorState.lineCount = 0;
    // Shown before the prompt, so that a warning already due does not break off the input as soon
    // as it starts.
    if (doorState.warningDigit != 0) showTimeWarning();
    if ((flags & INPUT_NEWLINE_BEFORE) != 0) printNewline();
}

// Asks until an answer is entered: again after an interruption, after help
// with the help shown.
template <typename ShowPrompt>
int askUntilAnswered(char* answer, std::uint16_t length, std::uint16_t flags, std::uint16_t helpTopic, CharSet chars,
                     ShowPrompt showPrompt) {
    for (;;) {
        beforePrompt(flags);
        showPrompt();
        const int result = inputLine(answer, length, flags, helpTopic, chars);
        if (result == INPUT_ENTERED) return 0;
        // The answer is the help key itself and must not come back as the next round's default.
        // After an interruption the text is left in place and handed to inputLine again.
        if (result == INPUT_HELP) {
            showInputHelp(helpTopic);
            answer[0] = '\0';
        }
    }
}

}  // namespace

// The answer buffer needs room for length + 1 bytes, and for length + 2 with INPUT_WORDWRAP, since
// the terminator is written behind the last position.
int inputLine(char* answer, std::uint16_t length, std::uint16_t flags, std::uint16_t helpTopic, CharSet chars) {
    if (doorState.outputAborted != 0) resetOutputFlags();
    Editor e;
    e.buffer = answer;
    e.flags = flags;
    // Without cursor control the line is read plainly; the prompt functions can print a template
    // above it instead.
    e.field = (flags & INPUT_FIELD) != 0 && doorState.ansiControl == 1;
    // No field is wider than a screen row; the carried word's buffer holds one.
    e.length = length > INPUT_MAX_LENGTH ? INPUT_MAX_LENGTH : length;
    std::uint8_t table[256];
    buildKeyTable(table, flags, helpTopic, chars, e.field);
    doorState.lineCount = 0;
    // Kept because both ways out of this function have to put it back.
    const std::uint8_t wasArmed = doorState.inactivityArmed;
    restartInactivityTimer();
    if ((flags & INPUT_WORDWRAP) != 0) {
        // The extra position is where storeChar notices that a character no longer fits. The
        // carried word is taken only into an empty answer, and copied before the carry is cleared
        // below, so an interrupted line still has it in the answer.
        ++e.length;
        if (answer[0] == '\0') copyBounded(answer, lineInput.wrapCarry, static_cast<std::size_t>(e.length) + 1);
    }
    lineInput.wrapCarry[0] = '\0';
    // A default text longer than the field is cut to it.
    if (std::strlen(answer) > static_cast<std::size_t>(e.length)) answer[e.length] = '\0';
    bool allBlank = true;
    for (const char* p = answer; *p != '\0'; ++p) allBlank = allBlank && *p == ' ';
    // With a single position the new character overwrites the default anyway, and a blank default
    // has nothing to clear.
    e.edited = (flags & INPUT_KEEP_DEFAULT) != 0 || e.length == 1 || allBlank;
    printText("?");
    openField(e);
    if ((flags & INPUT_TIMED) != 0) {
        // Waits for the prompt to go out before starting the timer, so that sending it does not
        // use up the time for answering.
        waitOutputDrained(TIMED_INPUT_TICKS);
        startTimer(TIMER_WAIT, TIMED_INPUT_TICKS);
    }
    for (;;) {
        if (receivedPending() != 0) stopTransmitter();
        // While output is still waiting to be sent, these control keys are left to pollSession to
        // act on. This must come before readRemoteKey, which could take them as keys of the
        // answer.
        if (sendPending() != 0) {
            const std::uint8_t control = findControlKey();
            if (control == key::CTRL_S || control == key::CTRL_X || control == key::CTRL_K) {
                pollSession();
                if (doorState.outputAborted != 0) {
                    doorState.outputAborted = 0;
                    newlineIfNeeded();
                    doorState.inactivityArmed = wasArmed;
                    // Leaves without the trimming at the end, so a field's answer keeps its
                    // padding. The next round copes with that, because textEnd and the all-blank
                    // test treat padding as no text.
                    return INPUT_INTERRUPTED;
                }
            }
        }
        std::int16_t key = readRemoteKey();
        if (key == KEY_NONE) key = getKey();
        // An ending session closes the line with what it holds. The result is not
        // INPUT_INTERRUPTED, so the prompt functions do not ask again on that account.
        if (key == KEY_GIVE_UP) key = ACTION_ENTER;
        if (key >= key::EXTENDED_BASE) key = translateLocalKey(key);
        if (key < 0 || key > 255) continue;
        const std::uint8_t action = table[key];
        bool enter = false;
        switch (action) {
            case ACTION_IGNORE:
                // Passes without a key come here as well. Both the timed end and the warning wait
                // for the cursor to be at 0, so neither breaks in on someone who is typing.
                if (e.cursor == 0) {
                    if ((flags & INPUT_TIMED) != 0 && timerRemaining(TIMER_WAIT) <= 0) {
                        startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
                        // The expired wait counts as Enter, so a field's untouched default becomes
                        // the answer.
                        enter = true;
                    } else if (doorState.warningDigit != 0) {
                        // The input gives way only to a warning that is shown.
                        // One whose time left has been raised above its mark
                        // stays pending, and breaking off for it would put the
                        // prompt up again on every pass.
                        showTimeWarning();
                        if (doorState.warningDigit == 0) {
                            e.interrupted = true;
                            enter = true;
                        }
                    }
                }
                break;
            case ACTION_WORD_LEFT: e.edited = true; wordLeft(e); break;
            case ACTION_RIGHT:
                e.edited = true;
                if (e.cursor < e.length - 1) {
                    printText("\x1b[C");
                    ++e.cursor;
                }
                break;
            case ACTION_WORD_RIGHT: e.edited = true; wordRight(e); break;
            case ACTION_DELETE: deleteAtCursor(e); break;
            case ACTION_BACKSPACE: backspace(e); break;
            case ACTION_TAB: {
                e.edited = true;
                // The last tab stop within the line. With 20 positions it is 16: a tab at 3 goes
                // to 8, and one at 16 or beyond does nothing.
                const int stop = e.length / TAB_WIDTH * TAB_WIDTH;
                if (e.cursor < stop) {
                    const int next = (e.cursor / TAB_WIDTH + 1) * TAB_WIDTH;
                    moveRight(e, next - e.cursor);
                    e.cursor = next;
                }
                break;
            }
            // It need not set edited: with the cursor off 0 a field is marked already, and at 0
            // the default is wiped, so clearDefault finds nothing to clear.
            case ACTION_ERASE_TO_END: {
                const int end = e.textEnd();
                for (int i = e.cursor; i < end; ++i) printText(" ");
                moveLeft(end - e.cursor);
                for (int i = e.cursor; i < e.length; ++i) e.buffer[i] = ' ';
                e.buffer[e.length] = '\0';
                break;
            }
            case ACTION_ENTER: enter = true; break;
            case ACTION_END: {
                e.edited = true;
                const int end = e.textEnd();
                if (end > e.cursor) moveRight(e, end - e.cursor);
                if (end < e.cursor) moveLeft(e.cursor - end);
                e.cursor = end;
                break;
            }
            case ACTION_LEFT:
                e.edited = true;
                if (e.cursor > 0) {
                    printText("\x1b[D");
                    --e.cursor;
                }
                break;
            case ACTION_INSERT: e.insert = !e.insert; break;
            case ACTION_HOME: e.edited = true; moveLeft(e.cursor); e.cursor = 0; break;
            // Control codes without an action. A character set that lets them through still does
            // not get them stored.
            case 0x02: case 0x03: case 0x05: case 0x0A: case 0x0C: case 0x0E: case 0x0F:
            case 0x11: case 0x12: case 0x14: case 0x15:
                break;
            default:
                // With INPUT_SPACES a space or semicolon is accepted inside the text but not as
                // its first character.
                if ((action == ' ' || action == ';') && (flags & INPUT_SPACES) != 0 && e.cursor == 0) break;
                enter = storeChar(e, static_cast<char>(key));
                break;
        }
        if (enter) break;
    }
    // The end of input.
    answer[e.length] = '\0';
    // Must come before the length is taken, because the help test below needs an answer of exactly
    // one character.
    stripTrailing(answer, ' ');
    std::size_t end = std::strlen(answer);
    if ((flags & INPUT_UPPER) != 0) {
        for (std::size_t i = 0; i < end; ++i) answer[i] = upper(answer[i]);
    }
    if ((flags & INPUT_ERASE_PROMPT) != 0) eraseBack(getColumn());
    if ((flags & INPUT_NEWLINE) != 0) printNewline();
    if ((flags & INPUT_EXTRA_NEWLINE) != 0) printNewline();
    doorState.inactivityArmed = wasArmed;
    // Tested after the change to capitals, so with INPUT_UPPER a small h asks for help too. A
    // longer answer starting with H is an ordinary answer.
    if (helpTopic != 0 && end == 1 && (answer[0] == 'H' || answer[0] == '?')) return INPUT_HELP;
    return e.interrupted ? INPUT_INTERRUPTED : INPUT_ENTERED;
}

void showFieldTemplate(const char* text, std::uint16_t length, std::uint16_t flags) {
    // The template is a screen row: "(", the positions, ")".
    const int width = length > FIELD_TEMPLATE_MAX ? FIELD_TEMPLATE_MAX : length;
    char line[NUMBER_TEXT_SIZE] = {};
    line[0] = '(';
    // An empty text of width 5 gives "(-----)", and "ab" gives "(ab   )". A password gets the
    // dashes too, so its default is not printed.
    const bool dashes = text[0] == '\0' || (flags & INPUT_PASSWORD) != 0;
    const std::size_t given = std::strlen(text);
    for (int i = 0; i < width; ++i) {
        line[i + 1] = dashes ? '-' : (static_cast<std::size_t>(i) < given ? text[i] : ' ');
    }
    line[width + 1] = ')';
    printLine(line);
}

int inputWithQvxText(char* answer, std::uint16_t record, std::uint16_t length, std::uint16_t flags,
                     std::uint16_t helpTopic, CharSet chars) {
    return askUntilAnswered(answer, length, flags, helpTopic, chars, [&] {
        if (doorState.ansiControl == 0 && (flags & INPUT_TEMPLATE) != 0) {
            eraseQvxText(record);
            showFieldTemplate(answer, length, flags);
        }
        showQvxText(record, 0);
    });
}

int inputWithPrompt(char* answer, const char* prompt, std::uint8_t attribute, std::uint16_t length,
                    std::uint16_t flags, std::uint16_t helpTopic, CharSet chars) {
    return askUntilAnswered(answer, length, flags, helpTopic, chars, [&] {
        if (doorState.ansiControl == 0 && (flags & INPUT_TEMPLATE) != 0) {
            // One more than the prompt, for the question mark inputLine prints after it. With
            // "Name" the bracket stands in column 5, above the space, and the first position in
            // column 6, above the first character typed. The count is of the prompt's bytes before
            // printWithMacros handles them.
            const std::size_t blanks = std::strlen(prompt) + 1;
            for (std::size_t i = 0; i < blanks; ++i) printText(" ");
            showFieldTemplate(answer, length, flags);
        }
        setColor(attribute);
        printWithMacros(prompt);
    });
}

namespace {

// The decimal value of an answer, held to what the type can hold: a caller
// who types more digits than fit gets the largest (or, after a default's
// minus sign, the smallest) value, never the low bits of the number typed.
// strtoll itself stops at its own limits for still longer answers.
template <typename Number>
Number answerValue(std::int32_t value, const char* prompt, std::uint8_t attribute, std::uint16_t length,
                   std::uint16_t flags, std::uint16_t helpTopic) {
    // Has to hold the longest line inputLine accepts, so INPUT_MAX_LENGTH and this size depend on
    // each other.
    char text[NUMBER_TEXT_SIZE];
    longToText(text, value, sizeof text);
    inputWithPrompt(text, prompt, attribute, length, flags, helpTopic, CHARS_DIGITS);
    // An empty answer reads as 0. For a 16-bit number, 70000 becomes 32767, where a plain cast
    // would have given 4464.
    const long long typed = std::strtoll(text, nullptr, 10);
    if (typed > std::numeric_limits<Number>::max()) return std::numeric_limits<Number>::max();
    if (typed < std::numeric_limits<Number>::min()) return std::numeric_limits<Number>::min();
    return static_cast<Number>(typed);
}

}  // namespace

std::int32_t inputLong(std::int32_t value, const char* prompt, std::uint8_t attribute, std::uint16_t length,
                       std::uint16_t flags, std::uint16_t helpTopic) {
    return answerValue<std::int32_t>(value, prompt, attribute, length, flags, helpTopic);
}

std::int16_t inputNumber(std::int16_t value, const char* prompt, std::uint8_t attribute, std::uint16_t length,
                         std::uint16_t flags, std::uint16_t helpTopic) {
    return answerValue<std::int16_t>(value, prompt, attribute, length, flags, helpTopic);
}
