// The video BIOS of the simulated PC, by adapter profile. A profile decides
// what the BIOS answers to the display-detection calls (INT 10h 1A00h display
// combination, 12h/10h EGA information, 0Fh video mode), the equipment word
// (INT 11h) and the rows byte at 0040:0084. The setting DOS_VIDEO picks the
// profile: none, mda, cga, ega, ega-mono, vga (default), vga-mono, mcga.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/machine.h"

namespace pc {

enum class AdapterProfile : std::uint8_t { NONE, MDA, CGA, EGA, EGA_MONO, VGA, VGA_MONO, MCGA };

// What the BIOS of an adapter answers. A profile fills one; tests may change
// any field afterwards (an EGA BIOS without the display-combination call, a
// colour card in mode 2, ...).
struct VideoBios {
    AdapterProfile profile = AdapterProfile::VGA;
    bool hasDisplayCombination = true;    // INT 10h 1A00h answers AL = 1Ah
    std::uint8_t displayCode = 0x08;      // active display code it reports in BL
    bool hasEgaInfo = true;               // INT 10h 12h/10h changes BX
    std::uint8_t egaMono = 0;             // BH of 12h/10h: 0 colour, 1 mono
    std::uint8_t egaMemory = 3;           // BL of 12h/10h: 0 64K ... 3 256K
    std::uint8_t equipmentVideo = 2;      // bits 4-5 of the equipment word: 1 40x25 colour, 2 80x25 colour, 3 mono
    std::uint8_t videoMode = 3;           // current BIOS mode
    std::uint8_t lastRowByte = 24;        // 0040:0084 (0 on CGA and MDA BIOSes)
    std::uint8_t columns = 80;
    std::uint16_t shadowSegment = 0;      // INT 10h FEh answer under a DESQview-compatible multitasker
};
extern VideoBios videoBios;

// The answers of a named profile.
VideoBios profileAnswers(AdapterProfile profile);
// Parse a DOS_VIDEO value; false for an unknown name.
bool parseAdapterProfile(std::string_view name, AdapterProfile& profile);

// Install a profile: fills videoBios and the BIOS data area (equipment word,
// mode, columns, rows byte, CRTC port).
void installVideoBios(const VideoBios& answers);

// INT 10h and INT 11h at register level (the default handlers of vectors 10h and 11h).
void int10(Registers& regs);
void int11(Registers& regs);

// A hook that later video services (cursor, scrolling, mode set) extend: INT
// 10h functions the detection answers do not cover go here when set.
using VideoService = bool (*)(Registers& regs);   // true when it handled the call
extern VideoService extraVideoService;

}  // namespace pc
