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
#include "door/program_reset.h"
#include "host/caller_log.h"
#include "host/macros.h"
#include "host/text_file.h"
#include "platform/pc_attributes.h"
#include "session/line_input.h"
#include "terminal/output.h"
#include "util/door_state.h"
#include "util/program_state.h"
#include "tools/program_help.h"
#include "util/text_edit.h"

namespace {

constexpr std::uint16_t DEMO_FLAGS = START_KEYBOARD_CHECK | START_TIME_CHECK | START_USERS_SYS | START_STATUS_LINES;
constexpr std::uint16_t ANSWER_LENGTH = 30;
constexpr char GREETING[] = "Hello @FIRST@, you have @TIMELEFT@ minutes left.";
constexpr char QUESTION[] = "What is your favourite colour";
constexpr char LOG_LABEL[] = "Favourite colour: ";
constexpr std::uint8_t PROMPT_COLOR = attr::YELLOW;

constexpr ProgramHelp HELP = {
    "qvxdemo",
    "usage: qvxdemo (no arguments; run it in the host's node folder)\n",
    "The demo door: takes the caller of QUORVEX.SYS over, shows the text file DEMO in the variant\n"
    "that fits the caller, greets the caller with the minutes left, asks for a favourite colour,\n"
    "writes the answer into the caller log and hands the caller back, with QUORVEX.SYS and\n"
    "USERS.SYS written back.\n"
    "\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Files: QUORVEX.DAT in the current folder, else the path in QVXDAT (then QUORVEX.SYS and\n"
    "USERS.SYS in QVXDRIVE and QVXDIR); QVXTEXT, the caller log and DEMO where QUORVEX.DAT says.\n"
    "\n"
    "Settings (environment):\n"
    "  DOS_DRIVE_A ... DOS_DRIVE_Z   the host folder of each drive letter (C: is / without one)\n"
    "  DOS_COM1       the caller's line: stdio, fd:N, telnet-fd:N, listen:HOST:PORT,\n"
    "                 telnet-listen:HOST:PORT or tcp:HOST:PORT, with ,utf8 and ,throttle\n"
    "  DOS_CONSOLE    terminal or none: the sysop's local screen and keys\n"
    "  COMSPEC        the sysop's shell (F5); the host's shell without it\n"
    "See qvx-settings(7) for every setting.\n"
    "\n"
    "Exit status: 0 when the door ended (also after a hang-up, the time running out or an idle\n"
    "caller dropped), 2 for an argument, 99 when a host file is missing or broken.\n",
};

// The question in its colour, then the answer: a field where the caller's
// terminal has ANSI, a newline after Enter, printable characters only.
void askColour(char* answer) {
    const std::uint16_t field = doorState.ansiControl != 0 ? INPUT_FIELD : 0;
    inputWithPrompt(answer, QUESTION, PROMPT_COLOR, ANSWER_LENGTH,
                    static_cast<std::uint16_t>(field | INPUT_SPACES | INPUT_NEWLINE), 0, CHARS_PRINTABLE);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        // Everything comes from the host's files; an argument is a mistake
        // worth saying rather than ignoring.
        if (int status = 0; argc == 2 && answerHelpOrVersion(HELP, argv[1], &status)) return status;
        return badArguments(HELP);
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
