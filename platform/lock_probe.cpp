#include "platform/lock_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/faults.h"
#include "platform/host_file_calls.h"
#include "platform/memory_drive.h"
#include "platform/platform_state.h"
#include "platform/settings.h"

namespace pc {

namespace {

// Where the sharing markers lie (far past any data, dos_files.cpp): the
// probe asks the file system for locks at offsets that large too, since a
// server that keeps small ranges may still refuse those.
inline constexpr off_t PROBE_AT = off_t{1} << 62;

int probeLock(int fd, int command, short type, struct flock& lock) {
    lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = PROBE_AT;
    lock.l_len = 1;
    return hostLockCall(fd, command, lock, hostFileCalls.probes, FaultKind::LOCK_PROBE);
}

LockProbeResult outcome(LockProbeOutcome kind, int hostErrno, std::string detail) {
    LockProbeResult r;
    r.outcome = kind;
    r.hostErrno = hostErrno;
    r.detail = std::move(detail);
    return r;
}

std::string errnoText(int e) { return std::string(std::strerror(e)); }

// The three lock questions on two opens of the probe file.
LockProbeResult probeOpens(int first, int second) {
    struct flock lock {};
    if (probeLock(first, F_OFD_SETLK, F_WRLCK, lock) < 0) {
        const int e = errno;
        return outcome(LockProbeOutcome::REFUSED, e, "a lock was refused (" + errnoText(e) + ")");
    }
    if (probeLock(second, F_OFD_SETLK, F_RDLCK, lock) == 0) {
        return outcome(LockProbeOutcome::NOT_KEPT, 0, "a second open took a lock the first one held");
    }
    if (errno != EAGAIN && errno != EACCES) {
        const int e = errno;
        return outcome(LockProbeOutcome::REFUSED, e, "a lock was refused (" + errnoText(e) + ")");
    }
    if (probeLock(second, F_OFD_GETLK, F_RDLCK, lock) < 0) {
        const int e = errno;
        return outcome(LockProbeOutcome::REFUSED, e, "a lock could not be tested (" + errnoText(e) + ")");
    }
    if (lock.l_type != F_WRLCK) {
        return outcome(LockProbeOutcome::NOT_KEPT, 0, "a second open did not see the lock the first one held");
    }
    return outcome(LockProbeOutcome::KEPT, 0, "");
}

bool isKept(dev_t device) {
    return std::find(lockProbeState.kept.begin(), lockProbeState.kept.end(), device) != lockProbeState.kept.end();
}

}  // namespace

PLATFORM_KEPT(LockProbeState, lockProbeState, "the file systems found to keep the locks: a folder's do not change between boots of one process, so each is probed once");

LockProbeResult probeFolderLocks(const std::string& folder) {
    // A name of the process's own, so that nodes starting at once on one
    // folder never meet in it, removed before it is locked. A program killed
    // in between leaves it behind, a hidden file to DOS (its name begins
    // with a dot), which only a search for hidden files lists.
    const std::string name = (folder.empty() ? std::string() : folder) + "/.qvx-lock-probe." + std::to_string(::getpid());
    ++hostFileCalls.probes;
    const int first = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (first < 0) {
        const int e = errno;
        return outcome(LockProbeOutcome::NOT_PROBED, e, "no probe file could be made (" + errnoText(e) + ")");
    }
    ++hostFileCalls.probes;
    const int second = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    const int openErrno = errno;
    ++hostFileCalls.probes;
    ::unlink(name.c_str());
    LockProbeResult result;
    if (second < 0) {
        result = outcome(LockProbeOutcome::NOT_PROBED, openErrno,
                         "the probe file could not be opened again (" + errnoText(openErrno) + ")");
    } else {
        result = probeOpens(first, second);
        ::close(second);
    }
    ::close(first);
    return result;
}

bool boardFoldersKeepLocks(std::string& message) {
    struct Folder {
        std::string path, setting;
    };
    std::vector<Folder> folders;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const char name[] = {'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
        const char* value = setting(name);
        if (value == nullptr || *value == '\0' || std::string_view(value).starts_with(MEMORY_DRIVE_SETTING)) continue;
        folders.push_back({value, std::string("DOS_") + name + "=" + value});
    }
    char here[4096];
    if (::getcwd(here, sizeof here) != nullptr) folders.push_back({here, "the current folder"});

    for (const Folder& f : folders) {
        struct stat st;
        // A drive whose folder is missing is the path mapper's to report.
        if (::stat(f.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || isKept(st.st_dev)) continue;
        const LockProbeResult r = probeFolderLocks(f.path);
        if (r.outcome == LockProbeOutcome::KEPT) lockProbeState.kept.push_back(st.st_dev);
        if (r.outcome != LockProbeOutcome::REFUSED && r.outcome != LockProbeOutcome::NOT_KEPT) continue;
        message = "Board folder " + f.path + " (" + f.setting + ") does not keep locks between opens: " + r.detail +
                  ". Nodes sharing it could overwrite each other's files; not starting.";
        return false;
    }
    return true;
}

}  // namespace pc
