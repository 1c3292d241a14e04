#include "platform/ports.h"

#include <array>
#include <vector>

#include "platform/machine.h"
#include "platform/platform_state.h"
#include "platform/speaker.h"

namespace pc {

namespace {

// One entry per port of the 16-bit I/O space: a UART driver polls its LSR in
// tight loops, so a lookup is one index, never a search.
struct PortHandlers {
    PortRead read = nullptr;
    PortWrite write = nullptr;
};

// CGA status register (3DAh). Bit 0: the display is not being drawn (memory
// may be written without snow); bit 3: vertical retrace. Nothing scans a
// beam here, so the two bits go on and off on successive reads: a loop that
// waits for retrace to end and then to begin finishes within a few reads.
namespace cgastatus {
inline constexpr std::uint16_t PORT = 0x3DA;
inline constexpr std::uint8_t DISPLAY_INACTIVE = 0x01;
inline constexpr std::uint8_t VERTICAL_RETRACE = 0x08;
}  // namespace cgastatus

struct PortRange {
    std::uint16_t first = 0, last = 0;
};

struct PortMap {
    std::array<PortHandlers, 0x10000> ports{};
    // What has been claimed since the last reset: a boot clears these
    // entries, not the whole megabyte of the map, so that a program started
    // again and again in one process boots in microseconds.
    std::vector<PortRange> claimed;
    bool cgaRetrace = false;   // what the next read of 3DAh reports
};
PLATFORM_KEPT(PortMap, portMap,
              "64 Ki handler pairs: resetPorts releases the ranges claimed since the last boot, and the rest is "
              "as fresh");

std::uint8_t readCgaStatus(std::uint16_t) {
    portMap.cgaRetrace = !portMap.cgaRetrace;
    return portMap.cgaRetrace ? (cgastatus::DISPLAY_INACTIVE | cgastatus::VERTICAL_RETRACE) : 0x00;
}

// Writes to 3DAh go nowhere on a CGA (it is a read-only register there).
void writeIgnored(std::uint16_t, std::uint8_t) {}

std::uint8_t readPort(std::uint16_t port) {
    const PortRead read = portMap.ports[port].read;
    return read != nullptr ? read(port) : 0xFF;
}

void writePort(std::uint16_t port, std::uint8_t value) {
    const PortWrite write = portMap.ports[port].write;
    if (write != nullptr) write(port, value);
}

}  // namespace

void claimPorts(std::uint16_t first, std::uint16_t last, PortRead read, PortWrite write) {
    for (std::uint32_t p = first; p <= last; ++p) portMap.ports[p] = PortHandlers{read, write};
    portMap.claimed.push_back(PortRange{first, last});
}

void releasePorts(std::uint16_t first, std::uint16_t last) {
    for (std::uint32_t p = first; p <= last; ++p) portMap.ports[p] = PortHandlers{};
}

std::uint8_t inPort(std::uint16_t port) {
    interruptWindow();
    return readPort(port);
}

void outPort(std::uint16_t port, std::uint8_t value) {
    interruptWindow();
    writePort(port, value);
}

// One instruction, so one interrupt window; the two byte accesses follow each
// other as the bus cycles of a 16-bit access on an 8-bit device do.
std::uint16_t inPortWord(std::uint16_t port) {
    interruptWindow();
    const std::uint8_t low = readPort(port);
    const std::uint8_t high = readPort(static_cast<std::uint16_t>(port + 1));
    return static_cast<std::uint16_t>(low | (high << 8));
}

void outPortWord(std::uint16_t port, std::uint16_t value) {
    interruptWindow();
    writePort(port, static_cast<std::uint8_t>(value));
    writePort(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

void resetPorts() {
    for (const PortRange& range : portMap.claimed) releasePorts(range.first, range.last);
    portMap.claimed.clear();
    portMap.cgaRetrace = false;
    resetSpeaker();
    claimPorts(cgastatus::PORT, cgastatus::PORT, readCgaStatus, writeIgnored);
    // 20h/21h and A0h/A1h belong to the interrupt controllers, which claim
    // them when they are installed.
}

}  // namespace pc
