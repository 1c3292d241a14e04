// The output layer. Texts go first to the caller's modem and then to the
// local screen, so that both terminals are given the same bytes in the same
// order, with one exception: the local writer answers a BEL with ringBell,
// which sends the caller a BEL of its own, so a BEL in a text reaches the
// caller twice, the second after the rest of the text.
#include "terminal/output.h"

#include <cstring>

#include "comm/comm_session.h"
#include "comm/session_monitor.h"
#include "comm/tick_timer.h"
#include "door/program_state.h"
#include "screen/console.h"
#include "screen/screen_writer.h"

PROGRAM_STATE(DoorState, doorState);

void sendRemote(const char* text) {
    if (doorState.commMode != CommMode::Remote || doorState.carrierLost != 0) {
        return;
    }
    // Until the comm session has a port open there is no modem to queue for.
    if (commSession.commOpened == 0) {
        return;
    }
    // A send may not reach the ring size; longer texts go in pieces.
    std::size_t length = std::strlen(text);
    while (length > 0 && doorState.carrierLost == 0) {
        const auto piece = static_cast<std::uint16_t>(length < 1024 ? length : 1024);
        sendBlock(text, piece);
        text += piece;
        length -= piece;
    }
}

void printText(const char* text) {
    if (text == nullptr || text[0] == '\0' || doorState.outputAborted != 0 || doorState.displayOn == 0) {
        return;
    }
    sendRemote(text);
    writeScreen(text);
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

void setColor(std::uint8_t attribute) {
    if (doorState.graphicsMode == 0 || doorState.displayOn == 0 || doorState.outputAborted != 0) {
        return;
    }
    // The local attribute changes inside buildColorSequence; the local
    // screen never sees the sequence itself.
    char sequence[20];
    if (buildColorSequence(sequence, attribute) != 0) {
        sendRemote(sequence);
    }
}

void ringBell() {
    sendRemote("\a");
    if (doorState.pageBell != 0) {
        playTone(1000, 15);
    }
}
