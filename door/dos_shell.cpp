// Running other programs from a door. On the host a program is a process of
// its own (dos::execProgram): it cannot change the door's working folder or
// memory, so what DOS needed saved against it (the working directory, the
// log's position) is kept by the host anyway; what is handed over is what the
// two share: the sysop's terminal, the caller's line and the vectors.
#include "door/dos_shell.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "comm/comm_session.h"
#include "comm/session_clock.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "door/door_exit.h"
#include "door/door_start.h"
#include "files/file_primitives.h"
#include "files/file_retry.h"
#include "host/caller_log.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "platform/arena.h"
#include "platform/dos_exec.h"
#include "platform/machine.h"
#include "platform/pc_attributes.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "terminal/saved_screens.h"
#include "util/door_state.h"
#include "util/program_state.h"
#include "util/text_edit.h"

PROGRAM_STATE(DosShellState, dosShellState);

namespace {

constexpr char SHELL_BANNER[] = "(Quorvex Shell)";
constexpr std::uint8_t BANNER_COLUMN = 31;
constexpr std::uint16_t SHORT_TONE_HZ = 800;
constexpr std::uint16_t SHORT_TONE_UNITS = 20;
constexpr std::uint16_t SHORT_PAUSE_UNITS = 80;
constexpr char SWITCH_C[] = "/c";

bool remoteCaller() { return doorState.commMode == CommMode::Remote; }

// The sysop's time in the shell does not cost the caller: given back once,
// when the shell returns or, the caller having hung up, before the door ends.
void giveBackSysopShellTime() {
    if (dosShellState.sysopShellRunning == 0) return;
    dosShellState.sysopShellRunning = 0;
    adjustTimeLimit(secondsSinceMark(dosShellState.sysopShellMark), time_limit::ADD_TIME);
}


// The program itself (DIRECT) or the interpreter with /c; the free-memory
// check first, as a DOS exec needs the memory the child will take.
int runProgram(const char* program, const char* arguments, int mode) {
    const std::uint32_t freeBytes = pc::heapFreeBytes(pc::Heap::FAR);
    if (freeBytes < SHELL_MIN_MEMORY) {
        char message[80];
        std::snprintf(message, sizeof message, "Insufficient memory for SHELL operation! (need %lu, have %ld)",
                      static_cast<unsigned long>(SHELL_MIN_MEMORY), static_cast<long>(freeBytes));
        printLine(message);
        playTone(SHORT_TONE_HZ, SHORT_TONE_UNITS);
        spinDelay(SHORT_PAUSE_UNITS);
        return SHELL_NO_MEMORY;
    }
    // An empty argument text is an empty command tail: no argument at all.
    const bool hasArguments = arguments != nullptr && arguments[0] != '\0';
    if (mode == SHELL_DIRECT) {
        const char* argv[] = {arguments};
        return dos::execProgram(program, argv, hasArguments ? 1 : 0);
    }
    const char* argv[] = {SWITCH_C, program, arguments};
    return dos::execProgram(doorStart.commandInterpreter, argv, hasArguments ? 3 : 2);
}

int shellOut(const char* program, const char* arguments, int mode) {
    // The program may append to the caller log: what we wrote must be on disk.
    if (callerLogState.callerLogHandle > 0) commitFile(callerLogState.callerLogHandle);
    restoreBreakHandlers();
    const int result = runProgram(program, arguments, mode);
    reinstallBreakHandlers();
    return result;
}

}  // namespace

std::size_t addBackslash(char* path, std::size_t limit) {
    const std::size_t length = std::strlen(path);
    if (length != 0 && length < limit && path[length - 1] != '\\' && length + 1 < limit) {
        path[length] = '\\';
        path[length + 1] = '\0';
    }
    return length;
}

int findOnPath(char* name) {
    if (fileExists(name)) return 0;
    const char* variable = dos::getEnvironment("PATH");
    if (variable == nullptr || variable[0] == '\0') return -1;
    char path[PATH_COPY_SIZE];
    copyBounded(path, variable, sizeof path);
    const char* element = path;
    for (;;) {
        const char* end = std::strchr(element, ';');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - element) : std::strlen(element);
        char folder[PATH_COPY_SIZE + 1];
        std::memcpy(folder, element, length);
        folder[length] = '\0';
        addBackslash(folder, PATH_COPY_SIZE);
        // A name found along the PATH must fit the caller's buffer.
        char candidate[SHELL_NAME_SIZE];
        if (concatStrings(candidate, sizeof candidate, folder, name) != 0 && fileExists(candidate)) {
            copyBounded(name, candidate, SHELL_NAME_SIZE);
            return 0;
        }
        if (end == nullptr) return -1;
        element = end + 1;
    }
}

const char* spawnErrorText(int result) {
    if (result != -1) return "";
    switch (dos::execState.lastSpawnError) {
        case dos::spawn_error::NOT_FOUND: return "Path or filename not found!";
        case dos::spawn_error::NO_MEMORY: return "Insufficient memory";
        case dos::spawn_error::INVALID_ARGUMENT: return "Invalid argument";
        case dos::spawn_error::ARGUMENTS_TOO_LONG: return "Argument list too long";
        case dos::spawn_error::EXEC_FORMAT: return "Exec format error";
        default: return "";
    }
}

void reportSpawnError(int result) {
    if (result == -1) printLine(spawnErrorText(result));
}

int dosShell(const char* command, const char* arguments, int mode, bool quiet) {
    if (mode != SHELL_DIRECT && mode != SHELL_VIA_INTERPRETER) return 0;
    // The local screen as the program found it, put back when it ends.
    std::array<std::uint8_t, SCREEN_BYTES> saved{};
    std::memcpy(saved.data(), pc::hostAddress(videoInfo.screen), saved.size());
    const std::uint8_t shape = getCursorShape();
    const std::uint8_t row = getRow(), column = getColumn();
    const bool toldCaller = !quiet && remoteCaller();
    if (toldCaller) {
        pushScreen();
        printNewline();
        showQvxText(QVXTEXT_SHELLING, 0);
    }
    char program[SHELL_NAME_SIZE];
    copyBounded(program, command != nullptr ? command : "", sizeof program);
    if (mode == SHELL_DIRECT) findOnPath(program);

    clearScreen();
    writeTextAt(BANNER_COLUMN, 0, SHELL_BANNER, attr::BRIGHT_WHITE);
    setCursor(0, 1);
    setCursorShape(CURSOR_UNDERLINE);
    closeComm(0);
    const int result = shellOut(program, arguments, mode);

    if (qvxSys.displayOff != 0) {
        // The copy behind a switched-off display starts empty again.
        showLocalDisplay(0);
        clearScreen();
        hideLocalDisplay(0);
        qvxSys.displayOff = 1;
    }
    // A caller at the local keyboard is online as much as one on the modem,
    // and keeps the board's time-out; only with nobody online do three
    // minutes stand in for it.
    const bool callerOnline = doorState.commMode != CommMode::None;
    startTimer(TIMER_INACTIVITY, callerOnline ? doorState.inactivityTicks : NO_CALLER_INACTIVITY_TICKS);
    std::memcpy(pc::hostAddress(videoInfo.screen), saved.data(), saved.size());
    setCursor(column, row);
    setCursorShape(shape);
    if (doorState.graphicsMode != 0) setAttribute(0);
    openComm(0);
    if (remoteCaller()) {
        // A modem's DCD is live; a host line learns that the caller has gone
        // when it next reads the connection, which it does as the program
        // idles. The port was closed while the program ran, so without one
        // time slice first the check would see the line as it was before
        // and greet a caller who hung up meanwhile.
        giveTimeSlice();
        readModemStatus();
        if (checkCarrier() == 0) {
            doorState.carrierLost = 1;
            giveBackSysopShellTime();
            endDoor(EndMode::HANG_UP);
        }
        setInputColor();
        if (!quiet) {
            showQvxText(QVXTEXT_BACK, SHOW_NEWLINE_BEFORE);
            printText(doorUser.firstName);
            printNewline();
        }
        if (toldCaller) popScreen();
    } else {
        setInputColor();
    }
    return result;
}

void sysopShell() {
    dosShellState.sysopShellMark = markSessionClock();
    dosShellState.sysopShellRunning = 1;
    const int result = dosShell(doorStart.commandInterpreter, "", SHELL_DIRECT, false);
    reportSpawnError(result);
    giveBackSysopShellTime();
}
