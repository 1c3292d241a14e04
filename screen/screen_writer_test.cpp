#include "screen/screen_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/program_reset.h"
#include "platform/ports.h"
#include "platform/speaker.h"
#include "platform/video_bios.h"
#include "screen/console.h"
#include "terminal/output.h"
#include "util/program_state.h"

namespace {

constexpr pc::FarPtr COLOR_SCREEN{0xB800, 0};
constexpr pc::FarPtr BUFFER{0x5000, 0};

// A VGA in mode 3 with a 25-row window, every cell a grey blank.
class ScreenWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgramState();
        videoInfo = VideoInfo{};
        videoInfo.screen = COLOR_SCREEN;
        videoInfo.notMda = 1;
        videoInfo.isEgaVga = 1;
        videoInfo.rows = 25;
        fillScreen(0x07);
        setWindowRows(25);
    }
    void TearDown() override { pc::extraVideoService = nullptr; }

    static void fillScreen(std::uint8_t attribute) {
        for (int cell = 0; cell < SCREEN_MAX_ROWS * SCREEN_COLUMNS; ++cell) {
            pc::poke16(pc::FarPtr{0xB800, static_cast<std::uint16_t>(2 * cell)}, static_cast<std::uint16_t>((attribute << 8) | ' '));
        }
    }
    static std::uint8_t charAt(int row, int column, pc::FarPtr screen = COLOR_SCREEN) {
        return pc::peek8(pc::FarPtr{screen.segment, static_cast<std::uint16_t>(screen.offset + row * 160 + column * 2)});
    }
    static std::uint8_t attrAt(int row, int column, pc::FarPtr screen = COLOR_SCREEN) {
        return pc::peek8(pc::FarPtr{screen.segment, static_cast<std::uint16_t>(screen.offset + row * 160 + column * 2 + 1)});
    }
    // The characters of a row without its trailing blanks.
    static std::string rowText(int row, pc::FarPtr screen = COLOR_SCREEN) {
        std::string text;
        for (int c = 0; c < SCREEN_COLUMNS; ++c) text.push_back(static_cast<char>(charAt(row, c, screen)));
        text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
        return text;
    }
    static void write(std::string_view bytes) {
        const std::string text(bytes);   // a NUL inside ends the text, as it would for a caller
        writeScreen(text.c_str());
    }
    static std::uint16_t biosCursor() { return pc::peek16(pc::bda::at(pc::bda::CURSOR_POSITIONS)); }
};

// What one writeScreen call does to the cursor, the attribute and one row.
struct WriteCase {
    const char* name;
    std::uint8_t windowRows;
    std::uint8_t row, column, attribute;   // before
    std::string_view input;
    std::uint8_t expectRow, expectColumn, expectAttribute;
    int textRow;          // -1: no text check
    const char* text;     // that row's characters, trailing blanks dropped
};

const std::string EIGHTY(80, 'x');
const std::string EIGHTY_CRLF = EIGHTY + "\r\n";

const WriteCase WRITE_CASES[] = {
    // control bytes
    {"80 characters and CR LF go two rows down", 25, 0, 0, 7, EIGHTY_CRLF, 2, 0, 7, 0, EIGHTY.c_str()},
    {"column 79 wraps at once", 25, 3, 79, 7, "z", 4, 0, 7, 3, "                                                                               z"},
    {"TAB at column 79 wraps", 25, 0, 79, 7, "\t", 1, 0, 7, -1, ""},
    {"TAB at column 8 goes to 16", 25, 0, 8, 7, "\t", 0, 16, 7, -1, ""},
    {"TAB from 75 wraps", 25, 0, 75, 7, "\t", 1, 0, 7, -1, ""},
    {"BS stops at column 0", 25, 0, 0, 7, "\b\b", 0, 0, 7, -1, ""},
    {"BS does not erase", 25, 0, 0, 7, "ab\b", 0, 1, 7, 0, "ab"},
    {"LF keeps the column", 25, 2, 5, 7, "\n", 3, 5, 7, -1, ""},
    {"CR goes to column 0", 25, 2, 5, 7, "\r", 2, 0, 7, -1, ""},
    {"1Ah is ignored", 25, 0, 0, 7, "a\x1a" "b", 0, 2, 7, 0, "ab"},
    {"other control bytes are cells", 25, 0, 0, 7, "\x01\x0c\x1c\x7f\xdb", 0, 5, 7, 0, "\x01\x0c\x1c\x7f\xdb"},
    {"BEL writes nothing", 25, 0, 0, 7, "a\ab", 0, 2, 7, 0, "ab"},
    {"NUL ends the text", 25, 0, 0, 7, std::string_view("a\0b", 3), 0, 1, 7, 0, "a"},
    {"ESC NUL ends the text", 25, 0, 0, 7, std::string_view("a\x1b\0b", 4), 0, 1, 7, 0, "a"},
    {"ESC and a control byte: the byte is obeyed", 25, 0, 5, 7, "\x1b\r", 0, 0, 7, -1, ""},
    {"ESC and another byte: both dropped", 25, 0, 0, 7, "\x1bXa", 0, 1, 7, 0, "a"},
    {"ESC ESC [: the second starts a sequence", 25, 0, 0, 7, "\x1b\x1b[1m", 0, 0, 0x0F, -1, ""},

    // cursor movement and clamping (window of 23 rows: bottomRow 22)
    {"down 255 is clamped", 23, 5, 0, 7, "\x1b[255B", 22, 0, 7, -1, ""},
    {"down 300 is 44, clamped", 23, 5, 0, 7, "\x1b[300B", 22, 0, 7, -1, ""},
    {"up 300 is 44, clamped", 23, 20, 0, 7, "\x1b[300A", 0, 0, 7, -1, ""},
    {"up without a number is 1", 23, 3, 0, 7, "\x1b[A", 2, 0, 7, -1, ""},
    {"up 0 stays", 23, 3, 0, 7, "\x1b[0A", 3, 0, 7, -1, ""},
    {"right 250 is clamped", 23, 0, 10, 7, "\x1b[250C", 0, 79, 7, -1, ""},
    {"left 5 from 3 is clamped", 23, 0, 3, 7, "\x1b[5D", 0, 0, 7, -1, ""},
    {"position row 200 is the bottom row", 23, 0, 0, 7, "\x1b[200;1H", 22, 0, 7, -1, ""},
    {"position column 200 is column 79", 23, 0, 0, 7, "\x1b[5;200H", 4, 79, 7, -1, ""},
    {"position row 256 is row 0", 23, 9, 9, 7, "\x1b[256;81f", 0, 79, 7, -1, ""},
    {"position with no row", 23, 9, 9, 7, "\x1b[;5H", 0, 4, 7, -1, ""},
    {"position home", 23, 9, 9, 7, "\x1b[H", 0, 0, 7, -1, ""},
    {"position row 23 of 23", 23, 0, 0, 7, "\x1b[23;80H", 22, 79, 7, -1, ""},
    {"save and restore", 23, 4, 6, 7, "\x1b[s\x1b[H\x1b[u", 4, 6, 7, -1, ""},

    // malformed and unknown sequences show as text
    {"position without a column is malformed", 25, 0, 0, 7, "\x1b[5;H", 0, 4, 7, 0, "[5;H"},
    {"three position numbers are malformed", 25, 0, 0, 7, "\x1b[1;2;3H", 0, 7, 7, 0, "[1;2;3H"},
    {"up with two numbers is malformed", 25, 5, 0, 7, "\x1b[5;3A", 5, 5, 7, 5, "[5;3A"},
    {"unknown final: parameters and final shown", 25, 0, 0, 7, "\x1b[1;31E", 0, 5, 7, 0, "1;31E"},
    {"device status request is not a command", 25, 0, 0, 7, "\x1b[6n", 0, 2, 7, 0, "6n"},
    {"SGR cut by ? applies, then shows", 25, 0, 0, 7, "\x1b[1;31?m", 0, 7, 0x0C, 0, "[1;31?m"},
    {"sequence cut by the end of text", 25, 0, 0, 7, "\x1b[12", 0, 2, 7, 0, "12"},
    {"sequence cut by a blank", 25, 0, 0, 7, "\x1b[1 m", 0, 3, 7, 0, "1 m"},
    {"sequence cut by a byte above 7Fh", 25, 0, 0, 7, "\x1b[1\xb0", 0, 2, 7, 0, "1\xb0"},
    {"sequence cut by ESC starts another", 25, 0, 0, 7, "\x1b[3\x1b[1m", 0, 1, 0x0F, 0, "3"},
    {"ESC [ J is malformed", 25, 0, 0, 7, "\x1b[J", 0, 2, 7, 0, "[J"},
    {"ESC [ 0 J is malformed", 25, 0, 0, 7, "\x1b[0J", 0, 3, 7, 0, "[0J"},
    {"modes are ignored", 25, 0, 0, 7, "\x1b[?7h\x1b[=1l\x1b[0;68;13p", 0, 0, 7, 0, ""},
    {"a quoted key text ends the scan", 25, 0, 0, 7, "\x1b[0;\"x\"p", 0, 6, 7, 0, "0;\"x\"p"},

    // SGR
    {"ESC [ m resets", 25, 0, 0, 0x1F, "\x1b[m", 0, 0, 0x07, -1, ""},
    {"ESC [ 0 m resets", 25, 0, 0, 0x1F, "\x1b[0m", 0, 0, 0x07, -1, ""},
    {"intensity, blink, background, foreground", 25, 0, 0, 7, "\x1b[1;5;44;33m", 0, 0, 0x9E, -1, ""},
    {"reverse keeps intensity and blink", 25, 0, 0, 0x8F, "\x1b[7m", 0, 0, 0xF8, -1, ""},
    {"concealed keeps intensity and blink", 25, 0, 0, 0x9E, "\x1b[8m", 0, 0, 0x88, -1, ""},
    {"underline is foreground blue", 25, 0, 0, 0x4F, "\x1b[4m", 0, 0, 0x49, -1, ""},
    {"ignored parameters change nothing", 25, 0, 0, 0x1E, "\x1b[2;3;6;9;29;38;39;48;255m", 0, 0, 0x1E, -1, ""},
    {"parameters wrap at 256", 25, 0, 0, 7, "\x1b[300m", 0, 0, 0x17, -1, ""},
    {"an empty parameter resets", 25, 0, 0, 0x1F, "\x1b[;1m", 0, 0, 0x0F, -1, ""},
    {"text takes the attribute", 25, 0, 0, 7, "\x1b[31mR", 0, 1, 0x04, 0, "R"},
    {"four digits wrap at 256 too", 25, 0, 0, 0x1E, "\x1b[1000m", 0, 0, 0x1E, -1, ""},
    {"a number's third digit counts", 23, 0, 0, 7, "\x1b[012;0104H", 11, 79, 7, -1, ""},

    // the colour changes and moves of ANSI art between cells, and the forms
    // next to them that take the general path
    {"art colours between cells", 25, 0, 0, 7, "ab\x1b[1;33;44mc\x1b[0;31md\x1b[35me\x1b[0mf", 0, 6, 0x07, 0, "abcdef"},
    {"art moves between cells", 25, 0, 0, 7, "a\x1b[2Cb\x1b[12Cc\x1b[0Cd", 0, 18, 7, 0, "a  b            cd"},
    {"a two-digit move stops at the last column", 25, 0, 70, 7, "a\x1b[99Cb", 1, 0, 7, 0,
     "                                                                      a        b"},
    {"a third number of one digit", 25, 0, 0, 7, "a\x1b[1;33;4mb", 0, 2, 0x09, 0, "ab"},
    {"a third number of three digits", 25, 0, 0, 7, "a\x1b[1;33;440mb", 0, 2, 0x0E, 0, "ab"},
    {"four numbers after cells", 25, 0, 0, 7, "a\x1b[1;33;44;5mb", 0, 2, 0x9E, 0, "ab"},
    {"a number of three digits after cells", 25, 0, 0, 0x1E, "a\x1b[100mb\x1b[100Cc", 1, 0, 0x1E, 0,
     "ab                                                                             c"},
    {"an empty last number after cells", 25, 0, 0, 0x1E, "a\x1b[3;mb", 0, 2, 0x07, 0, "ab"},
    {"an art sequence cut by the end of text", 25, 0, 0, 7, "a\x1b[1;33", 0, 5, 7, 0, "a1;33"},
    {"a move cut by the end of text", 25, 0, 0, 7, "a\x1b[2", 0, 2, 7, 0, "a2"},

    // long runs of cells
    {"a glyph byte inside a long run is a cell", 25, 0, 0, 7, "abcdefghijklmnopqrst\x01uvwxyz", 0, 27, 7, 0,
     "abcdefghijklmnopqrst\x01uvwxyz"},
    {"a run from column 70 wraps", 25, 3, 70, 7, "0123456789ABCDE", 4, 5, 7, 4, "ABCDE"},
    {"a run at the window's last cells scrolls", 25, 24, 70, 7, "0123456789ABCDE", 24, 5, 7, 24, "ABCDE"},
};

TEST_F(ScreenWriterTest, WriteCases) {
    for (const WriteCase& c : WRITE_CASES) {
        SCOPED_TRACE(c.name);
        SetUp();
        setWindowRows(c.windowRows);
        setCursor(c.column, c.row);
        setAttribute(c.attribute);
        write(c.input);
        EXPECT_EQ(getRow(), c.expectRow);
        EXPECT_EQ(getColumn(), c.expectColumn);
        EXPECT_EQ(getAttribute(), c.expectAttribute);
        if (c.textRow >= 0) {
            EXPECT_EQ(rowText(c.textRow), c.text);
        }
    }
}

// Runs of cells are read 16 bytes at a time but never past the text's NUL:
// wherever a text lies, across a page end or at the very end of a heap block
// of its own size (where the address sanitizer reports any read past it),
// every tail of it comes out on the screen as the whole text's tail does.
TEST_F(ScreenWriterTest, TextAcrossAPageEndShowsAsAnywhere) {
    std::string text;
    for (int line = 0; line < 12; ++line) {
        text += "\x1b[" + std::to_string(line % 2) + ";3" + std::to_string(line % 8) + ";4" + std::to_string(line % 5) + "m";
        text += std::string(static_cast<std::size_t>(3 + line), static_cast<char>(0xB0 + line % 3));
        text += "\x1b[" + std::to_string(line % 4) + "C\x1b[3" + std::to_string(7 - line % 8) + "mplain words here\x01\tx";
        text += line % 3 == 0 ? "\x1b[" + std::to_string(2 + line) + ";" + std::to_string(60 + line) + "H" : "\r\n";
    }
    struct Result {
        std::vector<std::uint8_t> screen;
        std::uint8_t row, column, attribute;
    };
    auto screenBytes = [] {
        std::vector<std::uint8_t> screen(4000);
        for (std::uint16_t i = 0; i < 4000; ++i) screen[i] = pc::peek8(pc::FarPtr{0xB800, i});
        return screen;
    };
    alignas(4096) static char pages[3 * 4096];
    auto writeAt = [&](std::size_t offset) {
        SetUp();
        setCursor(0, 20);
        std::memcpy(pages + offset, text.c_str(), text.size() + 1);
        writeScreen(pages + offset);
        return Result{screenBytes(), getRow(), getColumn(), getAttribute()};
    };
    const Result reference = writeAt(100);
    for (std::size_t offset = 2 * 4096 - text.size(); offset <= 2 * 4096; ++offset) {
        SCOPED_TRACE(offset);
        const Result r = writeAt(offset);
        ASSERT_EQ(r.screen, reference.screen);
        EXPECT_EQ(r.row, reference.row);
        EXPECT_EQ(r.column, reference.column);
        EXPECT_EQ(r.attribute, reference.attribute);
    }
    for (std::size_t from = 0; from <= text.size(); ++from) {
        SCOPED_TRACE(from);
        const std::size_t length = text.size() - from;
        const auto block = std::make_unique<char[]>(length + 1);
        std::memcpy(block.get(), text.c_str() + from, length + 1);
        SetUp();
        setCursor(0, 20);
        writeScreen(block.get());
        const std::vector<std::uint8_t> fromHeap = screenBytes();
        SetUp();
        setCursor(0, 20);
        std::memcpy(pages + 100, text.c_str() + from, length + 1);
        writeScreen(pages + 100);
        ASSERT_EQ(fromHeap, screenBytes());
    }
}

// The CGA writer puts every cell on its own after the retrace wait; the other
// writers put runs of cells 16 at a time. On the same texts both must leave
// the same screen, cursor and attribute.
TEST_F(ScreenWriterTest, CellByCellAndWideWritingAgree) {
    static const char* const PIECES[] = {
        "\x1b[", ";", "m", "H", "f", "A", "B", "C", "D", "K", "s", "u", "?", "1", "2", "3", "0", "9", "31", "44",
        "255", "1000", "\r", "\n", "\t", "\b", "\x1a", "\x1b", "\x01", "\xdb\xdb\xb1", "ab", "\x1b[0;1;33;44m",
        "\x1b[5;10H", "\x1b[;H", "\x1b[1;2;3;4;5m", "\x1b[12;H", "wxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789"};
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<std::string> texts(3);
        for (std::string& text : texts) {
            const std::uint32_t pieces = next(60);
            for (std::uint32_t i = 0; i < pieces; ++i) text += PIECES[next(sizeof PIECES / sizeof PIECES[0])];
        }
        const std::uint8_t row = static_cast<std::uint8_t>(next(25)), column = static_cast<std::uint8_t>(next(80));
        const std::uint8_t attribute = static_cast<std::uint8_t>(next(256));
        std::vector<std::uint8_t> screens[2];
        std::uint8_t cursors[2][3];
        for (int cga = 0; cga < 2; ++cga) {
            SetUp();
            videoInfo.snowCheck = static_cast<std::uint8_t>(cga);
            setCursor(column, row);
            setAttribute(attribute);
            for (const std::string& text : texts) writeScreen(text.c_str());
            for (std::uint16_t i = 0; i < SCREEN_BYTES; ++i) screens[cga].push_back(pc::peek8(pc::FarPtr{0xB800, i}));
            cursors[cga][0] = getRow();
            cursors[cga][1] = getColumn();
            cursors[cga][2] = getAttribute();
        }
        ASSERT_EQ(screens[0], screens[1]);
        EXPECT_EQ(std::vector<std::uint8_t>(cursors[0], cursors[0] + 3), std::vector<std::uint8_t>(cursors[1], cursors[1] + 3));
    }
}

// The writer's rules read one byte at a time, as plainly as they can be put:
// the model the fast paths of writeScreen are checked against.
class ModelScreen {
public:
    ModelScreen(std::uint8_t windowRows, std::uint8_t row, std::uint8_t column, std::uint8_t attribute)
        : bottom_(static_cast<std::uint8_t>(windowRows - 1)),
          row_(row > bottom_ ? bottom_ : row),
          column_(column > 79 ? 79 : column),
          attribute_(attribute),
          cells_(static_cast<std::size_t>(windowRows) * 160) {
        for (std::size_t i = 0; i < cells_.size(); i += 2) {
            cells_[i] = ' ';
            cells_[i + 1] = 0x07;
        }
    }

    void write(const std::string& text) {
        std::size_t i = 0;
        while (i < text.size()) {
            const std::uint8_t b = static_cast<std::uint8_t>(text[i++]);
            switch (b) {
                case 0x07: case 0x1A: break;
                case 0x08: if (column_ > 0) --column_; break;
                case 0x09:
                    column_ = static_cast<std::uint8_t>(column_ + 8 - column_ % 8);
                    if (column_ > 79) newLine();
                    break;
                case 0x0A: lineFeed(); break;
                case 0x0D: column_ = 0; break;
                case 0x1B: i = escape(text, i); break;
                default:
                    cells_[row_ * 160 + column_ * 2] = b;
                    cells_[row_ * 160 + column_ * 2 + 1] = attribute_;
                    if (++column_ == 80) newLine();
                    break;
            }
        }
    }

    std::vector<std::uint8_t> cells() const { return cells_; }
    std::uint8_t row() const { return row_; }
    std::uint8_t column() const { return column_; }
    std::uint8_t attribute() const { return attribute_; }

private:
    void newLine() {
        column_ = 0;
        lineFeed();
    }
    void lineFeed() {
        if (row_ < bottom_) {
            ++row_;
            return;
        }
        cells_.erase(cells_.begin(), cells_.begin() + 160);
        for (int c = 0; c < 80; ++c) cells_.insert(cells_.end(), {' ', 0x07});
    }
    // A number from `i` on, modulo 256, and whether it had a digit.
    static std::size_t number(const std::string& text, std::size_t i, unsigned& value, bool& present) {
        value = 0;
        present = false;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = (value * 10 + static_cast<unsigned>(text[i++] - '0')) % 256;
            present = true;
        }
        return i;
    }
    std::uint8_t at(const std::string& text, std::size_t i) const { return i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0; }

    // `i` is the byte after ESC; returns where writing goes on.
    std::size_t escape(const std::string& text, std::size_t i) {
        if (at(text, i) != '[') return at(text, i) <= 0x1B ? i : i + 1;
        std::size_t q = i + 1;
        while ((at(text, q) >= 0x30 && at(text, q) <= 0x40) || (at(text, q) >= 0x76 && at(text, q) <= 0x7F)) ++q;
        const std::uint8_t final = at(text, q);
        if (final < 0x30 || final > 0x7F) return i + 1;
        // The numbers apart by ';' up to the first other byte.
        std::vector<std::pair<unsigned, bool>> numbers;
        std::size_t end = i;
        do {
            unsigned value;
            bool present;
            end = number(text, end + 1, value, present);
            numbers.emplace_back(value, present);
        } while (at(text, end) == ';');
        const bool whole = at(text, end) == final;
        const unsigned n = numbers[0].second ? numbers[0].first : 1;
        const bool single = whole && numbers.size() == 1;
        switch (final) {
            case 'A': if (!single) return i; row_ = n > row_ ? 0 : static_cast<std::uint8_t>(row_ - n); break;
            case 'B': if (!single) return i; row_ = static_cast<std::uint8_t>(std::min<unsigned>(row_ + n, bottom_)); break;
            case 'C': if (!single) return i; column_ = static_cast<std::uint8_t>(std::min<unsigned>(column_ + n, 79)); break;
            case 'D': if (!single) return i; column_ = n > column_ ? 0 : static_cast<std::uint8_t>(column_ - n); break;
            case 'H': case 'f': {
                const bool term = at(text, end) == 'H' || at(text, end) == 'f';
                if (!term || numbers.size() > 2 || (numbers.size() == 2 && !numbers[1].second)) return i;
                const unsigned r = numbers[0].first, c = numbers.size() == 2 ? numbers[1].first : 0;
                row_ = static_cast<std::uint8_t>(r == 0 ? 0 : std::min<unsigned>(r - 1, bottom_));
                column_ = static_cast<std::uint8_t>(c == 0 ? 0 : std::min<unsigned>(c - 1, 79));
                break;
            }
            case 'J':
                if (!single || n != 2 || !numbers[0].second) return i;
                for (std::size_t c = 0; c < cells_.size(); c += 2) {
                    cells_[c] = ' ';
                    cells_[c + 1] = attribute_;
                }
                row_ = column_ = 0;
                break;
            case 'K':
                for (int c = column_; c < 80; ++c) {
                    cells_[row_ * 160 + c * 2] = ' ';
                    cells_[row_ * 160 + c * 2 + 1] = attribute_;
                }
                break;
            case 'm':
                // Every number takes effect up to a byte that is neither a
                // digit nor ';', even when that byte is not the final one.
                for (const auto& [value, present] : numbers) {
                    if (!present) {
                        attribute_ = 0x07;
                    } else if (value < SGR_TABLE_SIZE && !(SGR_TABLE[value].mask == 0xFF && SGR_TABLE[value].value == 0xFF)) {
                        attribute_ = static_cast<std::uint8_t>((attribute_ & SGR_TABLE[value].mask) | SGR_TABLE[value].value);
                    }
                }
                if (!whole) return i;
                break;
            case 's': saved_ = {row_, column_}; break;
            case 'u':
                row_ = std::min(saved_.first, bottom_);
                column_ = std::min<std::uint8_t>(saved_.second, 79);
                break;
            case 'h': case 'l': case 'p': break;
            default: return i + 1;
        }
        return q + 1;
    }

    const std::uint8_t bottom_;
    std::uint8_t row_, column_, attribute_;
    std::pair<std::uint8_t, std::uint8_t> saved_{0, 0};
    std::vector<std::uint8_t> cells_;
};

// The window's cells, cursor and attribute against the model's; `what`
// names the texts written.
void expectAsModel(const ModelScreen& model, int rows, const std::string& what) {
    std::vector<std::uint8_t> screen;
    for (int i = 0; i < rows * 160; ++i) screen.push_back(pc::peek8(pc::FarPtr{0xB800, static_cast<std::uint16_t>(i)}));
    const std::vector<std::uint8_t> expected = model.cells();
    const auto differ = std::mismatch(screen.begin(), screen.end(), expected.begin()).first - screen.begin();
    ASSERT_EQ(screen, expected) << "first at row " << differ / 160 << " byte " << differ % 160 << " of " << what;
    EXPECT_EQ(getRow(), model.row());
    EXPECT_EQ(getColumn(), model.column());
    EXPECT_EQ(getAttribute(), model.attribute());
}

// Random texts, made mostly of escape sequences whole, cut and malformed,
// give the model's screen, cursor and attribute, whatever their length or
// the window's height.
TEST_F(ScreenWriterTest, WriterAgreesWithTheModel) {
    static const char* const PIECES[] = {"\x1b[", "\x1b", ";", ";", "m", "m", "H", "f", "A", "B", "C", "C", "D", "K",
                                         "s", "u", "J", "h", "?", "\"", " ", "n", "E", "\xb0", "\r", "\n", "\r\n", "\t",
                                         "\b", "\x1a", "\a", "\x01", "ab", "\xdb\xdb\xb1", "0123456789abcdefghijklmnopq"};
    std::uint32_t seed = 4242;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto digits = [&next] {
        std::string s;
        for (std::uint32_t d = next(5); d > 0; --d) s.push_back(static_cast<char>('0' + next(10)));
        return s;
    };
    for (int trial = 0; trial < 2000; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<std::string> texts(1 + next(3));
        for (std::string& text : texts) {
            for (std::uint32_t i = next(40); i > 0; --i) {
                if (next(3) == 0) {
                    text += PIECES[next(sizeof PIECES / sizeof PIECES[0])];
                    continue;
                }
                // A sequence of zero to six numbers of up to four digits.
                text += "\x1b[" + digits();
                for (std::uint32_t k = next(7); k > 0; --k) text += ";" + digits();
                text += PIECES[2 + next(19)];
            }
        }
        const std::uint8_t rows = static_cast<std::uint8_t>(std::initializer_list<int>{1, 2, 7, 25}.begin()[next(4)]);
        const std::uint8_t row = static_cast<std::uint8_t>(next(30)), column = static_cast<std::uint8_t>(next(90));
        const std::uint8_t attribute = static_cast<std::uint8_t>(next(256));
        SetUp();
        setWindowRows(rows);
        setCursor(column, row);
        setAttribute(attribute);
        ModelScreen model(rows, row, column, attribute);
        for (const std::string& text : texts) {
            writeScreen(text.c_str());
            model.write(text);
        }
        expectAsModel(model, rows, testing::PrintToString(texts));
        if (HasFatalFailure()) return;
    }
}

// ANSI art as boards draw it, in texts long enough for the fast paths:
// colour changes and moves right between runs of blocks of any length, a
// placement or a plain run where a line begins, CR LF, lines past the row's
// end, colour changes met again and again but enough of them to share
// places in the table of known sequences and put each other out of it,
// and now and then a sequence of another kind. The
// writer must leave the model's screen, cursor and attribute.
TEST_F(ScreenWriterTest, ArtAgreesWithTheModel) {
    std::uint32_t seed = 777;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    static const char BLOCKS[] = "\xb0\xb1\xb2\xdb\xdc\xdf \x1c\x1f";
    static const char* const OTHERS[] = {"\x1b[2A", "\x1b[K", "\x1b[s", "\x1b[u", "\x1b[1;2;3;4;5m", "\x1b[5;H",
                                         "\x1b[?7h", "\x1b[12", "\x1b[m", "\x1b[;m", "\x1b[0C", "\x1b[300C", "\x1b[H", "\r"};
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        std::string text;
        char sequence[32];
        for (std::uint32_t lines = 1 + next(12); lines > 0; --lines) {
            if (next(3) == 0) {
                std::snprintf(sequence, sizeof sequence, "\x1b[%u;%uH", next(30), next(90));
                text += sequence;
            }
            for (std::uint32_t steps = next(30); steps > 0; --steps) {
                switch (next(8)) {
                    case 0:   // mostly the few hundred art is made of, met again and again
                        if (next(8) == 0) std::snprintf(sequence, sizeof sequence, "\x1b[%u;%u;%um", next(10), next(100), next(100));
                        else std::snprintf(sequence, sizeof sequence, "\x1b[%u;%u;%um", next(2) * 5, 30 + next(8), 40 + next(8));
                        break;
                    case 1: std::snprintf(sequence, sizeof sequence, "\x1b[%um", next(100)); break;
                    case 2: std::snprintf(sequence, sizeof sequence, "\x1b[%uC", next(100)); break;
                    case 3: std::snprintf(sequence, sizeof sequence, "\x1b[%u;%uf", next(30), next(90)); break;
                    case 4: std::snprintf(sequence, sizeof sequence, "%s", OTHERS[next(sizeof OTHERS / sizeof OTHERS[0])]); break;
                    default: sequence[0] = '\0'; break;
                }
                text += sequence;
                const std::uint32_t run = next(4) == 0 ? next(60) : next(8);
                for (std::uint32_t i = 0; i < run; ++i) text += BLOCKS[next(sizeof BLOCKS - 1)];
            }
            text += "\x1b[0m\r\n";
        }
        const std::uint8_t rows = static_cast<std::uint8_t>(std::initializer_list<int>{1, 3, 25}.begin()[next(3)]);
        const std::uint8_t row = static_cast<std::uint8_t>(next(rows)), column = static_cast<std::uint8_t>(next(80));
        const std::uint8_t attribute = static_cast<std::uint8_t>(next(256));
        SetUp();
        setWindowRows(rows);
        setCursor(column, row);
        setAttribute(attribute);
        ModelScreen model(rows, row, column, attribute);
        // Cut into texts at random places, as a file shown in pieces is.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t piece = std::min<std::size_t>(text.size() - at, 1 + next(400));
            const std::string part = text.substr(at, piece);
            writeScreen(part.c_str());
            model.write(part);
            at += piece;
        }
        expectAsModel(model, rows, testing::PrintToString(text));
        if (HasFatalFailure()) return;
    }
}

TEST_F(ScreenWriterTest, CellsTakeTheAttributeOfTheirTime) {
    write("\x1b[1;31?m");   // applied, then shown with it
    EXPECT_EQ(attrAt(0, 0), 0x0C);
    write("\x1b[0;44mA\x1b[1;33mB");
    EXPECT_EQ(charAt(0, 7), 'A');
    EXPECT_EQ(attrAt(0, 7), 0x17);
    EXPECT_EQ(attrAt(0, 8), 0x1E);
    EXPECT_EQ(attrAt(0, 9), 0x07);   // untouched
}

// Many scrolls in one call give the screen that the same lines written one
// call each give, with clears, saves and line erases among them.
TEST_F(ScreenWriterTest, OneCallEqualsOneCallPerLine) {
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) {
        std::string line = "\x1b[" + std::to_string(30 + i % 8) + "m" + std::string(static_cast<std::size_t>(i * 7 % 90), 'a' + i % 26);
        if (i % 9 == 4) line += "\x1b[s\x1b[2A\x1b[K\x1b[u";
        if (i == 17) line += "\x1b[1;44m\x1b[2J";
        if (i % 11 == 3) line += "\tx\x1b[3;70H";
        lines.push_back(line + "\r\n");
    }
    std::string all;
    for (const std::string& line : lines) all += line;

    auto screenImage = [] {
        std::vector<std::uint8_t> image(SCREEN_BYTES + 160);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = pc::peek8(pc::FarPtr{0xB800, static_cast<std::uint16_t>(i)});
        return image;
    };
    for (std::uint8_t rows : {1, 7, 23, 25}) {
        SCOPED_TRACE(testing::Message() << int(rows) << " rows");
        SetUp();
        setWindowRows(rows);
        write(all);
        const std::vector<std::uint8_t> once = screenImage();
        const std::uint8_t row = getRow(), column = getColumn(), attribute = getAttribute();
        SetUp();
        setWindowRows(rows);
        for (const std::string& line : lines) write(line);
        EXPECT_EQ(screenImage(), once);
        EXPECT_EQ(getRow(), row);
        EXPECT_EQ(getColumn(), column);
        EXPECT_EQ(getAttribute(), attribute);
    }
}

// The writer keeps no parser state between calls: a sequence cut in two
// shows as text in both halves.
TEST_F(ScreenWriterTest, SplitSequenceShowsAsText) {
    write("\x1b[3");
    write("1mX");
    EXPECT_EQ(rowText(0), "31mX");
    EXPECT_EQ(getAttribute(), 0x07);
    write("\r\x1b");   // ESC at the very end is dropped
    write("[2J");
    EXPECT_EQ(rowText(0), "[2JX");
}

TEST_F(ScreenWriterTest, ScrollBlanksTheBottomRowInGrey) {
    setWindowRows(3);
    writeTextAt(0, 3, "below", 0x4E);
    setAttribute(0x1F);
    write("A\r\nB\r\nC\r\nD");
    EXPECT_EQ(rowText(0), "B");
    EXPECT_EQ(rowText(1), "C");
    EXPECT_EQ(rowText(2), "D");
    EXPECT_EQ(attrAt(2, 0), 0x1F);
    EXPECT_EQ(attrAt(2, 1), 0x07);
    EXPECT_EQ(attrAt(2, 79), 0x07);
    EXPECT_EQ(rowText(3), "below");   // outside the window
    EXPECT_EQ(getRow(), 2);

    // 80 characters on the bottom row scroll at once.
    write("\r");
    write(EIGHTY);
    EXPECT_EQ(rowText(1), EIGHTY);
    EXPECT_EQ(rowText(2), "");
    EXPECT_EQ(getRow(), 2);
    EXPECT_EQ(getColumn(), 0);
}

TEST_F(ScreenWriterTest, ClearsUseTheCurrentAttribute) {
    setWindowRows(23);
    writeTextAt(0, 23, "status", 0x70);
    setCursor(10, 5);
    write("\x1b[1;44mabc\x1b[K");
    EXPECT_EQ(rowText(5), "          abc");
    EXPECT_EQ(attrAt(5, 12), 0x1F);
    EXPECT_EQ(attrAt(5, 13), 0x1F);   // from the cursor on
    EXPECT_EQ(attrAt(5, 79), 0x1F);
    EXPECT_EQ(attrAt(5, 9), 0x07);
    EXPECT_EQ(getColumn(), 13);

    write("\x1b[2J");
    EXPECT_EQ(getRow(), 0);
    EXPECT_EQ(getColumn(), 0);
    EXPECT_EQ(rowText(5), "");
    EXPECT_EQ(attrAt(0, 0), 0x1F);
    EXPECT_EQ(attrAt(22, 79), 0x1F);
    EXPECT_EQ(rowText(23), "status");
    EXPECT_EQ(attrAt(23, 0), 0x70);
}

// A cursor set outside the window (or off the screen) is taken into the
// window when writing starts, so nothing lands outside it.
TEST_F(ScreenWriterTest, CursorOutsideTheWindowIsTakenIn) {
    setWindowRows(23);
    setCursor(200, 250);
    write("Q");
    EXPECT_EQ(charAt(21, 79), 'Q');   // written at 22,79, then the wrap scrolled
    EXPECT_EQ(getRow(), 22);
    EXPECT_EQ(getColumn(), 0);

    // A position saved under a taller window comes back inside the smaller one.
    setWindowRows(25);
    setCursor(3, 24);
    write("\x1b[s");
    setWindowRows(10);
    write("\x1b[u");
    EXPECT_EQ(getRow(), 9);
    EXPECT_EQ(getColumn(), 3);

    setWindowRows(0);   // taken as one row
    EXPECT_EQ(screenWriter.bottomRow, 0);
    setWindowRows(200);
    EXPECT_EQ(screenWriter.bottomRow, MAX_WINDOW_ROWS - 1);
    EXPECT_EQ(screenWriter.windowBytes, MAX_WINDOW_ROWS * 160);
}

// Before initVideo the screen pointer is null, and 0000:0000 holds the
// interrupt vectors: nothing may land there, but the cursor still follows.
TEST_F(ScreenWriterTest, NoScreenBeforeInitVideo) {
    videoInfo = VideoInfo{};
    std::vector<std::uint8_t> vectors(pc::memory.bytes.begin(), pc::memory.bytes.begin() + 0x400);
    write("abc\r\nde\x1b[2J\x1b[5;5H\x1b[K");
    writeTextAt(0, 0, "xyz", 0x1F);
    clearScreen();
    clearRect(0, 0, 79, 24, 0x1F);
    saveScreen(BUFFER);
    restoreScreen(BUFFER);
    EXPECT_EQ(std::vector<std::uint8_t>(pc::memory.bytes.begin(), pc::memory.bytes.begin() + 0x400), vectors);
    EXPECT_EQ(getRow(), 4);
    EXPECT_EQ(getColumn(), 4);
}

TEST_F(ScreenWriterTest, HardwareCursorFollowsOnlyWhenTheCursorMoved) {
    setCursor(0, 0);
    setBiosCursor(9, 9);
    write("\x1b[1m");   // no movement: the BIOS cursor stays
    EXPECT_EQ(biosCursor(), 0x0909);
    write("ab\r\n c");
    EXPECT_EQ(biosCursor(), 0x0102);
    EXPECT_EQ(getBiosCursorRow(), 1);
}

TEST_F(ScreenWriterTest, OutputLayerAndTheWriter) {
    doorState.pageBell = 1;
    videoInfo.delayUnit = 0;
    write("\a");
    ASSERT_EQ(pc::speaker.tones.size(), 1u);
    EXPECT_EQ(pc::speaker.tones[0].frequency, 1000u);

    // printText shows on the local screen; setColor changes the local
    // attribute without showing its sequence.
    doorState.displayOn = 1;
    doorState.graphicsMode = 1;
    printText("hi");
    setColor(0x1E);
    printText("!");
    EXPECT_EQ(rowText(0), "hi!");
    EXPECT_EQ(attrAt(0, 2), 0x1E);
    doorState.graphicsMode = 0;
    setColor(0x07);
    EXPECT_EQ(getAttribute(), 0x1E);
}

TEST_F(ScreenWriterTest, RedirectionKeepsTheRealScreen) {
    setWindowRows(23);
    write("real");
    const std::uint16_t cursorBefore = biosCursor();

    beginRedirect(BUFFER);
    EXPECT_EQ(rowText(0, BUFFER), "real");
    EXPECT_EQ(videoInfo.screen, BUFFER);
    // The real screen is blank in black, all 25 rows for a 23-row window.
    EXPECT_EQ(rowText(0), "");
    EXPECT_EQ(attrAt(0, 0), 0x00);
    EXPECT_EQ(attrAt(24, 79), 0x00);
    EXPECT_EQ(attrAt(25, 0), 0x07);

    write("\r\nhidden");
    writeTextAt(0, 5, "text", 0x1E);
    EXPECT_EQ(rowText(1, BUFFER), "hidden");
    EXPECT_EQ(rowText(5, BUFFER), "text");
    EXPECT_EQ(rowText(1), "");
    EXPECT_EQ(biosCursor(), cursorBefore);   // writeScreen leaves the hardware cursor alone

    beginRedirect(pc::FarPtr{0x6000, 0});   // a second begin changes nothing
    EXPECT_EQ(videoInfo.screen, BUFFER);

    endRedirect(BUFFER);
    EXPECT_EQ(videoInfo.screen, COLOR_SCREEN);
    EXPECT_EQ(rowText(1), "hidden");
    EXPECT_EQ(rowText(5), "text");
    EXPECT_EQ(biosCursor(), 0x0106);
    EXPECT_EQ(screenWriter.redirected, 0);

    endRedirect(BUFFER);   // without a redirect: nothing to go back to
    EXPECT_EQ(videoInfo.screen, COLOR_SCREEN);
}

TEST_F(ScreenWriterTest, RedirectBlanksTwoRowsBelowTheWindow) {
    setWindowRows(10);
    beginRedirect(BUFFER);
    EXPECT_EQ(attrAt(11, 0), 0x00);
    EXPECT_EQ(attrAt(12, 0), 0x07);
    endRedirect(BUFFER);
}

TEST_F(ScreenWriterTest, DirectOperations) {
    writeTextAt(78, 2, "abcd", 0x1E);   // runs on into the next row
    EXPECT_EQ(charAt(2, 78), 'a');
    EXPECT_EQ(charAt(3, 1), 'd');
    EXPECT_EQ(attrAt(3, 1), 0x1E);
    EXPECT_EQ(getRow(), 0);
    writeTextAt(0, 4, "", 0x1E);
    EXPECT_EQ(attrAt(4, 0), 0x07);

    // Never past screen memory.
    const std::string longText(6000, 'L');
    pc::poke16(pc::FarPtr{0xB800, 9600}, 0xABCD);
    writeTextAt(0, 59, longText.c_str(), 0x07);
    EXPECT_EQ(charAt(59, 79), 'L');
    EXPECT_EQ(pc::peek16(pc::FarPtr{0xB800, 9600}), 0xABCD);

    clearRect(10, 2, 12, 3, 0x40);
    EXPECT_EQ(attrAt(2, 10), 0x40);
    EXPECT_EQ(attrAt(3, 12), 0x40);
    EXPECT_EQ(attrAt(3, 13), 0x07);
    EXPECT_EQ(attrAt(4, 10), 0x07);
    clearRect(0, 6, 79, 7, 0x30);   // a full-width run
    EXPECT_EQ(attrAt(6, 0), 0x30);
    EXPECT_EQ(attrAt(7, 79), 0x30);
    EXPECT_EQ(attrAt(8, 0), 0x07);
    clearRect(5, 9, 4, 9, 0x30);    // empty
    EXPECT_EQ(attrAt(9, 4), 0x07);

    clearScreenWith(0x1F);
    EXPECT_EQ(attrAt(24, 79), 0x1F);
    EXPECT_EQ(attrAt(25, 0), 0x07);   // 2000 cells only
    clearScreen();
    EXPECT_EQ(attrAt(0, 0), 0x07);

    writeTextAt(0, 0, "saved", 0x0E);
    saveScreen(BUFFER);
    clearScreen();
    EXPECT_EQ(rowText(0), "");
    restoreScreen(BUFFER);
    EXPECT_EQ(rowText(0), "saved");
    EXPECT_EQ(attrAt(0, 0), 0x0E);
}

// A CGA: every cell store waits for the display-enable bit, every clear and
// scroll is a BIOS call.
struct CgaProbe {
    int statusReads = 0;
    int busyReadsLeft = 0;
    std::vector<std::uint16_t> scrolls;   // AX of each INT 10h AH=06h
};
CgaProbe cgaProbe;

std::uint8_t probeStatus(std::uint16_t) {
    ++cgaProbe.statusReads;
    if (cgaProbe.busyReadsLeft > 0) {
        --cgaProbe.busyReadsLeft;
        return 0x00;
    }
    return 0x01;
}
void ignoreWrite(std::uint16_t, std::uint8_t) {}
bool recordScroll(pc::Registers& regs) {
    if (regs.ah() == 0x06) cgaProbe.scrolls.push_back(regs.ax);
    return false;   // the BIOS still does it
}

TEST_F(ScreenWriterTest, CgaWaitsAndScrollsThroughTheBios) {
    videoInfo.snowCheck = 1;
    videoInfo.isEgaVga = 0;
    cgaProbe = CgaProbe{};
    pc::claimPorts(0x3DA, 0x3DA, probeStatus, ignoreWrite);
    pc::extraVideoService = recordScroll;
    setWindowRows(2);

    cgaProbe.busyReadsLeft = 3;
    write("ab");
    EXPECT_EQ(cgaProbe.statusReads, 5);   // three busy reads, then one per cell
    EXPECT_EQ(rowText(0), "ab");

    setAttribute(0x1F);
    write("\r\ncd\r\nef");
    EXPECT_EQ(cgaProbe.scrolls, std::vector<std::uint16_t>{0x0601});
    EXPECT_EQ(rowText(0), "cd");
    EXPECT_EQ(rowText(1), "ef");
    EXPECT_EQ(attrAt(1, 5), 0x07);

    write("\x1b[K\x1b[2J");
    EXPECT_EQ(cgaProbe.scrolls, (std::vector<std::uint16_t>{0x0601, 0x0600, 0x0600}));
    EXPECT_EQ(attrAt(0, 0), 0x1F);
    EXPECT_EQ(attrAt(1, 79), 0x1F);
    EXPECT_EQ(attrAt(2, 0), 0x07);

    cgaProbe.scrolls.clear();
    clearRect(1, 1, 2, 2, 0x40);
    clearScreen();
    EXPECT_EQ(cgaProbe.scrolls, (std::vector<std::uint16_t>{0x0600, 0x0600}));
    EXPECT_EQ(attrAt(24, 79), 0x07);

    cgaProbe.statusReads = 0;
    writeTextAt(0, 0, "xyz", 0x07);
    saveScreen(BUFFER);
    EXPECT_EQ(cgaProbe.statusReads, 3 + 2000);

    // Redirected output goes to memory with no waiting.
    beginRedirect(BUFFER);
    cgaProbe.statusReads = 0;
    cgaProbe.scrolls.clear();
    write("\r\n\r\n\r\nqq");
    EXPECT_EQ(cgaProbe.statusReads, 0);
    EXPECT_TRUE(cgaProbe.scrolls.empty());
    endRedirect(BUFFER);
    EXPECT_EQ(videoInfo.snowCheck, 1);
    EXPECT_EQ(rowText(1), "qq");
}

struct ColorCase {
    std::uint8_t from, to;
    const char* sequence;   // nullptr: no change
};
constexpr ColorCase COLOR_CASES[] = {
    {0x07, 0x0F, "\x1b[1;37m"},
    {0x0F, 0x07, "\x1b[0m"},
    {0x07, 0x1F, "\x1b[0;44;1;37m"},
    {0x1F, 0x17, "\x1b[0;44m"},
    {0x07, 0x8C, "\x1b[0;5;40;1;31m"},
    {0x1E, 0x70, "\x1b[7m"},
    {0x0F, 0x0E, "\x1b[33m"},
    {0x07, 0x00, "\x1b[30m"},
    {0x00, 0x07, "\x1b[0m"},
    {0x00, 0x0A, "\x1b[0;1;32m"},
    {0xFF, 0xF5, "\x1b[0;5;47;35m"},
    {0x4E, 0x4E, nullptr},
};

TEST_F(ScreenWriterTest, BuildColorSequenceExamples) {
    for (const ColorCase& c : COLOR_CASES) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.from) << "->" << int(c.to));
        setAttribute(c.from);
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        const int changed = buildColorSequence(buffer, c.to);
        if (c.sequence == nullptr) {
            EXPECT_EQ(changed, 0);
            EXPECT_EQ(buffer[0], '#');
        } else {
            EXPECT_EQ(changed, 1);
            EXPECT_STREQ(buffer, c.sequence);
        }
        EXPECT_EQ(getAttribute(), c.to);
    }
}

// Every sequence, read back by the writer, gives the new attribute; reverse
// video keeps the old intensity and blink.
TEST_F(ScreenWriterTest, ColorSequencesRoundTripThroughTheWriter) {
    int mismatches = 0;
    for (int from = 0; from < 256; ++from) {
        for (int to = 0; to < 256; ++to) {
            if (from == to) continue;
            setAttribute(static_cast<std::uint8_t>(from));
            char buffer[16];
            ASSERT_EQ(buildColorSequence(buffer, static_cast<std::uint8_t>(to)), 1);
            ASSERT_LT(std::strlen(buffer), sizeof buffer);
            setAttribute(static_cast<std::uint8_t>(from));
            writeScreen(buffer);
            const int expected = to == 0x70 ? (0x70 | (from & 0x88)) : to;
            if (getAttribute() != expected && ++mismatches < 5) {
                ADD_FAILURE() << std::hex << from << "->" << to << " gave " << int(getAttribute()) << " via " << buffer + 1;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(getRow(), 0);
    EXPECT_EQ(getColumn(), 0);   // nothing was shown
}

struct ShapeCase {
    const char* name;
    std::uint8_t notMda, isEgaVga;
    std::uint8_t shape;
    std::uint16_t cx;
};
constexpr ShapeCase SHAPE_CASES[] = {
    {"MDA hidden", 0, 0, CURSOR_HIDDEN, 0x2000},   {"MDA underline", 0, 0, CURSOR_UNDERLINE, 0x0B0C},
    {"MDA block", 0, 0, CURSOR_BLOCK, 0x000D},     {"MDA half", 0, 0, CURSOR_HALF, 0x070D},
    {"CGA underline", 1, 0, CURSOR_UNDERLINE, 0x0607}, {"CGA block", 1, 0, CURSOR_BLOCK, 0x0007},
    {"VGA half", 1, 1, CURSOR_HALF, 0x0307},       {"VGA hidden", 1, 1, CURSOR_HIDDEN, 0x2000},
};

TEST_F(ScreenWriterTest, CursorShapesPerDisplayGroup) {
    for (const ShapeCase& c : SHAPE_CASES) {
        SCOPED_TRACE(c.name);
        videoInfo.notMda = c.notMda;
        videoInfo.isEgaVga = c.isEgaVga;
        setCursorShape(c.shape);
        EXPECT_EQ(pc::peek16(pc::bda::at(pc::bda::CURSOR_SHAPE)), c.cx);
        EXPECT_EQ(getCursorShape(), c.shape);
    }
    // A shape of another group, or none at all, reads as the underline.
    videoInfo.notMda = 0;
    videoInfo.isEgaVga = 0;
    pc::poke16(pc::bda::at(pc::bda::CURSOR_SHAPE), 0x0307);
    EXPECT_EQ(getCursorShape(), CURSOR_UNDERLINE);
    setCursorShape(4);   // no such shape: nothing changes
    EXPECT_EQ(pc::peek16(pc::bda::at(pc::bda::CURSOR_SHAPE)), 0x0307);
}

TEST_F(ScreenWriterTest, MonochromeScreenMemory) {
    const pc::FarPtr mono{0xB000, 0};
    videoInfo.screen = mono;
    write("mono");
    EXPECT_EQ(rowText(0, mono), "mono");
    EXPECT_EQ(rowText(0), "");
}

// A screen pointer whose window runs past the end of its segment wraps to
// the segment's start, as real-mode offsets do.
TEST_F(ScreenWriterTest, WindowWrapsInsideItsSegment) {
    const pc::FarPtr odd{0x7000, 0xFF60};   // row 0 is the last 160 bytes of the segment
    videoInfo.screen = odd;
    setWindowRows(2);
    write("top\r\nnext");
    EXPECT_EQ(rowText(0, odd), "top");
    EXPECT_EQ(pc::peek8(pc::FarPtr{0x7000, 0}), 'n');
    EXPECT_EQ(pc::peek8(pc::FarPtr{0x8000, 0}), 0);   // not past the segment
}

}  // namespace
