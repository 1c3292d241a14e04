// A snapshot of the text screen: the cells of screen memory and the cursor, as
// the BIOS data area describes them, in a form that leaves the PC: the console
// socket's SCREEN message, the local screen's recording, a watcher's picture.
//
// The drawing of a snapshot for a terminal that takes ANSI (CP437 as UTF-8,
// PC attributes as SGR colours) is here too, so that everything that shows a
// snapshot outside the host console draws it one way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host_console.h"

namespace pc {

struct ScreenSnapshot {
    int rows = 25, columns = 80;
    bool mono = false;                 // MDA attributes (mode 7)
    int cursorRow = 0, cursorColumn = 0;
    bool cursorShown = true;
    std::array<std::uint8_t, CONSOLE_MAX_CELLS * 2> cells{};   // character, attribute; row by row

    std::uint8_t character(int row, int column) const { return cells[(row * columns + column) * 2]; }
    std::uint8_t attribute(int row, int column) const { return cells[(row * columns + column) * 2 + 1]; }
};

bool operator==(const ScreenSnapshot& a, const ScreenSnapshot& b);

// The screen as the BIOS data area describes it now. False in a graphics mode
// (nothing taken: the last text picture stands).
bool takeScreenSnapshot(ScreenSnapshot& out);

// The console socket's SCREEN payload of a snapshot, and back. Decoding
// refuses a payload whose sizes do not add up.
std::size_t encodeScreenPayload(const ScreenSnapshot& s, std::uint8_t* out, std::size_t capacity);
bool decodeScreenPayload(const std::uint8_t* payload, std::size_t length, ScreenSnapshot& out);

// Puts a snapshot into this PC's screen memory and BIOS data area (colour text
// mode 3, or mode 7 for a monochrome one), with `extraRows` blank rows below
// it; a viewer draws it with the host console from there.
void showScreenSnapshot(const ScreenSnapshot& s, int extraRows);

// The snapshot as a terminal draws it: cells as UTF-8 (NUL as a blank), PC
// attributes as SGR in the form ANSI-BBS terminals take (0, 1 bold for the
// bright foreground, 5 blink, 30-37 and 40-47), then the cursor. With
// `before` of the same size only the cells that differ are sent; without,
// the screen is cleared and drawn whole.
std::string snapshotAsAnsi(const ScreenSnapshot& now, const ScreenSnapshot* before);

}  // namespace pc
