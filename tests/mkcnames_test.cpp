// mkcnames as the sysop runs it: a real process on a board's files in a
// temporary folder, with drive C: mapped there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "platform/machine.h"
#include "tests/support/test_support.h"

using testsupport::ProgramOptions;
using testsupport::ProgramResult;
using testsupport::readWholeFile;
using testsupport::TempDir;
using testsupport::writeWholeFile;

namespace {

// Two messages on one line: the opening text is written first and "Created!" only when the new
// file is in place. A run that fails in between shows the opening text followed by its error, so
// some tests below spell that half out.
const std::string CREATED = "Creating new CNAMES file...Created!";
// Expected with nothing before it: a run refused here has not yet printed "Creating new CNAMES
// file...". WRITING_FAILED, by contrast, follows that text.
const std::string OPENING_FAILED = "\nError encountered opening CNAMES for writing!!!\n";
const std::string WRITING_FAILED = "\nError encountered writing CNAMES!!!\n";

// QUORVEX.DAT with 198 lines; line 31 and line 108 as given.
std::string quorvexDat(const std::string& cnamesPath, const std::string& highest) {
    // Each line other than 1, 31 and 108 is a plain "0", so a test controls the rebuild through
    // the CNAMES path and the highest conference alone.
    std::string text;
    for (int line = 1; line <= 198; ++line) {
        if (line == 1) text += "Quorvex 14.5";
        else if (line == 31) text += cnamesPath;
        else if (line == 108) text += highest;
        else text += "0";
        text += "\r\n";
    }
    return text;
}

// Builds a zero-filled record with the name at offset 0. Name and replaced span are both cut to
// the same length, so the record keeps exactly `size` bytes whatever the number. Byte 15 is set
// only where the record reaches that far. block() gives the text expected for such a record, so
// the two must change together.
std::string record(int number, std::size_t size = 548) {
    std::string r(size, '\0');
    const std::string name = "Conf " + std::to_string(number);
    r.replace(0, std::min(name.size(), size), name.substr(0, size));
    if (size > 15) r[15] = 1;
    return r;
}

// A conference data file: record size, then `count` records of that stride.
std::string dataFile(int count, std::uint16_t recordSize = 548) {
    // The size goes low byte first: 548 is 0x0224 and is stored as 24 02. Records follow directly,
    // numbered from 0, so conference n starts at 2 + n * recordSize; with 548, conference 2 starts
    // at byte 1098.
    std::string text;
    text += static_cast<char>(recordSize & 0xFF);
    text += static_cast<char>(recordSize >> 8);
    for (int n = 0; n < count; ++n) text += record(n, recordSize);
    return text;
}

// One conference's 33 lines as the rebuild writes them for record(n).
std::string block(int number) {
    // The name and "-1" are the first two lines and the 31 values below make up the 33. An empty
    // value still takes a line and three of the values are a single blank, so neither may be
    // dropped or trimmed.
    std::string lines = "Conf " + std::to_string(number) + "\r\n-1\r\n";
    const char* rest[] = {"0", "0", "0", "0", "0", "0", "0", "", "", "", "", "0", "", "", "0", "", "",
                          "0", "", "", "0", "", "", " ", "", "", " ", "", "", " ", ""};
    for (const char* value : rest) lines += std::string(value) + "\r\n";
    return lines;
}

// A throwaway board whose temporary folder is mapped as drive C:, so that C:\QVX\MAIN\CNAMES in
// its configuration leads to qvx/main under `dir`. Call write() before run(); tests then replace,
// remove or add single files to set up the case they need.
class Board {
public:
    Board() { std::filesystem::create_directories(dir.path() + "/qvx/main"); }
    std::string main(const std::string& name) const { return dir.path() + "/qvx/main/" + name; }
    // Record count and highest conference are set apart on purpose, so that a test can make them
    // disagree: a highest of n needs n + 1 records. The assertions here leave only this function
    // when they fail, not the calling test.
    void write(int records, const std::string& highest, std::uint16_t recordSize = 548) {
        ASSERT_TRUE(writeWholeFile(main("quorvex.dat"), quorvexDat("C:\\QVX\\MAIN\\CNAMES", highest)));
        ASSERT_TRUE(writeWholeFile(main("cnames.@@@"), dataFile(records, recordSize)));
    }
    // Takes the options by value, so the drive and clock settings are added to a copy and the
    // caller's options stay as they were. Pass false for the clock when a test depends on retries
    // taking real time, as those with a thread or a signal do.
    ProgramResult run(ProgramOptions options = {}, bool virtualClock = true) const {
        options.env.push_back("DOS_DRIVE_C=" + dir.path());
        if (virtualClock) options.env.push_back("DOS_CLOCK=virtual");
        return testsupport::runProgram(testsupport::builtProgram("mkcnames"), {main("quorvex.dat")}, options);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/qvx/main")) {
            found.push_back(entry.path().filename().string());
        }
        // A directory is listed in no fixed order, so the names are sorted for comparison. Byte
        // order puts capitals first: CNAMES, cnames.@@@, quorvex.dat. Comparing the whole list
        // also catches a CNAMES.$$$ left behind.
        std::sort(found.begin(), found.end());
        return found;
    }
    TempDir dir;
};

}  // namespace

// Compares with a CNAMES kept among the examples instead of text from block(), so a mistake made
// alike in record() and block() would still show here.
TEST(Mkcnames, RebuildsTheSampleHostByteForByte) {
    TempDir dir;
    // Works on a copy, because the test renames files and the program writes into the folder.
    std::filesystem::copy(std::string(QVX_SOURCE_DIR) + "/examples/host", dir.path(),
                          std::filesystem::copy_options::recursive);
    // The board's files may come in any case: DOS names match without it.
    std::filesystem::rename(dir.path() + "/qvx/main", dir.path() + "/qvx/MaIn");
    std::filesystem::rename(dir.path() + "/qvx/MaIn/cnames.@@@", dir.path() + "/qvx/MaIn/CNames.@@@");
    ProgramOptions options;
    options.env = {"DOS_DRIVE_C=" + dir.path()};   // the host clock, as a sysop runs it
    const ProgramResult result = testsupport::runProgram(testsupport::builtProgram("mkcnames"),
                                                         {dir.path() + "/qvx/MaIn/quorvex.dat"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, CREATED);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readWholeFile(dir.path() + "/qvx/MaIn/CNAMES"),
              readWholeFile(std::string(QVX_SOURCE_DIR) + "/examples/expected-CNAMES"));
}

TEST(Mkcnames, HighestConferenceDecidesTheBlocks) {
    struct Case {
        const char* name;
        std::string highest;
        int records;
        int blocks;
    };
    // The file gets highest + 1 blocks: "  +2" gives 3, "-1" gives none, and records past the
    // highest are left alone, as with "0" and 3 records. The last case guards against wrapping:
    // the low 16 bits of -70000 read as 61072, which would ask for 61073 conferences from a data
    // file that has no records.
    const Case cases[] = {
        {"conference 0 only", "0", 3, 1},
        {"no digits reads as 0", "none", 3, 1},
        {"leading blanks and a sign", "  +2", 3, 3},
        {"-1 writes an empty file", "-1", 3, 0},
        {"far below zero writes an empty file", "-70000", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.write(c.records, c.highest);
        const ProgramResult result = board.run();
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(result.out, CREATED);
        std::string expected;
        for (int n = 0; n < c.blocks; ++n) expected += block(n);
        EXPECT_EQ(readWholeFile(board.main("CNAMES")), expected);
        EXPECT_EQ(board.names(), (std::vector<std::string>{"CNAMES", "cnames.@@@", "quorvex.dat"}));
    }
}

// Each case starts from a board that would rebuild and breaks one thing. The exact output shows
// that the run stopped before its "Creating" message, and the old CNAMES must still be there.
TEST(Mkcnames, FailuresBeforeTheLoopEndWithTheirMessages) {
    struct Case {
        const char* name;
        std::vector<std::string> args;   // empty: the board's quorvex.dat
        std::string data;                 // the .@@@ file; "-" for none
        std::string out;
        std::string err;
    };
    // The last two cases carry a full record after the bad size, so the size alone is what is
    // refused. The bytes 00 80 make 0x8000, which is -32768 as a signed 16-bit number. The
    // explicit length 2 is needed because the literal begins with a zero byte and would otherwise
    // end there.
    const Case cases[] = {
        {"no argument", {"<none>"}, dataFile(1), "\nCould not find QUORVEX.DAT file!!!\a\n", ""},
        {"missing QUORVEX.DAT", {"/nonexistent/QUORVEX.DAT"}, dataFile(1),
         "\nCould not find QUORVEX.DAT file!!!\a\n", ""},
        {"missing data file", {}, "-", "\r\nAttempted to open C:\\QVX\\MAIN\\CNAMES.@@@\r\n",
         "\r\nError encountered reading file:: No such file or directory\n"},
        {"empty data file", {}, "", "\r\nError encountered trying to read in record size\r\n", ""},
        {"record size 0", {}, std::string(2, '\0') + record(0), "\r\nError encountered trying to read in record size\r\n", ""},
        {"negative record size", {}, std::string("\x00\x80", 2) + record(0),
         "\r\nError encountered trying to read in record size\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.write(1, "0");
        if (c.data == "-") std::filesystem::remove(board.main("cnames.@@@"));
        else ASSERT_TRUE(writeWholeFile(board.main("cnames.@@@"), c.data));
        ASSERT_TRUE(writeWholeFile(board.main("CNAMES"), "old"));
        ProgramOptions options;
        // The environment is set by hand because Board::run() always passes the board's own
        // quorvex.dat, and here the argument itself varies.
        options.env = {"DOS_DRIVE_C=" + board.dir.path(), "DOS_CLOCK=virtual"};
        std::vector<std::string> args = c.args.empty() ? std::vector<std::string>{board.main("quorvex.dat")} : c.args;
        // An empty list already stands for the usual argument, so a run with no argument at all
        // needs this marker, cleared after the default has been chosen.
        if (args[0] == "<none>") args.clear();
        const ProgramResult result = testsupport::runProgram(testsupport::builtProgram("mkcnames"), args, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(readWholeFile(board.main("CNAMES")), "old");
    }
}

TEST(Mkcnames, HighestConferenceAbove65534IsRefused) {
    Board board;
    // 65535 is the first value refused; 65534 would still mean 65535 blocks, the largest count
    // that 16 bits hold. The single record does not matter, as the number is turned down before
    // the rebuild begins.
    board.write(1, "65535");
    ASSERT_TRUE(writeWholeFile(board.main("CNAMES"), "old"));
    const ProgramResult result = board.run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nHighest conference number in QUORVEX.DAT is above 65534!!!\n");
    EXPECT_EQ(readWholeFile(board.main("CNAMES")), "old");
}

TEST(Mkcnames, DataFileEndingEarlyKeepsThePreviousCnames) {
    Board board;
    // Three records serve conferences 0 to 2 while the highest asks for 0 to 5. Conference 3 would
    // start at byte 2 + 3 * 548 = 1646, which is exactly the end of the file, so the error names
    // #3 after three good blocks.
    board.write(3, "5");
    ASSERT_TRUE(writeWholeFile(board.main("CNAMES"), "the board's CNAMES"));
    const ProgramResult result = board.run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Creating new CNAMES file...\r\nError encountered reading in data for conference #3");
    EXPECT_EQ(readWholeFile(board.main("CNAMES")), "the board's CNAMES");
    EXPECT_EQ(board.names(), (std::vector<std::string>{"CNAMES", "cnames.@@@", "quorvex.dat"}));
}

TEST(Mkcnames, RecordSizesOtherThan548FollowTheHeader) {
    // Longer records keep their stride; shorter ones leave the missing fields empty.
    for (const std::uint16_t size : {std::uint16_t{600}, std::uint16_t{20}}) {
        SCOPED_TRACE(size);
        Board board;
        board.write(3, "2", size);
        const ProgramResult result = board.run();
        EXPECT_EQ(result.status, 0) << result.out;
        const std::string cnames = readWholeFile(board.main("CNAMES"));
        // Both sizes must give the same text. With 600, conference 1 starts at byte 602; a reader
        // stepping by 548 would look at byte 550 and find only zeros. With 20, the name and byte
        // 15 are still inside the record and the rest was zero anyway.
        EXPECT_EQ(cnames, block(0) + block(1) + block(2));
    }
}

TEST(Mkcnames, ShortWriteOnAFullDiskFailsAndKeepsThePreviousCnames) {
    Board board;
    board.write(1000, "999");   // about 75 KB of CNAMES
    ASSERT_TRUE(writeWholeFile(board.main("CNAMES"), "old"));
    ProgramOptions options;
    // Two blocks take 32768 bytes and a third would end at 49152, so only 7232 bytes of it fit
    // under the limit: the write comes up short instead of failing outright.
    options.fileSizeLimit = 40000;   // the third 16 KB block no longer fits
    const ProgramResult result = board.run(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Creating new CNAMES file..." + WRITING_FAILED);
    EXPECT_NE(result.err.find("Error"), std::string::npos) << result.err;
    // Once: the block that did not fit is not written again on the way out.
    const std::size_t first = result.err.find("CNAMES.$$$");
    EXPECT_NE(first, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("CNAMES.$$$", first + 1), std::string::npos) << result.err;
    EXPECT_EQ(readWholeFile(board.main("CNAMES")), "old");
    // The part already written went to the temporary file, which must be gone again, so a failed
    // run leaves the folder as it found it.
    EXPECT_EQ(board.names(), (std::vector<std::string>{"CNAMES", "cnames.@@@", "quorvex.dat"}));
}

TEST(Mkcnames, BufferThatCannotBeEnlargedStopsTheRun) {
    Board board;
    board.write(2, "1");
    ASSERT_TRUE(writeWholeFile(board.main("CNAMES"), "old"));
    ProgramOptions options;
    options.env = {"DOS_FAULTS=alloc:1:*:err:8:1:4:5"};   // the 2 KB buffer comes, the 16 KB one does not
    const ProgramResult result = board.run(options);
    EXPECT_EQ(result.status, 1);
    // The message stands alone, so the larger buffer is asked for before "Creating new CNAMES
    // file..." is printed and before the old file is touched.
    EXPECT_EQ(result.out, OPENING_FAILED);
    EXPECT_EQ(readWholeFile(board.main("CNAMES")), "old");
    EXPECT_EQ(board.names(), (std::vector<std::string>{"CNAMES", "cnames.@@@", "quorvex.dat"}));
}

TEST(Mkcnames, UnreadableDataFileIsReported) {
    Board board;
    board.write(2, "1");
    ProgramOptions options;
    // In these settings the first number is how many calls pass and the second how many then fail:
    // here one open succeeds and the next is refused.
    options.env = {"DOS_FAULTS=open:1:1:err:5:3:3:2"};   // QUORVEX.DAT opens, the data file is refused
    const ProgramResult result = board.run(options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\r\nAttempted to open C:\\QVX\\MAIN\\CNAMES.@@@\r\n");
    EXPECT_EQ(result.err, "\r\nError encountered reading file:: Permission denied\n");
    if (geteuid() != 0) {   // root reads any file whatever its mode
        // The same refusal from the host itself, without an injected fault: a real missing
        // permission must end in the same words as DOS error 5 above.
        std::filesystem::permissions(board.main("cnames.@@@"), std::filesystem::perms::none);
        const ProgramResult real = board.run();
        EXPECT_EQ(real.status, 1);
        EXPECT_EQ(real.err, "\r\nError encountered reading file:: Permission denied\n");
    }
}

TEST(Mkcnames, CnamesHeldDenyAllByAnotherNodeIsRetried) {
    Board board;
    board.write(2, "1");
    ASSERT_TRUE(writeWholeFile(board.main("CNAMES"), "old"));
    pc::boot();
    // The test process plays the other node, holding CNAMES against every other open. NO_INHERIT
    // marks the handle as not meant for child processes, and the runs below start one.
    int held = dos::openFile(board.main("CNAMES").c_str(), dos::open::READ | dos::open::DENY_ALL | dos::open::NO_INHERIT);
    ASSERT_GE(held, 0);

    // Held for good: nine tries, then the error line and the opening message.
    ProgramResult result = board.run({}, false);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, OPENING_FAILED);
    EXPECT_NE(result.err.find("(32:"), std::string::npos) << result.err;
    EXPECT_EQ(readWholeFile(board.main("CNAMES")), "old");

    // Let go while the rebuild is still retrying: it then goes through.
    std::thread release([&] {
        // The delay has to end after the rebuild's first try and before its last. Shorter, and the
        // file may be free before it is ever found held; longer, and the rebuild gives up.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        dos::closeHandle(held);
    });
    result = board.run({}, false);
    // Joined before any check: the thread uses `held` by reference, and a std::thread destroyed
    // while still joinable ends the whole test program.
    release.join();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, CREATED);
    EXPECT_EQ(readWholeFile(board.main("CNAMES")), block(0) + block(1));
}

TEST(Mkcnames, RelativeCnamesPathsStartFromTheCurrentFolder) {
    Board board;
    board.write(2, "1");
    ASSERT_TRUE(writeWholeFile(board.main("quorvex.dat"), quorvexDat("Main\\cnames", "1")));
    ProgramOptions options;
    options.workDir = board.dir.path() + "/qvx";
    const ProgramResult result = board.run(options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(readWholeFile(board.main("CNAMES")), block(0) + block(1));
}

TEST(Mkcnames, NothingInThePlaceOfTheTemporaryIsOpenedOrFollowed) {
    struct Case {
        const char* name;
        void (*plant)(const std::string& temporary, const std::string& victim);
    };
    // Each entry sits where the rebuild creates its temporary file. Writing through the first link
    // or into the hard link would destroy the victim's text; creating through the dangling link
    // would make a new file elsewhere. The leftover of a killed run must not stop the next one or
    // end up in its output.
    const Case cases[] = {
        {"a link to a file elsewhere",
         [](const std::string& t, const std::string& v) { ASSERT_EQ(symlink(v.c_str(), t.c_str()), 0); }},
        {"a link to nothing yet",
         [](const std::string& t, const std::string& v) { ASSERT_EQ(symlink((v + ".new").c_str(), t.c_str()), 0); }},
        {"a hard link to a file elsewhere",
         [](const std::string& t, const std::string& v) { ASSERT_EQ(link(v.c_str(), t.c_str()), 0); }},
        {"what a killed run left",
         [](const std::string& t, const std::string&) { ASSERT_TRUE(writeWholeFile(t, "half a CNAMES")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.write(2, "1");
        TempDir elsewhere;
        const std::string victim = elsewhere.file("precious");
        ASSERT_TRUE(writeWholeFile(victim, "precious"));
        // Planted after the victim is written, since a hard link needs an existing file. The
        // victim lies in a second temporary folder, outside the mapped drive.
        c.plant(board.main("CNAMES.$$$"), victim);
        const ProgramResult result = board.run();
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(readWholeFile(board.main("CNAMES")), block(0) + block(1));
        EXPECT_EQ(readWholeFile(victim), "precious");
        EXPECT_FALSE(testsupport::fileExists(victim + ".new"));
        EXPECT_EQ(board.names(), (std::vector<std::string>{"CNAMES", "cnames.@@@", "quorvex.dat"}));
    }
}

TEST(Mkcnames, NamesDosWouldRefuseAreRefused) {
    struct Case {
        const char* name;
        std::string line31;
        std::string dataName;   // the host file planted as the data file, in qvx/main
        std::string out;
    };
    // The device and wildcard names are refused when the data file is opened. The dotted ones get
    // past that, because "..." with ".@@@" added is an ordinary name, and are stopped when CNAMES
    // itself is to be opened.
    const Case cases[] = {
        {"a device with its colon", "C:\\QVX\\MAIN\\PRN:", "PRN:.@@@",
         "\r\nAttempted to open C:\\QVX\\MAIN\\PRN:.@@@\r\n"},
        {"the null device with its colon", "C:\\QVX\\MAIN\\NUL:", "NUL:.@@@",
         "\r\nAttempted to open C:\\QVX\\MAIN\\NUL:.@@@\r\n"},
        {"a device without a colon", "C:\\QVX\\MAIN\\NUL", "NUL.@@@",
         "\r\nAttempted to open C:\\QVX\\MAIN\\NUL.@@@\r\n"},
        {"wildcards", "C:\\QVX\\MAIN\\CN*S", "CN*S.@@@", "\r\nAttempted to open C:\\QVX\\MAIN\\CN*S.@@@\r\n"},
        {"a name of dots", "C:\\QVX\\MAIN\\...", "....@@@", "\nError encountered opening CNAMES for writing!!!\n"},
        {"a name of dots and a blank", "C:\\QVX\\MAIN\\.. .", ".. ..@@@",
         "\nError encountered opening CNAMES for writing!!!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.write(2, "1");
        ASSERT_TRUE(writeWholeFile(board.main("quorvex.dat"), quorvexDat(c.line31, "1")));
        // The data file is given the very name the program will ask for. The host would open it
        // without complaint, so the refusal cannot be put down to a missing file.
        std::filesystem::rename(board.main("cnames.@@@"), board.main(c.dataName));
        const ProgramResult result = board.run();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.out) << result.err;
        EXPECT_EQ(board.names(), (std::vector<std::string>{c.dataName, "quorvex.dat"}));
        // Nothing beside the board's folder either (the drive root's parent is two up).
        std::vector<std::string> above;
        // A name of dots taken as ".." would lead out of main into qvx, so that folder is checked
        // as well and must hold nothing but main.
        for (const auto& entry : std::filesystem::directory_iterator(board.dir.path() + "/qvx")) {
            above.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(above, std::vector<std::string>{"main"});
    }
}

TEST(Mkcnames, HostPathInLine31WithNoCnamesYet) {
    Board board;
    board.write(2, "1");
    ASSERT_TRUE(writeWholeFile(board.main("quorvex.dat"), quorvexDat(board.main("cnames"), "1")));
    const ProgramResult result = board.run();
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, CREATED);
    EXPECT_EQ(readWholeFile(board.main("cnames")), block(0) + block(1));
}

TEST(Mkcnames, QuorvexDatFromACurrentFolderOnNoDrive) {
    Board board;
    board.write(2, "1");
    TempDir outside;
    std::filesystem::rename(board.main("quorvex.dat"), outside.file("QUORVEX.DAT"));
    ProgramOptions options;
    options.workDir = outside.path();
    options.env = {"DOS_DRIVE_C=" + board.dir.path(), "DOS_CLOCK=virtual"};
    const ProgramResult result = testsupport::runProgram(testsupport::builtProgram("mkcnames"), {"QUORVEX.DAT"}, options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(readWholeFile(board.main("CNAMES")), block(0) + block(1));
}

TEST(Mkcnames, ArgumentsAndSettingsThatCannotBeTakenAsGiven) {
    // One board serves all the cases, since none of them may write to it; the check for CNAMES
    // after each run holds them to that.
    Board board;
    board.write(1, "0");
    struct Case {
        const char* name;
        std::string argument;
        std::string driveC;
        std::string out;
    };
    const std::string notFound = "\nCould not find QUORVEX.DAT file!!!\a\n";
    // The slash counts: 1 + 158 makes 159 characters, which is accepted and simply not found, and
    // 1 + 159 makes 160, which gets its own message. A path cut to fit could name a different
    // file. The last case passes a valid argument, so only the drive setting can stop it.
    const Case cases[] = {
        {"159 characters are kept whole", "/" + std::string(158, 'q'), board.dir.path(), notFound},
        {"160 characters are not cut", "/" + std::string(159, 'q'), board.dir.path(),
         "\nPath of QUORVEX.DAT is longer than 159 characters!!!\n"},
        {"a drive C: set to nothing", board.main("quorvex.dat"), "", "\nDOS_DRIVE_C is set but empty!!!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions options;
        options.env = {"DOS_DRIVE_C=" + c.driveC, "DOS_CLOCK=virtual"};
        const ProgramResult result = testsupport::runProgram(testsupport::builtProgram("mkcnames"), {c.argument}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_FALSE(testsupport::fileExists(board.main("CNAMES")));
    }
}

TEST(Mkcnames, NewCnamesTakesTheOldOnesOwnerAndMode) {
    Board board;
    board.write(2, "1");
    ASSERT_TRUE(writeWholeFile(board.main("CNAMES"), "old"));
    ASSERT_EQ(chmod(board.main("CNAMES").c_str(), 0640), 0);
    // Only root may give a file to another user, so the owner and group are tested under root
    // alone; the mode is tested for everyone.
    const bool root = geteuid() == 0;
    constexpr uid_t BOARD_USER = 65534;
    if (root) { ASSERT_EQ(chown(board.main("CNAMES").c_str(), BOARD_USER, BOARD_USER), 0); }
    // Another name of the old file keeps the old text: the new CNAMES is a new file.
    ASSERT_EQ(link(board.main("CNAMES").c_str(), board.main("CNAMES.OLD").c_str()), 0);
    ProgramOptions options;
    options.env = {"DOS_DRIVE_C=" + board.dir.path(), "DOS_CLOCK=virtual"};
    // The shell sets a umask of 077, under which a file created as 0640 comes out as 0600. Finding
    // 0640 afterwards proves that the mode was set from the old file. With exec the program takes
    // the shell's place, so the status is its own.
    const ProgramResult result = testsupport::runProgram(
        "/bin/sh", {"-c", "umask 077 && exec " + testsupport::builtProgram("mkcnames") + " " + board.main("quorvex.dat")},
        options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    struct stat st {};
    ASSERT_EQ(stat(board.main("CNAMES").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, BOARD_USER);
        EXPECT_EQ(st.st_gid, BOARD_USER);
    }
    EXPECT_EQ(readWholeFile(board.main("CNAMES")), block(0) + block(1));
    // Had the rebuild written into the old file, this second name would show the new text too.
    EXPECT_EQ(readWholeFile(board.main("CNAMES.OLD")), "old");
}

TEST(Mkcnames, StopSignalsEndTheRunAsAFailureWithNoTemporaryLeft) {
    for (const int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(stop);
        Board board;
        board.write(2, "1");
        ASSERT_TRUE(writeWholeFile(board.main("CNAMES"), "old"));
        ProgramOptions options;
        // The first write (the opening message) passes; the next seven, of
        // CNAMES, fail with a sharing violation and are retried, 4 ticks
        // apart on the host clock: the run is inside its rebuild for about
        // 1.5 s. Were the signal ignored it would then succeed (status 0).
        options.env = {"DOS_FAULTS=write:1:7:err:32:10:2:2"};
        const std::string temporary = board.main("CNAMES.$$$");
        // Waits for the temporary file to appear, so that the signal falls inside the rebuild and
        // not during start-up. After 2000 waits of a millisecond it sends the signal anyway, and
        // the test cannot hang here.
        options.whileRunning = [&](int pid) {
            for (int wait = 0; wait < 2000 && !testsupport::fileExists(temporary); ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            kill(pid, stop);
        };
        options.timeoutMs = 20000;
        const ProgramResult result = board.run(options, false);
        EXPECT_FALSE(result.timedOut);
        // Status 1 is the program's own failure exit. A process ended by the signal itself would
        // be reported as 128 plus the signal's number and would have had no chance to remove its
        // temporary file.
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_EQ(readWholeFile(board.main("CNAMES")), "old");
        EXPECT_EQ(board.names(), (std::vector<std::string>{"CNAMES", "cnames.@@@", "quorvex.dat"}));
    }
}

TEST(Mkcnames, FifosAreRefusedRatherThanWaitedOn) {
    struct Case {
        const char* name;
        const char* fifo;
        std::string out;
    };
    const Case cases[] = {
        {"QUORVEX.DAT", "quorvex.dat", "\nCould not find QUORVEX.DAT file!!!\a\n"},
        {"the data file", "cnames.@@@", "\r\nAttempted to open C:\\QVX\\MAIN\\CNAMES.@@@\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.write(2, "1");
        // The regular file has to go first, as mkfifo fails on a name that exists. Opening a FIFO
        // for reading normally blocks until a writer comes, and none ever does here.
        std::filesystem::remove(board.main(c.fifo));
        ASSERT_EQ(mkfifo(board.main(c.fifo).c_str(), 0644), 0);
        ProgramOptions options;
        options.timeoutMs = 20000;   // only a safety net: the run must not wait at all
        const ProgramResult result = board.run(options);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, c.out) << result.err;
        EXPECT_FALSE(testsupport::fileExists(board.main("CNAMES")));
    }
}

// A file that ends before line 31 (a Ctrl-Z at its start) has no CNAMES path:
// its last line, the caller log's path, is never taken for one.
TEST(Mkcnames, AConfigurationThatEndsBeforeLine31IsRefused) {
    Board board;
    board.write(2, "1");
    std::string dat = quorvexDat("C:\\QVX\\MAIN\\CNAMES", "1");
    std::string::size_type at = 0;
    for (int line = 1; line < 30; ++line) at = dat.find("\r\n", at) + 2;
    dat.replace(at, dat.find("\r\n", at) - at, "C:\\QVX\\MAIN\\CALLER");
    at = dat.find("\r\n", at) + 2;
    dat.insert(at, "\x1A");
    ASSERT_TRUE(writeWholeFile(board.main("quorvex.dat"), dat));
    ASSERT_TRUE(writeWholeFile(board.main("CALLER"), std::string(64, 'L')));
    ASSERT_TRUE(writeWholeFile(board.main("CALLER.@@@"), dataFile(2)));
    const ProgramResult result = board.run();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nError encountered reading QUORVEX.DAT!!!\n") << result.err;
    EXPECT_EQ(readWholeFile(board.main("CALLER")), std::string(64, 'L'));
    EXPECT_FALSE(testsupport::fileExists(board.main("CNAMES")));
}
