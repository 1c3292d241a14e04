// The DOS clock as text and numbers, day numbers and their texts.
#include "util/date_time.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/machine.h"
#include "util/program_state.h"

PROGRAM_STATE(DateTimeState, dateTimeState);

namespace {

// Day 1 is 1 January 1900: 1900 × 36525 is the offset of the quarter-day
// count below.
constexpr std::int64_t DAY_ZERO_QUARTERS = 69397500;

void putTwoDigits(char* at, int value) {
    at[0] = static_cast<char>('0' + (value / 10) % 10);
    at[1] = static_cast<char>('0' + value % 10);
}

void emptyText(char* buffer, std::size_t capacity) {
    if (capacity > 0) {
        buffer[0] = '\0';
    }
}

}  // namespace

char* currentDateText(char* buffer, std::size_t capacity) {
    if (capacity < DATE_TEXT_SIZE) {
        emptyText(buffer, capacity);
        return buffer;
    }
    const pc::DosDate date = pc::currentDate();
    // Two-digit years in every century; DOS dates run from 1980 to 2107, so
    // "year − 1900, less 100 from 2000 on" is year modulo 100 there.
    putTwoDigits(buffer, date.month);
    buffer[2] = dateTimeState.dateSeparator;
    putTwoDigits(buffer + 3, date.day);
    buffer[5] = dateTimeState.dateSeparator;
    putTwoDigits(buffer + 6, date.year % 100);
    buffer[8] = '\0';
    return buffer;
}

char* currentTimeText(char* buffer, std::size_t capacity) {
    if (capacity < TIME_TEXT_SIZE) {
        emptyText(buffer, capacity);
        return buffer;
    }
    const pc::DosTime time = pc::currentTime();
    putTwoDigits(buffer, time.hour);
    buffer[2] = ':';
    putTwoDigits(buffer + 3, time.minute);
    buffer[5] = '\0';
    return buffer;
}

std::uint16_t minuteOfDay() {
    const pc::DosTime time = pc::currentTime();
    return static_cast<std::uint16_t>(time.hour * 60 + time.minute);
}

std::int32_t secondsNow() {
    const pc::DosTime time = pc::currentTime();
    return (static_cast<std::int32_t>(time.hour) * 60 + time.minute) * 60 + time.second;
}

std::int16_t parseTimeMinutes(const char* text) {
    // Positions 0, 1, 3 and 4 of HH:MM. A shorter text must not be read past
    // its NUL: the missing characters count as '0'.
    static constexpr int WEIGHT[5] = {600, 60, 0, 10, 1};
    int value = 0;
    for (int i = 0; i < 5 && text[i] != '\0'; ++i) {
        value += (static_cast<unsigned char>(text[i]) - '0') * WEIGHT[i];
    }
    return static_cast<std::int16_t>(value);
}

std::uint16_t dayNumberOf(int year, int month, int day) {
    // Months outside 1 to 12 would index past MONTH_START_DAYS; they are
    // refused with the "no date" value rather than clamped, so a mistyped
    // date never turns into a plausible one.
    if (month < 1 || month > 12 || year < 1900) {
        return 0;
    }
    // Quarter days: every year divisible by 4 is a leap year from 1900 to
    // 2099. In a leap year January and February are one quarter day short,
    // which the truncating division turns into one day; for 1900 the
    // truncation toward zero of −1/100 gives 0 and so treats 1900 as the
    // common year it was.
    std::int64_t t = static_cast<std::int64_t>(year) * 36525;
    if (t % 100 == 0 && month <= 2) {
        t -= 1;
    }
    const std::int64_t n = (t - DAY_ZERO_QUARTERS) / 100 + MONTH_START_DAYS[0][month - 1] + day;
    if (n < 0) {
        return 0;
    }
    if (n > LAST_DAY_NUMBER) {
        // Sixteen bits end in June 2079. A wrapped count would put later dates
        // before every stored one (an expired caller would look current), so
        // they stay at the last day.
        return LAST_DAY_NUMBER;
    }
    return static_cast<std::uint16_t>(n);
}

std::uint16_t todayDayNumber() {
    const pc::DosDate date = pc::currentDate();
    return dayNumberOf(date.year, date.month, date.day);
}

std::uint16_t dateToDayNumber(const char* text) {
    int numbers[3] = {0, 0, 0};
    int index = 0;
    int digits = 0;
    for (const char* p = text; *p != '\0' && index < 3; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (digits == 2) {   // a third digit starts the next number
                if (++index == 3) {
                    break;
                }
                digits = 0;
            }
            numbers[index] = numbers[index] * 10 + (*p - '0');
            ++digits;
        } else {
            ++index;
            digits = 0;
        }
    }
    const int month = numbers[0], day = numbers[1], year = numbers[2];
    if (month + day + year == 0) {
        return 0;
    }
    // At most two digits a number, so the year is always 1900 + year here.
    return dayNumberOf(1900 + year, month, day);
}

const char* dateText(std::uint16_t dayNumber) {
    char* out = dateTimeState.dateTextBuffer;
    if (dayNumber == 0) {
        std::memcpy(out, "00-00-00", 9);
        return out;
    }
    const std::int32_t n = dayNumber;
    const std::int32_t y = n * 100 / 36525;   // years since 1900
    const std::int32_t t = y * 36525;
    std::int32_t dayOfYear = n - t / 100;
    // 1900 is a common year: counted as a leap year, as the quarter-day
    // count alone would have it, 1 January to 28 February 1900 came out one
    // day late and 28 February as a 29th.
    const bool leap = t % 100 == 0 && y != 0;
    if (leap) {
        dayOfYear += 1;
    }
    const std::uint16_t* starts = MONTH_START_DAYS[leap ? 1 : 0];
    int month = 0;
    while (month < 11 && starts[month + 1] < dayOfYear) {
        ++month;
    }
    const int day = dayOfYear - starts[month];
    // The year is two digits in every century, as in currentDateText and the
    // host's 9-byte date fields; "%02d" of the years from 2000 on would have
    // given three digits.
    putTwoDigits(out, month + 1);
    out[2] = '-';
    putTwoDigits(out + 3, day);
    out[5] = '-';
    putTwoDigits(out + 6, static_cast<int>(y % 100));
    out[8] = '\0';
    return out;
}

std::uint8_t printerStatus(int printer) {
    return pc::callInterrupt(0x17, {.ax = 0x0200, .dx = static_cast<std::uint16_t>(printer - 1)}).ah();
}
