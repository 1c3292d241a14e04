// The screen writer's cell store: how character cells get into text screen
// memory. A cell is a character byte and an attribute byte; a row is 80 of
// them. Runs of cells from a text go in 16 at a time where SSE2 is there;
// on a CGA every store waits for the retrace and clears go through the BIOS.
//
// Private to screen/: the writer's units share these, nothing above them
// does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/machine.h"
#include "platform/pc_attributes.h"
#include "platform/ports.h"
#include "screen/screen_writer.h"

namespace screen_detail {

inline constexpr std::uint8_t BLANK = 0x20;
inline constexpr std::uint8_t DEFAULT_ATTRIBUTE = attr::PLAIN;   // light grey on black
inline constexpr std::uint8_t LAST_COLUMN = SCREEN_COLUMNS - 1;
inline constexpr std::uint8_t LAST_SCREEN_ROW = 24;          // of the 25 rows a redirect copy holds
inline constexpr std::uint16_t MAX_SCREEN_CELLS = SCREEN_COLUMNS * SCREEN_MAX_ROWS;
// Every byte of a text that is not a cell lies at or below this one (the
// parser's control bytes, ESC the highest); the wide stores stop at them.
inline constexpr std::uint8_t HIGHEST_CONTROL = 0x1B;

inline std::uint16_t byPair(std::uint8_t high, std::uint8_t low) { return static_cast<std::uint16_t>((high << 8) | low); }

// INT 10h AH=06h AL=lines: scroll (or with 0 lines blank) a rectangle.
void biosScroll(std::uint8_t lines, std::uint8_t attribute, std::uint8_t left, std::uint8_t top, std::uint8_t right,
                std::uint8_t bottom);

// A CGA shows snow where memory is written while the beam reads it: wait
// until the card reports that it is not drawing.
inline void waitForDisplayInactive() {
    constexpr std::uint16_t STATUS_PORT = 0x3DA;
    constexpr std::uint8_t DISPLAY_INACTIVE = 0x01;
    while ((pc::inPort(STATUS_PORT) & DISPLAY_INACTIVE) == 0) {
    }
}

// ---- Cells through far pointers: the direct operations.

// The cell `rel` bytes into the screen. Offsets wrap inside the segment as
// they do in real mode.
inline pc::FarPtr cellAt(pc::FarPtr screen, std::uint32_t rel) {
    return pc::FarPtr{screen.segment, static_cast<std::uint16_t>(screen.offset + rel)};
}

inline void storeCell(pc::FarPtr screen, std::uint32_t rel, std::uint8_t character, std::uint8_t attribute) {
    pc::poke8(cellAt(screen, rel), character);
    pc::poke8(cellAt(screen, rel + 1), attribute);
}

void fillCells(pc::FarPtr screen, std::uint32_t rel, std::uint32_t cells, std::uint8_t attribute);

// Whether the bytes from `p` on lie in one piece of the host's copy of memory,
// without wrapping at the end of the segment or of the megabyte.
inline bool isContiguous(pc::FarPtr p, std::uint32_t bytes) {
    return p.offset + bytes <= 0x10000u && p.linear() + bytes <= pc::MEMORY_SIZE;
}

// Byte for byte between screen memory (wrapping in its segment) and a host copy.
void copyFromScreen(pc::FarPtr screen, std::uint8_t* to, std::uint32_t bytes);
void copyToScreen(pc::FarPtr screen, const std::uint8_t* from, std::uint32_t bytes);

// ---- Cells in host memory: the window as writeScreen works on it.

// A blank row in light grey: what a scroll brings in.
constexpr std::array<std::uint8_t, SCREEN_ROW_BYTES> makeBlankRow() {
    std::array<std::uint8_t, SCREEN_ROW_BYTES> row{};
    for (int i = 0; i < SCREEN_ROW_BYTES; i += 2) {
        row[i] = BLANK;
        row[i + 1] = DEFAULT_ATTRIBUTE;
    }
    return row;
}
inline constexpr std::array<std::uint8_t, SCREEN_ROW_BYTES> BLANK_ROW = makeBlankRow();

inline void blank(std::uint8_t* cell, int cells, std::uint8_t attribute) {
    for (int i = 0; i < cells; ++i) {
        cell[2 * i] = BLANK;
        cell[2 * i + 1] = attribute;
    }
}

#if defined(__SSE2__)
// Runs of cells are put on the screen 16 at a time: the scan for the byte
// that ends a run and the store of the run then take no branch per cell, and
// ANSI art, whose runs are a few cells between colour changes, stops paying
// for a mispredicted loop exit per run.
inline constexpr unsigned WIDE = 16;

// The 16 text bytes from `p` on, of which only the `left` before the text's
// NUL (at least one) are read: a text is never read past its end. The last
// few bytes of a text come through a zeroed copy, whose zeros stop the run
// as the NUL would.
inline __m128i loadText(const std::uint8_t* p, std::size_t left) {
    if (left >= WIDE) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    alignas(16) std::uint8_t tail[WIDE]{};
    std::memcpy(tail, p, left);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
}

// Whether the 16 text bytes from `text` on and the 32 screen bytes from
// `cell` on do not overlap, so that reading the text ahead of the stores
// reads what byte-by-byte writing would.
inline bool apart(const std::uint8_t* text, const std::uint8_t* cell) {
    const auto t = reinterpret_cast<std::uintptr_t>(text);
    const auto c = reinterpret_cast<std::uintptr_t>(cell);
    return t + WIDE <= c || t >= c + 2 * WIDE;
}

// The bit mask of the bytes that may be control bytes (HIGHEST_CONTROL or
// below), bit i for byte i.
inline unsigned controlMask(__m128i bytes) {
    const __m128i highest = _mm_set1_epi8(static_cast<char>(HIGHEST_CONTROL));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highest), bytes)));
}

// How many of the 16 bytes come before the first that may be a control
// byte. The few cells there (the CP437 glyphs of 01h to 1Fh) are left to
// the byte-by-byte loop.
inline unsigned cellsBeforeControl(__m128i bytes) {
    return static_cast<unsigned>(__builtin_ctz(controlMask(bytes) | (1u << WIDE)));
}

// 32 bytes of FFh then 32 of 00h: from 32 - 2n on, the mask of n cells.
constexpr std::array<std::uint8_t, 64> makeCellMasks() {
    std::array<std::uint8_t, 64> masks{};
    for (int i = 0; i < 32; ++i) masks[i] = 0xFF;
    return masks;
}
alignas(64) inline constexpr std::array<std::uint8_t, 64> CELL_MASKS = makeCellMasks();

// Stores the first `n` (at most 16) of `characters` as cells in `attribute`
// from `cell` on. The 32 bytes from `cell` must be window memory: the cells
// past the n-th are read and written back as they were.
inline void storeCells(std::uint8_t* cell, __m128i characters, unsigned attribute, unsigned n) {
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

// Where a run of cells may go 16 at a time: the window's memory ends at
// `windowEnd`, the text's NUL lies at `textEnd`, and `textApart` says the
// text lies in memory the window is not in (else each store is checked).
struct RunBounds {
    const std::uint8_t* windowEnd;
    const std::uint8_t* textEnd;
    bool textApart;
};

// Writes the cells of the text at `p` 16 at a time from `cell` (at
// `column` of its row) on, while the row, the window and the text allow it;
// stops before the first byte that may be a control byte. Returns where the
// text goes on, with `cell` and `column` moved on.
inline const std::uint8_t* storeRun(const std::uint8_t* p, std::uint8_t*& cell, unsigned& column, unsigned attribute,
                                    RunBounds bounds) {
    while (cell + 2 * WIDE <= bounds.windowEnd && p < bounds.textEnd && (bounds.textApart || apart(p, cell))) {
        const __m128i bytes = loadText(p, static_cast<std::size_t>(bounds.textEnd - p));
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
#endif

}  // namespace screen_detail
