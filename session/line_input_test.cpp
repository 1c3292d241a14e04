/*
 * Drives the line input over a simulated serial link: scripted keys go in from the caller's side
 * or the local keyboard, and the tests compare the return code, the answer and the bytes the
 * caller's terminal received. The tests of inputLine go through run(), while the number tests
 * queue keys themselves and call inputLong or inputNumber. Keys must be queued before the input
 * starts, because the call blocks until Enter, a full word-wrapped line, a time-out or an
 * interruption ends it. doorState and lineInput outlive a single call, so within one test an
 * earlier input can affect the next, which the word wrap test relies on.
 */
#include "session/line_input.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "platform/keyboard.h"
#include "session/key_readers.h"
#include "terminal/output.h"
#include "tests/support/door_fixture.h"
#include "util/door_state.h"
#include "util/text_edit.h"

namespace {

using testsupport::DoorFixture;

class LineInputTest : public DoorFixture {
protected:
    struct Result {
        int code;
        std::string answer;
        std::string seen;   // what the caller's terminal got
    };
    void SetUp() override {
        DoorFixture::SetUp();
        openQvxTextWith({{340, "1Help one"}});
    }
    // The caller's keys are all in the receive ring before the input starts,
    // the prompt's echo already gone, so no byte of it stands in the way.
    Result run(std::uint16_t flags, std::uint16_t length, const std::string& given, const std::string& caller,
               std::uint16_t help = 0, CharSet chars = CHARS_PRINTABLE) {
        // Emptied first so that seen holds the output of this run and not that of an earlier one
        // in the same test.
        modem.fromUart.clear();
        callerTypes(caller);
        // Idling lets the queued keys move out of the simulated line; the limit of 100 rounds
        // keeps a stalled transfer from hanging the test.
        for (int i = 0; i < 100 && !modem.toUart.empty(); ++i) pc::idle();
        // 88 zeroed bytes: the 80 that the longest field may need, and 8 to spare.
        char answer[INPUT_MAX_LENGTH + 2 + 8] = {};
        // The buffer works both ways: the default goes in here and the answer comes back in the
        // same bytes.
        copyBounded(answer, given.c_str(), sizeof answer);
        const int code = inputLine(answer, length, flags, help, chars);
        return {code, answer, received()};
    }
};

TEST_F(LineInputTest, AnswersCaseByCase) {
    struct Case {
        const char* name;
        bool ansi;
        std::uint16_t flags;
        std::uint16_t length;
        const char* given;
        std::string caller;
        std::uint16_t help;
        CharSet chars;
        int code;
        const char* answer;
    };
    // Keys in these strings: ESC [K is End, ESC [H Home, ESC [D cursor left, 0x16 switches insert
    // mode, 0x7f is Del. Inserting X at the start of a full "ABC" of length 3 pushes C out and
    // gives "XAB". End and left put the cursor on C, so Z overwrites it: "ABZ". Without ANSI the
    // End sequence is still swallowed whole, otherwise "[K" would stand before the Q, as both
    // characters are printable. A requested length of 500 is held to INPUT_MAX_LENGTH, so 78 of
    // the 100 z's remain.
    const Case cases[] = {
        {"length 0 takes only Enter", true, 0, 0, "", "ab\b\x7f\r", 0, CHARS_NONE, 0, ""},
        {"upper y gives Y, x ignored", true, INPUT_UPPER, 1, "", "xy\r", 0, CHARS_YES_NO, 0, "Y"},
        {"? asks for help", true, 0, 3, "", "?\r", 1, CHARS_PRINTABLE, 1, "?"},
        {"h asks for help with upper", true, INPUT_UPPER, 3, "", "h\r", 1, CHARS_LETTERS, 1, "H"},
        {"HH is an answer", true, INPUT_UPPER, 3, "", "HH\r", 1, CHARS_LETTERS, 0, "HH"},
        {"typing replaces the default", true, INPUT_FIELD, 8, "ABC", "X\r", 0, CHARS_PRINTABLE, 0, "X"},
        {"End keeps the default", true, INPUT_FIELD, 8, "ABC", "\x1b[KX\r", 0, CHARS_PRINTABLE, 0, "ABCX"},
        {"Del after the text deletes before", true, INPUT_FIELD, 8, "AB", "\x1b[K\x7f\r", 0, CHARS_PRINTABLE, 0, "A"},
        {"End after one character", true, INPUT_FIELD | INPUT_KEEP_DEFAULT, 8, "A", "\x1b[KZ\r", 0, CHARS_PRINTABLE, 0,
         "AZ"},
        {"insert in a full field drops the last", true, INPUT_FIELD | INPUT_KEEP_DEFAULT, 3, "ABC", "\x1b[H\x16X\r", 0,
         CHARS_PRINTABLE, 0, "XAB"},
        {"left and overwrite", true, INPUT_FIELD | INPUT_KEEP_DEFAULT, 5, "ABC", "\x1b[K\x1b[DZ\r", 0, CHARS_PRINTABLE,
         0, "ABZ"},
        {"no ANSI: no field, default dropped", false, INPUT_FIELD, 8, "ABC", "\x1b[KQ\r", 0, CHARS_PRINTABLE, 0, "Q"},
        {"blanks not first", true, INPUT_SPACES, 8, "", " a b\r", 0, CHARS_LETTERS, 0, "a b"},
        {"too long is cut at the length", true, 0, 3, "", "abcdef\r", 0, CHARS_PRINTABLE, 0, "abc"},
        {"asked length beyond a row", true, 0, 500, "", std::string(100, 'z') + "\r", 0, CHARS_PRINTABLE, 0,
         "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
    };
    openRemote(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, since the session stays open across the table and one case turns ANSI
        // off.
        doorState.ansiControl = c.ansi ? 1 : 0;
        const Result r = run(c.flags, c.length, c.given, c.caller, c.help, c.chars);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.answer, c.answer);
    }
}

TEST_F(LineInputTest, TheEchoShowsLettersAsTypedAndPasswordsAsDots) {
    openRemote(true);
    Result r = run(INPUT_UPPER, 1, "", "xy\r", 0, CHARS_YES_NO);
    EXPECT_EQ(r.seen.find('x'), std::string::npos);
    // The echo keeps the lower-case y although INPUT_UPPER puts Y in the answer.
    EXPECT_NE(r.seen.find("? y"), std::string::npos);
    // After "ab" the cursor goes left onto b and insert mode puts Z before it, giving "aZb". This
    // makes the field redraw its tail, which must come out as dots too.
    r = run(INPUT_PASSWORD | INPUT_FIELD, 8, "", "ab\x1b[D\x16Z\r");
    EXPECT_EQ(r.answer, "aZb");
    // Searches the whole output, so a letter shown while redrawing fails as well as one shown
    // while typing.
    EXPECT_EQ(r.seen.find_first_of("abZ"), std::string::npos) << r.seen;
    EXPECT_NE(r.seen.find(".."), std::string::npos);
}

TEST_F(LineInputTest, WordWrapCarriesTheLastWordIntoTheNextInput) {
    openRemote(true);
    // Eleven characters for ten positions: the final d does not fit, so the input ends without
    // Enter, "world" moves to wrapCarry and the blank before it is dropped.
    Result r = run(INPUT_WORDWRAP, 10, "", "hello world");
    EXPECT_EQ(r.answer, "hello");
    EXPECT_STREQ(lineInput.wrapCarry, "world");
    // The carried word comes first and the typed "!" follows it; taking the word over empties
    // wrapCarry, or it would turn up again in a later input.
    r = run(INPUT_WORDWRAP, 10, "", "!\r");
    EXPECT_EQ(r.answer, "world!");
    EXPECT_STREQ(lineInput.wrapCarry, "");
    // Without a blank only the typed character is carried.
    r = run(INPUT_WORDWRAP, 4, "", "abcde");
    EXPECT_EQ(r.answer, "abcd");
    EXPECT_STREQ(lineInput.wrapCarry, "e");
    // An input without word wrap in between drops the carried word.
    r = run(0, 4, "", "\r");
    // The "e" left by the previous run is what has to disappear here.
    EXPECT_STREQ(lineInput.wrapCarry, "");
}

TEST_F(LineInputTest, TimedInputEndsAfterTenSecondsOnlyWithTheCursorAtTheStart) {
    openRemote(true);
    const std::uint32_t start = readTickCount();
    Result r = run(INPUT_TIMED, 5, "", "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.answer, "");
    // Unsigned subtraction keeps the elapsed time right even if the tick counter wraps; the 200
    // ticks allowed on top below leave room for polling.
    EXPECT_GE(readTickCount() - start, static_cast<std::uint32_t>(TIMED_INPUT_TICKS));
    EXPECT_LE(readTickCount() - start, static_cast<std::uint32_t>(TIMED_INPUT_TICKS + 200));
    // Once a character is typed the time-out no longer ends it: the keyboard
    // time-out does, much later.
    doorState.inactivityTicks = 4 * TIMED_INPUT_TICKS;
    // The inactivity limit is four times the timed limit, so if the timed limit still applied,
    // run() would return normally and no ProgramEnded would be thrown.
    EXPECT_THROW(run(INPUT_TIMED, 5, "", "a"), testsupport::ProgramEnded);
}

TEST_F(LineInputTest, APendingWarningInterruptsAnEmptyInput) {
    openQvxTextWith({{76, "3( ) minutes left"}});
    openRemote(true);
    // 1000 ticks are about 55 seconds at 18.2 ticks per second, below the one-minute mark of digit
    // '1'. With no key queued and no INPUT_TIMED, the warning is what ends this input.
    startTimer(TIMER_SESSION, 1000);
    doorState.warningDigit = '1';
    const Result r = run(0, 5, "", "");
    EXPECT_EQ(r.code, INPUT_INTERRUPTED);
    // The digit fills the blank between the brackets of record 76.
    EXPECT_NE(r.seen.find("(1) minutes left"), std::string::npos);
}

// The sysop gave the caller more time after the warning fell due: it stays
// pending, and the input runs on as if there were none (here a timed input
// ends after its ten seconds rather than at once, interrupted).
TEST_F(LineInputTest, AWarningRaisedAboveItsMarkDoesNotInterrupt) {
    openQvxTextWith({{76, "3( ) minutes left"}});
    openRemote(true);
    // 1092 ticks make about a minute, so ten minutes remain, well above the one-minute mark.
    startTimer(TIMER_SESSION, 10 * 1092);
    doorState.warningDigit = '1';
    const std::uint32_t start = readTickCount();
    const Result r = run(INPUT_TIMED, 5, "", "");
    EXPECT_EQ(r.code, 0);
    EXPECT_GE(readTickCount() - start, static_cast<std::uint32_t>(TIMED_INPUT_TICKS));
    EXPECT_EQ(r.seen.find("minutes left"), std::string::npos);
    EXPECT_EQ(doorState.warningDigit, '1') << "still pending";
}

// A number that the type cannot hold comes back as the type's largest or
// smallest value, never as its low bits ("99999" was -31073).
TEST_F(LineInputTest, NumbersBeyondTheirTypeHoldAtItsLimits) {
    struct Case {
        const char* name;
        bool wide;             // inputLong, else inputNumber
        std::int32_t given;    // the default, kept and typed after (End first)
        const char* typed;
        std::int32_t value;
    };
    // With a default of -3 the typed digits join it: "2768" makes -32768, which just fits, while
    // "99999" makes -399999 and is held at -32768. The 23 nines overflow even a 64-bit
    // intermediate, so the limit has to be applied while converting, not afterwards. The smallest
    // value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int literal.
    const Case cases[] = {
        {"the largest 16-bit number", false, 0, "32767", 32767},
        {"one beyond it", false, 0, "32768", 32767},
        {"40000", false, 0, "40000", 32767},
        {"five nines", false, 0, "99999", 32767},
        {"below the smallest, after the default's sign", false, -3, "99999", -32768},
        {"the smallest 16-bit number", false, -3, "2768", -32768},
        {"the largest 32-bit number", true, 0, "2147483647", 2147483647},
        {"one beyond it", true, 0, "2147483648", 2147483647},
        {"three thousand million", true, 0, "3000000000", 2147483647},
        {"beyond 64 bits", true, 0, "99999999999999999999999", 2147483647},
        {"below the smallest", true, -3, "0000000000", -2147483647 - 1},
        {"an ordinary number", true, 0, "1234", 1234},
    };
    openRemote(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A zero default is entered without a field, so the typed digits stand alone; the others
        // need the field and INPUT_KEEP_DEFAULT for the minus sign to survive.
        const std::uint16_t flags = c.given != 0 ? INPUT_FIELD | INPUT_KEEP_DEFAULT : 0;
        callerTypes(std::string(c.given != 0 ? "\x1b[K" : "") + c.typed + "\r");
        const std::int32_t value =
            c.wide ? inputLong(c.given, "Number", 7, 30, flags, 0)
                   : inputNumber(static_cast<std::int16_t>(c.given), "Number", 7, 30, flags, 0);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(LineInputTest, LocalCursorKeysEditTheField) {
    openRemote(true);
    // Pairs of scan code and character, with character 0 for keys that have none. The text goes
    // from "ABC" to "ABCx", then Home and Ctrl-End blank all of it, and the answer comes back
    // empty rather than as eight blanks.
    pc::pushKey(0x4F, 0);   // End
    pc::pushKey(0x2D, 'x');
    pc::pushKey(0x47, 0);   // Home
    pc::pushKey(0x75, 0);   // Ctrl-End: blanks to the end of the field
    pc::pushKey(0x1C, 0x0D);
    EXPECT_EQ(run(INPUT_FIELD, 8, "ABC", "").answer, "");
}

TEST_F(LineInputTest, TheTemplateAndNumbers) {
    openRemote(false);
    modem.fromUart.clear();
    showFieldTemplate("ab", 4, 0);
    // A password default must not show, so "ab" gives dashes here just as an empty text does.
    showFieldTemplate("ab", 4, INPUT_PASSWORD);
    showFieldTemplate("", 200, 0);
    const std::string bytes = received();
    EXPECT_NE(bytes.find("(ab  )"), std::string::npos);
    EXPECT_NE(bytes.find("(----)"), std::string::npos);
    EXPECT_NE(bytes.find("(" + std::string(FIELD_TEMPLATE_MAX, '-') + ")"), std::string::npos);

    callerTypes("\r");
    EXPECT_EQ(inputLong(42, "Number", 7, 5, INPUT_FIELD, 0), 0);   // no ANSI: the default is dropped
    callerTypes("123\r");
    // Without INPUT_FIELD the default -1 does not take part: the result is 123, not -1123.
    EXPECT_EQ(inputNumber(-1, "Number", 7, 5, 0, 0), 123);
}

}  // namespace
