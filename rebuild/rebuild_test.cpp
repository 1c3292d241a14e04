#include "rebuild/rebuild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "door/program_reset.h"
#include "platform/machine.h"
#include "platform/settings.h"
#include "rebuild/conference_file.h"
#include "tests/support/program_end.h"
#include "tests/support/test_support.h"
#include "util/program_state.h"

namespace {

using testsupport::ProgramEnded;
using testsupport::throwOnExit;

class RebuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgramState();
        resetRebuildState();
        pc::setTerminateHook(throwOnExit);
    }
    void TearDown() override { pc::setTerminateHook(nullptr); }
    testsupport::TempDir dir;
};

}  // namespace

TEST(RebuildFormat, FlagBytesAndWords) {
    struct Case {
        std::uint8_t value;
        int truthSwitch;
        const char* text;
    };
    const Case cases[] = {
        {1, 1, "-1"}, {0, 1, "0"}, {255, 1, "-1"}, {2, 1, "2"}, {1, 0, "1"}, {200, 0, "-56"}, {127, 0, "127"}, {128, 0, "-128"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(formatFlagByte(c.value, c.truthSwitch), c.text) << int(c.value) << " switch " << c.truthSwitch;
    }
    EXPECT_STREQ(formatWord(65535), "-1");
    EXPECT_STREQ(formatWord(32768), "-32768");
    EXPECT_STREQ(formatWord(32767), "32767");
    EXPECT_STREQ(formatWord(0), "0");
}

TEST(RebuildFormat, ConfigNumbers) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    const Case cases[] = {
        {"108", 108}, {"  \t-12x", -12}, {"+7", 7}, {"", 0}, {"abc", 0}, {"- 5", 0},
        {"65534", 65534}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(parseConfigNumber(c.text), c.value) << c.text;
}

TEST_F(RebuildTest, LookupConfigLineReadsLinesAsTheDosLibraryDoes) {
    const std::string path = dir.file("QUORVEX.DAT");
    const std::string longLine(100, 'x');
    ASSERT_TRUE(testsupport::writeWholeFile(path, "one\r\ntwo  \r\n" + longLine + "\r\nlast\r\n\x1Ahidden\r\n"));
    EXPECT_STREQ(lookupConfigLine(1, path.c_str()), "one");
    EXPECT_STREQ(lookupConfigLine(2, path.c_str()), "two  ");   // trailing blanks stay
    EXPECT_EQ(std::string(lookupConfigLine(3, path.c_str())), std::string(79, 'x'));
    EXPECT_EQ(std::string(lookupConfigLine(4, path.c_str())), std::string(21, 'x'));
    EXPECT_STREQ(lookupConfigLine(5, path.c_str()), "last");
}

// A line the file does not reach is not there: the last line read (a Ctrl-Z
// ends the file) is never passed off as it.
TEST_F(RebuildTest, ALineBeyondTheFilesEndIsRefused) {
    const std::string path = dir.file("QUORVEX.DAT");
    ASSERT_TRUE(testsupport::writeWholeFile(path, "one\r\ntwo\r\n\x1Athree\r\n"));
    for (const int line : {3, 31}) {
        SCOPED_TRACE(line);
        testing::internal::CaptureStdout();
        try {
            lookupConfigLine(line, path.c_str());
            FAIL() << "returned";
        } catch (const ProgramEnded& ended) {
            EXPECT_EQ(ended.code, 1);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nError encountered reading QUORVEX.DAT!!!\n");
    }
    EXPECT_STREQ(lookupConfigLine(2, path.c_str()), "two");
}

TEST_F(RebuildTest, MissingConfigFileEndsTheRun) {
    testing::internal::CaptureStdout();
    try {
        lookupConfigLine(31, dir.file("NONE.DAT").c_str());
        FAIL() << "returned";
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.code, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCould not find QUORVEX.DAT file!!!\a\n");
}

TEST_F(RebuildTest, ConferenceRecordsFollowTheHeadersStride) {
    std::string data = {static_cast<char>(600 & 0xFF), static_cast<char>(600 >> 8)};
    for (int n = 0; n < 3; ++n) {
        std::string r(600, static_cast<char>('a' + n));
        data += r;
    }
    const std::string path = dir.file("CNAMES.@@@");
    ASSERT_TRUE(testsupport::writeWholeFile(path, data));
    ConferenceFile file;
    ASSERT_EQ(openConferenceFile(&file, path.c_str()), &file);
    EXPECT_EQ(file.recordSize, 600);
    ConferenceRecord record;
    for (int n = 0; n < 3; ++n) {
        readConference(&file, n, &record);
        EXPECT_EQ(record.bytes[0], 'a' + n);
        EXPECT_EQ(record.bytes[CONFERENCE_RECORD_SIZE - 1], 'a' + n);
    }
    testing::internal::CaptureStdout();
    EXPECT_THROW(readConference(&file, 3, &record), ProgramEnded);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\nError encountered reading in data for conference #3");
    EXPECT_EQ(closeConferenceFile(&file, CONFERENCE_KEEP_OBJECT), 0);
}

TEST_F(RebuildTest, ShortRecordsLeaveTheRestEmpty) {
    const std::string path = dir.file("CNAMES.@@@");
    ASSERT_TRUE(testsupport::writeWholeFile(path, std::string("\x04\x00", 2) + "AAAABBBB"));
    ConferenceFile file;
    openConferenceFile(&file, path.c_str());
    ConferenceRecord record;
    std::memset(record.bytes, 'z', sizeof record.bytes);
    readConference(&file, 1, &record);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record.bytes), 5), std::string("BBBB\0", 5));
    EXPECT_EQ(record.bytes[CONFERENCE_RECORD_SIZE - 1], 0);
    closeConferenceFile(&file, CONFERENCE_KEEP_OBJECT);
}

TEST_F(RebuildTest, AllocatedReaderKeepsLongPathsWhole) {
    // Line 31 may hold 79 characters; with ".@@@" the data path has 83.
    std::string folder = dir.path();
    while (folder.size() < 79 - 7) folder += "/d";
    std::filesystem::create_directories(folder);
    const std::string path = (folder + "/CNAMES").substr(0, 79) + ".@@@";
    ASSERT_TRUE(testsupport::writeWholeFile(path, std::string("\x24\x02", 2)));
    ConferenceFile* file = openConferenceFile(nullptr, path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::string(file->path), path);
    EXPECT_EQ(closeConferenceFile(file, CONFERENCE_RELEASE_OBJECT), 0);
}

// Records that run over the end of a read block, at strides shorter than,
// equal to and longer than the record, read in order and then out of order:
// every conference comes back with its own bytes.
TEST_F(RebuildTest, RecordsAcrossReadBlocksComeBackWhole) {
    for (const int stride : {300, CONFERENCE_RECORD_SIZE, 1000}) {
        SCOPED_TRACE("stride " + std::to_string(stride));
        constexpr int COUNT = 3 * CONFERENCE_READ_AHEAD / 300;
        std::string data = {static_cast<char>(stride & 0xFF), static_cast<char>(stride >> 8)};
        for (int n = 0; n < COUNT; ++n) {
            for (int i = 0; i < stride; ++i) data += static_cast<char>((n * 7 + i) % 251);
        }
        const std::string path = dir.file("CNAMES.@@@");
        ASSERT_TRUE(testsupport::writeWholeFile(path, data));
        ConferenceFile file;
        ASSERT_EQ(openConferenceFile(&file, path.c_str()), &file);
        const int wanted = std::min(stride, CONFERENCE_RECORD_SIZE);
        auto check = [&](int n) {
            ConferenceRecord record;
            readConference(&file, n, &record);
            const std::string expected = data.substr(2 + static_cast<std::size_t>(n) * stride, wanted) +
                                         std::string(CONFERENCE_RECORD_SIZE - wanted, '\0');
            return std::string(reinterpret_cast<const char*>(record.bytes), CONFERENCE_RECORD_SIZE) == expected;
        };
        for (int n = 0; n < COUNT; ++n) ASSERT_TRUE(check(n)) << "conference " << n;
        for (const int n : {5, COUNT - 1, 0, COUNT / 2}) EXPECT_TRUE(check(n)) << "conference " << n;
        closeConferenceFile(&file, CONFERENCE_KEEP_OBJECT);
    }
}

namespace {

// A CNAMES line as the host reads it: the record field at its offset and
// width, written as text, a truth value, a number, a word, or a blank.
struct LineLayout {
    char kind;   // 't' text, 'T' truth, 'n' number, 'w' word, ' ' blank
    int offset, width;
};
constexpr LineLayout CNAMES_LINES[33] = {
    {'t', 0, 14},    {'T', 15, 1},    {'T', 16, 1},   {'T', 17, 1},    {'T', 18, 1},   {'T', 19, 1},
    {'w', 22, 2},    {'w', 24, 2},    {'n', 26, 1},   {'t', 27, 32},   {'t', 59, 32},  {'t', 91, 32},
    {'t', 123, 32},  {'n', 155, 1},   {'t', 156, 29}, {'t', 185, 26},  {'n', 211, 1},  {'t', 212, 29},
    {'t', 241, 26},  {'T', 14, 1},    {'t', 267, 29}, {'t', 296, 33},  {'n', 20, 1},   {'t', 329, 29},
    {'t', 358, 33},  {' ', 0, 0},     {'t', 391, 29}, {'t', 420, 33},  {' ', 0, 0},    {'t', 453, 29},
    {'t', 482, 33},  {' ', 0, 0},     {'t', 515, 33},
};

// The block of one record, a byte at a time.
std::string expectedBlock(const std::string& r) {
    std::string block;
    for (const LineLayout& line : CNAMES_LINES) {
        const auto byte = static_cast<signed char>(r[static_cast<std::size_t>(line.offset)]);
        switch (line.kind) {
            case 't':
                for (int i = 0; i < line.width && r[static_cast<std::size_t>(line.offset + i)] != '\0'; ++i) {
                    block += r[static_cast<std::size_t>(line.offset + i)];
                }
                break;
            case 'T': block += std::to_string(byte == 1 ? -1 : byte); break;
            case 'n': block += std::to_string(byte); break;
            case 'w': {
                const auto low = static_cast<unsigned char>(r[static_cast<std::size_t>(line.offset)]);
                const auto high = static_cast<unsigned char>(r[static_cast<std::size_t>(line.offset + 1)]);
                block += std::to_string(static_cast<std::int16_t>(low | high << 8));
                break;
            }
            default: block += ' '; break;
        }
        block += "\r\n";
    }
    return block;
}

}  // namespace

// Every text field with its first NUL at every place it can have one (or
// none), among bytes that sit next to a NUL in a word: 01h, 7Fh, 80h, FFh and
// letters. The rebuild's CNAMES is what a byte-at-a-time reading of the
// host's layout gives.
TEST_F(RebuildTest, TextFieldsEndAtTheirFirstNulWhereverItIs) {
    constexpr int CONFERENCES = 3 * 34;
    const char fillers[] = {'\x01', '\x7F', '\x80', '\xFF', 'Q'};
    std::string data = {static_cast<char>(CONFERENCE_RECORD_SIZE & 0xFF), static_cast<char>(CONFERENCE_RECORD_SIZE >> 8)};
    std::string expected;
    for (int n = 0; n < CONFERENCES; ++n) {
        std::string r(CONFERENCE_RECORD_SIZE, '\0');
        for (int i = 0; i < CONFERENCE_RECORD_SIZE; ++i) r[static_cast<std::size_t>(i)] = fillers[(n + i * 3) % 5];
        for (const LineLayout& line : CNAMES_LINES) {
            if (line.kind != 't') continue;
            const int nulAt = (n + line.offset) % 34;   // past the field's end: no NUL
            if (nulAt < line.width) r[static_cast<std::size_t>(line.offset + nulAt)] = '\0';
            if (nulAt + 3 < line.width) r[static_cast<std::size_t>(line.offset + nulAt + 3)] = '\0';
        }
        data += r;
        expected += expectedBlock(r);
    }
    ASSERT_TRUE(testsupport::writeWholeFile(dir.file("CNAMES.@@@"), data));
    std::string dat;
    for (int line = 1; line <= 108; ++line) {
        dat += line == 31 ? "C:\\CNAMES" : line == 108 ? std::to_string(CONFERENCES - 1) : "0";
        dat += "\r\n";
    }
    ASSERT_TRUE(testsupport::writeWholeFile(dir.file("QUORVEX.DAT"), dat));
    pc::overrideSetting("DRIVE_C", dir.path().c_str());
    resetProgramState();
    const std::string datPath = dir.file("QUORVEX.DAT");
    char* argv[] = {const_cast<char*>("mkcnames"), const_cast<char*>(datPath.c_str()), nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(runRebuild(2, argv), 0);
    pc::runExitActions();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Creating new CNAMES file...Created!");
    pc::overrideSetting("DRIVE_C", nullptr);
    EXPECT_EQ(testsupport::readWholeFile(dir.file("CNAMES")), expected);
}
