// writeScreen is a small terminal of its own: it keeps a cursor, scrolls a
// window of rows 0 to bottomRow, and understands the control bytes and the
// ANSI subset that the door library sends its callers, so the sysop's
// screen shows what the caller's does.
//
// Cells are stored straight into text memory as character byte, attribute
// byte. On a CGA (VideoInfo.snowCheck) a store made while the card reads its
// memory shows as snow, so every store first waits for the display-enable
// bit of 3DAh and every clear and scroll goes through the BIOS instead.
#include "screen/window_writer_internal.h"

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "screen/ansi_parser_internal.h"
#include "screen/cell_store_internal.h"
#include "screen/known_sequences_internal.h"
#include "screen/screen_writer.h"
#include "util/program_state.h"

namespace screen_detail {

namespace {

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
            if constexpr (!SNOW) p = storeRun(p, cell, column, attribute, RunBounds{end_, textEnd_, textApart_});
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
        constexpr std::ptrdiff_t READ = LOOKED_AT + WIDE + SEQUENCE_KEY_BYTES;
        if (!textApart_ || textEnd_ - p < READ) return p;
        // The last places a step may start at, and a store of 16 cells from.
        const std::uint8_t* const lastStart = textEnd_ - READ;
        std::uint8_t* const lastCell = end_ - 2 * WIDE;
        // Bytes 2 to 9 may end a sequence: the SEQUENCE_KEY_BYTES after ESC [.
        constexpr unsigned FINAL_PLACES = 0x3FCu;
        const __m128i lowestFinal = _mm_set1_epi8(0x40);
        std::uint8_t* line = row;
        unsigned a = attribute;
        unsigned c = column;
        while (p <= lastStart) {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + WIDE));
            std::uint64_t controls = std::uint64_t{controlMask(first)} | std::uint64_t{controlMask(second)} << WIDE |
                                     std::uint64_t{1} << LOOKED_AT;
            // A step is a sequence and the run after it, or a run alone where
            // a line begins.
            if (loadLittle16(p) == ESC_BRACKET) [[likely]] {
                // The final byte: the first from 40h on.
                const unsigned finals = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(first, lowestFinal), first))) & FINAL_PLACES;
                if (finals == 0) break;
                const unsigned finalAt = static_cast<unsigned>(__builtin_ctz(finals));
                const std::uint64_t key = loadLittle64(p + 2) & (~std::uint64_t{0} >> (8 * (SEQUENCE_KEY_BYTES + 1 - finalAt)));
                const KnownSequence& known = lookUpSequence(p + 2, SequenceBytes{key, finalAt - 1});
                if (known.kind == SequenceKind::EFFECT) [[likely]] {
                    applyEffect(known, a, c);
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
        if (textEnd_ - q < static_cast<std::ptrdiff_t>(SEQUENCE_KEY_BYTES)) return nullptr;
        const SequenceBytes sequence = sequenceBytes(q);
        if (sequence.key == 0) return nullptr;
        // The others are left to the general reading before they cost a lookup.
        const std::uint8_t final = q[sequence.length - 1];
        if (final != 'm' && final != 'C') return nullptr;
        const KnownSequence& known = lookUpSequence(q, sequence);
        if (known.kind != SequenceKind::EFFECT) return nullptr;
        applyEffect(known, attribute, column);
        return q + sequence.length;
    }

    // ESC [ row ; column H with its two numbers (0 when they have no digit).
    void place(std::uint8_t row, std::uint8_t column) {
        // Rows and columns count from 1, and 0 is 1 as well.
        row_ = row == 0 ? 0 : row <= bottom_ + 1 ? static_cast<std::uint8_t>(row - 1) : bottom_;
        column_ = column == 0 ? 0 : column <= SCREEN_COLUMNS ? static_cast<std::uint8_t>(column - 1) : LAST_COLUMN;
        line_ = rowAt(row_);
    }

    // The cursor `n` rows or columns on, stopping at the window's edges.
    void up(std::uint8_t n) { row_ = n > row_ ? 0 : static_cast<std::uint8_t>(row_ - n); }
    void down(std::uint8_t n) { row_ = row_ + n > bottom_ ? bottom_ : static_cast<std::uint8_t>(row_ + n); }
    void right(std::uint8_t n) { column_ = column_ + n > LAST_COLUMN ? LAST_COLUMN : static_cast<std::uint8_t>(column_ + n); }
    void left(std::uint8_t n) { column_ = n > column_ ? 0 : static_cast<std::uint8_t>(column_ - n); }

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
                up(n);
                line_ = rowAt(row_);
                return true;
            case 'B':
                down(n);
                line_ = rowAt(row_);
                return true;
            case 'C':
                right(n);
                return true;
            case 'D':
                left(n);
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
            biosScroll(1, DEFAULT_ATTRIBUTE, 0, 0, LAST_COLUMN, bottom_);
        } else {
            top_ = top_ == bottom_ ? 0 : static_cast<std::uint8_t>(top_ + 1);
            line_ = rowAt(bottom_);
            std::memcpy(line_, BLANK_ROW.data(), SCREEN_ROW_BYTES);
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
        const EscapeAction action = parseEscape(p);
        switch (action.kind) {
            case EscapeKind::NONE:
                break;
            case EscapeKind::UP:
                up(action.n);
                break;
            case EscapeKind::DOWN:
                down(action.n);
                break;
            case EscapeKind::RIGHT:
                right(action.n);
                break;
            case EscapeKind::LEFT:
                left(action.n);
                break;
            case EscapeKind::PLACE:
                place(action.row, action.column);
                break;
            case EscapeKind::CLEAR_WINDOW:
                clearWindow();
                row_ = 0;
                column_ = 0;
                break;
            case EscapeKind::CLEAR_LINE:
                clearToEndOfLine();
                break;
            case EscapeKind::COLOUR:
                attribute_ = static_cast<std::uint8_t>((attribute_ & action.colour.mask) | action.colour.value);
                break;
            case EscapeKind::SAVE:
                screenWriter.savedRow = row_;
                screenWriter.savedColumn = column_;
                break;
            case EscapeKind::RESTORE:
                // The window may have shrunk since the save.
                row_ = screenWriter.savedRow > bottom_ ? bottom_ : screenWriter.savedRow;
                column_ = screenWriter.savedColumn > LAST_COLUMN ? LAST_COLUMN : screenWriter.savedColumn;
                break;
        }
        return action.next;
    }

    std::uint8_t* const base_;
    std::uint8_t* const end_;   // past the window's last row
    const std::uint8_t bottom_;
    std::uint8_t row_ = 0;
    std::uint8_t column_ = 0;
    std::uint8_t attribute_ = DEFAULT_ATTRIBUTE;
    std::uint8_t* line_ = nullptr;
    std::uint8_t top_ = 0;   // ring row that is window row 0
    bool textApart_ = false;   // the text lies in memory the window is not in
    const std::uint8_t* textEnd_ = nullptr;   // the text's NUL when the call started
};

}  // namespace

void writeWindow(pc::FarPtr screen, bool snow, std::uint8_t bottom, const std::uint8_t* text) {
    const std::uint32_t windowBytes = static_cast<std::uint32_t>(bottom + 1) * SCREEN_ROW_BYTES;
    if (screen.isNull()) {
        // Before initVideo there is no screen: 0000:0000 is the interrupt
        // vector table.
        Writer<false>(wrappedWindow.bytes.data(), bottom).run(text);
    } else if (isContiguous(screen, windowBytes)) {
        std::uint8_t* base = pc::hostAddress(screen);
        if (snow) {
            Writer<true>(base, bottom).run(text);
        } else {
            Writer<false>(base, bottom).run(text);
        }
    } else {
        copyFromScreen(screen, wrappedWindow.bytes.data(), windowBytes);
        Writer<false>(wrappedWindow.bytes.data(), bottom).run(text);
        copyToScreen(screen, wrappedWindow.bytes.data(), windowBytes);
    }
}

}  // namespace screen_detail
