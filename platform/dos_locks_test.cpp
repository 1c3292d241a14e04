#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/dos.h"
#include "platform/dos_test_drive.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::uint8_t SHARED = dos::open::READ_WRITE | dos::open::DENY_NONE;

// INT 21h 5Ch at register level: AL 0 lock, 1 unlock. AX on failure, else 0.
int int21Lock(std::uint8_t function, int handle, std::uint32_t offset, std::uint32_t length) {
    pc::Registers regs;
    regs.ax = static_cast<std::uint16_t>(0x5C00 | function);
    regs.bx = static_cast<std::uint16_t>(handle);
    regs.cx = static_cast<std::uint16_t>(offset >> 16);
    regs.dx = static_cast<std::uint16_t>(offset);
    regs.si = static_cast<std::uint16_t>(length >> 16);
    regs.di = static_cast<std::uint16_t>(length);
    pc::softwareInterrupt(0x21, regs);
    return regs.carry() ? regs.ax : 0;
}

// The error code of a lock call: 0 when it succeeded.
int outcome(int result) { return result == 0 ? 0 : dos::getExtendedError().code; }

// A second process (another node) that opens the file, locks a region
// through INT 21h and holds it until told to go; with `closeFirst` it closes
// its handle after locking and keeps running.
class LockHolder {
public:
    LockHolder(const std::string& path, std::uint32_t offset, std::uint32_t length, bool closeFirst = false) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int h = dos::openFile(path.c_str(), SHARED);
            const bool locked = h >= 0 && int21Lock(0, h, offset, length) == 0;
            if (closeFirst) dos::closeHandle(h);
            const char answer = locked ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);   // no unlock: the locks go with the process
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        char answer = 'n';
        locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { end(); }
    void end() {
        if (releaseFd_ >= 0) ::close(releaseFd_);
        releaseFd_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool locked_ = false;
};

// Drive D: on a host folder or in memory: a region lock is the same host
// lock on either.
class DosLockTest : public dostest::DosFixture, public testing::TestWithParam<dostest::DriveKind> {
protected:
    DosLockTest() : DosFixture(GetParam()) {}
    void SetUp() override {
        setUpDrive();
        ASSERT_TRUE(write("DATA", std::string(200, 'd')));
    }
    void TearDown() override { tearDownDrive(); }
    int openData() const { return dos::openFile("D:\\DATA", SHARED); }

    // A read or write of `count` bytes at `at`: the count, or -error.
    static int readAt(int h, std::uint32_t at, std::uint16_t count) {
        char buffer[256];
        dos::seekHandle(h, static_cast<std::int32_t>(at), dos::seek::FROM_START);
        const std::int32_t n = dos::readHandle(h, buffer, count);
        return n >= 0 ? n : -dos::getExtendedError().code;
    }
    static int writeAt(int h, std::uint32_t at, std::uint16_t count) {
        const std::string bytes(count, 'w');
        dos::seekHandle(h, static_cast<std::int32_t>(at), dos::seek::FROM_START);
        const std::int32_t n = dos::writeHandle(h, bytes.data(), count);
        return n >= 0 ? n : -dos::getExtendedError().code;
    }

};

INSTANTIATE_TEST_SUITE_P(Drives, DosLockTest, dostest::BOTH_DRIVES, dostest::driveName);

TEST_P(DosLockTest, AnotherProcessesRegionRefusesLocksReadsAndWrites) {
    LockHolder other(d("DATA"), 50, 50);   // bytes 50-99
    ASSERT_TRUE(other.locked());
    const int h = openData();
    ASSERT_GE(h, 0);

    struct LockCase {
        const char* name;
        std::uint32_t offset, length;
        int code;
    };
    const LockCase locks[] = {
        {"just before", 0, 50, 0},
        {"its first byte", 49, 2, 33},
        {"its last byte", 99, 1, 33},
        {"inside", 60, 10, 33},
        {"all of it and more", 0, 0xFFFFFFFF, 33},
        {"just after", 100, 10, 0},
        {"past the end of the file", 1000, 10, 0},
    };
    for (const LockCase& c : locks) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(dos::lockRegion(h, c.offset, c.length)), c.code);
        if (c.code == 0) { EXPECT_EQ(dos::unlockRegion(h, c.offset, c.length), 0); }
    }

    struct AccessCase {
        const char* name;
        bool write;
        std::uint32_t at;
        std::uint16_t count;
        int result;
    };
    const AccessCase accesses[] = {
        {"read before it", false, 0, 50, 50},
        {"read into it", false, 40, 20, -33},
        {"read across it", false, 0, 200, -33},
        {"read after it", false, 100, 100, 100},
        {"write its last byte", true, 99, 1, -33},
        {"write after it", true, 100, 5, 5},
        {"write before it", true, 45, 5, 5},
    };
    for (const AccessCase& c : accesses) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.write ? writeAt(h, c.at, c.count) : readAt(h, c.at, c.count), c.result);
    }
    writeAt(h, 60, 1);
    const dos::ExtendedError e = dos::getExtendedError();
    EXPECT_EQ(e.code, 33);
    EXPECT_EQ(e.errorClass, dos::errclass::LOCKED);
    EXPECT_EQ(e.action, dos::action::DELAYED_RETRY);

    // The locks went with the process, though it never unlocked.
    other.end();
    EXPECT_EQ(readAt(h, 0, 200), 200);
    EXPECT_EQ(dos::lockRegion(h, 50, 50), 0);
    EXPECT_EQ(read("DATA").substr(45, 60),
              std::string(5, 'w') + std::string(50, 'd') + std::string(5, 'w'));
}

TEST_P(DosLockTest, ClosingTheHandleReleasesItsLocks) {
    LockHolder other(d("DATA"), 0, 10, true);
    ASSERT_TRUE(other.locked());
    const int h = openData();
    EXPECT_EQ(dos::lockRegion(h, 0, 10), 0);
}

TEST_P(DosLockTest, LocksOfOneProgramAsDosKeepsThem) {
    const int h = openData();
    ASSERT_GE(h, 0);
    EXPECT_EQ(int21Lock(0, h, 10, 20), 0);

    // DOS refuses an overlap even with the open's own lock, and unlocks only
    // a region exactly as it was locked.
    EXPECT_EQ(int21Lock(0, h, 29, 5), 33);
    EXPECT_EQ(int21Lock(1, h, 10, 10), 33);
    EXPECT_EQ(int21Lock(1, h, 10, 21), 33);
    EXPECT_EQ(int21Lock(2, h, 10, 20), 1);   // no such subfunction

    // A second open of the file in this program is another owner.
    const int second = openData();
    ASSERT_GE(second, 0);
    EXPECT_EQ(readAt(second, 15, 1), -33);
    EXPECT_EQ(outcome(dos::lockRegion(second, 0, 11)), 33);

    // A duplicate shares the locks: it reads and writes the region, and
    // closing it leaves them in place.
    const int copy = dos::duplicateHandle(h);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(writeAt(copy, 10, 20), 20);
    EXPECT_EQ(readAt(h, 10, 20), 20);
    EXPECT_EQ(dos::closeHandle(copy), 0);
    EXPECT_EQ(readAt(second, 15, 1), -33);

    // Unlocked through a duplicate, then locked again and dropped by closing
    // the last handle of the open.
    const int copy2 = dos::duplicateHandle(h);
    EXPECT_EQ(int21Lock(1, copy2, 10, 20), 0);
    EXPECT_EQ(readAt(second, 15, 1), 1);
    EXPECT_EQ(int21Lock(1, h, 10, 20), 33);   // nothing left to unlock
    EXPECT_EQ(int21Lock(0, h, 10, 20), 0);
    dos::closeHandle(copy2);
    dos::closeHandle(h);
    EXPECT_EQ(readAt(second, 15, 1), 1);
    EXPECT_EQ(dos::lockRegion(second, 10, 20), 0);
}

// A create (compatibility mode) and a deny-all open keep every other node
// out, so no other process can lock a region of the file; the regions of
// this program's other opens of it still bar its reads and writes.
TEST_P(DosLockTest, OpensThatKeepOthersOutMeetTheirOwnProgramsRegions) {
    struct Case {
        const char* file;
        int (*open)();
        bool secondOpen;   // whether this program may open the file again beside it
    };
    const Case cases[] = {
        {"NEW", [] { return dos::createFile("D:\\NEW", 0); }, true},
        {"NEWER", [] { return dos::createNewFile("D:\\NEWER", 0); }, true},
        {"DATA", [] { return dos::openFile("D:\\DATA", dos::open::READ_WRITE | dos::open::DENY_ALL); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const int h = c.open();
        ASSERT_GE(h, 0);
        ASSERT_EQ(writeAt(h, 0, 200), 200);
        {
            LockHolder other(d(c.file), 0, 10);
            EXPECT_FALSE(other.locked()) << "no other node opens it";
        }
        const int second = dos::openFile((std::string("D:\\") + c.file).c_str(), SHARED);
        ASSERT_EQ(second >= 0, c.secondOpen);
        if (second >= 0) {
            ASSERT_EQ(dos::lockRegion(second, 50, 50), 0);
            EXPECT_EQ(readAt(h, 40, 20), -33);
            EXPECT_EQ(writeAt(h, 99, 1), -33);
            EXPECT_EQ(writeAt(h, 100, 5), 5);
            EXPECT_EQ(readAt(h, 0, 50), 50);
            ASSERT_EQ(dos::unlockRegion(second, 50, 50), 0);
            dos::closeHandle(second);
        }
        EXPECT_EQ(writeAt(h, 50, 50), 50);
        EXPECT_EQ(readAt(h, 0, 200), 200);
        dos::closeHandle(h);
    }
}

TEST_P(DosLockTest, RegionsOfNoBytesAndHandlesWithNoRegions) {
    const int h = openData();
    EXPECT_EQ(dos::lockRegion(h, 50, 0), 0);   // bars nothing, not "to the end" as on the host
    const int second = openData();
    EXPECT_EQ(readAt(second, 0, 200), 200);
    EXPECT_EQ(dos::lockRegion(second, 0, 200), 0);
    EXPECT_EQ(dos::unlockRegion(h, 50, 0), 0);

    EXPECT_EQ(outcome(dos::lockRegion(dos::PRN_HANDLE, 0, 1)), 1);
    EXPECT_EQ(outcome(dos::lockRegion(19, 0, 1)), 6);
    EXPECT_EQ(outcome(dos::unlockRegion(-1, 0, 1)), 6);
}

}  // namespace
