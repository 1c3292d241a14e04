// Retrying file operations: the host's files lie on a disk that several
// nodes share, so an operation may fail for a while because another node
// holds the file. Each wrapper retries on DOS's suggested action, tells the
// sysop and the caller, logs the error and finally gives up with -1.
#pragma once

#include <cstdint>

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
std::int32_t checkedRead(int handle, void* buffer, std::uint16_t count);
int checkedWrite(int handle, const void* buffer, std::uint16_t count);

int retryFileOperation(int attempt, const char* name, const char* word);
int reportFileError(const char* name, const char* word, int pauseFirst);
const char* fileErrorText();
