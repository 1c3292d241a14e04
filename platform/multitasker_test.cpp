#include "platform/multitasker.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/settings.h"

namespace {

using pc::SimulatedMultitasker;

pc::Registers call(std::uint8_t vector, std::uint16_t ax, std::uint16_t bx = 0) {
    return pc::callInterrupt(vector, {.ax = ax, .bx = bx});
}

class MultitaskerTest : public testing::Test {
protected:
    void SetUp() override {
        pc::boot();
        pc::useVirtualClock(pc::DosDate{2001, 2, 3, 6}, pc::DosTime{10, 0, 0, 0});
    }
};

// The install checks the library makes, under each simulated multitasker.
struct DetectionCase {
    SimulatedMultitasker kind;
    std::uint16_t int15Bx;   // INT 15h AX=1022h BX=0
    std::uint8_t int2fAl;    // INT 2Fh AX=1600h
};
constexpr DetectionCase DETECTION_CASES[] = {
    {SimulatedMultitasker::NONE, 0, 0x00},
    {SimulatedMultitasker::DOUBLEDOS, 0, 0x00},
    {SimulatedMultitasker::DESQVIEW, 0x0A01, 0x00},
    {SimulatedMultitasker::PCMOS, 0, 0x00},
    {SimulatedMultitasker::WINDOWS, 0, 0x03},
};

TEST_F(MultitaskerTest, InstallChecksAnswerOnlyForTheSimulatedOne) {
    for (const DetectionCase& c : DETECTION_CASES) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        pc::simulateMultitasker(c.kind);
        EXPECT_EQ(call(0x15, 0x1022, 0).bx, c.int15Bx);
        EXPECT_EQ(call(0x2F, 0x1600).al(), c.int2fAl);
    }
}

// Each multitasker's own way of giving up the slice counts, and waits for the
// next tick on the virtual clock; the others' ways do nothing.
TEST_F(MultitaskerTest, TimeSlicesAreCountedAndIdle) {
    pc::simulateMultitasker(SimulatedMultitasker::DESQVIEW);
    const std::uint32_t tick = pc::biosTickCount();
    call(0x15, 0x1000);
    EXPECT_EQ(pc::multitasker.timeSlices, 1u);
    EXPECT_EQ(pc::biosTickCount(), tick + 1);
    EXPECT_EQ(call(0x2F, 0x1680).al(), 0x80);   // not Windows: AL as it came
    EXPECT_EQ(pc::multitasker.timeSlices, 1u);

    pc::simulateMultitasker(SimulatedMultitasker::WINDOWS);
    EXPECT_EQ(call(0x2F, 0x1680).al(), 0x00);
    EXPECT_EQ(pc::multitasker.timeSlices, 2u);
    const pc::Registers bios = call(0x15, 0x1000);   // the plain BIOS does not know it
    EXPECT_TRUE(bios.carry());
    EXPECT_EQ(bios.ah(), 0x86);
    EXPECT_EQ(pc::multitasker.timeSlices, 2u);

    pc::simulateMultitasker(SimulatedMultitasker::PCMOS);
    pc::Registers regs;
    regs.ax = 0x0703;
    regs.bx = 2;
    pc::callInterruptAt(pc::romAddressOf(pc::pcmosService), regs);
    EXPECT_EQ(pc::multitasker.timeSlices, 3u);
    regs.ax = 0x0100;
    pc::callInterruptAt(pc::romAddressOf(pc::pcmosService), regs);
    EXPECT_EQ(pc::multitasker.timeSlices, 3u);
}

TEST_F(MultitaskerTest, SettingPicksTheSimulatedOneAtBoot) {
    pc::overrideSetting("MULTITASKER", "DESQview");
    pc::boot();
    EXPECT_EQ(pc::multitasker.kind, SimulatedMultitasker::DESQVIEW);
    pc::overrideSetting("MULTITASKER", "os2");
    pc::boot();
    EXPECT_EQ(pc::multitasker.kind, SimulatedMultitasker::NONE);
    pc::overrideSetting("MULTITASKER", nullptr);
}

}  // namespace
