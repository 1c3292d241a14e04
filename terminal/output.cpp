// The output layer. Texts go first to the caller's modem and then to the
// local screen, so that both terminals are given the same bytes in the same
// order, with one exception: the local writer answers a BEL with ringBell,
// which sends the caller a BEL of its own, so a BEL in a text reaches the
// caller twice, the second after the rest of the text. While a RemoteHold
// stands the caller's bytes wait for its end, in the same order.
#include "terminal/output.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "comm/comm_session.h"
#include "comm/key_readers.h"
#include "comm/session_monitor.h"
#include "comm/tick_timer.h"
#include "door/program_state.h"
#include "files/file_primitives.h"
#include "host/macros.h"
#include "host/qvx_config.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/line_input.h"
#include "terminal/token_reader.h"
#include "util/date_time.h"

PROGRAM_STATE(DoorState, doorState);
PROGRAM_STATE(OutputState, outputState);

namespace {

inline constexpr std::size_t COUNT_SEQUENCE_SIZE = 10;   // "\e[999D\e[K" and a NUL
inline constexpr std::size_t POSITION_SEQUENCE_SIZE = 20;
inline constexpr int SCREEN_LAST_COLUMN = SCREEN_COLUMNS - 1;
inline constexpr std::uint16_t BELL_HZ = 1000;
inline constexpr std::uint16_t BELL_UNITS = 15;   // about 150 ms

std::uint16_t boundedCount(std::uint16_t count) { return count > MAX_CURSOR_COUNT ? MAX_CURSOR_COUNT : count; }

// `count` copies of a short piece as few printText calls: the bytes are the
// same as one call per piece, without a call per character.
void printRepeated(const char* piece, std::uint16_t count) {
    char chunk[256];
    const std::size_t pieceLength = std::strlen(piece);
    const std::size_t perChunk = (sizeof chunk - 1) / pieceLength;
    while (count > 0) {
        const std::size_t n = count < perChunk ? count : perChunk;
        for (std::size_t i = 0; i < n; ++i) std::memcpy(chunk + i * pieceLength, piece, pieceLength);
        chunk[n * pieceLength] = '\0';
        printText(chunk);
        count = static_cast<std::uint16_t>(count - n);
    }
}

void printCountSequence(const char* format, std::uint16_t count) {
    char sequence[COUNT_SEQUENCE_SIZE];
    std::snprintf(sequence, sizeof sequence, format, static_cast<int>(boundedCount(count)));
    printText(sequence);
}

}  // namespace

RemoteHold::RemoteHold() : exceptions_(std::uncaught_exceptions()) { ++outputState.holds; }

RemoteHold::~RemoteHold() {
    if (outputState.holds == 0) return;   // the program state was reset under the hold
    if (--outputState.holds != 0) return;
    if (std::uncaught_exceptions() > exceptions_) {
        outputState.heldLength = 0;
        return;
    }
    sendHeldRemote();
}

void sendHeldRemote() {
    if (outputState.heldLength == 0 || outputState.sendingHeld != 0) return;
    const auto length = outputState.heldLength;
    // What the send's waits bring (an abort's colour, an answer to the
    // terminal) goes out at once; the held bytes stay where they are until
    // the block is queued.
    outputState.sendingHeld = 1;
    if (doorState.carrierLost == 0 && commSession.commOpened != 0) sendBlock(outputState.held, length);
    outputState.sendingHeld = 0;
    outputState.heldLength = 0;
}

void sendRemote(const char* text) {
    if (doorState.commMode != CommMode::Remote || doorState.carrierLost != 0) {
        return;
    }
    // Until the comm session has a port open there is no modem to queue for.
    if (commSession.commOpened == 0) {
        return;
    }
    std::size_t length = std::strlen(text);
    if (outputState.holds != 0 && outputState.sendingHeld == 0) {
        while (length > 0) {
            if (outputState.heldLength == REMOTE_PIECE) sendHeldRemote();
            std::size_t n = REMOTE_PIECE - outputState.heldLength;
            if (n > length) n = length;
            std::memcpy(outputState.held + outputState.heldLength, text, n);
            outputState.heldLength = static_cast<std::uint16_t>(outputState.heldLength + n);
            text += n;
            length -= n;
        }
        return;
    }
    while (length > 0 && doorState.carrierLost == 0) {
        const auto piece = static_cast<std::uint16_t>(length < REMOTE_PIECE ? length : REMOTE_PIECE);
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
    lineEnded();
}

void lineEnded() {
    pollSession();
    if (doorState.outputAborted != 0) {
        return;
    }
    if (doorState.pagingOn != 0) {
        doorState.lineCount = static_cast<std::uint8_t>(doorState.lineCount + 1);
        if (doorState.lineCount > doorState.linesPerPage) {
            morePrompt(MORE_ASK);
        }
    }
    startTimer(TIMER_INACTIVITY, doorState.inactivityTicks);
}

void printLine(const char* text) {
    printText(text);
    printNewline();
}

void newlineIfNeeded() {
    if (getColumn() != 0) printNewline();
}

void setColor(std::uint8_t attribute) {
    if (doorState.graphicsMode == 0 || doorState.displayOn == 0 || doorState.outputAborted != 0) {
        return;
    }
    // The local attribute changes inside buildColorSequence; the local
    // screen never sees the sequence itself.
    char sequence[POSITION_SEQUENCE_SIZE];
    if (buildColorSequence(sequence, attribute) != 0) {
        sendRemote(sequence);
    }
}

void setInputColor() { setColor(doorState.inputColor); }

void printColoredLine(const char* text, std::uint8_t attribute) {
    const std::uint8_t saved = getAttribute();
    setColor(attribute);
    newlineIfNeeded();
    printWithMacros(text);
    printNewline();
    setColor(saved);
}

void clearDisplay() {
    if (doorState.displayOn == 0 || doorState.outputAborted != 0) {
        return;
    }
    sendRemote(doorState.ansiControl != 0 ? "\x1b[2J\x1b[H" : "\f");
    // The local window always takes the ANSI form.
    writeScreen("\x1b[2J\x1b[H");
    doorState.lineCount = 0;
}

void ringBell() {
    sendRemote("\a");
    if (doorState.pageBell != 0) {
        playTone(BELL_HZ, BELL_UNITS);
    }
}

void eraseBack(std::uint16_t count) {
    if (doorState.ansiControl != 0) {
        if (count == 0) {
            printText("\x1b[K");
        } else {
            printCountSequence("\x1b[%dD\x1b[K", count);
        }
        return;
    }
    printRepeated("\b \b", count);
}

int cursorLeft(std::uint16_t count) {
    if (count == 0) return 0;
    if (doorState.ansiControl != 0) {
        printCountSequence("\x1b[%dD", count);
    } else {
        printRepeated("\b", count);
    }
    return 0;
}

void cursorRight(std::uint16_t count) {
    if (count == 0) return;
    printCountSequence("\x1b[%dC", count);
}

int eraseToEol() {
    if (doorState.ansiControl != 0) {
        printText("\x1b[K");
        return 0;
    }
    const int column = getColumn();
    if (column >= SCREEN_LAST_COLUMN) return 0;
    const auto n = static_cast<std::uint16_t>(SCREEN_LAST_COLUMN - column);
    printRepeated(" ", n);
    printRepeated("\b", n);
    return 0;
}

void moveCursor(std::uint8_t column, std::uint8_t row) {
    char sequence[POSITION_SEQUENCE_SIZE];
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
    printText(sequence);
}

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

void morePrompt(int mode) {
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

void resetOutputFlags() {
    doorState.nonStop = 0;
    doorState.outputAborted = 0;
    doorState.autoMore = 0;
}

void setPaging(std::uint16_t mode) {
    bool on = false;
    switch (mode) {
        case PAGING_UNLESS_NONSTOP:
            on = doorState.nonStop == 0;
            break;
        case PAGING_OFF:
            on = false;
            break;
        case PAGING_FORCE_ON:
            restartInactivityTimer();
            on = true;
            break;
        default:
            return;
    }
    if (on) {
        doorState.pagingOn = 1;
        doorState.lineCount = 0;
    } else {
        doorState.pagingOn = 0;
        doorState.inactivityArmed = 0;
    }
}

int printerWrite(const void* buffer, std::uint16_t length) {
    const int printer = qvxConfig.printerPort;
    if (printer < 1 || printer > 3 || doorState.printerHandle == 0) return -1;
    std::uint8_t status = printerStatus(printer);
    if ((status & printer_status::OUT_OF_PAPER) != 0) return -1;
    if ((status & printer_status::NOT_BUSY) == 0) {
        startTimer(TIMER_WAIT, PRINTER_WAIT_TICKS);
        while ((status & printer_status::NOT_BUSY) == 0) {
            if (timerRemaining(TIMER_WAIT) <= 0) return -1;
            giveTimeSlice();
            giveTimeSlice();
            status = printerStatus(printer);
        }
    }
    const std::int32_t written = writeFile(doorState.printerHandle, buffer, length);
    return written == length ? 0 : -1;
}

void helpHook(std::uint16_t topic) { (void)topic; }
