// The output layer: every text the door shows goes to the caller through the
// modem and to the sysop's local screen alike. Owns the door's output flags.
#pragma once

#include <cstdint>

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
    std::uint16_t commMode = 0;        // 0 no caller yet, 1 local, 2 remote
    std::uint8_t carrierLost = 0;
    std::uint16_t inactivityTicks = 0;
    std::uint8_t inactivityArmed = 0;
    std::uint16_t printerHandle = 0;
};
extern DoorState doorState;

inline constexpr std::uint16_t COMM_NONE = 0;
inline constexpr std::uint16_t COMM_LOCAL = 1;
inline constexpr std::uint16_t COMM_REMOTE = 2;

void printText(const char* text);
void sendRemote(const char* text);
void printNewline();
void printLine(const char* text);
void setColor(std::uint8_t attribute);
void ringBell();

// Reset the module to its values at program start (tests).
void resetOutputState();
