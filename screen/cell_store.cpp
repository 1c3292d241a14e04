// The cell store's far-pointer side: fills and copies that go through the
// machine's memory byte by byte, wrapping inside the segment, and the BIOS
// scroll that a CGA clears with.
#include "screen/cell_store_internal.h"

#include "screen/console.h"

namespace screen_detail {

void biosScroll(std::uint8_t lines, std::uint8_t attribute, std::uint8_t left, std::uint8_t top, std::uint8_t right,
                std::uint8_t bottom) {
    constexpr std::uint8_t SCROLL_UP = 0x06;
    videoBiosCall(byPair(SCROLL_UP, lines), byPair(attribute, 0), byPair(top, left), byPair(bottom, right));
}

void fillCells(pc::FarPtr screen, std::uint32_t rel, std::uint32_t cells, std::uint8_t attribute) {
    for (std::uint32_t i = 0; i < cells; ++i) storeCell(screen, rel + 2 * i, BLANK, attribute);
}

void copyFromScreen(pc::FarPtr screen, std::uint8_t* to, std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; ++i) to[i] = pc::peek8(cellAt(screen, i));
}

void copyToScreen(pc::FarPtr screen, const std::uint8_t* from, std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; ++i) pc::poke8(cellAt(screen, i), from[i]);
}

}  // namespace screen_detail
