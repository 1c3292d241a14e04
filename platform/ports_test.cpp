#include "platform/ports.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"

namespace {

struct PortLog {
    std::vector<std::uint16_t> reads;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
};
PortLog portLog;

std::uint8_t logRead(std::uint16_t port) {
    portLog.reads.push_back(port);
    return static_cast<std::uint8_t>(port & 0xFF);
}
void logWrite(std::uint16_t port, std::uint8_t value) { portLog.writes.emplace_back(port, value); }

TEST(Ports, UnclaimedPortsReadFFAndIgnoreWrites) {
    pc::boot();
    for (const std::uint16_t port : {0x0300, 0x0378, 0xFFFF}) {
        pc::outPort(port, 0x12);
        EXPECT_EQ(pc::inPort(port), 0xFF) << std::hex << port;
    }
    EXPECT_EQ(pc::inPortWord(0x0300), 0xFFFF);
}

TEST(Ports, ClaimedPortsReachTheirDeviceUntilReleased) {
    pc::boot();
    portLog = PortLog{};
    pc::claimPorts(0x0300, 0x0303, logRead, logWrite);
    EXPECT_EQ(pc::inPort(0x0302), 0x02);
    pc::outPortWord(0x0300, 0xBEEF);   // low byte to the port, high byte to the next
    EXPECT_EQ(pc::inPortWord(0x0302), 0x0302);
    ASSERT_EQ(portLog.writes.size(), 2u);
    EXPECT_EQ(portLog.writes[0], (std::pair<std::uint16_t, std::uint8_t>{0x0300, 0xEF}));
    EXPECT_EQ(portLog.writes[1], (std::pair<std::uint16_t, std::uint8_t>{0x0301, 0xBE}));
    EXPECT_EQ(pc::inPort(0x0304), 0xFF);

    pc::releasePorts(0x0302, 0x0303);
    EXPECT_EQ(pc::inPort(0x0302), 0xFF);
    EXPECT_EQ(pc::inPort(0x0301), 0x01);
    pc::boot();
    EXPECT_EQ(pc::inPort(0x0301), 0xFF);   // boot leaves only the machine's own devices
}

// The CGA status register: the retrace and display-inactive bits change
// between reads, so the usual "wait for retrace to end, then begin" loop ends.
TEST(Ports, CgaStatusToggles) {
    pc::boot();
    const std::uint8_t a = pc::inPort(0x3DA);
    const std::uint8_t b = pc::inPort(0x3DA);
    EXPECT_EQ(a ^ b, 0x09);
    int reads = 0;
    while ((pc::inPort(0x3DA) & 0x08) != 0 && reads < 10) ++reads;
    while ((pc::inPort(0x3DA) & 0x08) == 0 && reads < 10) ++reads;
    EXPECT_LT(reads, 10);
}

}  // namespace
