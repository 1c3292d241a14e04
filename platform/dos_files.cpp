// DOS file handles on host descriptors: the handle table, sharing modes
// between processes, critical errors through INT 24h, and injected faults.
//
// Sharing. DOS with SHARE loaded refuses an open whose access another open
// of the file denies, or that denies an access another open has. Processes on
// the host (two nodes of a BBS) see each other through open-file-description
// locks on marker bytes far past any real data. Each kind of marker ("I have
// read access", "I have write access", "I deny read", "I deny write", "I am
// open", "I am open in compatibility mode") has a region, and every open
// takes a byte of its own in each region it belongs to, at its process id
// times a span plus a sequence number. A byte of its own lets an open whose
// descriptor can only write (a mode-0200 file) mark itself with a write lock
// without shutting its peers out, and the position of a lock tells another
// process's opens from our own. A conflict is found by testing for locks in
// the opposite regions. Every open takes its bytes before it tests, so two
// racing opens may both fail but never both succeed; a descriptor that can
// write also takes a short write lock on a gate byte around taking and
// testing, so that racing writers do not both fail. The markers sit above
// 2^62, where no DOS lock range (32-bit) can reach, so they never hide a data
// lock the program takes itself. Those (INT 21h 5Ch) live in dos_locks.cpp;
// every read and write of a file tests them here.
//
// Compatibility mode (open code 00h, and every create) follows DOS's table
// between processes: a compatibility open of another process refuses every
// open of ours, and any open of another process refuses a compatibility open
// of ours; on a read-only file a compatibility open only reads and keeps
// writers out, so readers that let others read may join it. A refused
// compatibility open is reported through INT 24h (sharing violation, 0Dh),
// as DOS's table has it, and a refused open in a sharing mode with error 32.
// Within one process compatibility mode stays deny-none, as the library has
// always had it: sharing guards nodes against each other, not a program
// against its own handles.
//
// Delete and rename of a file another process holds open are refused with
// error 32, as SHARE does: the holder would go on writing into a file that
// no longer has its name.
//
// A memory-drive file made since the process last forked is one no other
// process can open (pc::isPrivateMemoryFile): its opens keep their markers
// as bits in their handles and are tested against each other there, with
// the same outcomes and no host lock call. Before a fork each such open
// takes its markers on the host, and the file counts as shared from then on.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "platform/host_file_calls.h"
#include "platform/machine.h"
#include "platform/memory_drive.h"
#include "platform/platform_state.h"
#include "platform/printer.h"

namespace dos {

namespace drivefs = pc::drivefs;   // path calls that also reach the memory drive

using detail::Attempt;
using detail::done;
using detail::dosFailed;
using detail::dosState;
using detail::HandleEntry;
using detail::hostFailed;

namespace {

// ------------------------------------------------------------ sharing

inline constexpr off_t MARKER_BASE = off_t{1} << 62;
inline constexpr off_t GATE = MARKER_BASE;
inline constexpr int PID_BITS = 22;        // Linux process ids stay below 2^22
inline constexpr int SEQUENCE_BITS = 16;   // an open's number within its process
inline constexpr off_t PROCESS_SPAN = off_t{1} << SEQUENCE_BITS;
inline constexpr off_t REGION_SPAN = off_t{1} << (PID_BITS + SEQUENCE_BITS);
inline constexpr int MAX_SEQUENCE_TRIES = 64;   // bytes tried before an open gives up

enum class Marker : std::uint8_t { HAVE_READ, HAVE_WRITE, DENY_READ, DENY_WRITE, OPEN, COMPAT };
inline constexpr Marker ALL_MARKERS[] = {Marker::HAVE_READ, Marker::HAVE_WRITE, Marker::DENY_READ,
                                         Marker::DENY_WRITE, Marker::OPEN,      Marker::COMPAT};

enum class Share { GRANTED, CONFLICT, NO_LOCKS };

off_t regionOf(Marker m) { return MARKER_BASE + REGION_SPAN * (static_cast<off_t>(m) + 1); }

// This process's id, asked of the host once rather than at every marker an
// open takes and tests. A forked child forgets its parent's id as it starts
// (the handler runs in the child of every fork), so it asks again and gets a
// part of its own.
struct ProcessIdState {
    pid_t pid = 0;
};
PLATFORM_STATE(ProcessIdState, processIdState);

pid_t processId() {
    if (processIdState.pid == 0) {
        static const int watching = ::pthread_atfork(nullptr, nullptr, [] { processIdState = ProcessIdState{}; });
        (void)watching;
        processIdState.pid = ::getpid();
    }
    return processIdState.pid;
}

// This process's part of every region. A forked child has a part of its own.
off_t processPart() { return (static_cast<off_t>(processId()) & ((off_t{1} << PID_BITS) - 1)) * PROCESS_SPAN; }

// A lock on `length` bytes from `at`, as the OFD lock calls take it.
struct flock byteLock(short type, off_t at, off_t length = 1) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = length;
    lock.l_pid = 0;
    return lock;
}

int ofdLock(int fd, int command, short type, off_t at) {
    struct flock lock = byteLock(type, at);
    return pc::hostLockCall(fd, command, lock, pc::hostFileCalls.lockSets, pc::FaultKind::HOST_LOCK);
}

void unlockByte(int fd, off_t at) { ofdLock(fd, F_OFD_SETLK, F_UNLCK, at); }

// Whether an open other than `fd`'s own holds a lock in the range; `where`
// gets the start of the lock the host names when one does.
bool heldInRange(int fd, off_t from, off_t length, off_t* where = nullptr) {
    if (length <= 0) return false;   // a length of 0 would mean "to the end of the file"
    struct flock lock = byteLock(F_WRLCK, from, length);
    ++pc::hostFileCalls.lockTests;
    if (::fcntl(fd, F_OFD_GETLK, &lock) < 0) return false;
    if (where != nullptr) *where = lock.l_start;
    return lock.l_type != F_UNLCK;
}

bool heldByOtherOpen(int fd, Marker m) { return heldInRange(fd, regionOf(m), REGION_SPAN); }

// One question covers the whole region: most often nobody holds a byte of it,
// or the lock the host names lies outside this process's part. Only a lock of
// one of our own opens needs the two parts either side of ours asked apart.
bool heldByOtherProcess(int fd, Marker m) {
    const off_t region = regionOf(m);
    const off_t mine = region + processPart();
    off_t where = 0;
    if (!heldInRange(fd, region, REGION_SPAN, &where)) return false;
    if (where < mine || where >= mine + PROCESS_SPAN) return true;
    return heldInRange(fd, region, mine - region) ||
           heldInRange(fd, mine + PROCESS_SPAN, region + REGION_SPAN - mine - PROCESS_SPAN);
}

struct Markers {
    bool in[std::size(ALL_MARKERS)] = {};
    bool& operator[](Marker m) { return in[static_cast<std::size_t>(m)]; }
    bool operator[](Marker m) const { return in[static_cast<std::size_t>(m)]; }

    // As one bit a marker, for a handle to keep.
    std::uint8_t bits() const {
        std::uint8_t b = 0;
        for (std::size_t i = 0; i < std::size(in); ++i) b = static_cast<std::uint8_t>(b | (in[i] ? 1u << i : 0u));
        return b;
    }
    static Markers of(std::uint8_t b) {
        Markers m;
        for (std::size_t i = 0; i < std::size(m.in); ++i) m.in[i] = ((b >> i) & 1u) != 0;
        return m;
    }
};

void releaseMarkers(int fd, Markers& mine, off_t slot) {
    for (Marker m : ALL_MARKERS) {
        if (mine[m]) unlockByte(fd, regionOf(m) + slot);
    }
}

enum class Take { TAKEN, NO_LOCKS, EXHAUSTED };

// Take the open's byte in each of its regions. A byte another open already
// holds (our own sequence come round to a file still open since) moves the
// open on to the next number.
Take takeMarkers(int fd, short type, Markers& mine, off_t& slot) {
    const off_t part = processPart();
    for (int tries = 0; tries < MAX_SEQUENCE_TRIES; ++tries) {
        slot = part + dosState.shareSequence++;
        bool clash = false;
        for (Marker m : ALL_MARKERS) {
            if (!mine[m] || ofdLock(fd, F_OFD_SETLK, type, regionOf(m) + slot) == 0) continue;
            const bool held = errno == EAGAIN || errno == EACCES;
            releaseMarkers(fd, mine, slot);
            if (!held) return Take::NO_LOCKS;
            clash = true;
            break;
        }
        if (!clash) return Take::TAKEN;
    }
    return Take::EXHAUSTED;
}

// The markers an open holds: `access` and `share` are its DOS open code's.
Markers markersFor(std::uint8_t access, std::uint8_t share, bool readOnlyFile) {
    Markers mine;
    mine[Marker::HAVE_READ] = access == open::READ || access == open::READ_WRITE;
    mine[Marker::HAVE_WRITE] = access == open::WRITE || access == open::READ_WRITE;
    mine[Marker::DENY_READ] = share == open::DENY_ALL || share == open::DENY_READ;
    mine[Marker::DENY_WRITE] = share == open::DENY_ALL || share == open::DENY_WRITE;
    mine[Marker::OPEN] = true;
    // On a read-only file a compatibility open is a reader that keeps other
    // processes' writers out (tested below) and lets readers in: it takes no
    // compatibility marker.
    mine[Marker::COMPAT] = share == open::SHARE_COMPAT && !readOnlyFile;
    return mine;
}

// Whether an open with markers `mine` conflicts with an open holding
// `theirs`: the four tests acquireSharing puts to the host regions.
bool deniedBy(const Markers& mine, const Markers& theirs) {
    return (mine[Marker::HAVE_READ] && theirs[Marker::DENY_READ]) ||
           (mine[Marker::HAVE_WRITE] && theirs[Marker::DENY_WRITE]) ||
           (mine[Marker::DENY_READ] && theirs[Marker::HAVE_READ]) ||
           (mine[Marker::DENY_WRITE] && theirs[Marker::HAVE_WRITE]);
}

// The lock type of the markers of a descriptor opened for `accessMode`.
short markerLockType(int accessMode) { return accessMode != O_WRONLY ? F_RDLCK : F_WRLCK; }

// Take the open's markers and test the other opens'. `accessMode` is what
// the host opened the descriptor for (O_RDONLY, O_WRONLY or O_RDWR). A file
// system that refuses the locks (a network mount without a lock service)
// cannot keep the file from another node: the open fails rather than share
// unguarded. Boot's lock probe (lock_probe.h) refuses such board folders
// before any file of theirs is opened; this is for the files outside them.
// `marked` tells whether the open holds its markers (only a granted one does).
Share acquireSharing(int fd, int accessMode, std::uint8_t access, std::uint8_t share, bool readOnlyFile,
                     bool& marked) {
    const bool fdWrites = accessMode != O_RDONLY;
    const bool compat = share == open::SHARE_COMPAT;
    Markers mine = markersFor(access, share, readOnlyFile);
    marked = false;

    const bool gated = fdWrites && ofdLock(fd, F_OFD_SETLKW, F_WRLCK, GATE) == 0;
    off_t slot = 0;
    const Take taken = takeMarkers(fd, markerLockType(accessMode), mine, slot);
    if (taken != Take::TAKEN) {
        if (gated) unlockByte(fd, GATE);
        return taken == Take::NO_LOCKS ? Share::NO_LOCKS : Share::CONFLICT;
    }
    // Every open holds a byte of the open region: when no other open holds
    // one, there is no open to conflict with and one question settles it. An
    // open that comes after that question finds our markers in its own tests.
    bool conflict = false;
    if (heldByOtherOpen(fd, Marker::OPEN)) {
        conflict = (mine[Marker::HAVE_READ] && heldByOtherOpen(fd, Marker::DENY_READ)) ||
                   (mine[Marker::HAVE_WRITE] && heldByOtherOpen(fd, Marker::DENY_WRITE)) ||
                   (mine[Marker::DENY_READ] && heldByOtherOpen(fd, Marker::HAVE_READ)) ||
                   (mine[Marker::DENY_WRITE] && heldByOtherOpen(fd, Marker::HAVE_WRITE));
        if (!conflict && compat && !readOnlyFile) conflict = heldByOtherProcess(fd, Marker::OPEN);
        if (!conflict && compat && readOnlyFile) conflict = heldByOtherProcess(fd, Marker::HAVE_WRITE);
        if (!conflict && !compat) conflict = heldByOtherProcess(fd, Marker::COMPAT);
    }
    if (conflict) releaseMarkers(fd, mine, slot);
    if (gated) unlockByte(fd, GATE);
    marked = !conflict;
    return conflict ? Share::CONFLICT : Share::GRANTED;
}

// Whether an open holding these markers keeps every other process's open
// out for as long as it lasts: it denies reading and writing, or it is a
// compatibility open with write access of a file that was not read-only (a
// create): the tests above refuse any open of another process then, and
// should the file be made read-only meanwhile, the compatibility readers it
// would let in are kept out by the write access. Only an open can lock a
// region, so only this process's other opens can bar its reads and writes.
bool keepsOtherProcessesOut(const Markers& mine) {
    return (mine[Marker::COMPAT] && mine[Marker::HAVE_WRITE]) ||
           (mine[Marker::DENY_READ] && mine[Marker::DENY_WRITE]);
}

// A private memory file (pc::isPrivateMemoryFile) has no opens but this
// process's, and their markers are the bits in the handle table: the same
// table of conflicts as the host regions give between our own opens, with no
// host call. (Between our own opens a compatibility open denies nothing, and
// no other process holds one.)
Share acquirePrivateSharing(const struct stat& file, const Markers& mine) {
    for (const HandleEntry& e : dosState.handles) {
        if (!e.open || !e.privateFile || e.fileDevice != static_cast<std::uint64_t>(file.st_dev) ||
            e.fileInode != static_cast<std::uint64_t>(file.st_ino)) {
            continue;
        }
        if (deniedBy(mine, Markers::of(e.sharingMarkers))) return Share::CONFLICT;
    }
    return Share::GRANTED;
}

// Before a fork every private open takes its markers on the host, as it
// would have at its open: the child may open the same files from then on,
// and it and our later opens test the host regions. (The memory drive marks
// the files shared in both processes after the fork.) Handles that
// duplicate one open share its markers, which it takes once.
void putPrivateMarkersOnHost() {
    for (HandleEntry& e : dosState.handles) {
        if (!e.open || !e.privateFile) continue;
        Markers mine = Markers::of(e.sharingMarkers);
        off_t slot = 0;
        const int accessMode = ::fcntl(e.fd, F_GETFL) & O_ACCMODE;
        (void)takeMarkers(e.fd, markerLockType(accessMode), mine, slot);
        for (HandleEntry& same : dosState.handles) {
            if (same.open && same.privateFile && same.openId == e.openId) same.privateFile = false;
        }
    }
}

void watchForksForPrivateOpens() {
    // The process id first: its own fork handler, which makes a child ask
    // again, must be there before the fork. Asked first inside the handler
    // below, it would be registered during the fork, too late for the child,
    // which would take our markers for its own and open what we hold.
    (void)processId();
    static const int watching = ::pthread_atfork(putPrivateMarkersOnHost, nullptr, nullptr);
    (void)watching;
}

// A node on another machine that renames a new file over a name (the
// rebuild's CNAMES, a door writing its files back) leaves this machine's
// network client holding the old file for the name until it looks again:
// an open or stat of the name fails with ESTALE, and the same call a moment
// later finds the new file. The kernel looks again once by itself; a client
// whose caches lag may need a few more. A name still stale after them is
// reported as the host gave it.
inline constexpr int STALE_TRIES = 4;

int openOnHost(const std::string& host, int flags, mode_t mode = 0) {
    for (int tries = 1;; ++tries) {
        ++pc::hostFileCalls.opens;
        int fd = -1;
        if (const int injected = pc::takeHostFault(pc::FaultKind::HOST_OPEN); injected != 0) {
            errno = injected;
        } else {
            fd = drivefs::open(host, flags, mode);
        }
        if (fd >= 0 || errno != ESTALE || tries == STALE_TRIES) return fd;
    }
}

template <typename Lookup>
int lookUpFresh(Lookup lookup) {
    for (int tries = 1;; ++tries) {
        const int result = lookup();
        if (result == 0 || errno != ESTALE || tries == STALE_TRIES) return result;
    }
}

// Delete and rename: the change to a regular file (`st`, from lstat) is made
// only when no other process holds it open. The test and the change happen
// under the gate when the file can be opened for writing, so that no open
// that takes the gate slips in between. A file we cannot open at all cannot
// be held through DOS either.
template <typename Change>
Attempt unlessOpenElsewhere(const std::string& host, const struct stat& st, Change change) {
    if (!S_ISREG(st.st_mode)) return change();
    int fd = -1;
    for (const int mode : {O_RDWR, O_RDONLY, O_WRONLY}) {
        fd = openOnHost(host, mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) break;
    }
    if (fd < 0) return change();
    const bool gated = (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY && ofdLock(fd, F_OFD_SETLKW, F_WRLCK, GATE) == 0;
    const Attempt result = heldByOtherProcess(fd, Marker::OPEN) ? dosFailed(error::SHARING_VIOLATION) : change();
    if (gated) unlockByte(fd, GATE);
    drivefs::release(fd, true);
    return result;
}

// ------------------------------------------------------------ handles

bool validHandle(int handle) {
    return handle >= 0 && handle < MAX_HANDLES && dosState.handles[static_cast<std::size_t>(handle)].open;
}

HandleEntry& entryOf(int handle) { return dosState.handles[static_cast<std::size_t>(handle)]; }

int freeSlot() {
    for (int h = 0; h < MAX_HANDLES; ++h) {
        if (!dosState.handles[static_cast<std::size_t>(h)].open) return h;
    }
    return -1;
}

// Host descriptors stay clear of 0-2, which stand for the host's own
// streams whatever the program does with handles 0-2.
int moveAboveStreams(int fd, bool cloexec) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, cloexec ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

int duplicateFd(int fd, bool cloexec) { return ::fcntl(fd, cloexec ? F_DUPFD_CLOEXEC : F_DUPFD, 3); }

// Whether the open holds a lock on the host: a private file's open takes
// none but its region locks.
bool mayHoldHostLocks(const HandleEntry& e) {
    if (!e.privateFile) return true;
    for (const detail::RegionLock& lock : dosState.regionLocks) {
        if (lock.openId == e.openId) return true;
    }
    return false;
}

void releaseEntry(HandleEntry& e) {
    const std::uint32_t openId = e.openId;
    bool duplicated = false;   // another handle still holds the open
    // Devices and the standard streams have no open to share (every boot
    // releases five of them): only a file's open is looked for.
    if (openId != 0) {
        for (const HandleEntry& other : dosState.handles) {
            if (&other != &e && other.open && other.openId == openId) duplicated = true;
        }
    }
    if (e.fd >= 0 && !e.hostStream) {
        if (e.memoryOpen) {
            drivefs::release(e.fd, !duplicated, mayHoldHostLocks(e));
        } else {
            ::close(e.fd);
        }
    }
    e = HandleEntry{};
    if (openId != 0 && !duplicated) detail::forgetRegionLocks(openId);
}

// ------------------------------------------------------------ critical errors

inline constexpr int MAX_RETRIES = 16;   // a Retry answer redoes the call at most this often

namespace answer {
inline constexpr std::uint8_t IGNORE = 0, RETRY = 1, FAIL = 3;
[[maybe_unused]] inline constexpr std::uint8_t ABORT = 2;   // fails the call as Fail does (below)
}
namespace allowed {   // INT 24h AH bits
inline constexpr std::uint8_t WRITE = 0x01;
inline constexpr std::uint8_t DATA_AREA = 0x06;
inline constexpr std::uint8_t FAIL = 0x08, RETRY = 0x10, IGNORE = 0x20;
}

// Call the program's INT 24h handler as DOS 3.3 would for a disk error in the
// data area: every answer allowed. An answer out of range counts as Fail.
std::uint8_t raiseCriticalError(std::uint8_t code, bool writing, std::uint8_t drive) {
    pc::Registers regs;
    regs.setAh(static_cast<std::uint8_t>((writing ? allowed::WRITE : 0) | allowed::DATA_AREA | allowed::FAIL |
                                         allowed::RETRY | allowed::IGNORE));
    regs.setAl(drive);
    regs.di = code;
    regs.bp = 0x0070;   // device header of the block driver, in DOS's own segment
    regs.si = 0x0000;
    pc::softwareInterrupt(0x24, regs);
    const std::uint8_t a = regs.al();
    return a <= answer::FAIL ? a : answer::FAIL;
}

// Every DOS call runs through here: an injected fault first, then the host
// call; a failure DOS raises as a critical error (a host error that DOS sees
// as one, or a refused compatibility-mode open) goes to INT 24h, whose answer
// decides: Ignore gives `ignored` (0 bytes for a read or write; a call with
// nothing to ignore fails, as DOS turns an Ignore it does not allow into
// Fail), Retry tries again, Fail and Abort fail the call with error 83.
// (Abort would end the program under DOS; a library that wants that installs
// a handler that does it.)
template <typename Call>
std::int64_t runCall(pc::FaultKind kind, bool writing, detail::CallDrive drive, std::int64_t ignored, Call call) {
    pc::interruptWindow();   // a DOS call is an interrupt window, typed or through INT 21h
    for (int tries = 0;; ++tries) {
        const pc::Fault* fault = pc::takeFault(kind);
        int criticalCode = -1;
        std::uint8_t criticalDrive = detail::SAME_DRIVE;
        if (fault != nullptr && fault->effect == pc::FaultEffect::EXTENDED_ERROR) {
            dosState.lastError = fault->error;
            return -1;
        }
        if (fault != nullptr && fault->effect == pc::FaultEffect::CRITICAL_ERROR) {
            criticalCode = fault->criticalCode;
        } else {
            const std::uint32_t limit = fault != nullptr ? fault->shortCount : 0xFFFFFFFFu;
            const Attempt a = call(limit);
            if (a.result >= 0) return a.result;
            if (a.dosError != 0) return detail::fail(a.dosError);
            criticalCode = a.criticalCode >= 0 ? a.criticalCode : detail::criticalCodeForErrno(a.hostErrno);
            if (criticalCode < 0) return detail::failErrno(a.hostErrno);
            if (a.drive != detail::SAME_DRIVE) criticalDrive = a.drive;
        }
        if (criticalDrive == detail::SAME_DRIVE) criticalDrive = drive.get();
        const std::uint8_t reply = raiseCriticalError(static_cast<std::uint8_t>(criticalCode), writing, criticalDrive);
        if (reply == answer::IGNORE && ignored >= 0) return ignored;
        if (reply == answer::RETRY && tries < MAX_RETRIES) continue;
        return detail::fail(error::FAIL_ON_INT24);
    }
}

std::uint8_t driveOf(int handle) { return validHandle(handle) ? entryOf(handle).drive : 2; }

// ------------------------------------------------------------ opening

bool isReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// PRN and LPT1-LPT3: the printer (0-2) a device name stands for, or -1.
std::int8_t printerOfDevice(const std::string& device) {
    if (device == "PRN") return 0;
    if (device.size() == 4 && device.compare(0, 3, "LPT") == 0) return static_cast<std::int8_t>(device[3] - '1');
    return -1;
}

// Open one of the DOS devices. CON is the host's standard input for reading
// and its standard output for writing; the printers write through the
// printer BIOS; the others are null devices.
Attempt openDevice(const std::string& device, std::uint8_t access, bool noInherit) {
    const int slot = freeSlot();
    if (slot < 0) return dosFailed(error::TOO_MANY_OPEN_FILES);
    int fd;
    if (device == "CON") {
        fd = duplicateFd(access == open::READ ? STDIN_FILENO : STDOUT_FILENO, noInherit);
    } else {
        fd = moveAboveStreams(::open("/dev/null", O_RDWR | (noInherit ? O_CLOEXEC : 0)), noInherit);
    }
    if (fd < 0) return hostFailed(errno);
    HandleEntry& e = entryOf(slot);
    e = HandleEntry{};
    e.open = true;
    e.fd = fd;
    e.access = access;
    e.device = true;
    e.noInherit = noInherit;
    e.printer = printerOfDevice(device);
    e.openId = detail::nextOpenId();
    return done(slot);
}

enum class Create { NO, OR_TRUNCATE, NEW_ONLY };

// Open a mapped host file for DOS access `access` with sharing `share`;
// `create` makes it (mode from `attributes`) or cuts an existing one to 0, or
// makes it only where no entry of that name is (not even a link).
Attempt openHost(const detail::ResolvedPath& path, std::uint8_t access, std::uint8_t share, bool noInherit,
                 Create how, std::uint16_t attributes, bool fileOnly = false) {
    const int slot = freeSlot();
    if (slot < 0) return dosFailed(error::TOO_MANY_OPEN_FILES);
    const bool create = how != Create::NO;

    struct stat st;
    if (how == Create::NEW_ONLY && lookUpFresh([&] { return drivefs::lstat(path.host, st); }) == 0) {
        return dosFailed(error::FILE_EXISTS);
    }
    // A link (even one to nothing) or a FIFO, device or socket where a file
    // is wanted: refused before anything is opened.
    if (fileOnly && lookUpFresh([&] { return drivefs::lstat(path.host, st); }) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
        return dosFailed(error::ACCESS_DENIED);
    }
    const bool exists = lookUpFresh([&] { return drivefs::stat(path.host, st); }) == 0;
    if (exists && S_ISDIR(st.st_mode)) return dosFailed(error::ACCESS_DENIED);
    // The read-only attribute is the host's write bits; DOS refuses write
    // access to such a file even to a user the host would let through.
    if (exists && S_ISREG(st.st_mode) && isReadOnly(st) && (create || access != open::READ)) {
        return dosFailed(error::ACCESS_DENIED);
    }
    if (!exists && !create) return hostFailed(errno);

    // Open read-write where the host allows, so that the sharing gate can be
    // taken; DOS access is enforced by the handle, not the descriptor. The
    // open never waits: a FIFO's other end may never come, and DOS's open
    // returns at once whatever the name is; the handle blocks as usual after.
    // A new-only create takes no existing entry and follows no link planted
    // in its place (O_EXCL), even one that appears after the check above. A
    // file-only open follows none either; a memory drive has no links (and
    // its files are reopened through a link of /proc).
    const int noLink = fileOnly && !pc::isMemoryPath(path.host) ? O_NOFOLLOW : 0;
    const int common = O_NOCTTY | O_NONBLOCK | (noInherit ? O_CLOEXEC : 0) | (create ? O_CREAT : 0) |
                       (how == Create::NEW_ONLY ? O_EXCL : 0) | noLink;
    const mode_t mode = (attributes & attr::READ_ONLY) != 0 ? 0444 : 0666;
    int accessMode = O_RDWR;
    int fd = openOnHost(path.host, accessMode | common, mode);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY) && !create && access != open::READ_WRITE) {
        accessMode = access == open::READ ? O_RDONLY : O_WRONLY;
        fd = openOnHost(path.host, accessMode | common, mode);
    }
    // A link planted between the check and the open.
    if (fd < 0 && fileOnly && errno == ELOOP) return dosFailed(error::ACCESS_DENIED);
    if (fd < 0) return hostFailed(errno);
    fd = moveAboveStreams(fd, noInherit);
    if (fd < 0) return hostFailed(errno);
    // Of the status flags only O_NONBLOCK was set, and it goes now (a memory
    // file comes without it).
    if (!pc::isMemoryPath(path.host)) ::fcntl(fd, F_SETFL, 0);

    // What was opened: a memory file is the one the stat above saw (its name
    // cannot be swapped for a link in between), a host name is asked again.
    const bool memoryFile = pc::isMemoryPath(path.host);
    struct stat opened = st;
    const bool known = exists && memoryFile;
    const bool regular = (known || ::fstat(fd, &opened) == 0) && S_ISREG(opened.st_mode);
    if (fileOnly && !regular) {
        drivefs::release(fd, true);
        return dosFailed(error::ACCESS_DENIED);
    }
    const bool privateFile = regular && memoryFile && pc::isPrivateMemoryFile(path.host);
    Markers markers;
    bool marked = false;
    if (regular) {
        // A create is a compatibility-mode open for reading and writing.
        const std::uint8_t sharing = create ? open::SHARE_COMPAT : share;
        const std::uint8_t sharedAccess = create ? open::READ_WRITE : access;
        const bool readOnlyFile = !create && isReadOnly(opened);
        markers = markersFor(sharedAccess, sharing, readOnlyFile);
        if (privateFile) watchForksForPrivateOpens();
        const Share granted = privateFile ? acquirePrivateSharing(opened, markers)
                                          : acquireSharing(fd, accessMode, sharedAccess, sharing, readOnlyFile, marked);
        if (granted == Share::NO_LOCKS) {
            // DOS's answer when SHARE cannot record an open: the program
            // reports it, and no node writes the file unguarded.
            drivefs::release(fd, true);
            return dosFailed(error::SHARING_BUFFER_EXCEEDED);
        }
        if (granted == Share::CONFLICT) {
            drivefs::release(fd, true);
            if (sharing == open::SHARE_COMPAT) {
                return detail::criticalFailed(detail::critical::SHARING_VIOLATION, path.drive);
            }
            return dosFailed(error::SHARING_VIOLATION);
        }
    }
    if (create && regular && ::ftruncate(fd, 0) < 0) {
        const int saved = errno;
        drivefs::release(fd, true);
        return hostFailed(saved);
    }
    HandleEntry& e = entryOf(slot);
    e = HandleEntry{};
    e.open = true;
    e.fd = fd;
    e.access = access;
    e.device = !regular;
    e.noInherit = noInherit;
    e.drive = path.drive;
    e.openId = detail::nextOpenId();
    e.memoryOpen = memoryFile;
    e.privateFile = privateFile;
    e.exclusiveOpen = marked && keepsOtherProcessesOut(markers);
    e.sharingMarkers = privateFile ? markers.bits() : 0;
    e.fileDevice = static_cast<std::uint64_t>(opened.st_dev);
    e.fileInode = static_cast<std::uint64_t>(opened.st_ino);
    return done(slot);
}

// A write to PRN or LPTn goes to the printer BIOS. What the printer took is
// the count; a printer that took nothing is the device error DOS's printer
// driver raises (out of paper, not ready, write fault). A printer with no
// host target stays a null device, which programs that print by habit to a
// PC with no printer rely on.
Attempt printOnDevice(int printer, const void* buffer, std::uint32_t count) {
    if (pc::printerBios.printers[static_cast<std::size_t>(printer)].target == pc::PrinterTarget::NONE) {
        return done(count);
    }
    std::uint8_t status = 0;
    const std::uint32_t taken = pc::printBytes(printer, static_cast<const std::uint8_t*>(buffer), count, status);
    if (taken > 0 || count == 0) return done(taken);
    std::uint8_t code = detail::critical::DRIVE_NOT_READY;   // busy past its time-out
    if ((status & pc::lptstatus::OUT_OF_PAPER) != 0) {
        code = detail::critical::PRINTER_OUT_OF_PAPER;
    } else if ((status & pc::lptstatus::IO_ERROR) != 0) {
        code = detail::critical::WRITE_FAULT;
    }
    return detail::criticalFailed(code, detail::SAME_DRIVE);
}

void ignoreFileSizeSignal() {
    // Past RLIMIT_FSIZE the host would kill the program; DOS would report a
    // short write, and so do we.
    if (dosState.sigxfszIgnored) return;
    ::signal(SIGXFSZ, SIG_IGN);
    dosState.sigxfszIgnored = true;
}

}  // namespace

// ------------------------------------------------------------ calls

int createFile(const char* path, std::uint16_t attributes) {
    return static_cast<int>(runCall(pc::FaultKind::CREATE, true, detail::CallDrive::ofPath(path), -1, [&](std::uint32_t) {
        const std::string device = deviceName(path);
        if (!device.empty()) return openDevice(device, open::READ_WRITE, false);
        detail::ResolvedPath resolved;
        if (const int code = detail::resolvePath(path, true, resolved); code != 0) {
            return dosFailed(static_cast<std::uint16_t>(code));
        }
        return openHost(resolved, open::READ_WRITE, open::SHARE_COMPAT, false, Create::OR_TRUNCATE, attributes);
    }));
}

int createNewFile(const char* path, std::uint16_t attributes) {
    return static_cast<int>(runCall(pc::FaultKind::CREATE, true, detail::CallDrive::ofPath(path), -1, [&](std::uint32_t) {
        // A device always exists: DOS's 5Bh refuses it as it refuses a file.
        if (!deviceName(path).empty()) return dosFailed(error::FILE_EXISTS);
        detail::ResolvedPath resolved;
        if (const int code = detail::resolvePath(path, true, resolved); code != 0) {
            return dosFailed(static_cast<std::uint16_t>(code));
        }
        return openHost(resolved, open::READ_WRITE, open::SHARE_COMPAT, false, Create::NEW_ONLY, attributes);
    }));
}

int openFile(const char* path, std::uint8_t openCode) {
    const std::uint8_t access = openCode & open::ACCESS_MASK;
    const std::uint8_t share = openCode & open::SHARE_MASK;
    const bool noInherit = (openCode & open::NO_INHERIT) != 0;
    const bool fileOnly = (openCode & open::FILE_ONLY) != 0;
    return static_cast<int>(runCall(pc::FaultKind::OPEN, access != open::READ, detail::CallDrive::ofPath(path), -1,
                                    [&](std::uint32_t) {
        if (access > open::READ_WRITE || share > open::DENY_NONE) return dosFailed(error::INVALID_ACCESS);
        const std::string device = deviceName(path);
        // A DOS device is named, never planted: a log configured as NUL stays one.
        if (!device.empty()) return openDevice(device, access, noInherit);
        detail::ResolvedPath resolved;
        if (const int code = detail::resolvePath(path, false, resolved); code != 0) {
            return dosFailed(static_cast<std::uint16_t>(code));
        }
        return openHost(resolved, access, share, noInherit, Create::NO, 0, fileOnly);
    }));
}

int closeHandle(int handle) {
    // The slot is freed even when an injected fault fails the close: DOS's
    // close releases the handle whatever its last flush met, and a program
    // cannot retry a close anyway.
    const std::int64_t r = runCall(pc::FaultKind::CLOSE, false, driveOf(handle), 0, [&](std::uint32_t) {
        if (!validHandle(handle)) return dosFailed(error::INVALID_HANDLE);
        releaseEntry(entryOf(handle));
        return done(0);
    });
    if (r < 0 && validHandle(handle)) releaseEntry(entryOf(handle));
    return static_cast<int>(r);
}

namespace {

// Whether a region lock of another open bars `count` bytes at the handle's
// position. Only this process's opens can lock a private memory file or a
// file the open keeps every other process out of (the rebuild's new CNAMES,
// a deny-all open), and when none of them holds a region of it the host need
// not be asked: a question at every read and write of a large file.
bool regionBarred(const HandleEntry& e, std::uint32_t count) {
    if (e.device) return false;
    if ((e.privateFile || e.exclusiveOpen) && !detail::regionLockedInProcess(e.fileDevice, e.fileInode, e.openId)) {
        return false;
    }
    // A caller-log line goes into the region its writer has just locked:
    // asking the host again would cost a lock call (a round trip on a
    // network drive) whose answer is known.
    if (detail::regionHeldByOpen(e.fd, e.fileDevice, e.fileInode, e.openId, count)) return false;
    return detail::regionLockedByOther(e.fd, count);
}

}  // namespace

std::int32_t readHandle(int handle, void* buffer, std::uint16_t count) {
    return static_cast<std::int32_t>(runCall(pc::FaultKind::READ, false, driveOf(handle), 0, [&](std::uint32_t limit) {
        if (!validHandle(handle)) return dosFailed(error::INVALID_HANDLE);
        const HandleEntry& e = entryOf(handle);
        if (e.access == open::WRITE) return dosFailed(error::ACCESS_DENIED);
        if (e.fd < 0) return done(0);
        const std::uint32_t want = count < limit ? count : limit;
        if (regionBarred(e, want)) return dosFailed(error::LOCK_VIOLATION);
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        std::uint32_t got = 0;
        while (got < want) {
            const ssize_t n = ::read(e.fd, bytes + got, want - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (got > 0) break;
                return hostFailed(errno);
            }
            if (n == 0) break;
            got += static_cast<std::uint32_t>(n);
            // A device hands over what it has (a line from the console); a
            // file is read until the count or its end.
            if (e.device) break;
        }
        return done(got);
    }));
}

namespace {

// CON output while the host console shows the local screen: the terminal is
// the console's drawing, so a write straight to it would garble the sysop's
// screen and be painted over at the next redraw. DOS's console driver writes
// through the BIOS teletype; so does this, onto the local screen.
Attempt writeConsoleDevice(const void* buffer, std::uint32_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        pc::Registers regs;
        regs.ax = static_cast<std::uint16_t>(0x0E00 | bytes[i]);
        pc::callInterrupt(0x10, regs);
    }
    return done(count);
}

}  // namespace

std::int32_t writeHandle(int handle, const void* buffer, std::uint16_t count) {
    return static_cast<std::int32_t>(runCall(pc::FaultKind::WRITE, true, driveOf(handle), 0, [&](std::uint32_t limit) {
        if (!validHandle(handle)) return dosFailed(error::INVALID_HANDLE);
        const HandleEntry& e = entryOf(handle);
        if (e.access == open::READ) return dosFailed(error::ACCESS_DENIED);
        if (e.printer >= 0) return printOnDevice(e.printer, buffer, count < limit ? count : limit);
        if (e.device && pc::hostConsoleShows(e.fd)) return writeConsoleDevice(buffer, count < limit ? count : limit);
        if (e.fd < 0) return done(count);
        ignoreFileSizeSignal();
        if (count == 0) {
            // Write of 0 bytes: the file ends at the current position.
            if (e.device) return done(0);
            const off_t at = ::lseek(e.fd, 0, SEEK_CUR);
            if (at < 0) return hostFailed(errno);
            if (::ftruncate(e.fd, at) < 0) {
                if (errno == EFBIG || errno == ENOSPC) return done(0);
                return hostFailed(errno);
            }
            return done(0);
        }
        const std::uint32_t want = count < limit ? count : limit;
        if (regionBarred(e, want)) return dosFailed(error::LOCK_VIOLATION);
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        std::uint32_t put = 0;
        while (put < want) {
            const ssize_t n = ::write(e.fd, bytes + put, want - put);
            if (n < 0) {
                if (errno == EINTR) continue;
                // A full disk or the file-size limit: DOS writes what fits and
                // reports that count with no error.
                if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
                if (put > 0) break;
                return hostFailed(errno);
            }
            if (n == 0) break;
            put += static_cast<std::uint32_t>(n);
        }
        return done(put);
    }));
}

std::int64_t seekHandle(int handle, std::int32_t offset, std::uint8_t origin) {
    return runCall(pc::FaultKind::SEEK, false, driveOf(handle), -1, [&](std::uint32_t) {
        if (!validHandle(handle)) return dosFailed(error::INVALID_HANDLE);
        if (origin > seek::FROM_END) return dosFailed(error::INVALID_FUNCTION);
        const HandleEntry& e = entryOf(handle);
        if (e.device || e.fd < 0) return done(0);   // devices have no position
        std::int64_t base = 0;
        if (origin == seek::FROM_CURRENT) {
            base = ::lseek(e.fd, 0, SEEK_CUR);
        } else if (origin == seek::FROM_END) {
            struct stat st;
            base = ::fstat(e.fd, &st) == 0 ? st.st_size : -1;
        }
        if (base < 0) return hostFailed(errno);
        // From the start CX:DX is an unsigned position; from the current
        // position or the end a signed distance. A result outside DOS's
        // 32-bit positions fails with a seek error (some DOS versions let a
        // seek before the start pass and fail the next read instead).
        const std::int64_t target = origin == seek::FROM_START
                                        ? static_cast<std::int64_t>(static_cast<std::uint32_t>(offset))
                                        : base + offset;
        if (target < 0 || target > 0xFFFFFFFFLL) return dosFailed(error::SEEK_ERROR);
        if (::lseek(e.fd, static_cast<off_t>(target), SEEK_SET) < 0) return hostFailed(errno);
        return done(target);
    });
}

int duplicateHandle(int handle) {
    return static_cast<int>(runCall(pc::FaultKind::DUPLICATE, false, driveOf(handle), -1, [&](std::uint32_t) {
        if (!validHandle(handle)) return dosFailed(error::INVALID_HANDLE);
        const int slot = freeSlot();
        if (slot < 0) return dosFailed(error::TOO_MANY_OPEN_FILES);
        HandleEntry copy = entryOf(handle);
        if (copy.fd >= 0) {
            copy.fd = duplicateFd(copy.fd, copy.noInherit);
            if (copy.fd < 0) return hostFailed(errno);
        }
        copy.hostStream = false;
        copy.memoryOpen = false;   // a duplicate's descriptor is no open of its own
        entryOf(slot) = copy;
        return done(slot);
    }));
}

int forceDuplicate(int handle, int target) {
    return static_cast<int>(runCall(pc::FaultKind::DUPLICATE, false, driveOf(handle), -1, [&](std::uint32_t) {
        if (!validHandle(handle) || target < 0 || target >= MAX_HANDLES) return dosFailed(error::INVALID_HANDLE);
        if (handle == target) return done(0);
        HandleEntry copy = entryOf(handle);
        if (copy.fd >= 0) {
            copy.fd = duplicateFd(copy.fd, copy.noInherit);
            if (copy.fd < 0) return hostFailed(errno);
        }
        copy.hostStream = false;
        copy.memoryOpen = false;
        releaseEntry(entryOf(target));   // 46h closes the target first
        entryOf(target) = copy;
        return done(0);
    }));
}

int commitHandle(int handle) {
    return static_cast<int>(runCall(pc::FaultKind::COMMIT, true, driveOf(handle), 0, [&](std::uint32_t) {
        if (!validHandle(handle)) return dosFailed(error::INVALID_HANDLE);
        const HandleEntry& e = entryOf(handle);
        if (e.device || e.fd < 0) return done(0);
        if (::fsync(e.fd) < 0 && errno != EINVAL && errno != EROFS) return hostFailed(errno);
        return done(0);
    }));
}

int deleteFile(const char* path) {
    return static_cast<int>(runCall(pc::FaultKind::DELETE, true, detail::CallDrive::ofPath(path), -1, [&](std::uint32_t) {
        if (!deviceName(path).empty()) return dosFailed(error::ACCESS_DENIED);
        detail::ResolvedPath resolved;
        if (const int code = detail::resolvePath(path, false, resolved); code != 0) {
            return dosFailed(static_cast<std::uint16_t>(code));
        }
        struct stat st;
        if (drivefs::lstat(resolved.host, st) < 0) return hostFailed(errno);
        if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && isReadOnly(st))) return dosFailed(error::ACCESS_DENIED);
        return unlessOpenElsewhere(resolved.host, st, [&] {
            return drivefs::unlink(resolved.host) < 0 ? hostFailed(errno) : done(0);
        });
    }));
}

int renameFile(const char* from, const char* to) {
    return static_cast<int>(runCall(pc::FaultKind::RENAME, true, detail::CallDrive::ofPath(from), -1, [&](std::uint32_t) {
        if (!deviceName(from).empty() || !deviceName(to).empty()) return dosFailed(error::ACCESS_DENIED);
        detail::ResolvedPath source, target;
        if (const int code = detail::resolvePath(from, false, source); code != 0) {
            return dosFailed(static_cast<std::uint16_t>(code));
        }
        if (const int code = detail::resolvePath(to, true, target); code != 0) {
            // The target's folder must exist; a missing target file is the point.
            return dosFailed(code == error::FILE_NOT_FOUND ? error::PATH_NOT_FOUND : static_cast<std::uint16_t>(code));
        }
        if (source.drive != target.drive && from[0] != '/' && to[0] != '/') return dosFailed(detail::NOT_SAME_DEVICE);
        struct stat a, b;
        if (drivefs::lstat(source.host, a) < 0) return hostFailed(errno);
        // DOS never replaces a file by renaming; the same entry under another
        // case is only a new spelling of its name.
        if (drivefs::lstat(target.host, b) == 0 && !(a.st_dev == b.st_dev && a.st_ino == b.st_ino)) {
            return dosFailed(error::ACCESS_DENIED);
        }
        return unlessOpenElsewhere(source.host, a, [&] {
            return drivefs::rename(source.host, target.host) < 0 ? hostFailed(errno) : done(0);
        });
    }));
}

int replaceFile(const char* from, const char* to) {
    return static_cast<int>(runCall(pc::FaultKind::RENAME, true, detail::CallDrive::ofPath(from), -1, [&](std::uint32_t) {
        // Only a file takes a file's place: renaming onto NUL would put the
        // file where /dev/null was.
        if (!deviceName(from).empty() || !deviceName(to).empty()) return dosFailed(error::ACCESS_DENIED);
        detail::ResolvedPath source, target;
        if (const int code = detail::resolvePath(from, false, source); code != 0) {
            return dosFailed(static_cast<std::uint16_t>(code));
        }
        if (const int code = detail::resolvePath(to, true, target); code != 0) {
            return dosFailed(code == error::FILE_NOT_FOUND ? error::PATH_NOT_FOUND : static_cast<std::uint16_t>(code));
        }
        struct stat st;
        if (drivefs::lstat(target.host, st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            return dosFailed(error::ACCESS_DENIED);
        }
        if (drivefs::rename(source.host, target.host) < 0) return hostFailed(errno);
        return done(0);
    }));
}

std::int64_t detail::runDosCall(pc::FaultKind kind, bool writing, CallDrive drive, std::int64_t ignored,
                                pc::CallRef<Attempt(std::uint32_t)> call) {
    return runCall(kind, writing, drive, ignored, call);
}

int takeHostOwnership(int handle, const char* model) {
    return static_cast<int>(runCall(pc::FaultKind::COMMIT, true, driveOf(handle), -1, [&](std::uint32_t) {
        if (!validHandle(handle)) return dosFailed(error::INVALID_HANDLE);
        const HandleEntry& e = entryOf(handle);
        detail::ResolvedPath resolved;
        struct stat st;
        if (e.device || e.fd < 0 || detail::resolvePath(model, false, resolved) != 0 ||
            drivefs::stat(resolved.host, st) != 0 || !S_ISREG(st.st_mode)) {
            return done(0);   // nothing to take after
        }
        // Owner first: a change of owner clears the set-id bits the mode
        // then puts back. Only root may give a file away, and a group only
        // to one of its own groups; the owner the process may not set stays
        // its own, which is the host's rule, not a failure.
        if (::fchown(e.fd, st.st_uid, st.st_gid) < 0) (void)::fchown(e.fd, static_cast<uid_t>(-1), st.st_gid);
        if (::fchmod(e.fd, st.st_mode & 07777) < 0) return hostFailed(errno);
        return done(0);
    }));
}

bool isDeviceHandle(int handle) { return validHandle(handle) && entryOf(handle).device; }

bool isNoInherit(int handle) { return validHandle(handle) && entryOf(handle).noInherit; }

void resetProcess() {
    for (HandleEntry& e : dosState.handles) {
        if (e.open) releaseEntry(e);
    }
    const bool sigxfszIgnored = dosState.sigxfszIgnored;
    dosState = detail::DosState{};
    dosState.sigxfszIgnored = sigxfszIgnored;
    for (int h = STDIN_HANDLE; h <= PRN_HANDLE; ++h) {
        HandleEntry& e = entryOf(h);
        e.open = true;
        e.device = true;
        e.access = open::READ_WRITE;
        // Standard input, output and error are the host's; AUX is a null
        // device (the serial ports are reached through their ports) and PRN
        // prints on LPT1.
        e.fd = h <= STDERR_HANDLE ? h : -1;
        e.hostStream = h <= STDERR_HANDLE;
        if (h == PRN_HANDLE) e.printer = 0;
    }
}

}  // namespace dos
