// Every way out of a door ends here, so that the host's batch file always
// finds its files closed and the exit code it expects.
#include "door/door_exit.h"

#include "comm/comm_session.h"
#include "comm/uart_driver.h"
#include "door/door_start.h"
#include "door/program_state.h"
#include "files/buffered_file.h"
#include "files/file_primitives.h"
#include "files/std_streams.h"
#include "host/caller_log.h"
#include "host/qvx_sys.h"
#include "host/qvx_text.h"
#include "host/users_sys.h"
#include "platform/dos.h"
#include "platform/host_console.h"
#include "platform/machine.h"
#include "screen/console.h"
#include "screen/saved_screens.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "terminal/door_state.h"
#include "util/memory_pool.h"

PROGRAM_STATE(DoorExitState, doorExitState);

namespace {

constexpr std::uint16_t FATAL_TONE_HZ = 1000;
constexpr std::uint16_t FATAL_TONE_UNITS = 30;
constexpr std::uint16_t FATAL_PAUSE_UNITS = 300;   // about 3 s for the sysop to read it
constexpr std::uint8_t BRIGHT_WHITE = 0x0F;
constexpr std::uint8_t FATAL_CURSOR_ROW = 3;

// The blocks and files a door still holds at its end. Nothing is written:
// buffers that were never flushed go with their files, as they would at a
// power cut, so that no file is left holding half of what was meant for it.
// The port must be closed first: its interrupt fills the rings freed here.
void releaseHoldings() {
    poolFreeAll();
    poolFarFreeAll();
    releaseOffScreenCharge();
    freeAllFileBuffers();
    closeOpenedFiles();
}

}  // namespace

void exitDoor() {
    if (doorExitState.exitInProgress != 0) return;
    // Set before the first step: a step that fails (a file error gives up,
    // the carrier drops while QUORVEX.SYS is written) calls exitDoor again,
    // and that call must return instead of running the steps a second time.
    doorExitState.exitInProgress = 1;
    // A door that never asked for USERS.SYS leaves QUORVEX.SYS as it found it.
    // One that could not hand it back says so where the sysop looks: the host
    // will take the caller's state as it was before the door.
    if (usersSys.usersSysPath[0] != '\0' && writeQvxSys() == -1) {
        printLine(QVX_SYS_UPDATE_ERROR);
        writeCallerLog(QVX_SYS_UPDATE_ERROR, CALLER_LOG_INDENTED);
    }
    doorState.inactivityArmed = 0;
    doorState.timeLimitCheckOn = 0;
    closeComm(doorExitState.hangUpOnExit);
    closeCallerLog();
    closeQvxText();
    releaseHoldings();
    if (doorExitState.doorSessionStarted != 0) dos::setBreakCheck(doorStart.savedBreakState);
    // Exit code 0 tells the host's batch file that the door handed the
    // session back. A program that never took a session over (the rebuild)
    // only gets here when a file error forced it out, and must not report
    // that as success.
    pc::terminate(doorExitState.doorSessionStarted != 0 ? DOOR_EXIT_CODE : 1);
}

void endDoor(EndMode mode) {
    doorExitState.hangUpOnExit = mode == EndMode::HANG_UP ? 1 : 0;
    exitDoor();
}

void finishDoor(bool updateUsers) {
    if (updateUsers) updateUsersSys();
    waitOutputDrained(30);
    exitDoor();
}

bool endDoorOnStop(int) {
    // An exit already under way finishes as it is.
    if (doorExitState.exitInProgress != 0) return true;
    // Ending inside a write-back would leave its file half written, or open
    // it again under the open that holds it.
    if (qvxSys.writingBack != 0 || usersSys.updating != 0) return false;
    // A BBS package that stops its node, or the pty of a stdio door that the
    // caller hung up: as a dropped carrier, the caller's state and minutes go
    // back to the host and the line is hung up.
    doorState.carrierLost = 1;
    endDoor(EndMode::HANG_UP);
    return true;
}

void closeCommAtExit() { commClose(); }

void fatalExit(const char* message) {
    playTone(FATAL_TONE_HZ, FATAL_TONE_UNITS);
    // A program that fails before it has a screen (videoInfo.screen still
    // 0000:0000, the vector table) must not draw there.
    if (videoInfo.screen.segment != 0) {
        clearScreen();
        writeTextAt(0, 0, message, BRIGHT_WHITE);
        writeTextAt(0, 1, FATAL_EXIT_LINE, BRIGHT_WHITE);
        setBiosCursor(0, FATAL_CURSOR_ROW);
    }
    // Without a terminal showing the local screen (a door run by a BBS
    // package with no console) the program's error stream is where the
    // message reaches the sysop's logs.
    if (!pc::hostConsole.active) {
        writeStderr(message);
        writeStderr("\r\n");
        writeStderr(FATAL_EXIT_LINE);
        writeStderr("\r\n");
    }
    spinDelay(FATAL_PAUSE_UNITS);
    // The port goes without a drain or hang-up (the exit action would close
    // it too, but only after its rings had to be freed).
    commClose();
    releaseHoldings();
    pc::terminate(FATAL_EXIT_CODE);
}
