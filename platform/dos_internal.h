// What the DOS service files share among themselves: the error tables, the
// process's handle table and find state, and the path resolver that knows
// which drive a path is on. Nothing outside platform/dos_*.cpp includes this.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/call_ref.h"
#include "platform/dos.h"
#include "platform/faults.h"

namespace dos::detail {

// ------------------------------------------------------------ errors

// Codes the platform sets that dos.h has no name for.
inline constexpr std::uint16_t NOT_SAME_DEVICE = 17;
inline constexpr std::uint16_t DISK_FULL = 39;
inline constexpr std::uint16_t INVALID_PARAMETER = 87;
// A critical error's code (INT 24h DI) plus this is its extended error code.
inline constexpr std::uint16_t CRITICAL_ERROR_BASE = error::CRITICAL_ERROR_BASE;

// Critical error codes (INT 24h DI) the platform raises itself.
namespace critical {
inline constexpr std::uint8_t WRITE_PROTECT = 0x00;
inline constexpr std::uint8_t DRIVE_NOT_READY = 0x02;
inline constexpr std::uint8_t PRINTER_OUT_OF_PAPER = 0x09;
inline constexpr std::uint8_t WRITE_FAULT = 0x0A;
inline constexpr std::uint8_t GENERAL_FAILURE = 0x0C;
inline constexpr std::uint8_t SHARING_VIOLATION = 0x0D;   // a compatibility-mode open refused
}  // namespace critical

// Class, action and locus of an extended error code, as DOS 3.3 and later
// report them. A code nobody listed gets class unknown, abort, locus unknown.
ExtendedError errorForCode(std::uint16_t code);
// The extended error DOS would report for what the host's errno says.
ExtendedError errorForErrno(int hostErrno);
// The critical error (INT 24h DI code) DOS would raise for a host errno, or -1
// when DOS reports that failure as an ordinary error.
int criticalCodeForErrno(int hostErrno);

// Record a failure; both return -1 so that calls can `return fail(...)`.
int fail(std::uint16_t code);
int failErrno(int hostErrno);

// ------------------------------------------------------------ calls

inline constexpr std::uint8_t SAME_DRIVE = 0xFF;   // Attempt::drive: the drive the call was given

// What one try of a DOS call came to.
struct Attempt {
    std::int64_t result = -1;      // >= 0: done
    int hostErrno = 0;             // the host call's failure, when result < 0 ...
    std::uint16_t dosError = 0;    // ... or a failure DOS itself decides ...
    int criticalCode = -1;         // ... or one DOS raises through INT 24h (DI code)
    std::uint8_t drive = SAME_DRIVE;   // INT 24h AL when the try found out which drive it was on
};

inline Attempt done(std::int64_t value) { return Attempt{value, 0, 0, -1, SAME_DRIVE}; }
inline Attempt hostFailed(int e) { return Attempt{-1, e, 0, -1, SAME_DRIVE}; }
inline Attempt dosFailed(std::uint16_t code) { return Attempt{-1, 0, code, -1, SAME_DRIVE}; }
inline Attempt criticalFailed(std::uint8_t code, std::uint8_t drive) { return Attempt{-1, 0, 0, code, drive}; }

// The drive a DOS path names by its letter, else the current drive: where a
// call on it reports a critical error (INT 24h AL). The letter needs no look
// at the drive map.
std::uint8_t driveOfPath(const char* dosPath);

// The drive a call reports a critical error on (INT 24h AL): a handle's,
// known at once, or a path's, worked out only when an error is raised. A
// path with no letter is on the current drive, and finding that out looks
// at the drive map and the host's current folder, which every call on such
// a path would otherwise pay for before it starts.
struct CallDrive {
    std::uint8_t drive = 2;
    bool onPath = false;
    const char* path = nullptr;

    CallDrive(std::uint8_t known) : drive(known) {}   // a handle's drive, as it stands
    static CallDrive ofPath(const char* dosPath) {
        CallDrive d(0);
        d.onPath = true;
        d.path = dosPath;
        return d;
    }
    std::uint8_t get() const { return onPath ? driveOfPath(path) : drive; }
};

// The one funnel of DOS calls (fault, host call, INT 24h, extended error) for
// the DOS files other than the handle calls' own; see runCall there.
std::int64_t runDosCall(pc::FaultKind kind, bool writing, CallDrive drive, std::int64_t ignored,
                        pc::CallRef<Attempt(std::uint32_t)> call);

// ------------------------------------------------------------ paths

struct ResolvedPath {
    std::string host;
    std::uint8_t drive = 2;   // 0 = A:; a host path counts as the current drive
};
// mapPath with the drive the path is on (for INT 24h and rename).
int resolvePath(const char* dosPath, bool forCreate, ResolvedPath& out);
// The current drive: the one whose folder holds the host's current directory,
// else C:.
std::uint8_t currentDrive();

// ------------------------------------------------------------ handles

struct HandleEntry {
    bool open = false;
    int fd = -1;                 // -1: a null device with no host descriptor (AUX, PRN at start)
    std::uint8_t access = open::READ_WRITE;
    bool device = false;         // a character device, as 4400h bit 7 reports
    bool noInherit = false;
    bool hostStream = false;     // the host's fd 0-2: freed, never closed
    std::uint8_t drive = 2;      // for the INT 24h AL of a disk error
    std::int8_t printer = -1;    // PRN, LPT1-LPT3: the printer (0-2) its writes go to
    std::uint32_t openId = 0;    // one per open (DOS's file table entry); duplicates share it
    bool memoryOpen = false;     // fd is the one drivefs::open gave for a memory file (not a duplicate)
    // A memory file no other process can reach (pc::isPrivateMemoryFile):
    // the sharing markers the open holds are these bits, kept here and not
    // as host locks, until a fork puts them on the host; `fileDevice` and
    // `fileInode` name the file among the process's other opens.
    bool privateFile = false;
    std::uint8_t sharingMarkers = 0;
    std::uint64_t fileDevice = 0, fileInode = 0;
};

// A region locked through INT 21h 5Ch by one open of this process.
struct RegionLock {
    std::uint32_t openId = 0;
    std::uint64_t device = 0, inode = 0;   // the file, for overlaps between this process's opens
    std::uint64_t offset = 0, length = 0;
};

struct FindMatch {
    std::string name;
    std::uint8_t attributes = 0;
    std::uint16_t time = 0, date = 0;
    std::uint32_t size = 0;
};

struct FindState {
    std::vector<FindMatch> matches;   // what findFirst found, sorted by name
    std::size_t next = 0;
    bool active = false;
};

struct DosState {
    std::array<HandleEntry, MAX_HANDLES> handles{};
    ExtendedError lastError{};
    std::uint8_t breakCheck = 0;
    std::uint8_t* dta = nullptr;                     // null: the default area below
    std::array<std::uint8_t, 128> defaultDta{};      // PSP:0080h of a real program
    FindState find{};
    std::uint16_t shareSequence = 0;                 // the next open's byte in the sharing markers
    bool sigxfszIgnored = false;
    std::uint32_t lastOpenId = 0;
    std::vector<RegionLock> regionLocks;
};
extern DosState dosState;

// Region locks (dos_locks.cpp). The next open's identity; true when another
// open holds a lock on any of the `count` bytes at the descriptor's position
// (what a read or write there must refuse); and forgetting an open's locks
// when its last handle closes (the host drops them with the descriptor).
std::uint32_t nextOpenId();
bool regionLockedByOther(int fd, std::uint32_t count);
// Whether an open of the process other than `openId` holds a region lock on
// the file: the only ones that can bar a private memory file's opens.
bool regionLockedInProcess(std::uint64_t device, std::uint64_t inode, std::uint32_t openId);
// Whether open `openId` itself has locked every one of `count` bytes from
// the position of `fd` (file `device`/`inode`): no other open can hold any
// of them, so a read or write there needs no question to the host.
bool regionHeldByOpen(int fd, std::uint64_t device, std::uint64_t inode, std::uint32_t openId, std::uint32_t count);
void forgetRegionLocks(std::uint32_t openId);

// Fill the transfer area from one match.
void fillFindData(std::uint8_t* dta, const FindMatch& match);

}  // namespace dos::detail
