// Who is on a door's line, for the watchers of its console socket: the NODE
// message (platform/console_protocol.h) that lists a node beside others.
//
// The library fills it from the caller's session in the main flow
// (publishConsoleNode) and the console socket sends it to every watcher: after
// HELLO, and whenever something in it changes. The idle time grows by itself,
// so it counts as a change only when it falls back (a key came); a watcher
// counts on from the value it was sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

struct ConsoleNode {
    std::uint16_t node = 0;            // the node number; 0 when the board gave none
    std::uint8_t mode = 0;             // 0 nobody, 1 local use at the console, 2 a caller on the line
    std::uint32_t bps = 0;             // the caller's speed
    std::int32_t minutesLeft = 0;
    std::uint32_t idleSeconds = 0;     // since the door last read a key, when sent
    std::string caller;                // CP437, at most 255 bytes
    std::string door;                  // the door's own name, CP437, at most 255 bytes
};

inline constexpr std::size_t CONSOLE_NODE_MAX_BYTES = 15 + 1 + 255 + 1 + 255;

// The NODE payload, and back. Decoding refuses a payload whose lengths do not
// add up or whose mode is not one of the three.
std::size_t encodeNodePayload(const ConsoleNode& n, std::uint8_t* out, std::size_t capacity);
bool decodeNodePayload(const std::uint8_t* payload, std::size_t length, ConsoleNode& out);

// Whether `now` must go to the watchers who were sent `sent` `secondsSince`
// ago: a field other than the idle time differs, or the idle time is short of
// what they count it as by more than the second either side may be off.
bool consoleNodeChanged(const ConsoleNode& sent, std::int64_t secondsSince, const ConsoleNode& now);

// Whether anybody watches: the library fills a node only then.
bool consoleNodeWanted();
// The node as the library has it now; the console socket sends it at its next
// poll if it changed.
void publishConsoleNode(const ConsoleNode& now);

}  // namespace pc
