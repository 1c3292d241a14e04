// DoorState: the flags about the session that the door library's modules
// share. Only the record lives here, so that the comm session, the session
// monitor and the door exit can read and set the flags without reaching
// into the output layer, which owns them.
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
