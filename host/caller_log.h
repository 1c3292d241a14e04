// The caller log: 64-byte lines (62 columns, CR LF) that every node appends to.
#pragma once

#include <cstdint>

inline constexpr int CALLER_LOG_LINE = 64;
inline constexpr int CALLER_LOG_COLUMNS = 62;

struct CallerLogState {
    int callerLogHandle = 0;   // 0 when the log is not open
};
extern CallerLogState callerLogState;

// How a line is written: as it is, or indented by six blanks.
inline constexpr int CALLER_LOG_PLAIN = 0;
inline constexpr int CALLER_LOG_INDENTED = 1;

// 0 when the log is closed; otherwise the result of the write.
int writeCallerLog(const char* text, int mode);
