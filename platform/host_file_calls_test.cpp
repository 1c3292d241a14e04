// What a board operation costs in host calls that go to the file server on
// a network file system (an open, a lock, a lock test), counted for each
// DOS call; opens that meet a stale name; no open granted where the host
// refuses the locks that keep sharing.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/dos.h"
#include "platform/dos_test_drive.h"
#include "platform/faults.h"
#include "platform/host_file_calls.h"
#include "platform/machine.h"

namespace {

using namespace dos::open;

// On a host folder: a memory drive's files are no network's.
class HostFileCallsTest : public dostest::DosFixture, public ::testing::Test {
protected:
    HostFileCallsTest() : DosFixture(dostest::DriveKind::HOST_FOLDER) {}
    void SetUp() override {
        setUpDrive();
        ASSERT_TRUE(write("F", std::string(512, 'x')));
        ASSERT_TRUE(write("G", "g"));
    }
    void TearDown() override { tearDownDrive(); }
    std::string path(const char* name) const { return d(name); }
};

struct Counts {
    std::uint64_t opens, lockSets, lockTests;
};

struct CallCase {
    const char* name;
    // Done first, not counted (the file already open elsewhere, a handle to read).
    std::function<int(const std::string&)> before;
    std::function<bool(const std::string&, int)> call;
    Counts expected;
};

const auto NOTHING = [](const std::string&) { return -1; };
const auto READER = [](const std::string& f) { return dos::openFile(f.c_str(), READ | DENY_NONE); };

// Every open takes the gate when its descriptor can write (root's can), a
// byte in each region its mode marks, and asks once whether any other open
// holds the file; only when one does are the conflicting regions asked. A
// read or write asks once for another open's region lock over its bytes.
// Close asks nothing: the host drops the open's locks with its descriptor.
const CallCase CALL_CASES[] = {
    {"a reader's open, nobody else on the file", NOTHING,
     [](const std::string& f, int) { return dos::openFile(f.c_str(), READ | DENY_NONE) >= 0; }, {1, 4, 1}},
    {"a writer's open that denies writes", NOTHING,
     [](const std::string& f, int) { return dos::openFile(f.c_str(), READ_WRITE | DENY_WRITE) >= 0; }, {1, 6, 1}},
    {"a create", NOTHING, [](const std::string& f, int) { return dos::createFile((f + "NEW").c_str(), 0) >= 0; },
     {1, 6, 1}},
    {"a reader's open beside another reader", READER,
     [](const std::string& f, int) { return dos::openFile(f.c_str(), READ | DENY_NONE) >= 0; }, {1, 4, 3}},
    {"a read of 128 bytes", READER,
     [](const std::string&, int h) {
         char block[128];
         return dos::readHandle(h, block, sizeof block) == 128;
     },
     {0, 0, 1}},
    {"a write of 64 bytes", [](const std::string& f) { return dos::openFile(f.c_str(), READ_WRITE | DENY_NONE); },
     [](const std::string&, int h) { return dos::writeHandle(h, std::string(64, 'y').data(), 64) == 64; }, {0, 0, 1}},
    {"a close", READER, [](const std::string&, int h) { return dos::closeHandle(h) == 0; }, {0, 0, 0}},
    {"a region locked and unlocked", READER,
     [](const std::string&, int h) { return dos::lockRegion(h, 0, 64) == 0 && dos::unlockRegion(h, 0, 64) == 0; },
     {0, 2, 0}},
    {"a delete", NOTHING, [](const std::string& f, int) { return dos::deleteFile(f.c_str()) == 0; }, {1, 2, 1}},
    {"a rename", NOTHING, [](const std::string& f, int) { return dos::renameFile(f.c_str(), (f + "2").c_str()) == 0; },
     {1, 2, 1}},
};

TEST_F(HostFileCallsTest, EachDosCallMakesTheRoundTripsItNeedsAndNoMore) {
    for (const CallCase& c : CALL_CASES) {
        SCOPED_TRACE(c.name);
        pc::boot();
        std::filesystem::remove(dir.file("F2"));
        ASSERT_TRUE(write("F", std::string(512, 'x')));
        const int handle = c.before(path("F"));
        pc::hostFileCalls = pc::HostFileCalls{};
        EXPECT_TRUE(c.call(path("F"), handle));
        EXPECT_EQ(pc::hostFileCalls.opens, c.expected.opens);
        EXPECT_EQ(pc::hostFileCalls.lockSets, c.expected.lockSets);
        EXPECT_EQ(pc::hostFileCalls.lockTests, c.expected.lockTests);
        EXPECT_EQ(pc::hostFileCalls.probes, 0u);
    }
}

// A name another machine's node renamed a new file over fails with ESTALE
// until the client looks it up again: the open looks again.
TEST_F(HostFileCallsTest, AnOpenThatMeetsAStaleNameLooksAgain) {
    pc::Fault stale;
    stale.kind = pc::FaultKind::HOST_OPEN;
    stale.effect = pc::FaultEffect::HOST_ERRNO;
    stale.hostErrno = ESTALE;
    stale.count = 3;
    pc::injectFault(stale);
    pc::hostFileCalls = pc::HostFileCalls{};
    const int h = dos::openFile(path("F").c_str(), READ | DENY_WRITE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(pc::hostFileCalls.opens, 4u);
    char first[4];
    EXPECT_EQ(dos::readHandle(h, first, sizeof first), 4);
    EXPECT_EQ(std::string(first, 4), "xxxx");
}

TEST_F(HostFileCallsTest, ANameStillStaleAfterTheTriesIsReportedNotTakenForMissing) {
    pc::Fault stale;
    stale.kind = pc::FaultKind::HOST_OPEN;
    stale.effect = pc::FaultEffect::HOST_ERRNO;
    stale.hostErrno = ESTALE;
    stale.persistent = true;
    pc::injectFault(stale);
    pc::hostFileCalls = pc::HostFileCalls{};
    EXPECT_LT(dos::openFile(path("F").c_str(), READ | DENY_NONE), 0);
    EXPECT_EQ(pc::hostFileCalls.opens, 4u);
    EXPECT_NE(dos::getExtendedError().code, dos::error::FILE_NOT_FOUND);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::GENERAL_FAILURE);
    pc::clearFaults();
    EXPECT_GE(dos::openFile(path("F").c_str(), READ | DENY_NONE), 0);
}

// Where the host refuses the locks, an open is refused (DOS's answer when
// SHARE cannot record it) rather than granted with no guard against the
// other nodes; nothing of it is left behind.
TEST_F(HostFileCallsTest, AnOpenTheHostRefusesLocksForIsRefusedNotGrantedUnguarded) {
    for (const std::uint8_t code : {std::uint8_t(READ | DENY_NONE), std::uint8_t(READ_WRITE | DENY_ALL)}) {
        SCOPED_TRACE(static_cast<int>(code));
        pc::boot();
        pc::Fault noLocks;
        noLocks.kind = pc::FaultKind::HOST_LOCK;
        noLocks.effect = pc::FaultEffect::HOST_ERRNO;
        noLocks.hostErrno = ENOLCK;
        noLocks.persistent = true;
        pc::injectFault(noLocks);
        EXPECT_LT(dos::openFile(path("F").c_str(), code), 0);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_BUFFER_EXCEEDED);
        EXPECT_LT(dos::createFile(path("NEW").c_str(), 0), 0);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::SHARING_BUFFER_EXCEEDED);
        pc::clearFaults();
        const int h = dos::openFile(path("F").c_str(), READ_WRITE | DENY_ALL);
        EXPECT_GE(h, 0) << "a refused open left a marker behind";
        dos::closeHandle(h);
    }
}

}  // namespace
