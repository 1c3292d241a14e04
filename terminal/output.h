// The output layer: every text the door shows goes to the caller through the
// modem and to the sysop's local screen alike. Owns the door's output flags
// (`DoorState`, declared in door_state.h), the line count of the more prompt,
// colours, the cursor helpers with and without ANSI, the ANSI probe and the
// printer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/door_state.h"
#include "comm/tick_timer.h"

// The output layer's own state beside the shared DoorState flags.
inline constexpr std::size_t REMOTE_PIECE = 1024;   // a send may not reach the ring size

struct OutputState {
    // A more prompt is on the line. The prompt's own record may hold @MORE@
    // or @WAIT@, which would otherwise ask again inside the prompt without end.
    std::uint8_t inMorePrompt = 0;
    // What sendRemote was given while a RemoteHold stands (see below).
    std::uint8_t holds = 0;
    std::uint8_t sendingHeld = 0;   // sendHeldRemote is in its send: a send from there goes at once
    std::uint16_t heldLength = 0;
    char held[REMOTE_PIECE] = {};
};
extern OutputState outputState;

// setPaging modes; any other mode changes nothing.
inline constexpr std::uint16_t PAGING_UNLESS_NONSTOP = 0;
inline constexpr std::uint16_t PAGING_OFF = 1;
inline constexpr std::uint16_t PAGING_FORCE_ON = 2;

// morePrompt modes.
inline constexpr int MORE_ASK = 0;          // QVXTEXT 196: Y, N, NS ...
inline constexpr int MORE_WAIT_ENTER = 1;   // QVXTEXT 418: only Enter

inline constexpr std::uint16_t RECORD_MORE_PROMPT = 196;
inline constexpr std::uint16_t RECORD_WAIT_PROMPT = 418;

// The ANSI probe: ESC, blank, F, three "\b \b" groups, the cursor-position
// request and four more groups, so that a terminal that prints the escape
// bytes is left clean.
inline constexpr char ANSI_PROBE[] = "\x1b F\b \b\b \b\b \b\x1b[6n\b \b\b \b\b \b\b \b";
// How long detectAnsi waits for the cursor-position report once the probe
// has left the modem: two seconds is ample for a terminal that answers.
inline constexpr std::int16_t ANSI_REPLY_TICKS = 36;
inline constexpr int TIMER_ANSI_REPLY = 7;   // a spare tick-timer slot

// Cursor counts beyond what the 10-byte sequence buffers hold are cut here.
inline constexpr std::uint16_t MAX_CURSOR_COUNT = 999;

// BIOS printer status bits (INT 17h function 2).
namespace printer_status {
inline constexpr std::uint8_t OUT_OF_PAPER = 0x20;
inline constexpr std::uint8_t NOT_BUSY = 0x80;
}  // namespace printer_status
inline constexpr std::int32_t PRINTER_WAIT_TICKS = TICKS_PER_10_SECONDS;

void printText(const char* text);
void sendRemote(const char* text);
// While a RemoteHold stands, sendRemote keeps what it is given and sends it
// as one block when the outermost hold ends, when REMOTE_PIECE bytes are
// held, or at sendHeldRemote: a line of text with its colour changes costs
// the modem one send instead of one per piece. The caller gets the same
// bytes in the same order; only the local screen may be ahead of it until
// the hold ends. A hold is for output alone: before anything that waits for
// the caller or acts on the line (a prompt, a pause, a purge), send what is
// held. A hold left by an exception drops what it held.
class RemoteHold {
public:
    RemoteHold();
    ~RemoteHold();
    RemoteHold(const RemoteHold&) = delete;
    RemoteHold& operator=(const RemoteHold&) = delete;

private:
    int exceptions_;
};
void sendHeldRemote();
void printNewline();
// What printNewline does once its CR LF is out (the session poll, the line
// count and the more prompt, the inactivity timer), for a caller that sent
// the CR LF with the line's text.
void lineEnded();
void printLine(const char* text);
void newlineIfNeeded();
// No colour at all for a caller without graphics; the local attribute is set
// directly and the local screen never sees the sequence.
void setColor(std::uint8_t attribute);
void setInputColor();
void clearDisplay();
void ringBell();
// The cursor helpers. A count of 0 sends no movement at all: an ANSI terminal
// reads ESC [ 0 D as one column, while the local writer moves by none, and the
// two screens would part. Counts above 999 are taken as 999.
void eraseBack(std::uint16_t count);
int cursorLeft(std::uint16_t count);
void cursorRight(std::uint16_t count);
int eraseToEol();
void moveCursor(std::uint8_t column, std::uint8_t row);
// The more prompt (askMore of session/output_prompts.h once door start-up
// has installed it; without it a full page goes on unasked).
void morePrompt(int mode);
void resetOutputFlags();
void setPaging(std::uint16_t mode);

// The session above the output layer: a line's end polls the session
// monitor (the sysop's keys, the caller's pause and abort, the time checks)
// and a full page asks the more prompt. Door start-up installs both.
struct OutputHooks {
    void (*poll)() = nullptr;
    void (*pageFull)(int mode) = nullptr;
};
extern OutputHooks outputHooks;
void helpHook(std::uint16_t topic);
