// The DOS clock as text and numbers, the host's day numbers and their
// MM-DD-YY texts, and the BIOS printer status.
//
// A day number is an unsigned 16-bit count of days with 1 January 1900 as
// day 1 (1 January 1980 is 29220); the host's files store dates this way.
// Sixteen bits end at day 65535, 5 June 2079.
#pragma once

#include <cstddef>
#include <cstdint>

// Days before the first of each month: row 0 common years, row 1 leap years.
inline constexpr std::uint16_t MONTH_START_DAYS[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

inline constexpr std::uint16_t LAST_DAY_NUMBER = 0xFFFF;   // 5 June 2079

inline constexpr std::size_t DATE_TEXT_SIZE = 9;   // "MM-DD-YY" and a NUL
inline constexpr std::size_t TIME_TEXT_SIZE = 6;   // "HH:MM" and a NUL

struct DateTimeState {
    char dateSeparator = '-';       // between the parts of currentDateText
    char dateTextBuffer[10] = {};   // the shared result of dateText
};
extern DateTimeState dateTimeState;

// Today's DOS date as MM-DD-YY with dateSeparator between the parts; the year
// is two digits in every century (2003 gives 03). A buffer of fewer than 9
// bytes receives an empty text. Returns the buffer.
char* currentDateText(char* buffer, std::size_t capacity);
// The DOS time as HH:MM (24-hour). A buffer of fewer than 6 bytes receives an
// empty text. Returns the buffer.
char* currentTimeText(char* buffer, std::size_t capacity);
// Hours * 60 + minutes of the DOS time, 0 to 1439.
std::uint16_t minuteOfDay();
// Seconds since midnight of the DOS time, 0 to 86399.
std::int32_t secondsNow();
// (c0-'0')*600 + (c1-'0')*60 + (c3-'0')*10 + (c4-'0') of an HH:MM text; the
// character at index 2 is not looked at and the digits are not validated.
// Characters past the end of a shorter text count as '0'.
std::int16_t parseTimeMinutes(const char* text);

// The day number of a date with a four-digit year. A month outside 1 to 12
// or a year before 1900 gives 0; a day beyond the month's end runs on into
// the next month. Dates after 5 June 2079 give LAST_DAY_NUMBER.
std::uint16_t dayNumberOf(int year, int month, int day);
// The day number of today's DOS date.
std::uint16_t todayDayNumber();
// The day number of a month-day-year text (at most two digits a number, any
// other character moves on to the next number); 0 for a text without numbers,
// for three zeros and for a month outside 1 to 12 (refused, not clamped: a
// mistyped month must not become a plausible date). Years are 19xx, as the
// host's texts have always been read, so the text of a date from 2000 on
// reads back a hundred years early; keep such dates as day numbers.
std::uint16_t dateToDayNumber(const char* text);
// The MM-DD-YY text of a day number, "00-00-00" for 0, in the shared buffer
// dateTimeState.dateTextBuffer (valid until the next call). YY is the year
// modulo 100 in every century, as in currentDateText, so 1 January 2000 is
// 01-01-00 and every text fits the host's 9-byte date fields. Exact for every
// day number, January and February 1900 included.
const char* dateText(std::uint16_t dayNumber);

// The BIOS printer status byte (INT 17h function 2) of printer 1, 2 or 3.
std::uint8_t printerStatus(int printer);
