// The QUORVEX.SYS exchange file: the host hands the online caller's session
// to the door in one fixed record, and the door hands it back the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/qvx_config.h"
#include "util/date_time.h"

inline constexpr int QVX_SYS_RECORD_SIZE = 144;
inline constexpr int QVX_SYS_SHORT_RECORD_SIZE = 128;   // older hosts: no bytes 128-143

// Offsets and widths of the record's fields.
namespace qvx_sys {
inline constexpr int DISPLAY = 0;            // switch
inline constexpr int PRINTER = 2;            // switch
inline constexpr int PAGE_BELL = 6;          // switch
inline constexpr int SYSOP_LETTER = 8;
inline constexpr int ERROR_CORRECTED = 9;    // switch
inline constexpr int GRAPHICS = 11;          // 'Y', 'N' or '7'; blank or NUL: no caller
inline constexpr int OPEN_BPS = 13;          // 5 decimal characters
inline constexpr int CONNECT_BPS = 18;       // 5 decimal characters, or a text beginning with 'L'
inline constexpr int BPS_WIDTH = 5;
inline constexpr int USER_RECORD = 23;       // 16-bit
inline constexpr int FIRST_NAME = 25;        // blank or NUL first byte: no caller
inline constexpr int FIRST_NAME_WIDTH = 15;
inline constexpr int PASSWORD = 40;
inline constexpr int PASSWORD_WIDTH = 12;
inline constexpr int LOGON_MINUTE = 52;      // 16-bit
inline constexpr int ZERO_WORD = 54;         // written as 0
inline constexpr int LOGON_TIME = 56;        // HH:MM
inline constexpr int LOGON_TIME_WIDTH = 5;
inline constexpr int CONFERENCE_BYTE = 65;
inline constexpr int CREDITED_MINUTES = 76;  // 16-bit
inline constexpr int ADDED_MINUTES = 78;     // 16-bit
inline constexpr int LANGUAGE = 80;
inline constexpr int LANGUAGE_WIDTH = 4;
inline constexpr int FULL_NAME = 84;
inline constexpr int FULL_NAME_WIDTH = 25;
inline constexpr int MINUTES_LEFT = 109;     // 16-bit
inline constexpr int NODE = 111;             // 255: the node number is the word behind the record
inline constexpr int EVENT_TIME = 112;
inline constexpr int EVENT_TIME_WIDTH = 5;
inline constexpr int EVENT_ACTIVE = 117;     // switch, written "0 " when off
inline constexpr int EVENT_IGNORE_LIMIT = 119;   // switch, written "0 " when off
inline constexpr int COM_PORT_DIGIT = 125;
inline constexpr int ANSI_BYTE = 128;        // 144-byte record only
inline constexpr int EVENT_BYTE = 140;       // 144-byte record only
inline constexpr int CONFERENCE_WORD = 142;  // 144-byte record only
inline constexpr std::uint8_t NODE_BEHIND_RECORD = 255;
}  // namespace qvx_sys

inline constexpr std::size_t LOGON_TIME_TEXT_SIZE = 9;   // "HH:MM:00" and a NUL
inline constexpr std::size_t LANGUAGE_EXT_SIZE = 5;

// The caller's session as the exchange file gave it, and what the door hands
// back. The output switches shared with the output layer (graphicsMode,
// ansiControl, pageBell, commMode) live in DoorState; the clock fields in
// SessionClock; the node number in QvxConfig.
struct QvxSys {
    std::uint8_t localDisplayOn = 0;     // the host shows the session on the local screen
    std::uint8_t displayOff = 0;         // the local screen is hidden
    std::uint8_t printerOn = 0;          // copy the session to the printer
    char sysopFlag = 0;                  // 'N', 'X' or a blank
    std::uint8_t errorCorrected = 0;     // the modem link is error-corrected
    std::uint8_t dataBits = 8;
    std::int32_t openBps = 0;            // speed the port is opened at
    std::int32_t connectBps = 0;         // the caller's connect speed
    std::int32_t effectiveBps = 0;       // the speed shown (@BPS@, status line)
    std::int32_t userRecordNumber = 0;   // the caller's record in the user file; 1 is the sysop
    char logonTimeText[LOGON_TIME_TEXT_SIZE] = {};   // HH:MM:00
    std::uint16_t logonDay = 0;          // day number of the logon date
    char logonDateText[DATE_TEXT_SIZE] = {};     // MM-DD-YY of logonDay
    std::uint16_t currentConference = 0;
    char languageExt[LANGUAGE_EXT_SIZE] = {};        // QVXTEXT language extension; empty for the default
    std::uint8_t eventFlag = 0;          // the host's event is due
    std::int32_t minutesBeforeDoorLimit = 0;   // minutes left before the door cut the session; 0: no cut
    std::int32_t minutesAfterDoorLimit = 0;    // minutes left right after the cut

    std::int16_t recordSize = 0;         // 128 or 144 when a record was taken; 0 otherwise
    char path[QVX_PATH_SIZE] = {};       // the file the record was read from, and is written back to
    // The file was there at start-up but no record was taken from it (a size
    // other than 128 or 144, 0 included, or a read that failed): it is the
    // host's, and the door never writes over it.
    std::uint8_t recordRefused = 0;
    std::uint8_t writingBack = 0;        // writeQvxSys has the file open: a stop waits for it
};
extern QvxSys qvxSys;

// Fills the session from the host's QUORVEX.SYS (hostDirPrefix of QvxConfig).
// A missing file, a record of a wrong size or no caller leave commMode 0.
// Also opens the QVXTEXT file of the caller's language, when the record names one.
void readQvxSys();
// The same from a named file.
void readQvxSysFrom(const char* path);
// The record alone: all readQvxSysFrom takes, but the QVXTEXT file of the
// caller's language is not opened (a tool says what the door would do).
void readQvxSysRecord(const char* path);
// Writes the session back into the file that was read (or QUORVEX.SYS under
// the host-directory prefix when none was): 0, or -1 when it cannot be opened.
int writeQvxSys();

// A switch field ("-1" on) and its written form.
bool switchOn(const std::uint8_t* field);
// The minutes-left value handed back to the host.
std::int32_t minutesLeftForHost();
