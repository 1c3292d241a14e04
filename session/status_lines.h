// The sysop's status lines: two reverse-video rows at the bottom of the local
// screen, written straight into screen memory and never sent to the caller.
// Several pages; Alt-H steps through them, and page 3, the default, also
// carries live fields refreshed on every drawing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc_attributes.h"
#include "comm/tick_timer.h"

inline constexpr std::uint8_t STATUS_TEXT_ATTRIBUTE = attr::INVERSE;
inline constexpr std::uint8_t STATUS_SYSOP_LETTER_ATTRIBUTE = 0xF0;
inline constexpr std::uint16_t STATUS_DEFAULT_PAGE = 3;
inline constexpr std::int32_t STATUS_FALLBACK_TICKS = TICKS_PER_30_SECONDS;
inline constexpr std::size_t STATUS_TEXT_SIZE = 81;
inline constexpr std::size_t DOOR_NAME_SIZE = 41;
// Page 5 never shows the caller's password: this mask stands in its place,
// the same length whatever the password is, so not even its length shows.
inline constexpr char STATUS_PASSWORD_MASK[] = "********";

// The attribute sets door start-up chooses for a monochrome or a colour
// adapter; entries 8 (node number, memory) and 9 (handle) are used here.
inline constexpr std::uint8_t MONO_STATUS_COLORS[10] = {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07};
inline constexpr std::uint8_t COLOR_STATUS_COLORS[10] = {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x4E, 0x1E};

struct StatusLines {
    std::uint16_t statusPage = 0;        // 0 none (status lines off), 1 to 6
    std::uint16_t lastStatusPage = 0;    // page drawn last; 0 forces a full redraw
    std::uint8_t statusRow1 = 0;
    std::uint8_t statusRow2 = 0;
    const std::uint8_t* statusColors = COLOR_STATUS_COLORS;
    char doorName[DOOR_NAME_SIZE] = {};  // the door's own name, ending at column 63 of page 3
};
extern StatusLines statusLines;

void drawStatusLine();
void resetStatusLine();
// Alt-H: 3 -> 2 -> 5 -> 4 -> 6 -> 3 (4 -> 3 without a comm port); page 1 is
// only redrawn, page 0 left alone.
void nextStatusPage();
// The two texts of page 6, into buffers of STATUS_TEXT_SIZE.
void formatModemStatus(char* buffer);
void formatCarrierStatus(char* buffer);
