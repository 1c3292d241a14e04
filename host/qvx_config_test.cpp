#include "host/qvx_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "door/program_reset.h"
#include "platform/machine.h"
#include "tests/support/program_end.h"
#include "tests/support/test_support.h"
#include "util/program_state.h"

namespace {

using testsupport::ProgramEnded;
using testsupport::throwOnExit;

// Every named boolean line: a file that says -1 on each must switch each on.
constexpr int BOOL_LINES[] = {4, 57, 71, 80, 81, 90, 112, 116, 167, 168, 175};

class QvxConfigTest : public testing::Test {
protected:
    void SetUp() override {
        resetProgramState();
        // Line n holds "L<n>" when it is a text, n when it is a number, so
        // that a field read from the wrong line shows.
        for (int n = 1; n <= QVX_CONFIG_LINES; ++n) {
            const ConfigKind kind = QVX_CONFIG_LINE_INFO[n - 1].kind;
            lines.push_back(kind == ConfigKind::TEXT ? "L" + std::to_string(n) : std::to_string(n));
        }
        lines[0] = "QUORVEX 14.5";
        for (const int n : BOOL_LINES) lines[n - 1] = "-1";
        path = dir.file("QUORVEX.DAT");
    }
    void TearDown() override { pc::setTerminateHook(nullptr); }
    void write(std::size_t count = QVX_CONFIG_LINES) {
        std::string text;
        for (std::size_t n = 0; n < count && n < lines.size(); ++n) text += lines[n] + "\r\n";
        ASSERT_TRUE(testsupport::writeWholeFile(path, text));
    }
    QvxConfig load() {
        QvxConfig config;
        EXPECT_EQ(readQvxConfigFile(path.c_str(), config), ConfigLoad::LOADED);
        return config;
    }
    // loadQvxConfig as door start-up calls it; the exit status, or -1 when it returned.
    int loadExpectingExit() {
        copyBounded(qvxConfig.qvxDatPath, path.c_str());
        pc::setTerminateHook(throwOnExit);
        try {
            loadQvxConfig();
        } catch (const ProgramEnded& ended) {
            return ended.code;
        }
        return -1;
    }
    static void copyBounded(char* destination, const char* source) {
        std::strncpy(destination, source, QVX_PATH_SIZE - 1);
    }
    testsupport::TempDir dir;
    std::vector<std::string> lines;
    std::string path;
};

TEST_F(QvxConfigTest, TheTableCoversEveryLineOnceInOrder) {
    std::set<std::string> names;
    for (int n = 0; n < QVX_CONFIG_LINES; ++n) {
        EXPECT_EQ(QVX_CONFIG_LINE_INFO[n].line, n + 1);
        EXPECT_TRUE(names.insert(QVX_CONFIG_LINE_INFO[n].name).second) << QVX_CONFIG_LINE_INFO[n].name;
    }
}

TEST_F(QvxConfigTest, EveryNamedFieldComesFromItsOwnLine) {
    write();
    const QvxConfig c = load();
    EXPECT_STREQ(c.versionText, "QUORVEX 14.5");
    EXPECT_STREQ(c.sysopName, "L2");
    EXPECT_STREQ(c.qvxTextDir, "L27");
    EXPECT_STREQ(c.callerLogPath, "L30");
    EXPECT_STREQ(c.conferenceNamesPath, "L31");
    EXPECT_STREQ(c.comPortName, "L52");
    EXPECT_STREQ(c.boardName, "L94");
    EXPECT_STREQ(c.eventTime, "L113");
    EXPECT_STREQ(c.sysopStartTime, "L189");
    EXPECT_STREQ(c.sysopEndTime, "L190");
    EXPECT_EQ(c.keyboardTimeoutMinutes, 89);
    EXPECT_EQ(c.nodeNumber, 91);
    EXPECT_EQ(c.fileRetrySeconds, 92);
    EXPECT_EQ(c.highestConference, 108);
    EXPECT_EQ(c.conferenceCount, 109);
    EXPECT_EQ(c.confBitmapBytes, 14);
    EXPECT_EQ(c.inputColorCode, 110);
    EXPECT_EQ(c.inputColorBright, 111);
    EXPECT_EQ(c.printerPort, 119);
    EXPECT_EQ(c.hangupDelay, 156);
    EXPECT_EQ(c.comIrq, 158);
    EXPECT_EQ(c.comBase, 0x159);
    EXPECT_EQ(c.lastLineValue, 198);
    EXPECT_EQ(c.line53, 53);
    EXPECT_EQ(c.line155, 155);
    EXPECT_EQ(c.line87, 'N');
    EXPECT_EQ(c.linesRead, 198);
    for (const int n : BOOL_LINES) {
        EXPECT_EQ(*static_cast<std::uint8_t*>(QVX_CONFIG_LINE_INFO[n - 1].field(const_cast<QvxConfig&>(c))), 1)
            << "line " << n;
    }
}

struct ConversionCase {
    const char* name;
    int line;
    const char* text;
    int (*value)(const QvxConfig&);
    int expected;
};
const ConversionCase CONVERSION_CASES[] = {
    {"bool 1 is false", 4, "1", [](const QvxConfig& c) { return int{c.sysopUsesRealName}; }, 0},
    {"bool 65535 is true", 4, "65535", [](const QvxConfig& c) { return int{c.sysopUsesRealName}; }, 1},
    {"bool empty is false", 4, "", [](const QvxConfig& c) { return int{c.sysopUsesRealName}; }, 0},
    {"int8 keeps the low byte", 92, "300", [](const QvxConfig& c) { return int{c.fileRetrySeconds}; }, 44},
    {"int8 of -1 is 255", 89, "-1", [](const QvxConfig& c) { return int{c.keyboardTimeoutMinutes}; }, 255},
    {"int16 keeps the low 16 bits", 91, "70000", [](const QvxConfig& c) { return int{c.nodeNumber}; }, 4464},
    {"leading blanks and a sign", 156, "  -12", [](const QvxConfig& c) { return int{c.hangupDelay}; }, -12},
    {"digits stop at the first other character", 156, "12abc", [](const QvxConfig& c) { return int{c.hangupDelay}; }, 12},
    {"not a number is 0", 156, "abc", [](const QvxConfig& c) { return int{c.hangupDelay}; }, 0},
    {"only 9 characters count", 53, "1234567890", [](const QvxConfig& c) { return int{c.line53}; }, 123456789},
    {"long", 155, "-2000000", [](const QvxConfig& c) { return int{c.line155}; }, -2000000},
    {"hex", 159, "3F8", [](const QvxConfig& c) { return int{c.comBase}; }, 0x3F8},
    {"hex lower case", 159, "03f8", [](const QvxConfig& c) { return int{c.comBase}; }, 0x3F8},
    {"hex skips the x", 159, "0x3F8", [](const QvxConfig& c) { return int{c.comBase}; }, 0x3F8},
    {"letter of -1", 87, "-1", [](const QvxConfig& c) { return int{c.line87}; }, 'Y'},
    {"letter of 1", 87, "1", [](const QvxConfig& c) { return int{c.line87}; }, 'A'},
    {"letter of 2", 87, "2", [](const QvxConfig& c) { return int{c.line87}; }, 'N'},
    {"last line 0 reads as 8", 198, "0", [](const QvxConfig& c) { return int{c.lastLineValue}; }, 8},
    {"last line 256 is byte 0, read as 8", 198, "256", [](const QvxConfig& c) { return int{c.lastLineValue}; }, 8},
    {"conference count", 108, "41", [](const QvxConfig& c) { return int{c.conferenceCount}; }, 42},
    {"bitmap bytes", 108, "40", [](const QvxConfig& c) { return int{c.confBitmapBytes}; }, 6},
    {"input colour 31", 110, "31", [](const QvxConfig& c) { return int{c.inputColor}; }, 4},
};

TEST_F(QvxConfigTest, LinesAreConvertedByTheirKind) {
    for (const ConversionCase& c : CONVERSION_CASES) {
        SetUp();
        lines[static_cast<std::size_t>(c.line - 1)] = c.text;
        lines[110] = "0";   // line 111: not bright
        write();
        EXPECT_EQ(c.value(load()), c.expected) << c.name;
    }
}

TEST_F(QvxConfigTest, TextsAreCutToTheirCapacityAndLoseTrailingBlanks) {
    lines[29] = "  C:\\LOGS\\CALLER.LOG   ";
    lines[30] = std::string(40, 'P');
    lines[95] = "...TXT";
    lines[51] = "COM10";
    write();
    const QvxConfig c = load();
    EXPECT_STREQ(c.callerLogPath, "  C:\\LOGS\\CALLER.LOG");
    EXPECT_EQ(std::string(c.conferenceNamesPath), std::string(31, 'P'));
    EXPECT_STREQ(c.line96, "T");   // cut to four characters first, then the dots go
    EXPECT_STREQ(c.comPortName, "COM1");
}

struct PortCase {
    const char* portName;
    std::uint8_t irq;
    std::uint16_t base;
    std::uint8_t portNumber;
};
const PortCase PORT_CASES[] = {
    {"COM1", 4, 0x3F8, 1},
    {"COM2", 3, 0x2F8, 2},
    {"COM3", 158, 0x159, 3},
    {"COM10", 4, 0x3F8, 1},   // cut to COM1
    {"COM9", 158, 0x159, 0},
    {"LPT1", 158, 0x159, 0},
};

TEST_F(QvxConfigTest, StandardPortsOverrideTheirLines) {
    for (const PortCase& c : PORT_CASES) {
        SetUp();
        lines[51] = c.portName;
        write();
        const QvxConfig config = load();
        EXPECT_EQ(config.comIrq, c.irq) << c.portName;
        EXPECT_EQ(config.comBase, c.base) << c.portName;
        EXPECT_EQ(config.comPortNumber, c.portNumber) << c.portName;
    }
}

TEST_F(QvxConfigTest, AFileThatEndsEarlyStillLoads) {
    write(100);
    const QvxConfig c = load();
    EXPECT_EQ(c.linesRead, 100);
    EXPECT_EQ(c.highestConference, 0);
    EXPECT_EQ(c.conferenceCount, 1);
    EXPECT_EQ(c.confBitmapBytes, 5);
    EXPECT_EQ(c.lastLineValue, 8);
    EXPECT_STREQ(c.eventTime, "");
    EXPECT_EQ(c.printerPort, 0);
    EXPECT_STREQ(c.boardName, "L94");
    EXPECT_STREQ(c.sysopEndTime, "");
    EXPECT_EQ(c.fileRetrySeconds, 92);
}

TEST_F(QvxConfigTest, VersionCheck) {
    const struct {
        const char* text;
        ConfigLoad result;
    } cases[] = {
        {"14.5", ConfigLoad::LOADED},
        {"Quorvex 14.50 (c)", ConfigLoad::LOADED},
        {"15.0", ConfigLoad::WRONG_VERSION},
        {"", ConfigLoad::WRONG_VERSION},
    };
    for (const auto& c : cases) {
        SetUp();
        lines[0] = c.text;
        write();
        QvxConfig config;
        EXPECT_EQ(readQvxConfigFile(path.c_str(), config), c.result) << c.text;
    }
}

TEST_F(QvxConfigTest, LoadFillsTheGlobalRecordAndKeepsThePaths) {
    write();
    std::strcpy(qvxConfig.hostDirPrefix, "C:\\QVX\\");
    EXPECT_EQ(loadExpectingExit(), -1);
    EXPECT_EQ(qvxConfig.nodeNumber, 91);
    EXPECT_STREQ(qvxConfig.qvxDatPath, path.c_str());
    EXPECT_STREQ(qvxConfig.hostDirPrefix, "C:\\QVX\\");
}

TEST_F(QvxConfigTest, OpenFailureAndWrongVersionAreFatal) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadExpectingExit(), 99);   // no file yet
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to open QUORVEX.DAT"), std::string::npos);

    lines[0] = "15.0";
    write();
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadExpectingExit(), 99);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Wrong version of QUORVEX.DAT file"), std::string::npos);
    EXPECT_EQ(qvxConfig.nodeNumber, 0);   // nothing of the refused file is taken
}

TEST(QvxConfigDerived, InputColourBitmapBytesAndPortNumber) {
    const std::uint8_t colours[] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (std::uint8_t code = 30; code <= 37; ++code) {
        EXPECT_EQ(inputColorOf(code, 0), colours[code - 30]);
        EXPECT_EQ(inputColorOf(code, 1), colours[code - 30] + 8);
    }
    EXPECT_EQ(inputColorOf(29, 0), 7);    // outside the table: the normal attribute
    EXPECT_EQ(inputColorOf(255, 1), 15);
    EXPECT_EQ(inputColorOf(31, 2), 4);    // only 1 brightens

    EXPECT_EQ(bitmapBytesFor(20), 5);
    EXPECT_EQ(bitmapBytesFor(41), 6);
    EXPECT_EQ(bitmapBytesFor(0), 5);
    EXPECT_EQ(bitmapBytesFor(-3), 5);
    EXPECT_EQ(bitmapBytesFor(65535), 8192);

    EXPECT_EQ(portNumberOf("COM8"), 8);
    EXPECT_EQ(portNumberOf("COM0"), 0);
    EXPECT_EQ(portNumberOf("COM"), 0);
    EXPECT_EQ(portNumberOf("com1"), 0);
}

}  // namespace
