// The screen writer's reading of its text: which bytes are control bytes,
// and what an escape sequence asks for. It turns bytes into actions and
// keeps no state; the writer (screen/window_writer_internal.h) carries them out.
//
// Two readings of a sequence after ESC [ agree on every text:
// - parseEscape, the general one, reads the whole ANSI subset the writer
//   knows, malformed and unknown sequences included;
// - readShort, the fast one, reads in one pass the colour changes and
//   cursor moves that ANSI art is made of, and says when a sequence is
//   not of that kind.
//
// Private to screen/.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dos.h"
#include "screen/cell_store_internal.h"
#include "screen/screen_writer.h"

namespace screen_detail {

inline constexpr std::uint8_t ESC = 0x1B;

// What writeScreen does with each byte: most bytes are cells.
enum ByteClass : std::uint8_t { CELL = 0, END, BELL, BACKSPACE, TAB, LINE_FEED, CARRIAGE_RETURN, IGNORE, ESCAPE };
struct ControlByte {
    std::uint8_t byte;
    ByteClass meaning;
};
// Every byte that is not a cell.
inline constexpr ControlByte CONTROL_BYTES[] = {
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
inline constexpr std::array<std::uint8_t, 256> BYTE_CLASSES = makeByteClasses();
constexpr bool controlsUpTo(std::uint8_t highest) {
    for (const ControlByte& c : CONTROL_BYTES) {
        if (c.byte > highest) return false;
    }
    return true;
}
static_assert(controlsUpTo(HIGHEST_CONTROL), "the wide cell stores stop only at bytes up to HIGHEST_CONTROL");

// ESC [ and CR LF as two bytes read by loadLittle16.
inline constexpr std::uint16_t ESC_BRACKET = ESC | '[' << 8;
inline constexpr std::uint16_t CR_LF = '\r' | '\n' << 8;
inline std::uint16_t loadLittle16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The 8 bytes from `p` on, the first in the lowest bits.
inline std::uint64_t loadLittle64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, sizeof value);
    } else {
        for (std::size_t i = 0; i < sizeof value; ++i) value |= std::uint64_t{p[i]} << (8 * i);
    }
    return value;
}

inline bool isDigit(std::uint8_t b) { return static_cast<unsigned>(b - '0') <= 9u; }

// ---- The general reading.

// What a sequence after ESC asks the writer to do.
enum class EscapeKind : std::uint8_t {
    NONE,           // nothing: the bytes from `next` on are written as text
    UP,             // ESC [ n A, B, C, D: the cursor `n` rows or columns on
    DOWN,
    RIGHT,
    LEFT,
    PLACE,          // ESC [ row ; column H or f
    CLEAR_WINDOW,   // ESC [ 2 J, the cursor home
    CLEAR_LINE,     // ESC [ K, from the cursor on
    COLOUR,         // ESC [ ... m; malformed ones too, whose numbers still count
    SAVE,           // ESC [ s
    RESTORE,        // ESC [ u
};
struct EscapeAction {
    EscapeKind kind;
    const std::uint8_t* next;   // where writing goes on
    std::uint8_t n;             // the moves: the number, 1 when it has no digit
    std::uint8_t row;           // PLACE: the numbers, 0 when they have no digit
    std::uint8_t column;
    SgrEntry colour;            // COLOUR: new attribute = (old AND mask) OR value
};

// A number of the general reading, and the byte after it.
struct Number {
    std::uint8_t value;        // modulo 256; 1 when there is no digit
    bool present;
    const std::uint8_t* end;   // the terminator
};

inline Number parseNumber(const std::uint8_t* p) {
    std::uint8_t value = 0;
    bool present = false;
    while (*p >= '0' && *p <= '9') {
        value = static_cast<std::uint8_t>(value * 10 + (*p - '0'));
        present = true;
        ++p;
    }
    return Number{present ? value : std::uint8_t{1}, present, p};
}

// The bytes a sequence's parameters are made of; the first other byte from
// 30h to 7Fh is its final byte.
inline bool isParameterByte(std::uint8_t b) { return (b >= 0x30 && b <= 0x40) || (b >= 0x76 && b <= 0x7F); }

inline EscapeAction escapeAction(EscapeKind kind, const std::uint8_t* next) {
    return EscapeAction{kind, next, 0, 0, 0, SgrEntry{0xFF, 0x00}};
}

// SGR_TABLE's entries that change nothing.
inline bool isIgnoredSgr(const SgrEntry& e) { return e.mask == 0xFF && e.value == 0xFF; }

// Reads the sequence whose ESC lies just before `p`. A control byte after
// ESC is obeyed and anything else goes with the ESC; after ESC [ a
// sequence with no final byte loses the ESC [ only, a malformed one shows
// from its "[" on, an unknown one from its parameters on. `p` and the bytes
// after it must be a text's, up to its NUL. Inline: the writer's switch on
// the action then joins the reading's own.
inline EscapeAction parseEscape(const std::uint8_t* p) {
    if (*p != '[') {
        // A control byte after ESC is obeyed (so ESC NUL still ends the
        // text); anything else goes with the ESC.
        return escapeAction(EscapeKind::NONE, *p <= ESC ? p : p + 1);
    }
    const std::uint8_t* const malformed = p;     // "[" and the parameters show as text
    const std::uint8_t* const parameters = p + 1;
    const std::uint8_t* q = parameters;
    while (isParameterByte(*q)) ++q;
    const std::uint8_t final = *q;
    if (final < 0x30 || final > 0x7F) return escapeAction(EscapeKind::NONE, parameters);   // no final byte: ESC [ dropped
    const std::uint8_t* const after = q + 1;

    switch (final) {
        case 'A':
        case 'B':
        case 'C':
        case 'D': {
            const Number n = parseNumber(parameters);
            if (*n.end != final) return escapeAction(EscapeKind::NONE, malformed);
            constexpr EscapeKind MOVES[] = {EscapeKind::UP, EscapeKind::DOWN, EscapeKind::RIGHT, EscapeKind::LEFT};
            EscapeAction move = escapeAction(MOVES[final - 'A'], after);
            move.n = n.value;
            return move;
        }
        case 'H':
        case 'f': {
            const Number r = parseNumber(parameters);
            EscapeAction place = escapeAction(EscapeKind::PLACE, after);
            place.row = r.present ? r.value : std::uint8_t{0};
            const std::uint8_t* terminator = r.end;
            if (*terminator == ';') {
                const Number c = parseNumber(terminator + 1);
                if (!c.present) return escapeAction(EscapeKind::NONE, malformed);
                place.column = c.value;
                terminator = c.end;
            }
            if (*terminator != 'H' && *terminator != 'f') return escapeAction(EscapeKind::NONE, malformed);
            return place;
        }
        case 'J': {
            const Number n = parseNumber(parameters);
            if (*n.end != 'J' || n.value != 2) return escapeAction(EscapeKind::NONE, malformed);
            return escapeAction(EscapeKind::CLEAR_WINDOW, after);
        }
        case 'K':
            return escapeAction(EscapeKind::CLEAR_LINE, after);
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
                } else if (n.value < SGR_TABLE_SIZE && !isIgnoredSgr(SGR_TABLE[n.value])) {
                    const SgrEntry e = SGR_TABLE[n.value];
                    colour = SgrEntry{static_cast<std::uint8_t>(colour.mask & e.mask),
                                      static_cast<std::uint8_t>((colour.value & e.mask) | e.value)};
                }
                terminator = n.end;
            } while (*terminator == ';');
            EscapeAction sgr = escapeAction(EscapeKind::COLOUR, *terminator == 'm' ? after : malformed);
            sgr.colour = colour;
            return sgr;
        }
        case 's':
            return escapeAction(EscapeKind::SAVE, after);
        case 'u':
            return escapeAction(EscapeKind::RESTORE, after);
        case 'h':
        case 'l':
        case 'p':
            return escapeAction(EscapeKind::NONE, after);   // modes and key redefinitions mean nothing locally
        default:
            return escapeAction(EscapeKind::NONE, parameters);
    }
}


// ---- The fast reading.

// The effect of each SGR number (modulo 256) as new = (old AND mask) OR
// value, with the ignored ones and those past SGR_TABLE changing nothing,
// and a parameter with no digit (light grey) as entry SGR_NO_DIGIT: a
// sequence then applies with no branch per parameter.
inline constexpr unsigned SGR_NO_DIGIT = 256;
extern const std::array<SgrEntry, SGR_NO_DIGIT + 1> SGR_EFFECTS;

// `effect`: an entry of SGR_EFFECTS, a number or SGR_NO_DIGIT.
inline unsigned applySgr(unsigned attribute, unsigned effect) {
    const SgrEntry& sgr = SGR_EFFECTS[effect];
    return (attribute & sgr.mask) | sgr.value;
}

// A short sequence of colour or cursor movement: numbers apart by ';'
// and the final byte.
struct ShortSequence {
    const std::uint8_t* after;
    std::uint8_t final;          // 0 when the numbers do not fit it
    std::uint8_t n;              // the first number; 1 when it has no digit
    std::uint8_t first;          // the first two numbers; 0 when they have no digit
    std::uint8_t second;
    std::uint8_t attribute;      // `attribute` after it, were the final byte 'm'
};

// One number of a sequence, modulo 256, and the byte after it.
struct ShortNumber {
    std::uint8_t value;          // 0 when there is no digit
    bool present;
    std::uint8_t next;
    const std::uint8_t* after;   // past `next`
    unsigned effect;             // its entry in SGR_EFFECTS
};
inline ShortNumber readShortNumber(const std::uint8_t* q) {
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

// Reads a sequence in one pass; `q` is the byte after ESC [. `final` is the
// byte after the last number when the numbers fit it (any count for 'm',
// one for a move, two with digits for a placement), else 0; for 'm', A to
// D, H and f it then means what parseEscape reads, and `attribute` is the
// colour the sequence leaves from `attribute`. Every other form is the
// general reading's.
inline ShortSequence readShort(const std::uint8_t* q, unsigned attribute) {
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

// The bytes of the sequence at `q` (the byte after ESC [) as one word: up
// to and with its final byte, the first from 40h on (a final byte, or one
// that ends the sequence unread), zeros after; key 0 when none of the
// SEQUENCE_KEY_BYTES from `q` on, which must be the text's, is one.
inline constexpr std::size_t SEQUENCE_KEY_BYTES = 8;
struct SequenceBytes {
    std::uint64_t key;
    unsigned length;   // with the final byte
};
inline SequenceBytes sequenceBytes(const std::uint8_t* q) {
    const std::uint64_t bytes = loadLittle64(q);
    constexpr std::uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t FORTY = 0x4040404040404040ull;
    constexpr std::uint64_t TOPS = 0x8080808080808080ull;
    const std::uint64_t finals = (((bytes & LOW_SEVEN) + FORTY) | bytes) & TOPS;   // the top bit of each
    const std::uint64_t finalTop = finals & (0 - finals);
    const std::uint64_t key = bytes & ((finalTop << 1) - 1) & (0 - (finals != 0 ? std::uint64_t{1} : 0));
    return SequenceBytes{key, static_cast<unsigned>(__builtin_ctzll(finals | std::uint64_t{1} << 63)) / 8 + 1};
}

}  // namespace screen_detail
