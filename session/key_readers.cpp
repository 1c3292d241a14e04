#include "session/key_readers.h"

#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "host/qvx_sys.h"
#include "platform/key_codes.h"
#include "platform/machine.h"
#include "screen/console.h"
#include "session/node_publisher.h"
#include "session/session_monitor.h"
#include "terminal/output.h"
#include "util/exit_hooks.h"
#include "util/program_state.h"

PROGRAM_STATE(KeyReaders, keyReaders);

namespace {

std::int16_t receivedCount() {
    pc::disableInterrupts();
    const std::int16_t count = receivedPending();
    pc::enableInterrupts();
    return count;
}

bool isParameter(int b) { return (b >= '0' && b <= '9') || b == ';' || b == '['; }

// ESC [ has arrived: the rest of a cursor key, a cursor-position report or
// the remote query. The sequence may be of any length; only its last
// parameter byte is kept, so nothing the caller sends is stored.
std::int16_t readSequence() {
    if (waitModemByte(SEQUENCE_BYTE_TICKS) == 0) return KEY_NONE;
    int last = 0;
    int b = commReadByte();
    while (isParameter(b)) {
        last = b;
        if (waitModemByte(SEQUENCE_BYTE_TICKS) == 0) return KEY_NONE;
        b = commReadByte();
    }
    switch (b) {
        case 'A': return key::EDIT_UP;
        case 'B': return key::EDIT_DOWN;
        case 'C': return key::EDIT_RIGHT;
        case 'D': return key::EDIT_LEFT;
        case 'H': return key::EDIT_HOME;
        case 'K': return key::EDIT_END;
        case 'R':
            doorState.ansiControl = 1;
            return KEY_NONE;
        case REMOTE_QUERY_BYTE:
            if (last == '[') {
                doorState.escLatch = 1;
            } else if (last == '3' && doorState.escLatch != 0) {
                sendRemote(REMOTE_QUERY_ANSWER);
            }
            return KEY_NONE;
        default:
            return KEY_NONE;
    }
}

}  // namespace

std::int16_t getKey() {
    keyReaders.keySource = 1;
    const bool readOn = keyReaders.readOn != 0;
    keyReaders.readOn = 0;
    if (doorState.timeLimitCheckOn != 0 && timerRemaining(TIMER_SESSION) <= TIME_WARNING_TICKS) checkTimeLimit();
    std::int16_t code = KEY_NONE;
    bool fromKeyboard = false;
    if (keyRing.keyRingTail != keyRing.keyRingHead) {
        code = keyRing.keys[keyRing.keyRingTail++];
    } else if (biosKey(1) != 0) {
        code = keyCodeOf(biosKey(0));
        fromKeyboard = true;
    } else {
        if (doorState.inactivityArmed != 0 && timerRemaining(TIMER_INACTIVITY) <= TICKS_PER_MINUTE) {
            if (checkKeyboardTimeout() == KEY_GIVE_UP) return KEY_GIVE_UP;
        }
        if (tickTimer.commPollHook != nullptr) tickTimer.commPollHook();
        publishNodeToWatchers();
        if (!readOn) giveTimeSlice();
        return KEY_NONE;
    }
    startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
    // A key on the local keyboard brings a hidden display back first: the
    // sysop is at the machine and wants to see it.
    if (qvxSys.displayOff != 0 && fromKeyboard && code != key::F9) handleSysopKey(key::F9);
    // Only a key read from the keyboard itself acts for the sysop. The ring
    // never holds a local sysop key (pollSession acts on those at once); what
    // it holds besides local keys are keys put back after getKey already
    // acted on them. No key of the caller's ever enters it.
    if (fromKeyboard && isSysopKey(code)) return handleSysopKey(code);
    return code;
}

std::int16_t readRemoteKey() {
    keyReaders.keySource = 0;
    if (keyReaders.typedAheadNext < keyReaders.typedAheadCount) {
        const std::int16_t code = keyReaders.typedAhead[keyReaders.typedAheadNext++];
        if (keyReaders.typedAheadNext == keyReaders.typedAheadCount) clearCallerTypeAhead();
        return code;
    }
    return readModemKey();
}

bool keepCallerKey(std::int16_t code) {
    if (keyReaders.typedAheadCount >= CALLER_TYPE_AHEAD) return false;
    keyReaders.typedAhead[keyReaders.typedAheadCount++] = code;
    return true;
}

void clearCallerTypeAhead() {
    keyReaders.typedAheadCount = 0;
    keyReaders.typedAheadNext = 0;
}

std::int16_t readModemKey() {
    keyReaders.keySource = 0;
    if (keyReaders.remotePushback != 0) {
        const std::int16_t code = keyReaders.remotePushback;
        keyReaders.remotePushback = 0;
        return code;
    }
    if (doorState.commMode != CommMode::Remote || !portOpen()) return KEY_NONE;
    if (doorState.carrierLost != 0 || checkCarrier() == 0) {
        doorState.carrierLost = 1;
        endDoor(EndMode::HANG_UP);
        return KEY_GIVE_UP;
    }
    if (receivedCount() == 0) return KEY_NONE;
    startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
    const int b = commReadByte();
    if (b == 0) {
        for (;;) {
            if (waitModemByte(SEQUENCE_BYTE_TICKS) == 0) return KEY_NONE;
            const int s = commReadByte();
            if (s != SCAN_CODE_PREFIX) return static_cast<std::int16_t>(key::EXTENDED_BASE + s);
        }
    }
    if (b != key::ESCAPE) return static_cast<std::int16_t>(b);
    if (waitModemByte(LONE_ESCAPE_TICKS) == 0) return key::ESCAPE;
    const int next = commReadByte();
    if (next != '[') {
        keyReaders.remotePushback = static_cast<std::int16_t>(next);
        return key::ESCAPE;
    }
    const std::int16_t code = readSequence();
    // A caller's stream of sequences that give no key (reports, unknown
    // finals) is worked through at the speed it arrives, not one a tick.
    if (code == KEY_NONE && receivedCount() != 0) keyReaders.readOn = 1;
    return code;
}

std::int16_t getAnyKey() {
    const std::int16_t code = readRemoteKey();
    return code != KEY_NONE ? code : getKey();
}

void ungetKey(std::int16_t code) {
    --keyRing.keyRingTail;
    keyRing.keys[keyRing.keyRingTail] = code;
}

void storeKey(std::int16_t code) { keyRing.keys[keyRing.keyRingHead++] = code; }

int waitModemByte(std::int16_t ticks) {
    startTimer(TIMER_WAIT, ticks);
    for (;;) {
        if (receivedCount() != 0) return 1;
        if (timerRemaining(TIMER_WAIT) < 0) return 0;
        if (tickTimer.commPollHook != nullptr) tickTimer.commPollHook();
        giveTimeSlice();
    }
}
