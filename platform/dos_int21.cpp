// DOS system calls (version, break flag, vectors, InDOS) and INT 21h at
// register level: the functions the library reaches by register, the
// multitasker detection calls, and the handle calls with their buffers and
// paths in the memory image.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/machine.h"
#include "platform/multitasker.h"

namespace dos {

using detail::dosState;

namespace {

inline constexpr std::uint16_t DOS_VERSION = 0x1406;     // 6.20
inline constexpr std::uint16_t PCMOS_VERSION = 0x0005;   // what 3099h answers under PC-MOS (5.0x)
inline constexpr std::uint16_t DESQVIEW_VERSION = 0x0200;   // 2.00, BH major, BL minor

// DOS's own data in the memory image: the InDOS flag, and 18h bytes before it
// the dword that PC-MOS programs read as their entry point (0 under DOS).
inline constexpr pc::FarPtr IN_DOS{0x0070, 0x0200};
inline constexpr pc::FarPtr PCMOS_ENTRY_SLOT{0x0070, 0x0200 - 0x18};

inline constexpr std::size_t MAX_PATH_TEXT = 128;   // DOS paths are at most 128 bytes with the NUL

void setResult(pc::Registers& regs, std::int64_t result) {
    if (result < 0) {
        regs.ax = getExtendedError().code;
        regs.setCarry(true);
    } else {
        regs.setCarry(false);
    }
}

// Open, create, delete and rename refused for sharing leave AX = 05h (access
// denied) while 59h reports the sharing violation (32): these functions
// return the codes they had before SHARE, and programs written for them test
// AX for those.
void setFileResult(pc::Registers& regs, std::int64_t result) {
    setResult(regs, result);
    if (result < 0 && regs.ax == error::SHARING_VIOLATION) regs.ax = error::ACCESS_DENIED;
}

std::string pathAt(pc::FarPtr p) {
    std::string text;
    for (std::size_t i = 0; i < MAX_PATH_TEXT; ++i) {
        const std::uint8_t c = pc::peek8(pc::FarPtr{p.segment, static_cast<std::uint16_t>(p.offset + i)});
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

pc::FarPtr dsdx(const pc::Registers& regs) { return pc::FarPtr{regs.ds, regs.dx}; }

// The PC-MOS entry point: function 0703h gives up a time slice.
void pcmosEntry(pc::Registers& regs) {
    if (regs.ax == 0x0703) pc::multitaskerTimeSlice();
}

void unknownFunction(pc::Registers& regs) {
    regs.setAl(0);
    regs.setCarry(true);
    setExtendedError(detail::errorForCode(error::INVALID_FUNCTION));
}

// Bytes between a far buffer and the host: the buffer may wrap at 64 KiB
// within its segment, as DOS's own copy would.
void copyOut(pc::FarPtr p, const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) pc::poke8(pc::FarPtr{p.segment, static_cast<std::uint16_t>(p.offset + i)}, bytes[i]);
}

void copyIn(pc::FarPtr p, std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) bytes[i] = pc::peek8(pc::FarPtr{p.segment, static_cast<std::uint16_t>(p.offset + i)});
}

}  // namespace

std::uint16_t version() { return DOS_VERSION; }

std::uint8_t getBreakCheck() { return dosState.breakCheck; }

void setBreakCheck(std::uint8_t on) { dosState.breakCheck = on != 0 ? 1 : 0; }

FarPtr getVector(std::uint8_t vector) { return pc::readVector(vector); }

void setVector(std::uint8_t vector, FarPtr target) { pc::writeVector(vector, target); }

FarPtr inDosAddress() {
    // Under PC-MOS the slot before InDOS holds its entry point; DOS leaves 0.
    if (pc::multitasker.kind == pc::SimulatedMultitasker::PCMOS) {
        pc::pokeFar(PCMOS_ENTRY_SLOT, pc::romAddressOf(pcmosEntry));
    } else {
        pc::poke32(PCMOS_ENTRY_SLOT, 0);
    }
    return IN_DOS;
}

void int21(pc::Registers& regs) {
    const std::uint8_t ah = regs.ah();
    switch (ah) {
        case 0x1A: {   // set transfer area DS:DX
            setTransferArea(pc::hostAddress(dsdx(regs)));
            return;
        }
        case 0x2F: {   // get transfer area -> ES:BX (0:0 for one outside the memory image)
            const std::uint8_t* dta = transferArea();
            const std::uint8_t* image = pc::memory.bytes.data();
            if (dta >= image && dta < image + pc::MEMORY_SIZE) {
                const auto linear = static_cast<std::uint32_t>(dta - image);
                regs.es = static_cast<std::uint16_t>(linear >> 4);
                regs.bx = static_cast<std::uint16_t>(linear & 0x0F);
            } else {
                regs.es = 0;
                regs.bx = 0;
            }
            return;
        }
        case 0x25:
            setVector(regs.al(), dsdx(regs));
            return;
        case 0x35: {
            const FarPtr v = getVector(regs.al());
            regs.es = v.segment;
            regs.bx = v.offset;
            return;
        }
        case 0x2A: {
            const pc::DosDate d = pc::currentDate();
            regs.cx = d.year;
            regs.setDh(d.month);
            regs.setDl(d.day);
            regs.setAl(d.dayOfWeek);
            return;
        }
        case 0x2B:
            if (regs.al() == 0x01 && regs.cx == 0x4445 && regs.dx == 0x5351) {
                // DESQview's installation check rides on set date with an
                // impossible year; DOS refuses the date with AL = FFh.
                if (pc::multitasker.kind == pc::SimulatedMultitasker::DESQVIEW) {
                    regs.ax = 0x0002;
                    regs.bx = DESQVIEW_VERSION;
                } else {
                    regs.setAl(0xFF);
                }
                return;
            }
            regs.setAl(pc::setDate(regs.cx, regs.dh(), regs.dl()) == 0 ? 0x00 : 0xFF);
            return;
        case 0x2C: {
            const pc::DosTime t = pc::currentTime();
            regs.setCh(t.hour);
            regs.setCl(t.minute);
            regs.setDh(t.second);
            regs.setDl(t.hundredths);
            return;
        }
        case 0x2D:
            regs.setAl(pc::setTime(regs.ch(), regs.cl(), regs.dh(), regs.dl()) == 0 ? 0x00 : 0xFF);
            return;
        case 0x30:
            // AL selects OEM number or version flag in BH under DOS 5 and
            // later; both are 0 here. PC-MOS answers 3099h with its own version.
            if (regs.al() == 0x99 && pc::multitasker.kind == pc::SimulatedMultitasker::PCMOS) {
                regs.ax = PCMOS_VERSION;
            } else {
                regs.ax = version();
            }
            regs.bx = 0;
            regs.cx = 0;
            return;
        case 0x33:
            switch (regs.al()) {
                case 0x00: regs.setDl(getBreakCheck()); return;
                case 0x01: setBreakCheck(regs.dl()); return;
                case 0x05: regs.setDl(3); return;   // boot drive C:
                default: regs.setAl(0xFF); return;
            }
        case 0x34: {
            const FarPtr p = inDosAddress();
            regs.es = p.segment;
            regs.bx = p.offset;
            return;
        }
        case 0x3C: {
            const std::string path = pathAt(dsdx(regs));
            const int h = createFile(path.c_str(), regs.cx);
            if (h >= 0) regs.ax = static_cast<std::uint16_t>(h);
            setFileResult(regs, h);
            return;
        }
        case 0x3D: {
            const std::string path = pathAt(dsdx(regs));
            const int h = openFile(path.c_str(), static_cast<std::uint8_t>(regs.al() & ~open::FILE_ONLY));
            if (h >= 0) regs.ax = static_cast<std::uint16_t>(h);
            setFileResult(regs, h);
            return;
        }
        case 0x3E:
            setResult(regs, closeHandle(regs.bx));
            return;
        case 0x3F: {
            std::vector<std::uint8_t> buffer(regs.cx);
            const std::int32_t n = readHandle(regs.bx, buffer.data(), regs.cx);
            if (n >= 0) {
                copyOut(dsdx(regs), buffer.data(), static_cast<std::size_t>(n));
                regs.ax = static_cast<std::uint16_t>(n);
            }
            setResult(regs, n);
            return;
        }
        case 0x40: {
            std::vector<std::uint8_t> buffer(regs.cx);
            copyIn(dsdx(regs), buffer.data(), regs.cx);
            const std::int32_t n = writeHandle(regs.bx, buffer.data(), regs.cx);
            if (n >= 0) regs.ax = static_cast<std::uint16_t>(n);
            setResult(regs, n);
            return;
        }
        case 0x41: {
            const std::string path = pathAt(dsdx(regs));
            setFileResult(regs, deleteFile(path.c_str()));
            return;
        }
        case 0x42: {
            const auto offset = static_cast<std::int32_t>((static_cast<std::uint32_t>(regs.cx) << 16) | regs.dx);
            const std::int64_t position = seekHandle(regs.bx, offset, regs.al());
            if (position >= 0) {
                regs.dx = static_cast<std::uint16_t>(position >> 16);
                regs.ax = static_cast<std::uint16_t>(position);
            }
            setResult(regs, position);
            return;
        }
        case 0x44:
            if (regs.al() == 0x00) {   // device information: bit 7 set for a device
                if (regs.bx >= MAX_HANDLES || !dosState.handles[regs.bx].open) {
                    setExtendedError(detail::errorForCode(error::INVALID_HANDLE));
                    setResult(regs, -1);
                    return;
                }
                regs.dx = isDeviceHandle(regs.bx) ? 0x0080 : static_cast<std::uint16_t>(dosState.handles[regs.bx].drive);
                regs.ax = regs.dx;
                regs.setCarry(false);
                return;
            }
            unknownFunction(regs);
            return;
        case 0x45: {
            const int h = duplicateHandle(regs.bx);
            if (h >= 0) regs.ax = static_cast<std::uint16_t>(h);
            setResult(regs, h);
            return;
        }
        case 0x46:
            setResult(regs, forceDuplicate(regs.bx, regs.cx));
            return;
        case 0x4E: {
            const std::string pattern = pathAt(dsdx(regs));
            setResult(regs, findFirst(pattern.c_str(), regs.cx));
            return;
        }
        case 0x4F:
            setResult(regs, findNext());
            return;
        case 0x56: {   // rename DS:DX to ES:DI
            const std::string from = pathAt(dsdx(regs));
            const std::string to = pathAt(pc::FarPtr{regs.es, regs.di});
            setFileResult(regs, renameFile(from.c_str(), to.c_str()));
            return;
        }
        case 0x5C: {   // lock (AL 0) or unlock (AL 1) SI:DI bytes from CX:DX of handle BX
            const auto offset = (static_cast<std::uint32_t>(regs.cx) << 16) | regs.dx;
            const auto length = (static_cast<std::uint32_t>(regs.si) << 16) | regs.di;
            int result;
            if (regs.al() == 0x00) {
                result = lockRegion(regs.bx, offset, length);
            } else if (regs.al() == 0x01) {
                result = unlockRegion(regs.bx, offset, length);
            } else {
                result = detail::fail(error::INVALID_FUNCTION);
            }
            setResult(regs, result);
            return;
        }
        case 0x59: {
            const ExtendedError e = getExtendedError();
            regs.ax = e.code;
            regs.setBh(e.errorClass);
            regs.setBl(e.action);
            regs.setCh(e.locus);
            return;
        }
        case 0x68:
            setResult(regs, commitHandle(regs.bx));
            return;
        case 0xE4:
            // DoubleDOS: AL = 1 for the visible program. DOS knows no E4h.
            if (pc::multitasker.kind == pc::SimulatedMultitasker::DOUBLEDOS) {
                regs.setAl(1);
                regs.setCarry(false);
                return;
            }
            unknownFunction(regs);
            return;
        case 0xEE:
            if (regs.al() == 0x02 && pc::multitasker.kind == pc::SimulatedMultitasker::DOUBLEDOS) {
                pc::multitaskerTimeSlice();   // DoubleDOS: give away the rest of the slice
                return;
            }
            unknownFunction(regs);
            return;
        default:
            unknownFunction(regs);
            return;
    }
}

}  // namespace dos
