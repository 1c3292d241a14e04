#include "platform/memory_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// Drive C: in memory, run from a host folder that lies on no drive.
class MemoryDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::clearSettingOverrides();
        pc::clearMemoryDrives();
        pc::overrideSetting("DRIVE_C", pc::MEMORY_DRIVE_SETTING.data());
        pc::boot();
        ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
        ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(saved), 0);
        pc::boot();
        pc::clearSettingOverrides();
        pc::clearMemoryDrives();
    }
    bool cwdIsEmpty() const {
        DIR* dir = ::opendir(cwd.path().c_str());
        int entries = 0;
        while (const dirent* e = ::readdir(dir)) entries += e->d_name[0] != '.';
        ::closedir(dir);
        return entries == 0;
    }
    static std::string contents(const std::string& path) {
        std::string bytes;
        return pc::readMemoryFile(path, bytes) ? bytes : std::string("<none>");
    }

    TempDir cwd;
    char saved[4096] = {};
};

TEST_F(MemoryDriveTest, FilesOfEveryCallStayInMemory) {
    // Relative paths start at the memory drive's root, not the host's folder.
    const int h = dos::createFile("CNAMES.NEW", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos::writeHandle(h, "names", 5), 5);
    EXPECT_EQ(dos::commitHandle(h), 0);
    EXPECT_EQ(dos::closeHandle(h), 0);
    std::string host;
    ASSERT_EQ(dos::mapPath("cnames.new", false, host), 0);
    EXPECT_EQ(host, "mem:C/CNAMES.NEW");
    EXPECT_EQ(dos::renameFile("C:\\CNAMES.NEW", "\\CNAMES.TMP"), 0);
    ASSERT_TRUE(pc::putMemoryFile("mem:C/CNAMES", "old"));
    EXPECT_EQ(dos::replaceFile("CNAMES.TMP", "C:CNAMES"), 0);
    EXPECT_EQ(contents("mem:C/CNAMES"), "names");
    EXPECT_EQ(contents("mem:C/CNAMES.TMP"), "<none>");
    std::uint8_t dta[dos::FIND_DATA_SIZE] = {};
    dos::setTransferArea(dta);
    ASSERT_EQ(dos::findFirst("C:\\*.*", 0), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(dta + dos::FIND_NAME), "CNAMES");
    EXPECT_EQ(dta[dos::FIND_SIZE], 5);
    EXPECT_EQ(dos::findNext(), -1);
    EXPECT_EQ(dos::deleteFile("CNAMES"), 0);
    EXPECT_EQ(dos::openFile("C:\\CNAMES", dos::open::READ), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::FILE_NOT_FOUND);
    EXPECT_TRUE(cwdIsEmpty());
}

TEST_F(MemoryDriveTest, ADeletedFileStaysReadableThroughItsOpenHandles) {
    ASSERT_TRUE(pc::putMemoryFile("mem:C/LOG", "kept"));
    const int h = dos::openFile("C:\\LOG", dos::open::READ | dos::open::DENY_NONE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos::deleteFile("C:\\LOG"), 0);   // our own open: no other process holds it
    char buffer[8] = {};
    EXPECT_EQ(dos::readHandle(h, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "kept");
    // A new file of the same name is another file.
    ASSERT_TRUE(pc::putMemoryFile("mem:C/LOG", "new"));
    EXPECT_EQ(dos::seekHandle(h, 0, dos::seek::FROM_START), 0);
    EXPECT_EQ(dos::readHandle(h, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "kept");
    EXPECT_EQ(dos::closeHandle(h), 0);
}

TEST_F(MemoryDriveTest, FoldersMoveWithWhatTheyHold) {
    ASSERT_TRUE(pc::makeMemoryFolder("mem:C/QVX"));
    ASSERT_TRUE(pc::makeMemoryFolder("mem:C/QVX/MAIN"));
    ASSERT_TRUE(pc::putMemoryFile("mem:C/QVX/MAIN/QUORVEX.DAT", "dat"));
    EXPECT_FALSE(pc::putMemoryFile("mem:C/NONE/X", "x"));   // no such folder
    EXPECT_FALSE(pc::makeMemoryFolder("mem:C/QVX/MAIN/QUORVEX.DAT/SUB"));

    struct RenameCase {
        const char* name;
        const char* from;
        const char* to;
        int hostErrno;   // 0: done
    };
    const RenameCase cases[] = {
        {"a folder into itself", "mem:C/QVX", "mem:C/QVX/MAIN/QVX", EINVAL},
        {"a folder onto a folder that holds something", "mem:C/QVX/MAIN", "mem:C/QVX", ENOTEMPTY},
        {"a file onto a folder", "mem:C/QVX/MAIN/QUORVEX.DAT", "mem:C/QVX", EISDIR},
        {"another memory drive", "mem:C/QVX", "mem:D/QVX", EXDEV},
        {"a host folder", "mem:C/QVX", "/tmp/QVX", EXDEV},
        {"through a file", "mem:C/QVX/MAIN/QUORVEX.DAT/X", "mem:C/Y", ENOTDIR},
        {"a folder with its files", "mem:C/QVX", "mem:C/BBS", 0},
    };
    for (const RenameCase& c : cases) {
        errno = 0;
        EXPECT_EQ(pc::drivefs::rename(c.from, c.to), c.hostErrno == 0 ? 0 : -1) << c.name;
        EXPECT_EQ(errno, c.hostErrno) << c.name;
    }
    EXPECT_EQ(contents("mem:C/BBS/MAIN/QUORVEX.DAT"), "dat");
    std::string host;
    EXPECT_EQ(dos::mapPath("c:\\bbs\\main\\quorvex.dat", false, host), 0);
    EXPECT_EQ(host, "mem:C/BBS/MAIN/QUORVEX.DAT");
    EXPECT_EQ(dos::mapPath("C:\\QVX\\MAIN\\QUORVEX.DAT", false, host), dos::error::PATH_NOT_FOUND);
    EXPECT_EQ(dos::deleteFile("C:\\BBS"), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::ACCESS_DENIED);

    pc::clearMemoryDrives();
    EXPECT_EQ(dos::mapPath("C:\\BBS", false, host), dos::error::FILE_NOT_FOUND);
    EXPECT_TRUE(cwdIsEmpty());
}

// A reopen goes through the process's own descriptor table: a forked child
// must open its own copy of a file even after the parent has put another file
// under the same descriptor number.
// What an open of a memory file reads, by the drive's own open.
std::string readByOpen(const std::string& path) {
    const int fd = pc::drivefs::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<none>";
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n >= 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "<unread>";
}

TEST_F(MemoryDriveTest, AForkedChildReopensItsOwnFiles) {
    ASSERT_TRUE(pc::putMemoryFile("mem:C/X", "the child's"));
    ASSERT_EQ(readByOpen("mem:C/X"), "the child's");   // the parent has reopened a file before the fork
    testsupport::WaitingChild child([] { return readByOpen("mem:C/X") == "the child's"; });
    ASSERT_TRUE(child.started());
    // The parent's X goes and Y takes its descriptor number.
    ASSERT_EQ(pc::drivefs::unlink("mem:C/X"), 0);
    ASSERT_TRUE(pc::putMemoryFile("mem:C/Y", "the parent's"));
    EXPECT_TRUE(child.finish());
}

// A write lock of byte `at`.
struct flock byteLock(off_t at) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = 1;
    return lock;
}

// Whether an open other than `fd`'s holds a lock on byte `at`.
bool lockedByOther(int fd, off_t at) {
    struct flock probe = byteLock(at);
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool lockByte(int fd, off_t at) {
    struct flock lock = byteLock(at);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

constexpr off_t FAR_BYTE = off_t{1} << 62;   // where the sharing markers lie

// A released open comes back to the next open of its file in its access
// mode as a fresh one would be: at the start, no lock of its own left, its
// close-on-exec flag as the new open asks; another mode or file gets its own.
TEST_F(MemoryDriveTest, AReleasedOpenServesTheNextOpenAsAFreshOne) {
    ASSERT_TRUE(pc::putMemoryFile("mem:C/X", "0123456789"));
    ASSERT_TRUE(pc::putMemoryFile("mem:C/Y", "other"));
    const int first = pc::drivefs::open("mem:C/X", O_RDWR | O_CLOEXEC);
    ASSERT_GT(first, 2);
    char buffer[16];
    ASSERT_EQ(::read(first, buffer, 4), 4);
    ASSERT_TRUE(lockByte(first, 2));
    ASSERT_TRUE(lockByte(first, FAR_BYTE + 7));
    ASSERT_EQ(pc::drivefs::release(first, true), 0);

    const int watcher = pc::drivefs::open("mem:C/X", O_RDONLY);   // another mode: an open of its own
    ASSERT_GE(watcher, 0);
    EXPECT_NE(watcher, first);
    EXPECT_EQ(::fcntl(watcher, F_GETFL) & O_ACCMODE, O_RDONLY);
    const int again = pc::drivefs::open("mem:C/X", O_RDWR);
    ASSERT_GE(again, 0);
    EXPECT_EQ(again, first);   // the released one, not a walk through /proc
    EXPECT_EQ(::lseek(again, 0, SEEK_CUR), 0);
    EXPECT_EQ(::fcntl(again, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_FALSE(lockedByOther(watcher, 2));
    EXPECT_FALSE(lockedByOther(watcher, FAR_BYTE + 7));
    ASSERT_EQ(::read(again, buffer, 10), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // Its own locks now count again against the others.
    ASSERT_TRUE(lockByte(again, 5));
    EXPECT_TRUE(lockedByOther(watcher, 5));

    const int y = pc::drivefs::open("mem:C/Y", O_RDWR);
    ASSERT_GE(y, 0);
    ASSERT_EQ(::read(y, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "other");
    // Not reusable: closed (a duplicate is still in use, say).
    EXPECT_EQ(pc::drivefs::release(y, false), 0);
    EXPECT_EQ(::fcntl(y, F_GETFD), -1);
    EXPECT_EQ(pc::drivefs::release(again, true), 0);
    ::close(watcher);
}

// A file that goes takes its released opens with it: a new file, which may
// get the old one's descriptor numbers, is never read through one of them.
TEST_F(MemoryDriveTest, NoReleasedOpenOfADeletedFileServesAnotherFile) {
    for (int round = 0; round < 3; ++round) {
        const std::string bytes = "round " + std::to_string(round);
        ASSERT_TRUE(pc::putMemoryFile("mem:C/F", bytes));
        const int fd = pc::drivefs::open("mem:C/F", O_RDWR);
        ASSERT_GE(fd, 0);
        char buffer[16] = {};
        ASSERT_EQ(::read(fd, buffer, sizeof buffer), static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(std::string(buffer), bytes);
        ASSERT_EQ(pc::drivefs::release(fd, true), 0);
        ASSERT_EQ(pc::drivefs::unlink("mem:C/F"), 0);
    }
}

// An open made before a fork may live on in the child: closing it in the
// parent must not drop the locks the child's copy holds, nor hand it to a
// new open. The child, for its part, keeps none of the parent's spares.
TEST_F(MemoryDriveTest, AnOpenMadeBeforeAForkIsNeverReused) {
    ASSERT_TRUE(pc::putMemoryFile("mem:C/X", "x"));
    const int spare = pc::drivefs::open("mem:C/X", O_RDONLY);
    ASSERT_GE(spare, 0);
    ASSERT_EQ(pc::drivefs::release(spare, true), 0);
    const int held = pc::drivefs::open("mem:C/X", O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(lockByte(held, FAR_BYTE));
    testsupport::WaitingChild child([spare] { return ::fcntl(spare, F_GETFD) == -1; });   // the spares are gone
    ASSERT_TRUE(child.started());
    EXPECT_EQ(pc::drivefs::release(held, true), 0);
    const int next = pc::drivefs::open("mem:C/X", O_RDWR);
    ASSERT_GE(next, 0);
    EXPECT_TRUE(lockedByOther(next, FAR_BYTE));   // the child's copy still holds it
    EXPECT_TRUE(child.finish());
    EXPECT_FALSE(lockedByOther(next, FAR_BYTE));
    pc::drivefs::release(next, true);
}

TEST_F(MemoryDriveTest, TheSetUpCallsWriteOverFilesAndRefuseFolders) {
    ASSERT_TRUE(pc::makeMemoryFolder("mem:C/DIR"));
    ASSERT_TRUE(pc::putMemoryFile("mem:C/DIR/F", "a longer first text"));
    // A shorter text written over leaves nothing of the longer one behind.
    ASSERT_TRUE(pc::putMemoryFile("mem:C/DIR/F", "short"));
    EXPECT_EQ(contents("mem:C/DIR/F"), "short");
    EXPECT_EQ(readByOpen("mem:C/DIR/F"), "short");
    // Of the same length, and longer again.
    ASSERT_TRUE(pc::putMemoryFile("mem:C/DIR/F", "same!"));
    EXPECT_EQ(contents("mem:C/DIR/F"), "same!");
    ASSERT_TRUE(pc::putMemoryFile("mem:C/DIR/F", "grown longer"));
    EXPECT_EQ(readByOpen("mem:C/DIR/F"), "grown longer");
    ASSERT_TRUE(pc::putMemoryFile("mem:C/DIR/F", ""));
    EXPECT_EQ(contents("mem:C/DIR/F"), "");
    // Folders, the root and names in a missing folder are no files to write or read.
    for (const char* path : {"mem:C", "mem:C/DIR", "mem:C/NONE/F", "mem:C/DIR/F/G"}) {
        EXPECT_FALSE(pc::putMemoryFile(path, "x")) << path;
        EXPECT_EQ(contents(path), "<none>") << path;
    }
    std::vector<std::string> names;
    ASSERT_EQ(pc::drivefs::listFolder("mem:C", names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"DIR"});
}

TEST_F(MemoryDriveTest, OnlyTheMemoryFormOfAPathIsAMemoryPath) {
    for (const char* path : {"mem:C", "mem:C/X", "mem:Z/A/B"}) EXPECT_TRUE(pc::isMemoryPath(path)) << path;
    for (const char* path : {"mem:", "mem:c/X", "mem:CX", "/mem:C/X", "mem:C\\X", "MEM:C"}) {
        EXPECT_FALSE(pc::isMemoryPath(path)) << path;
    }
    // No DOS path can name the memory form itself: a colon past the drive is refused.
    std::string host;
    EXPECT_NE(dos::mapPath("mem:C/X", true, host), 0);
    EXPECT_EQ(pc::drivefs::open("mem:C", O_RDONLY), -1);
    EXPECT_EQ(errno, EISDIR);
}

}  // namespace
