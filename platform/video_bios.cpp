#include "platform/video_bios.h"

#include <cctype>
#include <cstring>

#include "platform/multitasker.h"
#include "platform/platform_state.h"

namespace pc {

PLATFORM_STATE(VideoBios, videoBios);
PLATFORM_STATE(VideoService, extraVideoService);

namespace {

// Equipment word bits 4-5: the initial video mode the POST found.
namespace equipment {
inline constexpr std::uint16_t VIDEO_MASK = 0x0030;
inline constexpr int VIDEO_SHIFT = 4;
}  // namespace equipment

// CRTC index ports: monochrome cards decode 3B4h, colour cards 3D4h.
inline constexpr std::uint16_t CRTC_MONO = 0x3B4;
inline constexpr std::uint16_t CRTC_COLOR = 0x3D4;
inline constexpr std::uint8_t MODE_MONO_TEXT = 7;

// EGA switch settings returned in CL by 12h/10h: 9 is an enhanced colour
// display in 80x25, 0Bh a monochrome display as primary.
inline constexpr std::uint8_t SWITCHES_COLOR = 0x09;
inline constexpr std::uint8_t SWITCHES_MONO = 0x0B;

struct ProfileName {
    const char* name;
    AdapterProfile profile;
};
constexpr ProfileName PROFILE_NAMES[] = {
    {"none", AdapterProfile::NONE},         {"mda", AdapterProfile::MDA},
    {"cga", AdapterProfile::CGA},           {"ega", AdapterProfile::EGA},
    {"ega-mono", AdapterProfile::EGA_MONO}, {"vga", AdapterProfile::VGA},
    {"vga-mono", AdapterProfile::VGA_MONO}, {"mcga", AdapterProfile::MCGA},
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// AX=1A00h: read display combination. Only PS/2-era BIOSes (VGA, MCGA) know
// it; older ones return with AL untouched, which is how callers tell.
void readDisplayCombination(Registers& regs) {
    if (!videoBios.hasDisplayCombination) return;
    regs.setAl(0x1A);
    regs.setBl(videoBios.displayCode);
    regs.setBh(0);   // no alternate display
}

// AH=12h BL=10h: EGA information. A BIOS without an EGA leaves BX as it was.
void readEgaInformation(Registers& regs) {
    if (!videoBios.hasEgaInfo) return;
    regs.setBh(videoBios.egaMono);
    regs.setBl(videoBios.egaMemory);
    regs.setCh(0);   // feature bits
    regs.setCl(videoBios.egaMono != 0 ? SWITCHES_MONO : SWITCHES_COLOR);
}

// AH=0Fh: the BIOS answers from its data area, which a mode set keeps current.
void readVideoMode(Registers& regs) {
    regs.setAl(peek8(bda::at(bda::VIDEO_MODE)));
    regs.setAh(static_cast<std::uint8_t>(peek16(bda::at(bda::VIDEO_COLUMNS))));
    regs.setBh(peek8(bda::at(bda::ACTIVE_PAGE)));
}

// AH=FEh: under a DESQview-compatible multitasker, the window's shadow buffer
// comes back in ES:DI; without one the call is a no-op and ES:DI stays.
void readShadowBuffer(Registers& regs) {
    if (multitasker.kind != SimulatedMultitasker::DESQVIEW || videoBios.shadowSegment == 0) return;
    regs.es = videoBios.shadowSegment;
    regs.di = 0;
}

// ---------------------------------------------------------------- text services

inline constexpr std::uint8_t MODE_NO_CLEAR = 0x80;    // AL bit 7 of a mode set (EGA and later)
inline constexpr std::uint16_t BLANK_CELL = 0x0720;     // blank, light grey on black
inline constexpr std::uint16_t SHAPE_MONO = 0x0B0C;      // start line 0Bh, end line 0Ch
inline constexpr std::uint16_t SHAPE_COLOR = 0x0607;     // start line 06h, end line 07h
inline constexpr std::uint8_t PAGE_COUNT = 8;
// Text memory the BIOS clears at a mode set: 4 KiB on an MDA, the 16 KiB of
// a CGA (its 32 KiB window on later cards stays as the program left it).
inline constexpr std::uint16_t MDA_MEMORY_BYTES = 0x1000;
inline constexpr std::uint16_t COLOR_MEMORY_BYTES = 0x4000;

bool isMonoOnly(AdapterProfile p) {
    return p == AdapterProfile::MDA || p == AdapterProfile::EGA_MONO || p == AdapterProfile::VGA_MONO;
}

bool isTextMode(std::uint8_t mode) { return mode <= 3 || mode == MODE_MONO_TEXT; }

// Which modes an adapter can be switched to. A monochrome display knows only
// mode 7; a colour card the CGA modes 0-6, and a VGA also mode 7. A mode the
// card lacks leaves everything as it was (the BIOS returns without a change).
bool supportsMode(std::uint8_t mode) {
    const AdapterProfile p = videoBios.profile;
    if (isMonoOnly(p)) return mode == MODE_MONO_TEXT;
    if (mode <= 6) return true;
    return mode == MODE_MONO_TEXT && p == AdapterProfile::VGA;
}

void fillWords(FarPtr start, std::uint32_t bytes, std::uint16_t value) {
    for (std::uint32_t i = 0; i + 1 < bytes; i += 2) {
        poke16(FarPtr{start.segment, static_cast<std::uint16_t>(start.offset + i)}, value);
    }
}

// AH=00h: set video mode AL. On an MDA every request means mode 7.
void setVideoMode(Registers& regs) {
    std::uint8_t mode = static_cast<std::uint8_t>(regs.al() & ~MODE_NO_CLEAR);
    const bool keepMemory = (regs.al() & MODE_NO_CLEAR) != 0 && videoBios.profile != AdapterProfile::MDA &&
                            videoBios.profile != AdapterProfile::CGA;
    if (videoBios.profile == AdapterProfile::MDA) mode = MODE_MONO_TEXT;
    if (!supportsMode(mode)) return;

    const bool mono = mode == MODE_MONO_TEXT;
    const std::uint16_t columns = (mode <= 1 || mode == 4 || mode == 5) ? 40 : 80;
    videoBios.videoMode = mode;
    videoBios.columns = static_cast<std::uint8_t>(columns);
    poke8(bda::at(bda::VIDEO_MODE), mode);
    poke16(bda::at(bda::VIDEO_COLUMNS), columns);
    poke8(bda::at(bda::ACTIVE_PAGE), 0);
    poke16(bda::at(bda::CRTC_PORT), mono ? CRTC_MONO : CRTC_COLOR);
    poke16(bda::at(bda::CURSOR_SHAPE), mono ? SHAPE_MONO : SHAPE_COLOR);
    for (std::uint8_t page = 0; page < PAGE_COUNT; ++page) {
        poke16(bda::at(static_cast<std::uint16_t>(bda::CURSOR_POSITIONS + 2 * page)), 0);
    }
    if (keepMemory) return;
    const FarPtr memoryStart{mono ? MDA_SEGMENT : COLOR_SEGMENT, 0};
    fillWords(memoryStart, mono ? MDA_MEMORY_BYTES : COLOR_MEMORY_BYTES, isTextMode(mode) ? BLANK_CELL : 0);
}

// AH=01h: cursor shape, CH start line (20h hides it), CL end line. The BIOS
// keeps the word as given in its data area, where AH=03h reads it back.
void setCursorShape(Registers& regs) { poke16(bda::at(bda::CURSOR_SHAPE), regs.cx); }

FarPtr cursorWord(std::uint8_t page) {
    return bda::at(static_cast<std::uint16_t>(bda::CURSOR_POSITIONS + 2 * (page & (PAGE_COUNT - 1))));
}

// AH=02h: cursor of page BH to row DH, column DL.
void setCursorPosition(Registers& regs) { poke16(cursorWord(regs.bh()), regs.dx); }

// AH=03h: DH, DL the cursor of page BH; CH, CL the cursor shape.
void readCursor(Registers& regs) {
    regs.dx = peek16(cursorWord(regs.bh()));
    regs.cx = peek16(bda::at(bda::CURSOR_SHAPE));
}

// AH=06h: scroll the rectangle CH,CL (top, left) to DH,DL (bottom, right) up
// by AL lines, filling the lines that come free with blanks of attribute BH;
// AL = 0, or more lines than the rectangle has, blanks all of it. Corners
// beyond the screen are taken as its last row and column, as the BIOS does,
// so callers may pass row 25 or column 255 for "to the edge".
void scrollUp(Registers& regs) {
    if (!isTextMode(peek8(bda::at(bda::VIDEO_MODE)))) return;
    const std::uint8_t columns = static_cast<std::uint8_t>(peek16(bda::at(bda::VIDEO_COLUMNS)));
    const std::uint8_t rows = biosTextRows();
    if (columns == 0) return;
    const std::uint8_t top = regs.ch();
    const std::uint8_t left = regs.cl();
    const std::uint8_t bottom = regs.dh() < rows ? regs.dh() : static_cast<std::uint8_t>(rows - 1);
    const std::uint8_t right = regs.dl() < columns ? regs.dl() : static_cast<std::uint8_t>(columns - 1);
    if (top > bottom || left > right) return;

    const int height = bottom - top + 1;
    const int lines = (regs.al() == 0 || regs.al() >= height) ? height : regs.al();
    const FarPtr screen = biosTextMemory();
    const std::uint16_t blank = static_cast<std::uint16_t>((regs.bh() << 8) | ' ');
    auto cell = [&](int row, int column) {
        return FarPtr{screen.segment, static_cast<std::uint16_t>(screen.offset + (row * columns + column) * 2)};
    };
    // Every line feed at the bottom of a window ends here. Where the screen
    // does not wrap round its segment (any real mode's does not) a row is
    // one move of its cells; otherwise each cell wraps on its own.
    if (screen.offset + (bottom + 1) * columns * 2 <= 0x10000) {
        const std::size_t span = static_cast<std::size_t>(right - left + 1) * 2;
        for (int row = top; row + lines <= bottom; ++row) {
            std::memmove(hostAddress(cell(row, left)), hostAddress(cell(row + lines, left)), span);
        }
        for (int row = bottom - lines + 1; row <= bottom; ++row) {
            std::uint8_t* at = hostAddress(cell(row, left));
            for (std::size_t i = 0; i < span; i += 2) {
                at[i] = static_cast<std::uint8_t>(blank);
                at[i + 1] = static_cast<std::uint8_t>(blank >> 8);
            }
        }
        return;
    }
    for (int row = top; row + lines <= bottom; ++row) {
        for (int column = left; column <= right; ++column) poke16(cell(row, column), peek16(cell(row + lines, column)));
    }
    for (int row = bottom - lines + 1; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) poke16(cell(row, column), blank);
    }
}

// AH=0Eh: teletype output of AL on the active page (page 0 here, the only
// one the library draws on): the character at the cursor in the attribute
// the cell has, the cursor moved on, CR, LF, BS and BEL acted on, the screen
// scrolled up a line (blank in the attribute at the cursor) past the last
// row. DOS writes the CON device this way.
void teletype(Registers& regs) {
    const std::uint8_t mode = peek8(bda::at(bda::VIDEO_MODE));
    if (!isTextMode(mode)) return;
    const std::uint8_t columns = static_cast<std::uint8_t>(peek16(bda::at(bda::VIDEO_COLUMNS)));
    const std::uint8_t rows = biosTextRows();
    if (columns == 0) return;
    const std::uint16_t position = peek16(cursorWord(0));
    int row = position >> 8, column = position & 0xFF;
    const FarPtr screen = biosTextMemory();
    auto cell = [&](int r, int c) {
        return FarPtr{screen.segment, static_cast<std::uint16_t>(screen.offset + (r * columns + c) * 2)};
    };
    const std::uint8_t ch = regs.al();
    switch (ch) {
        case 0x07: break;   // the bell: a tone on a PC, nothing on the screen
        case 0x08: if (column > 0) --column; break;
        case 0x0D: column = 0; break;
        case 0x0A: ++row; break;
        default:
            poke8(cell(row, column), ch);
            if (++column >= columns) {
                column = 0;
                ++row;
            }
            break;
    }
    if (row >= rows) {
        row = rows - 1;
        const FarPtr at = cell(row, column);
        Registers scroll;
        scroll.ax = 0x0601;
        scroll.bx = static_cast<std::uint16_t>(peek8(FarPtr{at.segment, static_cast<std::uint16_t>(at.offset + 1)}) << 8);
        scroll.cx = 0;
        scroll.dx = static_cast<std::uint16_t>(((rows - 1) << 8) | (columns - 1));
        scrollUp(scroll);
    }
    poke16(cursorWord(0), static_cast<std::uint16_t>((row << 8) | column));
}

}  // namespace

FarPtr biosTextMemory() {
    return FarPtr{peek8(bda::at(bda::VIDEO_MODE)) == MODE_MONO_TEXT ? MDA_SEGMENT : COLOR_SEGMENT, 0};
}

std::uint8_t biosTextRows() {
    const std::uint8_t lastRow = peek8(bda::at(bda::LAST_ROW));
    return lastRow < 24 ? 25 : static_cast<std::uint8_t>(lastRow + 1);
}

VideoBios profileAnswers(AdapterProfile profile) {
    VideoBios b;
    b.profile = profile;
    // Start from an adapter that knows neither detection call; each profile
    // then says what its BIOS adds.
    b.hasDisplayCombination = false;
    b.hasEgaInfo = false;
    b.egaMono = 0;
    b.egaMemory = 3;
    b.videoMode = 3;
    b.lastRowByte = 0;
    b.columns = 80;
    switch (profile) {
        case AdapterProfile::NONE:
            b.displayCode = 0x00;
            b.equipmentVideo = 0;
            break;
        case AdapterProfile::MDA:
            b.displayCode = 0x01;
            b.equipmentVideo = 3;
            b.egaMono = 1;
            b.videoMode = MODE_MONO_TEXT;
            break;
        case AdapterProfile::CGA:
            b.displayCode = 0x02;
            b.equipmentVideo = 2;
            break;
        case AdapterProfile::EGA:
        case AdapterProfile::EGA_MONO:
            // An EGA has its own BIOS: POST leaves equipment bits 4-5 at 0.
            b.displayCode = profile == AdapterProfile::EGA ? 0x04 : 0x05;
            b.hasEgaInfo = true;
            b.egaMono = profile == AdapterProfile::EGA ? 0 : 1;
            b.equipmentVideo = 0;
            b.videoMode = profile == AdapterProfile::EGA ? 3 : MODE_MONO_TEXT;
            b.lastRowByte = 24;
            break;
        case AdapterProfile::VGA:
        case AdapterProfile::VGA_MONO:
            b.displayCode = profile == AdapterProfile::VGA ? 0x08 : 0x07;
            b.hasDisplayCombination = true;
            b.hasEgaInfo = true;
            b.egaMono = profile == AdapterProfile::VGA ? 0 : 1;
            b.equipmentVideo = profile == AdapterProfile::VGA ? 2 : 3;
            b.videoMode = profile == AdapterProfile::VGA ? 3 : MODE_MONO_TEXT;
            b.lastRowByte = 24;
            break;
        case AdapterProfile::MCGA:
            b.displayCode = 0x0C;
            b.hasDisplayCombination = true;
            b.equipmentVideo = 2;
            b.lastRowByte = 24;
            break;
    }
    return b;
}

bool parseAdapterProfile(std::string_view name, AdapterProfile& profile) {
    for (const ProfileName& entry : PROFILE_NAMES) {
        if (equalsIgnoringCase(name, entry.name)) {
            profile = entry.profile;
            return true;
        }
    }
    return false;
}

void installVideoBios(const VideoBios& answers) {
    videoBios = answers;
    const FarPtr equipmentWord = bda::at(bda::EQUIPMENT);
    const std::uint16_t others = static_cast<std::uint16_t>(peek16(equipmentWord) & ~equipment::VIDEO_MASK);
    poke16(equipmentWord, static_cast<std::uint16_t>(others | (((answers.equipmentVideo & 3u) << equipment::VIDEO_SHIFT))));
    poke8(bda::at(bda::VIDEO_MODE), answers.videoMode);
    poke16(bda::at(bda::VIDEO_COLUMNS), answers.columns);
    poke8(bda::at(bda::LAST_ROW), answers.lastRowByte);
    poke16(bda::at(bda::CRTC_PORT), answers.videoMode == MODE_MONO_TEXT ? CRTC_MONO : CRTC_COLOR);
    // The POST's mode set leaves the mode's usual cursor, an underline.
    poke16(bda::at(bda::CURSOR_SHAPE), answers.videoMode == MODE_MONO_TEXT ? SHAPE_MONO : SHAPE_COLOR);
}

void int10(Registers& regs) {
    if (regs.ax == 0x1A00) {
        readDisplayCombination(regs);
        return;
    }
    if (regs.ah() == 0x12 && regs.bl() == 0x10) {
        readEgaInformation(regs);
        return;
    }
    if (regs.ah() == 0x0F) {
        readVideoMode(regs);
        return;
    }
    if (regs.ah() == 0xFE) {
        readShadowBuffer(regs);
        return;
    }
    if (extraVideoService != nullptr && extraVideoService(regs)) return;
    switch (regs.ah()) {
        case 0x00: setVideoMode(regs); return;
        case 0x01: setCursorShape(regs); return;
        case 0x02: setCursorPosition(regs); return;
        case 0x03: readCursor(regs); return;
        case 0x06: scrollUp(regs); return;
        case 0x0E: teletype(regs); return;
        default: return;   // functions this BIOS does not know return with the registers as they were
    }
}

void int11(Registers& regs) { regs.ax = peek16(bda::at(bda::EQUIPMENT)); }

}  // namespace pc
