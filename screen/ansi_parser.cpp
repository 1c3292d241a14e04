// The SGR numbers the writer knows, and the general reading of a sequence.
#include "screen/ansi_parser_internal.h"

namespace {
using screen_detail::DEFAULT_ATTRIBUTE;

constexpr SgrEntry IGNORED{0xFF, 0xFF};
constexpr SgrEntry fg(std::uint8_t pc) { return SgrEntry{0xF8, pc}; }
constexpr SgrEntry bg(std::uint8_t pc) { return SgrEntry{0x8F, static_cast<std::uint8_t>(pc << 4)}; }
bool isIgnored(const SgrEntry& e) { return e.mask == IGNORED.mask && e.value == IGNORED.value; }
}  // namespace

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
        if (!isIgnored(SGR_TABLE[i])) effects[i] = SGR_TABLE[i];
    }
    effects[SGR_NO_DIGIT] = SgrEntry{0x00, DEFAULT_ATTRIBUTE};
    return effects;
}
}  // namespace

const std::array<SgrEntry, SGR_NO_DIGIT + 1> SGR_EFFECTS = makeSgrEffects();

namespace {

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

bool isParameterByte(std::uint8_t b) { return (b >= 0x30 && b <= 0x40) || (b >= 0x76 && b <= 0x7F); }

EscapeAction action(EscapeKind kind, const std::uint8_t* next) { return EscapeAction{kind, next, 0, 0, 0, SgrEntry{0xFF, 0x00}}; }

}  // namespace

EscapeAction parseEscape(const std::uint8_t* p) {
    if (*p != '[') {
        // A control byte after ESC is obeyed (so ESC NUL still ends the
        // text); anything else goes with the ESC.
        return action(EscapeKind::NONE, *p <= ESC ? p : p + 1);
    }
    const std::uint8_t* const malformed = p;     // "[" and the parameters show as text
    const std::uint8_t* const parameters = p + 1;
    const std::uint8_t* q = parameters;
    while (isParameterByte(*q)) ++q;
    const std::uint8_t final = *q;
    if (final < 0x30 || final > 0x7F) return action(EscapeKind::NONE, parameters);   // no final byte: ESC [ dropped
    const std::uint8_t* const after = q + 1;

    switch (final) {
        case 'A':
        case 'B':
        case 'C':
        case 'D': {
            const Number n = parseNumber(parameters);
            if (*n.end != final) return action(EscapeKind::NONE, malformed);
            constexpr EscapeKind MOVES[] = {EscapeKind::UP, EscapeKind::DOWN, EscapeKind::RIGHT, EscapeKind::LEFT};
            EscapeAction move = action(MOVES[final - 'A'], after);
            move.n = n.value;
            return move;
        }
        case 'H':
        case 'f': {
            const Number r = parseNumber(parameters);
            EscapeAction place = action(EscapeKind::PLACE, after);
            place.row = r.present ? r.value : std::uint8_t{0};
            const std::uint8_t* terminator = r.end;
            if (*terminator == ';') {
                const Number c = parseNumber(terminator + 1);
                if (!c.present) return action(EscapeKind::NONE, malformed);
                place.column = c.value;
                terminator = c.end;
            }
            if (*terminator != 'H' && *terminator != 'f') return action(EscapeKind::NONE, malformed);
            return place;
        }
        case 'J': {
            const Number n = parseNumber(parameters);
            if (*n.end != 'J' || n.value != 2) return action(EscapeKind::NONE, malformed);
            return action(EscapeKind::CLEAR_WINDOW, after);
        }
        case 'K':
            return action(EscapeKind::CLEAR_LINE, after);
        case 'm': {
            // Each number takes effect in turn, up to the first byte that
            // is neither a digit nor ';', even when that is not the 'm':
            // the sequence then shows as text in the colour it made.
            SgrEntry colour{0xFF, 0x00};
            const std::uint8_t* terminator = parameters - 1;
            do {
                const Number n = parseNumber(terminator + 1);
                if (!n.present) {
                    colour = SgrEntry{0x00, DEFAULT_ATTRIBUTE};
                } else if (n.value < SGR_TABLE_SIZE && !isIgnored(SGR_TABLE[n.value])) {
                    const SgrEntry e = SGR_TABLE[n.value];
                    colour = SgrEntry{static_cast<std::uint8_t>(colour.mask & e.mask),
                                      static_cast<std::uint8_t>((colour.value & e.mask) | e.value)};
                }
                terminator = n.end;
            } while (*terminator == ';');
            EscapeAction sgr = action(EscapeKind::COLOUR, *terminator == 'm' ? after : malformed);
            sgr.colour = colour;
            return sgr;
        }
        case 's':
            return action(EscapeKind::SAVE, after);
        case 'u':
            return action(EscapeKind::RESTORE, after);
        case 'h':
        case 'l':
        case 'p':
            return action(EscapeKind::NONE, after);   // modes and key redefinitions mean nothing locally
        default:
            return action(EscapeKind::NONE, parameters);
    }
}

}  // namespace screen_detail
