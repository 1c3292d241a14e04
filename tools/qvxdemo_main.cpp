// qvxdemo: the demo door. Run in a host's node folder, it takes the caller
// over from the host, shows the text file DEMO (in the variant that fits the
// caller, paged with the more prompt), greets the caller with the time left, asks for a favourite colour,
// puts the answer in the caller log and hands the caller back.
//
// It takes no arguments: the host's files say who is online and where, and
// the platform settings (DOS_COM1 and the others, see the README) say what
// the modem line is. Exit code 0 after the door ends (also when the caller
// hangs up or the time runs out), 99 after a broken host file.
#include <cstdio>
#include <cstring>

#include "door/door_exit.h"
#include "door/door_start.h"
#include "door/program_state.h"
#include "host/caller_log.h"
#include "host/macros.h"
#include "host/text_file.h"
#include "terminal/door_state.h"
#include "terminal/line_input.h"
#include "terminal/output.h"
#include "util/text_edit.h"

namespace {

constexpr std::uint16_t DEMO_FLAGS = START_KEYBOARD_CHECK | START_TIME_CHECK | START_USERS_SYS | START_STATUS_LINES;
constexpr std::uint16_t ANSWER_LENGTH = 30;
constexpr char GREETING[] = "Hello @FIRST@, you have @TIMELEFT@ minutes left.";
constexpr char QUESTION[] = "What is your favourite colour";
constexpr char LOG_LABEL[] = "Favourite colour: ";
constexpr std::uint8_t PROMPT_COLOR = 0x0E;

// The question in its colour, then the answer: a field where the caller's
// terminal has ANSI, a newline after Enter, printable characters only.
void askColour(char* answer) {
    const std::uint16_t field = doorState.ansiControl != 0 ? INPUT_FIELD : 0;
    inputWithPrompt(answer, QUESTION, PROMPT_COLOR, ANSWER_LENGTH,
                    static_cast<std::uint16_t>(field | INPUT_SPACES | INPUT_NEWLINE), 0, CHARS_PRINTABLE);
}

}  // namespace

int main(int argc, char**) {
    if (argc > 1) {
        // Everything comes from the host's files; an argument is a mistake
        // worth saying rather than ignoring.
        static const char usage[] = "usage: qvxdemo (no arguments; run it in the host's node folder)\n";
        (void)!fwrite(usage, 1, sizeof usage - 1, stderr);
        return 1;
    }
    resetProgramState();
    if (startDoor("DEMO", 0, 0, DEMO_FLAGS) != 0) {
        // USERS.SYS could not be loaded; its message is on the caller's screen.
        finishDoor(false);
    }
    clearDisplay();
    // The text pages with the more prompt at the caller's page length
    // (unless the caller asked for non-stop).
    setPaging(PAGING_UNLESS_NONSTOP);
    displayTextFile("DEMO", VARIANT_ALL);
    printWithMacros(GREETING);
    printNewline();

    char answer[ANSWER_LENGTH + 2] = {};
    askColour(answer);
    char line[sizeof LOG_LABEL + ANSWER_LENGTH] = {};
    concatStrings(line, sizeof line, LOG_LABEL, answer);
    writeCallerLog(line, CALLER_LOG_INDENTED);
    finishDoor(true);
    return 0;
}
