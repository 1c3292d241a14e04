#include "files/file_retry.h"

#include <cstdio>
#include <cstring>

#include "comm/tick_timer.h"
#include "files/file_primitives.h"
#include "platform/dos.h"
#include "platform/host_console.h"
#include "screen/console.h"
#include "util/door_state.h"
#include "util/program_state.h"
#include "util/std_streams.h"
#include "util/visible_text.h"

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
PROGRAM_STATE(FileErrorHooks, fileErrorHooks);

namespace {

inline constexpr const char* WORD_OPENING = "Opening";
inline constexpr const char* WORD_READING = "Reading";
inline constexpr const char* WORD_WRITING = "Writing";


inline constexpr std::int16_t QUICK_RETRY_TICKS = 4;
inline constexpr std::int16_t SLOW_RETRY_EXTRA_TICKS = 18;
inline constexpr int QUICK_TRIES = 8;

// Without a configuration's line 92 the slow retries go on this long.
inline constexpr std::int32_t DEFAULT_RETRY_SECONDS = 0;

const char* errorText(std::uint16_t code) { return code < DOS_ERROR_TEXTS ? DOS_ERROR_TEXT[code] : "unknown error"; }

bool handleUnusable(int handle) { return handle < 0 || handle >= FILE_TABLE_HANDLES || !handleIsOpen(handle); }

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

const char* fileErrorText() { return errorText(fileError.code); }

void formatFileErrorLine(char* line, const FileError& failure, const char* name, const char* word) {
    std::snprintf(line, FILE_ERROR_LINE_SIZE, "(%d:%d:%d:%d) Error %s File %s (%s)", failure.code, failure.errorClass,
                  failure.locus, failure.action, word, name, errorText(failure.code));
}

void tellConsoleIfNoDisplay(const char* line) {
    if (doorState.displayOn != 0 && pc::hostConsole.active) return;
    // The names come from the host's files: their control bytes are shown,
    // not sent to the sysop's terminal.
    char shown[FILE_ERROR_LINE_SIZE * 4];
    visibleText(shown, sizeof shown, line);
    writeStderr(shown);
    writeStderr("\n");
}

void tellWhereIfNoDisplay(const char* name, const char* word) {
    if ((doorState.displayOn != 0 && pc::hostConsole.active) || std::strcmp(word, WORD_OPENING) != 0 || name[0] == '/') {
        return;
    }
    writeStderr("    ");
    writeStderr(dos::describeHostPath(name).c_str());
    writeStderr("\n");
}

int checkedOpen(const char* path, std::uint8_t mode) {
    return openWithRetries(path, [&] { return openFile(path, mode); });
}

int checkedCreate(const char* path, std::uint8_t mode, std::uint16_t attributes) {
    return openWithRetries(path, [&] { return createFile(path, mode, attributes); });
}

int checkedCreateNew(const char* path, std::uint16_t attributes) {
    return openWithRetries(path, [&] { return createNewFile(path, attributes); });
}

int openReadShared(const char* name) { return checkedOpen(name, dos::open::READ | dos::open::DENY_NONE); }

int checkedOpenAppend(const char* path, std::uint8_t mode) {
    return openWithRetries(path, [&] { return openAppend(path, mode); });
}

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

bool fileExists(const char* path) { return path != nullptr && path[0] != '\0' && checkedFindFirst(path) != FIND_NONE; }

std::int32_t checkedRead(int handle, void* buffer, std::uint16_t count) {
    int attempt = 0;
    for (;;) {
        const std::int32_t got = readFile(handle, buffer, count);
        if (got != -1 && (got == count || fileError.code == ERR_SHORT_READ)) return got;
        if (handleUnusable(handle)) fileError.action = ACTION_NOT_OPEN;
        attempt = retryFileOperation(attempt, handleName(handle), WORD_READING);
        if (attempt == -1) return -1;
    }
}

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

int retryFileOperation(int attempt, const char* name, const char* word) {
    if (fileError.code == dos::error::FAIL_ON_INT24) {
        // The critical-error handler failed the call: its record says what it was.
        fileError.code = static_cast<std::uint16_t>(criticalErrorInfo.lastCode + dos::error::CRITICAL_ERROR_BASE);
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
    if (next == QUICK_TRIES) {
        // Showing the record reads the prompt file, whose successful reads
        // clear FileError: keep the failure for the report.
        if (fileErrorHooks.showRetrying != nullptr) {
            const FileError failure = fileError;
            fileErrorHooks.showRetrying();
            fileError = failure;
        }
        const std::int32_t seconds =
            fileErrorHooks.retrySeconds != nullptr ? fileErrorHooks.retrySeconds() : DEFAULT_RETRY_SECONDS;
        startTimer(TIMER_WAIT, secondsToTicks(seconds));
        reportFileError(name, word, 1);
        return QUICK_TRIES;
    }
    delayTicks(SLOW_RETRY_EXTRA_TICKS);
    if (timerRemaining(TIMER_WAIT) < 0) {
        if (fileErrorHooks.endOfRetries != nullptr) fileErrorHooks.endOfRetries();
        return -1;
    }
    return next;
}

int reportFileError(const char* name, const char* word, int pauseFirst) {
    // The report's own file traffic (the caller log, the prompt records)
    // succeeds and so clears FileError; judge and report the failure as it
    // came, and hand it back to the caller unchanged.
    const FileError failure = fileError;
    if (pauseFirst == 1 && fileErrorHooks.pauseBeforeReport != nullptr) fileErrorHooks.pauseBeforeReport();
    if (fileErrorHooks.report != nullptr) {
        fileErrorHooks.report(failure, name, word);
    } else {
        char line[FILE_ERROR_LINE_SIZE];
        formatFileErrorLine(line, failure, name, word);
        writeStderr(line);
        writeStderr("\n");
        tellWhereIfNoDisplay(name, word);
    }
    fileError = failure;
    return 0;
}
