#include "host/qvx_sys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/session_clock.h"
#include "comm/tick_timer.h"
#include "door/program_reset.h"
#include "files/file_primitives.h"
#include "host/le_fields.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/settings.h"
#include "terminal/output.h"
#include "terminal/saved_screens.h"
#include "tests/support/test_support.h"
#include "util/program_state.h"

namespace {

// The record as the host lays it out: offsets and widths written out here
// rather than taken from the reader's constants, so that a constant gone
// wrong makes these tests fail instead of agreeing with them.
constexpr int RECORD_BYTES = 144;
constexpr int SHORT_RECORD_BYTES = 128;
constexpr int DISPLAY = 0;
constexpr int PRINTER = 2;
constexpr int PAGE_BELL = 6;
constexpr int SYSOP_LETTER = 8;
constexpr int ERROR_CORRECTED = 9;
constexpr int GRAPHICS = 11;
constexpr int OPEN_BPS = 13;
constexpr int CONNECT_BPS = 18;
constexpr int BPS_WIDTH = 5;
constexpr int USER_RECORD = 23;
constexpr int FIRST_NAME = 25, FIRST_NAME_WIDTH = 15;
constexpr int PASSWORD = 40, PASSWORD_WIDTH = 12;
constexpr int LOGON_MINUTE = 52;
constexpr int ZERO_WORD = 54;
constexpr int LOGON_TIME = 56;
constexpr int CONFERENCE_BYTE = 65;
constexpr int CREDITED_MINUTES = 76;
constexpr int ADDED_MINUTES = 78;
constexpr int LANGUAGE = 80;
constexpr int FULL_NAME = 84, FULL_NAME_WIDTH = 25;
constexpr int MINUTES_LEFT = 109;
constexpr int NODE = 111;
constexpr std::uint8_t NODE_BEHIND_RECORD = 255;
constexpr int EVENT_TIME = 112;
constexpr int EVENT_ACTIVE = 117;
constexpr int EVENT_IGNORE_LIMIT = 119;
constexpr int COM_PORT_DIGIT = 125;
constexpr int ANSI_BYTE = 128;
constexpr int EVENT_BYTE = 140;
constexpr int CONFERENCE_WORD = 142;

using Record = std::array<std::uint8_t, RECORD_BYTES>;

void put(Record& r, int offset, const char* text) { std::memcpy(r.data() + offset, text, std::strlen(text)); }
void put16(Record& r, int offset, std::uint16_t value) { writeLe16(r.data() + offset, value); }

// A remote caller's record whose owned fields hold what the door writes back
// when nothing changes; every other byte holds a pattern the host might have
// left there.
Record remoteRecord() {
    Record r;
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(0xA0 + i % 32);
    put(r, DISPLAY, "-1");
    put(r, PRINTER, "-1");
    put(r, PAGE_BELL, " 0");
    r[SYSOP_LETTER] = 'X';
    put(r, ERROR_CORRECTED, "-1");
    r[GRAPHICS] = 'Y';
    put(r, OPEN_BPS, "19200");
    put(r, CONNECT_BPS, "14400");
    put16(r, USER_RECORD, 42);
    put(r, FIRST_NAME, "Alice");
    put16(r, LOGON_MINUTE, 13 * 60 + 30);
    put16(r, ZERO_WORD, 0);
    put(r, LOGON_TIME, "13:30");
    r[CONFERENCE_BYTE] = 255;
    put16(r, CREDITED_MINUTES, 15);
    put16(r, ADDED_MINUTES, 0);
    put(r, LANGUAGE, "FRA ");
    put16(r, MINUTES_LEFT, 60);
    r[NODE] = 7;
    put(r, EVENT_TIME, "20:00");
    put(r, EVENT_ACTIVE, "-1");
    put(r, EVENT_IGNORE_LIMIT, "0 ");
    r[COM_PORT_DIGIT] = '1';
    r[ANSI_BYTE] = 1;
    r[EVENT_BYTE] = 1;
    put16(r, CONFERENCE_WORD, 300);
    return r;
}

class QvxSysTest : public testing::Test {
protected:
    void SetUp() override {
        pc::useVirtualClock(pc::DosDate{2024, 5, 6, 1}, pc::DosTime{14, 0, 0, 0});
        resetProgramState();
        qvxConfig.printerPort = 1;
        qvxConfig.comPortNumber = 1;
        qvxConfig.eventActive = 1;
        std::strcpy(qvxConfig.eventTime, "20:00");
        qvxConfig.nodeNumber = 3;
        qvxConfig.conferenceCount = 20;
        qvxConfig.confBitmapBytes = 5;
        path = dir.file("QUORVEX.SYS");
        // The sample caller's language has its prompt file on drive C:.
        pc::overrideSetting("DRIVE_C", dir.path().c_str());
        std::strcpy(qvxConfig.qvxTextDir, "C:\\");
        std::string prompts(QVX_TEXT_MIN_SIZE, ' ');
        prompts.replace(1, 4, QVX_TEXT_VERSION);
        ASSERT_TRUE(testsupport::writeWholeFile(dir.file("QVXTEXTFRA"), prompts));
    }
    void TearDown() override {
        pc::clearFaults();
        pc::clearSettingOverrides();
    }
    void writeFile(const std::string& bytes) { ASSERT_TRUE(testsupport::writeWholeFile(path, bytes)); }
    void writeFile(const Record& r, std::size_t size = RECORD_BYTES) {
        writeFile(std::string(reinterpret_cast<const char*>(r.data()), size));
    }
    std::string fileBytes() const { return testsupport::readWholeFile(path); }
    static std::string bytesOf(const Record& r) { return std::string(reinterpret_cast<const char*>(r.data()), r.size()); }
    void read() { readQvxSysFrom(path.c_str()); }
    testsupport::TempDir dir;
    std::string path;
};

TEST_F(QvxSysTest, ARemoteCallerIsTakenOverField) {
    writeFile(remoteRecord());
    read();
    EXPECT_EQ(qvxSys.recordSize, 144);
    EXPECT_EQ(doorState.commMode, CommMode::Remote);
    EXPECT_EQ(qvxSys.localDisplayOn, 1);
    EXPECT_EQ(qvxSys.displayOff, 0);
    EXPECT_EQ(qvxSys.printerOn, 1);
    EXPECT_EQ(doorState.pageBell, 0);
    EXPECT_EQ(qvxSys.sysopFlag, 'X');
    EXPECT_EQ(qvxSys.errorCorrected, 1);
    EXPECT_EQ(doorState.graphicsMode, 1);
    EXPECT_EQ(doorState.ansiControl, 1);
    EXPECT_EQ(qvxSys.dataBits, 8);
    EXPECT_EQ(qvxSys.openBps, 19200);
    EXPECT_EQ(qvxSys.connectBps, 14400);
    EXPECT_EQ(qvxSys.effectiveBps, 19200);
    EXPECT_EQ(qvxSys.userRecordNumber, 42);
    EXPECT_EQ(qvxSys.currentConference, 300);
    EXPECT_EQ(sessionClock.creditedMinutes, 15);
    EXPECT_EQ(sessionClock.logonMinute, 810);
    EXPECT_STREQ(qvxSys.logonTimeText, "13:30:00");
    EXPECT_STREQ(qvxSys.logonDateText, "05-06-24");
    EXPECT_EQ(qvxConfig.nodeNumber, 7);
    EXPECT_STREQ(qvxSys.languageExt, "FRA");
    EXPECT_EQ(qvxSys.eventFlag, 1);
    EXPECT_EQ(minutesLeft(), 60);
    EXPECT_EQ(secondsOnline(), 30 * 60);
}

TEST_F(QvxSysTest, TheCallersLanguageBringsItsPromptFile) {
    writeFile(remoteRecord());
    read();
    EXPECT_STREQ(qvxSys.languageExt, "FRA");
    ASSERT_GT(qvxTextState.qvxTextHandle, 0);
    closeQvxText();

    Record noLanguage = remoteRecord();
    std::memcpy(noLanguage.data() + LANGUAGE, "    ", 4);
    writeFile(noLanguage);
    resetProgramState();
    read();
    EXPECT_STREQ(qvxSys.languageExt, "");
    EXPECT_EQ(qvxTextState.qvxTextHandle, 0) << "no language: the default file start-up opened stays";
}

TEST_F(QvxSysTest, AnUnchangedSessionWritesTheSameRecordBack) {
    writeFile(remoteRecord());
    read();
    ASSERT_EQ(writeQvxSys(), 0);
    EXPECT_EQ(fileBytes(), bytesOf(remoteRecord()));
}

TEST_F(QvxSysTest, WriteBackPutsEveryOwnedFieldAtItsOffsetAndNothingElse) {
    writeFile(remoteRecord());
    read();
    qvxSys.displayOff = 1;
    qvxSys.printerOn = 0;
    doorState.pageBell = 1;
    qvxSys.sysopFlag = 'N';
    qvxSys.errorCorrected = 0;
    doorState.graphicsMode = 0;
    qvxSys.dataBits = 7;
    qvxSys.openBps = 115200;
    qvxSys.connectBps = 2400;
    qvxSys.userRecordNumber = 0x12345;
    sessionClock.logonMinute = 61;
    std::strcpy(qvxSys.logonTimeText, "01:01:00");
    qvxSys.currentConference = 12;
    sessionClock.creditedMinutes = 20;
    sessionClock.addedMinutes = -3;
    std::strcpy(qvxSys.languageExt, "DE");
    qvxConfig.eventActive = 0;
    qvxConfig.eventIgnoreLimit = 1;
    std::strcpy(qvxConfig.eventTime, "23:15");
    qvxConfig.comPortNumber = 2;
    doorState.ansiControl = 0;
    qvxSys.eventFlag = 0;
    adjustTimeLimit(45 * 60, time_limit::SET_LIMIT);
    ASSERT_EQ(writeQvxSys(), 0);

    Record expected = remoteRecord();
    put(expected, DISPLAY, " 0");
    put(expected, PRINTER, " 0");
    put(expected, PAGE_BELL, "-1");
    expected[SYSOP_LETTER] = 'N';
    put(expected, ERROR_CORRECTED, " 0");
    expected[GRAPHICS] = '7';
    put(expected, OPEN_BPS, "11520");   // six digits: the first five
    put(expected, CONNECT_BPS, "2400 ");
    put16(expected, USER_RECORD, 0x2345);
    put16(expected, LOGON_MINUTE, 61);
    put(expected, LOGON_TIME, "01:01");
    expected[CONFERENCE_BYTE] = 12;
    put16(expected, CREDITED_MINUTES, 20);
    put16(expected, ADDED_MINUTES, 0xFFFD);
    put(expected, LANGUAGE, "DE");   // bytes 82 and 83 keep "A "
    put16(expected, MINUTES_LEFT, 45);
    put(expected, EVENT_TIME, "23:15");
    put(expected, EVENT_ACTIVE, "0 ");
    put(expected, EVENT_IGNORE_LIMIT, "-1");
    expected[COM_PORT_DIGIT] = '2';
    expected[ANSI_BYTE] = 0;
    expected[EVENT_BYTE] = 0;
    put16(expected, CONFERENCE_WORD, 12);
    const std::string written = fileBytes();
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint8_t>(written[i]), expected[i]) << "offset " << i;
    }
}

TEST_F(QvxSysTest, TheUserRecordSuppliesNamesAndPassword) {
    writeFile(remoteRecord());
    read();
    usersSys.recordLoaded = 1;
    std::strcpy(usersSys.record.name, "ALICE LIDDELL");
    std::strcpy(usersSys.record.password, "RABBIT");
    std::strcpy(doorUser.firstName, "Alice");
    ASSERT_EQ(writeQvxSys(), 0);
    std::string written = fileBytes();
    EXPECT_EQ(written.substr(FIRST_NAME, FIRST_NAME_WIDTH), bytesOf(remoteRecord()).substr(FIRST_NAME, FIRST_NAME_WIDTH));
    EXPECT_EQ(written.substr(PASSWORD, PASSWORD_WIDTH), "RABBIT      ");
    EXPECT_EQ(written.substr(FULL_NAME, FULL_NAME_WIDTH), "ALICE LIDDELL            ");

    qvxSys.userRecordNumber = 1;   // the sysop, who goes by SYSOP
    std::strcpy(doorUser.firstName, "Jo");
    ASSERT_EQ(writeQvxSys(), 0);
    written = fileBytes();
    EXPECT_EQ(written.substr(FIRST_NAME, 5), "Joice");   // two characters over the old five
    EXPECT_EQ(written.substr(FULL_NAME, FULL_NAME_WIDTH), "SYSOP                    ");
    qvxConfig.sysopUsesRealName = 1;
    ASSERT_EQ(writeQvxSys(), 0);
    EXPECT_EQ(fileBytes().substr(FULL_NAME, FULL_NAME_WIDTH), "ALICE LIDDELL            ");
}

TEST_F(QvxSysTest, WithoutAUserRecordTheHostsNamesAndPasswordStay) {
    Record r = remoteRecord();
    put(r, PASSWORD, "SECRET      ");
    writeFile(r);
    read();
    ASSERT_EQ(writeQvxSys(), 0);
    EXPECT_EQ(fileBytes(), bytesOf(r));
}

struct SpeedCase {
    const char* name;
    const char* connect;
    const char* errorCorrected;
    std::uint8_t portNumber;
    CommMode commMode;
    std::int32_t connectBps;
    std::int32_t effectiveBps;
};
const SpeedCase SPEED_CASES[] = {
    {"corrected at 14400 behind 19200", "14400", "-1", 1, CommMode::Remote, 14400, 19200},
    {"uncorrected at 14400", "14400", " 0", 1, CommMode::Remote, 14400, 14400},
    {"corrected at 2400", "2400 ", "-1", 1, CommMode::Remote, 2400, 2400},
    {"corrected at exactly 9600", "9600 ", "-1", 1, CommMode::Remote, 9600, 19200},
    {"Local with a port", "Local", "-1", 1, CommMode::Local, 19200, 19200},
    {"anything beginning with L", "LAN  ", " 0", 1, CommMode::Local, 19200, 19200},
    {"no port configured", "14400", " 0", 0, CommMode::Local, 19200, 19200},
};

TEST_F(QvxSysTest, LocalOrRemoteAndTheSpeedShown) {
    for (const SpeedCase& c : SPEED_CASES) {
        SetUp();
        qvxConfig.comPortNumber = c.portNumber;
        Record r = remoteRecord();
        put(r, CONNECT_BPS, c.connect);
        put(r, ERROR_CORRECTED, c.errorCorrected);
        writeFile(r);
        read();
        EXPECT_EQ(doorState.commMode, c.commMode) << c.name;
        EXPECT_EQ(qvxSys.connectBps, c.connectBps) << c.name;
        EXPECT_EQ(qvxSys.effectiveBps, c.effectiveBps) << c.name;
    }
    // A local caller is handed back as Local.
    ASSERT_EQ(writeQvxSys(), 0);
    EXPECT_EQ(fileBytes().substr(CONNECT_BPS, BPS_WIDTH), "Local");
}

TEST_F(QvxSysTest, GraphicsLetterAndTheAnsiByte) {
    const struct {
        char letter;
        std::uint8_t ansiByte;
        std::uint8_t graphics, ansi, dataBits;
        char writtenBack;
    } cases[] = {
        {'Y', 0, 1, 1, 8, 'Y'},
        {'N', 0, 0, 0, 8, 'N'},
        {'N', 3, 0, 3, 8, 'N'},
        {'7', 0, 0, 0, 7, '7'},
        {'Q', 0, 0, 0, 8, 'N'},
    };
    for (const auto& c : cases) {
        SetUp();
        Record r = remoteRecord();
        r[GRAPHICS] = static_cast<std::uint8_t>(c.letter);
        r[ANSI_BYTE] = c.ansiByte;
        writeFile(r);
        read();
        EXPECT_EQ(doorState.graphicsMode, c.graphics) << c.letter;
        EXPECT_EQ(doorState.ansiControl, c.ansi) << c.letter;
        EXPECT_EQ(qvxSys.dataBits, c.dataBits) << c.letter;
        ASSERT_EQ(writeQvxSys(), 0);
        EXPECT_EQ(fileBytes()[GRAPHICS], c.writtenBack) << c.letter;
    }
}

TEST_F(QvxSysTest, OnlyRecordsOf128Or144BytesAreTaken) {
    const struct {
        std::size_t size;
        bool taken;
    } cases[] = {{0, false}, {127, false}, {128, true}, {129, false}, {143, false}, {144, true}, {200, true}};
    for (const auto& c : cases) {
        SetUp();
        std::string bytes = bytesOf(remoteRecord());
        bytes.resize(c.size, 'z');
        writeFile(bytes);
        read();
        EXPECT_EQ(doorState.commMode, c.taken ? CommMode::Remote : CommMode::None) << c.size;
        EXPECT_EQ(qvxSys.recordSize, c.taken ? static_cast<std::int16_t>(c.size > 144 ? 144 : c.size) : 0) << c.size;
    }
    SetUp();
    std::remove(path.c_str());
    read();   // no file at all
    EXPECT_EQ(doorState.commMode, CommMode::None);
}

TEST_F(QvxSysTest, AShortRecordTakesTheConferenceByteAndIsWrittenBackLong) {
    Record r = remoteRecord();
    r[CONFERENCE_BYTE] = 9;
    writeFile(r, SHORT_RECORD_BYTES);
    read();
    EXPECT_EQ(qvxSys.currentConference, 9);
    EXPECT_EQ(qvxSys.eventFlag, 0);
    EXPECT_EQ(doorState.ansiControl, 1);   // from the Y
    ASSERT_EQ(writeQvxSys(), 0);
    const std::string written = fileBytes();
    ASSERT_EQ(written.size(), 144u);
    EXPECT_EQ(written.substr(0, 128), bytesOf(r).substr(0, 128).replace(CONFERENCE_BYTE, 1, 1, '\x09'));
    EXPECT_EQ(readLe16(reinterpret_cast<const std::uint8_t*>(written.data()) + CONFERENCE_WORD), 9);
}

TEST_F(QvxSysTest, NoCallerWritesOnlyTheSwitchesTheLetterAndTheEventByte) {
    for (const int offset : {GRAPHICS, FIRST_NAME}) {
        for (const char blank : {' ', '\0'}) {
            SetUp();
            Record r = remoteRecord();
            r[offset] = static_cast<std::uint8_t>(blank);
            put(r, DISPLAY, " 0");
            writeFile(r);
            read();
            EXPECT_EQ(doorState.commMode, CommMode::None);
            EXPECT_EQ(qvxSys.displayOff, 1);
            EXPECT_FALSE(screenStack.offScreenCopy.isNull()) << "the local screen is hidden";
            EXPECT_EQ(qvxSys.userRecordNumber, 0);
            qvxSys.sysopFlag = 'N';
            qvxSys.displayOff = 0;
            ASSERT_EQ(writeQvxSys(), 0);
            Record expected = r;
            put(expected, DISPLAY, "-1");
            expected[SYSOP_LETTER] = 'N';
            EXPECT_EQ(fileBytes(), bytesOf(expected));
        }
    }
}

TEST_F(QvxSysTest, NodeNumberBehindTheRecord) {
    Record r = remoteRecord();
    r[NODE] = NODE_BEHIND_RECORD;
    qvxConfig.confBitmapBytes = 6;   // the word sits 2 bytes further on, at 146
    std::string bytes = bytesOf(r) + "\x11\x22\x34\x12";
    writeFile(bytes);
    read();
    EXPECT_EQ(qvxConfig.nodeNumber, 0x1234);
    ASSERT_EQ(writeQvxSys(), 0);
    EXPECT_EQ(fileBytes(), bytes);   // the word behind is the host's

    // A file that stops short of the word keeps the configured node, not 255.
    SetUp();
    qvxConfig.confBitmapBytes = 6;
    writeFile(bytesOf(r) + "\x11\x22\x34");
    read();
    EXPECT_EQ(qvxConfig.nodeNumber, 3);
}

TEST_F(QvxSysTest, ALogonBeforeMidnightDatesTheDayBefore) {
    ASSERT_EQ(pc::setTime(0, 10, 0, 0), 0);
    Record r = remoteRecord();
    put(r, LOGON_TIME, "23:55");
    put16(r, LOGON_MINUTE, 23 * 60 + 55);
    writeFile(r);
    read();
    EXPECT_STREQ(qvxSys.logonDateText, "05-05-24");
    EXPECT_EQ(qvxSys.logonDay, todayDayNumber() - 1);
    EXPECT_EQ(secondsOnline(), 15 * 60);
}

TEST_F(QvxSysTest, MinutesAddedByTheHostAreCountedAndHandedBack) {
    Record r = remoteRecord();
    put16(r, ADDED_MINUTES, 5);
    writeFile(r);
    read();
    EXPECT_EQ(minutesLeft(), 65);
    EXPECT_EQ(sessionClock.addedMinutes, 5);
    ASSERT_EQ(writeQvxSys(), 0);
    const std::string bytes = fileBytes();
    EXPECT_EQ(readLe16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + MINUTES_LEFT), 65);
    EXPECT_EQ(readLe16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + ADDED_MINUTES), 5);
}

TEST_F(QvxSysTest, ADoorLimitHandsBackTheCallersAllowanceLessTheTimeUsed) {
    writeFile(remoteRecord());   // 60 minutes left
    read();
    qvxSys.minutesBeforeDoorLimit = minutesLeft();
    adjustTimeLimit(20 * 60, time_limit::SET_LIMIT);
    qvxSys.minutesAfterDoorLimit = minutesLeft();
    pc::advanceClock(5LL * TICKS_PER_MINUTE * 65536 * 1000000000LL / 1193182);   // five minutes of ticks
    EXPECT_EQ(minutesLeftForHost(), 55);
    ASSERT_EQ(writeQvxSys(), 0);
    const std::string bytes = fileBytes();
    EXPECT_EQ(readLe16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + MINUTES_LEFT), 55);
}

TEST_F(QvxSysTest, TheUpdateGoesBackToTheHostsFolder) {
    // The host's files in C:\QVX\; the door runs elsewhere.
    const std::string host = dir.path() + "/qvx";
    ASSERT_EQ(::mkdir(host.c_str(), 0755), 0);
    path = host + "/QUORVEX.SYS";
    writeFile(remoteRecord());
    pc::overrideSetting("DRIVE_C", dir.path().c_str());
    std::strcpy(qvxConfig.hostDirPrefix, "C:\\QVX\\");
    readQvxSys();
    ASSERT_EQ(doorState.commMode, CommMode::Remote);
    qvxSys.sysopFlag = 'N';
    ASSERT_EQ(writeQvxSys(), 0);
    EXPECT_EQ(fileBytes()[SYSOP_LETTER], 'N');
    EXPECT_FALSE(testsupport::fileExists("QUORVEX.SYS"));
}

TEST_F(QvxSysTest, AFailedReadOfTheRecordWritesNothing) {
    writeFile(remoteRecord());
    read();
    qvxSys.sysopFlag = 'N';
    pc::Fault fault;
    fault.kind = pc::FaultKind::READ;
    fault.persistent = true;
    fault.error = dos::ExtendedError{dos::error::GENERAL_FAILURE, dos::errclass::HARDWARE, dos::action::ABORT_CLEANUP,
                                     dos::locus::BLOCK_DEVICE};
    pc::injectFault(fault);
    EXPECT_EQ(writeQvxSys(), -1);
    pc::clearFaults();
    EXPECT_EQ(fileBytes(), bytesOf(remoteRecord()));
}

TEST_F(QvxSysTest, WithNoFileReadTheUpdateCreatesOneInTheHostsFolder) {
    pc::overrideSetting("DRIVE_C", dir.path().c_str());
    std::strcpy(qvxConfig.hostDirPrefix, "C:\\");
    qvxSys.sysopFlag = 'N';
    ASSERT_EQ(writeQvxSys(), 0) << fileError.code;
    Record expected{};
    put(expected, DISPLAY, "-1");
    put(expected, PRINTER, " 0");
    put(expected, PAGE_BELL, " 0");
    expected[SYSOP_LETTER] = 'N';
    EXPECT_EQ(fileBytes(), bytesOf(expected));
}

// Start-up meets a fault on the host's record. A search refused for a while
// is tried again and the caller taken; any other failure is reported, and
// the record start-up did not read is never written over: the door's
// defaults would replace the host's switches and letter (a blank sysop
// letter went back as NUL).
struct StartUpFault {
    const char* name;
    pc::FaultKind kind;
    pc::FaultEffect effect;
    dos::ExtendedError error;
    bool persistent;
    bool callerTaken;
    const char* reported;   // in the report line, or null for no report
};
const dos::ExtendedError SHARING{dos::error::SHARING_VIOLATION, dos::errclass::LOCKED, dos::action::DELAYED_RETRY,
                                 dos::locus::BLOCK_DEVICE};
const dos::ExtendedError DENIED{dos::error::ACCESS_DENIED, dos::errclass::AUTHORIZATION, dos::action::USER,
                                dos::locus::BLOCK_DEVICE};
const dos::ExtendedError FAILURE{dos::error::GENERAL_FAILURE, dos::errclass::HARDWARE, dos::action::ABORT_CLEANUP,
                                 dos::locus::BLOCK_DEVICE};
const StartUpFault START_UP_FAULTS[] = {
    {"a search refused once by another node is tried again", pc::FaultKind::FIND, pc::FaultEffect::EXTENDED_ERROR,
     SHARING, false, true, nullptr},
    {"a search refused for good", pc::FaultKind::FIND, pc::FaultEffect::EXTENDED_ERROR, DENIED, true, false,
     "Error Opening File"},
    {"a read that stops short of the record", pc::FaultKind::READ, pc::FaultEffect::SHORT_COUNT, {}, false, false,
     "(40:"},
    {"a read that fails", pc::FaultKind::READ, pc::FaultEffect::EXTENDED_ERROR, FAILURE, false, false,
     "Error Reading File"},
};

TEST_F(QvxSysTest, AFaultAtStartUpIsRetriedOrReportedAndNothingIsWrittenOverTheUnreadRecord) {
    for (const StartUpFault& c : START_UP_FAULTS) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Record host = remoteRecord();
        host[SYSOP_LETTER] = ' ';
        writeFile(host);
        pc::Fault fault;
        fault.kind = c.kind;
        fault.effect = c.effect;
        fault.error = c.error;
        fault.shortCount = 1;
        fault.persistent = c.persistent;
        pc::injectFault(fault);
        // Through the host's folder: the write-back must find the same file
        // even though start-up did not keep its name.
        std::strcpy(qvxConfig.hostDirPrefix, "C:\\");
        testing::internal::CaptureStderr();
        readQvxSys();
        const std::string said = testing::internal::GetCapturedStderr();
        pc::clearFaults();
        EXPECT_EQ(doorState.commMode == CommMode::Remote, c.callerTaken);
        if (c.reported != nullptr) {
            EXPECT_NE(said.find(c.reported), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
        if (c.callerTaken) {
            EXPECT_EQ(writeQvxSys(), 0);
        } else {
            EXPECT_EQ(writeQvxSys(), -1);
            EXPECT_EQ(fileBytes(), bytesOf(host)) << "the host's record as it was";
        }
    }
}

// A file that was not there at start-up is made by the first write-back and
// is the door's from then on; one the host put there meanwhile is not.
TEST_F(QvxSysTest, OnlyTheFileTheWriteBackMadeIsWrittenOverLater) {
    pc::overrideSetting("DRIVE_C", dir.path().c_str());
    std::strcpy(qvxConfig.hostDirPrefix, "C:\\");
    readQvxSys();
    ASSERT_FALSE(testsupport::fileExists(path));
    qvxSys.sysopFlag = 'N';
    ASSERT_EQ(writeQvxSys(), 0);
    qvxSys.sysopFlag = 'X';
    ASSERT_EQ(writeQvxSys(), 0);
    EXPECT_EQ(fileBytes()[SYSOP_LETTER], 'X');

    resetProgramState();
    std::strcpy(qvxConfig.hostDirPrefix, "C:\\");
    ASSERT_EQ(std::remove(path.c_str()), 0);
    readQvxSys();
    writeFile(remoteRecord());
    EXPECT_EQ(writeQvxSys(), -1);
    EXPECT_EQ(fileBytes(), bytesOf(remoteRecord()));
}

}  // namespace
