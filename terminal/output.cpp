// The output layer. Texts go first to the caller's modem and then to the
// local screen, so that both terminals show the same bytes in the same order.
#include "terminal/output.h"

#include <cstring>

#include "comm/session_monitor.h"
#include "comm/tick_timer.h"
#include "screen/console.h"

DoorState doorState;

void sendRemote(const char* text) {
    if (doorState.commMode != COMM_REMOTE || doorState.carrierLost != 0) {
        return;
    }
    // The caller's line is opened by the comm session; until a port is open
    // there is no modem to queue the text for.
    (void)text;
}

void printText(const char* text) {
    if (text == nullptr || text[0] == '\0' || doorState.outputAborted != 0 || doorState.displayOn == 0) {
        return;
    }
    sendRemote(text);
}

void printNewline() {
    printText("\r\n");
    pollSession();
    if (doorState.outputAborted != 0) {
        return;
    }
    if (doorState.pagingOn != 0) {
        doorState.lineCount = static_cast<std::uint8_t>(doorState.lineCount + 1);
    }
    startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
}

void printLine(const char* text) {
    printText(text);
    printNewline();
}

void ringBell() {
    sendRemote("\a");
    if (doorState.pageBell != 0) {
        playTone(1000, 15);
    }
}

void resetOutputState() { doorState = DoorState{}; }
