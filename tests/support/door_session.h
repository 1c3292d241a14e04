// qvxdemo run whole on a copy of the sample board, its caller on a socket
// pair as the door's standard input and output (DOS_COM1=stdio): what the
// fault, kill and carrier tests of a door session share. The caller answers
// the colour prompt, or hangs up when a chosen text arrives.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

struct DemoBoard {
    // The node folder C:\QVX\MAIN under drive C: at `root`.
    static std::string main(const std::string& root) { return root + "/qvx/main"; }
    static void lay(const std::string& root);   // a fresh copy of the sample board
    static std::string sample(const std::string& name);   // the committed board's file
};

struct DemoCall {
    std::string answer = "Deep blue\r";
    // When not empty, the caller hangs up once this text has arrived
    // instead of answering.
    std::string hangUpAt;
    bool hangUpAtOnce = false;       // before the door has said anything
    bool hangUpAfterAnswer = false;  // the answer typed, then the line dropped
    double seconds = 20;   // the whole session's bound; the door is killed after it
};

// Runs qvxdemo on the board at `root` with these extra settings. `out` is
// what the caller received; `timedOut` when the door outlived the bound.
ProgramResult runDemo(const std::string& root, const std::vector<std::string>& env, const DemoCall& call = {});

// The colour prompt's input field, as the caller sees it.
inline constexpr char DEMO_FIELD[] = "? (\x1b[30C)\x1b[31D";
inline constexpr char DEMO_QUESTION[] = "What is your favourite colour";
// The log line of a finished session for `answer` (without the Enter).
std::string demoLogLine(const std::string& answer);

// QUORVEX.SYS and USERS.SYS as a complete session writes them, from one
// clean run (made on first use).
struct DemoWritten {
    std::string sys, users;
};
const DemoWritten& demoWritten();
// QUORVEX.SYS whole: the host's record as it was, or the clean run's, every
// byte (the sysop letter and switches included) but the minutes the clock
// left the caller.
bool demoSysWhole(const std::string& sys);
// Lines of the caller log that report a failure: a file error's line, the
// record of a file not found or not written in full, an update that failed.
bool demoLogReportsError(const std::string& lines);
// The caller log whole: the host's lines as they were, then whole lines only,
// the answer's at most once. `why` says what was wrong.
bool demoLogWhole(const std::string& log, std::string* why);

}  // namespace testsupport
