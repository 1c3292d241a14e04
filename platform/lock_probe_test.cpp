// The start-up lock probe: a folder whose file system keeps OFD locks
// between opens passes and keeps nothing of the probe; one that refuses them
// is named with the reason; each file system is asked once.
#include "platform/lock_probe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/faults.h"
#include "platform/host_file_calls.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

class LockProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::clearSettingOverrides();
        pc::clearFaults();
        pc::lockProbeState = pc::LockProbeState{};
        pc::hostFileCalls = pc::HostFileCalls{};
    }
    void TearDown() override {
        pc::clearFaults();
        pc::clearSettingOverrides();
        pc::lockProbeState = pc::LockProbeState{};
    }
    static void refuseLocks(std::uint32_t skip, int hostErrno) {
        pc::Fault f;
        f.kind = pc::FaultKind::LOCK_PROBE;
        f.effect = pc::FaultEffect::HOST_ERRNO;
        f.hostErrno = hostErrno;
        f.skip = skip;
        pc::injectFault(f);
    }
    testsupport::TempDir dir;
};

bool isEmptyFolder(const std::string& path) { return std::filesystem::is_empty(path); }

TEST_F(LockProbeTest, AFolderOnALocalDiskKeepsTheLocksAndKeepsNothingOfTheProbe) {
    const pc::LockProbeResult r = pc::probeFolderLocks(dir.path());
    EXPECT_EQ(r.outcome, pc::LockProbeOutcome::KEPT) << r.detail;
    EXPECT_TRUE(isEmptyFolder(dir.path()));
    // Two opens and the removal of the file, a lock, the second open's try and its test.
    EXPECT_EQ(pc::hostFileCalls.probes, 6u);
}

// Each of the three lock calls refused in turn.
TEST_F(LockProbeTest, ALockTheHostRefusesFailsTheProbeWithTheReason) {
    for (std::uint32_t call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        pc::clearFaults();
        refuseLocks(call, ENOLCK);
        const pc::LockProbeResult r = pc::probeFolderLocks(dir.path());
        EXPECT_EQ(r.outcome, pc::LockProbeOutcome::REFUSED);
        EXPECT_EQ(r.hostErrno, ENOLCK);
        EXPECT_NE(r.detail.find("No locks available"), std::string::npos) << r.detail;
        EXPECT_TRUE(isEmptyFolder(dir.path()));
    }
}

TEST_F(LockProbeTest, AFolderNoProbeFileCanBeMadeInIsNotProbed) {
    const pc::LockProbeResult r = pc::probeFolderLocks(dir.file("missing"));
    EXPECT_EQ(r.outcome, pc::LockProbeOutcome::NOT_PROBED);
    EXPECT_EQ(r.hostErrno, ENOENT);
}

TEST_F(LockProbeTest, TheRefusalNamesTheFolderAndItsSetting) {
    pc::overrideSetting("DRIVE_C", dir.path().c_str());
    refuseLocks(0, EOPNOTSUPP);
    std::string message;
    EXPECT_FALSE(pc::boardFoldersKeepLocks(message));
    EXPECT_NE(message.find("Board folder " + dir.path() + " (DOS_DRIVE_C=" + dir.path() + ")"), std::string::npos)
        << message;
    EXPECT_NE(message.find("not starting"), std::string::npos) << message;
}

// A memory drive is no file system of the host's; the folders of two drives
// on one file system, and the current folder beside them, make one probe.
TEST_F(LockProbeTest, EachFileSystemIsProbedOncePerProcess) {
    testsupport::TempDir other;
    pc::overrideSetting("DRIVE_C", dir.path().c_str());
    pc::overrideSetting("DRIVE_D", other.path().c_str());
    pc::overrideSetting("DRIVE_M", "mem:");
    std::string message;
    EXPECT_TRUE(pc::boardFoldersKeepLocks(message)) << message;
    const std::uint64_t first = pc::hostFileCalls.probes;
    EXPECT_GE(first, 6u);
    EXPECT_TRUE(pc::boardFoldersKeepLocks(message)) << message;
    EXPECT_EQ(pc::hostFileCalls.probes, first);
    pc::boot();   // a new boot asks no file system already asked
    EXPECT_EQ(pc::hostFileCalls.probes, 0u);
}

// An OFD lock has no owning process: F_OFD_GETLK reports -1 as its pid, and
// a network file system reports whatever its server knows. Whose a lock is
// is told by where it lies (dos_files.cpp), so no code may read the field;
// setting it to 0, as the OFD calls require, is the only use.
TEST(LockOwners, NoCodeReadsTheProcessIdOfALock) {
    const std::regex use("l_pid");
    const std::regex setToZero("\\.l_pid = 0;");
    std::vector<std::string> readers;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QVX_SOURCE_DIR)) {
        const std::string path = entry.path().string();
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h") || path.find("/build") != std::string::npos ||
            path.ends_with("lock_probe_test.cpp")) {
            continue;
        }
        std::ifstream in(path);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (std::regex_search(line, use) && !std::regex_search(line, setToZero)) {
                readers.push_back(path + ":" + std::to_string(number) + ": " + line);
            }
        }
    }
    std::ostringstream list;
    for (const std::string& r : readers) list << r << "\n";
    EXPECT_TRUE(readers.empty()) << list.str();
}

}  // namespace
