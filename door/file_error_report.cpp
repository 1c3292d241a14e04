// The file-error report of a door: what the retrying file operations of
// files/file_retry.h show and log when an operation fails.
#include "door/file_error_report.h"

#include <cstdio>
#include <cstring>

#include "comm/tick_timer.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/caller_log.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "screen/console.h"
#include "session/session_monitor.h"
#include "terminal/output.h"
#include "util/door_state.h"
#include "util/exit_hooks.h"

namespace {

inline constexpr std::uint16_t RECORD_FILE_NOT_FOUND = 326;
inline constexpr std::uint16_t RECORD_DISK_FULL = 37;
inline constexpr std::uint16_t RECORD_RETRYING = 356;
inline constexpr std::uint16_t FLAGS_FILE_NOT_FOUND = 0x2160;
inline constexpr std::uint16_t FLAGS_DISK_FULL = 0x160;
inline constexpr std::int32_t REPORT_PAUSE_TICKS = 18;

void showRetrying() { showQvxText(RECORD_RETRYING, 0); }

std::int32_t retrySeconds() { return static_cast<std::int32_t>(qvxConfig.fileRetrySeconds); }

void pauseBeforeReport() {
    printText(".");
    startTimer(TIMER_DELAY, REPORT_PAUSE_TICKS);
    while (timerRemaining(TIMER_DELAY) >= 0) {
        giveTimeSlice();
        pollSession();
        if (doorState.outputAborted) {
            startTimer(TIMER_WAIT, -1);   // the slow retries end at their next check
            break;
        }
    }
    printNewline();
}

void reportFailure(const FileError& failure, const char* name, const char* word) {
    char line[FILE_ERROR_LINE_SIZE];
    switch (failure.code) {
    case dos::error::FILE_NOT_FOUND:
        if (fileRetryState.reportingFileError) return;
        fileRetryState.reportingFileError = 1;
        formatFileErrorLine(line, failure, name, word);
        tellConsoleIfNoDisplay(line);
        tellWhereIfNoDisplay(name, word);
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
        formatFileErrorLine(line, failure, name, word);
        tellConsoleIfNoDisplay(line);
        tellWhereIfNoDisplay(name, word);
        showQvxText(RECORD_DISK_FULL, FLAGS_DISK_FULL);
        writeCallerLog(line, CALLER_LOG_INDENTED);
        fileRetryState.reportingFileError = 0;
        return;
    default:
        if (!fileRetryState.reportingFileError) {
            formatFileErrorLine(line, failure, name, word);
            fileRetryState.reportingFileError = 1;
            // Standard error first: the screen's newline polls the session,
            // which may end it (a time limit not yet read at start-up).
            tellConsoleIfNoDisplay(line);
            tellWhereIfNoDisplay(name, word);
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

void installFileErrorReport() {
    fileErrorHooks.showRetrying = showRetrying;
    fileErrorHooks.retrySeconds = retrySeconds;
    fileErrorHooks.pauseBeforeReport = pauseBeforeReport;
    fileErrorHooks.report = reportFailure;
    fileErrorHooks.endOfRetries = printNewline;
}
