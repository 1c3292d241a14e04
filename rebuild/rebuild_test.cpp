#include "rebuild/rebuild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "door/program_state.h"
#include "platform/machine.h"
#include "rebuild/conference_file.h"
#include "tests/support/test_support.h"

namespace {

struct ProgramEnded {
    int status;
};
[[noreturn]] void throwOnExit(int status) { throw ProgramEnded{status}; }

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
            EXPECT_EQ(ended.status, 1);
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
        EXPECT_EQ(ended.status, 1);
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
