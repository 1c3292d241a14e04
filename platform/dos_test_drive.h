// The drive the DOS tests run on: a temporary host folder or a memory drive,
// as drive D:, with helpers that reach its files without DOS. The DOS tests
// run on both, so that a fault fuzzing finds on the memory drive is a fault
// of the code, not of the drive.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/memory_drive.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace dostest {

enum class DriveKind { HOST_FOLDER, MEMORY };

// A fresh PC with drive D: on a temporary folder or in memory. The helpers
// reach the drive's files without DOS, by their names below its root.
class DosFixture {
protected:
    explicit DosFixture(DriveKind kind) : kind_(kind) {}
    void setUpDrive() {
        pc::clearSettingOverrides();
        pc::clearMemoryDrives();
        pc::overrideSetting("DRIVE_D", onMemory() ? pc::MEMORY_DRIVE_SETTING.data() : dir.path().c_str());
        pc::boot();
    }
    void tearDownDrive() {
        pc::boot();   // closes what a failing test left open
        pc::clearSettingOverrides();
        pc::clearMemoryDrives();
    }
    bool onMemory() const { return kind_ == DriveKind::MEMORY; }
    std::string d(const std::string& name) const { return "D:\\" + name; }
    // The drive's root as the path mapper names it.
    std::string root() const {
        if (onMemory()) return pc::memoryDriveRoot(3);
        char real[4096];
        return ::realpath(dir.path().c_str(), real) != nullptr ? std::string(real) : dir.path();
    }
    std::string host(const std::string& name) const { return onMemory() ? root() + "/" + name : dir.file(name); }
    bool write(const std::string& name, const std::string& bytes) const {
        return onMemory() ? pc::putMemoryFile(host(name), bytes) : testsupport::writeWholeFile(dir.file(name), bytes);
    }
    std::string read(const std::string& name) const {
        std::string bytes;
        if (onMemory()) return pc::readMemoryFile(host(name), bytes) ? bytes : std::string();
        return testsupport::readWholeFile(dir.file(name));
    }
    bool exists(const std::string& name) const {
        struct stat st;
        return pc::drivefs::lstat(host(name), st) == 0;
    }
    bool makeFolder(const std::string& name) const {
        return onMemory() ? pc::makeMemoryFolder(host(name)) : ::mkdir(dir.file(name).c_str(), 0755) == 0;
    }
    // The host's mode bits of a file (the read-only attribute is its write bits).
    bool setMode(const std::string& name, mode_t mode) const {
        if (!onMemory()) return ::chmod(dir.file(name).c_str(), mode) == 0;
        const int fd = pc::drivefs::open(host(name), O_RDONLY | O_CLOEXEC);
        const bool done = fd >= 0 && ::fchmod(fd, mode) == 0;
        if (fd >= 0) ::close(fd);
        return done;
    }

    testsupport::TempDir dir;

private:
    DriveKind kind_;
};

inline std::string driveName(const ::testing::TestParamInfo<DriveKind>& info) {
    return info.param == DriveKind::MEMORY ? "Memory" : "HostFolder";
}

inline const auto BOTH_DRIVES = ::testing::Values(DriveKind::HOST_FOLDER, DriveKind::MEMORY);

}  // namespace dostest
