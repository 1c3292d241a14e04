// Fuzzes the DOS path mapper with any bytes a board's files or a caller can
// put in a path: whatever it is given, a path it maps names a place inside a
// mapped drive's root (or a device), never a host file outside them.
//
// Drive C: is a small board in a temporary host folder, drive D: a memory
// drive with the same folders; the program runs from C:'s QVX folder. Input:
// byte 0 bit 0 maps for a create; the rest is split at its NULs into paths.
// A path that starts with '/' is a host path by design and stands as it is:
// those are skipped. For each mapped path: it lies below C:'s root or D:'s,
// or is the host's null device or terminal for a device name; it has no "."
// or ".." component and no empty one, so that no host lookup of it can climb.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/memory_drive.h"

namespace {

std::string hostRoot;                                  // C:, resolved as the mapper resolves it
int boardFolder = -1;                                  // C:\QVX, the program's current folder
int fuzzerFolder = -1;                                 // where libFuzzer keeps its relative paths
const std::string memoryRoot = pc::memoryDriveRoot(3);   // D:

constexpr const char* BOARD_FOLDERS[] = {"QVX", "QVX/MAIN", "QVX/Node 1", "TEXT"};
constexpr const char* BOARD_FILES[] = {"QVX/MAIN/QUORVEX.DAT", "QVX/MAIN/CNAMES", "QVX/MAIN/cnames.@@@", "TEXT/news"};

void check(bool ok, const char* what, std::string_view dosPath, const std::string& host) {
    if (ok) return;
    std::fprintf(stderr, "paths_fuzz: %s\n  DOS path: ", what);
    for (const char c : dosPath) std::fprintf(stderr, "%02X ", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n  host path: %s\n", host.c_str());
    std::abort();
}

bool below(const std::string& root, const std::string& path) {
    return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

// No component of what follows the root is empty, "." or "..".
bool plainComponents(const std::string& root, const std::string& path) {
    std::size_t at = root.size();
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at + 1), path.size());
        const std::string_view part = std::string_view(path).substr(at + 1, end - at - 1);
        if (part.empty() || part == "." || part == "..") return false;
        at = end;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/qvxpaths-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    char real[PATH_MAX];
    if (realpath(made, real) == nullptr) std::abort();
    hostRoot = real;
    // The host drive's folder goes when the run ends (libFuzzer leaves
    // through exit, also after a crash report).
    std::atexit([] { std::filesystem::remove_all(hostRoot); });
    for (const char* folder : BOARD_FOLDERS) {
        mkdir((hostRoot + "/" + folder).c_str(), 0755);
        pc::makeMemoryFolder(memoryRoot + "/" + folder);
    }
    for (const char* file : BOARD_FILES) {
        if (FILE* f = std::fopen((hostRoot + "/" + file).c_str(), "w")) std::fclose(f);
        pc::putMemoryFile(memoryRoot + "/" + file, "");
    }
    // Only the two drives: no other letter may map anywhere.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string name = std::string("DOS_DRIVE_") + letter;
        unsetenv(name.c_str());
    }
    setenv("DOS_DRIVE_C", hostRoot.c_str(), 1);
    setenv("DOS_DRIVE_D", pc::MEMORY_DRIVE_SETTING.data(), 1);
    setenv("DOS_CONSOLE", "none", 1);
    // The program's current folder is C:\QVX while an input runs, and the
    // fuzzer's own again after it: libFuzzer's corpus paths may be relative.
    boardFolder = open((hostRoot + "/QVX").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fuzzerFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (boardFolder < 0 || fuzzerFolder < 0) std::abort();
    pc::boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool forCreate = (data[0] & 1) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (fchdir(boardFolder) != 0) std::abort();
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find('\0', start), rest.size());
        const std::string path(rest.substr(start, end - start));
        start = end + 1;
        if (!path.empty() && path.front() == '/') continue;
        std::string host;
        if (dos::mapPath(path.c_str(), forCreate, host) != 0) continue;
        if (!dos::deviceName(path.c_str()).empty()) {
            check(host == "/dev/null" || host == "/dev/tty", "a device maps to a host file", path, host);
            continue;
        }
        // A device name as the last name before a closing separator.
        if (host == "/dev/null" || host == "/dev/tty") continue;
        const std::string& root = below(hostRoot, host) ? hostRoot : memoryRoot;
        check(below(root, host), "a path maps outside the mapped roots", path, host);
        check(plainComponents(root, host), "a mapped path has an empty, dot or dot-dot component", path, host);
    }
    if (fchdir(fuzzerFolder) != 0) std::abort();
    return 0;
}
