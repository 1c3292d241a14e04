// The two questions the output layer puts to the caller: whether the
// caller's terminal speaks ANSI, and the more prompt at a page's end.
#include "session/output_prompts.h"

#include <cstring>

#include "comm/comm_session.h"
#include "comm/tick_timer.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "session/key_readers.h"
#include "session/line_input.h"
#include "terminal/output.h"
#include "terminal/token_reader.h"
#include "util/door_state.h"

void detectAnsi() {
    if (doorState.graphicsMode == 1 || doorState.commMode == CommMode::Local) {
        doorState.ansiControl = 1;
    }
    if (doorState.ansiControl != 0) return;
    sendRemote(ANSI_PROBE);
    if (doorState.commMode != CommMode::Remote || doorState.carrierLost != 0 || commSession.commOpened == 0) return;
    waitOutputDrained(ANSI_REPLY_TICKS);
    // The remote reader waits on TIMER_WAIT inside an escape sequence, so the
    // reply window has a spare slot of its own.
    startTimer(TIMER_ANSI_REPLY, ANSI_REPLY_TICKS);
    // Whatever else the caller types meanwhile is kept for the caller's next
    // input, on the caller's side: a key from the caller must never read as
    // one of the sysop's (a caller's ESC would end the sysop's next chat).
    // With no room left the rest stays in the receive ring, the reply among
    // it, which the key reader still recognises when it comes to it.
    while (doorState.ansiControl == 0 && timerRemaining(TIMER_ANSI_REPLY) > 0 &&
           keyReaders.typedAheadCount < CALLER_TYPE_AHEAD) {
        const std::int16_t key = readModemKey();
        if (key < 0) break;
        if (key == 0) {
            giveTimeSlice();
            continue;
        }
        keepCallerKey(key);
    }
}

void askMore(int mode) {
    if (doorState.displayOn == 0 || outputState.inMorePrompt != 0) return;
    outputState.inMorePrompt = 1;
    if (doorState.allowAbort == 0) mode = MORE_WAIT_ENTER;
    const TokenPosition savedPosition = saveTokenPosition();
    const std::uint8_t savedAttribute = getAttribute();
    char answer[MORE_ANSWER_SIZE] = {};
    std::uint16_t timed = doorState.autoMore != 0 ? INPUT_TIMED : 0;
    if (mode == MORE_WAIT_ENTER) {
        inputWithQvxText(answer, RECORD_WAIT_PROMPT, 0, INPUT_ERASE_PROMPT | INPUT_UPPER | timed, 0, CHARS_NONE);
        eraseBack(getColumn());
    } else {
        inputWithQvxText(answer, RECORD_MORE_PROMPT, 3, INPUT_ERASE_PROMPT | INPUT_SPACES | INPUT_UPPER | timed, 1,
                         CHARS_MORE);
        if (setTokens(answer) > 0) {
            const char* first = nextToken();
            if (std::strcmp(first, "N") == 0 || std::strcmp(first, "NO") == 0) doorState.outputAborted = 1;
        }
        restoreTokenPosition(savedPosition);
    }
    // setColor does nothing while the output is aborted; the colour of the
    // moment of the prompt comes back all the same, on both screens.
    const std::uint8_t aborted = doorState.outputAborted;
    doorState.outputAborted = 0;
    setColor(savedAttribute);
    doorState.outputAborted = aborted;
    outputState.inMorePrompt = 0;
}
