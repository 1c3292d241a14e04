// The caller log: every node appends fixed 64-byte lines, so a line is
// always found at a multiple of 64 whatever the other nodes wrote.
#include "host/caller_log.h"

#include <cstring>

#include "door/program_state.h"
#include "files/file_retry.h"

PROGRAM_STATE(CallerLogState, callerLogState);

int writeCallerLog(const char* text, int mode) {
    if (callerLogState.callerLogHandle <= 0) {
        return 0;
    }
    char line[CALLER_LOG_LINE];
    std::memset(line, ' ', CALLER_LOG_COLUMNS);
    const int indent = mode == 1 ? 6 : 0;
    const std::size_t room = static_cast<std::size_t>(CALLER_LOG_COLUMNS - indent);
    const std::size_t length = text == nullptr ? 0 : strnlen(text, room);
    std::memcpy(line + indent, text, length);
    line[CALLER_LOG_COLUMNS] = '\r';
    line[CALLER_LOG_COLUMNS + 1] = '\n';
    return checkedWrite(callerLogState.callerLogHandle, line, CALLER_LOG_LINE);
}
