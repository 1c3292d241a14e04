#include "util/date_time.h"

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "door/program_reset.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/printer.h"
#include "platform/settings.h"
#include "util/program_state.h"

namespace {

using namespace std::chrono;

// The reference calendar: the standard library's proleptic Gregorian days,
// counted so that 1 January 1900 is day 1.
std::int64_t referenceDayNumber(const year_month_day& ymd) {
    return (sys_days{ymd} - sys_days{year{1899} / December / 31}).count();
}

std::string mmddyy(const year_month_day& ymd) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u-%02u-%02d", static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(ymd.year()) % 100);
    return text;
}

class DateTimeTest : public testing::Test {
protected:
    void SetUp() override {
        pc::useVirtualClock(pc::DosDate{2001, 3, 5, 1}, pc::DosTime{12, 0, 0, 0});
        resetProgramState();
    }
};

// Every day from 1900 to 2099 against the reference calendar: the day number
// of the date (up to the last one 16 bits hold), its text, and the text read
// back while two-digit years still mean 19xx.
TEST_F(DateTimeTest, EveryDayFrom1900To2099MatchesTheCalendar) {
    int failures = 0;
    const auto fail = [&failures](const year_month_day& ymd, const std::string& what) {
        ADD_FAILURE() << static_cast<int>(ymd.year()) << '-' << static_cast<unsigned>(ymd.month()) << '-'
                      << static_cast<unsigned>(ymd.day()) << ": " << what;
        return ++failures > 10;
    };
    for (sys_days d = sys_days{year{1900} / January / 1}; d <= sys_days{year{2099} / December / 31}; d += days{1}) {
        const year_month_day ymd{d};
        const int y = static_cast<int>(ymd.year());
        const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
        const int dd = static_cast<int>(static_cast<unsigned>(ymd.day()));
        const std::int64_t expected = referenceDayNumber(ymd);
        const std::uint16_t number = dayNumberOf(y, m, dd);
        if (expected > LAST_DAY_NUMBER) {
            // Beyond 16 bits every later date stays at the last day.
            if (number != LAST_DAY_NUMBER && fail(ymd, "past the 16-bit range: " + std::to_string(number))) return;
            continue;
        }
        if (number != expected && fail(ymd, "day number " + std::to_string(number))) return;
        const std::string text = dateText(static_cast<std::uint16_t>(expected));
        if (text != mmddyy(ymd) && fail(ymd, "dateText " + text)) return;
        if (y < 2000 && dateToDayNumber(text.c_str()) != expected &&
            fail(ymd, "read back as " + std::to_string(dateToDayNumber(text.c_str())))) {
            return;
        }
    }
}

// The DOS clock's whole range of dates that day numbers reach: today's day
// number and today's text follow the DOS date.
TEST_F(DateTimeTest, TodayFollowsTheDosDateOverItsRange) {
    int failures = 0;
    for (sys_days d = sys_days{year{1980} / January / 1}; d <= sys_days{year{2079} / June / 5}; d += days{1}) {
        const year_month_day ymd{d};
        ASSERT_EQ(pc::setDate(static_cast<std::uint16_t>(static_cast<int>(ymd.year())),
                              static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())),
                              static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day()))),
                  0);
        char text[DATE_TEXT_SIZE];
        currentDateText(text, sizeof text);
        if ((todayDayNumber() != referenceDayNumber(ymd) || text != mmddyy(ymd)) && ++failures <= 10) {
            ADD_FAILURE() << mmddyy(ymd) << ": " << todayDayNumber() << ' ' << text;
        }
    }
    EXPECT_EQ(failures, 0);
}

struct DayTextCase {
    const char* name;
    const char* text;
    std::uint16_t dayNumber;
};
const DayTextCase DAY_TEXT_CASES[] = {
    {"1 January 1980", "01-01-80", 29220},
    {"leap day 1980", "02-29-80", 29279},
    {"1 March 1980", "03-01-80", 29280},
    {"31 December 1979", "12-31-79", 29219},
    {"one-digit parts", "1-5-91", dayNumberOf(1991, 1, 5)},
    {"six digits in a row are three numbers", "122591", dayNumberOf(1991, 12, 25)},
    {"any separator", "12/25/91", dayNumberOf(1991, 12, 25)},
    {"two separators in a row skip a number", "12--25-91", dayNumberOf(1925, 12, 0)},
    {"a day past the month's end runs on", "02-30-91", dayNumberOf(1991, 3, 2)},
    {"three zeros", "00-00-00", 0},
    {"no numbers", "--", 0},
    {"empty", "", 0},
    {"month 0 is refused", "00-15-91", 0},
    {"month 13 is refused", "13-01-91", 0},
    {"month 99 is refused", "99-01-91", 0},
};

TEST_F(DateTimeTest, DateTextsReadAsDayNumbers) {
    for (const DayTextCase& c : DAY_TEXT_CASES) {
        EXPECT_EQ(dateToDayNumber(c.text), c.dayNumber) << c.name;
    }
    // The table's runs-on cases rest on these.
    EXPECT_EQ(dayNumberOf(1925, 12, 0), dayNumberOf(1925, 11, 30));
    EXPECT_EQ(dayNumberOf(1991, 3, 2), dayNumberOf(1991, 2, 30));
}

struct NumberTextCase {
    const char* name;
    std::uint16_t dayNumber;
    const char* text;
};
const NumberTextCase NUMBER_TEXT_CASES[] = {
    {"no date", 0, "00-00-00"},
    {"day 1 is 1 January 1900, not a day late", 1, "01-01-00"},
    {"1900 has no 29 February", 59, "02-28-00"},
    {"1 March 1900", 60, "03-01-00"},
    {"1 January 2000: two-digit year", 36525, "01-01-00"},
    {"29 February 2000", 36584, "02-29-00"},
    {"last day of 16 bits", 65535, "06-05-79"},
};

TEST_F(DateTimeTest, DayNumbersReadAsTexts) {
    for (const NumberTextCase& c : NUMBER_TEXT_CASES) {
        EXPECT_STREQ(dateText(c.dayNumber), c.text) << c.name;
    }
}

TEST_F(DateTimeTest, DayNumbersOutsideTheirRange) {
    EXPECT_EQ(dayNumberOf(1899, 12, 31), 0);
    EXPECT_EQ(dayNumberOf(2079, 6, 5), LAST_DAY_NUMBER);
    EXPECT_EQ(dayNumberOf(2079, 6, 4), LAST_DAY_NUMBER - 1);
    EXPECT_EQ(dayNumberOf(2079, 6, 6), LAST_DAY_NUMBER);   // held at the last day
    EXPECT_EQ(dayNumberOf(2099, 12, 31), LAST_DAY_NUMBER);
    EXPECT_EQ(dayNumberOf(2000, 0, 1), 0);
    EXPECT_EQ(dayNumberOf(2000, 13, 1), 0);
    EXPECT_EQ(dayNumberOf(2000, -1, 1), 0);
}

TEST_F(DateTimeTest, ClockTexts) {
    char date[DATE_TEXT_SIZE];
    EXPECT_STREQ(currentDateText(date, sizeof date), "03-05-01");
    dateTimeState.dateSeparator = '/';
    EXPECT_STREQ(currentDateText(date, sizeof date), "03/05/01");

    ASSERT_EQ(pc::setTime(23, 59, 58, 50), 0);
    char time[TIME_TEXT_SIZE];
    EXPECT_STREQ(currentTimeText(time, sizeof time), "23:59");
    EXPECT_EQ(minuteOfDay(), 1439);
    EXPECT_EQ(secondsNow(), 86398);
    ASSERT_EQ(pc::setTime(0, 0, 0, 0), 0);
    EXPECT_STREQ(currentTimeText(time, sizeof time), "00:00");
    EXPECT_EQ(minuteOfDay(), 0);
    EXPECT_EQ(secondsNow(), 0);
}

TEST_F(DateTimeTest, ClockTextsRefuseBuffersOneByteShort) {
    char date[DATE_TEXT_SIZE] = "########";
    EXPECT_STREQ(currentDateText(date, DATE_TEXT_SIZE - 1), "");
    EXPECT_EQ(date[1], '#');
    char time[TIME_TEXT_SIZE] = "#####";
    EXPECT_STREQ(currentTimeText(time, TIME_TEXT_SIZE - 1), "");
    EXPECT_EQ(time[1], '#');
    EXPECT_EQ(currentDateText(date, 0), date);   // nothing written at all
    EXPECT_EQ(date[0], '\0');
}

struct MinutesCase {
    const char* text;
    std::int16_t minutes;
};
const MinutesCase MINUTES_CASES[] = {
    {"23:59", 1439},
    {"00:00", 0},
    {"12.30", 750},        // index 2 is not looked at
    {"12", 720},           // a short text stops at its NUL
    {"", 0},
    {"A0:00", 17 * 600},   // nothing is validated
};

TEST_F(DateTimeTest, TimeTextsReadAsMinutes) {
    for (const MinutesCase& c : MINUTES_CASES) {
        EXPECT_EQ(parseTimeMinutes(c.text), c.minutes) << c.text;
    }
}

// printerStatus numbers printers from 1, as QUORVEX.DAT does; the BIOS from 0.
TEST_F(DateTimeTest, PrinterStatusIsTheBiosByteOfPrinterNumberOneUp) {
    pc::overrideSetting("LPT2", "/dev/null");
    pc::boot();
    EXPECT_EQ(printerStatus(1), 0x30);   // no printer attached
    EXPECT_EQ(printerStatus(2), 0x90);
    pc::setPrinterBusy(1, true);
    EXPECT_EQ(printerStatus(2), 0x10);
    pc::setPrinterPaperOut(1, true);
    EXPECT_EQ(printerStatus(2), 0x28);
    EXPECT_EQ(printerStatus(3), 0x30);
    pc::clearSettingOverrides();
}

}  // namespace
