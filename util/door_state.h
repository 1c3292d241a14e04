// DoorState: the shared caller state. Every layer of the library reads it;
// it lives at the bottom so that each can. Who may write which field (the
// layers the fields' comments name; no other module writes them):
// - door start-up (door/) sets up every field for the session; door exit and
//   the DOS shell take the checks and the carrier flag back at their ends.
// - the exchange record's reader (host/qvx_sys) takes the caller over:
//   commMode, graphicsMode, ansiControl, pageBell; host/users_sys the page
//   length (linesPerPage).
// - the output layer (terminal/) owns the paging and abort flags it works by:
//   outputAborted, pagingOn, lineCount, nonStop, autoMore; the macros and text
//   display of host/ switch abort and auto-more for what they show.
// - the comm session (comm/) and the key readers and monitor (session/) set
//   carrierLost when they act on a lost carrier; the key readers and the
//   ANSI probe set ansiControl on a cursor-position report.
// - the session monitor and line input (session/) own the checks they run:
//   the time-limit and keyboard checks' flags, the warning, the chat, the
//   remote query's latch, and displayOn while the local display is switched.
#pragma once

#include <cstdint>

// Who is on the other end. The values are those the host's exchange file and
// the door's start-up use.
enum class CommMode : std::uint16_t {
    None = 0,    // no caller yet
    Local = 1,   // local use at the console
    Remote = 2,  // a caller on the modem
};

struct DoorState {
    std::uint8_t displayOn = 0;        // door output enabled at all
    std::uint8_t outputAborted = 0;    // the caller aborted the current output
    std::uint8_t pagingOn = 0;
    std::uint8_t lineCount = 0;
    std::uint8_t nonStop = 0;
    std::uint8_t autoMore = 0;
    std::uint8_t linesPerPage = 0;
    std::uint8_t allowAbort = 0;
    std::uint8_t inputColor = 0;
    std::uint8_t windowRows = 0;
    std::uint8_t graphicsMode = 0;
    std::uint8_t ansiControl = 0;
    std::uint8_t pageBell = 0;
    CommMode commMode = CommMode::None;
    std::uint8_t carrierLost = 0;
    // The keyboard time-out in ticks: up to 255 minutes, more than 16 bits
    // hold, so it has the width the tick timers take.
    std::int32_t inactivityTicks = 0;
    std::uint8_t inactivityArmed = 0;   // getKey enforces the keyboard time-out
    std::uint8_t timeLimitCheckOn = 0;  // the session time limit is enforced
    char warningDigit = 0;              // '3', '2' or '1' while a minutes-left warning waits; 0 otherwise
    std::uint8_t warningShowing = 0;    // re-entry guard of showTimeWarning
    std::uint8_t inChat = 0;            // a sysop chat is running
    std::uint8_t escLatch = 0;          // the caller's terminal sent the first half of the remote query
    std::uint16_t printerHandle = 0;
};
extern DoorState doorState;
