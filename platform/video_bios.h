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
// Besides the detection calls INT 10h serves the text-mode functions the
// library uses: 00h set mode, 01h cursor shape, 02h set cursor, 03h read
// cursor, 06h scroll up and 0Fh read mode. They work on the BIOS data area
// (mode 0049h, columns 004Ah, cursor words 0050h, shape 0060h, page 0062h)
// and on the text memory of the current mode: B000h for mode 7, B800h else.
void int10(Registers& regs);
void int11(Registers& regs);

// A hook for video services beyond these: INT 10h functions other than the
// detection calls go here first when it is set, and to the BIOS's own text
// services only when it returns false.
using VideoService = bool (*)(Registers& regs);   // true when it handled the call
extern VideoService extraVideoService;

// Text memory of the current BIOS mode (page 0) and the rows the BIOS
// scrolls: 25, or the rows byte + 1 on a BIOS that keeps it (43-line EGA).
FarPtr biosTextMemory();
std::uint8_t biosTextRows();

}  // namespace pc
