// The memory drive: a folder table over anonymous memory files.
#include "platform/memory_drive.h"

#include "platform/platform_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

namespace pc {

namespace {

inline constexpr std::size_t ROOT_LENGTH = MEMORY_DRIVE_SETTING.size() + 1;   // "mem:C"
inline constexpr mode_t FOLDER_MODE = S_IFDIR | 0755;
inline constexpr dev_t MEMORY_DEVICE = 0x4D454D;   // the st_dev of folders; files have their memfd's

struct MemoryNode {
    bool folder = false;
    int anchor = -1;          // a file: the memfd that keeps it while it has a name
    ino_t folderId = 0;       // a folder: its st_ino
    std::time_t made = 0;     // a folder: its st_mtime
    bool shared = false;      // a file: it existed at a fork, so another process may have it
};

// An open file description of a memory file that drivefs::open handed out
// (`fd`, registered under its descriptor number) or that a release kept for
// the next open of the same file in the same access mode (a spare).
struct MemoryOpen {
    int fd = -1;
    int anchor = -1;
    int accessMode = O_RDONLY;
    bool closeOnExec = false;
};

// The spares a drive keeps at most: enough for the same few files opened
// and closed over and over (a text file and the ones it shows), few enough
// that the descriptors kept open are no burden to the host's limit.
inline constexpr std::size_t MAX_SPARE_OPENS = 8;

// Keys are whole host-path forms, spelt as created; a drive's root is no
// entry (it always exists).
struct MemoryDriveState {
    std::map<std::string, MemoryNode> nodes;
    ino_t nextFolderId = 1000;
    std::vector<MemoryOpen> handedOut;   // opens drivefs::open gave, by descriptor
    std::vector<MemoryOpen> spares;      // released opens, no locks, waiting to be reused
};
PLATFORM_KEPT(MemoryDriveState, memoryDrive,
              "the drive outlives a boot as a disk outlives a restart; clearMemoryDrives empties it");

bool isRoot(std::string_view path) { return isMemoryPath(path) && path.size() == ROOT_LENGTH; }

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

int failWith(int e) {
    errno = e;
    return -1;
}

const MemoryNode* find(const std::string& path) {
    const auto it = memoryDrive.nodes.find(path);
    return it == memoryDrive.nodes.end() ? nullptr : &it->second;
}

bool isFolderNode(const std::string& path) {
    if (isRoot(path)) return true;
    const MemoryNode* node = find(path);
    return node != nullptr && node->folder;
}

// Why a missing path is missing, as the host says it: a file where a folder
// should be is ENOTDIR, anything else ENOENT.
int missing(const std::string& path) {
    for (std::string up = parentOf(path); up.size() > ROOT_LENGTH; up = parentOf(up)) {
        const MemoryNode* node = find(up);
        if (node != nullptr) return failWith(node->folder ? ENOENT : ENOTDIR);
    }
    return failWith(ENOENT);
}

void folderStat(ino_t id, std::time_t made, struct stat& st) {
    st = {};
    st.st_mode = FOLDER_MODE;
    st.st_nlink = 2;
    st.st_ino = id;
    st.st_dev = MEMORY_DEVICE;
    st.st_mtime = made;
}

// This process's /proc/self/fd, kept open: a reopen then looks up one name
// instead of walking four. "self" is resolved when it is opened, so a forked
// child must open its own: the handler below, run in the child of every
// fork, closes the child's copy of its parent's folder.
struct ProcFds {
    int fd = -1;
};
PLATFORM_KEPT(ProcFds, procFds, "the process's own folder, opened once");

// A fork shares every open file description of the moment with the child:
// an open handed out before it may live on in the child, so neither side
// may reuse it for another open (its locks would then be one owner's on both
// sides). The parent forgets what it handed out, and those opens are closed
// when they are released; the child also drops its copies of the spares,
// which are the parent's, and its parent's /proc folder.
//
// Every file that exists at a fork is one that both sides may open from then
// on.
void markEveryFileShared() {
    for (auto& [path, node] : memoryDrive.nodes) node.shared = true;
}

void forgetOpensAtFork() {
    memoryDrive.handedOut.clear();
    markEveryFileShared();
}

void forgetParentsOpens() {
    markEveryFileShared();
    if (procFds.fd >= 0) ::close(procFds.fd);
    procFds = ProcFds{};
    for (const MemoryOpen& spare : memoryDrive.spares) ::close(spare.fd);
    memoryDrive.spares.clear();
    memoryDrive.handedOut.clear();
}

int procFdsFolder() {
    if (procFds.fd >= 0) return procFds.fd;
    procFds.fd = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return procFds.fd;
}

void watchForks() {
    static const int watching = ::pthread_atfork(nullptr, forgetOpensAtFork, forgetParentsOpens);
    (void)watching;
}

// Set or clear the descriptor's close-on-exec flag.
bool setCloseOnExec(int fd, bool wanted) { return ::fcntl(fd, F_SETFD, wanted ? FD_CLOEXEC : 0) == 0; }

// The permission a reopen would meet: a process other than root may not
// write a file without its owner's write bit, nor read one without its read
// bit, as on the host. `ownerBits` are all the bits the access needs.
bool mayAccess(int anchor, mode_t ownerBits) {
    // The cheaper question first, asked of the host once: the program never
    // changes its user, and a forked child keeps its parent's.
    static const bool root = ::geteuid() == 0;
    if (root) return true;
    struct stat st;
    return ::fstat(anchor, &st) == 0 && (st.st_mode & ownerBits) == ownerBits;
}

// A spare of the file in this access mode, made ready as a new open would
// be (at the start, its close-on-exec flag as asked), or -1. The file's
// permission is asked again, as the reopen would: its mode may have changed
// since the spare was made.
int takeSpare(int anchor, int accessMode, bool closeOnExec) {
    auto& spares = memoryDrive.spares;
    for (auto it = spares.begin(); it != spares.end(); ++it) {
        if (it->anchor != anchor || it->accessMode != accessMode) continue;
        const MemoryOpen spare = *it;
        spares.erase(it);
        const mode_t needed = (accessMode != O_WRONLY ? S_IRUSR : 0) | (accessMode != O_RDONLY ? S_IWUSR : 0);
        if (!mayAccess(anchor, needed) || ::lseek(spare.fd, 0, SEEK_SET) != 0 ||
            (spare.closeOnExec != closeOnExec && !setCloseOnExec(spare.fd, closeOnExec))) {
            ::close(spare.fd);
            return -1;
        }
        return spare.fd;
    }
    return -1;
}

void registerOpen(const MemoryOpen& opened) {
    for (MemoryOpen& known : memoryDrive.handedOut) {
        if (known.fd == opened.fd) {
            known = opened;   // a number the host gave out before, closed since
            return;
        }
    }
    memoryDrive.handedOut.push_back(opened);
}

// A new open file description of a memory file, as an open of a host file
// makes one: its own position, its own locks. A memory file never blocks, so
// O_NONBLOCK means nothing for it and is left off (see memory_drive.h). A
// spare released earlier is one such description with no lock left, and
// serves as well as one made through /proc, for less. The descriptor is
// never one of 0-2, which stand for the host's streams.
int reopen(int anchor, int flags) {
    watchForks();
    const int accessMode = flags & O_ACCMODE;
    const bool closeOnExec = (flags & O_CLOEXEC) != 0;
    int fd = takeSpare(anchor, accessMode, closeOnExec);
    if (fd < 0) {
        char name[16];
        std::snprintf(name, sizeof name, "%d", anchor);
        const int folder = procFdsFolder();
        if (folder < 0) return -1;
        fd = ::openat(folder, name, flags & ~(O_CREAT | O_EXCL | O_NONBLOCK));
        if (fd >= 0 && fd <= 2) {
            const int moved = ::fcntl(fd, closeOnExec ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
            const int saved = errno;
            ::close(fd);
            errno = saved;
            fd = moved;
        }
        if (fd < 0) return -1;
    }
    registerOpen(MemoryOpen{fd, anchor, accessMode, closeOnExec});
    return fd;
}

// The opens of a file whose anchor closes: its descriptor number may soon
// name another file, so no open of it is kept or reused under that number.
void forgetOpensOf(int anchor) {
    std::erase_if(memoryDrive.handedOut, [anchor](const MemoryOpen& o) { return o.anchor == anchor; });
    std::erase_if(memoryDrive.spares, [anchor](const MemoryOpen& o) {
        if (o.anchor == anchor) ::close(o.fd);
        return o.anchor == anchor;
    });
}

// A new file's memfd, not yet entered in the table: -1 with errno when its
// folder is missing or the host refuses.
int makeFile(const std::string& path, mode_t mode) {
    if (!isFolderNode(parentOf(path))) return missing(path);
    watchForks();   // a fork must mark the new file shared
    const std::string name = path.substr(path.rfind('/') + 1);
    const int anchor = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    if (anchor < 0) return -1;
    // The host's umask applies to a new memory file as to a new host file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(anchor, mode & 07777 & ~mask) < 0) {
        const int saved = errno;
        ::close(anchor);
        return failWith(saved);
    }
    return anchor;
}

void dropNode(MemoryNode& node) {
    if (node.anchor >= 0) {
        forgetOpensOf(node.anchor);
        ::close(node.anchor);
    }
    node.anchor = -1;
}

// The entries right below `folder`: keys that start with "folder/" and have
// no further separator. The map is ordered, so they sit together.
template <typename Visit>
void forEachChild(const std::string& folder, Visit visit) {
    std::string prefix;
    prefix.reserve(folder.size() + 1);
    prefix.append(folder).push_back('/');
    // Every find looks through a folder: the names are told apart in place.
    const auto inFolder = [&](const std::string& key) {
        if (key.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            if (key[i] != prefix[i]) return false;
        }
        return true;
    };
    for (auto it = memoryDrive.nodes.lower_bound(prefix); it != memoryDrive.nodes.end() && inFolder(it->first); ++it) {
        if (std::memchr(it->first.data() + prefix.size(), '/', it->first.size() - prefix.size()) == nullptr) {
            visit(it->first, it->second);
        }
    }
}

// Everything at or below `path`, for a folder's rename.
template <typename Visit>
void forEachBelow(const std::string& path, Visit visit) {
    const std::string prefix = path + "/";
    for (auto it = memoryDrive.nodes.lower_bound(prefix);
         it != memoryDrive.nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        visit(it->first);
    }
}

bool sameVolume(const std::string& a, const std::string& b) { return a.compare(0, ROOT_LENGTH, b, 0, ROOT_LENGTH) == 0; }

}  // namespace

bool isMemoryDriveSetting(const char* value) {
    // Asked of the drive map's setting by every DOS call on a path: compared
    // in place, the terminating NUL included.
    if (value == nullptr) return false;
    for (std::size_t i = 0; i < MEMORY_DRIVE_SETTING.size(); ++i) {
        if (value[i] != MEMORY_DRIVE_SETTING[i]) return false;
    }
    return value[MEMORY_DRIVE_SETTING.size()] == '\0';
}

std::string memoryDriveRoot(std::uint8_t drive) {
    return std::string(MEMORY_DRIVE_SETTING) + static_cast<char>('A' + drive);
}

bool isMemoryPath(std::string_view path) {
    // Every path call asks, for host paths as well: those start with '/' and
    // are told apart at their first byte.
    if (path.size() < ROOT_LENGTH) return false;
    for (std::size_t i = 0; i < MEMORY_DRIVE_SETTING.size(); ++i) {
        if (path[i] != MEMORY_DRIVE_SETTING[i]) return false;
    }
    const char letter = path[ROOT_LENGTH - 1];
    return letter >= 'A' && letter <= 'Z' && (path.size() == ROOT_LENGTH || path[ROOT_LENGTH] == '/');
}

void clearMemoryDrives() {
    for (auto& [path, node] : memoryDrive.nodes) dropNode(node);
    for (const MemoryOpen& spare : memoryDrive.spares) ::close(spare.fd);
    memoryDrive = MemoryDriveState{};
}

// The set-up calls write and read a file through the descriptor that keeps
// it, at explicit offsets (no open of their own; nobody reads the anchor's
// position).
bool isPrivateMemoryFile(const std::string& hostPath) {
    if (!isMemoryPath(hostPath)) return false;
    const MemoryNode* node = find(hostPath);
    return node != nullptr && !node->folder && !node->shared;
}

bool putMemoryFile(const std::string& hostPath, std::string_view bytes) {
    if (!isMemoryPath(hostPath)) return false;
    if (isRoot(hostPath)) return false;
    const MemoryNode* node = find(hostPath);
    if (node == nullptr) {
        const int anchor = makeFile(hostPath, 0666);
        if (anchor < 0) return false;
        MemoryNode& made = memoryDrive.nodes[hostPath];
        made.anchor = anchor;
        node = &made;
    }
    if (node->folder || !mayAccess(node->anchor, S_IWUSR)) return false;
    // Written over in place and cut after: the same bytes as a truncation
    // first, without handing the file's pages back to have them again. Only
    // a file that was longer needs the cut (a fuzz target puts a file of the
    // same size before every input).
    struct stat before;
    if (::fstat(node->anchor, &before) != 0) return false;
    std::size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = ::pwrite(node->anchor, bytes.data() + put, bytes.size() - put, static_cast<off_t>(put));
        if (n <= 0) return false;
        put += static_cast<std::size_t>(n);
    }
    if (before.st_size <= static_cast<off_t>(bytes.size())) return true;
    return ::ftruncate(node->anchor, static_cast<off_t>(bytes.size())) == 0;
}

bool readMemoryFile(const std::string& hostPath, std::string& bytes) {
    if (!isMemoryPath(hostPath)) return false;
    const MemoryNode* node = find(hostPath);
    if (node == nullptr || node->folder || !mayAccess(node->anchor, S_IRUSR)) return false;
    bytes.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::pread(node->anchor, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return n == 0;
}

bool makeMemoryFolder(const std::string& hostPath) {
    if (!isMemoryPath(hostPath) || isRoot(hostPath)) return isRoot(hostPath);
    if (const MemoryNode* node = find(hostPath)) return node->folder;
    if (!isFolderNode(parentOf(hostPath))) return false;
    MemoryNode folder;
    folder.folder = true;
    folder.folderId = memoryDrive.nextFolderId++;
    folder.made = std::time(nullptr);
    memoryDrive.nodes[hostPath] = folder;
    return true;
}

namespace drivefs {

int lstat(const std::string& path, struct stat& st) {
    if (!isMemoryPath(path)) return ::lstat(path.c_str(), &st);
    if (isRoot(path)) {
        folderStat(static_cast<ino_t>(path.back()), 0, st);
        return 0;
    }
    const MemoryNode* node = find(path);
    if (node == nullptr) return missing(path);
    if (node->folder) {
        folderStat(node->folderId, node->made, st);
        return 0;
    }
    return ::fstat(node->anchor, &st);
}

int exists(const std::string& path) {
    if (!isMemoryPath(path)) {
        struct stat st;
        return ::lstat(path.c_str(), &st);
    }
    if (isRoot(path) || find(path) != nullptr) return 0;
    return missing(path);
}

// A memory drive has no links: stat and lstat agree.
int stat(const std::string& path, struct stat& st) {
    return isMemoryPath(path) ? drivefs::lstat(path, st) : ::stat(path.c_str(), &st);
}

int open(const std::string& path, int flags, mode_t mode) {
    if (!isMemoryPath(path)) return ::open(path.c_str(), flags, mode);
    if (isRoot(path)) return failWith(EISDIR);
    if (const MemoryNode* node = find(path)) {
        if (node->folder) return failWith(EISDIR);
        if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return failWith(EEXIST);
        return reopen(node->anchor, flags);
    }
    if ((flags & O_CREAT) == 0) return missing(path);
    const int anchor = makeFile(path, mode);
    if (anchor < 0) return -1;
    const int fd = reopen(anchor, flags);
    if (fd < 0) {
        const int saved = errno;
        ::close(anchor);
        return failWith(saved);
    }
    memoryDrive.nodes[path].anchor = anchor;
    return fd;
}

int release(int fd, bool reusable, bool mayHoldLocks) {
    auto& opens = memoryDrive.handedOut;
    const auto it = std::find_if(opens.begin(), opens.end(), [fd](const MemoryOpen& o) { return o.fd == fd; });
    if (it == opens.end()) return ::close(fd);
    const MemoryOpen open = *it;
    opens.erase(it);
    // What a close would drop of the description: every lock it holds (the
    // whole file, the sharing markers far past the data included).
    struct flock all {};
    all.l_type = F_UNLCK;
    all.l_whence = SEEK_SET;
    if (!reusable || memoryDrive.spares.size() >= MAX_SPARE_OPENS || (mayHoldLocks && ::fcntl(fd, F_OFD_SETLK, &all) != 0)) {
        return ::close(fd);
    }
    memoryDrive.spares.push_back(open);
    return 0;
}

int unlink(const std::string& path) {
    if (!isMemoryPath(path)) return ::unlink(path.c_str());
    if (isRoot(path)) return failWith(EISDIR);
    const auto it = memoryDrive.nodes.find(path);
    if (it == memoryDrive.nodes.end()) return missing(path);
    if (it->second.folder) return failWith(EISDIR);
    // Opens of the file keep its contents, as on the host.
    dropNode(it->second);
    memoryDrive.nodes.erase(it);
    return 0;
}

int rename(const std::string& from, const std::string& to) {
    const bool fromMemory = isMemoryPath(from), toMemory = isMemoryPath(to);
    if (!fromMemory && !toMemory) return ::rename(from.c_str(), to.c_str());
    if (fromMemory != toMemory || !sameVolume(from, to)) return failWith(EXDEV);
    if (isRoot(from) || isRoot(to)) return failWith(EBUSY);
    const auto source = memoryDrive.nodes.find(from);
    if (source == memoryDrive.nodes.end()) return missing(from);
    if (!isFolderNode(parentOf(to))) return missing(to);
    if (from == to) return 0;
    const bool folder = source->second.folder;
    if (folder && to.compare(0, from.size() + 1, from + "/") == 0) return failWith(EINVAL);
    if (const auto target = memoryDrive.nodes.find(to); target != memoryDrive.nodes.end()) {
        if (folder && !target->second.folder) return failWith(ENOTDIR);
        if (!folder && target->second.folder) return failWith(EISDIR);
        if (folder) {
            bool empty = true;
            forEachChild(to, [&](const std::string&, const MemoryNode&) { empty = false; });
            if (!empty) return failWith(ENOTEMPTY);
        }
        dropNode(target->second);
        memoryDrive.nodes.erase(target);
    }
    std::vector<std::string> moving{from};
    if (folder) forEachBelow(from, [&](const std::string& path) { moving.push_back(path); });
    for (const std::string& path : moving) {
        auto entry = memoryDrive.nodes.extract(path);
        entry.key() = to + path.substr(from.size());
        memoryDrive.nodes.insert(std::move(entry));
    }
    return 0;
}

int visitFolder(const std::string& path, NameVisitor visit) {
    if (!isMemoryPath(path)) {
        DIR* dir = ::opendir(path.empty() ? "/" : path.c_str());
        if (dir == nullptr) return -1;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") visit(name);
        }
        ::closedir(dir);
        return 0;
    }
    if (!isFolderNode(path)) {
        if (find(path) != nullptr) return failWith(ENOTDIR);
        return missing(path);
    }
    forEachChild(path, [&](const std::string& child, const MemoryNode&) {
        visit(std::string_view(child).substr(path.size() + 1));
    });
    return 0;
}

int listFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    return visitFolder(path, [&](std::string_view name) { names.emplace_back(name); });
}

}  // namespace drivefs

}  // namespace pc
