// The parallel printers of the simulated PC: LPT1-LPT3 and INT 17h.
//
// Each printer is backed by what its setting names: DOS_LPT1=/path/file
// appends the printed bytes to a host file, DOS_LPT1='|command' pipes them
// into a command run by the host shell (its standard output goes to
// /dev/null, so that a spooler's "request id" chatter never reaches a caller
// on stdio). A printer with no setting is not installed: its port word in
// the BIOS data area is 0 and INT 17h answers "out of paper" and "selected"
// together, which DOS reads as no printer attached.
//
// The status byte is the BIOS's (AH of every INT 17h call). Tests can hold a
// printer busy or out of paper; DOS_LPTn_STATUS=busy|paper-out does the same
// for a whole program. A command that stops reading fills its pipe, and a
// printer whose pipe is full is busy, as a slow printer is.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace pc {

inline constexpr int PRINTERS = 3;   // LPT1-LPT3

namespace lptstatus {   // INT 17h AH
inline constexpr std::uint8_t TIMEOUT = 0x01;
inline constexpr std::uint8_t IO_ERROR = 0x08;
inline constexpr std::uint8_t SELECTED = 0x10;
inline constexpr std::uint8_t OUT_OF_PAPER = 0x20;
inline constexpr std::uint8_t ACKNOWLEDGE = 0x40;
inline constexpr std::uint8_t NOT_BUSY = 0x80;
inline constexpr std::uint8_t READY = NOT_BUSY | SELECTED;
inline constexpr std::uint8_t NOT_ATTACHED = OUT_OF_PAPER | SELECTED;
}  // namespace lptstatus

namespace lptfn {   // INT 17h functions (AH)
inline constexpr std::uint8_t PRINT = 0x00;    // AL = the character
inline constexpr std::uint8_t INIT = 0x01;
inline constexpr std::uint8_t STATUS = 0x02;
}  // namespace lptfn

// BIOS data area: the printers' port words and their time-out bytes.
namespace lptbda {
inline constexpr std::uint16_t PORTS = 0x0008;      // three words, LPT1-LPT3
inline constexpr std::uint16_t TIMEOUTS = 0x0078;   // three bytes
inline constexpr std::uint8_t DEFAULT_TIMEOUT = 20;
inline constexpr std::uint16_t EQUIPMENT_SHIFT = 14;   // bits 14-15: printers installed
inline constexpr std::uint16_t EQUIPMENT_MASK = 0xC000;
}  // namespace lptbda

inline constexpr std::uint16_t LPT_PORT_BASES[PRINTERS] = {0x378, 0x278, 0x3BC};

enum class PrinterTarget : std::uint8_t { NONE, FILE, COMMAND };

// One printer: where its bytes go and the states a test holds it in.
struct Printer {
    PrinterTarget target = PrinterTarget::NONE;
    std::string path;            // the file, or the command after '|'
    int fd = -1;                 // opened at the first byte printed
    int child = 0;               // the command's process id
    bool openFailed = false;     // the target could not be opened: an I/O error from then on
    bool busy = false;           // held busy (not ready) by a test or the setting
    bool paperOut = false;       // held out of paper
    bool writeFailed = false;    // the last byte could not be handed to the host
    std::uint64_t printed = 0;   // bytes handed to the host
};

struct PrinterBios {
    std::array<Printer, PRINTERS> printers{};
};
extern PrinterBios printerBios;

// Read the settings, fill the BIOS data area and put INT 17h in the vector
// table; pc::boot calls it after closing whatever the last boot opened.
void installPrinters();
// Close every printer's file or pipe (waiting a bounded time for a command
// to finish reading). Exit actions and boot call it.
void closePrinters();

// The status byte of printer 0-2, as INT 17h function 2 gives it.
std::uint8_t printerStatusByte(int printer);
// Print one byte as INT 17h function 0 does: the status after it, with the
// time-out bit when the printer was not ready and the byte was not taken.
std::uint8_t printByte(int printer, std::uint8_t byte);
// Print bytes for a DOS handle on the device: how many were taken before the
// printer stopped being ready; `status` gets the byte that stopped it.
std::uint32_t printBytes(int printer, const std::uint8_t* bytes, std::uint32_t count, std::uint8_t& status);

// Test controls.
void setPrinterBusy(int printer, bool busy);
void setPrinterPaperOut(int printer, bool paperOut);

// INT 17h at register level (the default handler of vector 17h).
void int17(Registers& regs);

}  // namespace pc
