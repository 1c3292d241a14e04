/*
 * Checks the byte layout and change rule of the node record a door sends to its watchers. One
 * shared sample record is encoded, compared byte for byte and decoded again, then its payload is
 * shortened, lengthened or altered to show what the decoder refuses. The last test compares a
 * record already sent with a current one, given the seconds between them.
 */
#include "platform/console_node.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The values exercise the encoding: 0x0102 has two different bytes and so shows their order, -3
// needs the sign kept, and 70000 does not fit in 16 bits.
pc::ConsoleNode sample() {
    pc::ConsoleNode n;
    n.node = 0x0102;
    n.mode = 2;
    n.bps = 38400;
    n.minutesLeft = -3;
    n.idleSeconds = 70000;
    n.caller = "ALEX MORGAN";
    n.door = "DEMO";
    return n;
}

TEST(ConsoleNode, ThePayloadAtItsOffsetsAndBack) {
    std::uint8_t payload[pc::CONSOLE_NODE_MAX_BYTES];
    const std::size_t n = pc::encodeNodePayload(sample(), payload, sizeof payload);
    // Little-endian throughout: 38400 is 0x9600, sent as 00 96 00 00, and 70000 is 0x11170, sent
    // as 70 11 01 00.
    const std::vector<std::uint8_t> expected = {0x02, 0x01, 2, 0x00, 0x96, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0,
                                                11,  'A',  'L', 'E', 'X', ' ', 'M', 'O', 'R', 'G', 'A', 'N', 4, 'D', 'E', 'M', 'O'};
    EXPECT_EQ(std::vector<std::uint8_t>(payload, payload + n), expected);
    pc::ConsoleNode back;
    ASSERT_TRUE(pc::decodeNodePayload(payload, n, back));
    EXPECT_EQ(back.node, 0x0102);
    EXPECT_EQ(back.minutesLeft, -3);
    EXPECT_EQ(back.idleSeconds, 70000u);
    EXPECT_EQ(back.caller, "ALEX MORGAN");
    EXPECT_EQ(back.door, "DEMO");

    // Names longer than a length byte holds are cut; a buffer too small takes nothing.
    pc::ConsoleNode longNames = sample();
    longNames.caller.assign(300, 'x');
    EXPECT_EQ(pc::encodeNodePayload(longNames, payload, sizeof payload), 15u + 1 + 255 + 1 + 4);
    // The sample needs 32 bytes: 15 fixed, 1 + 11 for the caller and 1 + 4 for the door.
    EXPECT_EQ(pc::encodeNodePayload(sample(), payload, 20), 0u);
}

TEST(ConsoleNode, APayloadWhoseLengthsDoNotAddUpIsRefused) {
    std::uint8_t payload[pc::CONSOLE_NODE_MAX_BYTES];
    const std::size_t n = pc::encodeNodePayload(sample(), payload, sizeof payload);
    pc::ConsoleNode out;
    EXPECT_FALSE(pc::decodeNodePayload(payload, n - 1, out)) << "a byte short";
    std::vector<std::uint8_t> longer(payload, payload + n);
    longer.push_back(0);
    EXPECT_FALSE(pc::decodeNodePayload(longer.data(), longer.size(), out)) << "a byte over";
    // Sixteen bytes end right after the caller's length, 11, with no name behind it.
    EXPECT_FALSE(pc::decodeNodePayload(payload, 16, out)) << "no door name's length";
    payload[2] = 3;
    EXPECT_FALSE(pc::decodeNodePayload(payload, n, out)) << "a mode that is none of the three";
}

TEST(ConsoleNode, TheIdleTimeIsAChangeOnlyWhenItFallsBehindTheWatchersCount) {
    struct Case {
        const char* name;
        std::uint32_t sentIdle;
        std::int64_t secondsSince;
        std::uint32_t nowIdle;
        bool changed;
    };
    // The watcher expects sentIdle + secondsSince: 14 against 15 is tolerated, 0 against 3 is a
    // change.
    const Case cases[] = {
        {"counted on", 10, 5, 15, false},
        {"a second off", 10, 5, 14, false},
        {"a key came", 10, 5, 2, true},
        {"a key in the first second", 0, 3, 0, true},
        {"the same moment", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::ConsoleNode sent = sample(), now = sample();
        sent.idleSeconds = c.sentIdle;
        now.idleSeconds = c.nowIdle;
        EXPECT_EQ(pc::consoleNodeChanged(sent, c.secondsSince, now), c.changed);
    }
    pc::ConsoleNode now = sample();
    now.minutesLeft = 58;
    EXPECT_TRUE(pc::consoleNodeChanged(sample(), 0, now)) << "a minute gone";
    now = sample();
    now.caller = "ANN LEE";
    EXPECT_TRUE(pc::consoleNodeChanged(sample(), 0, now));
}

}  // namespace
