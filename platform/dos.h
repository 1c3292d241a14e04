// DOS services (INT 21h) of the simulated PC, as typed calls.
//
// Each call behaves as the DOS function it names: handles are the process's
// 20 DOS handles, paths are DOS paths mapped onto host folders, and every
// failure returns -1 with the DOS 3.3 extended error (code, class, suggested
// action, locus) left for getExtendedError. The register-level INT 21h
// handler that the vector table points at calls these same functions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace dos {

using pc::FarPtr;

// ------------------------------------------------------------ errors

struct ExtendedError {
    std::uint16_t code = 0;
    std::uint8_t errorClass = 0;
    std::uint8_t action = 0;
    std::uint8_t locus = 0;
};

namespace error {   // extended error codes the platform sets
inline constexpr std::uint16_t INVALID_FUNCTION = 1;
inline constexpr std::uint16_t FILE_NOT_FOUND = 2;
inline constexpr std::uint16_t PATH_NOT_FOUND = 3;
inline constexpr std::uint16_t TOO_MANY_OPEN_FILES = 4;
inline constexpr std::uint16_t ACCESS_DENIED = 5;
inline constexpr std::uint16_t INVALID_HANDLE = 6;
inline constexpr std::uint16_t NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint16_t INVALID_BLOCK = 9;
inline constexpr std::uint16_t INVALID_ACCESS = 12;
inline constexpr std::uint16_t INVALID_DATA = 13;
inline constexpr std::uint16_t INVALID_DRIVE = 15;
inline constexpr std::uint16_t NO_MORE_FILES = 18;
inline constexpr std::uint16_t WRITE_PROTECT = 19;     // critical error 0 + 19
inline constexpr std::uint16_t DRIVE_NOT_READY = 21;   // critical error 2 + 19
inline constexpr std::uint16_t SEEK_ERROR = 25;
inline constexpr std::uint16_t WRITE_FAULT = 29;
inline constexpr std::uint16_t READ_FAULT = 30;
inline constexpr std::uint16_t GENERAL_FAILURE = 31;   // critical error 12 + 19
inline constexpr std::uint16_t SHARING_VIOLATION = 32;
inline constexpr std::uint16_t LOCK_VIOLATION = 33;
inline constexpr std::uint16_t SHARING_BUFFER_EXCEEDED = 36;   // the host refused the locks that keep sharing
inline constexpr std::uint16_t FILE_EXISTS = 80;
inline constexpr std::uint16_t CANNOT_MAKE = 82;
inline constexpr std::uint16_t FAIL_ON_INT24 = 83;
// A critical error's code (INT 24h DI) plus this is its extended error code.
inline constexpr std::uint16_t CRITICAL_ERROR_BASE = 19;
}  // namespace error

// The end-of-file mark of DOS text files (Ctrl-Z).
inline constexpr std::uint8_t END_OF_FILE_MARK = 0x1A;

namespace errclass {
inline constexpr std::uint8_t OUT_OF_RESOURCE = 1;
inline constexpr std::uint8_t TEMPORARY = 2;
inline constexpr std::uint8_t AUTHORIZATION = 3;
inline constexpr std::uint8_t INTERNAL = 4;
inline constexpr std::uint8_t HARDWARE = 5;
inline constexpr std::uint8_t SYSTEM = 6;
inline constexpr std::uint8_t APPLICATION = 7;
inline constexpr std::uint8_t NOT_FOUND = 8;
inline constexpr std::uint8_t BAD_FORMAT = 9;
inline constexpr std::uint8_t LOCKED = 10;
inline constexpr std::uint8_t MEDIA = 11;
inline constexpr std::uint8_t ALREADY_EXISTS = 12;
inline constexpr std::uint8_t UNKNOWN = 13;
}  // namespace errclass

namespace action {
inline constexpr std::uint8_t RETRY = 1;
inline constexpr std::uint8_t DELAYED_RETRY = 2;
inline constexpr std::uint8_t USER = 3;
inline constexpr std::uint8_t ABORT_CLEANUP = 4;
inline constexpr std::uint8_t ABORT_NOW = 5;
inline constexpr std::uint8_t IGNORE = 6;
inline constexpr std::uint8_t RETRY_AFTER_USER = 7;
}  // namespace action

namespace locus {
inline constexpr std::uint8_t UNKNOWN = 1;
inline constexpr std::uint8_t BLOCK_DEVICE = 2;
inline constexpr std::uint8_t NETWORK = 3;
inline constexpr std::uint8_t SERIAL_DEVICE = 4;
inline constexpr std::uint8_t MEMORY = 5;
}  // namespace locus

ExtendedError getExtendedError();                 // 59h
void setExtendedError(const ExtendedError& e);    // what a failing call leaves

// ------------------------------------------------------------ handles

inline constexpr int MAX_HANDLES = 20;           // per process, 0-19
inline constexpr int STDIN_HANDLE = 0, STDOUT_HANDLE = 1, STDERR_HANDLE = 2;
inline constexpr int AUX_HANDLE = 3, PRN_HANDLE = 4;

namespace open {   // bits of the open code (3Dh AL)
inline constexpr std::uint8_t ACCESS_MASK = 0x07;
inline constexpr std::uint8_t READ = 0x00;
inline constexpr std::uint8_t WRITE = 0x01;
inline constexpr std::uint8_t READ_WRITE = 0x02;
inline constexpr std::uint8_t SHARE_MASK = 0x70;
inline constexpr std::uint8_t SHARE_COMPAT = 0x00;
inline constexpr std::uint8_t DENY_ALL = 0x10;
inline constexpr std::uint8_t DENY_WRITE = 0x20;
inline constexpr std::uint8_t DENY_READ = 0x30;
inline constexpr std::uint8_t DENY_NONE = 0x40;
inline constexpr std::uint8_t NO_INHERIT = 0x80;
// Not DOS's (bit 3 is reserved there, and the register-level call clears
// it): the name must be a file on a disk. A host link in its place, a FIFO,
// a device node or a socket is refused with 5 (access denied), never
// followed or opened, also when the entry is swapped in after the check.
// For the host's files that a program writes in place. DOS's own device
// names (NUL, PRN, ...) are still their devices.
inline constexpr std::uint8_t FILE_ONLY = 0x08;
}  // namespace open

namespace attr {   // directory entry attributes
inline constexpr std::uint8_t READ_ONLY = 0x01;
inline constexpr std::uint8_t HIDDEN = 0x02;
inline constexpr std::uint8_t SYSTEM = 0x04;
inline constexpr std::uint8_t VOLUME = 0x08;
inline constexpr std::uint8_t DIRECTORY = 0x10;
inline constexpr std::uint8_t ARCHIVE = 0x20;
}  // namespace attr

namespace seek {
inline constexpr std::uint8_t FROM_START = 0, FROM_CURRENT = 1, FROM_END = 2;
}

// All return -1 on failure with the extended error set.
int createFile(const char* path, std::uint16_t attributes);           // 3Ch: handle
// 5Bh: as 3Ch, but fails with 80 (file exists) where any entry of that name
// is, a device or a host link included, also one that appears meanwhile.
int createNewFile(const char* path, std::uint16_t attributes);        // 5Bh: handle
int openFile(const char* path, std::uint8_t openCode);                // 3Dh: handle
int closeHandle(int handle);                                          // 3Eh: 0
std::int32_t readHandle(int handle, void* buffer, std::uint16_t count);         // 3Fh
std::int32_t writeHandle(int handle, const void* buffer, std::uint16_t count);  // 40h
std::int64_t seekHandle(int handle, std::int32_t offset, std::uint8_t origin);  // 42h: new position (0 to FFFFFFFFh)
int duplicateHandle(int handle);                                      // 45h: new handle
int forceDuplicate(int handle, int target);                           // 46h: 0
int commitHandle(int handle);                                         // 68h: 0
int deleteFile(const char* path);                                     // 41h: 0
int renameFile(const char* from, const char* to);                     // 56h: 0
// Put `from` in the place of `to` (which may exist) in one step, as the
// host's rename does: a finished temporary file replaces the old one with no
// moment at which neither exists. No DOS function does this. 0 or -1.
// A device, or a host entry that is neither a file nor a link, is refused
// (5). The old file's other hard links keep the old contents: the new file
// is another file, so give it the old one's owner and mode first.
int replaceFile(const char* from, const char* to);
// Give the file open on `handle` the host owner, group and mode of the file
// `model`, as far as the process may set them (the owner only as root).
// Nothing happens when `model` is missing or not a file. 0 or -1. No DOS
// function does this: DOS files have no owner. Fault injection counts it
// as a commit.
int takeHostOwnership(int handle, const char* model);
// 5Ch: lock or unlock `length` bytes from `offset`, as DOS with SHARE does.
// A region another open of the file has locked is refused with 33 (lock
// violation), and so is a read or write by another open into it; duplicates
// of a handle share its locks; an unlock names exactly a region this open
// locked; locks go when the last handle of the open closes and at exit.
int lockRegion(int handle, std::uint32_t offset, std::uint32_t length);     // 5C00h: 0
int unlockRegion(int handle, std::uint32_t offset, std::uint32_t length);   // 5C01h: 0
bool isDeviceHandle(int handle);                                      // 4400h bit 7
bool isNoInherit(int handle);

// ------------------------------------------------------------ find

// The 43-byte find buffer (disk transfer area) as DOS fills it: reserved
// 0-20, attribute 21, time 22, date 24, size 26, name 30 (13 bytes, 8.3 with dot).
inline constexpr int FIND_DATA_SIZE = 43;
inline constexpr int FIND_ATTRIBUTE = 21;
inline constexpr int FIND_TIME = 22;
inline constexpr int FIND_DATE = 24;
inline constexpr int FIND_SIZE = 26;
inline constexpr int FIND_NAME = 30;

void setTransferArea(std::uint8_t* dta);   // 1Ah (a host address: any buffer of 43 bytes or more)
std::uint8_t* transferArea();              // 2Fh
int findFirst(const char* pattern, std::uint16_t attributes);   // 4Eh: 0
int findNext();                                                 // 4Fh: 0

// ------------------------------------------------------------ paths

// Map a DOS path to the host path it names. `forCreate` allows the last
// component not to exist yet (it is then returned upper case, as DOS would
// create it, unless a name matching case-insensitively exists). Returns 0, or
// an extended error code (2, 3, 15) without touching the extended error.
int mapPath(const char* dosPath, bool forCreate, std::string& hostPath);
// The device a path names (NUL, CON, PRN, AUX, LPT1-3, COM1-4 in any folder,
// with or without an extension), or an empty string.
std::string deviceName(const char* dosPath);
// For the sysop's messages: where a DOS path is on the host and the drive
// setting that put it there, e.g. "C:\QVX\MAIN\CNAMES.@@@ is
// /srv/bbs/qvx/main/CNAMES.@@@ (C: is DOS_DRIVE_C=/srv/bbs)". A path that
// does not map says which part is missing. Never for the caller's eyes: it
// shows the host's folders.
std::string describeHostPath(const char* dosPath);

// ------------------------------------------------------------ system

std::uint16_t version();                  // 30h: major in the low byte, minor in the high byte (6.20 -> 0x1406)
std::uint8_t getBreakCheck();             // 3300h
void setBreakCheck(std::uint8_t on);      // 3301h
FarPtr getVector(std::uint8_t vector);    // 35h
void setVector(std::uint8_t vector, FarPtr target);   // 25h
FarPtr inDosAddress();                    // 34h

// INT 21h at register level (the default handler of vector 21h).
void int21(pc::Registers& regs);

// ------------------------------------------------------------ process state

// Reset DOS's per-process state (handle table, DTA, extended error, break
// flag); pc::boot calls it. Handles 0-2 are the host's standard streams.
void resetProcess();

}  // namespace dos
