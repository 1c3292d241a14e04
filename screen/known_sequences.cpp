// Learning a sequence: what the fast reading makes of it.
#include "screen/known_sequences_internal.h"

#include "util/program_state.h"

namespace screen_detail {

PROGRAM_STATE(KnownSequences, knownSequences);

KnownSequence learnSequence(const std::uint8_t* q, unsigned finalAt, std::uint64_t key) {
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

}  // namespace screen_detail
