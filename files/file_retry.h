// Retrying file operations: the host's files lie on a disk that several
// nodes share, so an operation may fail for a while because another node
// holds the file. Each wrapper retries on DOS's suggested action, tells the
// sysop and the caller, logs the error and finally gives up with -1.
#pragma once

#include <cstdint>

#include "files/file_primitives.h"

inline constexpr int DOS_ERROR_TEXTS = 89;
extern const char* const DOS_ERROR_TEXT[DOS_ERROR_TEXTS];

struct FileRetryState {
    // Set while an error line is being shown and logged, so that a file error
    // inside the report itself is not reported again.
    std::uint8_t reportingFileError = 0;
};
extern FileRetryState fileRetryState;

int checkedOpen(const char* path, std::uint8_t mode);
int checkedCreate(const char* path, std::uint8_t mode, std::uint16_t attributes);
int checkedCreateNew(const char* path, std::uint16_t attributes);
int checkedOpenAppend(const char* path, std::uint8_t mode);
// findFirst with the retry policy: a search DOS refused (a sharing or disk
// error) is retried and reported as an open would be; one that found nothing
// answers FIND_NONE at once, unreported (findFoundNothing() then says so).
std::uint8_t checkedFindFirst(const char* path);
// Whether a file of that name is there, by the retrying search: a search DOS
// refused is retried, never taken for a missing file. An empty name is none.
bool fileExists(const char* path);
std::int32_t checkedRead(int handle, void* buffer, std::uint16_t count);
int checkedWrite(int handle, const void* buffer, std::uint16_t count);

// Opens a file for reading, deny none, through the retrying open. The handle
// or -1.
int openReadShared(const char* name);

int retryFileOperation(int attempt, const char* name, const char* word);
int reportFileError(const char* name, const char* word, int pauseFirst);
const char* fileErrorText();

// What a file error shows and logs (prompt records, the caller log, the
// screens, the door's end when no handle is left) belongs to the door above
// this layer: door start-up and the rebuild's start install it
// (door/file_error_report.h). Without it a report is its line on standard
// error and the slow retries stop at once.
struct FileErrorHooks {
    // The "retrying" record, shown once the quick tries are spent.
    void (*showRetrying)() = nullptr;
    // How many seconds the slow retries go on.
    std::int32_t (*retrySeconds)() = nullptr;
    // The dot and the short pause before a report, the session kept alive;
    // a caller's abort ends the slow retries (TIMER_WAIT run out).
    void (*pauseBeforeReport)() = nullptr;
    // The failure told to the sysop and the caller and logged.
    void (*report)(const FileError& failure, const char* name, const char* word) = nullptr;
    // The slow retries gave up: the line they were shown on ends.
    void (*endOfRetries)() = nullptr;
};
extern FileErrorHooks fileErrorHooks;

// Room for the error line with a name of any length the file table holds.
inline constexpr int FILE_ERROR_LINE_SIZE = 64 + FILE_NAME_SIZE + 48;
// "(code:class:locus:action) Error WORD File NAME (text)".
void formatFileErrorLine(char* line, const FileError& failure, const char* name, const char* word);
// Outside a door session nothing shows the report: a program such as the
// conference-names rebuild would fail with no word of why. The line then
// goes to standard error, where the sysop who ran the program sees it. So
// it does from a door with no terminal showing the local screen (one a BBS
// package runs headless), as its fatal messages do: a failure met before
// the caller log is open would otherwise reach no one. Control bytes of the
// host's names are shown as \xNN.
void tellConsoleIfNoDisplay(const char* line);
// A failed open on the sysop's standard error also says where the name led
// on the host and which drive setting took it there; the caller's screen and
// the log never show host folders.
void tellWhereIfNoDisplay(const char* name, const char* word);
