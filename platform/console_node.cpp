/*
 * Packs a ConsoleNode into the NODE payload, unpacks it, and decides when a newer one is worth
 * passing on. The payload is 15 fixed bytes, numbers little-endian, then caller and door, each
 * behind a one-byte length. publishConsoleNode compares against the node kept in consoleSocket
 * and, on a change, stores the new one with its monotonic time and raises nodeChanged.
 */
#include "platform/console_node.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/console_socket.h"

namespace pc {

namespace {

void putU32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t getU32(const std::uint8_t* in) {
    // The top byte is widened before its shift: 128 or more shifted by 24 would not fit an int.
    return static_cast<std::uint32_t>(in[0] | (in[1] << 8) | (in[2] << 16)) | (static_cast<std::uint32_t>(in[3]) << 24);
}

}  // namespace

std::size_t encodeNodePayload(const ConsoleNode& n, std::uint8_t* out, std::size_t capacity) {
    const std::size_t callerLength = std::min<std::size_t>(n.caller.size(), 255);
    const std::size_t doorLength = std::min<std::size_t>(n.door.size(), 255);
    // A 3-byte caller and a 4-byte door make 24 bytes, the door's length at offset 19.
    const std::size_t total = 15 + 1 + callerLength + 1 + doorLength;
    if (capacity < total) return 0;
    out[0] = static_cast<std::uint8_t>(n.node);
    out[1] = static_cast<std::uint8_t>(n.node >> 8);
    out[2] = n.mode;
    putU32(out + 3, n.bps);
    putU32(out + 7, static_cast<std::uint32_t>(n.minutesLeft));
    putU32(out + 11, n.idleSeconds);
    out[15] = static_cast<std::uint8_t>(callerLength);
    std::memcpy(out + 16, n.caller.data(), callerLength);
    out[16 + callerLength] = static_cast<std::uint8_t>(doorLength);
    std::memcpy(out + 17 + callerLength, n.door.data(), doorLength);
    return total;
}

bool decodeNodePayload(const std::uint8_t* p, std::size_t length, ConsoleNode& out) {
    if (length < 17 || p[2] > 2) return false;
    const std::size_t callerLength = p[15];
    // The door's length byte must lie inside the payload before it is read; out stays untouched
    // until every check has passed.
    if (16 + callerLength + 1 > length) return false;
    const std::size_t doorLength = p[16 + callerLength];
    if (17 + callerLength + doorLength != length) return false;
    out.node = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    out.mode = p[2];
    out.bps = getU32(p + 3);
    out.minutesLeft = static_cast<std::int32_t>(getU32(p + 7));
    out.idleSeconds = getU32(p + 11);
    out.caller.assign(reinterpret_cast<const char*>(p + 16), callerLength);
    out.door.assign(reinterpret_cast<const char*>(p + 17 + callerLength), doorLength);
    return true;
}

bool consoleNodeChanged(const ConsoleNode& sent, std::int64_t secondsSince, const ConsoleNode& now) {
    if (sent.node != now.node || sent.mode != now.mode || sent.bps != now.bps || sent.minutesLeft != now.minutesLeft ||
        sent.caller != now.caller || sent.door != now.door) {
        return true;
    }
    // With 10 sent 5 seconds ago, watchers count 15: an idle time of 14 is tolerated, 13 is a
    // change.
    const std::int64_t counted = static_cast<std::int64_t>(sent.idleSeconds) + std::max<std::int64_t>(secondsSince, 0);
    return static_cast<std::int64_t>(now.idleSeconds) + 1 < counted;
}

bool consoleNodeWanted() { return consoleSocket.listenFd >= 0 && !consoleSocket.watchers.empty(); }

void publishConsoleNode(const ConsoleNode& now) {
    ConsoleSocket& s = consoleSocket;
    const std::int64_t at = monotonicNanos();
    if (s.nodeValid && !consoleNodeChanged(s.node, (at - s.nodeAt) / 1000000000, now)) return;
    s.node = now;
    // Moves only together with node, so the idle count runs from the last stored node, not the
    // last call.
    s.nodeAt = at;
    s.nodeValid = true;
    s.nodeChanged = true;
}

}  // namespace pc
