// Every way out of a door program ends here, so that the host's batch file
// always finds its files closed and the exit code it expects.
#include "door/door_exit.h"

#include "door/program_state.h"
#include "files/buffered_file.h"
#include "files/file_primitives.h"
#include "files/std_streams.h"
#include "host/caller_log.h"
#include "host/qvx_text.h"
#include "platform/machine.h"
#include "screen/console.h"
#include "terminal/door_state.h"

PROGRAM_STATE(DoorExitState, doorExitState);

namespace {

void closeOpenHandle(int& handle) {
    if (handle > 0) {
        closeFile(handle);
    }
    handle = 0;
}

}  // namespace

void exitDoor() {
    if (doorExitState.exitInProgress != 0) {
        return;
    }
    doorExitState.exitInProgress = 1;
    doorState.inactivityArmed = 0;
    closeOpenHandle(callerLogState.callerLogHandle);
    closeOpenHandle(qvxTextState.qvxTextHandle);
    freeAllFileBuffers();
    // Exit code 0 tells the host's batch file that the door handed the
    // session back. A program that never took a session over (the rebuild)
    // only gets here when a file error forced it out, and must not report
    // that as success.
    pc::terminate(doorExitState.doorSessionStarted != 0 ? 0 : 1);
}

void endDoor(EndMode mode) {
    doorExitState.hangUpOnExit = mode == EndMode::HANG_UP ? 1 : 0;
    exitDoor();
}

void fatalExit(const char* message) {
    playTone(1000, 30);
    // The local screen shows the message; the program's error stream is
    // where it reaches the sysop while no screen writer runs.
    writeStderr(message);
    writeStderr("\r\nExiting to DOS!\r\n");
    spinDelay(300);
    pc::terminate(99);
}
