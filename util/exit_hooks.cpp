#include "util/exit_hooks.h"

#include "platform/machine.h"
#include "util/program_state.h"
#include "util/std_streams.h"

PROGRAM_STATE(ExitHooks, exitHooks);

void exitDoor() {
    if (exitHooks.exitDoor != nullptr) {
        exitHooks.exitDoor();
        return;
    }
    pc::terminate(DOOR_EXIT_CODE);
}

void endDoor(EndMode mode) {
    if (exitHooks.endDoor != nullptr) {
        exitHooks.endDoor(mode);
        return;
    }
    exitDoor();
}

void fatalExit(const char* message) {
    if (exitHooks.fatalExit != nullptr) exitHooks.fatalExit(message);
    writeStderr(message);
    writeStderr("\r\n");
    pc::terminate(FATAL_EXIT_CODE);
}

int logToCallerLog(const char* text, int mode) {
    return exitHooks.logLine != nullptr ? exitHooks.logLine(text, mode) : -1;
}
