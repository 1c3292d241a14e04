// Reading DOOR32.SYS and DOOR.SYS. Both are text files of one field a line,
// each line ending in CR LF (a bare LF is taken too: boards on Linux write
// either), trailing blanks not counting. The file is read through DOS like
// every host file, so its errors are retried and reported as theirs are; a
// file the reader refuses is named with its line and fault, because the
// sysop of the other package has nothing else to go by.
#include "host/drop_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/comm_session.h"
#include "comm/session_clock.h"
#include "comm/tick_timer.h"
#include "files/buffered_file.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "platform/host_console.h"
#include "platform/line_transports.h"
#include "platform/pc_attributes.h"
#include "platform/settings.h"
#include "platform/uart.h"
#include "screen/screen_writer.h"
#include "util/date_time.h"
#include "util/door_state.h"
#include "util/program_state.h"
#include "util/std_streams.h"
#include "util/text_edit.h"

PROGRAM_STATE(DropFile, dropFile);

namespace {

inline constexpr const char* DROP_FILE_SETTING = "DROPFILE";
inline constexpr const char* USERS_SYS_NAME = "USERS.SYS";
// More than any drop file holds: a file this long is not one, and a device
// or a runaway file must not keep the door reading.
inline constexpr std::int32_t MAX_DROP_FILE_BYTES = 16384;
inline constexpr std::int32_t MAX_NUMBER = 2147483647;
inline constexpr std::int32_t MAX_WORD = 32767;      // security, minutes, node: the exchange file's 16-bit fields
inline constexpr std::int32_t MAX_PAGE_LENGTH = 255; // USERS.SYS keeps it in a byte
inline constexpr std::size_t QUOTED_CHARACTERS = 40;
inline constexpr std::int16_t REPORT_PAUSE_TICKS = 54;   // about 3 s for the sysop to read it

// The port the caller's line is on: DOS_COM1, or the socket put there.
inline constexpr int DROP_FILE_COM = 1;
inline constexpr std::uint16_t COM1_BASE = 0x3F8;
inline constexpr std::uint8_t COM1_IRQ = 4;
// The fastest speed the port runs at; a speed it does not know opens it there.
inline constexpr std::int32_t FASTEST_PORT_BPS = 115200;

// DOOR32.SYS lines.
namespace door32 {
inline constexpr int COMM_TYPE = 1, HANDLE = 2, SPEED = 3, USER_RECORD = 5, REAL_NAME = 6, ALIAS = 7, SECURITY = 8,
                     MINUTES_LEFT = 9, EMULATION = 10, NODE = 11;
inline constexpr std::int32_t LOCAL = 0, SERIAL = 1, TELNET = 2;
inline constexpr std::int32_t LAST_EMULATION = 4;   // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 MaxGraphics
}  // namespace door32

// DOOR.SYS lines.
namespace door_sys {
inline constexpr int PORT = 1, SPEED = 2, NODE = 4, FULL_NAME = 10, CITY = 11, SECURITY = 15, MINUTES_LEFT = 19,
                     GRAPHICS = 20, SCREEN_LENGTH = 21, USER_RECORD = 26, ALIAS = 36;
inline constexpr std::uint8_t NO_GRAPHICS = 0, ANSI_GRAPHICS = 1, SEVEN_BIT = 7;
}  // namespace door_sys

// The lines of the file as read: the first 52, trailing blanks cut.
struct DropLines {
    char text[DOOR_SYS_LINES][DROP_FILE_LINE_SIZE] = {};
    bool tooLong[DOOR_SYS_LINES] = {};
    int count = 0;    // lines in the file, the 52 kept and any after them
    int filled = 0;   // lines up to the last that is not empty
};

// Every refusal ends here: the message names the file, and the line and its
// field when one is at fault.
void refuse(int line, const char* field, const char* format, ...) {
    char problem[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(problem, sizeof problem, format, args);
    va_end(args);
    if (line > 0) {
        std::snprintf(dropFile.message, sizeof dropFile.message, "Drop file %s, line %d (%s): %s", dropFile.path, line,
                      field, problem);
    } else {
        std::snprintf(dropFile.message, sizeof dropFile.message, "Drop file %s: %s", dropFile.path, problem);
    }
}

// A field's text as it may be shown: the file's control characters would
// act on the sysop's terminal, so they show as '?', and a long text is cut.
const char* quoted(const char* text, char* out, std::size_t size) {
    std::size_t n = 0;
    for (; text[n] != '\0' && n < QUOTED_CHARACTERS && n + 1 < size; ++n) {
        const auto c = static_cast<unsigned char>(text[n]);
        out[n] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    out[n] = '\0';
    return out;
}

// Where the file said it to the sysop: standard error, for the other
// package's log, unless that is the local screen itself, and the local
// screen when there is one (the terminal is taken at its first drawing,
// which may not have come yet), held long enough to be read.
void report() {
    if (!pc::hostConsoleShows(dos::STDERR_HANDLE)) {
        writeStderr(dropFile.message);
        writeStderr("\n");
    }
    if (pc::hostConsole.mode == pc::ConsoleMode::TERMINAL) {
        // Straight onto the screen: the output layer's time check would end
        // a door without a caller (no minutes left) before anyone read it.
        const std::uint8_t row = getRow();
        writeTextAt(0, row, dropFile.message, attr::BRIGHT_WHITE);
        const std::size_t rows = (std::strlen(dropFile.message) + SCREEN_COLUMNS - 1) / SCREEN_COLUMNS;
        setCursor(0, static_cast<std::uint8_t>(std::min<std::size_t>(row + rows, SCREEN_CELLS / SCREEN_COLUMNS - 1)));
        delayTicks(REPORT_PAUSE_TICKS);
    }
}

bool blank(char c) { return c == ' ' || c == '\t'; }

void endLine(DropLines& lines, int index, std::size_t length) {
    lines.count = index + 1;
    if (index >= DOOR_SYS_LINES) return;
    char* text = lines.text[index];
    text[length] = '\0';
    // The CR of CR LF, then the blanks before it.
    std::size_t end = length;
    if (end > 0 && text[end - 1] == '\r') --end;
    while (end > 0 && blank(text[end - 1])) --end;
    text[end] = '\0';
    if (end > 0 || lines.tooLong[index]) lines.filled = index + 1;
}

// The file's lines. false after a refusal.
bool readLines(BufferedFile* file, DropLines& lines) {
    int index = 0;
    std::size_t length = 0;
    for (std::int32_t total = 0;; ++total) {
        std::uint8_t byte = 0;
        const std::int32_t got = readBytes(&byte, 1, file);
        if (got == 0 || (got == -1 && fileError.code == ERR_SHORT_READ)) {
            // The end, unless the read stopped short of what the file holds
            // (a network drive's short read): half a file could still name a
            // caller, with a number or a name cut off.
            if (seekFile(file->handle, 0, dos::seek::FROM_END) != total) {
                refuse(0, "", "could not be read whole");
                return false;
            }
            break;
        }
        if (got == -1) {
            // The retry layer has said what DOS refused.
            refuse(0, "", "could not be read");
            return false;
        }
        if (total >= MAX_DROP_FILE_BYTES) {
            refuse(0, "", "longer than %ld bytes, more than a drop file holds", static_cast<long>(MAX_DROP_FILE_BYTES));
            return false;
        }
        if (byte == dos::END_OF_FILE_MARK) break;
        if (byte == '\n') {
            endLine(lines, index, length);
            ++index;
            length = 0;
            continue;
        }
        if (index >= DOOR_SYS_LINES) {
            length = 1;   // counted, not kept
            continue;
        }
        if (length + 1 < DROP_FILE_LINE_SIZE) {
            lines.text[index][length++] = static_cast<char>(byte);
        } else if (!blank(static_cast<char>(byte)) && byte != '\r') {
            lines.tooLong[index] = true;
        }
    }
    // A last line without its line end is a line all the same.
    if (length > 0) endLine(lines, index, length);
    return true;
}

bool sameName(const char* name, const char* expected) {
    for (; *name != '\0' && *expected != '\0'; ++name, ++expected) {
        char c = *name;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != *expected) return false;
    }
    return *name == '\0' && *expected == '\0';
}

// The format by the file's name, else by its length: 52 lines and more are
// DOOR.SYS (boards leave its last fields empty), 11 lines DOOR32.SYS, also
// with empty lines after them.
DropFileKind kindOf(const char* path, const DropLines& lines) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
    }
    if (sameName(name, "DOOR32.SYS")) return DropFileKind::DOOR32_SYS;
    if (sameName(name, "DOOR.SYS")) return DropFileKind::DOOR_SYS;
    if (lines.count >= DOOR_SYS_LINES) return DropFileKind::DOOR_SYS;
    if (lines.count >= DOOR32_SYS_LINES && lines.filled <= DOOR32_SYS_LINES) return DropFileKind::DOOR32_SYS;
    return DropFileKind::NONE;
}

// A line the reader needs: there, and short enough for any field.
const char* lineText(const DropLines& lines, int line, const char* field) {
    if (line > lines.count) {
        refuse(line, field, "missing: the file ends after line %d", lines.count);
        return nullptr;
    }
    if (lines.tooLong[line - 1]) {
        refuse(line, field, "longer than %u characters", static_cast<unsigned>(DROP_FILE_LINE_SIZE - 1));
        return nullptr;
    }
    return lines.text[line - 1];
}

// A whole number from 0 to `max`.
bool numberAt(const DropLines& lines, int line, const char* field, std::int32_t max, std::int32_t& value) {
    const char* text = lineText(lines, line, field);
    if (text == nullptr) return false;
    char shown[QUOTED_CHARACTERS + 1];
    if (text[0] == '\0') {
        refuse(line, field, "empty, where a number belongs");
        return false;
    }
    if (std::strspn(text, "0123456789") != std::strlen(text)) {
        refuse(line, field, "\"%s\" is not a number", quoted(text, shown, sizeof shown));
        return false;
    }
    std::int64_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > max) {
            refuse(line, field, "%s is more than %ld", quoted(text, shown, sizeof shown), static_cast<long>(max));
            return false;
        }
    }
    value = static_cast<std::int32_t>(n);
    return true;
}

// A text of at most size - 1 characters; `required`: not empty.
bool textAt(const DropLines& lines, int line, const char* field, char* out, std::size_t size, bool required) {
    const char* text = lineText(lines, line, field);
    if (text == nullptr) return false;
    const std::size_t length = std::strlen(text);
    if (length >= size) {
        refuse(line, field, "%u characters, more than the %u it may have", static_cast<unsigned>(length),
               static_cast<unsigned>(size - 1));
        return false;
    }
    if (required && length == 0) {
        refuse(line, field, "empty");
        return false;
    }
    copyBounded(out, text, size);
    return true;
}

// COM1 has a line to the caller: what DOS_COM1 named, or a socket put there.
bool comHasLine() {
    const pc::Uart* uart = pc::comUart(DROP_FILE_COM);
    return uart != nullptr && uart->line != nullptr;
}

bool takeDoor32(const DropLines& lines) {
    using namespace door32;
    std::int32_t value = 0;
    if (!numberAt(lines, COMM_TYPE, "comm type", MAX_NUMBER, value)) return false;
    if (value > TELNET) {
        refuse(COMM_TYPE, "comm type", "%ld is not 0 (local), 1 (serial) or 2 (telnet)", static_cast<long>(value));
        return false;
    }
    dropFile.commType = static_cast<std::uint8_t>(value);
    if (value == TELNET) {
        if (!numberAt(lines, HANDLE, "socket handle", MAX_NUMBER, dropFile.handle)) return false;
        if (!pc::isOpenSocket(dropFile.handle)) {
            refuse(HANDLE, "socket handle", "%ld is not an open socket of the door", static_cast<long>(dropFile.handle));
            return false;
        }
    } else if (value == SERIAL && !comHasLine()) {
        refuse(COMM_TYPE, "comm type", "a serial handle means nothing here: DOS_COM1 must say what the line is");
        return false;
    }
    std::int32_t number = 0;
    if (!numberAt(lines, SPEED, "speed", MAX_NUMBER, dropFile.bps)) return false;
    if (!numberAt(lines, USER_RECORD, "user record", MAX_NUMBER, dropFile.userRecord)) return false;
    if (!textAt(lines, REAL_NAME, "real name", dropFile.userName, sizeof dropFile.userName, true)) return false;
    if (!textAt(lines, ALIAS, "alias", dropFile.alias, sizeof dropFile.alias, false)) return false;
    if (!numberAt(lines, SECURITY, "security level", MAX_WORD, number)) return false;
    dropFile.securityLevel = static_cast<std::int16_t>(number);
    if (!numberAt(lines, MINUTES_LEFT, "minutes left", MAX_WORD, number)) return false;
    dropFile.minutesLeft = static_cast<std::int16_t>(number);
    if (!numberAt(lines, EMULATION, "emulation", MAX_NUMBER, number)) return false;
    if (number > LAST_EMULATION) {
        refuse(EMULATION, "emulation", "%ld is not 0 (ASCII) to 4 (MaxGraphics)", static_cast<long>(number));
        return false;
    }
    dropFile.emulation = static_cast<std::uint8_t>(number);
    if (!numberAt(lines, NODE, "node", MAX_WORD, number)) return false;
    dropFile.node = static_cast<std::int16_t>(number);
    return true;
}

// "COM0:" is local, "COM1:" and on a port; the colon may be left off.
bool portOf(const char* text, bool& local) {
    char upper[4] = {};
    for (std::size_t n = 0; n < 3 && text[n] != '\0'; ++n) {
        upper[n] = text[n] >= 'a' && text[n] <= 'z' ? static_cast<char>(text[n] - 'a' + 'A') : text[n];
    }
    if (std::strcmp(upper, "COM") != 0) return false;
    const char* digits = text + 3;
    std::size_t n = 0;
    bool zero = true;
    for (; digits[n] >= '0' && digits[n] <= '9'; ++n) {
        if (digits[n] != '0') zero = false;
    }
    if (n == 0) return false;
    if (!(digits[n] == '\0' || (digits[n] == ':' && digits[n + 1] == '\0'))) return false;
    local = zero;
    return true;
}

bool takeDoorSys(const DropLines& lines) {
    using namespace door_sys;
    char shown[QUOTED_CHARACTERS + 1];
    const char* port = lineText(lines, PORT, "port");
    if (port == nullptr) return false;
    bool local = false;
    if (!portOf(port, local)) {
        refuse(PORT, "port", "\"%s\" is not a port COM0: to COMn:", quoted(port, shown, sizeof shown));
        return false;
    }
    if (!local && !comHasLine()) {
        refuse(PORT, "port", "%s needs DOS_COM1 to say what the line is", quoted(port, shown, sizeof shown));
        return false;
    }
    dropFile.commType = local ? 0 : 1;
    std::int32_t number = 0;
    if (!numberAt(lines, SPEED, "speed", MAX_NUMBER, dropFile.bps)) return false;
    if (!numberAt(lines, NODE, "node", MAX_WORD, number)) return false;
    dropFile.node = static_cast<std::int16_t>(number);
    if (!textAt(lines, FULL_NAME, "full name", dropFile.userName, sizeof dropFile.userName, true)) return false;
    if (!textAt(lines, CITY, "calling from", dropFile.city, sizeof dropFile.city, false)) return false;
    if (!numberAt(lines, SECURITY, "security level", MAX_WORD, number)) return false;
    dropFile.securityLevel = static_cast<std::int16_t>(number);
    if (!numberAt(lines, MINUTES_LEFT, "minutes left", MAX_WORD, number)) return false;
    dropFile.minutesLeft = static_cast<std::int16_t>(number);
    const char* graphics = lineText(lines, GRAPHICS, "graphics");
    if (graphics == nullptr) return false;
    if (sameName(graphics, "GR")) {
        dropFile.emulation = ANSI_GRAPHICS;
    } else if (sameName(graphics, "NG")) {
        dropFile.emulation = NO_GRAPHICS;
    } else if (sameName(graphics, "7E")) {
        dropFile.emulation = SEVEN_BIT;
    } else {
        refuse(GRAPHICS, "graphics", "\"%s\" is not GR, NG or 7E", quoted(graphics, shown, sizeof shown));
        return false;
    }
    if (!numberAt(lines, SCREEN_LENGTH, "screen length", MAX_PAGE_LENGTH, number)) return false;
    dropFile.pageLength = static_cast<std::int16_t>(number);
    if (!numberAt(lines, USER_RECORD, "user record", MAX_NUMBER, dropFile.userRecord)) return false;
    return textAt(lines, ALIAS, "alias", dropFile.alias, sizeof dropFile.alias, false);
}

bool portRunsAt(std::int32_t bps) {
    switch (bps) {
        case 300: case 2400: case 4800: case 9600: case 19200: case 38400: case 57600: case 115200: return true;
        default: return false;
    }
}

// The drop file's caller on COM1, whatever port QUORVEX.DAT names: that is
// where DOS_COM1 or the inherited socket put the line.
bool openCallerLine() {
    if (dropFile.kind == DropFileKind::DOOR32_SYS && dropFile.commType == door32::TELNET && !comHasLine()) {
        if (pc::comUart(DROP_FILE_COM) == nullptr) {
            refuse(door32::COMM_TYPE, "comm type", "the socket needs COM1, and DOS_COM1_BASE removed it");
            return false;
        }
        char lineName[32];
        std::snprintf(lineName, sizeof lineName, "telnet-fd:%ld", static_cast<long>(dropFile.handle));
        pc::LinePeer* line = pc::openLineTransport(DROP_FILE_COM, lineName);
        if (line == nullptr) {
            refuse(door32::HANDLE, "socket handle", "socket %ld cannot carry the line", static_cast<long>(dropFile.handle));
            return false;
        }
        pc::attachLine(DROP_FILE_COM, line);
    }
    if (qvxConfig.comPortNumber != DROP_FILE_COM) {
        copyBounded(qvxConfig.comPortName, "COM1", sizeof qvxConfig.comPortName);
        qvxConfig.comPortNumber = DROP_FILE_COM;
        qvxConfig.comBase = COM1_BASE;
        qvxConfig.comIrq = COM1_IRQ;
    }
    return true;
}

// The caller's name, first name and security: the drop file's, also over
// a USERS.SYS record, which no board of this kind writes for its caller.
void takeIdentity() {
    copyBounded(doorUser.userName, dropFile.userName, sizeof doorUser.userName);
    copyBounded(doorUser.firstName, dropFile.userName, sizeof doorUser.firstName);
    if (char* space = std::strchr(doorUser.firstName, ' ')) *space = '\0';
    properCase(doorUser.firstName);
    doorUser.securityLevel = dropFile.securityLevel;
}

void takeCaller(bool remote) {
    qvxSys.userRecordNumber = dropFile.userRecord;
    qvxConfig.nodeNumber = dropFile.node;
    const bool ansi = dropFile.kind == DropFileKind::DOOR32_SYS ? dropFile.emulation != 0
                                                                 : dropFile.emulation == door_sys::ANSI_GRAPHICS;
    doorState.graphicsMode = ansi ? 1 : 0;
    doorState.ansiControl = ansi ? 1 : 0;
    qvxSys.dataBits = dropFile.kind == DropFileKind::DOOR_SYS && dropFile.emulation == door_sys::SEVEN_BIT ? 7 : 8;
    qvxSys.errorCorrected = 0;

    const std::int32_t bps = dropFile.bps;
    if (remote) {
        // A line of a Linux board is a socket or a pipe at whatever speed;
        // the port keeps the drop file's when it runs at it, else its
        // fastest, and no drain wait counts on more than that.
        qvxSys.openBps = portRunsAt(bps) ? bps : FASTEST_PORT_BPS;
        qvxSys.connectBps = bps == 0 || bps > FASTEST_PORT_BPS ? qvxSys.openBps : bps;
        doorState.commMode = CommMode::Remote;
    } else {
        qvxSys.openBps = bps;
        qvxSys.connectBps = bps;
        doorState.commMode = CommMode::Local;
    }
    qvxSys.effectiveBps = bps;
    commLine.openBps = qvxSys.openBps;
    commLine.connectBps = qvxSys.connectBps;
    commLine.dataBits = qvxSys.dataBits;

    // The caller logs on to the door now, as far as its clock goes.
    sessionClock.logonMinute = minuteOfDay();
    std::snprintf(qvxSys.logonTimeText, sizeof qvxSys.logonTimeText, "%02u:%02u:00",
                  static_cast<unsigned>(sessionClock.logonMinute / 60 % 24), static_cast<unsigned>(sessionClock.logonMinute % 60));
    qvxSys.logonDay = todayDayNumber();
    copyBounded(qvxSys.logonDateText, dateText(qvxSys.logonDay), sizeof qvxSys.logonDateText);
    adjustTimeLimit(static_cast<std::int32_t>(dropFile.minutesLeft) * 60, time_limit::SET_LIMIT);

    takeIdentity();
    // What the user record would give a door: the city and the page length.
    copyBounded(usersSys.record.city, dropFile.city, sizeof usersSys.record.city);
    if (dropFile.pageLength >= 0) usersSys.record.pageLength = static_cast<std::uint8_t>(dropFile.pageLength);
    startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
}

// The file's fields, checked, into dropFile. false after a refusal.
bool readFields(const char* path) {
    if (path[0] == '\0') {
        copyBounded(dropFile.message, "DOS_DROPFILE is set but names no file", sizeof dropFile.message);
        return false;
    }
    if (std::strlen(path) >= sizeof dropFile.path) {
        copyBounded(dropFile.path, "(DOS_DROPFILE)", sizeof dropFile.path);
        refuse(0, "", "the name is longer than %u characters", static_cast<unsigned>(sizeof dropFile.path - 1));
        return false;
    }
    if (std::strpbrk(path, "*?") != nullptr) {
        refuse(0, "", "a name with wildcards names no one file");
        return false;
    }
    if (checkedFindFirst(path) == FIND_NONE) {
        refuse(0, "", findFoundNothing() ? "no such file" : "could not be looked for");
        return false;
    }
    BufferedFile file;
    if (openBufferedFile(path, OPEN_READ | OPEN_DENY_NONE, &file) == -1) {
        refuse(0, "", "could not be opened");
        return false;
    }
    DropLines lines;
    const bool read = readLines(&file, lines);
    closeBufferedFile(&file);
    if (!read) return false;

    dropFile.kind = kindOf(path, lines);
    bool taken = false;
    switch (dropFile.kind) {
        case DropFileKind::DOOR32_SYS: taken = takeDoor32(lines); break;
        case DropFileKind::DOOR_SYS: taken = takeDoorSys(lines); break;
        case DropFileKind::NONE:
            refuse(0, "", "%d lines: neither DOOR32.SYS (%d lines) nor DOOR.SYS (%d lines)", lines.count,
                   DOOR32_SYS_LINES, DOOR_SYS_LINES);
            break;
    }
    if (!taken) dropFile.kind = DropFileKind::NONE;
    return taken;
}

}  // namespace

bool dropFileNamed() { return pc::setting(DROP_FILE_SETTING) != nullptr; }

int readDropFileFrom(const char* path) {
    dropFile = DropFile{};
    dropFile.named = 1;
    copyBounded(dropFile.path, path, sizeof dropFile.path);
    // Whatever the file holds, the other package reads no exchange file back.
    qvxSys.fromDropFile = 1;
    if (!readFields(path) || (dropFile.commType != 0 && !openCallerLine())) {
        dropFile.kind = DropFileKind::NONE;
        report();
        return -1;
    }
    takeCaller(dropFile.commType != 0);
    return 0;
}

void readDropFile() {
    const char* path = pc::setting(DROP_FILE_SETTING);
    readDropFileFrom(path != nullptr ? path : "");
}

int readDropFileUsersSys(std::uint16_t flags) {
    if (doorState.commMode == CommMode::None) return 0;
    char path[QVX_PATH_SIZE];
    if (concatStrings(path, sizeof path, qvxConfig.hostDirPrefix, USERS_SYS_NAME) == 0) return 0;
    // A search DOS refused has been reported; the door runs on without one.
    if (checkedFindFirst(path) == FIND_NONE) return 0;
    const int result = readUsersSysFrom(path, flags);
    takeIdentity();
    return result;
}
