// Saved screens and the local display switch. A stack of three saved
// screens lets a sysop chat or a DOS shell take the display over and put the
// previous screen back afterwards, on the local screen and the caller's
// terminal alike: the restore redraws it through the output layer. The local
// display switch blanks the sysop's monitor while the door runs on; screen
// output goes into a memory copy shown again when the display comes back.
#pragma once

#include <cstdint>

#include "platform/machine.h"

inline constexpr int SCREEN_STACK_DEPTH = 3;
// The far heap's blocks are host memory, outside the PC's memory image the
// screen writer redirects into; the display copy therefore lives at a fixed
// place at the top of conventional memory, and the far heap is charged a
// block of its size so that a door short of memory keeps its display on.
inline constexpr pc::FarPtr OFF_SCREEN_COPY_AREA{0x9E00, 0};

struct SavedScreen {
    std::uint16_t* copy = nullptr;   // 2000 cells from the memory pool; null when the entry is free
    std::uint8_t column = 0;         // the writer's cursor column at the save
    std::uint8_t row = 0;            // the hardware cursor's row at the save
    std::uint8_t attribute = 0;      // the writer's attribute at the save
};

struct ScreenStack {
    std::int16_t depth = 0;
    SavedScreen entries[SCREEN_STACK_DEPTH];
    void* offScreenCharge = nullptr;   // the far heap block held while the display is off
    pc::FarPtr offScreenCopy{};        // null while the local display is on
    std::uint8_t savedCursorShape = 1;
};
extern ScreenStack screenStack;

// 0, or -1 when three screens are saved already. No memory: 0 with nothing
// saved, the entry held empty so that the matching pop does nothing.
int pushScreen();
void popScreen();
void resetScreenStack();
// The local display switch is the host's too (its state is in QUORVEX.SYS):
// door start-up installs what keeps the exchange record's switch and writes
// it back. Without it the switch is this module's alone.
struct DisplaySwitchHooks {
    // The display was switched on (1) or off (0); writeBack: into QUORVEX.SYS too.
    void (*switched)(std::uint8_t on, std::uint8_t writeBack) = nullptr;
};
extern DisplaySwitchHooks displaySwitchHooks;

// writeBack: the switch's state goes into QUORVEX.SYS too.
void hideLocalDisplay(std::uint8_t writeBack);
void showLocalDisplay(std::uint8_t writeBack);
// At a program's end: the far block held for a hidden display goes back to
// the heap. The screen stays as it is (blank while the display is off); the
// host takes it over from there.
void releaseOffScreenCharge();
