// File primitives: one operation per DOS handle service, and an append-open
// that trims a trailing end-of-file mark. Every failure leaves the DOS
// extended error in fileError; the open operations remember each handle's
// name so that a later failure on it can be reported with the name. Nothing
// here retries, waits or reports: the checked operations do that.
#pragma once

#include <cstdint>

#include "platform/dos.h"

inline constexpr std::uint16_t ERR_SHORT_WRITE = 39;
inline constexpr std::uint16_t ERR_SHORT_READ = 40;
inline constexpr std::uint16_t ERR_NO_BUFFER_MEMORY = 41;

// Beyond DOS's suggested actions (1-7): set by the library for a handle not open.
inline constexpr std::uint8_t ACTION_NOT_OPEN = 8;

struct FileError {
    std::uint16_t code = 0;
    std::uint8_t errorClass = 0;
    std::uint8_t locus = 0;
    std::uint8_t action = 0;
};
extern FileError fileError;

inline constexpr int FILE_TABLE_HANDLES = 21;     // handles 0 to 20
// A name entry holds any DOS path (128 characters) and its NUL; longer host
// paths are kept cut, which only shortens the name in an error report.
inline constexpr int FILE_NAME_SIZE = 129;

struct FileTable {
    char names[FILE_TABLE_HANDLES][FILE_NAME_SIZE] = {};
    std::uint8_t* buffers[FILE_TABLE_HANDLES] = {};
    std::int16_t lastHandle = 0;
};
extern FileTable fileTable;

struct FindData {
    std::uint8_t bytes[dos::FIND_DATA_SIZE] = {};
};
// findFirst's answer when nothing matched (no attribute byte has all bits set).
inline constexpr std::uint8_t FIND_NONE = 0xFF;
extern FindData findData;

// The DOS version the start-up code obtained (function 30h); commitFile needs 3.30.
struct DosVersion {
    std::uint8_t major = 0, minor = 0;
};
extern DosVersion dosVersion;
void readDosVersion();

int openFile(const char* path, std::uint8_t mode);
int duplicateHandle(int handle);
int createFile(const char* path, std::uint8_t mode, std::uint16_t attributes);
// A file that must be new (DOS 5Bh): fails with 80 where the name exists. The
// create's own handle is kept (read-write, compatibility sharing): reopening
// by name could meet whatever was put there in between.
int createNewFile(const char* path, std::uint16_t attributes);
void closeFile(int handle);
void closeAllFiles();
// Closes every handle above the standard five that this layer opened: what a
// program end leaves open when it comes in the middle of an operation (a text
// file being shown when the caller's time runs out). DOS would close them at
// the end too; closing them here keeps the program's own count honest.
void closeOpenedFiles();
int commitFile(int handle);
std::int32_t readFile(int handle, void* buffer, std::uint16_t count);
std::int32_t writeFile(int handle, const void* buffer, std::uint16_t count);
std::int32_t seekFile(int handle, std::int32_t offset, std::uint8_t origin);
// The attribute byte of the first match, or FIND_NONE with the reason in fileError.
std::uint8_t findFirst(const char* path);
// After findFirst answered FIND_NONE: true when DOS looked and found nothing
// (file or path not found, no more files); false when it refused the search
// (access denied, sharing, a disk error), which says nothing of the file.
bool findFoundNothing();
int openAppend(const char* path, std::uint8_t mode);
const std::uint8_t* findByte(const std::uint8_t* buffer, std::uint8_t value, std::uint16_t count);
void captureFileError();

// True when the handle is open through this layer (its name entry is set).
bool handleIsOpen(int handle);
const char* handleName(int handle);   // "" for a handle outside 0 to 20 or not open
