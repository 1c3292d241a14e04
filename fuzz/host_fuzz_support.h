// What the host-file fuzz targets share: a scratch host folder as drive C:,
// the virtual clock, a quiet standard output, exits that come back as an
// exception, and the checks that nothing outside the named files is touched.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/settings.h"

namespace hostfuzz {

struct ProgramEnded {
    int status;
};
[[noreturn]] inline void throwOnExit(int status) { throw ProgramEnded{status}; }

inline std::string& folder() {
    static std::string path;
    return path;
}

inline void initialize() {
    char pattern[] = "/tmp/qvxhostfuzz-XXXXXX";
    folder() = mkdtemp(pattern);
    pc::overrideSetting("DRIVE_C", folder().c_str());
    pc::useVirtualClock(pc::DosDate{2026, 1, 1, 4}, pc::DosTime{12, 0, 0, 0});
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);   // standard error stays: the fuzzer reports there
    close(quiet);
    pc::setTerminateHook(throwOnExit);
}

inline std::string pathOf(const char* name) { return folder() + "/" + name; }

inline void writeFile(const char* name, const std::string& bytes) {
    std::ofstream(pathOf(name), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const char* name) {
    std::ifstream in(pathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in the folder; a run may leave only the file it was given.
inline std::set<std::string> folderNames() {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder().c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

inline void require(bool condition) {
    if (!condition) std::abort();
}

inline void requireOnlyFile(const char* name) { require(folderNames() == std::set<std::string>{name}); }

}  // namespace hostfuzz
