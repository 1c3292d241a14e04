// What the host-file fuzz targets share: drive C: in memory (no disk, no
// scratch folder left behind), the virtual clock, a quiet standard output,
// exits that come back as an exception, and the checks that nothing outside
// the named files is touched.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "door/program_reset.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/memory_drive.h"
#include "platform/settings.h"
#include "tests/support/program_end.h"

namespace hostfuzz {

using testsupport::ProgramEnded;
using testsupport::throwOnExit;

// The memory drive's root, as its files are named outside DOS.
inline const std::string& folder() {
    static const std::string root = pc::memoryDriveRoot(2);
    return root;
}

inline void initialize() {
    pc::overrideSetting("DRIVE_C", pc::MEMORY_DRIVE_SETTING.data());
    pc::useVirtualClock(pc::DosDate{2026, 1, 1, 4}, pc::DosTime{12, 0, 0, 0});
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);   // standard error stays: the fuzzer reports there
    close(quiet);
}

// Each input's program start: the PC booted and every module reset, then
// exits that come back. The hook goes after the reset: a boot drops it, as a
// program started afresh has none.
inline void startProgram() {
    resetProgramState();
    pc::setTerminateHook(throwOnExit);
}

// The DOS path of a file of the drive, for the library.
inline std::string pathOf(const char* name) { return std::string("C:\\") + name; }

inline void writeFile(const char* name, const std::string& bytes) { pc::putMemoryFile(folder() + "/" + name, bytes); }

inline std::string readFile(const char* name) {
    std::string bytes;
    return pc::readMemoryFile(folder() + "/" + name, bytes) ? bytes : std::string();
}

// The names in the folder; a run may leave only the file it was given.
inline std::set<std::string> folderNames() {
    std::vector<std::string> names;
    pc::drivefs::listFolder(folder(), names);
    return std::set<std::string>(names.begin(), names.end());
}

inline void require(bool condition) {
    if (!condition) std::abort();
}

inline void requireOnlyFile(const char* name) { require(folderNames() == std::set<std::string>{name}); }

}  // namespace hostfuzz
