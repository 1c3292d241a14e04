// Door start-up. The order of startDoor is the order in which the library's
// subsystems come alive; exitDoor takes them down again, and what cannot wait
// for it (the printer, the handlers, the port) is closed by exit actions.
#include "door/door_start.h"

#include <signal.h>

#include <algorithm>
#include <cstring>

#include "comm/comm_session.h"
#include "comm/session_clock.h"
#include "comm/session_monitor.h"
#include "comm/status_lines.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "door/door_exit.h"
#include "door/dos_shell.h"
#include "door/program_state.h"
#include "files/buffered_file.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/caller_log.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "platform/dos.h"
#include "platform/dos_exec.h"
#include "platform/machine.h"
#include "platform/stop_signals.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/door_state.h"
#include "terminal/output.h"
#include "util/date_time.h"
#include "util/memory_pool.h"
#include "util/text_edit.h"

PROGRAM_STATE(DoorStart, doorStart);

namespace {

constexpr char QVX_DAT_NAME[] = "QUORVEX.DAT";
constexpr char DEFAULT_INTERPRETER[] = "COMMAND.COM";
constexpr std::uint8_t PLAIN_ATTRIBUTE = 0x07;
constexpr std::uint8_t BRIGHT_WHITE = 0x0F;
constexpr std::uint8_t FIRST_TEXT_ROW = 2;
constexpr std::uint8_t PAGE_LINES = 23;
constexpr std::uint8_t PAGE_LINES_WITH_STATUS = 21;
constexpr std::uint8_t MAX_PORT_DIGIT = '8';
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int STOP_SIGNAL_COUNT = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];

// A search DOS refused is retried, and reported when given up.
bool exists(const char* path) { return path != nullptr && path[0] != '\0' && checkedFindFirst(path) != FIND_NONE; }

void clearToTextStart() {
    clearScreen();
    setCursor(0, FIRST_TEXT_ROW);
    setAttribute(PLAIN_ATTRIBUTE);
}

// The host directory of QUORVEX.SYS and USERS.SYS from QVXDRIVE and QVXDIR.
// The two together may be longer than the prefix's 29 characters (with the
// backslash): such a prefix would name another folder, so it is not cut but
// left empty (the files are then looked for in the current folder, which a
// door started in its node folder has anyway).
void setHostDirPrefix() {
    char* prefix = qvxConfig.hostDirPrefix;
    prefix[0] = '\0';
    const char* drive = dos::getEnvironment("QVXDRIVE");
    if (drive == nullptr) return;
    const char* dir = dos::getEnvironment("QVXDIR");
    char joined[HOST_DIR_PREFIX_SIZE];
    if (concatStrings(joined, sizeof joined, drive, dir != nullptr ? dir : "") == 0) return;
    if (dir != nullptr) {
        addBackslash(joined, HOST_DIR_PREFIX_SIZE);
        // A folder whose backslash does not fit would run into the file name.
        const std::size_t length = std::strlen(joined);
        if (length != 0 && joined[length - 1] != '\\') return;
    }
    copyBounded(prefix, joined, HOST_DIR_PREFIX_SIZE);
}

// The low eight bits of the caller's keyboard time-out, in ticks.
void armKeyboardTimeout(std::uint8_t keyboardTimeout, std::uint16_t flags) {
    if (keyboardTimeout != 0) qvxConfig.keyboardTimeoutMinutes = keyboardTimeout;
    doorState.inactivityTicks =
        static_cast<std::uint16_t>(static_cast<std::uint8_t>(qvxConfig.keyboardTimeoutMinutes) * TICKS_PER_MINUTE);
    doorState.inactivityArmed = (flags & START_KEYBOARD_CHECK) != 0 && doorState.inactivityTicks != 0 ? 1 : 0;
    doorState.timeLimitCheckOn = (flags & START_TIME_CHECK) != 0 ? 1 : 0;
}

void openPrinter() {
    if (qvxConfig.printerPort == 0) return;
    char device[] = "LPT0";
    device[3] = static_cast<char>('0' + qvxConfig.printerPort % 10);
    const int handle = openFile(device, OPEN_WRITE);
    if (handle <= 0) {
        qvxConfig.printerPort = 0;
        return;
    }
    doorState.printerHandle = static_cast<std::uint16_t>(handle);
    pc::registerExitAction(closePrinterAtExit);
}

std::uint8_t portNumberFromName(const char* name) {
    if (std::strncmp(name, "COM", 3) != 0) return 0;
    const char digit = name[3];
    return digit >= '0' && digit <= MAX_PORT_DIGIT ? static_cast<std::uint8_t>(digit - '0') : 0;
}

// A door limit shorter than what the caller has left cuts the session; the
// minutes before and after the cut let the exchange file hand the rest back.
void applyDoorTimeLimit(std::int16_t timeLimit) {
    if (timeLimit <= 0 || minutesLeft() <= timeLimit) return;
    qvxSys.minutesBeforeDoorLimit = minutesLeft();
    adjustTimeLimit(static_cast<std::int32_t>(timeLimit) * 60, time_limit::SET_LIMIT);
    qvxSys.minutesAfterDoorLimit = minutesLeft();
}

// Every caller field of the session, as no caller had been online.
void clearCallerState() {
    qvxSys = QvxSys{};
    doorUser = DoorUser{};
    sessionClock = SessionClock{};
    qvxTextState.opText[0] = '\0';
    doorState.graphicsMode = 0;
    doorState.ansiControl = 0;
    doorState.pageBell = 0;
}

}  // namespace

void closePrinterAtExit() {
    // exitDoor may have closed it with the files it found open.
    if (doorState.printerHandle != 0 && handleIsOpen(doorState.printerHandle)) closeFile(doorState.printerHandle);
    doorState.printerHandle = 0;
}

bool findQvxDat() {
    qvxConfig.hostDirPrefix[0] = '\0';
    if (exists(QVX_DAT_NAME)) {
        copyBounded(qvxConfig.qvxDatPath, QVX_DAT_NAME, sizeof qvxConfig.qvxDatPath);
        return true;
    }
    const char* named = dos::getEnvironment("QVXDAT");
    if (named == nullptr || std::strlen(named) >= sizeof qvxConfig.qvxDatPath || !exists(named)) return false;
    copyBounded(qvxConfig.qvxDatPath, named, sizeof qvxConfig.qvxDatPath);
    setHostDirPrefix();
    return true;
}

int startDoor(const char* name, std::int16_t timeLimit, std::uint8_t keyboardTimeout, std::uint16_t flags) {
    initVideo();
    detectMultitasker();
    dateTimeState.dateSeparator = '-';

    // The platform's environment always has a COMSPEC (the host shell when
    // the host sets none); one too long for the buffer would run a different
    // program if cut, so COMMAND.COM stands in for it.
    const char* comspec = dos::getEnvironment("COMSPEC");
    copyBounded(doorStart.commandInterpreter,
                comspec != nullptr && comspec[0] != '\0' && std::strlen(comspec) < COMMAND_INTERPRETER_SIZE
                    ? comspec : DEFAULT_INTERPRETER,
                COMMAND_INTERPRETER_SIZE);

    clearToTextStart();
    doorStart.savedBreakState = dos::getBreakCheck();
    dos::setBreakCheck(0);
    statusLines.statusColors = videoInfo.colorMode == 0 ? MONO_STATUS_COLORS : COLOR_STATUS_COLORS;
    initMemoryPool();
    clearCallerState();

    qvxSys.localDisplayOn = 1;
    doorState.displayOn = 1;
    doorState.windowRows = FULL_SCREEN_ROWS;
    doorState.linesPerPage = PAGE_LINES;
    setWindowRows(FULL_SCREEN_ROWS);
    installBreakHandlers();
    doorExitState.doorSessionStarted = 1;
    // From here a stop from the host ends the session as a lost caller's
    // (the orderly exit), never the process outright.
    pc::watchStopSignals(STOP_SIGNALS, STOP_SIGNAL_COUNT, endDoorOnStop);
    // The sysop's shell key reaches the DOS shell through the monitor's hook.
    sessionMonitor.sysopShell = sysopShell;

    if (!findQvxDat()) {
        clearScreen();
        writeTextAt(0, 0, QVX_DAT_NOT_FOUND_MESSAGE, BRIGHT_WHITE);
        exitDoor();
        return 0;   // only when an exit was already under way
    }
    loadQvxConfig();
    openQvxText("");
    copyBounded(statusLines.doorName, name != nullptr ? name : "",
                std::min(DOOR_NAME_LENGTH + 1, sizeof statusLines.doorName));
    openPrinter();
    if (qvxConfig.useBiosOnCga == 0) videoInfo.snowCheck = 0;
    doorState.inputColor = qvxConfig.inputColor;

    armKeyboardTimeout(keyboardTimeout, flags);
    doorState.allowAbort = 1;
    doorState.commMode = CommMode::None;
    qvxSys.dataBits = 8;
    commLine.dataBits = 8;
    startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
    qvxConfig.comPortNumber = portNumberFromName(qvxConfig.comPortName);
    qvxConfig.confBitmapBytes = bitmapBytesFor(qvxConfig.conferenceCount);

    readQvxSys();
    applyDoorTimeLimit(timeLimit);
    if (doorState.commMode == CommMode::Remote) {
        // Registered before the port opens, so that no way out (fatalExit's
        // included) leaves the UART's interrupt and vector behind.
        pc::registerExitAction(closeCommAtExit);
        openComm(0);
        if (doorState.commMode == CommMode::Remote && readModemStatus() != 0) detectAnsi();
    } else {
        doorState.ansiControl = 1;
    }
    openCallerLog();
    if ((flags & START_USERS_SYS) != 0 && readUsersSys(flags) == -1) return -1;

    clearToTextStart();
    if ((flags & START_STATUS_LINES) != 0) {
        doorState.windowRows = STATUS_SCREEN_ROWS;
        statusLines.statusRow1 = STATUS_SCREEN_ROWS;
        statusLines.statusRow2 = STATUS_SCREEN_ROWS + 1;
        doorState.linesPerPage = PAGE_LINES_WITH_STATUS;
        setWindowRows(STATUS_SCREEN_ROWS);
        resetStatusLine();
    }
    return 0;
}
