// INT 21h 5Ch: region locks, as DOS with SHARE loaded keeps them.
//
// A DOS lock belongs to one open of a file (its file table entry, which the
// handles duplicated from it share) and bars every other open, in this
// program or another, from locking, reading or writing the bytes. Host
// open-file-description locks have the same owner: they hold between the
// processes of two nodes, a duplicated descriptor shares them, and they go
// when the last descriptor of the open closes or the process ends. So each
// DOS lock is one host write lock. Where the host let the file be opened
// only for reading (a read-only file) it is a read lock: that still bars
// every other open's reads and writes and every lock of an open that can
// write, but two such read-only opens can both lock one region.
//
// Where the host would differ from DOS, this process's own table decides:
// DOS refuses a lock that overlaps any lock on the file, even one the same
// open holds, where the host would merge the two; and DOS unlocks only a
// region exactly as it was locked, where the host would cut a piece out of
// a larger one. A file system without host locks answers as DOS without
// SHARE: invalid function, which programs take as "no locking here".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/faults.h"
#include "platform/host_file_calls.h"
#include "platform/machine.h"

namespace dos {

using detail::dosState;
using detail::RegionLock;

namespace {

struct flock rangeLock(short type, std::uint64_t offset, std::uint64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;
    return lock;
}

int setHostLock(int fd, short type, std::uint64_t offset, std::uint64_t length) {
    struct flock lock = rangeLock(type, offset, length);
    return pc::hostLockCall(fd, F_OFD_SETLK, lock, pc::hostFileCalls.lockSets, pc::FaultKind::HOST_LOCK);
}

bool overlaps(const RegionLock& lock, std::uint64_t offset, std::uint64_t length) {
    return length > 0 && lock.length > 0 && offset < lock.offset + lock.length && lock.offset < offset + length;
}

// The open file a handle names, when it is one whose regions can be locked.
const detail::HandleEntry* lockableEntry(int handle, std::uint16_t& failure) {
    if (handle < 0 || handle >= MAX_HANDLES || !dosState.handles[static_cast<std::size_t>(handle)].open) {
        failure = error::INVALID_HANDLE;
        return nullptr;
    }
    const detail::HandleEntry& e = dosState.handles[static_cast<std::size_t>(handle)];
    if (e.device || e.fd < 0) {
        failure = error::INVALID_FUNCTION;   // devices have no regions
        return nullptr;
    }
    return &e;
}

}  // namespace

int lockRegion(int handle, std::uint32_t offset, std::uint32_t length) {
    pc::interruptWindow();
    std::uint16_t failure = 0;
    const detail::HandleEntry* e = lockableEntry(handle, failure);
    if (e == nullptr) return detail::fail(failure);
    // The file's identity as the open found it: asking the host again would
    // cost a round trip on a network drive for every lock.
    RegionLock lock;
    lock.openId = e->openId;
    lock.device = e->fileDevice;
    lock.inode = e->fileInode;
    lock.offset = offset;
    lock.length = length;
    for (const RegionLock& held : dosState.regionLocks) {
        if (held.device == lock.device && held.inode == lock.inode && overlaps(held, lock.offset, lock.length)) {
            return detail::fail(error::LOCK_VIOLATION);
        }
    }
    // A region of no bytes bars nothing; it is kept only so that its unlock
    // matches. (The host would read a length of 0 as "to the end of the file".)
    if (length > 0) {
        const int access = ::fcntl(e->fd, F_GETFL) & O_ACCMODE;
        const short type = access == O_RDONLY ? F_RDLCK : F_WRLCK;
        if (setHostLock(e->fd, type, lock.offset, lock.length) < 0) {
            if (errno == EAGAIN || errno == EACCES) return detail::fail(error::LOCK_VIOLATION);
            return detail::fail(error::INVALID_FUNCTION);
        }
    }
    dosState.regionLocks.push_back(lock);
    return 0;
}

int unlockRegion(int handle, std::uint32_t offset, std::uint32_t length) {
    pc::interruptWindow();
    std::uint16_t failure = 0;
    const detail::HandleEntry* e = lockableEntry(handle, failure);
    if (e == nullptr) return detail::fail(failure);
    const auto found = std::find_if(dosState.regionLocks.begin(), dosState.regionLocks.end(), [&](const RegionLock& l) {
        return l.openId == e->openId && l.offset == offset && l.length == length;
    });
    if (found == dosState.regionLocks.end()) return detail::fail(error::LOCK_VIOLATION);
    if (length > 0 && setHostLock(e->fd, F_UNLCK, offset, length) < 0) return detail::failErrno(errno);
    dosState.regionLocks.erase(found);
    return 0;
}

namespace detail {

std::uint32_t nextOpenId() { return ++dosState.lastOpenId; }

bool regionLockedByOther(int fd, std::uint32_t count) {
    if (count == 0) return false;
    // The host reports only locks of other opens: this open's own never
    // conflict with it. The range starts at the descriptor's position, which
    // the host reads itself (SEEK_CUR): no seek to learn it first.
    struct flock probe = rangeLock(F_WRLCK, 0, count);
    probe.l_whence = SEEK_CUR;
    ++pc::hostFileCalls.lockTests;
    if (::fcntl(fd, F_OFD_GETLK, &probe) < 0) return false;
    return probe.l_type != F_UNLCK;
}

bool regionHeldByOpen(int fd, std::uint64_t device, std::uint64_t inode, std::uint32_t openId, std::uint32_t count) {
    if (count == 0 || dosState.regionLocks.empty()) return false;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    const auto from = static_cast<std::uint64_t>(at);
    for (const RegionLock& held : dosState.regionLocks) {
        if (held.openId == openId && held.device == device && held.inode == inode && held.offset <= from &&
            from + count <= held.offset + held.length) {
            return true;
        }
    }
    return false;
}

bool regionLockedInProcess(std::uint64_t device, std::uint64_t inode, std::uint32_t openId) {
    for (const RegionLock& held : dosState.regionLocks) {
        if (held.device == device && held.inode == inode && held.openId != openId && held.length > 0) return true;
    }
    return false;
}

void forgetRegionLocks(std::uint32_t openId) {
    std::erase_if(dosState.regionLocks, [openId](const RegionLock& l) { return l.openId == openId; });
}

}  // namespace detail

}  // namespace dos
