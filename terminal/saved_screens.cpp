#include "terminal/saved_screens.h"

#include <cstdio>

#include "platform/arena.h"
#include "screen/console.h"
#include "screen/screen_writer.h"
#include "terminal/output.h"
#include "util/memory_pool.h"
#include "util/program_state.h"

PROGRAM_STATE(ScreenStack, screenStack);
PROGRAM_STATE(DisplaySwitchHooks, displaySwitchHooks);

namespace {

inline constexpr std::uint8_t BLACK_BACKGROUND_LIMIT = 0x0F;

std::uint8_t cellChar(std::uint16_t cell) { return static_cast<std::uint8_t>(cell); }
std::uint8_t cellAttribute(std::uint16_t cell) { return static_cast<std::uint8_t>(cell >> 8); }

// One saved row through the output layer, in runs of equal attribute.
// Returns the number of characters printed.
int redrawRow(const std::uint16_t* cells, int length) {
    setColor(cellAttribute(cells[0]));
    char run[SCREEN_COLUMNS + 1];
    int runLength = 0;
    std::uint8_t runAttribute = cellAttribute(cells[0]);
    for (int i = 0; i < length; ++i) {
        if (cellAttribute(cells[i]) != runAttribute && runLength > 0) {
            run[runLength] = 0;
            printText(run);
            runLength = 0;
            runAttribute = cellAttribute(cells[i]);
            setColor(runAttribute);
        }
        // A NUL cell would end the run's text early; it shows as a blank.
        const std::uint8_t c = cellChar(cells[i]);
        run[runLength++] = static_cast<char>(c == 0 ? ' ' : c);
    }
    if (runLength > 0) {
        run[runLength] = 0;
        printText(run);
    }
    return length;
}

int trimmedLength(const std::uint16_t* cells) {
    int length = SCREEN_COLUMNS;
    while (length > 0) {
        const std::uint16_t cell = cells[length - 1];
        const bool blank = cellChar(cell) == ' ' || cellChar(cell) == 0;
        if (!blank || cellAttribute(cell) > BLACK_BACKGROUND_LIMIT) break;
        --length;
    }
    return length;
}

}  // namespace

int pushScreen() {
    if (screenStack.depth >= SCREEN_STACK_DEPTH) return -1;
    SavedScreen& entry = screenStack.entries[screenStack.depth];
    entry.copy = static_cast<std::uint16_t*>(poolAlloc(SCREEN_BYTES));
    if (entry.copy == nullptr) {
        // Nothing is saved, but the entry is taken all the same: pushes and
        // pops pair up around a sysop activity, and the pop that belongs to
        // this push must find its own empty entry rather than redraw (and
        // take away) the saved screen of the activity around it.
        ++screenStack.depth;
        return 0;
    }
    entry.column = getColumn();
    entry.row = getBiosCursorRow();
    entry.attribute = getAttribute();
    // While the display is off the screen is the memory copy: what the
    // monitor would show is saved.
    const pc::FarPtr screen = videoInfo.screen;
    for (int cell = 0; cell < SCREEN_CELLS; ++cell) {
        entry.copy[cell] = screen.isNull()
                               ? 0x0720
                               : pc::peek16(pc::FarPtr{screen.segment, static_cast<std::uint16_t>(screen.offset + 2 * cell)});
    }
    ++screenStack.depth;
    return 0;
}

void popScreen() {
    if (screenStack.depth <= 0) return;
    SavedScreen& entry = screenStack.entries[screenStack.depth - 1];
    if (entry.copy == nullptr) {
        --screenStack.depth;   // a push that found no memory: nothing to redraw
        return;
    }
    std::uint16_t cells[SCREEN_CELLS];
    for (int cell = 0; cell < SCREEN_CELLS; ++cell) cells[cell] = entry.copy[cell];

    const std::uint8_t pagingOn = doorState.pagingOn;
    const std::uint8_t lineCount = doorState.lineCount;
    doorState.pagingOn = 0;
    const int savedRow = entry.row < SCREEN_CELLS / SCREEN_COLUMNS ? entry.row : SCREEN_CELLS / SCREEN_COLUMNS - 1;
    const int firstRow = savedRow > doorState.linesPerPage ? savedRow - doorState.linesPerPage : 0;
    const bool ansi = doorState.ansiControl == 1;
    if (ansi) clearDisplay();
    for (int row = firstRow; row <= savedRow; ++row) {
        const std::uint16_t* rowCells = cells + row * SCREEN_COLUMNS;
        int length = 0;
        if (row == savedRow && !ansi) {
            length = entry.column < SCREEN_COLUMNS ? entry.column : SCREEN_COLUMNS;
        } else {
            length = trimmedLength(rowCells);
        }
        if (length > 0) redrawRow(rowCells, length);
        if (row != savedRow && length < SCREEN_COLUMNS) printNewline();
    }
    if (ansi) {
        char place[16];
        std::snprintf(place, sizeof place, "\x1b[%d;%dH", savedRow + 1, entry.column + 1);
        printText(place);
    }
    setColor(entry.attribute);
    doorState.pagingOn = pagingOn;
    doorState.lineCount = lineCount;
    poolFree(entry.copy);
    entry.copy = nullptr;
    --screenStack.depth;
}

void resetScreenStack() {
    screenStack = ScreenStack{};
    if (displaySwitchHooks.switched != nullptr) displaySwitchHooks.switched(1, 0);
}

void hideLocalDisplay(std::uint8_t writeBack) {
    if (!screenStack.offScreenCopy.isNull()) return;
    screenStack.offScreenCharge = pc::heapAlloc(pc::Heap::FAR, SCREEN_BYTES);
    if (screenStack.offScreenCharge == nullptr) return;
    screenStack.offScreenCopy = OFF_SCREEN_COPY_AREA;
    beginRedirect(screenStack.offScreenCopy);
    screenStack.savedCursorShape = getCursorShape();
    setCursorShape(CURSOR_HIDDEN);
    if (displaySwitchHooks.switched != nullptr) displaySwitchHooks.switched(0, writeBack);
}

void showLocalDisplay(std::uint8_t writeBack) {
    if (!screenStack.offScreenCopy.isNull()) {
        endRedirect(screenStack.offScreenCopy);
        releaseOffScreenCharge();
        screenStack.offScreenCopy = pc::FarPtr{};
    }
    if (screenStack.savedCursorShape == CURSOR_HIDDEN && doorState.commMode != CommMode::None) {
        screenStack.savedCursorShape = CURSOR_UNDERLINE;
    }
    setCursorShape(screenStack.savedCursorShape);
    if (displaySwitchHooks.switched != nullptr) displaySwitchHooks.switched(1, writeBack);
}

void releaseOffScreenCharge() {
    pc::heapFree(pc::Heap::FAR, screenStack.offScreenCharge);
    screenStack.offScreenCharge = nullptr;
}
