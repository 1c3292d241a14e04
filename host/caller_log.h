// The caller log: 64-byte lines (62 columns, CR LF) that every node appends
// to, copied to the printer while the caller's printer switch is on.
#pragma once

#include <cstdint>

inline constexpr int CALLER_LOG_LINE = 64;
inline constexpr int CALLER_LOG_COLUMNS = 62;
inline constexpr int CALLER_LOG_INDENT = 6;       // mode 1: the door's own remarks under the host's lines
inline constexpr int CALLER_LOG_NAME_SIZE = 66;   // the path, the node number and the NUL

inline constexpr int LOG_PLAIN = 0;
inline constexpr int LOG_INDENTED = 1;

struct CallerLogState {
    int callerLogHandle = 0;                      // 0 when the log is not open
    char callerLogName[CALLER_LOG_NAME_SIZE] = {};
    std::uint8_t writingLine = 0;                 // a line is being written (a report of its failure must not log)
    std::uint8_t noRegionLocks = 0;               // DOS has no region locks here (no SHARE): lines go unlocked
    std::uint32_t jitter = 0;                     // the pauses' random state; 0 until the first pause
};
extern CallerLogState callerLogState;

// How a line is written: as it is, or indented by six blanks.
inline constexpr int CALLER_LOG_PLAIN = 0;
inline constexpr int CALLER_LOG_INDENTED = 1;

// Opens (or creates) the log named by QUORVEX.DAT, with the node number
// appended when the host numbers its logs; a log that can be neither opened
// nor created ends the door. Does nothing when the log is open.
void openCallerLog();
// One line of `text`, cut and padded to 62 columns, indented by six blanks in
// mode 1. 0 when the log is closed; otherwise the result of writeLogLine.
int writeCallerLog(const char* text, int mode);
// Appends one prepared 64-byte line as a whole line of the log, whatever the
// other nodes append meanwhile, and copies it to the printer. 0 or -1.
int writeLogLine(const char* line);
void closeCallerLog();

// The log's name: the path from QUORVEX.DAT, with "%d" of the node number
// when `useNodeNumber` is set; cut to fit `size`.
void buildCallerLogName(char* name, int size);
