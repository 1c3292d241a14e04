// The start-up check that the board's folders keep the locks the DOS files
// rely on.
//
// Sharing modes and region locks between nodes are open-file-description
// locks (dos_files.cpp, dos_locks.cpp). A file system that refuses them, or
// takes them without keeping one open's lock from another (some network
// mounts, a FUSE file system without lock support), would let two nodes
// write one file at once with no error anywhere. So boot makes one cheap
// test on every file system a board folder lies on, before any file is
// opened: a lock taken through one open of a fresh file must be refused to
// a second open of it and be seen by it. A program on a folder that fails
// ends at once, saying which folder and why; there is no running without
// the locks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pc {

enum class LockProbeOutcome {
    KEPT,         // the second open was refused the lock and saw it
    REFUSED,      // the host refused the lock itself (hostErrno says why)
    NOT_KEPT,     // the second open took the lock too, or did not see it
    NOT_PROBED,   // no probe file could be made there (hostErrno): the folder cannot be written through DOS either
};

struct LockProbeResult {
    LockProbeOutcome outcome = LockProbeOutcome::NOT_PROBED;
    int hostErrno = 0;
    std::string detail;   // what failed, for the refusal's message
};

// Probes the file system of host folder `folder` with a file of its own,
// made, locked and removed with plain host calls (no DOS call, so nothing a
// DOS fault or count sees; pc::hostFileCalls.probes counts them).
LockProbeResult probeFolderLocks(const std::string& folder);

// Boot's check: the host folder of every mapped drive (DOS_DRIVE_x, memory
// drives aside) and the current folder, once for each file system in a
// process. Returns true when each kept the locks or could not be probed;
// otherwise false with `message` naming the folder, its setting and why.
bool boardFoldersKeepLocks(std::string& message);

// The file systems (st_dev) found to keep the locks. A mounted file system
// does not change what it supports, so a process asks each once however
// often it boots; a test that probes again starts from a fresh record.
struct LockProbeState {
    std::vector<dev_t> kept;
};
extern LockProbeState lockProbeState;

// Exit status of a program whose board folder failed the check.
inline constexpr int LOCK_PROBE_REFUSED_STATUS = 1;

}  // namespace pc
