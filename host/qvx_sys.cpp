// Reading and writing back QUORVEX.SYS. The record is read whole into a byte
// buffer and taken apart by offset; the write-back reads the file's record
// again first, so that every byte the library does not own goes back as the
// host wrote it.
#include "host/qvx_sys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/comm_session.h"
#include "comm/session_clock.h"
#include "comm/tick_timer.h"
#include "door/program_state.h"
#include "files/buffered_file.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/le_fields.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "screen/saved_screens.h"
#include "platform/dos.h"
#include "terminal/output.h"
#include "util/date_time.h"
#include "util/text_edit.h"

PROGRAM_STATE(QvxSys, qvxSys);

namespace {

using namespace qvx_sys;

inline constexpr const char* QVX_SYS_NAME = "QUORVEX.SYS";
inline constexpr const char* LOCAL_CONNECT = "Local";
inline constexpr std::uint16_t CONFERENCE_BYTE_MAX = 255;
inline constexpr std::int32_t ERROR_CORRECTED_MIN_BPS = 9600;
inline constexpr std::int32_t SECONDS_PER_MINUTE = 60;
inline constexpr std::int32_t SYSOP_RECORD = 1;

bool noCaller(std::uint8_t byte) { return byte == ' ' || byte == 0; }

// The speed the field's five characters cannot hold whole: "%-5ld" of
// 115200 is cut to "11520", and no port runs at 11,520 bps.
inline constexpr std::int32_t CUT_SPEED = 11520;
inline constexpr std::int32_t CUT_SPEED_BPS = 115200;

// The decimal value of a speed field (5 characters).
std::int32_t speedOf(const std::uint8_t* field) {
    char text[BPS_WIDTH + 1];
    std::memcpy(text, field, BPS_WIDTH);
    text[BPS_WIDTH] = '\0';
    const auto bps = static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
    return bps == CUT_SPEED ? CUT_SPEED_BPS : bps;
}

// A speed as "%-5ld", cut to the field's five characters.
void writeSpeed(std::uint8_t* field, std::int32_t bps) {
    char text[16];
    std::snprintf(text, sizeof text, "%-5ld", static_cast<long>(bps));
    std::memcpy(field, text, BPS_WIDTH);
}

// Switches at 117 and 119 are written off as "0 ", the others as " 0".
void writeSwitch(std::uint8_t* field, std::uint8_t on, bool zeroFirst = false) {
    if (on != 0) {
        field[0] = '-';
        field[1] = '1';
    } else {
        field[0] = zeroFirst ? '0' : ' ';
        field[1] = zeroFirst ? ' ' : '0';
    }
}

// The characters of a text over the front of a field; the bytes after them
// keep their old value.
void overlayText(std::uint8_t* field, std::size_t width, const char* text) {
    for (std::size_t n = 0; n < width && text[n] != '\0'; ++n) field[n] = static_cast<std::uint8_t>(text[n]);
}

// A text padded with blanks to the field's width.
void writeBlankPadded(std::uint8_t* field, std::size_t width, const char* text) {
    std::memset(field, ' ', width);
    overlayText(field, width, text);
}

inline constexpr const char* READING = "Reading";

// After a read of fewer bytes than a record: true when that is all the file
// holds. Otherwise the read stopped short, and fileError says so (a short
// read, or the failure of the seek that measured the file).
bool partialRecordIsTheFile(BufferedFile* file, std::int32_t got) {
    const std::int32_t size = seekFile(file->handle, 0, dos::seek::FROM_END);
    if (size == got) return true;
    if (size != -1) {
        fileError.code = ERR_SHORT_READ;
        fileError.action = dos::action::USER;
    }
    return false;
}

void defaultPath(char* path, std::size_t capacity) {
    concatStrings(path, capacity, qvxConfig.hostDirPrefix, QVX_SYS_NAME);
}

void takeSwitches(const std::uint8_t* record, int size) {
    qvxSys.localDisplayOn = switchOn(record + DISPLAY) ? 1 : 0;
    if (qvxConfig.printerPort != 0) qvxSys.printerOn = switchOn(record + PRINTER) ? 1 : 0;
    doorState.pageBell = switchOn(record + PAGE_BELL) ? 1 : 0;
    const char letter = static_cast<char>(record[SYSOP_LETTER]);
    qvxSys.sysopFlag = (letter == 'N' || letter == 'X') ? letter : ' ';
    qvxSys.userRecordNumber = 0;
    qvxSys.eventFlag = (size == QVX_SYS_RECORD_SIZE && record[EVENT_BYTE] == 1 && qvxConfig.eventActive != 0) ? 1 : 0;
    // The local screen's own switch: the screen save module hides and shows
    // the screen by it.
    qvxSys.displayOff = qvxSys.localDisplayOn != 0 ? 0 : 1;
    if (qvxSys.displayOff != 0) hideLocalDisplay(0);   // the host's choice: nothing to write back
}

void takeCaller(const std::uint8_t* record, int size, BufferedFile* file) {
    const std::int16_t configuredNode = qvxConfig.nodeNumber;
    qvxConfig.nodeNumber = record[NODE];
    qvxSys.userRecordNumber = readLe16(record + USER_RECORD);
    const char graphics = static_cast<char>(record[GRAPHICS]);
    doorState.graphicsMode = graphics == 'Y' ? 1 : 0;
    qvxSys.dataBits = graphics == '7' ? 7 : 8;
    // Bytes past a 128-byte record are zero in the buffer.
    doorState.ansiControl = graphics == 'Y' ? 1 : record[ANSI_BYTE];
    qvxSys.errorCorrected = switchOn(record + ERROR_CORRECTED) ? 1 : 0;
    sessionClock.logonMinute = readLe16(record + LOGON_MINUTE);
    qvxSys.currentConference = size == QVX_SYS_RECORD_SIZE ? readLe16(record + CONFERENCE_WORD) : record[CONFERENCE_BYTE];
    sessionClock.creditedMinutes = readLe16(record + CREDITED_MINUTES);

    if (record[NODE] == NODE_BEHIND_RECORD) {
        // The word sits behind the record, past two bitmaps' growth beyond 5
        // bytes each. A file that does not reach it keeps the configured node
        // number: 255 is a marker, not a node.
        constexpr std::int32_t MIN_BITMAP_BYTES = 5;
        const std::int32_t bitmapBytes = qvxConfig.confBitmapBytes;
        const std::int32_t growth = bitmapBytes > MIN_BITMAP_BYTES ? bitmapBytes - MIN_BITMAP_BYTES : 0;
        const std::int32_t at = QVX_SYS_RECORD_SIZE + 2 * growth;
        std::uint8_t word[2];
        if (seekBufferedFile(file, at, dos::seek::FROM_START) == at &&
            readBytes(word, sizeof word, file) == static_cast<std::int32_t>(sizeof word)) {
            qvxConfig.nodeNumber = static_cast<std::int16_t>(readLe16(word));
        } else {
            qvxConfig.nodeNumber = configuredNode;
        }
    }

    qvxSys.openBps = speedOf(record + OPEN_BPS);
    if (record[CONNECT_BPS] == 'L' || qvxConfig.comPortNumber == 0) {
        qvxSys.connectBps = qvxSys.openBps;
        qvxSys.effectiveBps = qvxSys.openBps;
        doorState.commMode = CommMode::Local;
    } else {
        qvxSys.connectBps = speedOf(record + CONNECT_BPS);
        // An error-correcting modem buffers: the caller sees the port's speed.
        qvxSys.effectiveBps = (qvxSys.errorCorrected != 0 && qvxSys.connectBps >= ERROR_CORRECTED_MIN_BPS)
                                  ? qvxSys.openBps
                                  : qvxSys.connectBps;
        doorState.commMode = CommMode::Remote;
    }
    // The comm session opens the port with these (its divisor and format)
    // and sizes its drain waits by the connect speed.
    commLine.openBps = qvxSys.openBps;
    commLine.connectBps = qvxSys.connectBps;
    commLine.dataBits = qvxSys.dataBits;

    const auto minutesLeftHere = static_cast<std::int16_t>(readLe16(record + MINUTES_LEFT));
    const auto minutesToAdd = static_cast<std::int16_t>(readLe16(record + ADDED_MINUTES));
    adjustTimeLimit(static_cast<std::int32_t>(minutesLeftHere) * SECONDS_PER_MINUTE, time_limit::SET_LIMIT);
    adjustTimeLimit(static_cast<std::int32_t>(minutesToAdd) * SECONDS_PER_MINUTE, time_limit::ADD_TIME);

    char hhmm[LOGON_TIME_WIDTH + 1];
    readTextField(hhmm, sizeof hhmm, record + LOGON_TIME, LOGON_TIME_WIDTH);
    concatStrings(qvxSys.logonTimeText, sizeof qvxSys.logonTimeText, hhmm, ":00");
    sessionClock.logonMinute = static_cast<std::uint16_t>(parseTimeMinutes(hhmm));

    qvxSys.logonDay = todayDayNumber();
    if (minuteOfDay() < sessionClock.logonMinute) {
        --qvxSys.logonDay;   // logged on before midnight
    }
    copyBounded(qvxSys.logonDateText, dateText(qvxSys.logonDay), sizeof qvxSys.logonDateText);

    readTextField(qvxSys.languageExt, sizeof qvxSys.languageExt, record + LANGUAGE, LANGUAGE_WIDTH);
    stripTrailing(qvxSys.languageExt, ' ');
    startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
}

void writeCallerFields(std::uint8_t* record) {
    writeSwitch(record + ERROR_CORRECTED, qvxSys.errorCorrected);
    record[GRAPHICS] = doorState.graphicsMode != 0 ? 'Y' : (qvxSys.dataBits == 8 ? 'N' : '7');
    writeSpeed(record + OPEN_BPS, qvxSys.openBps);
    if (doorState.commMode == CommMode::Local) {
        std::memcpy(record + CONNECT_BPS, LOCAL_CONNECT, BPS_WIDTH);
    } else {
        writeSpeed(record + CONNECT_BPS, qvxSys.connectBps);
    }
    writeLe16(record + USER_RECORD, static_cast<std::uint16_t>(qvxSys.userRecordNumber));
    // The names and the password come from the user record: without one
    // loaded the host's own stay, rather than blanks over them.
    if (usersSys.recordLoaded != 0) {
        overlayText(record + FIRST_NAME, FIRST_NAME_WIDTH, doorUser.firstName);
        writeBlankPadded(record + PASSWORD, PASSWORD_WIDTH, usersSys.record.password);
        const bool sysopAlias = qvxSys.userRecordNumber == SYSOP_RECORD && qvxConfig.sysopUsesRealName == 0;
        writeBlankPadded(record + FULL_NAME, FULL_NAME_WIDTH, sysopAlias ? "SYSOP" : usersSys.record.name);
    }
    writeLe16(record + LOGON_MINUTE, sessionClock.logonMinute);
    writeLe16(record + ZERO_WORD, 0);
    writeTextField(record + LOGON_TIME, LOGON_TIME_WIDTH, qvxSys.logonTimeText);
    record[CONFERENCE_BYTE] = static_cast<std::uint8_t>(
        qvxSys.currentConference >= CONFERENCE_BYTE_MAX ? CONFERENCE_BYTE_MAX : qvxSys.currentConference);
    writeLe16(record + CREDITED_MINUTES, sessionClock.creditedMinutes);
    writeLe16(record + ADDED_MINUTES, static_cast<std::uint16_t>(sessionClock.addedMinutes));
    overlayText(record + LANGUAGE, LANGUAGE_WIDTH, qvxSys.languageExt);
    writeLe16(record + MINUTES_LEFT, static_cast<std::uint16_t>(minutesLeftForHost()));
    std::memcpy(record + EVENT_TIME, qvxConfig.eventTime, EVENT_TIME_WIDTH);
    writeSwitch(record + EVENT_ACTIVE, qvxConfig.eventActive, true);
    writeSwitch(record + EVENT_IGNORE_LIMIT, qvxConfig.eventIgnoreLimit, true);
    record[COM_PORT_DIGIT] = static_cast<std::uint8_t>('0' + qvxConfig.comPortNumber);
    record[ANSI_BYTE] = doorState.ansiControl;
    writeLe16(record + CONFERENCE_WORD, qvxSys.currentConference);
}

}  // namespace

bool switchOn(const std::uint8_t* field) { return field[0] == '-' && field[1] == '1'; }

std::int32_t minutesLeftForHost() {
    if (qvxSys.minutesBeforeDoorLimit == 0) return minutesLeft();
    // The caller's allowance from before the door's own limit, less the
    // minutes spent in the door.
    return qvxSys.minutesBeforeDoorLimit - (qvxSys.minutesAfterDoorLimit - minutesLeft());
}

void readQvxSysFrom(const char* path) {
    readQvxSysRecord(path);
    // A caller with a language gets the host's prompts in it: the file for
    // that extension replaces the default one (a missing one ends the door).
    if (qvxSys.languageExt[0] != '\0') {
        char extension[sizeof qvxSys.languageExt];
        copyBounded(extension, qvxSys.languageExt, sizeof extension);
        openQvxText(extension);
    }
}

void readQvxSysRecord(const char* path) {
    // The name is kept for the write-back; one that does not fit is not cut,
    // since a cut name could be another file.
    if (std::strlen(path) >= sizeof qvxSys.path) return;
    // No file is no caller. A search DOS refused is retried, and reported
    // when given up: the door then runs without the caller it could not read.
    if (checkedFindFirst(path) == FIND_NONE) return;
    // From here on the file is there: whatever keeps its record from being
    // taken leaves it the host's.
    qvxSys.recordRefused = 1;
    // The exchange file is a file on a disk: a FIFO would hold the door at
    // its first read for ever, and a link in its place could not take the
    // write-back (which never follows one). The refusal is reported.
    BufferedFile file;
    if (openBufferedFile(path, OPEN_READ | OPEN_DENY_NONE | OPEN_FILE_ONLY, &file) == -1) return;
    std::uint8_t record[QVX_SYS_RECORD_SIZE] = {};
    std::int32_t got = readBytes(record, QVX_SYS_RECORD_SIZE, &file);
    if (got == -1 && fileError.code == ERR_SHORT_READ) got = 0;   // the first read found nothing
    if (got != QVX_SYS_SHORT_RECORD_SIZE && got != QVX_SYS_RECORD_SIZE) {
        // A failed read has been reported by the retry layer. A read that
        // stopped short of what the file holds (a network drive's short
        // read) is reported here; a file of the wrong size is the host's,
        // and means no caller.
        if (got >= 0 && !partialRecordIsTheFile(&file, got)) reportFileError(path, READING, 0);
        closeBufferedFile(&file);
        return;
    }
    const int size = static_cast<int>(got);
    qvxSys.recordSize = static_cast<std::int16_t>(size);
    qvxSys.recordRefused = 0;
    copyBounded(qvxSys.path, path, sizeof qvxSys.path);
    takeSwitches(record, size);
    if (!noCaller(record[GRAPHICS]) && !noCaller(record[FIRST_NAME])) {
        takeCaller(record, size, &file);
    }
    closeBufferedFile(&file);
}

void readQvxSys() {
    char path[QVX_PATH_SIZE];
    defaultPath(path, sizeof path);
    readQvxSysFrom(path);
}

namespace {

int writeQvxSysFile();

}  // namespace

int writeQvxSys() {
    // A stop that comes meanwhile waits: an exit inside the write would write
    // the file a second time while this open holds it.
    qvxSys.writingBack = 1;
    const int result = writeQvxSysFile();
    qvxSys.writingBack = 0;
    return result;
}

namespace {

int writeQvxSysFile() {
    // The file that was read, so that the host finds the update where it
    // keeps the file, also when the door runs in a folder of its own.
    char path[QVX_PATH_SIZE];
    if (qvxSys.path[0] != '\0') {
        copyBounded(path, qvxSys.path, sizeof path);
    } else {
        defaultPath(path, sizeof path);
    }
    // A file whose record start-up did not take (a 0-byte one as much as one
    // of 1 to 143 bytes) is the host's: nothing of the door's goes over it.
    if (qvxSys.recordRefused != 0) return -1;
    // Written in place, so never through a link planted in the file's place,
    // nor into a FIFO (which would hold the exit for ever) or a device.
    BufferedFile file;
    if (openBufferedFile(path, OPEN_READWRITE | OPEN_DENY_ALL | OPEN_FILE_ONLY, &file) == -1) return -1;
    std::uint8_t record[QVX_SYS_RECORD_SIZE] = {};
    // An empty (new) file reads as a short read of nothing; any other
    // failure, or a record read only in part (a short read of a network
    // drive), means the host's record is unknown, and the bytes we do not
    // own would go back as zeros.
    const std::int32_t got = readBytes(record, QVX_SYS_RECORD_SIZE, &file);
    const bool empty = got == -1 && fileError.code == ERR_SHORT_READ;
    const bool whole = got == QVX_SYS_RECORD_SIZE || got == QVX_SYS_SHORT_RECORD_SIZE;
    // A record start-up did not take (the read failed, or the file appeared
    // since) holds the host's switches and letter, which the door never saw:
    // its defaults would go back over them.
    if ((!empty && !whole) || (whole && qvxSys.recordSize == 0)) {
        closeBufferedFile(&file);
        return -1;
    }
    // A rewind, not a seek: a seek that lands inside the read buffer leaves
    // the handle behind the record, and the write would land there; so
    // would it after a rewind that failed.
    if (rewindBufferedFile(&file) == -1) {
        closeBufferedFile(&file);
        return -1;
    }

    writeSwitch(record + DISPLAY, qvxSys.displayOff != 0 ? 0 : 1);
    writeSwitch(record + PRINTER, qvxSys.printerOn);
    writeSwitch(record + PAGE_BELL, doorState.pageBell);
    record[SYSOP_LETTER] = static_cast<std::uint8_t>(qvxSys.sysopFlag);
    record[EVENT_BYTE] = qvxSys.eventFlag;
    if (doorState.commMode != CommMode::None) writeCallerFields(record);

    const int written = writeBytes(record, QVX_SYS_RECORD_SIZE, &file);
    const int closed = closeBufferedFile(&file);
    if (written == -1 || closed == -1) return -1;
    // The file now holds the door's record: later write-backs may go over it.
    if (qvxSys.recordSize == 0) qvxSys.recordSize = QVX_SYS_RECORD_SIZE;
    return 0;
}

}  // namespace
