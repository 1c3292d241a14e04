#include "platform/video_bios.h"

#include <cctype>

#include "platform/multitasker.h"

namespace pc {

VideoBios videoBios;
VideoService extraVideoService = nullptr;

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

}  // namespace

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
    // Functions this BIOS does not know return with the registers as they were.
    if (extraVideoService != nullptr) extraVideoService(regs);
}

void int11(Registers& regs) { regs.ax = peek16(bda::at(bda::EQUIPMENT)); }

}  // namespace pc
