#include "host/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/file_primitives.h"
#include "host/caller_log.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "platform/dos.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "tests/support/door_fixture.h"
#include "tests/support/door_setup.h"
#include "util/text_edit.h"

namespace {

using testsupport::DoorFixture;
using testsupport::SYSOP_SCREEN;

class TextFileTest : public DoorFixture {
protected:
    void SetUp() override {
        DoorFixture::SetUp();
        openQvxTextWith({{196, "3More (Y/N/NS)"}, {326, "1@OPTEXT@ is missing"}});
        testsupport::useSampleCaller();
        qvxSys.userRecordNumber = 5;
    }
    void TearDown() override {
        closeQvxText();
        DoorFixture::TearDown();
    }
    std::string resolved(const char* name, std::uint16_t flags = VARIANT_ALL) {
        char buffer[TEXT_NAME_SIZE];
        copyBounded(buffer, name, sizeof buffer);
        resolveTextFile(buffer, flags);
        return buffer;
    }
    int nextFreeHandle() {
        const int handle = dos::openFile((dir.path() + "/QVX/QVXTEXT").c_str(), dos::open::READ);
        dos::closeHandle(handle);
        return handle;
    }
};

TEST_F(TextFileTest, VariantsAreTriedInTheirEightStepOrder) {
    doorState.graphicsMode = 1;
    copyBounded(qvxSys.languageExt, ".SPA", sizeof qvxSys.languageExt);
    const std::vector<std::string> order = {"NEWS20G.SPA", "NEWS20.SPA", "NEWS20G", "NEWS20",
                                            "NEWSG.SPA",   "NEWS.SPA",   "NEWSG",   "NEWS"};
    for (const std::string& name : order) writeHostFile("GEN\\" + name, "x\r\n");
    for (const std::string& name : order) {
        SCOPED_TRACE(name);
        EXPECT_EQ(resolved("C:\\GEN\\NEWS  "), "C:\\GEN\\" + name);
        std::filesystem::remove(dir.path() + "/GEN/" + name);
    }
    EXPECT_EQ(resolved("C:\\GEN\\NEWS"), "");
}

TEST_F(TextFileTest, FlagsAndTheCallerChooseTheSuffixes) {
    struct Case {
        const char* name;
        std::uint16_t flags;
        std::uint8_t graphics;
        const char* language;
        std::int16_t security;
        const char* files;   // blank-separated
        const char* chosen;
    };
    const Case cases[] = {
        {"security 0 is the text 0", VARIANT_ALL, 0, "", 0, "NEWS0 NEWS", "NEWS0"},
        {"no graphics: no G variant", VARIANT_ALL, 0, "", 20, "NEWSG NEWS", "NEWS"},
        {"a language without a dot is none", VARIANT_ALL, 0, "SPA", 20, "NEWS.SPA NEWS", "NEWS"},
        {"flags off: the name itself", 0, 1, ".SPA", 20, "NEWS20G.SPA NEWS", "NEWS"},
        {"a name with an extension is taken as it is", VARIANT_ALL, 1, "", 20, "BULL.TXT BULL20.TXT", "BULL.TXT"},
        {"too long for 8.3 is skipped unseen", VARIANT_ALL, 0, "", 100, "BULLETN100 BULLETN", "BULLETN"},
        {"nothing there", VARIANT_ALL, 0, "", 20, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path() + "/V");
        std::string files = c.files;
        for (std::size_t at = 0; at < files.size();) {
            const std::size_t end = std::min(files.find(' ', at), files.size());
            writeHostFile("V\\" + files.substr(at, end - at), "x\r\n");
            at = end + 1;
        }
        doorState.graphicsMode = c.graphics;
        copyBounded(qvxSys.languageExt, c.language, sizeof qvxSys.languageExt);
        doorUser.securityLevel = c.security;
        const std::string base = std::string(c.chosen).find('.') != std::string::npos ? "C:\\V\\BULL.TXT"
                                 : std::string(c.chosen).rfind("BULLETN", 0) == 0   ? "C:\\V\\BULLETN"
                                                                                     : "C:\\V\\NEWS";
        EXPECT_EQ(resolved(base.c_str(), c.flags), c.chosen[0] ? "C:\\V\\" + std::string(c.chosen) : "");
    }
}

TEST(IsValidFileName, TheEightThreeRule) {
    struct Case {
        const char* path;
        int valid;
    };
    const Case cases[] = {
        {"NEWS", 1},          {"NEWSLETT", 1},        {"NEWSLETTR", 0},   {"NEWS.TXT", 1},   {"NEWS.TEXT", 0},
        {"NEWSLETT.TXT", 1},  {"C:NEWS", 1},          {"C:", 0},          {"", 0},           {"C:\\GEN\\", 0},
        {"C:\\GEN.DIR\\NEWS20", 1}, {"BULLETN100", 0}, {"..\\NEWS.SPA", 1}, {"NEWS20G.SPA", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidFileName(c.path), c.valid) << c.path;
}

TEST_F(TextFileTest, ResultsAndTheSysopsMissingFileRecord) {
    openRemote(true);
    writeHostFile("GEN\\NEWS", "one\r\ntwo\r\n");
    EXPECT_EQ(displayTextFile("C:\\GEN\\NEWS", VARIANT_ALL), TEXT_SHOWN);
    EXPECT_EQ(received(), "one\r\ntwo\r\n");
    modem.fromUart.clear();
    EXPECT_EQ(displayTextFile("C:\\GEN\\GONE", VARIANT_ALL), TEXT_NOT_FOUND);
    EXPECT_EQ(received(), "") << "other callers see nothing";
    qvxSys.userRecordNumber = 1;
    EXPECT_EQ(displayTextFile("C:\\GEN\\GONE", VARIANT_ALL), TEXT_NOT_FOUND);
    EXPECT_EQ(received(), "\aC:\\GEN\\GONE is missing\r\n");
    modem.fromUart.clear();
    EXPECT_EQ(displayTextFile("", VARIANT_ALL), TEXT_NOT_FOUND);
    EXPECT_EQ(received(), "") << "an empty name gives no message";
}

TEST_F(TextFileTest, PercentLinesShowTheFileOrPrintAsTheyAre) {
    openRemote(true);
    writeHostFile("GEN\\INNER", "inner @FIRST@\r\n");
    writeHostFile("GEN\\OUTER", "before\r\n%C:\\GEN\\INNER\r\n%C:\\GEN\\NONE\r\nafter\r\n");
    EXPECT_EQ(displayTextFile("C:\\GEN\\OUTER", VARIANT_ALL), TEXT_SHOWN);
    EXPECT_EQ(received(), "before\r\ninner Ann\r\n%C:\\GEN\\NONE\r\nafter\r\n");
}

TEST_F(TextFileTest, SelfNamingFilesStopAtTheNestingBound) {
    openRemote(true);
    writeHostFile("GEN\\SELF", "self\r\n%C:\\GEN\\SELF\r\n");
    writeHostFile("GEN\\PING", "ping\r\n%C:\\GEN\\PONG\r\n");
    writeHostFile("GEN\\PONG", "pong\r\n%C:\\GEN\\PING\r\n");
    const int freeHandle = nextFreeHandle();
    std::string expected;
    for (int i = 0; i < MAX_TEXT_FILE_DEPTH; ++i) expected += "self\r\n";
    expected += "%C:\\GEN\\SELF\r\n";
    EXPECT_EQ(displayTextFile("C:\\GEN\\SELF", VARIANT_ALL), TEXT_SHOWN);
    EXPECT_EQ(received(), expected);
    modem.fromUart.clear();
    EXPECT_EQ(displayTextFile("C:\\GEN\\PING", VARIANT_ALL), TEXT_SHOWN);
    EXPECT_EQ(received(), "ping\r\npong\r\nping\r\npong\r\n%C:\\GEN\\PING\r\n");
    EXPECT_EQ(nextFreeHandle(), freeHandle) << "every file is closed again";
    EXPECT_EQ(textFileState.depth, 0);
}

TEST_F(TextFileTest, ARecordNamingAMissingFileWhoseMessageNamesItAgainEnds) {
    closeQvxText();
    openQvxTextWith({{326, "0%C:\\GEN\\GONE"}, {60, "0%C:\\GEN\\GONE"}});
    qvxSys.userRecordNumber = 1;
    openRemote(true);
    showQvxText(60, 0);
    EXPECT_EQ(textFileState.depth, 0);
}

TEST_F(TextFileTest, ALongLineContinuesOnTheSameScreenLine) {
    openRemote(true);
    const std::string line(3000, 'a');
    writeHostFile("GEN\\LONG", line + "\r\nb\r\n" + std::string(2047, 'c') + "\r\nd");
    EXPECT_EQ(displayTextFile("C:\\GEN\\LONG", VARIANT_ALL), TEXT_SHOWN);
    EXPECT_EQ(received(), line + "\r\nb\r\n" + std::string(2047, 'c') + "\r\nd");
}

TEST_F(TextFileTest, NoAtAMorePromptStopsTheFile) {
    openRemote(true);
    setPaging(PAGING_UNLESS_NONSTOP);
    std::string text;
    for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + "\r\n";
    writeHostFile("GEN\\LONG", text);
    callerTypes("n\r");
    EXPECT_EQ(displayTextFile("C:\\GEN\\LONG", VARIANT_ALL), TEXT_STOPPED);
    const std::string bytes = received();
    EXPECT_NE(bytes.find("line 23\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find("line 24"), std::string::npos);
    EXPECT_EQ(doorState.outputAborted, 0) << "the display resets the output flags";
    EXPECT_EQ(doorState.allowAbort, 1);
}

TEST_F(TextFileTest, NoInANestedFileStopsTheOuterOneToo) {
    openRemote(true);
    setPaging(PAGING_UNLESS_NONSTOP);
    std::string inner;
    for (int i = 0; i < 30; ++i) inner += "inner " + std::to_string(i) + "\r\n";
    writeHostFile("GEN\\INNER", inner);
    writeHostFile("GEN\\OUTER", "%C:\\GEN\\INNER\r\nouter after\r\n");
    callerTypes("n\r");
    EXPECT_EQ(displayTextFile("C:\\GEN\\OUTER", VARIANT_ALL), TEXT_STOPPED);
    EXPECT_EQ(received().find("outer after"), std::string::npos);
}

// The caller's terminal, fed the bytes the modem sent, must show what the
// sysop's screen shows: colours, macros, clears, erases, the more prompt and
// its erased answer, scrolling.
TEST_F(TextFileTest, TheCallersScreenStaysInStepWithTheSysops) {
    std::string text = "@CLS@@X1FWelcome, @FIRST@!@X07 Your level: @SECURITY@\r\n";
    text += "@X00@X4E red @XFF back\tTab@CLREOL@\r\n";
    for (int i = 0; i < 40; ++i) text += "@X0" + std::string(1, "ABCDEF"[i % 6]) + "line " + std::to_string(i) + " of the bulletin\r\n";
    text += "last @USER@ line";
    writeHostFile("GEN\\BULLET", text);
    struct Case {
        const char* name;
        std::uint8_t graphics;
        bool ansi;
    };
    const Case cases[] = {
        {"colour and ANSI", 1, true},
        {"ANSI, no colour", 0, true},
        {"neither", 0, false},
    };
    openRemote(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearScreen();
        setCursor(0, 0);
        setAttribute(0x07);
        modem.fromUart.clear();
        doorState.graphicsMode = c.graphics;
        doorState.ansiControl = c.ansi ? 1 : 0;
        setPaging(PAGING_UNLESS_NONSTOP);
        callerTypes("y\rg\r");
        EXPECT_EQ(displayTextFile("C:\\GEN\\BULLET", VARIANT_ALL), TEXT_SHOWN);
        const testsupport::ScreenImage sysop = snapshot(SYSOP_SCREEN);
        const std::string bytes = received();
        EXPECT_NE(bytes.find("More (Y/N/NS)"), std::string::npos);
        const testsupport::ScreenImage caller = replayForCaller(bytes);
        EXPECT_EQ(rowText(sysop, getRow()), "last ANN LEE line");
        for (int row = 0; row < 25; ++row) EXPECT_EQ(rowText(caller, row), rowText(sysop, row)) << row;
        EXPECT_EQ(caller.cells, sysop.cells);
        EXPECT_EQ(caller.row, sysop.row);
        EXPECT_EQ(caller.column, sysop.column);
    }
}

}  // namespace
