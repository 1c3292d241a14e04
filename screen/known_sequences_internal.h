// The sequences the screen writer has met, by the bytes they are written
// with: colour changes and moves right, whose effect is worked out once by
// the general reading and then looked up, and cursor placements.
//
// Art is made of few sequences over and over (a few hundred of the
// intensity;foreground;background kind), and picks them at random: reading
// each anew costs a branch on its form that misses about every other time,
// while a lookup costs the same whatever the sequence.
//
// Private to screen/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "screen/ansi_parser_internal.h"
#include "screen/cell_store_internal.h"

namespace screen_detail {

// An entry is a sequence of up to SEQUENCE_KEY_BYTES after ESC [, the final
// byte being the first from 40h on, whose effect does not depend on where
// the cursor or the colour stand: a colour change keeps (attribute AND mask)
// OR value, as each of its numbers does in turn, and a move right adds its
// number to the column, stopping at the last one.
//
// A cursor placement (ESC [ row ; column H) is kept too, as its two numbers,
// and so is every other sequence, as one the general reading takes: it is
// then not read twice.
enum class SequenceKind : std::uint8_t { GENERAL = 0, EFFECT, PLACE };
struct KnownSequence {
    std::uint64_t bytes = 0;   // the key of sequenceBytes; 0 when unused
    SequenceKind kind = SequenceKind::GENERAL;
    std::uint8_t mask = 0xFF;   // EFFECT
    std::uint8_t value = 0;
    std::uint8_t move = 0;
    std::uint8_t row = 0;       // PLACE: the numbers as readShort has them
    std::uint8_t column = 0;
};
// Two entries a set, the one learnt last first: two sequences
// whose bytes fall in the same set do not keep putting each other out.
inline constexpr unsigned KNOWN_SEQUENCE_SET_BITS = 9;
struct KnownSequences {
    std::array<std::array<KnownSequence, 2>, std::size_t{1} << KNOWN_SEQUENCE_SET_BITS> sets{};
};
extern KnownSequences knownSequences;

// Reads the sequence whose final byte is at q[finalAt] the general way
// and tells what it does.
[[gnu::noinline, gnu::cold]] KnownSequence learnSequence(const std::uint8_t* q, unsigned finalAt, std::uint64_t key);

// A flag the compiler cannot see is 0 or 1: it would otherwise make the
// masks and sums made of it branches again, where a branch would miss.
inline unsigned unlikeBool(bool flag) {
    unsigned value = flag ? 1u : 0u;
    __asm__("" : "+r"(value));
    return value;
}

// The entry of the sequence at `q` (the byte after ESC [) with those bytes,
// learnt when it is not in the table. Both entries of the set are compared
// at once: whether it is known is then two loads away from the key.
inline const KnownSequence& lookUpSequence(const std::uint8_t* q, SequenceBytes sequence) {
    constexpr std::uint64_t SPREAD = 0x9E3779B97F4A7C15ull;
    std::array<KnownSequence, 2>& set = knownSequences.sets[(sequence.key * SPREAD) >> (64 - KNOWN_SEQUENCE_SET_BITS)];
    const unsigned second = unlikeBool(set[1].bytes == sequence.key);
    if ((second | unlikeBool(set[0].bytes == sequence.key)) != 0) return set[second];
    set[1] = set[0];
    set[0] = learnSequence(q, sequence.length - 1, sequence.key);
    return set[0];
}

// An EFFECT entry applied to `attribute` and `column`, which must be a
// column of the row (at most the last).
inline void applyEffect(const KnownSequence& known, unsigned& attribute, unsigned& column) {
    attribute = (attribute & known.mask) | known.value;
    const unsigned moved = column + known.move;
    column = moved > LAST_COLUMN ? LAST_COLUMN : moved;
}

}  // namespace screen_detail
