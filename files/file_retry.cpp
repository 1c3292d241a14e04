#include "files/file_retry.h"

#include <cstdio>
#include <cstring>

#include "comm/session_monitor.h"
#include "comm/tick_timer.h"
#include "door/door_exit.h"
#include "door/program_state.h"
#include "files/file_primitives.h"
#include "files/std_streams.h"
#include "host/caller_log.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "platform/dos.h"
#include "platform/host_console.h"
#include "screen/console.h"
#include "terminal/output.h"

// Empty texts stand where DOS defines no message of its own.
const char* const DOS_ERROR_TEXT[DOS_ERROR_TEXTS] = {
    "Error 0",                                  // 0
    "Invalid function number",                  // 1
    "File not found",                           // 2
    "Path not found",                           // 3
    "Too many open files",                      // 4
    "Access denied",                            // 5
    "Bad file number",                          // 6
    "Memory arena trashed",                     // 7
    "Not enough memory",                        // 8
    "Invalid memory block address",             // 9
    "Invalid environment",                      // 10
    "Invalid format",                           // 11
    "Invalid access code",                      // 12
    "Invalid data",                             // 13
    "",                                         // 14
    "Invalid drive",                            // 15
    "Attempted to remove current directory",    // 16
    "Not same device",                          // 17
    "No more files",                            // 18
    "Write protect fault",                      // 19
    "Unknown unit",                             // 20
    "Drive not ready",                          // 21
    "Unknown command",                          // 22
    "CRC error",                                // 23
    "Bad request",                              // 24
    "Seek error",                               // 25
    "Unknown media type",                       // 26
    "Sector not found",                         // 27
    "Printer out of paper",                     // 28
    "Write fault",                              // 29
    "Read fault",                               // 30
    "General failure",                          // 31
    "Sharing violation",                        // 32
    "Lock violation",                           // 33
    "Invalid disk change",                      // 34
    "FCB unavailable",                          // 35
    "Sharing buffer overflow",                  // 36
    "unknown error",                            // 37
    "Unable to complete file operation",        // 38
    "Possible disk full condition",             // 39
    "Possible read past eof",                   // 40
    "Insufficient memory for file operation",   // 41
    "", "", "", "", "", "", "", "",             // 42-49
    "Network Error", "Network Error", "Network Error", "Network Error", "Network Error",   // 50-54
    "Network Error", "Network Error", "Network Error", "Network Error", "Network Error",   // 55-59
    "Network Error", "Network Error", "Network Error", "Network Error", "Network Error",   // 60-64
    "Network Error", "Network Error", "Network Error", "Network Error", "Network Error",   // 65-69
    "Network Error", "Network Error", "Network Error",                                    // 70-72
    "", "", "", "", "", "", "",                 // 73-79
    "File Exists",                              // 80
    "",                                         // 81
    "Cannot make directory entry",              // 82
    "Fail on INT 24h",                          // 83
    "Network Error", "Network Error", "Network Error", "Network Error", "Network Error",   // 84-88
};

PROGRAM_STATE(FileRetryState, fileRetryState);

namespace {

// These fill the gap in "Error %s File", giving for example "Error Opening File".
inline constexpr const char* WORD_OPENING = "Opening";
inline constexpr const char* WORD_READING = "Reading";
inline constexpr const char* WORD_WRITING = "Writing";

inline constexpr std::uint16_t RECORD_FILE_NOT_FOUND = 326;
inline constexpr std::uint16_t RECORD_DISK_FULL = 37;
inline constexpr std::uint16_t RECORD_RETRYING = 356;
inline constexpr std::uint16_t FLAGS_FILE_NOT_FOUND = 0x2160;
inline constexpr std::uint16_t FLAGS_DISK_FULL = 0x160;

// Counted in clock ticks of about 18.2 a second, so 4 ticks are roughly 0.22 seconds.
inline constexpr std::int16_t QUICK_RETRY_TICKS = 4;
// Added to the quick delay, which runs first: 4 + 18 = 22 ticks between slow tries.
inline constexpr std::int16_t SLOW_RETRY_EXTRA_TICKS = 18;
// The pause loop runs until the remainder drops below zero, so 18 ticks here last 19.
inline constexpr std::int32_t REPORT_PAUSE_TICKS = 18;
inline constexpr int QUICK_TRIES = 8;

// Room for the error line with a name of any length the file table holds.
inline constexpr int ERROR_LINE_SIZE = 64 + FILE_NAME_SIZE + 48;

// The code is unsigned, so the upper bound is the one check needed: 88 is the last index and 89 or
// 0xFFFF gets the fallback. The result is never null but may be empty, as for code 14.
const char* errorText(std::uint16_t code) { return code < DOS_ERROR_TEXTS ? DOS_ERROR_TEXT[code] : "unknown error"; }

// The numbers are code, class, locus, action, in that order. Class 3, action 3 and locus 2 for
// code 5 print as "(5:3:2:3)". The line must have room for ERROR_LINE_SIZE bytes, since that size
// is assumed here.
void formatErrorLine(char* line, const FileError& failure, const char* name, const char* word) {
    std::snprintf(line, ERROR_LINE_SIZE, "(%d:%d:%d:%d) Error %s File %s (%s)", failure.code, failure.errorClass,
                  failure.locus, failure.action, word, name, errorText(failure.code));
}

// Outside a door session nothing shows the report: a program such as the
// conference-names rebuild would fail with no word of why. The line then
// goes to standard error, where the sysop who ran the program sees it. So
// it does from a door with no terminal showing the local screen (one a BBS
// package runs headless), as its fatal messages do: a failure met before
// the caller log is open would otherwise reach no one.
void tellConsoleIfNoDisplay(const char* line) {
    if (doorState.displayOn != 0 && pc::hostConsole.active) return;
    writeStderr(line);
    writeStderr("\n");
}

// The range tests come first so that handleIsOpen is asked only about handles inside the file
// table.
bool handleUnusable(int handle) { return handle < 0 || handle >= FILE_TABLE_HANDLES || !handleIsOpen(handle); }

// The loop shared by the four open and create wrappers. The primitive must answer -1 on failure
// and leave the cause in fileError, because retryFileOperation decides from that record and not
// from the result.
template <typename Primitive>
int openWithRetries(const char* path, Primitive primitive) {
    int attempt = 0;
    for (;;) {
        const int handle = primitive();
        if (handle != -1) return handle;
        attempt = retryFileOperation(attempt, path, WORD_OPENING);
        if (attempt == -1) return -1;
    }
}

}  // namespace

// Describes whatever fileError holds now, so call it before another file operation replaces the
// record.
const char* fileErrorText() { return errorText(fileError.code); }

int checkedOpen(const char* path, std::uint8_t mode) {
    return openWithRetries(path, [&] { return openFile(path, mode); });
}

int checkedCreate(const char* path, std::uint8_t mode, std::uint16_t attributes) {
    return openWithRetries(path, [&] { return createFile(path, mode, attributes); });
}

int checkedCreateNew(const char* path, std::uint16_t attributes) {
    return openWithRetries(path, [&] { return createNewFile(path, attributes); });
}

int checkedOpenAppend(const char* path, std::uint8_t mode) {
    return openWithRetries(path, [&] { return openAppend(path, mode); });
}

// FIND_NONE has two meanings here: nothing matched, or the search was refused until the retries
// gave up. A caller that would create a missing file must ask findFoundNothing() which it was.
std::uint8_t checkedFindFirst(const char* path) {
    int attempt = 0;
    for (;;) {
        const std::uint8_t found = findFirst(path);
        if (found != FIND_NONE || findFoundNothing()) return found;
        // The search is the first step of an open: it is reported as one.
        attempt = retryFileOperation(attempt, path, WORD_OPENING);
        if (attempt == -1) return FIND_NONE;
    }
}

std::int32_t checkedRead(int handle, void* buffer, std::uint16_t count) {
    int attempt = 0;
    for (;;) {
        const std::int32_t got = readFile(handle, buffer, count);
        // A short read is a normal answer: asking 16 bytes of a 10-byte file gives 10, then 0,
        // with ERR_SHORT_READ left in fileError to mark the end.
        if (got != -1 && (got == count || fileError.code == ERR_SHORT_READ)) return got;
        // Retrying cannot open a closed handle. This action lies above DELAYED_RETRY, so the
        // policy gives up at the first failure.
        if (handleUnusable(handle)) fileError.action = ACTION_NOT_OPEN;
        attempt = retryFileOperation(attempt, handleName(handle), WORD_READING);
        if (attempt == -1) return -1;
    }
}

// Answers 0 for a complete write, not the byte count, and -1 after giving up. Bytes that a short
// write did store stay in the file.
int checkedWrite(int handle, const void* buffer, std::uint16_t count) {
    int attempt = 0;
    for (;;) {
        const std::int32_t written = writeFile(handle, buffer, count);
        if (written == count) return 0;
        if (handleUnusable(handle)) fileError.action = ACTION_NOT_OPEN;
        attempt = retryFileOperation(attempt, handleName(handle), WORD_WRITING);
        if (attempt == -1) return -1;
    }
}

// Decides what follows a failure: waits and returns the next attempt number, or returns -1 to give
// up. The caller starts with 0 and must pass each answer back in, because the number alone selects
// the quick, reporting or slow stage. On -1, fileError still describes the failure.
int retryFileOperation(int attempt, const char* name, const char* word) {
    if (fileError.code == dos::error::FAIL_ON_INT24) {
        // The critical-error handler failed the call: its record says what it was.
        fileError.code = static_cast<std::uint16_t>(criticalErrorInfo.lastCode + dos::error::CRITICAL_ERROR_BASE);
        // The handler's advice must replace the action of the failed call, since the test below
        // decides on it. With lastCode 2 the code becomes 21, "Drive not ready".
        fileError.action = criticalErrorInfo.suggestedAction;
    }
    // DOS's retry and retry-after-a-pause (and no advice at all) are tried again.
    if (fileError.action > dos::action::DELAYED_RETRY) {
        reportFileError(name, word, 0);
        return -1;
    }
    delayTicks(QUICK_RETRY_TICKS);
    const int next = attempt + 1;
    if (next < QUICK_TRIES) return next;
    // The count passes 8 just once, so a run of failures is reported once, however long the slow
    // tries last.
    if (next == QUICK_TRIES) {
        // Showing the record reads the prompt file, whose successful reads
        // clear FileError: keep the failure for the report.
        const FileError failure = fileError;
        showQvxText(RECORD_RETRYING, 0);
        fileError = failure;
        // Started before the report, so its pause counts against the configured seconds. Starting
        // it afterwards would also undo the -1 that a stopped pause stores in this timer.
        startTimer(TIMER_WAIT, secondsToTicks(static_cast<std::int32_t>(qvxConfig.fileRetrySeconds)));
        reportFileError(name, word, 1);
        return QUICK_TRIES;
    }
    delayTicks(SLOW_RETRY_EXTRA_TICKS);
    // Zero ticks left still allows a try. With 3 seconds, about 54 ticks, the first slow check
    // comes after 19 + 22 = 41 ticks and goes on; the next, at 63, gives up.
    if (timerRemaining(TIMER_WAIT) < 0) {
        printNewline();
        return -1;
    }
    return next;
}

namespace {

void reportFailure(const FileError& failure, const char* name, const char* word) {
    char line[ERROR_LINE_SIZE];
    switch (failure.code) {
    case dos::error::FILE_NOT_FOUND:
        if (fileRetryState.reportingFileError) return;
        fileRetryState.reportingFileError = 1;
        formatErrorLine(line, failure, name, word);
        tellConsoleIfNoDisplay(line);
        std::strncpy(qvxTextState.opText, name, OP_TEXT_SIZE - 1);
        qvxTextState.opText[OP_TEXT_SIZE - 1] = '\0';
        if (qvxSys.userRecordNumber == 1) {
            showQvxText(RECORD_FILE_NOT_FOUND, FLAGS_FILE_NOT_FOUND);
        } else {
            char record[QVX_TEXT_BUFFER_SIZE];
            readQvxText(RECORD_FILE_NOT_FOUND, record);
            writeCallerLog(record + 1, CALLER_LOG_INDENTED);
        }
        fileRetryState.reportingFileError = 0;
        return;
    case ERR_SHORT_WRITE:
        if (fileRetryState.reportingFileError) return;
        fileRetryState.reportingFileError = 1;
        formatErrorLine(line, failure, name, word);
        tellConsoleIfNoDisplay(line);
        showQvxText(RECORD_DISK_FULL, FLAGS_DISK_FULL);
        writeCallerLog(line, CALLER_LOG_INDENTED);
        fileRetryState.reportingFileError = 0;
        return;
    default:
        if (!fileRetryState.reportingFileError) {
            formatErrorLine(line, failure, name, word);
            fileRetryState.reportingFileError = 1;
            // Standard error first: the screen's newline polls the session,
            // which may end it (a time limit not yet read at start-up).
            tellConsoleIfNoDisplay(line);
            if (qvxSys.userRecordNumber == 1 || failure.code > dos::error::FILE_NOT_FOUND) {
                printNewline();
                printLine(line);
            }
            writeCallerLog(line, CALLER_LOG_INDENTED);
            fileRetryState.reportingFileError = 0;
        }
        if (failure.code == dos::error::TOO_MANY_OPEN_FILES) {
            char maxHandle[32];
            std::snprintf(maxHandle, sizeof maxHandle, "MaxHandle = %d", fileTable.lastHandle);
            writeCallerLog(maxHandle, CALLER_LOG_INDENTED);
            tellConsoleIfNoDisplay(maxHandle);
            exitDoor();
        }
        return;
    }
}

}  // namespace

int reportFileError(const char* name, const char* word, int pauseFirst) {
    // The report's own file traffic (the caller log, the prompt records)
    // succeeds and so clears FileError; judge and report the failure as it
    // came, and hand it back to the caller unchanged.
    const FileError failure = fileError;
    // Only the report after the eighth quick try asks for the pause; a failure given up at once is
    // reported without delay.
    if (pauseFirst == 1) {
        printText(".");
        startTimer(TIMER_DELAY, REPORT_PAUSE_TICKS);
        while (timerRemaining(TIMER_DELAY) >= 0) {
            giveTimeSlice();
            // Keeps the session served during the wait and lets a stop key show up in
            // outputAborted.
            pollSession();
            if (doorState.outputAborted) {
                startTimer(TIMER_WAIT, -1);   // the slow retries end at their next check
                break;
            }
        }
        printNewline();
    }
    reportFailure(failure, name, word);
    fileError = failure;
    return 0;
}
