#include "session/status_lines.h"

#include <cstdio>
#include <cstring>

#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "files/file_primitives.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "platform/arena.h"
#include "screen/screen_writer.h"
#include "util/date_time.h"
#include "util/door_state.h"
#include "util/program_state.h"
#include "util/text_edit.h"

PROGRAM_STATE(StatusLines, statusLines);

namespace {

inline constexpr int NODE_COLOR_ENTRY = 8;
inline constexpr int HANDLE_COLOR_ENTRY = 9;
inline constexpr std::uint8_t LAST_COLUMN = 79;
inline constexpr std::uint8_t TEXT_COLUMN = 2;
inline constexpr int DOOR_NAME_END = 64;
inline constexpr std::size_t DETAILS_SUFFIX_LIMIT = 61;
inline constexpr std::uint16_t RECORD_PAGE2_ROW1 = 354;
inline constexpr std::uint16_t RECORD_PAGE2_ROW2 = 355;

std::uint8_t statusColor(int entry) {
    const std::uint8_t* colors = statusLines.statusColors != nullptr ? statusLines.statusColors : COLOR_STATUS_COLORS;
    return colors[entry];
}

void write1(std::uint8_t column, const char* text) {
    writeTextAt(column, statusLines.statusRow1, text, STATUS_TEXT_ATTRIBUTE);
}
void write2(std::uint8_t column, const char* text) {
    writeTextAt(column, statusLines.statusRow2, text, STATUS_TEXT_ATTRIBUTE);
}

// Returns the width of the node number written, 0 when none is shown.
int drawFrame() {
    clearRect(0, statusLines.statusRow1, LAST_COLUMN, statusLines.statusRow2, STATUS_TEXT_ATTRIBUTE);
    if (qvxConfig.useNodeNumber == 0) return 0;
    char node[8];
    std::snprintf(node, sizeof node, "%d", static_cast<int>(qvxConfig.nodeNumber));
    writeTextAt(0, statusLines.statusRow1, node, statusColor(NODE_COLOR_ENTRY));
    return static_cast<int>(std::strlen(node));
}

void drawPage2() {
    char record[QVX_TEXT_BUFFER_SIZE];
    readQvxText(RECORD_PAGE2_ROW1, record);
    write1(TEXT_COLUMN, record + 1);
    readQvxText(RECORD_PAGE2_ROW2, record);
    write2(TEXT_COLUMN, record + 1);
}

void drawPage3(int nodeWidth) {
    char speed[16];
    if (doorState.commMode == CommMode::Local) {
        copyBounded(speed, "Local", sizeof speed);
    } else {
        std::snprintf(speed, sizeof speed, "%ld%s", static_cast<long>(qvxSys.effectiveBps),
                      qvxSys.errorCorrected != 0 ? "E" : "");
    }
    char text[STATUS_TEXT_SIZE];
    if (qvxSys.userRecordNumber == -1) {
        std::snprintf(text, sizeof text, "(%s)", speed);
        write1(TEXT_COLUMN, text);
        return;
    }
    std::snprintf(text, sizeof text, "(%s) %s - %s", speed, doorUser.userName, usersSys.record.city);
    write1(qvxConfig.useNodeNumber != 0 ? static_cast<std::uint8_t>(nodeWidth) : TEXT_COLUMN, text);
    const int nameLength = static_cast<int>(std::strlen(statusLines.doorName));
    if (nameLength > 0 && nameLength <= DOOR_NAME_END) {
        write1(static_cast<std::uint8_t>(DOOR_NAME_END - nameLength), statusLines.doorName);
    }
    const char mode = doorState.graphicsMode != 0 ? 'G' : doorState.ansiControl != 0 ? 'A' : 'N';
    std::snprintf(text, sizeof text, "%c (%s)  Sec(%u)=%d  Times On=%u  Up:Dn=%u:%u", mode, doorUser.lastDateText,
                  static_cast<unsigned>(qvxSys.currentConference), static_cast<int>(doorUser.securityLevel),
                  static_cast<unsigned>(usersSys.record.timesOn), static_cast<unsigned>(usersSys.record.uploads),
                  static_cast<unsigned>(usersSys.record.downloads));
    if (qvxSys.printerOn != 0 || doorState.pageBell != 0) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, " (%s%s)", qvxSys.printerOn != 0 ? "P" : "",
                      doorState.pageBell != 0 ? "A" : "");
        if (std::strlen(text) + std::strlen(suffix) < DETAILS_SUFFIX_LIMIT) {
            std::strncat(text, suffix, sizeof text - std::strlen(text) - 1);
        }
    }
    write2(0, text);
}

void drawPage4() {
    const UsersSysRecord& r = usersSys.record;
    char a[16], b[16], c[16], d[16];
    char text[STATUS_TEXT_SIZE + 8];
    std::snprintf(text, sizeof text, "Msgs Left:%7s  Files U/L:%7s  Bytes U/L:%12s",
                  formatThousands(a, r.messagesLeft, sizeof a), formatThousands(b, r.uploads, sizeof b),
                  formatThousands(c, r.uploadBytes, sizeof c));
    write1(TEXT_COLUMN, text);
    std::snprintf(text, sizeof text, "Msgs Read:%7s  Files D/L:%7s  Bytes D/L:%12s  Today:%8s",
                  formatThousands(a, r.messagesRead, sizeof a), formatThousands(b, r.downloads, sizeof b),
                  formatThousands(c, r.downloadBytes, sizeof c), formatThousands(d, r.dailyBytes, sizeof d));
    text[STATUS_TEXT_SIZE - 1 - TEXT_COLUMN] = 0;
    write2(TEXT_COLUMN, text);
}

void drawPage5() {
    const UsersSysRecord& r = usersSys.record;
    char text[STATUS_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%-13.13s / %-13.13s  E/D: %s  P/W: %s", r.dataPhone, r.homePhone,
                  dateText(r.expirationDate), STATUS_PASSWORD_MASK);
    write1(TEXT_COLUMN, text);
    std::snprintf(text, sizeof text, "C1: %-30.30s C2: %s", r.comment1, r.comment2);
    text[STATUS_TEXT_SIZE - 1 - TEXT_COLUMN] = 0;
    write2(TEXT_COLUMN, text);
}

void drawPage6() {
    char text[STATUS_TEXT_SIZE];
    formatModemStatus(text);
    write1(TEXT_COLUMN, text);
    formatCarrierStatus(text);
    write2(TEXT_COLUMN, text);
}

void drawLiveFields() {
    char text[16];
    char logon[6] = {};
    copyBounded(logon, qvxSys.logonTimeText, sizeof logon);
    write1(74, logon);
    if (fileTable.lastHandle < 10) writeTextAt(63, statusLines.statusRow2, " ", statusColor(HANDLE_COLOR_ENTRY));
    std::snprintf(text, sizeof text, "%d", static_cast<int>(fileTable.lastHandle));
    writeTextAt(62, statusLines.statusRow2, text, statusColor(HANDLE_COLOR_ENTRY));
    std::snprintf(text, sizeof text, "%3dK", static_cast<int>(pc::heapFreeBytes(pc::Heap::FAR) / 1024));
    writeTextAt(65, statusLines.statusRow1, text, statusColor(NODE_COLOR_ENTRY));
    std::snprintf(text, sizeof text, "%3dK", static_cast<int>(pc::heapFreeBytes(pc::Heap::NEAR) / 1024));
    writeTextAt(65, statusLines.statusRow2, text, statusColor(NODE_COLOR_ENTRY));
    if (qvxSys.userRecordNumber != -1) {
        std::snprintf(text, sizeof text, "%4d", static_cast<int>(ticksToSeconds(-timerRemaining(TIMER_ONLINE)) / 60));
        write1(69, text);
        std::snprintf(text, sizeof text, "%4d", static_cast<int>(ticksToSeconds(timerRemaining(TIMER_SESSION)) / 60));
        write2(69, text);
    }
    char now[16];
    currentTimeText(now, sizeof now);
    now[5] = 0;
    write2(74, now);
    if (qvxSys.sysopFlag != ' ' && qvxSys.sysopFlag != 0) {
        const char letter[2] = {qvxSys.sysopFlag, 0};
        writeTextAt(73, statusLines.statusRow1, letter, STATUS_SYSOP_LETTER_ATTRIBUTE);
    }
}

}  // namespace

void drawStatusLine() {
    if (statusLines.statusPage == 0) return;
    bool redraw = true;
    if (statusLines.statusPage == statusLines.lastStatusPage) {
        if (statusLines.statusPage == STATUS_DEFAULT_PAGE) {
            redraw = false;
        } else if (timerRemaining(TIMER_STATUS) > 0) {
            startTimer(TIMER_STATUS, STATUS_FALLBACK_TICKS);
            return;
        } else {
            statusLines.statusPage = statusLines.lastStatusPage = STATUS_DEFAULT_PAGE;
        }
    } else {
        statusLines.lastStatusPage = statusLines.statusPage;
    }
    if (redraw) {
        const int nodeWidth = drawFrame();
        switch (statusLines.statusPage) {
            case 2: drawPage2(); break;
            case 3: drawPage3(nodeWidth); break;
            case 4: drawPage4(); break;
            case 5: drawPage5(); break;
            case 6: drawPage6(); break;
            default: break;
        }
    }
    if (statusLines.statusPage == STATUS_DEFAULT_PAGE) drawLiveFields();
    startTimer(TIMER_STATUS, STATUS_FALLBACK_TICKS);
}

void resetStatusLine() {
    statusLines.statusPage = STATUS_DEFAULT_PAGE;
    statusLines.lastStatusPage = 0;
    drawStatusLine();
}

void nextStatusPage() {
    switch (statusLines.statusPage) {
        case 0: return;
        case 3: statusLines.statusPage = 2; break;
        case 2: statusLines.statusPage = 5; break;
        case 5: statusLines.statusPage = 4; break;
        case 4: statusLines.statusPage = qvxConfig.comPortNumber == 0 ? 3 : 6; break;
        case 6: statusLines.statusPage = 3; break;
        default: break;
    }
    drawStatusLine();
}

void formatModemStatus(char* buffer) {
    // A speed wider than six digits would push the row past 80 columns; the
    // row is cut instead.
    char wide[128];
    std::snprintf(wide, sizeof wide, "PC-Modem:%6ld Overrun:%3u Parity  :%3u  InBuf:%5u  OutBuf:%5u  CTS:%s",
                  static_cast<long>(qvxSys.openBps), static_cast<unsigned>(comPort.overrunErrors),
                  static_cast<unsigned>(comPort.parityErrors), static_cast<unsigned>(comPort.rxCount),
                  static_cast<unsigned>(comPort.txCount), comPort.ctsState != 0 ? "up" : "dn");
    copyBounded(buffer, wide, STATUS_TEXT_SIZE);
}

void formatCarrierStatus(char* buffer) {
    std::snprintf(buffer, STATUS_TEXT_SIZE, "Carrier :%6ld Framing:%3u ErrCorr :%3s  %s",
                  static_cast<long>(qvxSys.connectBps), static_cast<unsigned>(comPort.framingErrors),
                  qvxSys.errorCorrected != 0 ? "YES" : "NO ", uartKindText(uartKind()));
}
