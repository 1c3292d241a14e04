// qvxlog: writes lines into the board's caller log, as a door does, for the
// sysop's own scripts (a nightly maintenance run noting what it did).
//
//   qvxlog [--indent] [--node N] QUORVEX.DAT [TEXT...]
//
// QUORVEX.DAT names the log (line 30), with the node number (line 91)
// appended when line 90 says the host numbers its logs; --node N stands in
// for the node number a door would take from QUORVEX.SYS. The words of TEXT
// make one line; without TEXT every line of standard input becomes one log
// line. Each is cut to the log's 62 columns; --indent puts it six blanks in,
// as the door's own remarks stand under the host's lines. Any number of
// qvxlog runs and doors may write to one log at once: every line lands
// whole at the end. Exit status 0; 2 for a wrong argument; 99 when the
// configuration or the log cannot be opened; 2 when a line could not be
// written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/door_hooks.h"
#include "files/file_primitives.h"
#include "host/caller_log.h"
#include "host/qvx_config.h"
#include "platform/machine.h"
#include "tools/program_help.h"
#include "util/text_edit.h"

namespace {

constexpr int EXIT_LINE_LOST = 2;
constexpr int INPUT_LINE_SIZE = 512;   // longer input lines are cut like any other: only 62 columns are kept
constexpr ProgramHelp HELP = {
    "qvxlog",
    "usage: qvxlog [--indent] [--node N] QUORVEX.DAT [TEXT...]\n",
    "Writes lines into the board's caller log as a door does, for the sysop's own scripts.\n"
    "The words of TEXT make one line; without TEXT each line of standard input becomes one.\n"
    "Lines are cut to the log's 62 columns. Any number of qvxlog runs and doors may write to\n"
    "one log at once: each line goes whole at the log's end, under a DOS region lock.\n"
    "\n"
    "  --indent       put the lines six blanks in, as a door's own remarks\n"
    "  --node N       the node number, instead of line 91 of QUORVEX.DAT\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "\n"
    "Files: the log is the one line 30 of QUORVEX.DAT names, with the node number appended\n"
    "when line 90 numbers the logs. QUORVEX.DAT is a host path; the DOS paths inside it go\n"
    "through the drive settings.\n"
    "\n"
    "Settings (environment):\n"
    "  DOS_DRIVE_A ... DOS_DRIVE_Z   the host folder of each drive letter (C: is / without one)\n"
    "See qvx-settings(7) for every setting.\n"
    "\n"
    "Exit status: 0 when every line was written, 2 for a wrong argument or when a line could not\n"
    "be written, 99 when QUORVEX.DAT or the log cannot be opened.\n",
};

bool parseNode(const char* text, std::int16_t& node) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < INT16_MIN || value > INT16_MAX) return false;
    node = static_cast<std::int16_t>(value);
    return true;
}

// One line of standard input without its line end; false at the end. The
// rest of a line longer than the buffer is read and dropped.
bool readInputLine(char* line, int size) {
    if (std::fgets(line, size, stdin) == nullptr) return false;
    const std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] != '\n') {
        int c;
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
    }
    line[std::strcspn(line, "\r\n")] = '\0';
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int mode = LOG_PLAIN;
    bool nodeGiven = false;
    std::int16_t node = 0;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && argv[arg][1] != '\0'; ++arg) {
        if (std::strcmp(argv[arg], "--indent") == 0) {
            mode = LOG_INDENTED;
        } else if (std::strcmp(argv[arg], "--node") == 0 && arg + 1 < argc && parseNode(argv[arg + 1], node)) {
            nodeGiven = true;
            ++arg;
        } else if (std::strcmp(argv[arg], "--") == 0) {
            ++arg;
            break;
        } else if (int status = 0; answerHelpOrVersion(HELP, argv[arg], &status)) {
            return status;
        } else {
            return badArguments(HELP);
        }
    }
    if (arg >= argc || std::strlen(argv[arg]) >= sizeof qvxConfig.qvxDatPath) return badArguments(HELP);
    const char* qvxDat = argv[arg++];

    pc::boot();
    installDoorHooks();
    readDosVersion();
    copyBounded(qvxConfig.qvxDatPath, qvxDat, sizeof qvxConfig.qvxDatPath);
    loadQvxConfig();
    if (nodeGiven) qvxConfig.nodeNumber = node;
    openCallerLog();

    int lost = 0;
    if (arg < argc) {
        std::string text;
        for (; arg < argc; ++arg) {
            if (!text.empty()) text += ' ';
            text += argv[arg];
        }
        if (writeCallerLog(text.c_str(), mode) != 0) ++lost;
    } else {
        char line[INPUT_LINE_SIZE];
        while (readInputLine(line, sizeof line)) {
            if (writeCallerLog(line, mode) != 0) ++lost;
        }
    }
    closeCallerLog();
    if (lost > 0) {
        std::fprintf(stderr, "qvxlog: %d line(s) could not be written to %s\n", lost, callerLogState.callerLogName);
        return EXIT_LINE_LOST;
    }
    return 0;
}
