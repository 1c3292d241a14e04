// The HELLO a door sends a watcher first on its console socket
// (platform/console_protocol.h), as the console's clients read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console_protocol.h"

struct ConsoleHello {
    std::uint8_t id = 0;
    std::uint32_t pid = 0;
    std::string program, folder;
};

// False for a payload of another version or whose lengths do not add up.
inline bool decodeConsoleHello(const std::uint8_t* p, std::size_t length, ConsoleHello& hello) {
    if (length < 8 || p[0] != pc::consolewire::VERSION) return false;
    hello.id = p[1];
    hello.pid = static_cast<std::uint32_t>(p[2] | (p[3] << 8) | (p[4] << 16)) | (static_cast<std::uint32_t>(p[5]) << 24);
    const std::size_t nameLength = p[6];
    if (7 + nameLength + 1 > length) return false;
    hello.program.assign(reinterpret_cast<const char*>(p + 7), nameLength);
    const std::size_t folderLength = p[7 + nameLength];
    if (8 + nameLength + folderLength != length) return false;
    hello.folder.assign(reinterpret_cast<const char*>(p + 8 + nameLength), folderLength);
    return true;
}
