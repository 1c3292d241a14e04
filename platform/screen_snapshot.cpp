#include "platform/screen_snapshot.h"

#include <algorithm>
#include <cstring>

#include "platform/console_protocol.h"
#include "platform/cp437.h"
#include "platform/machine.h"

namespace pc {

namespace {

constexpr std::uint8_t MODE_COLOUR_TEXT = 3;
constexpr std::uint8_t MODE_MONO_TEXT = 7;
constexpr std::uint16_t BDA_PAGE_START = 0x004E;      // word: offset of the active page
constexpr std::uint16_t CURSOR_HIDDEN_BIT = 0x2000;   // start-line bit 5 of the shape word
constexpr std::uint16_t CURSOR_NORMAL = 0x0607;
constexpr std::uint16_t CURSOR_OFF = 0x2000;

// ANSI colour numbers of the PC's (blue 1, green 2, red 4).
constexpr char ANSI_OF_PC[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

}  // namespace

bool operator==(const ScreenSnapshot& a, const ScreenSnapshot& b) {
    if (a.rows != b.rows || a.columns != b.columns || a.mono != b.mono || a.cursorRow != b.cursorRow ||
        a.cursorColumn != b.cursorColumn || a.cursorShown != b.cursorShown) {
        return false;
    }
    return std::memcmp(a.cells.data(), b.cells.data(), static_cast<std::size_t>(a.rows * a.columns * 2)) == 0;
}

// The same reading of the BIOS data area as the host console's: the rows an
// EGA or VGA BIOS keeps at 0040:0084, the columns at 0040:004A, the page start.
bool takeScreenSnapshot(ScreenSnapshot& out) {
    const std::uint8_t mode = peek8(bda::at(bda::VIDEO_MODE));
    if (!(mode <= MODE_COLOUR_TEXT || mode == MODE_MONO_TEXT)) return false;
    out.mono = mode == MODE_MONO_TEXT;
    const std::uint16_t columns = peek16(bda::at(bda::VIDEO_COLUMNS));
    out.columns = (columns == 0 || columns > CONSOLE_MAX_COLUMNS) ? CONSOLE_MAX_COLUMNS : columns;
    const std::uint8_t lastRow = peek8(bda::at(bda::LAST_ROW));
    out.rows = (lastRow >= 24 && lastRow < CONSOLE_MAX_ROWS) ? lastRow + 1 : 25;
    const std::uint16_t segment = out.mono ? MDA_SEGMENT : COLOR_SEGMENT;
    const std::uint16_t start = peek16(bda::at(BDA_PAGE_START));
    const int bytes = out.rows * out.columns * 2;
    // Straight from the image where the page does not wrap round its segment
    // (hostAddress would note the blocks as written, for the next boot to clear).
    const std::uint32_t linear = FarPtr{segment, start}.linear();
    if (start + bytes <= 0x10000) {
        std::memcpy(out.cells.data(), memory.bytes.data() + linear, static_cast<std::size_t>(bytes));
    } else {
        for (int i = 0; i < bytes; ++i) out.cells[i] = peek8(FarPtr{segment, static_cast<std::uint16_t>(start + i)});
    }
    const std::uint8_t page = peek8(bda::at(bda::ACTIVE_PAGE)) & 7;
    const std::uint16_t cursor = peek16(bda::at(static_cast<std::uint16_t>(bda::CURSOR_POSITIONS + page * 2)));
    const std::uint16_t shape = peek16(bda::at(bda::CURSOR_SHAPE));
    out.cursorRow = cursor >> 8;
    out.cursorColumn = cursor & 0xFF;
    out.cursorShown = (shape & CURSOR_HIDDEN_BIT) == 0 && out.cursorRow < out.rows && out.cursorColumn < out.columns;
    if (!out.cursorShown) out.cursorRow = out.cursorColumn = 0;
    return true;
}

std::size_t encodeScreenPayload(const ScreenSnapshot& s, std::uint8_t* out, std::size_t capacity) {
    const std::size_t cells = static_cast<std::size_t>(s.rows * s.columns) * 2;
    if (capacity < consolewire::SCREEN_HEADER_BYTES + cells) return 0;
    out[0] = static_cast<std::uint8_t>(s.rows);
    out[1] = static_cast<std::uint8_t>(s.columns);
    out[2] = static_cast<std::uint8_t>((s.mono ? consolewire::screenflag::MONO : 0) |
                                       (s.cursorShown ? consolewire::screenflag::CURSOR_SHOWN : 0));
    out[3] = static_cast<std::uint8_t>(s.cursorRow);
    out[4] = static_cast<std::uint8_t>(s.cursorColumn);
    out[5] = 0;
    std::memcpy(out + consolewire::SCREEN_HEADER_BYTES, s.cells.data(), cells);
    return consolewire::SCREEN_HEADER_BYTES + cells;
}

bool decodeScreenPayload(const std::uint8_t* payload, std::size_t length, ScreenSnapshot& out) {
    if (length < consolewire::SCREEN_HEADER_BYTES) return false;
    const int rows = payload[0], columns = payload[1];
    if (rows < 1 || rows > CONSOLE_MAX_ROWS || columns < 1 || columns > CONSOLE_MAX_COLUMNS) return false;
    const std::size_t cells = static_cast<std::size_t>(rows * columns) * 2;
    if (length != consolewire::SCREEN_HEADER_BYTES + cells) return false;
    out.rows = rows;
    out.columns = columns;
    out.mono = (payload[2] & consolewire::screenflag::MONO) != 0;
    out.cursorShown = (payload[2] & consolewire::screenflag::CURSOR_SHOWN) != 0;
    out.cursorRow = payload[3];
    out.cursorColumn = payload[4];
    if (out.cursorRow >= rows || out.cursorColumn >= columns) out.cursorShown = false;
    std::memcpy(out.cells.data(), payload + consolewire::SCREEN_HEADER_BYTES, cells);
    return true;
}

void showScreenSnapshot(const ScreenSnapshot& s, int extraRows) {
    const int rows = std::min(s.rows + std::max(extraRows, 0), CONSOLE_MAX_ROWS);
    poke8(bda::at(bda::VIDEO_MODE), s.mono ? MODE_MONO_TEXT : MODE_COLOUR_TEXT);
    poke16(bda::at(bda::VIDEO_COLUMNS), static_cast<std::uint16_t>(s.columns));
    // Rows below 25 have no BIOS form; they show as 25 with the rest blank.
    poke8(bda::at(bda::LAST_ROW), static_cast<std::uint8_t>(std::max(rows, 25) - 1));
    poke16(bda::at(BDA_PAGE_START), 0);
    poke8(bda::at(bda::ACTIVE_PAGE), 0);
    poke16(bda::at(bda::CURSOR_POSITIONS), static_cast<std::uint16_t>((s.cursorRow << 8) | s.cursorColumn));
    poke16(bda::at(bda::CURSOR_SHAPE), s.cursorShown ? CURSOR_NORMAL : CURSOR_OFF);
    const std::uint16_t segment = s.mono ? MDA_SEGMENT : COLOR_SEGMENT;
    const int shown = s.rows * s.columns * 2;
    for (int i = 0; i < std::max(rows, 25) * s.columns * 2; i += 2) {
        poke8(FarPtr{segment, static_cast<std::uint16_t>(i)}, i < shown ? s.cells[i] : ' ');
        poke8(FarPtr{segment, static_cast<std::uint16_t>(i + 1)}, i < shown ? s.cells[i + 1] : 0x07);
    }
}

namespace {

void appendSgr(std::string& out, std::uint8_t attribute, bool mono) {
    out += "\x1b[0";
    if (mono) {
        // The MDA: intense, underline (01h), reverse (70h), nothing shown (00h).
        if (attribute & 0x08) out += ";1";
        if (attribute & 0x80) out += ";5";
        if ((attribute & 0x77) == 0x70) out += ";7";
        else if ((attribute & 0x07) == 0x01) out += ";4";
        out += 'm';
        return;
    }
    if (attribute & 0x08) out += ";1";
    if (attribute & 0x80) out += ";5";
    out += ";3";
    out += ANSI_OF_PC[attribute & 7];
    out += ";4";
    out += ANSI_OF_PC[(attribute >> 4) & 7];
    out += 'm';
}

void appendMove(std::string& out, int row, int column) {
    out += "\x1b[";
    out += std::to_string(row + 1);
    out += ';';
    out += std::to_string(column + 1);
    out += 'H';
}

}  // namespace

std::string snapshotAsAnsi(const ScreenSnapshot& now, const ScreenSnapshot* before) {
    std::string out;
    const bool whole = before == nullptr || before->rows != now.rows || before->columns != now.columns ||
                       before->mono != now.mono;
    if (whole) out += "\x1b[0m\x1b[2J";
    int lastAttribute = -1;
    int atRow = -1, atColumn = -1;   // where the terminal's cursor stands after the last cell sent
    for (int row = 0; row < now.rows; ++row) {
        for (int column = 0; column < now.columns; ++column) {
            std::uint8_t character = now.character(row, column);
            const std::uint8_t attribute = now.attribute(row, column);
            if (!whole && before->character(row, column) == character && before->attribute(row, column) == attribute) {
                continue;
            }
            // The bottom right cell is left alone: writing it would scroll
            // a terminal that wraps at once (and every ANSI-BBS one does).
            if (row == now.rows - 1 && column == now.columns - 1) continue;
            if (row != atRow || column != atColumn) appendMove(out, row, column);
            if (attribute != lastAttribute) {
                appendSgr(out, attribute, now.mono);
                lastAttribute = attribute;
            }
            if (character == 0 || (now.mono && (attribute & 0x77) == 0)) character = ' ';
            char utf8[4];
            out.append(utf8, cp437ToUtf8(character, utf8));
            atRow = row;
            atColumn = column + 1;
        }
    }
    const bool cursorMoved = whole || before->cursorRow != now.cursorRow || before->cursorColumn != now.cursorColumn ||
                             before->cursorShown != now.cursorShown;
    if (out.empty() && !cursorMoved) return out;
    if (now.cursorShown) {
        appendMove(out, now.cursorRow, now.cursorColumn);
        out += "\x1b[?25h";
    } else {
        out += "\x1b[?25l";
    }
    return out;
}

}  // namespace pc
