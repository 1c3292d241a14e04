// The local screen writer's calls: writeScreen (whose terminal is
// screen/window_writer.cpp), the cursor and attribute, the SGR sequence
// behind setColor, redirection into a memory copy, and the direct
// operations on screen memory.
#include "screen/screen_writer.h"

#include "platform/machine.h"
#include "screen/ansi_parser_internal.h"
#include "screen/cell_store_internal.h"
#include "screen/console.h"
#include "screen/window_writer_internal.h"
#include "util/program_state.h"

// Draws into whatever text memory videoInfo.screen points at, with the cursor, attribute and
// window height shared through screenWriter. writeScreen passes text to the window writer and then
// brings the BIOS cursor up to date, while the direct operations compute cell offsets themselves
// and leave the writer's cursor alone. Redirection swaps videoInfo.screen and snowCheck, so the
// same drawing code fills a memory copy until endRedirect swaps them back. A nonzero snowCheck
// selects the slower path, in which single cells wait for the display and clears go through the
// BIOS.
PROGRAM_STATE(ScreenWriter, screenWriter);
PROGRAM_STATE(ScreenWriterHooks, screenWriterHooks);

const std::uint16_t ROW_OFFSETS[SCREEN_MAX_ROWS] = {
#define ROW(r) static_cast<std::uint16_t>((r) * SCREEN_ROW_BYTES)
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),
    ROW(10), ROW(11), ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19),
    ROW(20), ROW(21), ROW(22), ROW(23), ROW(24), ROW(25), ROW(26), ROW(27), ROW(28), ROW(29),
    ROW(30), ROW(31), ROW(32), ROW(33), ROW(34), ROW(35), ROW(36), ROW(37), ROW(38), ROW(39),
    ROW(40), ROW(41), ROW(42), ROW(43), ROW(44), ROW(45), ROW(46), ROW(47), ROW(48), ROW(49),
    ROW(50), ROW(51), ROW(52), ROW(53), ROW(54), ROW(55), ROW(56), ROW(57), ROW(58), ROW(59),
#undef ROW
};

// SGR_TABLE is the parser's: screen/ansi_parser.cpp.

const CursorLines CURSOR_SHAPES[3][4] = {
    {{0x20, 0x00}, {0x0B, 0x0C}, {0x00, 0x0D}, {0x07, 0x0D}},   // MDA: 14 scan lines
    {{0x20, 0x00}, {0x06, 0x07}, {0x00, 0x07}, {0x03, 0x07}},   // CGA, MCGA: 8 lines
    {{0x20, 0x00}, {0x06, 0x07}, {0x00, 0x07}, {0x03, 0x07}},   // EGA, VGA: the BIOS maps 8 lines to its font
};

using screen_detail::biosScroll;
using screen_detail::byPair;
using screen_detail::cellAt;
using screen_detail::DEFAULT_ATTRIBUTE;
using screen_detail::ESC;
using screen_detail::fillCells;
using screen_detail::LAST_COLUMN;
using screen_detail::LAST_SCREEN_ROW;
using screen_detail::MAX_SCREEN_CELLS;
using screen_detail::storeCell;
using screen_detail::waitForDisplayInactive;

namespace {

namespace bios {
// INT 10h function numbers; byPair puts them in the high byte of AX, which is AH.
inline constexpr std::uint8_t SET_CURSOR_SHAPE = 0x01;
inline constexpr std::uint8_t SET_CURSOR = 0x02;
inline constexpr std::uint8_t READ_CURSOR = 0x03;
}  // namespace bios

// The window's rows while a call of writeScreen runs. A redirect copy holds
// only the 25 rows of a screen, so a taller window is cut to those there.
std::uint8_t activeBottomRow() {
    std::uint8_t bottom = screenWriter.bottomRow;
    if (bottom >= MAX_WINDOW_ROWS) bottom = MAX_WINDOW_ROWS - 1;
    // The copy ends after SCREEN_BYTES, so a 50-row window (bottom row 49) would otherwise be
    // written past the caller's buffer.
    if (screenWriter.redirected != 0 && bottom > LAST_SCREEN_ROW) bottom = LAST_SCREEN_ROW;
    return bottom;
}

}  // namespace

// Zero must become 1 before the subtraction, or bottomRow would wrap to 255. A request for 200
// rows becomes 59: bottomRow 58, windowBytes 9440. The cursor is not moved here, even if it now
// lies below the window.
void setWindowRows(std::uint8_t rows) {
    if (rows == 0) rows = 1;
    if (rows > MAX_WINDOW_ROWS) rows = MAX_WINDOW_ROWS;
    screenWriter.bottomRow = static_cast<std::uint8_t>(rows - 1);
    screenWriter.windowBytes = static_cast<std::uint16_t>(rows * SCREEN_ROW_BYTES);
}

void writeScreen(const char* text) {
    if (text == nullptr) return;
    const std::uint8_t entryRow = screenWriter.cursorRow;
    const std::uint8_t entryColumn = screenWriter.cursorColumn;
    screen_detail::writeWindow(videoInfo.screen, videoInfo.snowCheck != 0, activeBottomRow(), reinterpret_cast<const std::uint8_t*>(text));
    // Text that only changes the attribute costs no BIOS call. While redirected the hardware
    // cursor stays put, and endRedirect catches it up.
    if (screenWriter.redirected == 0 &&
        (screenWriter.cursorRow != entryRow || screenWriter.cursorColumn != entryColumn)) {
        setBiosCursor(screenWriter.cursorColumn, screenWriter.cursorRow);
    }
}

std::uint8_t getAttribute() { return screenWriter.attribute; }
void setAttribute(std::uint8_t attribute) { screenWriter.attribute = attribute; }
std::uint8_t getColumn() { return screenWriter.cursorColumn; }
std::uint8_t getRow() { return screenWriter.cursorRow; }

// The values are stored unclamped; a position outside the window is pulled inside when writeScreen
// next writes.
void setCursor(std::uint8_t column, std::uint8_t row) {
    screenWriter.cursorColumn = column;
    screenWriter.cursorRow = row;
    setBiosCursor(column, row);
}

// Compares against screenWriter.attribute, taken as the state of the caller's terminal, and
// records the new value before returning, so the caller has to send what was built. The longest
// form, with blink, background, intensity and foreground, takes 14 characters and the NUL, which
// fits the 16-byte buffer.
int buildColorSequence(char* buffer, std::uint8_t newAttribute) {
    std::uint8_t old = screenWriter.attribute;
    if (newAttribute == old) return 0;
    int n = 0;
    buffer[n++] = static_cast<char>(ESC);
    buffer[n++] = '[';
    if (newAttribute == 0x70) {
        // Reverse video in one parameter; the caller's terminal keeps its
        // intensity and blink, as the local SGR 7 does.
        buffer[n++] = '7';
    } else {
        std::uint8_t newForeground = newAttribute & 0x0F;
        std::uint8_t newBackground = newAttribute >> 4;
        // The foreground parameters cannot switch intensity off, so going from bright to dark,
        // such as 0x0F to 0x07, needs the 0 parameter. Any change in the high nibble, blink
        // included, also starts from a reset.
        const bool reset = old == 0 || (old >> 4) != newBackground || ((old & 0x0F) >= 8 && newForeground < 8);
        if (reset) {
            buffer[n++] = '0';
            buffer[n++] = ';';
            // After the 0 parameter the terminal is at the default, so the foreground is compared
            // with that. For 0x07 to 0x1F the result is 0;44;1;37: reset, blue background,
            // intensity, white.
            old = DEFAULT_ATTRIBUTE;
            if (newBackground != 0) {
                if (newBackground >= 8) {
                    buffer[n++] = '5';
                    buffer[n++] = ';';
                    newBackground = static_cast<std::uint8_t>(newBackground - 8);
                }
                buffer[n++] = '4';
                buffer[n++] = ANSI_COLOR_DIGITS[newBackground];
                buffer[n++] = ';';
            }
        }
        const std::uint8_t oldForeground = old & 0x0F;
        // Without a reset the backgrounds are equal, so equal foregrounds would mean equal
        // attributes, and that case has already returned 0. For 0x1F to 0x17 the text so far is
        // 0;44; and loses its last character.
        if (oldForeground == newForeground) {
            --n;   // only after a reset: drop its trailing semicolon
        } else {
            if (newForeground >= 8) {
                if (oldForeground < 8) {
                    buffer[n++] = '1';
                    buffer[n++] = ';';
                }
                // Brings the colour into 0 to 7, the range ANSI_COLOR_DIGITS covers.
                newForeground = static_cast<std::uint8_t>(newForeground - 8);
            }
            buffer[n++] = '3';
            buffer[n++] = ANSI_COLOR_DIGITS[newForeground];
        }
    }
    buffer[n++] = 'm';
    buffer[n] = '\0';
    screenWriter.attribute = newAttribute;
    return 1;
}

void beginRedirect(pc::FarPtr buffer) {
    // A second redirect would take the first copy for the real screen and
    // lose the real one for good.
    if (screenWriter.redirected != 0) return;
    // The copy and the blanking both work through videoInfo.screen, so they must come before the
    // pointer is switched.
    saveScreen(buffer);
    // Blanks two rows below the window as well: a 10-row window clears rows 0 to 11, a 25-row one
    // stops at the last screen row.
    const int lastRow = screenWriter.bottomRow + 2 > LAST_SCREEN_ROW ? LAST_SCREEN_ROW : screenWriter.bottomRow + 2;
    clearRect(0, 0, LAST_COLUMN, static_cast<std::uint8_t>(lastRow), 0x00);
    screenWriter.savedScreen = videoInfo.screen;
    screenWriter.savedSnowCheck = videoInfo.snowCheck;
    videoInfo.screen = buffer;
    // Besides saving the waits, zero keeps clears off the BIOS path, which would act on the real
    // display instead of the copy.
    videoInfo.snowCheck = 0;
    screenWriter.redirected = 1;
}

void endRedirect(pc::FarPtr buffer) {
    // Without a redirect there is no real screen saved to go back to.
    if (screenWriter.redirected == 0) return;
    // The real screen has to be back in place first, since restoreScreen copies into
    // videoInfo.screen. The buffer should be the one given to beginRedirect, as its contents
    // become the visible screen.
    videoInfo.screen = screenWriter.savedScreen;
    videoInfo.snowCheck = screenWriter.savedSnowCheck;
    restoreScreen(buffer);
    setBiosCursor(screenWriter.cursorColumn, screenWriter.cursorRow);
    screenWriter.redirected = 0;
}

void clearScreen() { clearScreenWith(DEFAULT_ATTRIBUTE); }

void clearScreenWith(std::uint8_t attribute) {
    if (videoInfo.screen.isNull()) return;
    if (videoInfo.snowCheck != 0) {
        // A scroll count of 0 tells the BIOS to blank the whole rectangle.
        biosScroll(0, attribute, 0, 0, LAST_COLUMN, videoInfo.rows);
        return;
    }
    fillCells(videoInfo.screen, 0, SCREEN_CELLS, attribute);
}

void clearRect(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom, std::uint8_t attribute) {
    if (videoInfo.screen.isNull()) return;
    if (videoInfo.snowCheck != 0) {
        biosScroll(0, attribute, left, top, right, bottom);
        return;
    }
    // Corners past the screen mean its edge, as they do to the BIOS.
    const std::uint8_t lastRow = screenWriter.redirected != 0 ? LAST_SCREEN_ROW : SCREEN_MAX_ROWS - 1;
    if (right > LAST_COLUMN) right = LAST_COLUMN;
    if (bottom > lastRow) bottom = lastRow;
    // An inverted rectangle is empty; returning here also keeps the unsigned cell counts below
    // from wrapping.
    if (left > right || top > bottom) return;
    const pc::FarPtr screen = videoInfo.screen;
    // Full-width rows are contiguous in memory, so one fill does them all: rows 6 to 7 are 160
    // cells from byte 960.
    if (left == 0 && right == LAST_COLUMN) {
        fillCells(screen, ROW_OFFSETS[top], static_cast<std::uint32_t>(bottom - top + 1) * SCREEN_COLUMNS, attribute);
        return;
    }
    for (int row = top; row <= bottom; ++row) {
        fillCells(screen, ROW_OFFSETS[row] + 2u * left, static_cast<std::uint32_t>(right - left + 1), attribute);
    }
}

// Each byte is stored as a cell, control characters and ESC included. From column 78 of row 2 the
// first cell is 238, so the third character lands at column 0 of row 3.
void writeTextAt(std::uint8_t column, std::uint8_t row, const char* text, std::uint8_t attribute) {
    if (videoInfo.screen.isNull()) return;
    if (text == nullptr) return;
    const pc::FarPtr screen = videoInfo.screen;
    const bool snow = videoInfo.snowCheck != 0;
    // The text runs on past the end of a row but never past screen memory.
    const std::uint32_t limit = screenWriter.redirected != 0 ? SCREEN_CELLS : MAX_SCREEN_CELLS;
    std::uint32_t cell = static_cast<std::uint32_t>(row) * SCREEN_COLUMNS + column;
    for (const char* p = text; *p != '\0' && cell < limit; ++p, ++cell) {
        if (snow) waitForDisplayInactive();
        storeCell(screen, 2 * cell, static_cast<std::uint8_t>(*p), attribute);
    }
}

// Copies character and attribute together as one word, 2000 in all, and silently does nothing if
// either pointer is null. During a redirect the source is the memory copy.
void saveScreen(pc::FarPtr buffer) {
    if (videoInfo.screen.isNull() || buffer.isNull()) return;
    const pc::FarPtr screen = videoInfo.screen;
    const bool snow = videoInfo.snowCheck != 0;
    for (std::uint32_t rel = 0; rel < SCREEN_BYTES; rel += 2) {
        if (snow) waitForDisplayInactive();
        pc::poke16(cellAt(buffer, rel), pc::peek16(cellAt(screen, rel)));
    }
}

// Overwrites all 25 rows, so the buffer must already hold a full image from saveScreen. Neither
// the cursor nor the attribute is restored.
void restoreScreen(pc::FarPtr buffer) {
    if (videoInfo.screen.isNull() || buffer.isNull()) return;
    const pc::FarPtr screen = videoInfo.screen;
    const bool snow = videoInfo.snowCheck != 0;
    for (std::uint32_t rel = 0; rel < SCREEN_BYTES; rel += 2) {
        if (snow) waitForDisplayInactive();
        pc::poke16(cellAt(screen, rel), pc::peek16(cellAt(buffer, rel)));
    }
}

namespace {
int displayGroup() {
    const int group = videoInfo.notMda + videoInfo.isEgaVga;
    // The cap keeps the index inside the three rows of CURSOR_SHAPES should a flag hold more than
    // 1.
    return group > 2 ? 2 : group;
}
}  // namespace

void setCursorShape(std::uint8_t shape) {
    if (shape > CURSOR_HALF) return;
    const CursorLines lines = CURSOR_SHAPES[displayGroup()][shape];
    // The start line travels in CH and the end line in CL, so the CGA underline is CX = 0x0607.
    videoBiosCall(byPair(bios::SET_CURSOR_SHAPE, 0), 0, byPair(lines.start, lines.end));
}

// Matches the scan lines the BIOS reports against the current display group only. An unlisted pair
// reads as the underline, so saving and restoring a shape through these two calls does not
// preserve it.
std::uint8_t getCursorShape() {
    const pc::Registers regs = videoBiosCall(byPair(bios::READ_CURSOR, 0));
    const CursorLines* shapes = CURSOR_SHAPES[displayGroup()];
    // The signed int lets the count pass below 0 and end the loop.
    for (int shape = CURSOR_HALF; shape >= CURSOR_HIDDEN; --shape) {
        if (regs.ch() == shapes[shape].start && regs.cl() == shapes[shape].end) return static_cast<std::uint8_t>(shape);
    }
    return CURSOR_UNDERLINE;
}

// Moves only the hardware cursor on page 0; screenWriter keeps its own position. The row goes in
// the high byte: column 6, row 1 is DX = 0x0106.
void setBiosCursor(std::uint8_t column, std::uint8_t row) {
    videoBiosCall(byPair(bios::SET_CURSOR, 0), 0, 0, byPair(row, column));
}

// Can differ from getRow(), for instance after redirected writing has moved only the writer's
// cursor.
std::uint8_t getBiosCursorRow() { return videoBiosCall(byPair(bios::READ_CURSOR, 0)).dh(); }
