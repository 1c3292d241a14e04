#include "host/macros.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/session_clock.h"
#include "comm/tick_timer.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "platform/clock.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "tests/support/door_fixture.h"
#include "tests/support/door_setup.h"
#include "util/date_time.h"
#include "util/text_edit.h"

namespace {

using testsupport::DoorFixture;
using testsupport::SYSOP_SCREEN;

class MacroTest : public DoorFixture {
protected:
    void SetUp() override {
        DoorFixture::SetUp();
        openRemote(true);
        testsupport::useSampleCaller();
        UsersSysRecord& u = usersSys.record;
        copyBounded(u.city, "Springfield", sizeof u.city);
        copyBounded(u.dataPhone, "555-0100", sizeof u.dataPhone);
        copyBounded(u.homePhone, "555-0199", sizeof u.homePhone);
        copyBounded(u.lastTimeOn, "09:15", sizeof u.lastTimeOn);
        u.dailyBytes = 1234567;
        u.downloadBytes = -2000;
        u.downloads = 65535;
        u.uploads = 1000;
        u.uploadBytes = 999;
        u.messagesLeft = 12345;
        u.messagesRead = 7;
        u.timesOn = 40000;
        u.elapsedMinutes = 100;
        u.lastDateOn = dayNumberOf(1999, 12, 31);
        u.expirationDate = dayNumberOf(2000, 1, 11);
        copyBounded(qvxConfig.boardName, "The Board", sizeof qvxConfig.boardName);
        copyBounded(qvxConfig.eventTime, "03:00", sizeof qvxConfig.eventTime);
        copyBounded(qvxConfig.sysopStartTime, "08:00", sizeof qvxConfig.sysopStartTime);
        copyBounded(qvxConfig.sysopEndTime, "22:00", sizeof qvxConfig.sysopEndTime);
        qvxConfig.nodeNumber = 3;
        qvxConfig.useNodeNumber = 1;
        qvxSys.effectiveBps = 14400;
        qvxSys.logonDay = todayDayNumber();
        sessionClock.logonMinute = 11 * 60 + 30;   // 11:30, now is 12:00
        adjustTimeLimit(630, time_limit::SET_LIMIT);
    }
    std::string shown(const char* text) {
        modem.fromUart.clear();
        printWithMacros(text);
        return received();
    }
};

TEST_F(MacroTest, MatchingIsExactAndTextAroundMacrosIsKept) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"no macro at all", "no macro at all"},
        {"ends in @", "ends in @"},
        {"@", "@"},
        {"@@USER@", "@@USER@"},
        {"Hello, @FIRST@!", "Hello, Ann!"},
        {"@first@ @FIRSTNAME@ @First@", "@first@ @FIRSTNAME@ @First@"},
        {"@FIRSTU@/@FIRST@", "ANN/Ann"},
        {"a@CONFNAME@b", "ab"},
        {"@X1f @XG0 @X1 @Y@ @ZZ@", "@X1f @XG0 @X1 @Y@ @ZZ@"},
                {"@USER@USER@", "ANN LEEUSER@"},
        {"@FIRST", "@FIRST"},
    };
    EXPECT_EQ(shown("me@@FIRST@"), "me@@FIRST@");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(c.text), c.shown);
    }
}

TEST_F(MacroTest, EveryValueMacro) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"@BOARDNAME@", "The Board"},  {"@BPS@", "14400"},          {"@CITY@", "Springfield"},
        {"@DATAPHONE@", "555-0100"},   {"@DAYBYTES@", "1,234,567"}, {"@DLBYTES@", "-2,000"},
        {"@DLFILES@", "65,535"},       {"@EVENT@", "03:00"},        {"@EXPDATE@", "01-11-00"},
        {"@EXPDAYS@", "10"},           {"@HOMEPHONE@", "555-0199"}, {"@LASTDATEON@", "12-31-99"},
        {"@LASTTIMEON@", "09:15"},     {"@MSGLEFT@", "12,345"},     {"@MSGREAD@", "7"},
        {"@NODE@", "3"},               {"@NUMTIMESON@", "40,000"},  {"@SECURITY@", "20"},
        {"@SYSDATE@", "01-01-00"},     {"@SYSOPIN@", "08:00"},      {"@SYSOPOUT@", "22:00"},
        {"@SYSTIME@", "12:00"},        {"@TIMELEFT@", "10"},        {"@TIMEUSED@", "30"},
        {"@TOTALTIME@", "130"},        {"@UPBYTES@", "999"},        {"@UPFILES@", "1,000"},
        {"@USER@", "ANN LEE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(c.text), c.shown);
    }
}

TEST_F(MacroTest, MacrosWithoutEffectDisappear) {
    for (int id = 1; id < static_cast<int>(MacroId::COLOR); ++id) {
        const MacroId macro = static_cast<MacroId>(id);
        const std::string name = macroName(macro);
        ASSERT_FALSE(name.empty());
        const bool noEffect = name == "BYTELIMIT" || name == "BYTERATIO" || name == "BYTESLEFT" || name == "CONFNAME" ||
                              name == "CONFNUM" || name == "CURMSGNUM" || name == "FILERATIO" || name == "FREESPACE" ||
                              name == "HIGHMSGNUM" || name == "INCONF" || name == "KBLEFT" || name == "KBLIMIT" ||
                              name == "LASTCALLERNODE" || name == "LASTCALLERSYSTEM" || name == "LMR" ||
                              name == "LOWMSGNUM" || name == "MINLEFT" || name == "NUMBLT" || name == "NUMCALLS" ||
                              name == "NUMDIR" || name == "OFFHOURS" || name == "PROLTR" || name == "PRODESC" ||
                              name == "TIMELIMIT" || name == "WHO";
        char text[40];
        std::snprintf(text, sizeof text, "[@%s@]", name.c_str());
        const MacroMatch match = scanMacro(text, 0);
        EXPECT_EQ(match.id, macro) << name;
        EXPECT_EQ(match.at, 1u);
        EXPECT_EQ(match.end, name.size() + 3);
        if (noEffect) {
            EXPECT_EQ(shown(text), "[]") << name;
        }
    }
}

TEST_F(MacroTest, DatesAroundTheDayAndMidnight) {
    UsersSysRecord& u = usersSys.record;
    u.expirationDate = qvxSys.logonDay;
    EXPECT_EQ(shown("[@EXPDAYS@]"), "[0]") << "the expiration day itself";
    u.expirationDate = static_cast<std::uint16_t>(qvxSys.logonDay - 1);
    EXPECT_EQ(shown("[@EXPDAYS@]"), "[]") << "the day after";
    u.expirationDate = 0;
    EXPECT_EQ(shown("[@EXPDAYS@]"), "[]");
    EXPECT_EQ(shown("[@EXPDATE@]"), "[00-00-00]");
    qvxConfig.useNodeNumber = 0;
    EXPECT_EQ(shown("[@NODE@]"), "[]");
    sessionClock.logonMinute = 23 * 60 + 50;
    pc::useVirtualClock(pc::DosDate{2000, 1, 2, 0}, pc::DosTime{0, 5, 0, 0});
    EXPECT_EQ(shown("@TIMEUSED@"), "15");
    EXPECT_EQ(shown("@TOTALTIME@"), "115");
}

TEST_F(MacroTest, AValueIsNeverSearchedAgain) {
    copyBounded(qvxTextState.opText, "@CLS@ and @X1F", sizeof qvxTextState.opText);
    doorState.graphicsMode = 1;
    EXPECT_EQ(shown("<@OPTEXT@>"), "<@CLS@ and @X1F>");
    EXPECT_EQ(getAttribute(), 0x07);
    qvxTextState.opText[0] = '\0';
    EXPECT_EQ(shown("<@OPTEXT@>"), "<>");
    copyBounded(doorUser.firstName, "@USER@", sizeof doorUser.firstName);
    EXPECT_EQ(shown("@FIRST@"), "@USER@");
}

TEST_F(MacroTest, ColourCodes) {
    doorState.graphicsMode = 1;
    printWithMacros("@X1Fa");
    EXPECT_EQ(getAttribute(), 0x1F);
    printWithMacros("@X00@X4Eb@XFFc");
    EXPECT_EQ(getAttribute(), 0x1F) << "@XFF goes back to the colour of @X00";
    EXPECT_EQ(rowText(snapshot(SYSOP_SCREEN), 0), "abc");
    const testsupport::ScreenImage caller = replayForCaller(received());
    EXPECT_EQ(caller.cells, snapshot(SYSOP_SCREEN).cells);
}

TEST_F(MacroTest, MacrosThatActOnTheOutput) {
    doorState.ansiControl = 1;
    EXPECT_EQ(shown("a@BEEP@b"), "a\ab");
    EXPECT_EQ(shown("@CLS@x@CLREOL@"), "\x1b[2J\x1b[Hx\x1b[K");
    printWithMacros("@AUTOMORE@");
    EXPECT_EQ(doorState.autoMore, 1);
    setPaging(PAGING_FORCE_ON);
    printWithMacros("@POFF@");
    EXPECT_EQ(doorState.pagingOn, 0);
    printWithMacros("@PON@");
    EXPECT_EQ(doorState.pagingOn, 1);
    printWithMacros("@QOFF@");
    EXPECT_EQ(doorState.allowAbort, 0);
    printWithMacros("@QON@");
    EXPECT_EQ(doorState.allowAbort, 1);
}

TEST_F(MacroTest, PromptMacros) {
    openQvxTextWith({{196, "0More"}, {418, "0Enter"}});
    callerTypes("n\r\r");
    EXPECT_EQ(shown("a@MORE@b"), "aMore? n\x1b[8D\x1b[K") << "the answer N stops the rest";
    EXPECT_EQ(doorState.outputAborted, 1);
    resetOutputFlags();
    modem.fromUart.clear();
    printWithMacros("@WAIT@c");
    EXPECT_NE(received().find("Enter? "), std::string::npos);
    EXPECT_EQ(doorState.outputAborted, 0);
    const std::uint32_t start = readTickCount();
    printWithMacros("@PAUSE@");
    EXPECT_GE(readTickCount() - start, 182u) << "a pause continues by itself";
    EXPECT_EQ(doorState.autoMore, 0);
}

// The caller answers the first time the door waits: whether the prompt and
// the text before it had reached the caller by then.
testsupport::CallerModem* answeringModem = nullptr;
bool promptWasOnTheLine = false;
void answerTheFirstWait() {
    if (answeringModem == nullptr) return;
    promptWasOnTheLine = answeringModem->wasSent("aMore? ");
    answeringModem->send("y\r");
    answeringModem = nullptr;
}

TEST_F(MacroTest, APromptWaitsWithTheTextBeforeItSent) {
    openQvxTextWith({{196, "0More"}});
    doorState.graphicsMode = 1;
    modem.fromUart.clear();
    answeringModem = &modem;
    pc::addSleepHook(answerTheFirstWait);
    printWithMacros("a@MORE@b@X1Fc");
    pc::removeSleepHook(answerTheFirstWait);
    EXPECT_EQ(answeringModem, nullptr) << "the prompt waited";
    answeringModem = nullptr;
    EXPECT_TRUE(promptWasOnTheLine);
    const std::string sent = received();
    EXPECT_NE(sent.find("b\x1b["), std::string::npos) << "the rest of the line after the answer: " << sent;
    EXPECT_EQ(sent.back(), 'c');
}

TEST(FindMacro, EndsTheTextAtTheMacro) {
    char text[] = "Hi @X1Fthere";
    const MacroMatch match = findMacro(text);
    EXPECT_EQ(match.id, MacroId::COLOR);
    EXPECT_EQ(match.attribute, 0x1F);
    EXPECT_EQ(match.at, 3u);
    EXPECT_EQ(match.end, 7u);
    EXPECT_STREQ(text, "Hi ");
    char none[] = "plain";
    EXPECT_EQ(findMacro(none).id, MacroId::NONE);
    EXPECT_STREQ(none, "plain");
}

}  // namespace
