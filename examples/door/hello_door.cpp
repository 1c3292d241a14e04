// hello_door: the smallest useful door on this library, for door authors.
//
// Build it beside the library (it is part of this build) and run it the way
// the host's batch file would, in the node folder where QUORVEX.DAT and
// QUORVEX.SYS are:
//
//     cd /srv/board/qvx/main
//     DOS_DRIVE_C=/srv/board DOS_COM1=stdio /path/to/hello_door
//
// startDoor finds the host's files, takes the caller over and opens the line;
// everything printed goes to the caller and to the local screen alike;
// finishDoor hands the caller back with exit code 0. A caller who hangs up,
// runs out of time or idles too long ends the door through the library, also
// with exit code 0; a broken host file ends it with 99.
#include "door/door_exit.h"
#include "door/door_start.h"
#include "door/program_reset.h"
#include "host/caller_log.h"
#include "host/macros.h"
#include "session/line_input.h"
#include "terminal/output.h"

int main() {
    resetProgramState();   // the PC and every module as a DOS program starts
    // Name on the status line; no time limit of its own (0); the host's
    // keyboard time-out (0); drop idle callers, enforce the time limit, and
    // load the caller's USERS.SYS record, where @FIRST@ takes the name from.
    if (startDoor("HELLO", 0, 0, START_KEYBOARD_CHECK | START_TIME_CHECK | START_USERS_SYS) != 0) {
        finishDoor(false);   // USERS.SYS refused; the caller has been told why
    }

    clearDisplay();
    setColor(0x0B);
    printWithMacros("Hello @FIRST@! This is @BOARDNAME@.");
    printNewline();
    setColor(0x07);
    printText("Press Enter to go back to the board");
    char answer[2 + 2];
    inputLine(answer, 1, INPUT_NEWLINE, 0, CHARS_NONE);

    writeCallerLog("Ran the hello door", CALLER_LOG_INDENTED);
    finishDoor(false);   // false: this door changes nothing in USERS.SYS
}
