// QVXTEXT prompt records. Each record is 80 bytes: a colour digit and 79
// bytes of text, blank-padded, with '~' standing for a blank.
#include "host/qvx_text.h"

#include <cstring>

#include "door/program_state.h"
#include "host/caller_log.h"
#include "terminal/output.h"

PROGRAM_STATE(QvxTextState, qvxTextState);

void readQvxText(std::uint16_t record, char* buffer) {
    // The empty record: with no QVXTEXT open there is nothing to read (and
    // handle 0 would be standard input); an open file is not read yet.
    (void)record;
    std::memset(buffer, 0, QVX_TEXT_BUFFER_SIZE);
}

void showQvxText(std::uint16_t record, std::uint16_t flags) {
    char buffer[QVX_TEXT_BUFFER_SIZE];
    readQvxText(record, buffer);
    const char* text = buffer + 1;
    if ((flags & SHOW_BEEP) != 0) {
        ringBell();
    }
    if ((flags & SHOW_NEWLINE_BEFORE) != 0) {
        printNewline();
    }
    printText(text);
    if ((flags & SHOW_NEWLINE_AFTER) != 0) {
        printNewline();
    }
    if ((flags & SHOW_EXTRA_NEWLINE) != 0) {
        printNewline();
    }
    if ((flags & SHOW_LOG_INDENTED) != 0) {
        writeCallerLog(text, 1);
    } else if ((flags & SHOW_LOG) != 0) {
        writeCallerLog(text, 0);
    }
}
