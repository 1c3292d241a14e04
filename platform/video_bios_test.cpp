#include "platform/video_bios.h"

#include <gtest/gtest.h>

#include "platform/multitasker.h"

namespace {

using pc::AdapterProfile;

pc::Registers call10(std::uint16_t ax, std::uint16_t bx = 0) { return pc::callInterrupt(0x10, {.ax = ax, .bx = bx}); }

// What the detection calls see for each profile. dcc -1: 1A00h leaves AL
// alone; egaBx -1: 12h/10h leaves BX at 0010h.
struct ProfileCase {
    const char* name;
    AdapterProfile profile;
    int dcc;
    int egaBx;
    std::uint8_t mode;
    std::uint8_t equipmentVideo;
    std::uint8_t lastRow;
    std::uint16_t crtc;
};
constexpr ProfileCase PROFILE_CASES[] = {
    {"none", AdapterProfile::NONE, -1, -1, 3, 0, 0, 0x3D4},
    {"mda", AdapterProfile::MDA, -1, -1, 7, 3, 0, 0x3B4},
    {"cga", AdapterProfile::CGA, -1, -1, 3, 2, 0, 0x3D4},
    {"ega", AdapterProfile::EGA, -1, 0x0003, 3, 0, 24, 0x3D4},
    {"ega-mono", AdapterProfile::EGA_MONO, -1, 0x0103, 7, 0, 24, 0x3B4},
    {"vga", AdapterProfile::VGA, 0x08, 0x0003, 3, 2, 24, 0x3D4},
    {"vga-mono", AdapterProfile::VGA_MONO, 0x07, 0x0103, 7, 3, 24, 0x3B4},
    {"mcga", AdapterProfile::MCGA, 0x0C, -1, 3, 2, 24, 0x3D4},
};

TEST(VideoBios, EachProfileAnswersTheDetectionCalls) {
    for (const ProfileCase& c : PROFILE_CASES) {
        SCOPED_TRACE(c.name);
        pc::boot();
        AdapterProfile parsed = AdapterProfile::VGA;
        ASSERT_TRUE(pc::parseAdapterProfile(c.name, parsed));
        EXPECT_EQ(parsed, c.profile);
        pc::installVideoBios(pc::profileAnswers(c.profile));

        const pc::Registers dcc = call10(0x1A00, 0x1234);
        if (c.dcc < 0) {
            EXPECT_EQ(dcc.ax, 0x1A00);
            EXPECT_EQ(dcc.bx, 0x1234);
        } else {
            EXPECT_EQ(dcc.al(), 0x1A);
            EXPECT_EQ(dcc.bx, c.dcc);   // BH 0: no alternate display
        }

        const pc::Registers ega = call10(0x1200, 0x0010);
        EXPECT_EQ(ega.bx, c.egaBx < 0 ? 0x0010 : c.egaBx);

        const pc::Registers mode = call10(0x0F00, 0x5555);
        EXPECT_EQ(mode.al(), c.mode);
        EXPECT_EQ(mode.ah(), 80);
        EXPECT_EQ(mode.bh(), 0);

        pc::Registers equipment;
        pc::softwareInterrupt(0x11, equipment);
        EXPECT_EQ((equipment.ax >> 4) & 3, c.equipmentVideo);
        EXPECT_EQ(pc::peek8(pc::bda::at(pc::bda::LAST_ROW)), c.lastRow);
        EXPECT_EQ(pc::peek8(pc::bda::at(pc::bda::VIDEO_MODE)), c.mode);
        EXPECT_EQ(pc::peek16(pc::bda::at(pc::bda::CRTC_PORT)), c.crtc);
    }
}

TEST(VideoBios, ProfileNamesAndTheDefault) {
    pc::boot();
    EXPECT_EQ(pc::videoBios.profile, AdapterProfile::VGA);
    AdapterProfile p = AdapterProfile::NONE;
    EXPECT_TRUE(pc::parseAdapterProfile("EGA-Mono", p));
    EXPECT_EQ(p, AdapterProfile::EGA_MONO);
    p = AdapterProfile::CGA;
    for (const char* bad : {"", "vga ", "herc", "ega-"}) {
        EXPECT_FALSE(pc::parseAdapterProfile(bad, p)) << '"' << bad << '"';
    }
    EXPECT_EQ(p, AdapterProfile::CGA);
}

TEST(VideoBios, InstallKeepsTheOtherEquipmentBits) {
    pc::boot();
    pc::poke16(pc::bda::at(pc::bda::EQUIPMENT), 0x4231);   // a printer, a serial port, a floppy; mono
    pc::installVideoBios(pc::profileAnswers(AdapterProfile::CGA));
    EXPECT_EQ(pc::peek16(pc::bda::at(pc::bda::EQUIPMENT)), 0x4221);
}

bool handledBySomeoneElse(pc::Registers& regs) {
    regs.bx = 0xBEEF;
    return true;
}

TEST(VideoBios, OtherFunctionsGoToTheExtraServiceOrNowhere) {
    pc::boot();
    pc::Registers regs = call10(0x0200, 0x0001);   // set cursor: not a detection call
    EXPECT_EQ(regs.bx, 0x0001);

    pc::extraVideoService = handledBySomeoneElse;
    EXPECT_EQ(call10(0x0200, 0x0001).bx, 0xBEEF);
    EXPECT_EQ(call10(0x1200, 0x0020).bx, 0xBEEF);   // 12h with another BL
    EXPECT_EQ(call10(0x1A00).bx, 0x0008);           // detection calls stay the BIOS's
    pc::extraVideoService = nullptr;
}

TEST(VideoBios, ShadowBufferOnlyUnderDesqview) {
    pc::boot();
    pc::VideoBios answers = pc::profileAnswers(AdapterProfile::VGA);
    answers.shadowSegment = 0x9000;
    pc::installVideoBios(answers);

    pc::Registers regs;
    regs.ax = 0xFE00;
    regs.es = 0xB800;
    regs.di = 0;
    pc::softwareInterrupt(0x10, regs);
    EXPECT_EQ(regs.es, 0xB800);

    pc::simulateMultitasker(pc::SimulatedMultitasker::DESQVIEW);
    pc::softwareInterrupt(0x10, regs);
    EXPECT_EQ(regs.es, 0x9000);
    EXPECT_EQ(regs.di, 0);

    // A DESQview that keeps no shadow buffer leaves ES:DI as given.
    pc::videoBios.shadowSegment = 0;
    regs.es = 0xB800;
    pc::softwareInterrupt(0x10, regs);
    EXPECT_EQ(regs.es, 0xB800);
}

pc::Registers call10Full(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx) {
    pc::Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    pc::softwareInterrupt(0x10, regs);
    return regs;
}

std::uint16_t cellAt(std::uint16_t segment, int row, int column) {
    return pc::peek16(pc::FarPtr{segment, static_cast<std::uint16_t>((row * 80 + column) * 2)});
}

// The text services on every profile: a mode set clears the text memory of
// the mode (B000h for mode 7, B800h else), homes the cursors and sets the
// mode's cursor; the cursor and scroll calls work on that memory.
struct TextServiceCase {
    const char* name;
    AdapterProfile profile;
    std::uint8_t requested;
    std::uint8_t mode;          // after the call
    std::uint16_t segment;
    std::uint16_t shape;
};
constexpr TextServiceCase TEXT_SERVICE_CASES[] = {
    {"none", AdapterProfile::NONE, 3, 3, 0xB800, 0x0607},
    {"mda takes every mode as 7", AdapterProfile::MDA, 3, 7, 0xB000, 0x0B0C},
    {"cga", AdapterProfile::CGA, 3, 3, 0xB800, 0x0607},
    {"cga 40 columns b/w", AdapterProfile::CGA, 0, 0, 0xB800, 0x0607},
    {"ega", AdapterProfile::EGA, 2, 2, 0xB800, 0x0607},
    {"ega-mono", AdapterProfile::EGA_MONO, 7, 7, 0xB000, 0x0B0C},
    {"vga", AdapterProfile::VGA, 3, 3, 0xB800, 0x0607},
    {"vga in mode 7", AdapterProfile::VGA, 7, 7, 0xB000, 0x0B0C},
    {"vga-mono", AdapterProfile::VGA_MONO, 7, 7, 0xB000, 0x0B0C},
    {"mcga", AdapterProfile::MCGA, 3, 3, 0xB800, 0x0607},
};

TEST(VideoBios, TextServicesOnEveryProfile) {
    for (const TextServiceCase& c : TEXT_SERVICE_CASES) {
        SCOPED_TRACE(c.name);
        pc::boot();
        pc::installVideoBios(pc::profileAnswers(c.profile));
        pc::poke16(pc::bda::at(pc::bda::CURSOR_POSITIONS + 2), 0x0505);   // page 1
        call10(c.requested);
        EXPECT_EQ(call10(0x0F00).al(), c.mode);
        const std::uint8_t columns = call10(0x0F00).ah();
        EXPECT_EQ(columns, c.mode <= 1 ? 40 : 80);
        EXPECT_EQ(cellAt(c.segment, 0, 0), 0x0720);
        EXPECT_EQ(cellAt(c.segment, 24, 79), 0x0720);
        EXPECT_EQ(pc::peek16(pc::bda::at(pc::bda::CURSOR_POSITIONS + 2)), 0);
        EXPECT_EQ(pc::peek16(pc::bda::at(pc::bda::CRTC_PORT)), c.segment == 0xB000 ? 0x3B4 : 0x3D4);

        // Cursor position and shape go through the data area and back.
        pc::Registers read = call10Full(0x0300, 0, 0, 0);
        EXPECT_EQ(read.cx, c.shape);
        EXPECT_EQ(read.dx, 0);
        call10Full(0x0200, 0x0000, 0, 0x1734);   // row 17h, column 34h
        call10Full(0x0200, 0x0300, 0, 0x0102);   // page 3
        call10Full(0x0100, 0, 0x2000, 0);        // hidden
        read = call10Full(0x0300, 0, 0, 0);
        EXPECT_EQ(read.dx, 0x1734);
        EXPECT_EQ(read.cx, 0x2000);
        EXPECT_EQ(call10Full(0x0300, 0x0300, 0, 0).dx, 0x0102);
        EXPECT_EQ(pc::peek16(pc::bda::at(pc::bda::CURSOR_POSITIONS)), 0x1734);
        EXPECT_EQ(pc::peek16(pc::bda::at(pc::bda::CURSOR_SHAPE)), 0x2000);

        // Scroll rows 1-3 of columns 2-5 up by one, filling with 1Fh.
        const int lastColumn = columns - 1;
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column <= lastColumn; ++column) {
                pc::poke16(pc::FarPtr{c.segment, static_cast<std::uint16_t>((row * columns + column) * 2)},
                           static_cast<std::uint16_t>(0x0700 | ('a' + row)));
            }
        }
        call10Full(0x0601, 0x1F00, 0x0102, 0x0305);
        auto at = [&](int row, int column) {
            return pc::peek16(pc::FarPtr{c.segment, static_cast<std::uint16_t>((row * columns + column) * 2)});
        };
        EXPECT_EQ(at(1, 2), 0x0700 | 'c');
        EXPECT_EQ(at(2, 5), 0x0700 | 'd');
        EXPECT_EQ(at(3, 3), 0x1F20);
        EXPECT_EQ(at(1, 1), 0x0700 | 'b');   // outside the rectangle
        EXPECT_EQ(at(4, 2), 0x0700 | 'e');
        // AL = 0 blanks; corners past the screen mean its edge.
        call10Full(0x0600, 0x4E00, 0x0000, 0xFFFF);
        EXPECT_EQ(at(0, 0), 0x4E20);
        EXPECT_EQ(at(24, lastColumn), 0x4E20);
        EXPECT_EQ(at(25, 0), 0x0720);
    }
}

TEST(VideoBios, ModeSetDetails) {
    pc::boot();
    pc::installVideoBios(pc::profileAnswers(AdapterProfile::CGA));
    call10(0x0007);   // no mode 7 on a CGA: nothing changes
    EXPECT_EQ(call10(0x0F00).al(), 3);

    pc::installVideoBios(pc::profileAnswers(AdapterProfile::VGA));
    pc::poke16(pc::FarPtr{0xB800, 0}, 0x1E41);
    call10(0x0083);   // bit 7: keep the memory (EGA and later)
    EXPECT_EQ(pc::peek16(pc::FarPtr{0xB800, 0}), 0x1E41);
    call10(0x0003);
    EXPECT_EQ(pc::peek16(pc::FarPtr{0xB800, 0}), 0x0720);

    // A 43-line EGA scrolls its 43 rows.
    pc::poke8(pc::bda::at(pc::bda::LAST_ROW), 42);
    EXPECT_EQ(pc::biosTextRows(), 43);
    call10Full(0x0600, 0x1700, 0, 0xFFFF);
    EXPECT_EQ(cellAt(0xB800, 42, 79), 0x1720);
    EXPECT_EQ(cellAt(0xB800, 43, 0), 0x0720);
    // A scroll of more lines than the rectangle has blanks it.
    call10Full(0x0663, 0x2000, 0, 0x0101);
    EXPECT_EQ(cellAt(0xB800, 1, 1), 0x2020);
    EXPECT_EQ(cellAt(0xB800, 2, 0), 0x1720);
}

}  // namespace

// INT 10h 0Eh, the teletype DOS writes CON through: each case starts with the
// cursor at (row, column), writes its text and ends at the cursor given.
struct TeletypeCase {
    const char* name;
    int row, column;
    const char* text;
    int endRow, endColumn;
};
constexpr TeletypeCase TELETYPE_CASES[] = {
    {"characters move the cursor on", 3, 10, "ab", 3, 12},
    {"CR LF goes to the next line's start", 3, 10, "a\r\n", 4, 0},
    {"backspace stops at column 0", 3, 1, "\b\b", 3, 0},
    {"the bell writes nothing", 3, 1, "\a", 3, 1},
    {"the last column wraps", 5, 79, "x", 6, 0},
    {"a line feed on the last row scrolls", 24, 4, "\n", 24, 4},
};

TEST(VideoBios, TeletypeWritesAtTheCursorAndScrolls) {
    for (const TeletypeCase& c : TELETYPE_CASES) {
        SCOPED_TRACE(c.name);
        pc::boot();
        call10(0x0003);
        pc::poke16(pc::FarPtr{0xB800, 2 * 80}, 0x1E41);   // row 1 'A' in yellow on blue
        pc::poke16(pc::FarPtr{0xB800, 2 * (24 * 80)}, 0x4F5A);   // row 24 'Z'
        call10Full(0x0200, 0, 0, static_cast<std::uint16_t>(c.row << 8 | c.column));
        for (const char* p = c.text; *p != '\0'; ++p) call10(static_cast<std::uint16_t>(0x0E00 | static_cast<std::uint8_t>(*p)));
        EXPECT_EQ(call10Full(0x0300, 0, 0, 0).dx, c.endRow << 8 | c.endColumn);
        if (c.text[0] == 'a') { EXPECT_EQ(cellAt(0xB800, c.row, c.column), 0x0761) << "the cell keeps its attribute"; }
        if (c.text[0] == '\n') {
            EXPECT_EQ(cellAt(0xB800, 0, 0), 0x1E41) << "row 1 moved up to row 0";
            EXPECT_EQ(cellAt(0xB800, 23, 0), 0x4F5A);
            EXPECT_EQ(cellAt(0xB800, 24, 0), 0x0720);
        }
    }
}
