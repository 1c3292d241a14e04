#include "screen/cell_store_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace screen_detail;

// Cells a wrapping fill and copy put through far pointers stay in their
// segment, as real-mode offsets do.
TEST(CellStore, FarCellsWrapInsideTheirSegment) {
    const pc::FarPtr end{0x7000, 0xFFFC};
    pc::poke8(pc::FarPtr{0x8000, 0}, 0xEE);
    fillCells(end, 0, 3, 0x1E);
    EXPECT_EQ(pc::peek16(pc::FarPtr{0x7000, 0xFFFC}), 0x1E20);
    EXPECT_EQ(pc::peek16(pc::FarPtr{0x7000, 0xFFFE}), 0x1E20);
    EXPECT_EQ(pc::peek16(pc::FarPtr{0x7000, 0x0000}), 0x1E20);
    EXPECT_EQ(pc::peek8(pc::FarPtr{0x8000, 0}), 0xEE);
    EXPECT_FALSE(isContiguous(end, 6));
    EXPECT_TRUE(isContiguous(end, 4));

    std::uint8_t copy[6];
    copyFromScreen(end, copy, sizeof copy);
    EXPECT_EQ(copy[4], 0x20);
    EXPECT_EQ(copy[5], 0x1E);
    copy[5] = 0x4F;
    copyToScreen(end, copy, sizeof copy);
    EXPECT_EQ(pc::peek8(pc::FarPtr{0x7000, 1}), 0x4F);
}

#if defined(__SSE2__)
// A store of n cells writes those n and gives the rest of its 32 bytes
// back as they were.
TEST(CellStore, StoreCellsWritesOnlyItsCells) {
    const char* const text = "ABCDEFGHIJKLMNOP";
    for (unsigned n = 0; n <= WIDE; ++n) {
        SCOPED_TRACE(n);
        std::uint8_t cells[2 * WIDE + 2];
        std::memset(cells, 0xCC, sizeof cells);
        storeCells(cells, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), 0x1E, n);
        for (unsigned i = 0; i < WIDE + 1; ++i) {
            const bool written = i < n;
            EXPECT_EQ(cells[2 * i], written ? static_cast<std::uint8_t>(text[i]) : 0xCC) << i;
            EXPECT_EQ(cells[2 * i + 1], written ? 0x1E : 0xCC) << i;
        }
    }
}

// Where a run written 16 at a time stops: before a byte that may be a
// control byte, at the row's end, where fewer than 32 bytes of window are
// left, at the text's NUL, and where the text lies in the cells written.
TEST(CellStore, StoreRunStopsWhereTheByteLoopMustTakeOver) {
    struct Case {
        const char* name;
        std::string text;
        unsigned column;
        std::size_t windowBytes;   // from the first cell
        unsigned cells;            // written
    };
    const Case CASES[] = {
        {"a long run", std::string(40, 'x'), 0, 160, 40},
        {"stops at ESC", "abcdefghij\x1b[1m", 0, 160, 10},
        {"stops at a glyph byte", std::string(20, 'y') + "\x01zz", 0, 160, 20},
        {"stops at the row's end", std::string(40, 'x'), 70, 160, 10},
        {"stops where the window ends", std::string(40, 'x'), 0, 40, 16},
        {"nothing in a window under 32 bytes", std::string(40, 'x'), 0, 31, 0},
        {"stops at the text's NUL", "short", 0, 160, 5},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> window(c.windowBytes + 64, 0xCC);
        // The text in a heap block of its own size: the address sanitizer
        // reports a read past its NUL.
        const auto block = std::make_unique<char[]>(c.text.size() + 1);
        std::memcpy(block.get(), c.text.c_str(), c.text.size() + 1);
        const auto* p = reinterpret_cast<const std::uint8_t*>(block.get());
        std::uint8_t* cell = window.data();
        unsigned column = c.column;
        const std::uint8_t* after = storeRun(p, cell, column, 0x07, RunBounds{window.data() + c.windowBytes, p + c.text.size(), true});
        EXPECT_EQ(after - p, static_cast<std::ptrdiff_t>(c.cells));
        EXPECT_EQ(cell - window.data(), static_cast<std::ptrdiff_t>(2 * c.cells));
        EXPECT_EQ(column, c.column + c.cells);
        for (unsigned i = 0; i < c.cells; ++i) ASSERT_EQ(window[2 * i], static_cast<std::uint8_t>(c.text[i])) << i;
        EXPECT_EQ(window[2 * c.cells], 0xCC);
    }

    // A text inside the window's memory: stores stop before they would
    // overwrite bytes not yet read.
    std::vector<std::uint8_t> window(320, 0);
    std::memset(window.data() + 40, 'q', 30);
    std::uint8_t* cell = window.data();
    unsigned column = 0;
    const std::uint8_t* text = window.data() + 40;
    const std::uint8_t* after = storeRun(text, cell, column, 0x07, RunBounds{window.data() + 320, text + 30, false});
    EXPECT_EQ(after, text + 16);   // the next 32 bytes of cells would reach the text
    EXPECT_EQ(column, 16u);
}
#endif

}  // namespace
