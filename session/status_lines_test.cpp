#include "session/status_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/tick_timer.h"
#include "files/file_primitives.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/users_sys.h"
#include "session/session_monitor.h"
#include "tests/support/door_fixture.h"
#include "util/door_state.h"
#include "util/text_edit.h"

namespace {

using testsupport::DoorFixture;
using testsupport::SYSOP_SCREEN;

class StatusLinesTest : public DoorFixture {
protected:
    void SetUp() override {
        DoorFixture::SetUp();
        statusLines.statusRow1 = 23;
        statusLines.statusRow2 = 24;
        doorState.commMode = CommMode::Remote;
        qvxSys.userRecordNumber = 5;
        qvxSys.sysopFlag = ' ';
        copyBounded(doorUser.userName, "JOHN DOE", sizeof doorUser.userName);
        copyBounded(usersSys.record.city, "SPRINGFIELD", sizeof usersSys.record.city);
        copyBounded(doorUser.lastDateText, "01-01-00", sizeof doorUser.lastDateText);
        copyBounded(qvxSys.logonTimeText, "11:58:00", sizeof qvxSys.logonTimeText);
    }
    std::string row(int r) { return rowText(snapshot(SYSOP_SCREEN), r); }
    std::uint16_t cell(int column, int r) {
        return snapshot(SYSOP_SCREEN).cells[static_cast<std::size_t>(r * 80 + column)];
    }
};

TEST_F(StatusLinesTest, PageZeroDrawsNothingAndLeavesTheTimer) {
    startTimer(TIMER_STATUS, 77);
    const testsupport::ScreenImage before = snapshot(SYSOP_SCREEN);
    drawStatusLine();
    EXPECT_EQ(snapshot(SYSOP_SCREEN), before);
    EXPECT_LE(timerRemaining(TIMER_STATUS), 77);
    EXPECT_GT(timerRemaining(TIMER_STATUS), 70);
}

TEST_F(StatusLinesTest, TheCallerLineShowsTheSpeed) {
    struct Case {
        CommMode mode;
        std::int32_t bps;
        std::uint8_t corrected;
        const char* start;
    };
    for (const Case c : {Case{CommMode::Local, 0, 0, "  (Local) JOHN DOE - SPRINGFIELD"},
                         Case{CommMode::Remote, 19200, 1, "  (19200E) JOHN DOE - SPRINGFIELD"},
                         Case{CommMode::Remote, 2400, 0, "  (2400) JOHN DOE - SPRINGFIELD"}}) {
        SCOPED_TRACE(c.start);
        doorState.commMode = c.mode;
        qvxSys.effectiveBps = c.bps;
        qvxSys.errorCorrected = c.corrected;
        resetStatusLine();
        EXPECT_EQ(row(23).rfind(c.start, 0), 0u) << row(23);
        EXPECT_EQ(cell(2, 23) >> 8, STATUS_TEXT_ATTRIBUTE);
    }
}

TEST_F(StatusLinesTest, PrinterAndBellSuffixOnlyWhenTheDetailsLineIsShort) {
    qvxSys.printerOn = 1;
    doorState.pageBell = 1;
    resetStatusLine();
    EXPECT_NE(row(24).find("Up:Dn=0:0 (PA)"), std::string::npos) << row(24);
    copyBounded(doorUser.lastDateText, "01-01-00-long-long-", sizeof doorUser.lastDateText);
    usersSys.record.timesOn = 65535;
    qvxSys.currentConference = 65535;
    doorUser.securityLevel = -32768;
    resetStatusLine();
    EXPECT_EQ(row(24).find("(PA)"), std::string::npos) << row(24);
}

TEST_F(StatusLinesTest, LiveFieldsOnPageThree) {
    for (const std::int16_t handle : {7, 12}) {
        SCOPED_TRACE(handle);
        fileTable.lastHandle = handle;
        qvxSys.sysopFlag = 'N';
        resetStatusLine();
        const std::string r2 = row(24);
        EXPECT_EQ(r2.substr(62, 2), handle == 7 ? "7 " : "12");
        EXPECT_EQ(row(23).substr(74, 5), "11:58");
        EXPECT_EQ(r2.substr(74, 5), "12:00");
        EXPECT_EQ(cell(73, 23), (STATUS_SYSOP_LETTER_ATTRIBUTE << 8) | 'N');
    }
    qvxSys.userRecordNumber = -1;
    resetStatusLine();
    EXPECT_EQ(row(23).substr(0, 9), "  (0)    ");
    EXPECT_EQ(row(23).substr(69, 4), "    ");
}

TEST_F(StatusLinesTest, PagesFallBackToThreeAfterThirtySeconds) {
    qvxConfig.comPortNumber = 1;
    resetStatusLine();
    nextStatusPage();
    EXPECT_EQ(statusLines.statusPage, 2);
    drawStatusLine();   // within 30 s: nothing changes
    EXPECT_EQ(statusLines.statusPage, 2);
    for (int i = 0; i < STATUS_FALLBACK_TICKS + 2; ++i) pc::idle();
    drawStatusLine();
    EXPECT_EQ(statusLines.statusPage, 3);
    EXPECT_NE(row(23).find("JOHN DOE"), std::string::npos);
}

TEST_F(StatusLinesTest, PageFiveMasksThePasswordAndPageSixNamesTheUart) {
    copyBounded(usersSys.record.password, "SECRETWORD", sizeof usersSys.record.password);
    statusLines.statusPage = 5;
    drawStatusLine();
    EXPECT_EQ(row(23).find("SECRET"), std::string::npos);
    EXPECT_NE(row(23).find(std::string("P/W: ") + STATUS_PASSWORD_MASK), std::string::npos) << row(23);
    qvxSys.errorCorrected = 0;
    statusLines.statusPage = 6;
    drawStatusLine();
    EXPECT_NE(row(24).find("ErrCorr :NO   "), std::string::npos) << row(24);
    char text[STATUS_TEXT_SIZE];
    formatModemStatus(text);
    EXPECT_EQ(std::string(text).rfind("PC-Modem:", 0), 0u);
}

}  // namespace
