// Port I/O of the simulated PC. Devices claim port ranges; a port nobody
// claims reads FFh and ignores writes, as an empty ISA slot does. Every port
// access is an interrupt window.
#pragma once

#include <cstdint>

namespace pc {

using PortRead = std::uint8_t (*)(std::uint16_t port);
using PortWrite = void (*)(std::uint16_t port, std::uint8_t value);

// Claim ports first..last for a device (replaces an earlier claim of them).
void claimPorts(std::uint16_t first, std::uint16_t last, PortRead read, PortWrite write);
void releasePorts(std::uint16_t first, std::uint16_t last);

std::uint8_t inPort(std::uint16_t port);                 // in al, dx
void outPort(std::uint16_t port, std::uint8_t value);    // out dx, al
std::uint16_t inPortWord(std::uint16_t port);            // low byte from port, high from port+1
void outPortWord(std::uint16_t port, std::uint16_t value);

// Reset the port map to the machine's own devices (boot).
void resetPorts();

}  // namespace pc
