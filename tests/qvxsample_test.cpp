// qvxsample as a process: the sample board it makes from examples/sources is
// the one committed in examples/host, its files follow the hosts' layouts at
// the offsets a door reads, mkcnames rebuilds it, and broken sources are
// refused with a message and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using testsupport::ProgramOptions;
using testsupport::ProgramResult;
using testsupport::readWholeFile;
using testsupport::TempDir;
using testsupport::writeWholeFile;

namespace {

namespace fs = std::filesystem;

const std::string SOURCES = std::string(QVX_SOURCE_DIR) + "/examples/sources";
const std::string COMMITTED = std::string(QVX_SOURCE_DIR) + "/examples/host";

ProgramResult runSample(const std::vector<std::string>& args) {
    return testsupport::runProgram(testsupport::builtProgram("qvxsample"), args);
}

// Every file under a folder, by its path relative to it.
std::vector<std::string> filesUnder(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), root).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::uint16_t le16(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(offset)) |
                                      static_cast<std::uint8_t>(bytes.at(offset + 1)) << 8);
}

// The lines of a CR LF text file, without their CR LF; false when a line ends otherwise.
bool crlfLines(const std::string& text, std::vector<std::string>& lines) {
    lines.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) return false;
        const std::string line = text.substr(start, end - start);
        if (line.find('\n') != std::string::npos) return false;
        lines.push_back(line);
        start = end + 2;
    }
    return true;
}

// A fresh sample made by the built qvxsample from the repository's sources.
class Generated : public ::testing::Test {
protected:
    void SetUp() override {
        const ProgramResult result = runSample({SOURCES, dir.path()});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    std::string board(const std::string& name) const { return readWholeFile(dir.path() + "/qvx/main/" + name); }
    TempDir dir;
};

}  // namespace

TEST_F(Generated, IsTheCommittedSampleByteForByte) {
    const std::vector<std::string> made = filesUnder(dir.path());
    for (const char* name : {"quorvex.dat", "cnames.@@@", "quorvex.sys", "users.sys", "qvxtext", "qvxtext.spa", "caller",
                             "demo", "demog", "demo100", "demo.spa", "news"}) {
        EXPECT_NE(std::find(made.begin(), made.end(), "qvx/main/" + std::string(name)), made.end()) << name;
    }
    for (const std::string& name : made) {
        EXPECT_EQ(readWholeFile(dir.path() + "/" + name), readWholeFile(COMMITTED + "/" + name))
            << "examples/host/" << name << " is stale: run qvxsample examples/sources examples/host";
    }
    const ProgramResult check = runSample({"--check", SOURCES, COMMITTED});
    EXPECT_EQ(check.status, 0) << check.err;
}

TEST_F(Generated, QuorvexDatHasItsLinesInOrder) {
    std::vector<std::string> lines;
    ASSERT_TRUE(crlfLines(board("quorvex.dat"), lines));
    ASSERT_EQ(lines.size(), 198u);
    EXPECT_NE(lines[0].find("14.5"), std::string::npos);
    struct Line { int number; const char* value; };
    const Line expected[] = {
        {27, "C:\\QVX\\MAIN\\"},          // QVXTEXT's folder
        {30, "C:\\QVX\\MAIN\\CALLER"},    // the caller log
        {31, "C:\\QVX\\MAIN\\CNAMES"},    // what mkcnames rebuilds
        {52, "COM1"},
        {90, "0"},                        // no node number in the log's name
        {108, "5"},                       // conferences 0 to 5
        {158, "4"},
        {159, "3F8"},
        {198, "8"},
    };
    for (const Line& line : expected) EXPECT_EQ(lines[line.number - 1], line.value) << "line " << line.number;
}

TEST_F(Generated, QuorvexSysNamesARemoteCallerAtTheExchangeOffsets) {
    const std::string sys = board("quorvex.sys");
    ASSERT_EQ(sys.size(), 144u);
    struct Text { std::size_t offset; std::string bytes; };
    const Text texts[] = {
        {0, "-1"},                              // display on
        {2, " 0"},                              // printer off, written as the library writes off
        {9, "-1"},                              // error-corrected
        {11, "Y"},                              // ANSI graphics: a caller is online
        {13, "38400"},                          // port speed
        {18, "14400"},                          // connect speed: not 'L', so a remote caller
        {25, "ALEX           "},                // first name, 15 bytes padded with blanks
        {56, "19:30"},
        {80, "    "},                           // no language: the default QVXTEXT
        {84, "ALEX MORGAN" + std::string(14, ' ')},
        {112, "03:00"},
        {117, "0 "},
        {125, "1"},                             // COM1
    };
    for (const Text& text : texts) EXPECT_EQ(sys.substr(text.offset, text.bytes.size()), text.bytes) << text.offset;
    EXPECT_EQ(le16(sys, 23), 17);               // user record number
    EXPECT_EQ(le16(sys, 52), 19 * 60 + 30);     // logon minute, matching the text at 56
    EXPECT_EQ(le16(sys, 109), 60);              // minutes left
    EXPECT_EQ(static_cast<std::uint8_t>(sys[111]), 1);   // node number, not 255
    EXPECT_EQ(static_cast<std::uint8_t>(sys[128]), 1);
    EXPECT_EQ(static_cast<std::uint8_t>(sys[65]), static_cast<std::uint8_t>(le16(sys, 142)));
}

TEST_F(Generated, UsersSysSectionsFollowTheHeader) {
    const std::string users = board("users.sys");
    ASSERT_GE(users.size(), 40u + 218u);
    const std::size_t recordSize = le16(users, 6);
    const std::size_t confCount = le16(users, 8);
    const std::size_t tpa1 = le16(users, 31);
    const std::size_t tpa2 = le16(users, 33);
    EXPECT_GE(le16(users, 0), 1450);
    EXPECT_GT(recordSize, 218u);                // the sample keeps bytes beyond what a door reads
    EXPECT_EQ(confCount, 6u);                   // QUORVEX.DAT line 108 + 1
    EXPECT_NE(users[14], 0);                    // TPA present
    EXPECT_EQ(users[39], 0);                    // not yet updated by a door
    const std::size_t bitmapBytes = 5;          // ceil(6 / 8), at least 5
    ASSERT_EQ(users.size(), 40 + recordSize + 4 * confCount + 7 * bitmapBytes + tpa1 + tpa2);

    // The caller of USERS.SYS is the one QUORVEX.SYS hands over.
    const std::string sys = board("quorvex.sys");
    const std::string record = users.substr(40, recordSize);
    EXPECT_EQ(record.substr(0, 26), "ALEX MORGAN" + std::string(15, '\0'));
    EXPECT_EQ(sys.substr(84, 11), record.substr(0, 11));
    EXPECT_EQ(le16(record, 92), 46375);         // last on 2026-12-20, with 1900-01-01 as day 1
    EXPECT_EQ(le16(record, 105), 20);           // security level: DEMO20... would be its variants
    EXPECT_EQ(record.substr(218, 2), std::string("\x01\x02", 2));

    const std::size_t lmrs = 40 + recordSize;
    EXPECT_EQ(le16(users, lmrs), 120);          // conference 0's last message read
    const std::size_t bitmaps = lmrs + 4 * confCount;
    // File order: confFlags 1, 2, 0, 3, 4, then confFlags2 0 and 1; distinct in the sample.
    const unsigned char firstBytes[7] = {0x3F, 0x05, 0x27, 0x21, 0x02, 0x08, 0x10};
    for (int n = 0; n < 7; ++n) {
        EXPECT_EQ(static_cast<unsigned char>(users[bitmaps + n * bitmapBytes]), firstBytes[n]) << "bitmap " << n;
    }
    EXPECT_EQ(users.substr(bitmaps + 7 * bitmapBytes, 26), std::string("application data, block 1\0", 26));
    EXPECT_EQ(static_cast<unsigned char>(users.back()), 0xB0);
}

TEST_F(Generated, QvxTextFilesHoldEveryRecordTheLibraryShows) {
    const int used[] = {4, 17, 19, 37, 55, 59, 76, 196, 326, 327, 333, 340, 341, 342, 343,
                        354, 355, 356, 418, 436, 508};
    for (const char* name : {"qvxtext", "qvxtext.spa"}) {
        SCOPED_TRACE(name);
        const std::string text = board(name);
        ASSERT_GE(text.size(), 49280u);
        ASSERT_EQ(text.size() % 80, 0u);
        EXPECT_NE(text.substr(1, 79).find("14.5"), std::string::npos);
        for (const int number : used) {
            const std::string record = text.substr(static_cast<std::size_t>(number) * 80, 80);
            EXPECT_TRUE(record[0] >= '0' && record[0] <= '9') << number;
            EXPECT_EQ(record.find("Prompt "), std::string::npos) << number << " is a placeholder";
            EXPECT_NE(record[1], ' ') << number;
        }
        EXPECT_NE(text.substr(76 * 80, 80).find("( )"), std::string::npos);   // the minutes go there
        EXPECT_NE(text.substr(333 * 80, 80).find("@OPTEXT@"), std::string::npos);
        EXPECT_EQ(text.substr(615 * 80, 11), "0Prompt 615");
        // Records a door also logs fit an indented caller-log line, and say what they say there.
        for (const int number : {4, 37, 55}) {
            const std::string record = text.substr(static_cast<std::size_t>(number) * 80 + 1, 79);
            EXPECT_LE(record.find_last_not_of(' ') + 1, 56u) << number;
            EXPECT_EQ(record.find('@'), std::string::npos) << number;
        }
    }
}

TEST_F(Generated, TextFilesAndTheCallerLogAreDosText) {
    std::vector<std::string> lines;
    for (const char* name : {"demo", "demog", "demo100", "demo.spa", "news"}) {
        EXPECT_TRUE(crlfLines(board(name), lines)) << name;
        EXPECT_FALSE(lines.empty()) << name;
    }
    const std::string demo = board("demo");
    EXPECT_NE(demo.find("@FIRST@"), std::string::npos);
    EXPECT_NE(demo.find("@X0E"), std::string::npos);
    EXPECT_NE(demo.find("\r\n%NEWS\r\n"), std::string::npos);
    EXPECT_NE(board("demog").find("\x1b[1;33m"), std::string::npos);
    EXPECT_NE(board("demog").find('\xC9'), std::string::npos);          // a box corner in CP437
    EXPECT_NE(board("demo.spa").find("\xAD" "Bienvenido"), std::string::npos);

    const std::string log = board("caller");
    ASSERT_TRUE(crlfLines(log, lines));
    ASSERT_EQ(log.size() % 64, 0u);
    for (const std::string& line : lines) EXPECT_EQ(line.size(), 62u);
}

TEST_F(Generated, MkcnamesRebuildsIt) {
    ProgramOptions options;
    options.env = {"DOS_DRIVE_C=" + dir.path(), "DOS_CLOCK=virtual"};
    const ProgramResult result = testsupport::runProgram(testsupport::builtProgram("mkcnames"),
                                                         {dir.path() + "/qvx/main/quorvex.dat"}, options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(readWholeFile(dir.path() + "/qvx/main/CNAMES"),
              readWholeFile(std::string(QVX_SOURCE_DIR) + "/examples/expected-CNAMES"));
}

TEST(QvxSample, RefusesBrokenSourcesAndWritesNothing) {
    struct Case {
        const char* name;
        const char* file;
        std::string find;
        std::string replace;
        const char* message;
    };
    const Case cases[] = {
        {"a QUORVEX.DAT line left out", "quorvex.dat.txt", "57 bool noCtsRtsFlowControl = 0\n", "",
         "line 58 where line 57 comes next"},
        {"a text longer than its line holds", "quorvex.dat.txt", "= The Sample Board", "= " + std::string(66, 'B'),
         "a text(66) line holds at most 65 characters"},
        {"a bool that is 1", "quorvex.dat.txt", "167 bool sysopShellAllowed = -1", "167 bool sysopShellAllowed = 1",
         "a bool line is -1 (true) or 0 (false)"},
        {"a line of the wrong kind", "quorvex.dat.txt", "52 text(8) comPortName", "52 int8 comPortName",
         "line 52 is text(8) comPortName"},
        {"an int8 line out of range", "quorvex.dat.txt", "89 int8 keyboardTimeoutMinutes = 5",
         "89 int8 keyboardTimeoutMinutes = 256", "an int8 line is a number from 0 to 255"},
        {"more conferences than line 108 says", "quorvex.dat.txt", "108 int16 highestConference = 5",
         "108 int16 highestConference = 6", "6 conferences, but QUORVEX.DAT line 108 makes 7"},
        {"an unknown exchange field", "quorvex.sys.txt", "conference16 ", "conference17 ", "has no field 'conference17'"},
        {"an exchange field left out", "quorvex.sys.txt", "minutesLeft          = 60\n", "", "lacks 'minutesLeft'"},
        {"a first name wider than 15 bytes", "quorvex.sys.txt", "\"ALEX\"", "\"ALEXANDRA-MARGARET\"",
         "longer than the field's 15 bytes"},
        {"a switch that is neither on nor off", "quorvex.sys.txt", "printerSwitch        = off",
         "printerSwitch        = 0", "a switch is on or off"},
        {"a first name that is not the user's", "quorvex.sys.txt", "\"ALEX\"", "\"ALEC\"",
         "firstName is not the first word of the user's name"},
        {"a logon minute that is not the logon time", "quorvex.sys.txt", "= 1170", "= 1171",
         "logonMinute is not the minute of the day of logonTime"},
        {"a language without its prompt file", "quorvex.sys.txt", "languageExt          = \"\"",
         "languageExt          = \".GER\"", "no qvxtext.ger.txt for the caller's language"},
        {"a user-file version a door refuses", "users.sys.txt", "version       = 1450", "version       = 1449",
         "below 1450"},
        {"more conferences than LMRs", "users.sys.txt", "confCount     = 6", "confCount     = 7", "lacks '6'"},
        {"a TPA block of another size", "users.sys.txt", "tpaBlock2Size = 16", "tpaBlock2Size = 15",
         "block2: expected zero, or hex and 15"},
        {"a bitmap naming a conference the file lacks", "users.sys.txt", "confFlags[4]  = 1", "confFlags[4]  = 6",
         "conference numbers run from 0 to 5"},
        {"a date that does not exist", "users.sys.txt", "2026-12-20", "2026-02-30", "a date is YYYY-MM-DD"},
        {"a prompt record longer than 79", "qvxtext.txt", "508 1 Not enough memory for @OPTEXT@",
         "508 1 " + std::string(80, 'x'), "the text has 80 characters, a record 79"},
        {"prompt records out of order", "qvxtext.txt", "418 3 Press Enter", "18 3 Press Enter",
         "record 18 comes after a higher one"},
        {"a version record without 14.5", "qvxtext.txt", "0 7 Quorvex 14.5", "0 7 Quorvex 15.0",
         "record 0 must hold the version"},
        {"a caller-log line over 62 columns", "caller.txt", "      Opened door DEMO", std::string(63, '-'),
         "a caller-log line has 62 columns"},
        {"a character code page 437 lacks", "text/news", "News of the board", "News \u20ac of the board",
         "code page 437"},
        {"a conference out of order", "conferences.txt", "[conference 3]", "[conference 4]",
         "[conference 3] comes next"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir dir;
        fs::copy(SOURCES, dir.path() + "/sources", fs::copy_options::recursive);
        const std::string path = dir.path() + "/sources/" + test.file;
        std::string text = readWholeFile(path);
        const auto at = text.find(test.find);
        ASSERT_NE(at, std::string::npos) << test.find;
        text.replace(at, test.find.size(), test.replace);
        ASSERT_TRUE(writeWholeFile(path, text));
        // A board already there stays as it was.
        fs::copy(COMMITTED, dir.path() + "/host", fs::copy_options::recursive);

        const ProgramResult result = runSample({dir.path() + "/sources", dir.path() + "/host"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(test.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("nothing written"), std::string::npos) << result.err;
        for (const std::string& name : filesUnder(COMMITTED)) {
            EXPECT_EQ(readWholeFile(dir.path() + "/host/" + name), readWholeFile(COMMITTED + "/" + name)) << name;
        }
        EXPECT_EQ(filesUnder(dir.path() + "/host"), filesUnder(COMMITTED));
    }
}

TEST(QvxSample, CheckNamesAStaleFileAndChangesNothing) {
    TempDir dir;
    fs::copy(COMMITTED, dir.path(), fs::copy_options::recursive);
    std::string users = readWholeFile(dir.file("qvx/main/users.sys"));
    users[40 + 105] = 99;    // the caller's security level
    ASSERT_TRUE(writeWholeFile(dir.file("qvx/main/users.sys"), users));
    fs::remove(dir.file("qvx/main/news"));

    const ProgramResult result = runSample({"--check", SOURCES, dir.path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("users.sys is not what the sources make"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("news is not what the sources make"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("quorvex.sys"), std::string::npos) << result.err;
    EXPECT_EQ(readWholeFile(dir.file("qvx/main/users.sys")), users);
    EXPECT_FALSE(testsupport::fileExists(dir.file("qvx/main/news")));
}

TEST(QvxSample, BadArgumentsGiveUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{SOURCES}, std::vector<std::string>{"--bogus", SOURCES, "x"}}) {
        const ProgramResult result = runSample(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("usage: qvxsample"), std::string::npos);
    }
}

TEST(QvxSample, SourcesSavedWithCrLfMakeTheSameBoard) {
    TempDir dir;
    fs::copy(SOURCES, dir.path() + "/sources", fs::copy_options::recursive);
    for (const std::string& name : filesUnder(dir.path() + "/sources")) {
        const std::string path = dir.path() + "/sources/" + name;
        std::string text;
        for (const char c : readWholeFile(path)) {
            if (c == '\n') text += '\r';
            text += c;
        }
        ASSERT_TRUE(writeWholeFile(path, text));
    }
    const ProgramResult result = runSample({"--check", dir.path() + "/sources", COMMITTED});
    EXPECT_EQ(result.status, 0) << result.err;
}
