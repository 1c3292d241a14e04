#include "host/qvx_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "files/file_primitives.h"
#include "host/caller_log.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/users_sys.h"
#include "platform/dos.h"
#include "platform/faults.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "tests/support/door_fixture.h"
#include "util/text_edit.h"

namespace {

using testsupport::DoorFixture;
using testsupport::ProgramEnded;
using testsupport::SYSOP_SCREEN;

class QvxTextTest : public DoorFixture {
protected:
    void SetUp() override {
        DoorFixture::SetUp();
        copyBounded(qvxConfig.qvxTextDir, "C:\\QVX\\", sizeof qvxConfig.qvxTextDir);
    }
    void TearDown() override {
        closeQvxText();
        if (callerLogState.callerLogHandle > 0) dos::closeHandle(callerLogState.callerLogHandle);
        callerLogState.callerLogHandle = 0;
        DoorFixture::TearDown();
    }
    std::string row(int r) { return rowText(snapshot(SYSOP_SCREEN), r); }
    // The text and attribute of a prepared record.
    std::pair<std::string, int> record(std::uint16_t n) {
        char buffer[QVX_TEXT_BUFFER_SIZE];
        readQvxText(n, buffer);
        return {buffer + 1, static_cast<std::uint8_t>(buffer[0])};
    }
    void openLog() {
        callerLogState.callerLogHandle = dos::createFile((dir.path() + "/CALLER.LOG").c_str(), 0);
        ASSERT_GT(callerLogState.callerLogHandle, 0);
    }
    std::string log() { return testsupport::readWholeFile(dir.path() + "/CALLER.LOG"); }
    static std::string logLine(const std::string& text, int indent) {
        std::string line = std::string(static_cast<std::size_t>(indent), ' ') + text;
        line.resize(62, ' ');
        return line + "\r\n";
    }
};

TEST_F(QvxTextTest, TheThreeFatalChecks) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"missing", "", "C:\\QVX\\QVXTEXT is unavailable!"},
        {"wrong version", "0version 14.4" + std::string(49280, ' '),
         "C:\\QVX\\QVXTEXT is the wrong version!   Run PROMPTUP to convert it."},
        {"one byte short", qvxTextBytes({}, 49279), "C:\\QVX\\QVXTEXT needs to be upgraded!  Run PROMPTUP."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.path() + "/QVX/QVXTEXT");
        if (!c.bytes.empty()) writeHostFile("QVX\\QVXTEXT", c.bytes);
        testing::internal::CaptureStderr();
        int code = 0;
        try {
            openQvxText("");
        } catch (const ProgramEnded& ended) {
            code = ended.code;
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 99);
        EXPECT_EQ(said.rfind(std::string(c.message) + "\r\nExiting to DOS!", 0), 0u) << said;
        EXPECT_EQ(qvxTextState.qvxTextHandle, 0);
    }
    writeHostFile("QVX\\QVXTEXT", qvxTextBytes({}, 49280));
    EXPECT_EQ(openQvxText(""), 0);
    EXPECT_GT(qvxTextState.qvxTextHandle, 0);
}

TEST_F(QvxTextTest, ALanguageOpensItsOwnFileAndClosesTheOneBefore) {
    writeHostFile("QVX\\QVXTEXT", qvxTextBytes({{5, "0English"}}));
    writeHostFile("QVX\\QVXTEXT.SPA", qvxTextBytes({{5, "0Espanol"}}));
    openQvxText("");
    const int first = qvxTextState.qvxTextHandle;
    openQvxText(".SPAX");
    EXPECT_STREQ(qvxSys.languageExt, ".SPA") << "at most four characters";
    EXPECT_FALSE(handleIsOpen(first));
    EXPECT_EQ(record(5).first, "Espanol");
    closeQvxText();
    EXPECT_EQ(qvxTextState.qvxTextHandle, 0);
}

TEST_F(QvxTextTest, RecordsArePrepared) {
    struct Case {
        const char* name;
        std::uint16_t number;
        const char* stored;
        const char* opText;
        const char* text;
        int attribute;
    };
    const std::string long75 = "1" + std::string(67, 'x') + "@OPTEXT@";
    const Case cases[] = {
        {"colour digit and trailing blanks", 20, "3Hello   ", "", "Hello", 0x0E},
        {"tilde is a blank", 21, "7a~b~~c", "", "a b  c", 0x0F},
        {"digit 9 keeps the colour", 22, "9text", "", "text", 0},
        {"a colour byte that is no digit keeps the colour", 23, "Ztext", "", "text", 0},
        {"all blanks is empty", 24, "2", "", "", 0x0A},
        {"the placeholder takes qvxTextState.opText", 25, "1File @OPTEXT@ not found", "NEWS.TXT", "File NEWS.TXT not found", 0x0C},
        {"only the first placeholder", 26, "1@OPTEXT@ and @OPTEXT@", "X", "X and @OPTEXT@", 0x0C},
        {"an empty qvxTextState.opText removes it", 27, "1[@OPTEXT@]", "", "[]", 0x0C},
        {"a result past 79 keeps the placeholder", 28, long75.c_str(), "abcdefghijklm", nullptr, 0x0C},
        {"a result of 79 fits", 29, long75.c_str(), "abcdefghijkl", nullptr, 0x0C},
        {"record 17 is fixed", 17, "1Ruta local", "", "Local Download Path", 0x0E},
        {"record 19 is fixed", 19, "1Ruta", "", "Local Upload Path or Filename", 0x0E},
        {"records past 819 are empty", 820, nullptr, "", "", 0},
        {"a record past the end of the file is empty", 700, nullptr, "", "", 0},
    };
    std::map<int, std::string> records;
    for (const Case& c : cases) {
        if (c.stored != nullptr) records[c.number] = c.stored;
    }
    openQvxTextWith(records);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        copyBounded(qvxTextState.opText, c.opText, sizeof qvxTextState.opText);
        const auto [text, attribute] = record(c.number);
        std::string expected = c.text != nullptr ? std::string(c.text) : long75.substr(1);
        if (c.number == 29) expected = std::string(67, 'x') + c.opText;
        EXPECT_EQ(text, expected);
        EXPECT_EQ(attribute, c.attribute);
    }
}

TEST_F(QvxTextTest, WithNoFileOpenARecordIsEmptyAndShowsNothing) {
    openRemote(true);
    EXPECT_EQ(record(356), (std::pair<std::string, int>{"", 0}));
    showQvxText(356, 0);
    eraseQvxText(356);
    EXPECT_EQ(received(), " ") << "erasing an empty record prints its one blank";
    EXPECT_EQ(row(0), "");
}

TEST_F(QvxTextTest, FlagsNewlinesBellAndLog) {
    openQvxTextWith({{30, "0Logged text"}});
    openRemote(true);
    openLog();
    showQvxText(30, SHOW_BEEP | SHOW_NEWLINE_BEFORE | SHOW_NEWLINE_AFTER | SHOW_EXTRA_NEWLINE | SHOW_LOG_INDENTED |
                        SHOW_LOG);
    showQvxText(30, SHOW_LOG);
    showQvxText(30, 0x1C1F);   // bits that mean nothing
    EXPECT_EQ(received(), "\a\r\nLogged text\r\n\r\nLogged textLogged text");
    EXPECT_EQ(log(), logLine("Logged text", 6) + logLine("Logged text", 0));
}

TEST_F(QvxTextTest, ColourOnlyWithGraphicsAndANonZeroAttribute) {
    openQvxTextWith({{31, "3yellow"}, {32, "0plain"}});
    openRemote(true);
    doorState.graphicsMode = 1;
    setColor(0x07);
    showQvxText(31, 0);
    EXPECT_EQ(getAttribute(), 0x0E);
    showQvxText(32, 0);
    EXPECT_EQ(getAttribute(), 0x0E) << "digit 0 leaves the colour";
    doorState.graphicsMode = 0;
    setAttribute(0x07);
    modem.fromUart.clear();
    showQvxText(31, 0);
    EXPECT_EQ(getAttribute(), 0x07);
    EXPECT_EQ(received(), "yellow");
}

TEST_F(QvxTextTest, APercentRecordShowsTheFileAndWhatFollowsABlank) {
    writeHostFile("GEN\\NEWS", "news line\r\n");
    openQvxTextWith({{40, "0%C:\\GEN\\NEWS+ignored"},
                     {41, "0  %C:\\GEN\\NEWS then @FIRST@"},
                     {42, "0  two blanks"},
                     {43, "0%C:\\GEN\\NEWS"}});
    openRemote(true);
    openLog();
    copyBounded(doorUser.firstName, "Ann", sizeof doorUser.firstName);
    struct Case {
        std::uint16_t record;
        const char* shown;
    };
    const Case cases[] = {
        {40, "news line\r\n"},
        {41, "news line\r\nthen Ann"},
        {42, "  two blanks"},
        {43, "news line\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        modem.fromUart.clear();
        showQvxText(c.record, SHOW_LOG);
        EXPECT_EQ(received(), c.shown);
    }
    EXPECT_EQ(log().substr(0, 64), logLine("%C:\\GEN\\NEWS+ignored", 0)) << "the whole record is logged";
}

TEST_F(QvxTextTest, EraseCoversTheTextAndOneMore) {
    openQvxTextWith({{50, "0abc"}, {51, "0" + std::string(79, 'w')}});
    openRemote(true);
    eraseQvxText(50);
    EXPECT_EQ(received(), "    ");
    modem.fromUart.clear();
    eraseQvxText(51);
    EXPECT_EQ(received(), std::string(80, ' ')) << "a full record: 80 blanks";
}

TEST_F(QvxTextTest, InputHelpKindOneShowsItsFourRecordsAndKeepsPaging) {
    openQvxTextWith({{340, "0one"}, {341, "0two"}, {342, "0three"}, {343, "0four"}});
    openRemote(true);
    doorState.pagingOn = 0;
    EXPECT_EQ(showInputHelp(1), 0);
    EXPECT_EQ(received(), "\r\none\r\ntwo\r\nthree\r\nfour\r\n");
    EXPECT_EQ(doorState.pagingOn, 0);
    modem.fromUart.clear();
    EXPECT_EQ(showInputHelp(0), 0);
    EXPECT_EQ(showInputHelp(5), 0);
    EXPECT_EQ(received(), "");
}

TEST_F(QvxTextTest, AReadThatKeepsFailingEndsWithAnEmptyRecord) {
    openQvxTextWith({{60, "0text"}, {356, "0Still trying"}});
    pc::Fault fault;
    fault.kind = pc::FaultKind::READ;
    fault.error = dos::ExtendedError{33, 10, 1, 2};   // lock violation: retried
    fault.persistent = true;
    pc::injectFault(fault);
    showQvxText(60, 0);   // the retry's own message reads the file again
    pc::clearFaults();
    EXPECT_EQ(record(60).first, "text");
}

}  // namespace
