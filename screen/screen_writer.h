// The local screen writer: text, control characters and the door's own ANSI
// sequences written straight into text screen memory (VideoInfo.screen), a
// scrolling window, the attribute-to-ANSI converter behind setColor, the
// redirection of all screen output into a memory copy, and the small direct
// video operations (clears, rectangles, positioned text, whole-screen copies,
// the cursor shape).
#pragma once

#include <cstdint>

#include "platform/machine.h"

inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_MAX_ROWS = 60;        // rows screen memory may have (50-line VGA and a little)
inline constexpr int SCREEN_ROW_BYTES = 160;
inline constexpr int SCREEN_CELLS = 2000;         // 80 x 25: what clears and whole-screen copies cover
inline constexpr int SCREEN_BYTES = 4000;
inline constexpr std::uint8_t MAX_WINDOW_ROWS = 59;

inline constexpr std::uint8_t CURSOR_HIDDEN = 0;
inline constexpr std::uint8_t CURSOR_UNDERLINE = 1;
inline constexpr std::uint8_t CURSOR_BLOCK = 2;
inline constexpr std::uint8_t CURSOR_HALF = 3;

// Byte offset of each row's first cell.
extern const std::uint16_t ROW_OFFSETS[SCREEN_MAX_ROWS];
// The ANSI colour digit of each PC colour: PC colours count blue = 1, red = 4,
// ANSI ones red = 1, blue = 4.
inline constexpr char ANSI_COLOR_DIGITS[9] = "04261537";

// One SGR parameter: new attribute = (old AND mask) OR value. FFh, FFh is a
// parameter the writer ignores.
struct SgrEntry {
    std::uint8_t mask;
    std::uint8_t value;
};
inline constexpr int SGR_TABLE_SIZE = 48;
extern const SgrEntry SGR_TABLE[SGR_TABLE_SIZE];

// Start and end scan line of each cursor shape, per display group
// (notMda + isEgaVga: 0 MDA, 1 CGA and MCGA, 2 EGA and VGA).
struct CursorLines {
    std::uint8_t start;
    std::uint8_t end;
};
extern const CursorLines CURSOR_SHAPES[3][4];

struct ScreenWriter {
    std::uint8_t redirected = 0;          // output goes to the memory copy; the hardware cursor stays
    std::uint8_t cursorRow = 0;
    std::uint8_t cursorColumn = 0;
    std::uint8_t bottomRow = 0;           // last row of the scrolling window
    std::uint8_t attribute = 0x07;
    std::uint16_t windowBytes = 0;
    std::uint8_t savedRow = 0;            // ESC [ s
    std::uint8_t savedColumn = 0;
    pc::FarPtr savedScreen{};             // the real screen while redirected
    std::uint8_t savedSnowCheck = 0;
};
extern ScreenWriter screenWriter;

// A BEL in a text is the output layer's to answer (the caller's bell, the
// page bell's tone); door start-up installs it. Without it a BEL moves
// nothing and sounds nothing.
struct ScreenWriterHooks {
    void (*bell)() = nullptr;
};
extern ScreenWriterHooks screenWriterHooks;

void setWindowRows(std::uint8_t rows);
void writeScreen(const char* text);
std::uint8_t getAttribute();
void setAttribute(std::uint8_t attribute);
std::uint8_t getColumn();
std::uint8_t getRow();
void setCursor(std::uint8_t column, std::uint8_t row);
// The SGR sequence that takes the caller's terminal from `attribute` to
// `newAttribute` (buffer of at least 16 bytes); 0 and the buffer untouched
// when nothing changes.
int buildColorSequence(char* buffer, std::uint8_t newAttribute);

void beginRedirect(pc::FarPtr buffer);   // buffer of SCREEN_BYTES
void endRedirect(pc::FarPtr buffer);

void clearScreen();
void clearScreenWith(std::uint8_t attribute);
void clearRect(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom, std::uint8_t attribute);
void writeTextAt(std::uint8_t column, std::uint8_t row, const char* text, std::uint8_t attribute);
void saveScreen(pc::FarPtr buffer);
void restoreScreen(pc::FarPtr buffer);

void setCursorShape(std::uint8_t shape);
std::uint8_t getCursorShape();
void setBiosCursor(std::uint8_t column, std::uint8_t row);
std::uint8_t getBiosCursorRow();
