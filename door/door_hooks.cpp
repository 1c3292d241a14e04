#include "door/door_hooks.h"

#include "comm/comm_session.h"
#include "door/door_exit.h"
#include "door/file_error_report.h"
#include "host/caller_log.h"
#include "host/qvx_config.h"
#include "host/qvx_sys.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "session/key_readers.h"
#include "session/output_prompts.h"
#include "session/session_monitor.h"
#include "terminal/output.h"
#include "terminal/saved_screens.h"
#include "util/exit_hooks.h"

namespace {

CommPortSettings configuredPort() {
    CommPortSettings port;
    port.portNumber = qvxConfig.comPortNumber;
    port.irq = qvxConfig.comIrq;
    port.base = qvxConfig.comBase;
    port.noCtsRtsFlowControl = qvxConfig.noCtsRtsFlowControl;
    port.chainIrq = qvxConfig.comChainIrq;
    port.hangupDelay = qvxConfig.hangupDelay;
    return port;
}

// The sysop's keys and the time checks stay alive while the line is
// stalled; an ordinary key goes back for whoever reads next. getKey polls
// the port and gives the time slice away itself when no key waits, so the
// wait costs one slice a pass and sees the ring drain on the tick or
// character time it happens.
void keepSessionAliveWhileStalled() {
    const std::int16_t key = getKey();
    if (key != KEY_NONE) {
        ungetKey(key);
        giveTimeSlice();
    }
}

// The local display switch is also the exchange record's: hidden by the
// host's choice at start-up nothing is written back; switched by the sysop
// it is.
void displaySwitched(std::uint8_t on, std::uint8_t writeBack) {
    if (on != 0) {
        qvxSys.localDisplayOn = 1;
        qvxSys.displayOff = 0;
        if (writeBack != 0) writeQvxSys();
        return;
    }
    qvxSys.localDisplayOn = 0;
    if (writeBack != 0) {
        qvxSys.displayOff = 1;
        writeQvxSys();
    }
}

}  // namespace

void installDoorHooks() {
    exitHooks.exitDoor = doorExit;
    exitHooks.endDoor = doorEnd;
    exitHooks.fatalExit = doorFatalExit;
    exitHooks.logLine = writeCallerLog;
    installFileErrorReport();
    commHooks.portSettings = configuredPort;
    commHooks.whileStalled = keepSessionAliveWhileStalled;
    outputHooks.poll = pollSession;
    outputHooks.pageFull = askMore;
    screenWriterHooks.bell = ringBell;
    displaySwitchHooks.switched = displaySwitched;
}
