#include "platform/video_bios.h"

#include <gtest/gtest.h>

#include "platform/multitasker.h"

namespace {

using pc::AdapterProfile;

pc::Registers call10(std::uint16_t ax, std::uint16_t bx = 0) {
    pc::Registers regs;
    regs.ax = ax;
    regs.bx = bx;
    pc::softwareInterrupt(0x10, regs);
    return regs;
}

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

}  // namespace
