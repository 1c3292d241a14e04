// The SGR numbers the writer knows, as the general and the fast reading
// take them.
#include "screen/ansi_parser_internal.h"

namespace {

// A marker to test for, not an effect to apply: OR with FFh would set every attribute bit.
constexpr SgrEntry IGNORED{0xFF, 0xFF};
constexpr SgrEntry fg(std::uint8_t pc) { return SgrEntry{0xF8, pc}; }
// Keeps bit 7 and the foreground's low four bits; bg(4) puts 40h in bits 4 to 6.
constexpr SgrEntry bg(std::uint8_t pc) { return SgrEntry{0x8F, static_cast<std::uint8_t>(pc << 4)}; }
}  // namespace

// Indexed by SGR number. ANSI and PC colours swap red and blue, so 31 is fg(4) and 34 is fg(1).
const SgrEntry SGR_TABLE[SGR_TABLE_SIZE] = {
    {0x00, 0x07}, {0xFF, 0x08}, IGNORED,      IGNORED,      {0xF8, 0x01}, {0xFF, 0x80}, IGNORED,      {0xF8, 0x70},
    {0x88, 0x00}, IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,
    IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,
    IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      IGNORED,      fg(0),        fg(4),
    fg(2),        fg(6),        fg(1),        fg(5),        fg(3),        fg(7),        IGNORED,      IGNORED,
    bg(0),        bg(4),        bg(2),        bg(6),        bg(1),        bg(5),        bg(3),        bg(7),
};

namespace screen_detail {

namespace {
std::array<SgrEntry, SGR_NO_DIGIT + 1> makeSgrEffects() {
    constexpr SgrEntry UNCHANGED{0xFF, 0x00};
    std::array<SgrEntry, SGR_NO_DIGIT + 1> effects{};
    effects.fill(UNCHANGED);
    for (int i = 0; i < SGR_TABLE_SIZE; ++i) {
        // Ignored numbers and those from SGR_TABLE_SIZE to 255 stay UNCHANGED, so any number
        // modulo 256 can index the array without a range check.
        if (!isIgnoredSgr(SGR_TABLE[i])) effects[i] = SGR_TABLE[i];
    }
    effects[SGR_NO_DIGIT] = SgrEntry{0x00, DEFAULT_ATTRIBUTE};
    return effects;
}
}  // namespace

const std::array<SgrEntry, SGR_NO_DIGIT + 1> SGR_EFFECTS = makeSgrEffects();

}  // namespace screen_detail
