/*
 * Drives the emulated DOS file layer through both of its entrances: the C++ calls in namespace
 * dos, and software interrupt 21h with registers and emulated memory. Tests on DosTest run once
 * per drive kind, those on DosHostTest on a host folder, where links and the host's current folder
 * matter. A typical test puts files in place behind DOS's back, makes DOS calls on drive D:, then
 * checks both the DOS answer and what is left on the drive. The extended error, the injected
 * faults, the interrupt vectors, the setting overrides and the host's current folder are shared by
 * the whole process. A test must therefore read the error before the next DOS call and put back
 * what it changed.
 */
#include "platform/dos.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/machine.h"
#include "platform/memory_drive.h"
#include "platform/dos_internal.h"
#include "platform/dos_test_drive.h"
#include "platform/multitasker.h"
#include "platform/settings.h"
#include "tests/support/test_support.h"

namespace {

using dostest::DosFixture;
using dostest::DriveKind;
using testsupport::TempDir;

// The DOS calls on both kinds of drive.
class DosTest : public DosFixture, public ::testing::TestWithParam<DriveKind> {
protected:
    // GoogleTest sets the parameter before it constructs the test object, so GetParam() can
    // already be used here to choose the kind of drive.
    DosTest() : DosFixture(GetParam()) {}
    void SetUp() override { setUpDrive(); }
    void TearDown() override { tearDownDrive(); }
};

// The third argument supplies the drive kinds and the last turns a kind into the test name's
// suffix, so a failure shows which drive it happened on.
INSTANTIATE_TEST_SUITE_P(Drives, DosTest, dostest::BOTH_DRIVES, dostest::driveName);

// What only a host folder has: links, and the host's current folder on it.
class DosHostTest : public DosFixture, public ::testing::Test {
protected:
    // The kind is fixed, so these tests may use dir with host calls such as symlink, chdir and
    // rename directly. Tests on DosTest must first ask onMemory().
    DosHostTest() : DosFixture(DriveKind::HOST_FOLDER) {}
    void SetUp() override { setUpDrive(); }
    void TearDown() override { tearDownDrive(); }
};

// Compares the whole extended error with the four numbers DOS reports. It sees just the latest
// error, so it has to follow the failing call directly. For example 32, 10, 2, 2 is a sharing
// violation with its class, action and locus.
void expectError(std::uint16_t code, std::uint8_t errorClass, std::uint8_t action, std::uint8_t locus) {
    const dos::ExtendedError e = dos::getExtendedError();
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.errorClass, errorClass);
    EXPECT_EQ(e.action, action);
    EXPECT_EQ(e.locus, locus);
}

// ------------------------------------------------------------ paths

struct MapCase {
    // Printed when a row fails, since many rows share one loop.
    const char* name;
    const char* dosPath;
    // True asks for a name to be created: a missing last component is then accepted, while a
    // missing folder on the way still fails.
    bool forCreate;
    // 0 for success, else the DOS error: 2 file not found, 3 path not found, 15 invalid drive. A
    // success with a null hostTail is a device name, for which the host path is not checked.
    int code;
    const char* hostTail;   // below the temporary folder
};
// The rows rely on the files the test makes first. Folder Sub holds both File.txt and FILE.TXT:
// sub\file.txt matches neither exactly and must give FILE.TXT, while Sub\File.txt matches exactly
// and must give that spelling. A bad folder or a name that cannot be created gives 3, but a
// wildcard in a name to open gives 2.
constexpr MapCase MAP_CASES[] = {
    {"exact name", "D:\\cnames.@@@", false, 0, "/cnames.@@@"},
    {"case and trailing blanks do not count", "D:\\CNAMES  .@@@ ", false, 0, "/cnames.@@@"},
    {"forward slashes separate too", "D:/sub/file.txt", false, 0, "/Sub/FILE.TXT"},
    {"exact spelling preferred over a case match", "D:\\Sub\\File.txt", false, 0, "/Sub/File.txt"},
    {"dot and dot-dot resolve", "D:\\sub\\.\\..\\CNAMES.@@@", false, 0, "/cnames.@@@"},
    {"dot-dot stops at the drive's root", "D:\\..\\..\\..\\cnames.@@@", false, 0, "/cnames.@@@"},
    {"missing middle component", "D:\\nosuch\\cnames.@@@", false, 3, nullptr},
    {"file as middle component", "D:\\cnames.@@@\\x", false, 3, nullptr},
    {"missing last component", "D:\\nosuch.txt", false, 2, nullptr},
    {"new file is created upper case", "D:\\sub\\New File.txt", true, 0, "/Sub/NEW FILE.TXT"},
    {"a new name keeps no trailing blanks", "D:\\new  .a ", true, 0, "/NEW.A"},
    {"existing name reused for create", "D:\\Cnames.@@@", true, 0, "/cnames.@@@"},
    {"create in a missing folder", "D:\\nosuch\\new.txt", true, 3, nullptr},
    {"device in a folder", "D:\\sub\\nul.txt", false, 0, nullptr},
    {"device in a missing folder", "D:\\nosuch\\NUL", false, 3, nullptr},
    {"unmapped drive", "Q:\\anything", false, 15, nullptr},
    {"three dots are no folder", "D:\\...\\cnames.@@@", false, 3, nullptr},
    {"three dots are no name to create", "D:\\...", true, 3, nullptr},
    {"dot-dot with a blank extension is no name to create", "D:\\.. .", true, 3, nullptr},
    {"dot-dot with trailing blanks is dot-dot", "D:\\sub\\..  \\cnames.@@@", false, 0, "/cnames.@@@"},
    {"a wildcard is no name to create", "D:\\NEW*.TXT", true, 3, nullptr},
    {"a wildcard is no name to open", "D:\\cnames.@@?", false, 2, nullptr},
    {"a wildcard is no folder", "D:\\S?b\\File.txt", false, 3, nullptr},
    {"a colon past the drive is no name", "D:\\PRN:.$$$", true, 3, nullptr},
    {"a device keeps its colon", "D:\\sub\\PRN:", true, 0, nullptr},
};

TEST_P(DosTest, MapPathFollowsDosRules) {
    ASSERT_TRUE(write("cnames.@@@", "x"));
    ASSERT_TRUE(makeFolder("Sub"));
    ASSERT_TRUE(write("Sub/File.txt", "a"));
    // Differs from the file before it in case alone, which both kinds of drive must keep apart for
    // the spelling rows to mean anything.
    ASSERT_TRUE(write("Sub/FILE.TXT", "b"));
    // Q: must have no folder from either an override or the environment, or the unmapped drive row
    // would not get error 15.
    pc::overrideSetting("DRIVE_Q", nullptr);
    ::unsetenv("DOS_DRIVE_Q");
    for (const MapCase& c : MAP_CASES) {
        std::string host;
        EXPECT_EQ(dos::mapPath(c.dosPath, c.forCreate, host), c.code) << c.name;
        // Failed rows and device rows have no host path to compare; for them the code alone is
        // checked.
        if (c.code == 0 && c.hostTail != nullptr) {
            EXPECT_EQ(host, root() + c.hostTail) << c.name;
        }
    }
    // Host paths stand as they are; a missing folder on the way is path not
    // found, a missing file is file not found unless it is to be created.
    std::string host;
    // The next calls show the three outcomes for a path that already is a host path: with /tmp
    // present, the missing last name is an error for opening and fine for creating, and it keeps
    // its case and blanks instead of turning upper case.
    EXPECT_EQ(dos::mapPath("/tmp/No Such File", false, host), dos::error::FILE_NOT_FOUND);
    EXPECT_EQ(dos::mapPath("/tmp/No Such File", true, host), 0);
    EXPECT_EQ(host, "/tmp/No Such File");
    EXPECT_EQ(dos::mapPath("/tmp/New*File", true, host), dos::error::PATH_NOT_FOUND);
    EXPECT_EQ(dos::mapPath("/some/Host/Path", false, host), dos::error::PATH_NOT_FOUND);
}

// Makes a folder outside the test drive current, so that no mapped drive contains it. Names
// without a leading backslash must then resolve inside that folder, while rooted names and names
// on C: go to the folder set as DRIVE_C.
TEST_F(DosHostTest, CurrentFolderOnNoMappedDriveIsTheRootOfRelativePaths) {
    TempDir outside;
    ASSERT_TRUE(testsupport::writeWholeFile(outside.file("QUORVEX.DAT"), "x"));
    ASSERT_EQ(::mkdir(outside.file("sub").c_str(), 0755), 0);
    ASSERT_TRUE(write("cnames.@@@", "x"));
    pc::overrideSetting("DRIVE_C", dir.path().c_str());
    char saved[4096], real[4096], realDrive[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    // getcwd and path resolution give names without links, and the temporary folder may itself be
    // reached through one, so the expected paths are built from realpath.
    ASSERT_NE(::realpath(outside.path().c_str(), real), nullptr);
    ASSERT_NE(::realpath(dir.path().c_str(), realDrive), nullptr);
    ASSERT_EQ(::chdir(outside.path().c_str()), 0);
    // The four answers are collected first and checked after the folder and the setting are
    // restored. An ASSERT failing in between would return early and leave both changed for later
    // tests.
    std::string relative, climbing, rooted, lettered;
    const int a = dos::mapPath("quorvex.dat", false, relative);
    // sub goes one level down and the first dot-dot comes back up. The other two would climb past
    // the current folder and must stop there, so the file is still found.
    const int b = dos::mapPath("sub\\..\\..\\..\\QUORVEX.DAT", false, climbing);
    const int c = dos::mapPath("\\cnames.@@@", false, rooted);
    const int d = dos::mapPath("C:cnames.@@@", false, lettered);
    ASSERT_EQ(::chdir(saved), 0);
    pc::overrideSetting("DRIVE_C", nullptr);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(relative, std::string(real) + "/QUORVEX.DAT");
    EXPECT_EQ(b, 0);
    EXPECT_EQ(climbing, relative);   // never above the current folder
    EXPECT_EQ(c, 0);
    EXPECT_EQ(rooted, std::string(realDrive) + "/cnames.@@@");
    EXPECT_EQ(d, 0);
    EXPECT_EQ(lettered, rooted);
}

// Creates with the create-new call over a file, a device name and, on a host folder, a link to a
// file and a link to nothing. They must all count as existing names; a free name must give a
// usable handle.
TEST_P(DosTest, CreateNewTakesNoExistingEntryNorFollowsALink) {
    ASSERT_TRUE(write("victim", "precious"));
    std::vector<const char*> names{"D:\\VICTIM", "D:\\NUL"};
    if (!onMemory()) {   // a memory drive has no links
        ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("LINK").c_str()), 0);
        // The link's target does not exist, so a create that followed the link would succeed and
        // make nowhere. The check on nowhere below shows that it did not.
        ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("DANGLING").c_str()), 0);
        names.insert(names.end(), {"D:\\LINK", "D:\\DANGLING"});
    }
    for (const char* name : names) {
        EXPECT_EQ(dos::createNewFile(name, 0), -1) << name;
        EXPECT_EQ(dos::getExtendedError().code, dos::error::FILE_EXISTS) << name;
    }
    // Shows that the refusals came before any truncation, both by the direct name and through the
    // link.
    EXPECT_EQ(read("victim"), "precious");
    EXPECT_FALSE(exists("nowhere"));
    const int handle = dos::createNewFile("D:\\New.Txt", 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(dos::writeHandle(handle, "x", 1), 1);
    EXPECT_EQ(dos::closeHandle(handle), 0);
    // The name was given as New.Txt, and a newly created file is stored in upper case.
    EXPECT_EQ(read("NEW.TXT"), "x");
}

// A file-only open takes a file and a DOS device name, and refuses a link
// (to a file or to nothing), a FIFO and a folder without opening them.
TEST_P(DosTest, AFileOnlyOpenTakesNothingButAFile) {
    constexpr std::uint8_t WRITE_FILE_ONLY = dos::open::READ_WRITE | dos::open::DENY_NONE | dos::open::FILE_ONLY;
    ASSERT_TRUE(write("FILE", "file"));
    ASSERT_TRUE(makeFolder("FOLDER"));
    std::vector<const char*> refused{"D:\FOLDER"};
    if (!onMemory()) {   // a memory drive has no links nor FIFOs
        ASSERT_TRUE(write("victim", "precious"));
        ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("LINK").c_str()), 0);
        ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("DANGLING").c_str()), 0);
        ASSERT_EQ(::mkfifo(dir.file("FIFO").c_str(), 0644), 0);
        refused.insert(refused.end(), {"D:\LINK", "D:\DANGLING", "D:\FIFO"});
    }
    for (const char* name : refused) {
        EXPECT_EQ(dos::openFile(name, WRITE_FILE_ONLY), -1) << name;
        EXPECT_EQ(dos::getExtendedError().code, dos::error::ACCESS_DENIED) << name;
    }
    if (!onMemory()) {
        EXPECT_EQ(read("victim"), "precious");
        EXPECT_FALSE(exists("nowhere"));
        // Without the bit the link is followed, as DOS would take any file.
        const int followed = dos::openFile("D:\LINK", dos::open::READ);
        EXPECT_GE(followed, 0);
        dos::closeHandle(followed);
    }
    for (const char* name : {"D:\FILE", "D:\NUL"}) {
        const int handle = dos::openFile(name, WRITE_FILE_ONLY);
        EXPECT_GE(handle, 0) << name;
        dos::closeHandle(handle);
    }
    EXPECT_EQ(dos::openFile("D:\MISSING", WRITE_FILE_ONLY), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::FILE_NOT_FOUND);
}

// Tries to replace two device names and a folder. Each must be refused with access denied, and the
// source has to keep its name and content, so that a caller loses nothing by the failed call.
TEST_P(DosTest, ReplaceFileTakesOnlyAFilesPlace) {
    ASSERT_TRUE(write("NEW", "new"));
    ASSERT_TRUE(makeFolder("FOLDER"));
    for (const char* target : {"D:\\NUL", "D:\\PRN:", "D:\\FOLDER"}) {
        EXPECT_EQ(dos::replaceFile("D:\\NEW", target), -1) << target;
        EXPECT_EQ(dos::getExtendedError().code, dos::error::ACCESS_DENIED) << target;
    }
    EXPECT_EQ(read("NEW"), "new");
}

TEST_F(DosHostTest, AnEmptyDriveSettingMapsNothing) {
    pc::overrideSetting("DRIVE_C", "");
    std::string host;
    EXPECT_EQ(dos::mapPath("C:\\ETC\\PASSWD", false, host), dos::error::INVALID_DRIVE);
    pc::overrideSetting("DRIVE_C", nullptr);
}

// Here the current host folder lies inside the drive's folder, so the drive counts as current and
// sub is its current directory. From sub, one dot-dot reaches the drive's root, and three must
// stop at the root instead of leaving the drive's folder.
TEST_F(DosHostTest, RelativePathsStartAtTheCurrentDirectoryOfTheCurrentDrive) {
    ASSERT_TRUE(write("cnames.@@@", "x"));
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    // From here until the folder is restored nothing may return early, so the results of the
    // mapPath calls are kept in variables and checked later.
    ASSERT_EQ(::chdir(dir.file("sub").c_str()), 0);
    char real[4096];
    ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
    std::string up, rooted, climbing;
    const int a = dos::mapPath("..\\CNAMES.@@@", false, up);
    const int b = dos::mapPath("\\cnames.@@@", false, rooted);
    const int c = dos::mapPath("..\\..\\..\\cnames.@@@", false, climbing);
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(up, std::string(real) + "/cnames.@@@");
    EXPECT_EQ(b, 0);
    // A rooted path without a letter belongs to the current drive and must land on the same file
    // as the relative one.
    EXPECT_EQ(rooted, up);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(climbing, up);
}

// The drive's folder is resolved once and kept: it must still follow the
// setting, a link retargeted, the folder renamed away or removed and made
// again, and the host's current folder on it.
TEST_F(DosHostTest, TheDriveFolderFollowsLinksRenamesAndTheSetting) {
    for (const char* folder : {"a", "b"}) ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.file("a").c_str(), dir.file("link").c_str()), 0);
    char realDir[4096];
    ASSERT_NE(::realpath(dir.path().c_str(), realDir), nullptr);
    const std::string real = realDir;
    pc::overrideSetting("DRIVE_E", dir.file("link").c_str());
    std::string host;
    // Maps for creation, so X itself need not exist and just the drive's folder decides. Mapping
    // creates nothing on the host, which is why the rmdir below finds the folder empty.
    const auto mapped = [&](const char* dosPath) {
        host.clear();
        return dos::mapPath(dosPath, true, host) == 0 ? host : std::string("(refused)");
    };
    EXPECT_EQ(mapped("E:\\X"), real + "/a/X");
    ASSERT_EQ(::unlink(dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("b").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(mapped("E:\\X"), real + "/b/X") << "the link was retargeted";
    // The folder keeps its identity under a new name. A kept path that still said b would now be
    // wrong, although the folder itself never went away.
    ASSERT_EQ(::rename(dir.file("b").c_str(), dir.file("c").c_str()), 0);
    ASSERT_EQ(::unlink(dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("c").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(mapped("E:\\X"), real + "/c/X") << "the folder was renamed and the link followed it";
    ASSERT_EQ(::rmdir(dir.file("c").c_str()), 0);
    EXPECT_EQ(mapped("E:\\X"), "(refused)") << "the folder is gone";
    // The new folder has the same path as the one removed but is a different folder, so the
    // earlier refusal must not stick.
    ASSERT_EQ(::mkdir(dir.file("c").c_str(), 0755), 0);
    EXPECT_EQ(mapped("E:\\X"), real + "/c/X") << "the folder is back";
    pc::overrideSetting("DRIVE_E", dir.file("a").c_str());
    EXPECT_EQ(mapped("E:\\X"), real + "/a/X") << "the setting changed";
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(dir.file("a").c_str()), 0);
    // Folder a lies below the folder that serves as D:, yet the expected answer is 4, which is E:
    // counted from A: as 0. The drive set to the current folder itself wins over the one that
    // contains it from higher up.
    const std::uint8_t current = dos::detail::currentDrive();
    const std::string relative = mapped("Y");
    ASSERT_EQ(::chdir(saved), 0);
    pc::overrideSetting("DRIVE_E", nullptr);
    EXPECT_EQ(current, 4);
    EXPECT_EQ(relative, real + "/a/Y");
}

// A device is recognised by the last path component with its extension, trailing blanks and colon
// removed, in either case. So c:\dir\con.txt is CON and "lpt1 .x" is LPT1, while NUL as a folder
// in C:\NUL\file does not count and COM5 and NULL are ordinary names.
TEST(DosPaths, DeviceNamesInAnyFolderAndCase) {
    struct DeviceCase {
        const char* path;
        // Empty when the path names no device.
        const char* device;
    };
    constexpr DeviceCase CASES[] = {
        {"NUL", "NUL"},         {"c:\\dir\\con.txt", "CON"}, {"prn", "PRN"},  {"D:aux", "AUX"},
        {"LPT3:", "LPT3"},      {"/tmp/x/com4.dat", "COM4"}, {"COM5", ""},    {"NULL", ""},
        {"C:\\NUL\\file", ""},  {"lpt1 .x", "LPT1"},         {"CNAMES", ""},
    };
    for (const DeviceCase& c : CASES) EXPECT_EQ(dos::deviceName(c.path), c.device) << c.path;
}

// ------------------------------------------------------------ handles

TEST_P(DosTest, TheTwentyFirstHandleIsTooManyOpenFiles) {
    ASSERT_TRUE(write("f", "x"));
    for (int i = 5; i < dos::MAX_HANDLES; ++i) ASSERT_EQ(dos::openFile(d("f").c_str(), dos::open::READ), i);
    EXPECT_EQ(dos::openFile(d("f").c_str(), dos::open::READ), -1);
    expectError(4, 1, 4, 1);
    EXPECT_EQ(dos::closeHandle(7), 0);
    EXPECT_EQ(dos::createFile(d("g").c_str(), 0), 7);   // the freed slot is reused
    dos::resetProcess();
    // Handle 5 is free again after the reset, though no closeHandle call was made for it.
    EXPECT_EQ(dos::openFile(d("f").c_str(), dos::open::READ), 5);
}

// Follows one 11-byte file through two kinds of copies. The handles h, copy and 19 share one open
// file with one position, and that open must survive until the last of them closes.
TEST_P(DosTest, CreateReadWriteSeekAndDuplicate) {
    const int h = dos::createFile(d("new.dat").c_str(), 0);
    ASSERT_GE(h, 5);
    EXPECT_TRUE(exists("NEW.DAT"));
    EXPECT_FALSE(dos::isDeviceHandle(h));
    EXPECT_EQ(dos::writeHandle(h, "hello world", 11), 11);
    EXPECT_EQ(dos::seekHandle(h, 0, dos::seek::FROM_START), 0);
    const int copy = dos::duplicateHandle(h);
    ASSERT_GE(copy, 5);
    char buffer[16] = {};
    EXPECT_EQ(dos::readHandle(copy, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer), "hello");
    // The position is the file's, shared by the copies.
    EXPECT_EQ(dos::seekHandle(h, 0, dos::seek::FROM_CURRENT), 5);
    // The end is at 11, so 5 before it is 6, and 100 past it in the next call is 111. Seeking
    // alone does not lengthen the file: the later read of 16 bytes still gets 11.
    EXPECT_EQ(dos::seekHandle(h, -5, dos::seek::FROM_END), 6);
    EXPECT_EQ(dos::seekHandle(h, 100, dos::seek::FROM_END), 111);   // past the end is allowed
    EXPECT_EQ(dos::seekHandle(h, -1, dos::seek::FROM_START), 0xFFFFFFFFLL);   // CX:DX unsigned from the start
    EXPECT_EQ(dos::seekHandle(h, 0, dos::seek::FROM_START), 0);
    // Taken relative to the position 0, the offset is signed and would end below zero. That fails
    // and must leave the position alone, since the next read starts at 0 and gets all 11 bytes.
    EXPECT_EQ(dos::seekHandle(h, -1, dos::seek::FROM_CURRENT), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::SEEK_ERROR);
    EXPECT_EQ(dos::readHandle(h, buffer, 16), 11);
    // At the end of the file a read gives 0 bytes, which is not an error.
    EXPECT_EQ(dos::readHandle(h, buffer, 16), 0);
    EXPECT_EQ(dos::commitHandle(h), 0);
    EXPECT_EQ(dos::closeHandle(h), 0);
    EXPECT_EQ(dos::closeHandle(h), -1);
    expectError(6, 7, 4, 1);
    // Handle 19 is chosen by the caller instead of being the next free one. Closing copy
    // afterwards leaves 19 as the only handle to the file.
    EXPECT_EQ(dos::forceDuplicate(copy, 19), 0);
    EXPECT_EQ(dos::closeHandle(copy), 0);
    // The reads through h moved the shared position to 11, and it is still there although h and
    // copy are both closed.
    EXPECT_EQ(dos::seekHandle(19, 0, dos::seek::FROM_CURRENT), 11);
    EXPECT_EQ(dos::closeHandle(19), 0);
}

// Checks the open code's parts one by one: bad access and sharing values, a missing file against a
// missing folder, the no-inherit flag, and access rights enforced at each read and write.
TEST_P(DosTest, OpenCodesAccessAndNoInherit) {
    ASSERT_TRUE(write("f", "data"));
    // The low bits hold the access mode, where 0 to 2 are read, write and both, so 3 is refused.
    // In 0x50 below, the sharing field holds 5, one past deny none, and is refused too.
    EXPECT_EQ(dos::openFile(d("f").c_str(), 0x03), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::INVALID_ACCESS);
    EXPECT_EQ(dos::openFile(d("f").c_str(), 0x50), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::INVALID_ACCESS);
    EXPECT_EQ(dos::openFile(d("missing").c_str(), 0), -1);
    expectError(2, 8, 3, 2);
    // The last name would be missing in both calls, but here the folder is missing as well, so the
    // code is 3 instead of 2. Class, action and locus stay the same.
    EXPECT_EQ(dos::openFile(d("none\\f").c_str(), 0), -1);
    expectError(3, 8, 3, 2);

    const int reader = dos::openFile(d("f").c_str(), dos::open::READ | dos::open::NO_INHERIT);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(dos::isNoInherit(reader));
    EXPECT_EQ(dos::writeHandle(reader, "x", 1), -1);
    expectError(5, 3, 3, 2);
    const int writer = dos::openFile(d("f").c_str(), dos::open::WRITE);
    // The flag belongs to the handle: the reader above has it, while this second handle on the
    // same file does not.
    EXPECT_FALSE(dos::isNoInherit(writer));
    char c;
    EXPECT_EQ(dos::readHandle(writer, &c, 1), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::ACCESS_DENIED);

    const int nul = dos::openFile("D:\\NUL", dos::open::READ_WRITE);
    ASSERT_GE(nul, 0);
    EXPECT_TRUE(dos::isDeviceHandle(nul));
    EXPECT_EQ(dos::writeHandle(nul, "gone", 4), 4);
    // NUL accepts what is written and drops it, so a read meets the end of the file at once.
    EXPECT_EQ(dos::readHandle(nul, &c, 1), 0);
    // The five standard handles exist without any open call and are devices.
    for (int h = 0; h < 5; ++h) EXPECT_TRUE(dos::isDeviceHandle(h)) << h;
    EXPECT_EQ(dos::writeHandle(dos::PRN_HANDLE, "x", 1), 1);
}

// Covers the rules on read-only files, on folders and on name changes. The steps share their
// files: a is renamed to sub\C, which then replaces b, which is finally deleted.
TEST_P(DosTest, ReadOnlyFilesDirectoriesDeleteAndRename) {
    const int h = dos::createFile(d("ro.txt").c_str(), dos::attr::READ_ONLY);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos::writeHandle(h, "abc", 3), 3);   // the create handle may write
    dos::closeHandle(h);
    struct stat st;
    ASSERT_EQ(pc::drivefs::stat(host("RO.TXT"), st), 0);
    // The DOS read-only attribute becomes a host mode without write bits. The handle from the
    // create could still write, because its access was granted when the file was made.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(dos::openFile(d("ro.txt").c_str(), dos::open::WRITE), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::ACCESS_DENIED);
    // Creating over an existing file would empty it, so a read-only one must be refused just as
    // opening it for writing is.
    EXPECT_EQ(dos::createFile(d("ro.txt").c_str(), 0), -1);
    EXPECT_EQ(dos::deleteFile(d("ro.txt").c_str()), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::ACCESS_DENIED);
    EXPECT_GE(dos::openFile(d("ro.txt").c_str(), dos::open::READ), 0);

    ASSERT_TRUE(makeFolder("sub"));
    EXPECT_EQ(dos::openFile(d("sub").c_str(), dos::open::READ), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::ACCESS_DENIED);

    ASSERT_TRUE(write("a", "A"));
    ASSERT_TRUE(write("b", "B"));
    EXPECT_EQ(dos::renameFile(d("a").c_str(), d("b").c_str()), -1);   // DOS never renames onto a file
    EXPECT_EQ(dos::getExtendedError().code, dos::error::ACCESS_DENIED);
    EXPECT_EQ(dos::renameFile(d("a").c_str(), d("sub\\c").c_str()), 0);
    EXPECT_EQ(read("sub/C"), "A");
    // A rename cannot move a file to another drive: error 17 means not the same device.
    EXPECT_EQ(dos::renameFile(d("b").c_str(), "C:\\b"), -1);
    EXPECT_EQ(dos::getExtendedError().code, 17);
    EXPECT_EQ(dos::replaceFile(d("sub\\c").c_str(), d("b").c_str()), 0);   // replaces in one step
    // The content is the one written to a at the start. The replaced file keeps its existing
    // spelling b.
    EXPECT_EQ(read("b"), "A");
    EXPECT_EQ(dos::deleteFile(d("B").c_str()), 0);
    EXPECT_FALSE(exists("b"));
    EXPECT_EQ(dos::deleteFile(d("b").c_str()), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::FILE_NOT_FOUND);
}

// In DOS a write of no bytes sets the file's length to the current position. At 4 the ten
// characters are cut to "0123"; at 6 the file grows again, and the two new bytes must be zeros and
// not the old "45".
TEST_P(DosTest, WriteOfZeroBytesCutsOrExtendsAtThePosition) {
    ASSERT_TRUE(write("f", "0123456789"));
    const int h = dos::openFile(d("f").c_str(), dos::open::READ_WRITE);
    ASSERT_GE(h, 0);
    dos::seekHandle(h, 4, dos::seek::FROM_START);
    EXPECT_EQ(dos::writeHandle(h, "", 0), 0);
    EXPECT_EQ(read("f"), "0123");
    dos::seekHandle(h, 6, dos::seek::FROM_START);
    EXPECT_EQ(dos::writeHandle(h, "", 0), 0);
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(read("f"), std::string("0123\0\0", 6));
}

// On Linux, writes to /dev/full fail because no space is left. DOS reports a full disk by a count
// smaller than asked, here 0 of 3, and not by an error code.
TEST_F(DosHostTest, FullDiskWritesReturnTheirCountWithoutError) {
    const int h = dos::openFile("/dev/full", dos::open::WRITE);
    ASSERT_GE(h, 0);
    // Clears any earlier error, so that the 0 read below says something about this write alone.
    dos::setExtendedError({});
    EXPECT_EQ(dos::writeHandle(h, "abc", 3), 0);
    EXPECT_EQ(dos::getExtendedError().code, 0);
}

// Makes the file limit cut a write in the middle. The limit is set in a child process, since
// lowering it here would hinder the remaining tests, and the child reports its result by its exit
// status.
TEST_P(DosTest, FileSizeLimitGivesAShortWriteWithNoError) {
    // Made before the fork: a name the child makes on a memory drive is the child's own.
    ASSERT_TRUE(write("BIG.DAT", ""));
    const std::string path = d("big.dat");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With a limit of 100 bytes the first block of 64 fits, the second has room for 100 - 64 =
        // 36, and the third for none. The counts must be 64, 36 and 0, without a DOS error.
        rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int h = dos::createFile(path.c_str(), 0);
        char block[64] = {};
        const std::int32_t first = dos::writeHandle(h, block, 64);
        const std::int32_t second = dos::writeHandle(h, block, 64);
        const std::int32_t third = dos::writeHandle(h, block, 64);
        ::_exit(first == 64 && second == 36 && third == 0 && dos::getExtendedError().code == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // POSIX sends SIGXFSZ to a process that writes at its file size limit, and by default this
    // ends it. The message shows the signal if the DOS layer let it through.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read("BIG.DAT").size(), 100u);
}

// ------------------------------------------------------------ sharing

// A second process that opens a file through DOS and holds it until told.
class Holder {
public:
    // Returns once the child has tried its open, so the caller can go straight on to compete for
    // the file. One pipe brings the child's answer back, the other keeps it waiting. If a pipe
    // cannot be made, the members keep their defaults and opened() is false.
    Holder(const std::string& path, std::uint8_t openCode) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        // The child closes the ends it does not use. Its own copy of release[1] matters most:
        // while that is open, its read on release[0] could never see the end of the pipe. It
        // leaves through _exit, so none of the test program's cleanup runs twice.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const char answer = dos::openFile(path.c_str(), openCode) >= 0 ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            char c;
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseFd_ = release[1];
        char answer = 'n';
        // Blocks until the child answers. If the child dies first or the fork failed, no write end
        // is left open, the read gives 0 bytes, and the open counts as failed.
        opened_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    // The order matters. Closing the pipe ends the child's read and lets it exit; waiting first
    // would block for good. After the wait the child is gone, and its locks with it.
    ~Holder() {
        if (releaseFd_ >= 0) ::close(releaseFd_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool opened() const { return opened_; }

private:
    // Stays -1 if no child was started, so the destructor then waits for nothing.
    pid_t pid_ = -1;
    // The write end of the release pipe. Nothing is ever written to it; closing it is the signal.
    int releaseFd_ = -1;
    bool opened_ = false;
};

TEST_P(DosTest, ADenyAllOpenInAnotherProcessIsASharingViolation) {
    ASSERT_TRUE(write("cnames", "x"));
    {
        // Lives to the end of this block, so the open after the block runs when the other process
        // has exited.
        Holder holder(d("cnames"), dos::open::READ_WRITE | dos::open::DENY_ALL);
        ASSERT_TRUE(holder.opened());
        // Compatibility-mode opens are refused through INT 24h (Fail: 83),
        // opens in a sharing mode with a sharing violation.
        for (std::uint8_t code : {dos::open::READ, dos::open::WRITE}) {
            // The sharing mode of these codes is compatibility, so the error is the one for Fail
            // on INT 24h. The open with DENY_NONE below meets the same lock but gets error 32.
            EXPECT_EQ(dos::openFile(d("cnames").c_str(), code), -1) << int(code);
            EXPECT_EQ(dos::getExtendedError().code, dos::error::FAIL_ON_INT24) << int(code);
        }
        EXPECT_EQ(dos::openFile(d("cnames").c_str(), dos::open::READ | dos::open::DENY_NONE), -1);
        expectError(32, 10, 2, 2);
        EXPECT_EQ(dos::createFile(d("cnames").c_str(), 0), -1);
        EXPECT_EQ(read("cnames"), "x");   // a refused create cuts nothing
    }
    // Its locks went with the process.
    EXPECT_GE(dos::openFile(d("cnames").c_str(), dos::open::READ_WRITE | dos::open::DENY_ALL), 0);
}

// Opens the same file twice with different codes and checks whether the second open is let in.
// Both sides count: the second must be allowed by what the first denies, and must not deny what
// the first already does.
TEST_P(DosTest, SharingModesWithinOneProcess) {
    struct ShareCase {
        const char* name;
        // Full open codes, access and sharing together. One without a DENY flag is in
        // compatibility mode, as the READ in the deny read row is.
        std::uint8_t first, second;
        bool secondOpens;
    };
    using namespace dos::open;
    // For example WRITE | DENY_READ followed by WRITE | DENY_NONE opens, since just reading is
    // denied. With READ as the second code it is refused. Deny all is refused in either order,
    // even against a compatibility open.
    constexpr ShareCase CASES[] = {
        {"deny write lets readers in", READ | DENY_WRITE, READ | DENY_NONE, true},
        {"deny write keeps writers out", READ | DENY_WRITE, WRITE | DENY_NONE, false},
        {"deny write refuses to deny an existing reader", READ | DENY_NONE, READ | DENY_WRITE, true},
        {"deny write refuses an existing writer", WRITE | DENY_NONE, READ | DENY_WRITE, false},
        {"deny read keeps readers out", WRITE | DENY_READ, READ, false},
        {"deny read lets writers in", WRITE | DENY_READ, WRITE | DENY_NONE, true},
        {"compatibility is deny none", READ_WRITE | SHARE_COMPAT, READ_WRITE | SHARE_COMPAT, true},
        {"compatibility meets deny all", READ | SHARE_COMPAT, READ | DENY_ALL, false},
        {"deny all is alone", READ | DENY_ALL, READ | SHARE_COMPAT, false},
    };
    ASSERT_TRUE(write("f", "x"));
    for (const ShareCase& c : CASES) {
        const int first = dos::openFile(d("f").c_str(), c.first);
        ASSERT_GE(first, 0) << c.name;
        const int second = dos::openFile(d("f").c_str(), c.second);
        EXPECT_EQ(second >= 0, c.secondOpens) << c.name;
        if (second < 0) {
            // The second open's own mode chooses the error, not the mode of the open that is in
            // its way.
            const bool compat = (c.second & SHARE_MASK) == SHARE_COMPAT;
            EXPECT_EQ(dos::getExtendedError().code, compat ? dos::error::FAIL_ON_INT24 : dos::error::SHARING_VIOLATION)
                << c.name;
        }
        if (second >= 0) dos::closeHandle(second);
        // Both handles must be closed before the next row, which uses the same file and would
        // otherwise meet these modes too.
        dos::closeHandle(first);
    }
    // A duplicate is the same open, and keeps it until the last copy closes.
    const int h = dos::openFile(d("f").c_str(), READ | DENY_ALL);
    const int copy = dos::duplicateHandle(h);
    dos::closeHandle(h);
    EXPECT_EQ(dos::openFile(d("f").c_str(), READ), -1);
    dos::closeHandle(copy);
    EXPECT_GE(dos::openFile(d("f").c_str(), READ), 0);
}

// ------------------------------------------------------------ critical errors and faults

struct CriticalCall {
    int calls = 0;
    // AH tells what failed and which answers are allowed, AL which drive, counted from A: as 0.
    std::uint8_t ah = 0, al = 0;
    // The critical error code. The tests expect the criticalCode of the injected fault here.
    std::uint16_t di = 0;
    // What the handler puts in AL: 0 ignore, 1 retry, 2 abort, 3 fail.
    std::uint8_t answer = 3;
};
// An interrupt handler receives nothing but registers, so what it saw and what it shall answer
// pass through this global. Tests assign a fresh CriticalCall before each call they want to count.
CriticalCall criticalCall;

// Stands in for a program's INT 24h handler. AL carries the drive in and the answer out, so it has
// to be recorded before it is overwritten.
void recordCritical(pc::Registers& regs) {
    ++criticalCall.calls;
    criticalCall.ah = regs.ah();
    criticalCall.al = regs.al();
    criticalCall.di = regs.di;
    regs.setAl(criticalCall.answer);
}

// Injects critical errors into writes and a read, and checks both what the INT 24h handler is told
// and how its answer becomes the call's result.
TEST_P(DosTest, CriticalErrorsReachTheInstalledHandler) {
    ASSERT_TRUE(write("f", ""));
    const int h = dos::openFile(d("f").c_str(), dos::open::READ_WRITE);
    ASSERT_GE(h, 0);

    // No handler of the program's: the platform answers Fail.
    pc::Fault fault;
    fault.kind = pc::FaultKind::WRITE;
    fault.effect = pc::FaultEffect::CRITICAL_ERROR;
    fault.criticalCode = 0x00;
    pc::injectFault(fault);
    EXPECT_EQ(dos::writeHandle(h, "x", 1), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::FAIL_ON_INT24);

    // From here on critical errors go to recordCritical instead of the platform's own answer.
    dos::setVector(0x24, pc::farAddressOf(recordCritical));
    struct AnswerCase {
        const char* name;
        std::uint8_t answer;
        std::int32_t result;
        int calls;
    };
    // Each row gives the answer, the result of a one-byte write and how often the handler runs.
    // With retry the fault is used up by the first attempt, so the second writes its byte: result
    // 1 after one handler call.
    constexpr AnswerCase ANSWERS[] = {
        {"fail", 3, -1, 1},
        {"abort is taken as fail", 2, -1, 1},
        {"ignore is success with nothing written", 0, 0, 1},
        {"retry redoes the call", 1, 1, 1},
    };
    for (const AnswerCase& c : ANSWERS) {
        // Resets the count and the registers kept from the row before; the answer has to be set
        // after this, or it would go back to 3.
        criticalCall = CriticalCall{};
        criticalCall.answer = c.answer;
        fault.criticalCode = 0x02;
        pc::injectFault(fault);
        EXPECT_EQ(dos::writeHandle(h, "x", 1), c.result) << c.name;
        EXPECT_EQ(criticalCall.calls, c.calls) << c.name;
        EXPECT_EQ(criticalCall.di, 0x02) << c.name;
        // 0x39 is 0x01 for a write plus 0x08, 0x10 and 0x20 for fail, retry and ignore allowed.
        // The mask leaves the other bits of AH unchecked.
        EXPECT_EQ(criticalCall.ah & 0x39, 0x39) << c.name;   // a write; fail, retry and ignore allowed
        if (c.result < 0) expectError(83, 13, 4, 2);
        pc::clearFaults();
    }
    // A read's critical error is no write; a handler that always retries is
    // given up on in the end.
    criticalCall = CriticalCall{};
    criticalCall.answer = 1;
    fault.kind = pc::FaultKind::READ;
    // The fault stays, so each retry meets it again. The call must end by itself after a limited
    // number of rounds and then report error 83 as if the answer had been Fail.
    fault.persistent = true;
    fault.criticalCode = 0x0C;
    pc::injectFault(fault);
    char c;
    EXPECT_EQ(dos::readHandle(h, &c, 1), -1);
    EXPECT_EQ(criticalCall.ah & 0x01, 0);
    EXPECT_GT(criticalCall.calls, 1);
    EXPECT_LT(criticalCall.calls, 100);
    EXPECT_EQ(dos::getExtendedError().code, 83);
}

TEST_P(DosTest, ACriticalErrorOnAPathIsReportedOnThatPathsDrive) {
    // INT 24h AL is the drive the path names by its letter, else the current
    // drive: D: while the program runs in D:'s folder, C: from a folder on no
    // drive (a memory drive is never the host's current folder).
    ASSERT_TRUE(write("f", ""));
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    if (!onMemory()) {
        ASSERT_EQ(::chdir(root().c_str()), 0);
    }
    // Drives count from A: as 0, so 2 is C: and 3 is D:.
    const std::uint8_t current = onMemory() ? 2 : 3;
    dos::setVector(0x24, pc::farAddressOf(recordCritical));
    struct PathCase {
        const char* path;
        std::uint8_t drive;
    };
    // A letter decides alone, with or without a backslash after it. Paths without a letter take
    // the current drive, even when they start at the root. Q: is 16.
    const PathCase cases[] = {{"D:\\f", 3}, {"D:f", 3}, {"f", current}, {"\\f", current}, {"Q:\\f", 16}};
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        // Open, find and delete each take a path, and each must report that path's drive. A fresh
        // fault is injected per call because the previous one has been used.
        for (const pc::FaultKind kind : {pc::FaultKind::OPEN, pc::FaultKind::FIND, pc::FaultKind::DELETE}) {
            criticalCall = CriticalCall{};
            pc::Fault fault;
            fault.kind = kind;
            fault.effect = pc::FaultEffect::CRITICAL_ERROR;
            fault.criticalCode = 0x02;
            pc::injectFault(fault);
            const int result = kind == pc::FaultKind::OPEN   ? dos::openFile(c.path, dos::open::READ)
                               : kind == pc::FaultKind::FIND ? dos::findFirst(c.path, 0)
                                                             : dos::deleteFile(c.path);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(criticalCall.calls, 1);
            EXPECT_EQ(criticalCall.al, c.drive);
            pc::clearFaults();
        }
    }
    ASSERT_EQ(::chdir(saved), 0);
}

// Traces how a fault is used up: skip lets calls pass first, count says how many then fail, and
// persistent makes it last until the faults are cleared.
TEST_P(DosTest, InjectedFaultsCountSkipAndPersist) {
    ASSERT_TRUE(write("f", "0123456789"));
    EXPECT_EQ(pc::faultsInjected(), 0u);

    pc::Fault openFault;
    openFault.kind = pc::FaultKind::OPEN;
    // With skip 1 and count 2 the first open succeeds, the next two fail with the given error, and
    // the fourth succeeds again. That makes 2 faults injected.
    openFault.skip = 1;
    openFault.count = 2;
    openFault.error = {32, 10, 2, 2};
    pc::injectFault(openFault);
    const int first = dos::openFile(d("f").c_str(), dos::open::READ);
    EXPECT_GE(first, 0);
    EXPECT_EQ(dos::openFile(d("f").c_str(), dos::open::READ), -1);
    expectError(32, 10, 2, 2);
    EXPECT_EQ(dos::openFile(d("f").c_str(), dos::open::READ), -1);
    EXPECT_GE(dos::openFile(d("f").c_str(), dos::open::READ), 0);
    EXPECT_EQ(pc::faultsInjected(), 2u);

    pc::Fault shortRead;
    shortRead.kind = pc::FaultKind::READ;
    shortRead.effect = pc::FaultEffect::SHORT_COUNT;
    // Each read gives at most 3 bytes and moves the position by as many. The first takes "012" and
    // the second "345", and these two raise the total from 2 to 4.
    shortRead.shortCount = 3;
    shortRead.persistent = true;
    pc::injectFault(shortRead);
    char buffer[10];
    dos::setExtendedError({});
    EXPECT_EQ(dos::readHandle(first, buffer, 10), 3);
    EXPECT_EQ(dos::readHandle(first, buffer, 10), 3);
    EXPECT_EQ(std::string(buffer, 3), "345");
    EXPECT_EQ(dos::getExtendedError().code, 0);
    EXPECT_EQ(pc::faultsInjected(), 4u);

    // Faults are per kind: writes and seeks are untouched.
    EXPECT_EQ(dos::seekHandle(first, 0, dos::seek::FROM_START), 0);
    // Removes the persistent read fault and sets the count back to 0. The next read, from the
    // start of the file, gets all ten bytes again.
    pc::clearFaults();
    EXPECT_EQ(pc::faultsInjected(), 0u);
    EXPECT_EQ(dos::readHandle(first, buffer, 10), 10);

    // A failed close still frees the handle.
    pc::Fault closeFault;
    // No error is filled in, so the close reports the general failure.
    closeFault.kind = pc::FaultKind::CLOSE;
    pc::injectFault(closeFault);
    EXPECT_EQ(dos::closeHandle(first), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::GENERAL_FAILURE);
    EXPECT_FALSE(dos::isDeviceHandle(first));
    // The second close fails for a different reason: the handle is no longer valid, which shows
    // that the first one released it.
    EXPECT_EQ(dos::closeHandle(first), -1);
    EXPECT_EQ(dos::getExtendedError().code, dos::error::INVALID_HANDLE);
}

TEST(DosFaults, ParseFaultTexts) {
    struct ParseCase {
        const char* text;
        // What parseFaults must return: 0 when the text is accepted, -1 when it is refused.
        int result;
        int entries;
    };
    // An entry reads kind:skip:count:effect:values, with semicolons between entries and * as the
    // count for a persistent fault. After err comes either the code alone or code, class, action
    // and locus; two numbers are refused. crit needs its code, numbers may be hexadecimal, and a
    // short count of 70000 is too big for 16 bits.
    constexpr ParseCase CASES[] = {
        {"write:2:*:short:0", 0, 1},
        {"open:0:3:err:32:10:2:2", 0, 1},
        {"open:0:1:err:2;read:1:1:crit:0x0C; ", 0, 2},
        {"ALLOC:0:1:err:8", 0, 1},
        {"", 0, 0},
        {"write:2", -1, 0},
        {"frobnicate:0:1:err:5", -1, 0},
        {"write:x:1:short:0", -1, 0},
        {"write:0:1:short:70000", -1, 0},
        {"write:0:1:crit", -1, 0},
        {"open:0:1:err:32:10", -1, 0},
        {"open:0:1:err:2;bad", -1, 0},   // nothing injected when any entry is bad
    };
    for (const ParseCase& c : CASES) {
        pc::clearFaults();
        EXPECT_EQ(pc::parseFaults(c.text), c.result) << c.text;
    }
    pc::clearFaults();
    // Both entries are for seeks. On the first seek the first entry is still skipping one call, so
    // the second supplies error 6. From then on the first, being persistent, answers each time
    // with 25.
    ASSERT_EQ(pc::parseFaults("seek:1:*:err:25;seek:0:1:err:6:7:4:1"), 0);
    const pc::Fault* f = pc::takeFault(pc::FaultKind::SEEK);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->error.code, 6);
    EXPECT_EQ(f->error.errorClass, 7);
    for (int i = 0; i < 3; ++i) {
        f = pc::takeFault(pc::FaultKind::SEEK);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->persistent);
        EXPECT_EQ(f->error.code, 25);
        EXPECT_EQ(f->error.errorClass, 5);   // class, action and locus from DOS's table
    }
    // The persistent entry is for seeks and must not leak into another kind.
    EXPECT_EQ(pc::takeFault(pc::FaultKind::OPEN), nullptr);
    pc::clearFaults();
    pc::overrideSetting("FAULTS", "open:0:1:err:2");
    // Booting reads the FAULTS setting, so faults can be set up without calling parseFaults. The
    // second boot below runs without the setting, so that later tests start with no faults from
    // it.
    pc::boot();
    EXPECT_NE(pc::takeFault(pc::FaultKind::OPEN), nullptr);
    pc::overrideSetting("FAULTS", nullptr);
    pc::boot();
}

// ------------------------------------------------------------ find

TEST_P(DosTest, FindFirstAndNextWithWildcards) {
    ASSERT_TRUE(write("cnames.@@@", "12345"));
    ASSERT_TRUE(write("Cnames", "1"));
    ASSERT_TRUE(write("other.txt", ""));
    ASSERT_TRUE(write(".hidden", ""));
    ASSERT_TRUE(makeFolder("sub"));
    std::uint8_t dta[dos::FIND_DATA_SIZE] = {};
    dos::setTransferArea(dta);
    EXPECT_EQ(dos::transferArea(), dta);

    // Runs a full search and joins the names with blanks in the order found, or returns "-" and
    // the error code when nothing is found. A search that ends for a reason other than no more
    // files fails the check after the loop.
    auto names = [&](const std::string& pattern, std::uint16_t attributes) {
        std::string seen;
        if (dos::findFirst(pattern.c_str(), attributes) != 0) return std::string("-") + std::to_string(dos::getExtendedError().code);
        do {
            seen += reinterpret_cast<const char*>(dta + dos::FIND_NAME);
            seen += ' ';
        } while (dos::findNext() == 0);
        EXPECT_EQ(dos::getExtendedError().code, dos::error::NO_MORE_FILES);
        return seen;
    };
    // The order is by byte value, so upper case C comes before lower case c. The folder and the
    // name with a leading dot are left out, because no attributes asked for them.
    EXPECT_EQ(names(d("*.*"), 0), "Cnames cnames.@@@ other.txt ");
    // Attributes add to the plain files instead of replacing them. A host name that starts with a
    // dot counts as hidden.
    EXPECT_EQ(names(d("*.*"), dos::attr::DIRECTORY | dos::attr::HIDDEN), ".hidden Cnames cnames.@@@ other.txt sub ");
    EXPECT_EQ(names(d("*"), 0), "Cnames ");   // no extension: only names without one
    EXPECT_EQ(names(d("CN?MES.@@?"), 0), "cnames.@@@ ");
    EXPECT_EQ(names(d("CNAMES  .@@@"), 0), "cnames.@@@ ");
    EXPECT_EQ(names(d("*.txt"), 0), "other.txt ");
    // A pattern without a match in an existing folder gives 2; a missing folder gives 3 in the
    // next line.
    EXPECT_EQ(names(d("nothing.*"), 0), "-2");
    EXPECT_EQ(names(d("nosuch\\*.*"), 0), "-3");

    ASSERT_EQ(dos::findFirst(d("cnames.@@@").c_str(), 0), 0);
    EXPECT_EQ(dta[dos::FIND_ATTRIBUTE], dos::attr::ARCHIVE);
    // The size is stored low byte first. Reading two of its bytes is enough for a 5-byte file.
    EXPECT_EQ(dta[dos::FIND_SIZE] | (dta[dos::FIND_SIZE + 1] << 8), 5);
    // A DOS date packs the year since 1980 into the bits from 9 up, the month into bits 5 to 8 and
    // the day into the low five.
    const std::uint16_t date = static_cast<std::uint16_t>(dta[dos::FIND_DATE] | (dta[dos::FIND_DATE + 1] << 8));
    EXPECT_GE(date >> 9, 2020 - 1980);   // the file was written just now
    EXPECT_GE((date >> 5) & 0x0F, 1);

    pc::Fault fault;
    fault.kind = pc::FaultKind::FIND;
    // Error 18 is injected where the search would otherwise find files, so it can have come just
    // from the fault.
    fault.error = {18, 8, 3, 2};
    pc::injectFault(fault);
    EXPECT_EQ(dos::findFirst(d("*.*").c_str(), 0), -1);
    EXPECT_EQ(dos::getExtendedError().code, 18);
}

// ------------------------------------------------------------ INT 21h

pc::Registers int21(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    // Registers that are not passed start at zero, so an address in DX lies in segment 0. Calls
    // that need another segment fill in pc::Registers themselves, as
    // Int21HandleCallsUseTheMemoryImage does.
    return pc::callInterrupt(0x21, {.ax = ax, .bx = bx, .cx = cx, .dx = dx});
}

TEST_P(DosTest, Int21SystemAnswers) {
    // The low byte is the major version and the high byte the minor one: 06h and 14h, which is 20,
    // make DOS 6.20.
    EXPECT_EQ(dos::version(), 0x1406);
    // BX and CX go in with values other than zero, so the zeros checked below must have been put
    // there by the call.
    pc::Registers r = int21(0x3000, 0x3000, 0x3000, 0x3000);
    EXPECT_EQ(r.ax, 0x1406);
    EXPECT_EQ(r.bx, 0);
    EXPECT_EQ(r.cx, 0);
    EXPECT_EQ(int21(0x3099).ax, 0x1406);

    int21(0x3301, 0, 0, 1);
    EXPECT_EQ(dos::getBreakCheck(), 1);
    EXPECT_EQ(int21(0x3300).dl(), 1);

    // AH is 25h, set vector, and AL is the vector number 60h. The address goes in as DS:DX and
    // comes back from function 35h as ES:BX.
    int21(0x2500 | 0x60, 0, 0, 0x1234);   // DS is 0
    EXPECT_EQ(dos::getVector(0x60), (pc::FarPtr{0, 0x1234}));
    r = int21(0x3560);
    EXPECT_EQ(r.es, 0);
    EXPECT_EQ(r.bx, 0x1234);

    r = int21(0x3400);
    EXPECT_EQ((pc::FarPtr{r.es, r.bx}), dos::inDosAddress());
    EXPECT_EQ(pc::peek8(pc::FarPtr{r.es, r.bx}), 0);
    // The double word 18h below the InDOS flag is where a program looks for PC-MOS's entry point.
    // On plain DOS it must be null; Int21MultitaskerAnswers reads it when it is not.
    EXPECT_EQ(pc::peek32(pc::FarPtr{r.es, static_cast<std::uint16_t>(r.bx - 0x18)}), 0u);

    EXPECT_EQ(dos::openFile(d("missing").c_str(), 0), -1);
    // Function 59h splits the last error over the registers: code in AX, class in BH, action in BL
    // and locus in CH. The failed open before it supplies the 2, 8, 3, 2.
    r = int21(0x5900);
    EXPECT_EQ(r.ax, 2);
    EXPECT_EQ(r.bh(), 8);
    EXPECT_EQ(r.bl(), 3);
    EXPECT_EQ(r.ch(), 2);

    // An unknown function sets carry and clears AL, and leaves error 1, invalid function, to be
    // read.
    r = int21(0x7700);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.al(), 0);
    EXPECT_EQ(dos::getExtendedError().code, 1);
}

TEST_P(DosTest, Int21MultitaskerAnswers) {
    pc::useVirtualClock(pc::DosDate{2000, 1, 1, 6}, pc::DosTime{});
    // Plain DOS: no DoubleDOS, DESQview's check is a refused date, 3099h is 30h.
    EXPECT_EQ(int21(0xE400).al(), 0);
    // CX and DX spell DESQ in ASCII. Taken as a date, the month would be 53h, so plain DOS refuses
    // it with FFh in AL, and any other answer means DESQview is there.
    EXPECT_EQ(int21(0x2B01, 0, 0x4445, 0x5351).al(), 0xFF);
    EXPECT_EQ(int21(0x3099).ax, int21(0x3000).ax);

    pc::simulateMultitasker(pc::SimulatedMultitasker::DOUBLEDOS);
    EXPECT_NE(int21(0xE400).al(), 0);
    // The counter belongs to the process, so the checks below are relative to its value here.
    const std::uint64_t slices = pc::multitasker.timeSlices;
    int21(0xEE02);
    EXPECT_EQ(pc::multitasker.timeSlices, slices + 1);

    pc::simulateMultitasker(pc::SimulatedMultitasker::DESQVIEW);
    EXPECT_NE(int21(0x2B01, 0, 0x4445, 0x5351).al(), 0xFF);
    EXPECT_EQ(int21(0xE400).al(), 0);

    pc::simulateMultitasker(pc::SimulatedMultitasker::PCMOS);
    EXPECT_NE(int21(0x3099).ax, int21(0x3000).ax);
    const pc::Registers r = int21(0x3400);
    // Programs find PC-MOS by the far pointer 18h below the InDOS flag and call it directly, not
    // through INT 21h.
    const pc::FarPtr entry = pc::peekFar(pc::FarPtr{r.es, static_cast<std::uint16_t>(r.bx - 0x18)});
    pc::Registers slice;
    slice.ax = 0x0703;
    pc::callInterruptAt(entry, slice);
    // One slice came from DoubleDOS's EE02h and one from this call; the DESQview checks in between
    // added none.
    EXPECT_EQ(pc::multitasker.timeSlices, slices + 2);
    pc::useHostClock();
}

// Opens, reads, seeks, writes and closes as a program would, with the name and the buffer in
// emulated memory and results in AX and the carry flag. This covers the register passing that the
// direct dos calls go round.
TEST_P(DosTest, Int21HandleCallsUseTheMemoryImage) {
    ASSERT_TRUE(write("data.txt", "register level"));
    const pc::FarPtr name{0x2000, 0x0000};
    const char* text = "D:\\DATA.TXT";
    // The bound includes the terminating zero, which DOS needs to find the end of the name.
    for (std::size_t i = 0; i <= std::strlen(text); ++i) {
        pc::poke8(pc::FarPtr{name.segment, static_cast<std::uint16_t>(i)}, static_cast<std::uint8_t>(text[i]));
    }
    pc::Registers r;
    r.ax = 0x3D00;
    r.ds = name.segment;
    r.dx = name.offset;
    pc::softwareInterrupt(0x21, r);
    ASSERT_FALSE(r.carry());
    // AX is reused by the next calls and r is cleared, so the handle has to be saved now.
    const std::uint16_t handle = r.ax;

    r = {};
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = 8;
    // The buffer is at 3000h:0010h. Eight bytes of "register level" are "register", so both the
    // first byte at 10h and the last at 17h must be an r.
    r.ds = 0x3000;
    r.dx = 0x0010;
    pc::softwareInterrupt(0x21, r);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(r.ax, 8);
    EXPECT_EQ(pc::peek8(pc::FarPtr{0x3000, 0x0010}), 'r');
    EXPECT_EQ(pc::peek8(pc::FarPtr{0x3000, 0x0017}), 'r');

    // CX:DX is FFFFFFFEh, which is -2. The read left the position at 8, so DX:AX comes back as 6.
    r = int21(0x4201, handle, 0xFFFF, 0xFFFE);   // back 2 from the current position
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(r.dx, 0);
    EXPECT_EQ(r.ax, 6);

    // The handle was opened for reading, so the write must fail with carry set and the error code
    // in AX where the count would be.
    r = int21(0x4000, handle, 1, 0);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, dos::error::ACCESS_DENIED);
    EXPECT_FALSE(int21(0x3E00, handle).carry());
    r = int21(0x3E00, handle);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, dos::error::INVALID_HANDLE);
}

}  // namespace
