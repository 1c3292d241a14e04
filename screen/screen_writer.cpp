// The local screen writer. writeScreen is a small terminal of its own: it
// keeps a cursor, scrolls a window of rows 0 to bottomRow, and understands the
// control bytes and the ANSI subset that the door library sends its callers,
// so the sysop's screen shows what the caller's does.
//
// Cells are stored straight into text memory as character byte, attribute
// byte. On a CGA (VideoInfo.snowCheck) a store made while the card reads its
// memory shows as snow, so every store first waits for the display-enable
// bit of 3DAh and every clear and scroll goes through the BIOS instead.
#include "screen/screen_writer.h"

#include <array>
#include <bit>
#include <cstring>

#include "platform/dos.h"
#include "platform/pc_attributes.h"
#include "util/program_state.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/ports.h"
#include "screen/console.h"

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

namespace {
constexpr SgrEntry IGNORED{0xFF, 0xFF};
constexpr SgrEntry fg(std::uint8_t pc) { return SgrEntry{0xF8, pc}; }
constexpr SgrEntry bg(std::uint8_t pc) { return SgrEntry{0x8F, static_cast<std::uint8_t>(pc << 4)}; }
}  // namespace

const SgrEntry SGR_TABLE[SGR_TABLE_SIZE] = {
    {0x00, 0x07}, {0xFF, 0x08}, IGNORED,      IGNORED,      {0xF8, 0x01}, {0xFF, 0x80}, IGNORED,      {0xF8, 0x70},
    {0x88, 0x00}, IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,
    IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,
    IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      fg(0),        fg(4),
    fg(2),        fg(6),        fg(1),        fg(5),        fg(3),        fg(7),        IGNORED,      IGNORED,
    bg(0),        bg(4),        bg(2),        bg(6),        bg(1),        bg(5),        bg(3),        bg(7),
};

const CursorLines CURSOR_SHAPES[3][4] = {
    {{0x20, 0x00}, {0x0B, 0x0C}, {0x00, 0x0D}, {0x07, 0x0D}},   // MDA: 14 scan lines
    {{0x20, 0x00}, {0x06, 0x07}, {0x00, 0x07}, {0x03, 0x07}},   // CGA, MCGA: 8 lines
    {{0x20, 0x00}, {0x06, 0x07}, {0x00, 0x07}, {0x03, 0x07}},   // EGA, VGA: the BIOS maps 8 lines to its font
};

namespace {

namespace cgastatus {
inline constexpr std::uint16_t PORT = 0x3DA;
inline constexpr std::uint8_t DISPLAY_INACTIVE = 0x01;
}  // namespace cgastatus

namespace bios {
inline constexpr std::uint8_t SET_CURSOR_SHAPE = 0x01;
inline constexpr std::uint8_t SET_CURSOR = 0x02;
inline constexpr std::uint8_t READ_CURSOR = 0x03;
inline constexpr std::uint8_t SCROLL_UP = 0x06;
}  // namespace bios

inline constexpr std::uint8_t BLANK = 0x20;
inline constexpr std::uint8_t LAST_COLUMN = SCREEN_COLUMNS - 1;
inline constexpr std::uint8_t LAST_SCREEN_ROW = 24;          // of the 25 rows a redirect copy holds
inline constexpr std::uint16_t MAX_SCREEN_CELLS = SCREEN_COLUMNS * SCREEN_MAX_ROWS;

inline constexpr std::uint8_t ESC = 0x1B;

// What writeScreen does with each byte: most bytes are cells.
enum ByteClass : std::uint8_t { CELL = 0, END, BELL, BACKSPACE, TAB, LINE_FEED, CARRIAGE_RETURN, IGNORE, ESCAPE };
struct ControlByte {
    std::uint8_t byte;
    ByteClass meaning;
};
// Every byte that is not a cell.
constexpr ControlByte CONTROL_BYTES[] = {
    {0x00, END},
    {0x07, BELL},
    {0x08, BACKSPACE},
    {0x09, TAB},
    {0x0A, LINE_FEED},
    {0x0D, CARRIAGE_RETURN},
    {dos::END_OF_FILE_MARK, IGNORE},   // at the end of text files
    {ESC, ESCAPE},
};
constexpr std::array<std::uint8_t, 256> makeByteClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (const ControlByte& c : CONTROL_BYTES) classes[c.byte] = c.meaning;
    return classes;
}
constexpr std::array<std::uint8_t, 256> BYTE_CLASSES = makeByteClasses();
constexpr bool controlsUpToEscape() {
    for (const ControlByte& c : CONTROL_BYTES) {
        if (c.byte > ESC) return false;
    }
    return true;
}
static_assert(controlsUpToEscape(), "the wide cell scan stops only at bytes up to ESC");


std::uint16_t byPair(std::uint8_t high, std::uint8_t low) { return static_cast<std::uint16_t>((high << 8) | low); }

// INT 10h AH=06h AL=lines: scroll (or with 0 lines blank) a rectangle.
void biosScroll(std::uint8_t lines, std::uint8_t attribute, std::uint8_t left, std::uint8_t top, std::uint8_t right,
                std::uint8_t bottom) {
    videoBiosCall(byPair(bios::SCROLL_UP, lines), byPair(attribute, 0), byPair(top, left), byPair(bottom, right));
}

// A CGA shows snow where memory is written while the beam reads it: wait
// until the card reports that it is not drawing.
void waitForDisplayInactive() {
    while ((pc::inPort(cgastatus::PORT) & cgastatus::DISPLAY_INACTIVE) == 0) {
    }
}

// The cell `rel` bytes into the screen. Offsets wrap inside the segment as
// they do in real mode.
pc::FarPtr cellAt(pc::FarPtr screen, std::uint32_t rel) {
    return pc::FarPtr{screen.segment, static_cast<std::uint16_t>(screen.offset + rel)};
}

void storeCell(pc::FarPtr screen, std::uint32_t rel, std::uint8_t character, std::uint8_t attribute) {
    const pc::FarPtr at = cellAt(screen, rel);
    pc::poke8(at, character);
    pc::poke8(cellAt(screen, rel + 1), attribute);
}

void fillCells(pc::FarPtr screen, std::uint32_t rel, std::uint32_t cells, std::uint8_t attribute) {
    for (std::uint32_t i = 0; i < cells; ++i) storeCell(screen, rel + 2 * i, BLANK, attribute);
}

// Whether the bytes from `p` on lie in one piece of the host's copy of memory,
// without wrapping at the end of the segment or of the megabyte.
bool isContiguous(pc::FarPtr p, std::uint32_t bytes) {
    return p.offset + bytes <= 0x10000u && p.linear() + bytes <= pc::MEMORY_SIZE;
}

// The window's rows while a call of writeScreen runs. A redirect copy holds
// only the 25 rows of a screen, so a taller window is cut to those there.
std::uint8_t activeBottomRow() {
    std::uint8_t bottom = screenWriter.bottomRow;
    if (bottom >= MAX_WINDOW_ROWS) bottom = MAX_WINDOW_ROWS - 1;
    if (screenWriter.redirected != 0 && bottom > LAST_SCREEN_ROW) bottom = LAST_SCREEN_ROW;
    return bottom;
}

struct Number {
    std::uint8_t value;        // modulo 256; 1 when there is no digit
    bool present;
    const std::uint8_t* end;   // the terminator
};

Number parseNumber(const std::uint8_t* p) {
    std::uint8_t value = 0;
    bool present = false;
    while (*p >= '0' && *p <= '9') {
        value = static_cast<std::uint8_t>(value * 10 + (*p - '0'));
        present = true;
        ++p;
    }
    return Number{present ? value : std::uint8_t{1}, present, p};
}

bool isDigit(std::uint8_t b) { return static_cast<unsigned>(b - '0') <= 9u; }

bool isParameterByte(std::uint8_t b) { return (b >= 0x30 && b <= 0x40) || (b >= 0x76 && b <= 0x7F); }

// A blank row in light grey: what a scroll brings in.
constexpr std::array<std::uint8_t, SCREEN_ROW_BYTES> makeBlankRow() {
    std::array<std::uint8_t, SCREEN_ROW_BYTES> row{};
    for (int i = 0; i < SCREEN_ROW_BYTES; i += 2) {
        row[i] = BLANK;
        row[i + 1] = attr::PLAIN;
    }
    return row;
}
constexpr std::array<std::uint8_t, SCREEN_ROW_BYTES> BLANK_ROW = makeBlankRow();

#if defined(__SSE2__)
// Runs of cells are put on the screen 16 at a time: the scan for the byte
// that ends a run and the store of the run then take no branch per cell, and
// ANSI art, whose runs are a few cells between colour changes, stops paying
// for a mispredicted loop exit per run.
constexpr unsigned WIDE = 16;

// The 16 text bytes from `p` on, of which only the `left` before the text's
// NUL (at least one) are read: a text is never read past its end. The last
// few bytes of a text come through a zeroed copy, whose zeros stop the run
// as the NUL would.
__m128i loadText(const std::uint8_t* p, std::size_t left) {
    if (left >= WIDE) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    alignas(16) std::uint8_t tail[WIDE]{};
    std::memcpy(tail, p, left);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
}

// Whether the 16 text bytes from `text` on and the 32 screen bytes from
// `cell` on do not overlap, so that reading the text ahead of the stores
// reads what byte-by-byte writing would.
bool apart(const std::uint8_t* text, const std::uint8_t* cell) {
    const auto t = reinterpret_cast<std::uintptr_t>(text);
    const auto c = reinterpret_cast<std::uintptr_t>(cell);
    return t + WIDE <= c || t >= c + 2 * WIDE;
}

// How many of the 16 bytes come before the first that may be a control
// byte: all control bytes are 1Bh or below, and the few cells there (the
// CP437 glyphs of 01h to 1Fh) are left to the byte-by-byte loop.
unsigned cellsBeforeControl(__m128i bytes) {
    const __m128i highest = _mm_set1_epi8(static_cast<char>(ESC));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, highest), bytes);
    const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(low)) | (1u << WIDE);
    return static_cast<unsigned>(__builtin_ctz(stops));
}

// 32 bytes of FFh then 32 of 00h: from 32 - 2n on, the mask of n cells.
constexpr std::array<std::uint8_t, 64> makeCellMasks() {
    std::array<std::uint8_t, 64> masks{};
    for (int i = 0; i < 32; ++i) masks[i] = 0xFF;
    return masks;
}
alignas(64) constexpr std::array<std::uint8_t, 64> CELL_MASKS = makeCellMasks();

// Stores the first `n` (at most 16) of `characters` as cells in `attribute`
// from `cell` on. The 32 bytes from `cell` must be window memory: the cells
// past the n-th are read and written back as they were.
void storeCells(std::uint8_t* cell, __m128i characters, unsigned attribute, unsigned n) {
    // Spread from a whole register: a byte spilled and read back as a word
    // would wait for the store to finish.
    const __m128i attributes = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(attribute * 0x01010101u)), 0);
    const __m128i low = _mm_unpacklo_epi8(characters, attributes);
    const __m128i high = _mm_unpackhi_epi8(characters, attributes);
    const std::uint8_t* mask = CELL_MASKS.data() + 2 * (WIDE - n);
    const __m128i lowMask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask));
    const __m128i highMask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + WIDE));
    auto* first = reinterpret_cast<__m128i*>(cell);
    auto* second = reinterpret_cast<__m128i*>(cell + WIDE);
    _mm_storeu_si128(first, _mm_or_si128(_mm_and_si128(lowMask, low), _mm_andnot_si128(lowMask, _mm_loadu_si128(first))));
    _mm_storeu_si128(second, _mm_or_si128(_mm_and_si128(highMask, high), _mm_andnot_si128(highMask, _mm_loadu_si128(second))));
}
#endif

// What each SGR number (modulo 256) does as new = (old AND mask) OR value,
// with the ignored ones and those past the table changing nothing, and a
// parameter with no digit (light grey) as entry 256: a sequence then applies
// with no branch per parameter.
constexpr unsigned SGR_NO_DIGIT = 256;
std::array<SgrEntry, SGR_NO_DIGIT + 1> makeSgrEffects() {
    constexpr SgrEntry UNCHANGED{0xFF, 0x00};
    std::array<SgrEntry, SGR_NO_DIGIT + 1> effects{};
    effects.fill(UNCHANGED);
    for (int i = 0; i < SGR_TABLE_SIZE; ++i) {
        const bool ignored = SGR_TABLE[i].mask == IGNORED.mask && SGR_TABLE[i].value == IGNORED.value;
        if (!ignored) effects[i] = SGR_TABLE[i];
    }
    effects[SGR_NO_DIGIT] = SgrEntry{0x00, attr::PLAIN};
    return effects;
}
const std::array<SgrEntry, SGR_NO_DIGIT + 1> SGR_EFFECTS = makeSgrEffects();

// Colour changes and moves right by the bytes they are written with: what
// each does is worked out once, by the general reading, and then looked up.
// Art is made of few sequences over and over (a few hundred of the
// intensity;foreground;background kind), and picks them at random: reading
// each anew costs a branch on its form that misses about every other time,
// while a lookup costs the same whatever the sequence.
//
// An entry is a sequence of up to 8 bytes after ESC [, the final byte being
// the first from 40h on, whose effect does not depend on where the cursor
// or the colour stand: a colour change keeps (attribute AND mask) OR value,
// as each of its numbers does in turn, and a move right adds its number to
// the column, stopping at the last one.
//
// A cursor placement (ESC [ row ; column H) is kept too, as its two numbers,
// and so is every other sequence, as one the general reading takes: it is
// then not read twice.
enum class SequenceKind : std::uint8_t { GENERAL = 0, EFFECT, PLACE };
struct KnownSequence {
    std::uint64_t bytes = 0;   // little-endian, up to and with the final byte, zeros after; 0 when unused
    SequenceKind kind = SequenceKind::GENERAL;
    std::uint8_t mask = 0xFF;   // EFFECT
    std::uint8_t value = 0;
    std::uint8_t move = 0;
    std::uint8_t row = 0;       // PLACE: the numbers as readShort has them
    std::uint8_t column = 0;
};
// Two entries a set, the one found or learnt last first: two sequences
// whose bytes fall in the same set do not keep putting each other out.
constexpr unsigned KNOWN_SEQUENCE_SET_BITS = 9;
constexpr std::size_t KNOWN_SEQUENCE_BYTES = 8;
struct KnownSequences {
    std::array<std::array<KnownSequence, 2>, std::size_t{1} << KNOWN_SEQUENCE_SET_BITS> sets{};
};
PROGRAM_STATE(KnownSequences, knownSequences);

// ESC [ as two bytes read by loadLittle16.
constexpr std::uint16_t ESC_BRACKET = ESC | '[' << 8;
constexpr std::uint16_t CR_LF = '\r' | '\n' << 8;
std::uint16_t loadLittle16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The 8 bytes from `p` on, the first in the lowest bits.
std::uint64_t loadLittle64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, sizeof value);
    } else {
        for (std::size_t i = 0; i < sizeof value; ++i) value |= std::uint64_t{p[i]} << (8 * i);
    }
    return value;
}

// A window that wraps at the end of its segment is worked on in a copy and
// put back; screen memory and the redirect buffers never do.
struct WrappedWindow {
    std::array<std::uint8_t, SCREEN_MAX_ROWS * SCREEN_ROW_BYTES> bytes{};
};
PROGRAM_STATE(WrappedWindow, wrappedWindow);

// Whether `p` points into the `size` bytes from `start` on.
bool inMemoryOf(const std::uint8_t* p, const std::uint8_t* start, std::size_t size) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    return at >= first && at - first < size;
}

// One run of writeScreen over window memory at `base`, host bytes that stand
// for rows 0 to `bottom`. SNOW: CGA rules (retrace wait, BIOS clears).
//
// Without SNOW a scroll does not move the window: the rows are taken as a
// ring whose first row is `top_`, and the ring is turned back into screen
// order once, when the call ends (or before anything outside could look at
// the screen). A text of many lines then costs one move instead of one per
// line.
template <bool SNOW>
class Writer {
public:
    Writer(std::uint8_t* base, std::uint8_t bottom)
        : base_(base), end_(base + static_cast<std::size_t>(bottom + 1) * SCREEN_ROW_BYTES), bottom_(bottom) {
        row_ = screenWriter.cursorRow > bottom ? bottom : screenWriter.cursorRow;
        column_ = screenWriter.cursorColumn > LAST_COLUMN ? LAST_COLUMN : screenWriter.cursorColumn;
        attribute_ = screenWriter.attribute;
        line_ = rowAt(row_);
    }

    void run(const std::uint8_t* p) {
        // Where the text's NUL lies when the call starts: the bytes before it
        // are the text's own and may always be read. A text in the memory
        // written may change as it is written; the 16-wide loads read it as
        // it then is, stop at any zero, and go no further than this point.
        textEnd_ = p + std::strlen(reinterpret_cast<const char*>(p));
#if defined(__SSE2__)
        textApart_ = !inMemoryOf(p, pc::memory.bytes.data(), pc::memory.bytes.size()) &&
                     !inMemoryOf(p, wrappedWindow.bytes.data(), wrappedWindow.bytes.size());
#endif
        for (;;) {
            std::uint8_t b = *p;
            if (b == ESC && p[1] == '[') {
                // Colour changes and cursor moves between runs of cells: the
                // common case of ANSI art, taken before the table.
                unsigned attribute = attribute_;
                unsigned column = column_;
                if (const std::uint8_t* after = knownSequence(p + 2, attribute, column)) {
                    attribute_ = static_cast<std::uint8_t>(attribute);
                    column_ = static_cast<std::uint8_t>(column);
                    p = after;
                    continue;
                }
                if (const std::uint8_t* after = shortEscape(p + 2)) {
                    p = after;
                    continue;
                }
            }
            if (BYTE_CLASSES[b] == CELL) {
                p = cellRuns(p);
                continue;
            }
            ++p;
            switch (BYTE_CLASSES[b]) {
                case END:
                    store();
                    return;
                case BELL:
                    settle();   // the bell may idle, and idle may show the screen
                    if (screenWriterHooks.bell != nullptr) screenWriterHooks.bell();
                    break;
                case BACKSPACE:
                    if (column_ > 0) --column_;
                    break;
                case TAB:
                    column_ = static_cast<std::uint8_t>(column_ + (8 - column_ % 8));
                    if (column_ > LAST_COLUMN) {
                        column_ = 0;
                        lineFeed();
                    }
                    break;
                case LINE_FEED:
                    lineFeed();
                    break;
                case CARRIAGE_RETURN:
                    column_ = 0;
                    if (*p == '\n') {   // CR LF ends most lines: one trip through here
                        ++p;
                        lineFeed();
                    }
                    break;
                case IGNORE:
                    break;
                case ESCAPE:
                    p = escape(p);
                    line_ = rowAt(row_);
                    break;
                default:
                    break;
            }
        }
    }

private:
    // Runs of cells and, between them, the colour changes and cursor moves
    // of ANSI art, kept tight and on locals: a store into screen memory
    // could alias any member for all the compiler knows, and would make it
    // load them all again after every run. Returns at the first byte that
    // is neither, or after a run that ends the row.
    const std::uint8_t* cellRuns(const std::uint8_t* p) {
        std::uint8_t* line = line_;
        unsigned column = column_;
        unsigned attribute = attribute_;
        for (;;) {
            std::uint8_t* cell = line + 2 * column;
#if defined(__SSE2__)
            if constexpr (!SNOW) p = wideCells(p, cell, column, attribute);
#endif
            // The wide run mostly ends at the ESC of the next sequence; the
            // other bytes it stops at may still be cells.
            if (*p != ESC || column == SCREEN_COLUMNS) {
                while (column < SCREEN_COLUMNS && BYTE_CLASSES[*p] == CELL) {
                    if constexpr (SNOW) waitForDisplayInactive();
                    cell[0] = *p;
                    cell[1] = static_cast<std::uint8_t>(attribute);
                    ++p;
                    ++column;
                    cell += 2;
                }
                if (column == SCREEN_COLUMNS) {
                    column_ = 0;
                    attribute_ = static_cast<std::uint8_t>(attribute);
                    lineFeed();
                    return p;
                }
                if (*p != ESC) break;
            }
            if (p[1] != '[') break;
#if defined(__SSE2__)
            if constexpr (!SNOW) {
                const std::uint8_t* const after = artSteps(p, line, column, attribute);
                if (after != p) {
                    p = after;
                    continue;
                }
            }
#endif
            if (const std::uint8_t* after = knownSequence(p + 2, attribute, column)) {
                p = after;
                continue;
            }
            const ShortSequence sequence = readShort(p + 2, attribute);
            if (sequence.final == 'm') {
                attribute = sequence.attribute;
                p = sequence.after;
            } else if (sequence.final == 'C') {
                const unsigned target = column + sequence.n;
                column = target > LAST_COLUMN ? LAST_COLUMN : target;
                p = sequence.after;
            } else {
                column_ = static_cast<std::uint8_t>(column);
                attribute_ = static_cast<std::uint8_t>(attribute);
                if (!applyShort(sequence)) return p;   // escape() reads it in full
                line = line_;
                column = column_;
                p = sequence.after;
            }
        }
        column_ = static_cast<std::uint8_t>(column);
        attribute_ = static_cast<std::uint8_t>(attribute);
        return p;
    }

#if defined(__SSE2__)
    // Writes cells 16 at a time while the row, the window and the text
    // allow it, and the text does not lie in the memory written;
    // returns where the text goes on, with `cell` and `column` moved on.
    const std::uint8_t* wideCells(const std::uint8_t* p, std::uint8_t*& cell, unsigned& column, unsigned attribute) {
        // On locals: the stores below could alias the members for all the
        // compiler knows, and would make it load them again each time.
        const std::uint8_t* const end = end_;
        const std::uint8_t* const textEnd = textEnd_;
        const bool textApart = textApart_;
        while (cell + 2 * WIDE <= end && p < textEnd && (textApart || apart(p, cell))) {
            const __m128i bytes = loadText(p, static_cast<std::size_t>(textEnd - p));
            unsigned n = cellsBeforeControl(bytes);
            // A branch, not a choice: the row's end is rare, and a choice would
            // lengthen the path from one run to the next.
            if (__builtin_expect(n > SCREEN_COLUMNS - column, 0)) {
                n = SCREEN_COLUMNS - column;
                __asm__("" : "+r"(n));   // kept a branch: the compiler would make it a choice
            }
            storeCells(cell, bytes, attribute, n);
            p += n;
            cell += 2 * n;
            column += n;
            if (n < WIDE) break;
        }
        return p;
    }

    // ANSI art in steps of a colour change or move right and the run of
    // cells after it, all found from one look at the 32 bytes from the ESC:
    // where the sequence ends (its final byte, the first from 40h on) and
    // where the run after it ends (the next control byte) come from the bit
    // masks of the two kinds of byte, so the next step's address is ready a
    // few instructions after the load, and what the sequence does comes from
    // its entry in knownSequences, with no branch on which sequence it is.
    // CR LF and a placement where a line begins are steps too.
    //
    // `p` is at ESC [; returns at the first byte none of this takes, after a
    // run that ends the row, or where the text or the window calls for the
    // general way, with `row` (the row's memory), `column` and `attribute`
    // brought up to date. Not inlined: in a function of its own the loop
    // keeps its pointers in registers, where inside run() they were kept in
    // memory.
    [[gnu::noinline]] const std::uint8_t* artSteps(const std::uint8_t* p, std::uint8_t*& row, unsigned& column, unsigned& attribute) {
        // A step reads at most this far from where it starts: the 32 bytes
        // looked at hold the sequence, whose run's second 16 cells may lie
        // past them.
        constexpr std::ptrdiff_t LOOKED_AT = 2 * WIDE;
        constexpr std::ptrdiff_t READ = LOOKED_AT + WIDE + KNOWN_SEQUENCE_BYTES;
        if (!textApart_ || textEnd_ - p < READ) return p;
        // The last places a step may start at, and a store of 16 cells from.
        const std::uint8_t* const lastStart = textEnd_ - READ;
        std::uint8_t* const lastCell = end_ - 2 * WIDE;
        // Bytes 2 to 9 may end a sequence: the KNOWN_SEQUENCE_BYTES after ESC [.
        constexpr unsigned FINAL_PLACES = 0x3FCu;
        const __m128i highestControl = _mm_set1_epi8(static_cast<char>(ESC));
        const __m128i lowestFinal = _mm_set1_epi8(0x40);
        std::uint8_t* line = row;
        unsigned a = attribute;
        unsigned c = column;
        while (p <= lastStart) {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + WIDE));
            const auto maskOf = [](__m128i m) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); };
            std::uint64_t controls = maskOf(_mm_cmpeq_epi8(_mm_min_epu8(first, highestControl), first)) |
                                     maskOf(_mm_cmpeq_epi8(_mm_min_epu8(second, highestControl), second)) << WIDE |
                                     std::uint64_t{1} << LOOKED_AT;
            // A step is a sequence and the run after it, or a run alone where
            // a line begins.
            if (loadLittle16(p) == ESC_BRACKET) [[likely]] {
                // The final byte: the first from 40h on.
                const unsigned finals = static_cast<unsigned>(maskOf(_mm_cmpeq_epi8(_mm_max_epu8(first, lowestFinal), first))) & FINAL_PLACES;
                if (finals == 0) break;
                const unsigned finalAt = static_cast<unsigned>(__builtin_ctz(finals));
                const std::uint64_t key = loadLittle64(p + 2) & (~std::uint64_t{0} >> (8 * (KNOWN_SEQUENCE_BYTES + 1 - finalAt)));
                const KnownSequence& known = lookUp(p + 2, SequenceBytes{key, finalAt - 1});
                if (known.kind == SequenceKind::EFFECT) [[likely]] {
                    apply(known, a, c);
                } else if (known.kind == SequenceKind::PLACE) {
                    place(known.row, known.column);
                    c = column_;
                    line = line_;
                } else {
                    break;
                }
                const unsigned start = finalAt + 1;
                p += start;
                controls >>= start;
            } else if ((controls & 1) != 0) {
                break;
            }
            const unsigned run = static_cast<unsigned>(__builtin_ctzll(controls));
            std::uint8_t* const cell = line + 2 * c;
            if (cell > lastCell) break;
            // The row's end and a run of more than 16 cells are rare: branches
            // for them, not choices the compiler would make of them.
            unsigned cells = run;
            if (cells > SCREEN_COLUMNS - c) {
                cells = SCREEN_COLUMNS - c;
                __asm__("" : "+r"(cells));
            }
            if (cells > WIDE) {
                // Near the window's end, the rest goes the general way.
                if (cell + 2 * WIDE > lastCell) cells = WIDE;
                storeCells(cell + 2 * WIDE, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + WIDE)), a, cells - WIDE);
                __asm__("" : "+r"(cells));
            }
            storeCells(cell, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), a, cells <= WIDE ? cells : WIDE);
            p += cells;
            c += cells;
            // A row written to its end goes on in the next, as CR LF does.
            if (c == SCREEN_COLUMNS || loadLittle16(p) == CR_LF) {
                if (c != SCREEN_COLUMNS) p += 2;
                c = 0;
                lineFeed();
                line = line_;
            }
        }
        row = line;
        column = c;
        attribute = a;
        return p;
    }
#endif

    // A colour change or move right looked up by its bytes (see
    // KnownSequence) and applied to `attribute` and `column` (at most the
    // last column); `q` is the byte after ESC [. Returns the byte after it,
    // or nullptr (nothing changed) for every other sequence, which the
    // general reading then reads, and where the 8 bytes from `q` are not all
    // before the text's NUL.
    const std::uint8_t* knownSequence(const std::uint8_t* q, unsigned& attribute, unsigned& column) const {
        if (textEnd_ - q < static_cast<std::ptrdiff_t>(KNOWN_SEQUENCE_BYTES)) return nullptr;
        const SequenceBytes sequence = sequenceBytes(q);
        if (sequence.key == 0) return nullptr;
        // The others are left to the general reading before they cost a lookup.
        const std::uint8_t final = q[sequence.length - 1];
        if (final != 'm' && final != 'C') return nullptr;
        const KnownSequence& known = lookUp(q, sequence);
        if (known.kind != SequenceKind::EFFECT) return nullptr;
        apply(known, attribute, column);
        return q + sequence.length;
    }

    // The bytes of the sequence at `q` (the byte after ESC [) as a key of
    // KnownSequence: up to and with its final byte, the first from 40h on
    // (a final byte, or one that ends the sequence unread); key 0 when none
    // of the 8 bytes from `q` on, which must be the text's, is one.
    struct SequenceBytes {
        std::uint64_t key;
        unsigned length;   // with the final byte
    };
    static SequenceBytes sequenceBytes(const std::uint8_t* q) {
        const std::uint64_t bytes = loadLittle64(q);
        constexpr std::uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7Full;
        constexpr std::uint64_t FORTY = 0x4040404040404040ull;
        constexpr std::uint64_t TOPS = 0x8080808080808080ull;
        const std::uint64_t finals = (((bytes & LOW_SEVEN) + FORTY) | bytes) & TOPS;   // the top bit of each
        const std::uint64_t finalTop = finals & (0 - finals);
        const std::uint64_t key = bytes & ((finalTop << 1) - 1) & (0 - (finals != 0 ? std::uint64_t{1} : 0));
        return SequenceBytes{key, static_cast<unsigned>(__builtin_ctzll(finals | std::uint64_t{1} << 63)) / 8 + 1};
    }

    // The entry of the sequence at `q` with those bytes, learnt when it is
    // not in the table. Both entries of the set are compared at once:
    // whether it is known is then two loads away from the key.
    static const KnownSequence& lookUp(const std::uint8_t* q, SequenceBytes sequence) {
        constexpr std::uint64_t SPREAD = 0x9E3779B97F4A7C15ull;
        std::array<KnownSequence, 2>& set = knownSequences.sets[(sequence.key * SPREAD) >> (64 - KNOWN_SEQUENCE_SET_BITS)];
        const unsigned second = unlikeBool(set[1].bytes == sequence.key);
        if ((second | unlikeBool(set[0].bytes == sequence.key)) != 0) return set[second];
        set[1] = set[0];
        set[0] = learn(q, sequence.length - 1, sequence.key);
        return set[0];
    }

    // Reads the sequence whose final byte is at q[finalAt] the general way
    // and tells what it does.
    [[gnu::noinline, gnu::cold]] static KnownSequence learn(const std::uint8_t* q, unsigned finalAt, std::uint64_t key) {
        KnownSequence known;
        known.bytes = key;
        const ShortSequence fromNone = readShort(q, 0x00);
        if (fromNone.after != q + finalAt + 1) return known;
        switch (fromNone.final) {
            case 'm':
                // Its effect on the two extreme attributes: what it keeps
                // and what it sets.
                known.kind = SequenceKind::EFFECT;
                known.mask = readShort(q, 0xFF).attribute;
                known.value = fromNone.attribute;
                break;
            case 'C':
                known.kind = SequenceKind::EFFECT;
                known.move = fromNone.n;
                break;
            case 'H':
            case 'f':
                known.kind = SequenceKind::PLACE;
                known.row = fromNone.first;
                known.column = fromNone.second;
                break;
            default:
                break;
        }
        return known;
    }

    // A flag the compiler cannot see is 0 or 1: it would otherwise make the
    // masks and sums made of it branches again, where a branch would miss.
    static unsigned unlikeBool(bool flag) {
        unsigned value = flag ? 1u : 0u;
        __asm__("" : "+r"(value));
        return value;
    }
    // `column` must be a column of the row (at most the last).
    static void apply(const KnownSequence& known, unsigned& attribute, unsigned& column) {
        attribute = (attribute & known.mask) | known.value;
        const unsigned moved = column + known.move;
        column = moved > LAST_COLUMN ? LAST_COLUMN : moved;
    }

    // `effect`: an entry of SGR_EFFECTS, a number or SGR_NO_DIGIT.
    static unsigned applySgr(unsigned attribute, unsigned effect) {
        const SgrEntry& sgr = SGR_EFFECTS[effect];
        return (attribute & sgr.mask) | sgr.value;
    }

    // A short sequence of colour or cursor movement: numbers apart by ';'
    // and the final byte.
    struct ShortSequence {
        const std::uint8_t* after;
        std::uint8_t final;          // 0 when the numbers do not fit it; applyShort refuses those it does not know
        std::uint8_t n;              // the first number; 1 when it has no digit
        std::uint8_t first;          // the first two numbers; 0 when they have no digit
        std::uint8_t second;
        std::uint8_t attribute;      // `attribute` after it, were the final byte 'm'
    };

    // One number of a sequence, modulo 256 as parseNumber has it, and the
    // byte after it.
    struct ShortNumber {
        std::uint8_t value;          // 0 when there is no digit
        bool present;
        std::uint8_t next;
        const std::uint8_t* after;   // past `next`
        unsigned effect;             // its entry in SGR_EFFECTS
    };
    static ShortNumber readShortNumber(const std::uint8_t* q) {
        const unsigned d0 = static_cast<unsigned>(q[0] - '0');
        if (d0 > 9u) return ShortNumber{0, false, q[0], q + 1, SGR_NO_DIGIT};
        const unsigned d1 = static_cast<unsigned>(q[1] - '0');
        if (d1 > 9u) return ShortNumber{static_cast<std::uint8_t>(d0), true, q[1], q + 2, d0};
        unsigned number = d0 * 10 + d1;
        q += 2;
        std::uint8_t c;
        while (isDigit(c = *q)) {   // three digits or more are rare
            number = (number * 10 + (c - '0')) & 0xFF;
            ++q;
        }
        return ShortNumber{static_cast<std::uint8_t>(number), true, c, q + 1, number};
    }

    // Reads one in one pass, as escape() below reads them; `q` is the byte
    // after ESC [.
    static ShortSequence readShort(const std::uint8_t* q, unsigned attribute) {
        // On locals, put together at the end: a record built in place is
        // kept in memory, and its fields read back wider than written.
        ShortNumber number = readShortNumber(q);
        attribute = applySgr(attribute, number.effect);
        const std::uint8_t n = number.present ? number.value : std::uint8_t{1};
        const std::uint8_t first = number.value;
        std::uint8_t second = 0;
        bool secondPresent = false;
        unsigned count = 1;
        if (number.next == ';') {
            number = readShortNumber(number.after);
            attribute = applySgr(attribute, number.effect);
            second = number.value;
            secondPresent = number.present;
            count = 2;
            while (number.next == ';') {
                number = readShortNumber(number.after);
                attribute = applySgr(attribute, number.effect);
                ++count;
            }
        }
        // One number moves the cursor, two place it (both with digits).
        const std::uint8_t final = number.next;
        const bool fits = final == 'm' || count == 1 || (count == 2 && secondPresent && (final == 'H' || final == 'f'));
        return ShortSequence{number.after, fits ? final : std::uint8_t{0}, n, first, second,
                             static_cast<std::uint8_t>(attribute)};
    }

    // ESC [ row ; column H with its two numbers (0 when they have no digit).
    void place(std::uint8_t row, std::uint8_t column) {
        // Rows and columns count from 1, and 0 is 1 as well.
        row_ = row == 0 ? 0 : row <= bottom_ + 1 ? static_cast<std::uint8_t>(row - 1) : bottom_;
        column_ = column == 0 ? 0 : column <= SCREEN_COLUMNS ? static_cast<std::uint8_t>(column - 1) : LAST_COLUMN;
        line_ = rowAt(row_);
    }

    // Applies a sequence readShort read; false (nothing done) for the
    // malformed ones, which escape() then shows.
    bool applyShort(const ShortSequence& s) {
        const std::uint8_t n = s.n;
        switch (s.final) {
            case 'm':
                attribute_ = s.attribute;
                return true;
            case 'H':
            case 'f':
                place(s.first, s.second);
                return true;
            case 'A':
                row_ = n > row_ ? 0 : static_cast<std::uint8_t>(row_ - n);
                line_ = rowAt(row_);
                return true;
            case 'B':
                row_ = row_ + n > bottom_ ? bottom_ : static_cast<std::uint8_t>(row_ + n);
                line_ = rowAt(row_);
                return true;
            case 'C':
                column_ = column_ + n > LAST_COLUMN ? LAST_COLUMN : static_cast<std::uint8_t>(column_ + n);
                return true;
            case 'D':
                column_ = n > column_ ? 0 : static_cast<std::uint8_t>(column_ - n);
                return true;
            default:
                return false;
        }
    }

    const std::uint8_t* shortEscape(const std::uint8_t* q) {
        const ShortSequence sequence = readShort(q, attribute_);
        if (!applyShort(sequence)) return nullptr;
        return sequence.after;
    }

    std::uint8_t* rowAt(std::uint8_t row) const {
        unsigned physical = top_ + row;
        if (physical > bottom_) physical -= bottom_ + 1u;
        return base_ + ROW_OFFSETS[physical];
    }

    // Puts the ring's rows back in screen order.
    void settle() {
        if constexpr (!SNOW) {
            if (top_ == 0) return;
            std::array<std::uint8_t, SCREEN_MAX_ROWS * SCREEN_ROW_BYTES> head;
            const std::size_t headBytes = static_cast<std::size_t>(top_) * SCREEN_ROW_BYTES;
            const std::size_t restBytes = static_cast<std::size_t>(bottom_ + 1 - top_) * SCREEN_ROW_BYTES;
            std::memcpy(head.data(), base_, headBytes);
            std::memmove(base_, base_ + headBytes, restBytes);
            std::memcpy(base_ + restBytes, head.data(), headBytes);
            top_ = 0;
            line_ = rowAt(row_);
        }
    }

    void store() {
        settle();
        screenWriter.cursorRow = row_;
        screenWriter.cursorColumn = column_;
        screenWriter.attribute = attribute_;
    }

    void lineFeed() {
        if (row_ < bottom_) {
            ++row_;
            line_ = rowAt(row_);
            return;
        }
        // The new bottom row is blank in light grey, whatever the attribute.
        if constexpr (SNOW) {
            biosScroll(1, attr::PLAIN, 0, 0, LAST_COLUMN, bottom_);
        } else {
            top_ = top_ == bottom_ ? 0 : static_cast<std::uint8_t>(top_ + 1);
            line_ = rowAt(bottom_);
            std::memcpy(line_, BLANK_ROW.data(), SCREEN_ROW_BYTES);
        }
    }

    static void blank(std::uint8_t* cell, int cells, std::uint8_t attribute) {
        for (int i = 0; i < cells; ++i) {
            cell[2 * i] = BLANK;
            cell[2 * i + 1] = attribute;
        }
    }

    void clearWindow() {
        if constexpr (SNOW) {
            biosScroll(0, attribute_, 0, 0, LAST_COLUMN, bottom_);
        } else {
            blank(base_, (bottom_ + 1) * SCREEN_COLUMNS, attribute_);
            top_ = 0;   // every row alike: any order is screen order
        }
    }

    void clearToEndOfLine() {
        if constexpr (SNOW) {
            biosScroll(0, attribute_, column_, row_, LAST_COLUMN, row_);
        } else {
            blank(line_ + 2 * column_, SCREEN_COLUMNS - column_, attribute_);
        }
    }

    // `p` is the byte after ESC; returns where writing goes on.
    const std::uint8_t* escape(const std::uint8_t* p) {
        if (*p != '[') {
            // A control byte after ESC is obeyed (so ESC NUL still ends the
            // text); anything else goes with the ESC.
            return *p <= ESC ? p : p + 1;
        }
        const std::uint8_t* const malformed = p;     // "[" and the parameters show as text
        const std::uint8_t* const parameters = p + 1;
        const std::uint8_t* q = parameters;
        while (isParameterByte(*q)) ++q;
        const std::uint8_t final = *q;
        if (final < 0x30 || final > 0x7F) return parameters;   // no final byte: ESC [ dropped
        const std::uint8_t* const after = q + 1;

        switch (final) {
            case 'A': {
                const Number n = parseNumber(parameters);
                if (*n.end != 'A') return malformed;
                row_ = n.value > row_ ? 0 : static_cast<std::uint8_t>(row_ - n.value);
                return after;
            }
            case 'B': {
                const Number n = parseNumber(parameters);
                if (*n.end != 'B') return malformed;
                const int target = row_ + n.value;
                row_ = target > bottom_ ? bottom_ : static_cast<std::uint8_t>(target);
                return after;
            }
            case 'C': {
                const Number n = parseNumber(parameters);
                if (*n.end != 'C') return malformed;
                const int target = column_ + n.value;
                column_ = target > LAST_COLUMN ? LAST_COLUMN : static_cast<std::uint8_t>(target);
                return after;
            }
            case 'D': {
                const Number n = parseNumber(parameters);
                if (*n.end != 'D') return malformed;
                column_ = n.value > column_ ? 0 : static_cast<std::uint8_t>(column_ - n.value);
                return after;
            }
            case 'H':
            case 'f': {
                const Number r = parseNumber(parameters);
                std::uint8_t row = 0;
                if (r.present && r.value != 0) row = r.value <= bottom_ + 1 ? static_cast<std::uint8_t>(r.value - 1) : bottom_;
                std::uint8_t column = 0;
                const std::uint8_t* terminator = r.end;
                if (*terminator == ';') {
                    const Number c = parseNumber(terminator + 1);
                    if (!c.present) return malformed;
                    if (c.value != 0) column = c.value <= SCREEN_COLUMNS ? static_cast<std::uint8_t>(c.value - 1) : LAST_COLUMN;
                    terminator = c.end;
                }
                if (*terminator != 'H' && *terminator != 'f') return malformed;
                row_ = row;
                column_ = column;
                return after;
            }
            case 'J': {
                const Number n = parseNumber(parameters);
                if (*n.end != 'J' || n.value != 2) return malformed;
                clearWindow();
                row_ = 0;
                column_ = 0;
                return after;
            }
            case 'K':
                clearToEndOfLine();
                return after;
            case 'm': {
                const std::uint8_t* terminator = parameters - 1;
                do {
                    const Number n = parseNumber(terminator + 1);
                    if (!n.present) {
                        attribute_ = attr::PLAIN;
                    } else if (n.value < SGR_TABLE_SIZE) {
                        const SgrEntry e = SGR_TABLE[n.value];
                        if (!(e.mask == IGNORED.mask && e.value == IGNORED.value)) {
                            attribute_ = static_cast<std::uint8_t>((attribute_ & e.mask) | e.value);
                        }
                    }
                    terminator = n.end;
                } while (*terminator == ';');
                if (*terminator != 'm') return malformed;
                return after;
            }
            case 's':
                screenWriter.savedRow = row_;
                screenWriter.savedColumn = column_;
                return after;
            case 'u':
                // The window may have shrunk since the save.
                row_ = screenWriter.savedRow > bottom_ ? bottom_ : screenWriter.savedRow;
                column_ = screenWriter.savedColumn > LAST_COLUMN ? LAST_COLUMN : screenWriter.savedColumn;
                return after;
            case 'h':
            case 'l':
            case 'p':
                return after;   // modes and key redefinitions mean nothing locally
            default:
                return parameters;
        }
    }

    std::uint8_t* const base_;
    std::uint8_t* const end_;   // past the window's last row
    const std::uint8_t bottom_;
    std::uint8_t row_ = 0;
    std::uint8_t column_ = 0;
    std::uint8_t attribute_ = attr::PLAIN;
    std::uint8_t* line_ = nullptr;
    std::uint8_t top_ = 0;   // ring row that is window row 0
    bool textApart_ = false;   // the text lies in memory the window is not in
    const std::uint8_t* textEnd_ = nullptr;   // the text's NUL when the call started
};

void copyFromScreen(pc::FarPtr screen, std::uint8_t* to, std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; ++i) to[i] = pc::peek8(cellAt(screen, i));
}

void copyToScreen(pc::FarPtr screen, const std::uint8_t* from, std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; ++i) pc::poke8(cellAt(screen, i), from[i]);
}

}  // namespace

void setWindowRows(std::uint8_t rows) {
    if (rows == 0) rows = 1;
    if (rows > MAX_WINDOW_ROWS) rows = MAX_WINDOW_ROWS;
    screenWriter.bottomRow = static_cast<std::uint8_t>(rows - 1);
    screenWriter.windowBytes = static_cast<std::uint16_t>(rows * SCREEN_ROW_BYTES);
}

void writeScreen(const char* text) {
    if (text == nullptr) return;
    const pc::FarPtr screen = videoInfo.screen;
    const bool snow = videoInfo.snowCheck != 0;
    const std::uint8_t entryRow = screenWriter.cursorRow;
    const std::uint8_t entryColumn = screenWriter.cursorColumn;
    const std::uint8_t bottom = activeBottomRow();
    const std::uint32_t windowBytes = static_cast<std::uint32_t>(bottom + 1) * SCREEN_ROW_BYTES;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);

    if (screen.isNull()) {
        // Before initVideo there is no screen: 0000:0000 is the interrupt
        // vector table. The text is still followed, so that the cursor and
        // attribute stay in step with what the caller sees.
        Writer<false>(wrappedWindow.bytes.data(), bottom).run(bytes);
    } else if (isContiguous(screen, windowBytes)) {
        std::uint8_t* base = pc::hostAddress(screen);
        if (snow) {
            Writer<true>(base, bottom).run(bytes);
        } else {
            Writer<false>(base, bottom).run(bytes);
        }
    } else {
        copyFromScreen(screen, wrappedWindow.bytes.data(), windowBytes);
        Writer<false>(wrappedWindow.bytes.data(), bottom).run(bytes);
        copyToScreen(screen, wrappedWindow.bytes.data(), windowBytes);
    }

    if (screenWriter.redirected == 0 &&
        (screenWriter.cursorRow != entryRow || screenWriter.cursorColumn != entryColumn)) {
        setBiosCursor(screenWriter.cursorColumn, screenWriter.cursorRow);
    }
}

std::uint8_t getAttribute() { return screenWriter.attribute; }
void setAttribute(std::uint8_t attribute) { screenWriter.attribute = attribute; }
std::uint8_t getColumn() { return screenWriter.cursorColumn; }
std::uint8_t getRow() { return screenWriter.cursorRow; }

void setCursor(std::uint8_t column, std::uint8_t row) {
    screenWriter.cursorColumn = column;
    screenWriter.cursorRow = row;
    setBiosCursor(column, row);
}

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
        const bool reset = old == 0 || (old >> 4) != newBackground || ((old & 0x0F) >= 8 && newForeground < 8);
        if (reset) {
            buffer[n++] = '0';
            buffer[n++] = ';';
            old = attr::PLAIN;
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
        if (oldForeground == newForeground) {
            --n;   // only after a reset: drop its trailing semicolon
        } else {
            if (newForeground >= 8) {
                if (oldForeground < 8) {
                    buffer[n++] = '1';
                    buffer[n++] = ';';
                }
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
    saveScreen(buffer);
    const int lastRow = screenWriter.bottomRow + 2 > LAST_SCREEN_ROW ? LAST_SCREEN_ROW : screenWriter.bottomRow + 2;
    clearRect(0, 0, LAST_COLUMN, static_cast<std::uint8_t>(lastRow), 0x00);
    screenWriter.savedScreen = videoInfo.screen;
    screenWriter.savedSnowCheck = videoInfo.snowCheck;
    videoInfo.screen = buffer;
    videoInfo.snowCheck = 0;
    screenWriter.redirected = 1;
}

void endRedirect(pc::FarPtr buffer) {
    // Without a redirect there is no real screen saved to go back to.
    if (screenWriter.redirected == 0) return;
    videoInfo.screen = screenWriter.savedScreen;
    videoInfo.snowCheck = screenWriter.savedSnowCheck;
    restoreScreen(buffer);
    setBiosCursor(screenWriter.cursorColumn, screenWriter.cursorRow);
    screenWriter.redirected = 0;
}

void clearScreen() { clearScreenWith(attr::PLAIN); }

void clearScreenWith(std::uint8_t attribute) {
    if (videoInfo.screen.isNull()) return;
    if (videoInfo.snowCheck != 0) {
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
    if (left > right || top > bottom) return;
    const pc::FarPtr screen = videoInfo.screen;
    if (left == 0 && right == LAST_COLUMN) {
        fillCells(screen, ROW_OFFSETS[top], static_cast<std::uint32_t>(bottom - top + 1) * SCREEN_COLUMNS, attribute);
        return;
    }
    for (int row = top; row <= bottom; ++row) {
        fillCells(screen, ROW_OFFSETS[row] + 2u * left, static_cast<std::uint32_t>(right - left + 1), attribute);
    }
}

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

void saveScreen(pc::FarPtr buffer) {
    if (videoInfo.screen.isNull() || buffer.isNull()) return;
    const pc::FarPtr screen = videoInfo.screen;
    const bool snow = videoInfo.snowCheck != 0;
    for (std::uint32_t rel = 0; rel < SCREEN_BYTES; rel += 2) {
        if (snow) waitForDisplayInactive();
        pc::poke16(cellAt(buffer, rel), pc::peek16(cellAt(screen, rel)));
    }
}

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
    return group > 2 ? 2 : group;
}
}  // namespace

void setCursorShape(std::uint8_t shape) {
    if (shape > CURSOR_HALF) return;
    const CursorLines lines = CURSOR_SHAPES[displayGroup()][shape];
    videoBiosCall(byPair(bios::SET_CURSOR_SHAPE, 0), 0, byPair(lines.start, lines.end));
}

std::uint8_t getCursorShape() {
    const pc::Registers regs = videoBiosCall(byPair(bios::READ_CURSOR, 0));
    const CursorLines* shapes = CURSOR_SHAPES[displayGroup()];
    for (int shape = CURSOR_HALF; shape >= CURSOR_HIDDEN; --shape) {
        if (regs.ch() == shapes[shape].start && regs.cl() == shapes[shape].end) return static_cast<std::uint8_t>(shape);
    }
    return CURSOR_UNDERLINE;
}

void setBiosCursor(std::uint8_t column, std::uint8_t row) {
    videoBiosCall(byPair(bios::SET_CURSOR, 0), 0, 0, byPair(row, column));
}

std::uint8_t getBiosCursorRow() { return videoBiosCall(byPair(bios::READ_CURSOR, 0)).dh(); }
