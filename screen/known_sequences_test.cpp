#include "screen/known_sequences_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "door/program_reset.h"

namespace {

using namespace screen_detail;

// A sequence after ESC [ with room after it for the 8 bytes looked at.
struct Text {
    explicit Text(const std::string& afterBracket) : bytes(afterBracket + "........") {}
    const std::uint8_t* q() const { return reinterpret_cast<const std::uint8_t*>(bytes.c_str()); }
    std::string bytes;
};

const KnownSequence& lookUp(const Text& text) { return lookUpSequence(text.q(), sequenceBytes(text.q())); }

class KnownSequencesTest : public ::testing::Test {
protected:
    void SetUp() override { resetProgramState(); }
};

// What a sequence is learnt as: a colour change as what it keeps and sets
// of any attribute, a move right as its count, a placement as its numbers,
// and every other form as one for the general reading.
TEST_F(KnownSequencesTest, SequencesAreLearntAsTheirEffect) {
    struct Case {
        const char* afterBracket;
        SequenceKind kind;
        std::uint8_t move, row, column;
    };
    const Case CASES[] = {
        {"1;33;44m", SequenceKind::EFFECT, 0, 0, 0}, {"0;5;31m", SequenceKind::EFFECT, 0, 0, 0},
        {"m", SequenceKind::EFFECT, 0, 0, 0},        {"7m", SequenceKind::EFFECT, 0, 0, 0},
        {"12C", SequenceKind::EFFECT, 12, 0, 0},     {"C", SequenceKind::EFFECT, 1, 0, 0},
        {"300C", SequenceKind::EFFECT, 44, 0, 0},    {"5;10H", SequenceKind::PLACE, 0, 5, 10},
        {"H", SequenceKind::PLACE, 0, 0, 0},         {";7f", SequenceKind::PLACE, 0, 0, 7},
        {"K", SequenceKind::GENERAL, 0, 0, 0},       {"2J", SequenceKind::GENERAL, 0, 0, 0},
        {"5;H", SequenceKind::GENERAL, 0, 0, 0},     {"3A", SequenceKind::GENERAL, 0, 0, 0},
        {"1;31?m", SequenceKind::GENERAL, 0, 0, 0},  {"1;2;3H", SequenceKind::GENERAL, 0, 0, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.afterBracket);
        const Text text(c.afterBracket);
        const KnownSequence& known = lookUp(text);
        ASSERT_EQ(static_cast<int>(known.kind), static_cast<int>(c.kind));
        EXPECT_EQ(known.bytes, sequenceBytes(text.q()).key);
        if (c.kind == SequenceKind::PLACE) {
            EXPECT_EQ(known.row, c.row);
            EXPECT_EQ(known.column, c.column);
        }
        if (c.kind != SequenceKind::EFFECT) continue;
        for (unsigned attribute = 0; attribute < 256; ++attribute) {
            for (unsigned column : {0u, 40u, 79u}) {
                unsigned a = attribute, col = column;
                applyEffect(known, a, col);
                const unsigned moved = column + c.move;
                ASSERT_EQ(col, moved > 79 ? 79u : moved);
                // A move keeps the colour.
                const bool colour = text.bytes[sequenceBytes(text.q()).length - 1] == 'm';
                ASSERT_EQ(a, colour ? readShort(text.q(), attribute).attribute : attribute) << attribute;
            }
        }
    }
}

// A sequence met again is found, not learnt anew; sequences whose keys
// share a set keep the two learnt last, and a third puts out the older.
TEST_F(KnownSequencesTest, ASetKeepsTheTwoLearntLast) {
    const Text first("1;31m");
    // Mark the entry: finding it again must hand the same entry back.
    const_cast<KnownSequence&>(lookUp(first)).value = 0x5A;
    EXPECT_EQ(lookUp(first).value, 0x5A);

    // Two more sequences of the same set.
    const auto setOf = [](const Text& t) {
        constexpr std::uint64_t SPREAD = 0x9E3779B97F4A7C15ull;
        return (sequenceBytes(t.q()).key * SPREAD) >> (64 - KNOWN_SEQUENCE_SET_BITS);
    };
    std::vector<Text> sameSet;
    for (int n = 0; sameSet.size() < 2 && n < 100000; ++n) {
        Text other(std::to_string(n) + "C");
        if (setOf(other) == setOf(first)) sameSet.push_back(other);
    }
    ASSERT_EQ(sameSet.size(), 2u);
    EXPECT_EQ(lookUp(sameSet[0]).move, std::stoi(sameSet[0].bytes) % 256);
    EXPECT_EQ(lookUp(first).value, 0x5A);   // both kept
    lookUp(sameSet[1]);                     // puts out `first`, the older
    EXPECT_EQ(lookUp(first).value, 0x0C);   // learnt anew: intensity, red
    EXPECT_EQ(lookUp(sameSet[1]).bytes, sequenceBytes(sameSet[1].q()).key);   // kept beside it

    // A new program starts with nothing learnt.
    const_cast<KnownSequence&>(lookUp(first)).value = 0x5A;
    resetProgramState();
    EXPECT_NE(lookUp(first).value, 0x5A);
}

}  // namespace
