// DOS file handles on host descriptors: the handle table, sharing modes
// between processes, critical errors through INT 24h, and injected faults.
//
// Sharing. DOS with SHARE loaded refuses an open whose access another open
// of the file denies, or that denies an access another open has. Processes on
// the host (two nodes of a BBS) see each other through open-file-description
// locks on marker bytes far past any real data: every open of a regular file
// holds a read lock on "I have read/write access" bytes and on "I deny
// read/write" bytes, and finds a conflict by testing write locks on the
// opposite bytes. Taking and testing happen under a short write lock on a
// gate byte, so that two opens cannot both pass; an open whose descriptor is
// read-only cannot take the gate, and then takes its bytes before it tests
// them, so that two racing opens may both fail but never both succeed. The
// markers sit above 2^62, where no DOS lock range (32-bit) can reach, so
// they never hide a data lock the program takes itself. Those (INT 21h 5Ch)
// live in dos_locks.cpp; every read and write of a file tests them here.
//
// Compatibility mode (open code 00h) is treated as deny-none here. DOS's own
// rules for it (any compatibility open against any deny open from another
// process fails) would refuse combinations that the host's programs, which
// know nothing of DOS sharing, use all the time.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/faults.h"
#include "platform/machine.h"
#include "platform/printer.h"

namespace dos {

using detail::dosState;
using detail::HandleEntry;

namespace {

// ------------------------------------------------------------ sharing

inline constexpr off_t MARKER_BASE = 0x7FFF'FFFF'0000'0000LL;
inline constexpr off_t GATE = MARKER_BASE;
inline constexpr off_t HAVE_READ = MARKER_BASE + 1;
inline constexpr off_t HAVE_WRITE = MARKER_BASE + 2;
inline constexpr off_t DENY_READ = MARKER_BASE + 3;
inline constexpr off_t DENY_WRITE = MARKER_BASE + 4;

enum class Share { GRANTED, CONFLICT };

// A lock on the one byte at `at`, as the OFD lock calls take it.
struct flock byteLock(short type, off_t at) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = 1;
    lock.l_pid = 0;
    return lock;
}

int ofdLock(int fd, int command, short type, off_t at) {
    struct flock lock = byteLock(type, at);
    int result;
    do {
        result = ::fcntl(fd, command, &lock);
    } while (result < 0 && errno == EINTR);
    return result;
}

// True when another open holds a lock on the byte.
bool heldByOther(int fd, off_t at) {
    struct flock lock = byteLock(F_WRLCK, at);
    if (::fcntl(fd, F_OFD_GETLK, &lock) < 0) return false;
    return lock.l_type != F_UNLCK;
}

void unlockByte(int fd, off_t at) { ofdLock(fd, F_OFD_SETLK, F_UNLCK, at); }

// Take the open's markers and test the other opens'. A file system that has
// no locks (some network mounts without a lock daemon) shares everything.
Share acquireSharing(int fd, bool canLockWrite, std::uint8_t access, std::uint8_t share) {
    const bool wantRead = access == open::READ || access == open::READ_WRITE;
    const bool wantWrite = access == open::WRITE || access == open::READ_WRITE;
    const bool denyRead = share == open::DENY_ALL || share == open::DENY_READ;
    const bool denyWrite = share == open::DENY_ALL || share == open::DENY_WRITE;

    const bool gated = canLockWrite && ofdLock(fd, F_OFD_SETLKW, F_WRLCK, GATE) == 0;
    const off_t mine[] = {wantRead ? HAVE_READ : -1, wantWrite ? HAVE_WRITE : -1, denyRead ? DENY_READ : -1,
                          denyWrite ? DENY_WRITE : -1};
    for (off_t at : mine) {
        if (at >= 0 && ofdLock(fd, F_OFD_SETLK, F_RDLCK, at) < 0 && errno != EAGAIN && errno != EACCES) {
            if (gated) unlockByte(fd, GATE);
            return Share::GRANTED;   // no locks here at all
        }
    }
    const bool conflict = (wantRead && heldByOther(fd, DENY_READ)) || (wantWrite && heldByOther(fd, DENY_WRITE)) ||
                          (denyRead && heldByOther(fd, HAVE_READ)) || (denyWrite && heldByOther(fd, HAVE_WRITE));
    if (conflict) {
        for (off_t at : mine) {
            if (at >= 0) unlockByte(fd, at);
        }
    }
    if (gated) unlockByte(fd, GATE);
    return conflict ? Share::CONFLICT : Share::GRANTED;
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

void releaseEntry(HandleEntry& e) {
    if (e.fd >= 0 && !e.hostStream) ::close(e.fd);
    const std::uint32_t openId = e.openId;
    e = HandleEntry{};
    if (openId == 0) return;
    for (const HandleEntry& other : dosState.handles) {
        if (other.open && other.openId == openId) return;   // a duplicate still holds the open
    }
    detail::forgetRegionLocks(openId);
}

// ------------------------------------------------------------ critical errors

inline constexpr int MAX_RETRIES = 16;   // a Retry answer redoes the call at most this often

namespace answer {
inline constexpr std::uint8_t IGNORE = 0, RETRY = 1, ABORT = 2, FAIL = 3;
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

// What one try of a call came to.
struct Attempt {
    std::int64_t result = -1;   // >= 0: done
    int hostErrno = 0;          // the host call's failure, when result < 0 ...
    std::uint16_t dosError = 0; // ... or a failure DOS itself decides
    int criticalCode = -1;      // ... or a device error DOS raises through INT 24h
};

Attempt done(std::int64_t value) { return Attempt{value, 0, 0}; }
Attempt hostFailed(int e) { return Attempt{-1, e, 0}; }
Attempt dosFailed(std::uint16_t code) { return Attempt{-1, 0, code}; }
Attempt deviceFailed(std::uint8_t criticalCode) { return Attempt{-1, 0, 0, criticalCode}; }

// Every handle call runs through here: an injected fault first, then the
// host call; a failure DOS raises as a critical error goes to INT 24h, whose
// answer decides: Ignore gives `ignored` (0 bytes for a read or write),
// Retry tries again, Fail and Abort fail the call with error 83. (Abort would
// end the program under DOS; a library that wants that installs a handler
// that does it.)
template <typename Call>
std::int64_t runCall(pc::FaultKind kind, bool writing, std::uint8_t drive, std::int64_t ignored, Call call) {
    pc::interruptWindow();   // a DOS call is an interrupt window, typed or through INT 21h
    for (int tries = 0;; ++tries) {
        const pc::Fault* fault = pc::takeFault(kind);
        int criticalCode = -1;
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
        }
        const std::uint8_t reply = raiseCriticalError(static_cast<std::uint8_t>(criticalCode), writing, drive);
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

// Open a mapped host file for DOS access `access` with sharing `share`;
// `create` makes it (mode from `attributes`) or cuts an existing one to 0.
Attempt openHost(const detail::ResolvedPath& path, std::uint8_t access, std::uint8_t share, bool noInherit,
                 bool create, std::uint16_t attributes) {
    const int slot = freeSlot();
    if (slot < 0) return dosFailed(error::TOO_MANY_OPEN_FILES);

    struct stat st;
    const bool exists = ::stat(path.host.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return dosFailed(error::ACCESS_DENIED);
    // The read-only attribute is the host's write bits; DOS refuses write
    // access to such a file even to a user the host would let through.
    if (exists && S_ISREG(st.st_mode) && isReadOnly(st) && (create || access != open::READ)) {
        return dosFailed(error::ACCESS_DENIED);
    }
    if (!exists && !create) return hostFailed(errno);

    // Open read-write where the host allows, so that the sharing gate can be
    // taken; DOS access is enforced by the handle, not the descriptor.
    const int common = O_NOCTTY | (noInherit ? O_CLOEXEC : 0) | (create ? O_CREAT : 0);
    const mode_t mode = (attributes & attr::READ_ONLY) != 0 ? 0444 : 0666;
    int fd = ::open(path.host.c_str(), O_RDWR | common, mode);
    bool readWrite = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY) && !create && access != open::READ_WRITE) {
        fd = ::open(path.host.c_str(), (access == open::READ ? O_RDONLY : O_WRONLY) | common, mode);
    }
    if (fd < 0) return hostFailed(errno);
    fd = moveAboveStreams(fd, noInherit);
    if (fd < 0) return hostFailed(errno);

    struct stat opened;
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    const bool canReadLock = readWrite || access == open::READ;
    if (regular && canReadLock) {
        const std::uint8_t sharing = create ? open::SHARE_COMPAT : share;
        if (acquireSharing(fd, readWrite, create ? open::READ_WRITE : access, sharing) == Share::CONFLICT) {
            ::close(fd);
            return dosFailed(error::SHARING_VIOLATION);
        }
    }
    if (create && regular && ::ftruncate(fd, 0) < 0) {
        const int saved = errno;
        ::close(fd);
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
    if ((status & pc::lptstatus::OUT_OF_PAPER) != 0) return deviceFailed(detail::critical::PRINTER_OUT_OF_PAPER);
    if ((status & pc::lptstatus::IO_ERROR) != 0) return deviceFailed(detail::critical::WRITE_FAULT);
    return deviceFailed(detail::critical::DRIVE_NOT_READY);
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
    return static_cast<int>(runCall(pc::FaultKind::CREATE, true, detail::currentDrive(), -1, [&](std::uint32_t) {
        const std::string device = deviceName(path);
        if (!device.empty()) return openDevice(device, open::READ_WRITE, false);
        detail::ResolvedPath resolved;
        if (const int code = detail::resolvePath(path, true, resolved); code != 0) {
            return dosFailed(static_cast<std::uint16_t>(code));
        }
        return openHost(resolved, open::READ_WRITE, open::SHARE_COMPAT, false, true, attributes);
    }));
}

int openFile(const char* path, std::uint8_t openCode) {
    const std::uint8_t access = openCode & open::ACCESS_MASK;
    const std::uint8_t share = openCode & open::SHARE_MASK;
    const bool noInherit = (openCode & open::NO_INHERIT) != 0;
    return static_cast<int>(runCall(pc::FaultKind::OPEN, access != open::READ, detail::currentDrive(), -1,
                                    [&](std::uint32_t) {
        if (access > open::READ_WRITE || share > open::DENY_NONE) return dosFailed(error::INVALID_ACCESS);
        const std::string device = deviceName(path);
        if (!device.empty()) return openDevice(device, access, noInherit);
        detail::ResolvedPath resolved;
        if (const int code = detail::resolvePath(path, false, resolved); code != 0) {
            return dosFailed(static_cast<std::uint16_t>(code));
        }
        return openHost(resolved, access, share, noInherit, false, 0);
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

std::int32_t readHandle(int handle, void* buffer, std::uint16_t count) {
    return static_cast<std::int32_t>(runCall(pc::FaultKind::READ, false, driveOf(handle), 0, [&](std::uint32_t limit) {
        if (!validHandle(handle)) return dosFailed(error::INVALID_HANDLE);
        const HandleEntry& e = entryOf(handle);
        if (e.access == open::WRITE) return dosFailed(error::ACCESS_DENIED);
        if (e.fd < 0) return done(0);
        const std::uint32_t want = count < limit ? count : limit;
        if (!e.device && detail::regionLockedByOther(e.fd, want)) return dosFailed(error::LOCK_VIOLATION);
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

std::int32_t writeHandle(int handle, const void* buffer, std::uint16_t count) {
    return static_cast<std::int32_t>(runCall(pc::FaultKind::WRITE, true, driveOf(handle), 0, [&](std::uint32_t limit) {
        if (!validHandle(handle)) return dosFailed(error::INVALID_HANDLE);
        const HandleEntry& e = entryOf(handle);
        if (e.access == open::READ) return dosFailed(error::ACCESS_DENIED);
        if (e.printer >= 0) return printOnDevice(e.printer, buffer, count < limit ? count : limit);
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
        if (!e.device && detail::regionLockedByOther(e.fd, want)) return dosFailed(error::LOCK_VIOLATION);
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
    return static_cast<int>(runCall(pc::FaultKind::DELETE, true, detail::currentDrive(), -1, [&](std::uint32_t) {
        if (!deviceName(path).empty()) return dosFailed(error::ACCESS_DENIED);
        detail::ResolvedPath resolved;
        if (const int code = detail::resolvePath(path, false, resolved); code != 0) {
            return dosFailed(static_cast<std::uint16_t>(code));
        }
        struct stat st;
        if (::lstat(resolved.host.c_str(), &st) < 0) return hostFailed(errno);
        if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && isReadOnly(st))) return dosFailed(error::ACCESS_DENIED);
        if (::unlink(resolved.host.c_str()) < 0) return hostFailed(errno);
        return done(0);
    }));
}

int renameFile(const char* from, const char* to) {
    return static_cast<int>(runCall(pc::FaultKind::RENAME, true, detail::currentDrive(), -1, [&](std::uint32_t) {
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
        if (::lstat(source.host.c_str(), &a) < 0) return hostFailed(errno);
        // DOS never replaces a file by renaming; the same entry under another
        // case is only a new spelling of its name.
        if (::lstat(target.host.c_str(), &b) == 0 && !(a.st_dev == b.st_dev && a.st_ino == b.st_ino)) {
            return dosFailed(error::ACCESS_DENIED);
        }
        if (::rename(source.host.c_str(), target.host.c_str()) < 0) return hostFailed(errno);
        return done(0);
    }));
}

int replaceFile(const char* from, const char* to) {
    return static_cast<int>(runCall(pc::FaultKind::RENAME, true, detail::currentDrive(), -1, [&](std::uint32_t) {
        detail::ResolvedPath source, target;
        if (const int code = detail::resolvePath(from, false, source); code != 0) {
            return dosFailed(static_cast<std::uint16_t>(code));
        }
        if (const int code = detail::resolvePath(to, true, target); code != 0) {
            return dosFailed(code == error::FILE_NOT_FOUND ? error::PATH_NOT_FOUND : static_cast<std::uint16_t>(code));
        }
        if (::rename(source.host.c_str(), target.host.c_str()) < 0) return hostFailed(errno);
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
