#include "platform/pic.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"
#include "platform/ports.h"

namespace {

std::vector<int> order;
bool eoiInHandler = true;

void recordIrq3(pc::Registers&) {
    order.push_back(3);
    if (eoiInHandler) pc::outPort(0x20, 0x20);
}
void recordIrq4(pc::Registers&) {
    order.push_back(4);
    if (eoiInHandler) pc::outPort(0x20, 0x20);
}
void recordIrq10(pc::Registers&) {
    order.push_back(10);
    if (eoiInHandler) {
        pc::outPort(0xA0, 0x20);
        pc::outPort(0x20, 0x20);
    }
}

class PicTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::boot();
        pc::installPic();
        order.clear();
        eoiInHandler = true;
        pc::writeVector(0x0B, pc::farAddressOf(recordIrq3));
        pc::writeVector(0x0C, pc::farAddressOf(recordIrq4));
        pc::writeVector(0x72, pc::farAddressOf(recordIrq10));
        pc::outPort(0x21, 0x00);
        pc::outPort(0xA1, 0x00);
    }
};

TEST_F(PicTest, DeliversAtWindowsInPriorityOrderOnlyWithInterruptsEnabled) {
    pc::disableInterrupts();
    pc::setIrqLine(4, true);
    pc::setIrqLine(3, true);
    pc::setIrqLine(10, true);
    pc::interruptWindow();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(pc::pendingInterruptVector(), 0x72) << "the slave ranks as line 2";
    pc::enableInterrupts();
    EXPECT_EQ(order, (std::vector<int>{10, 3, 4}));
    EXPECT_EQ(pc::inPort(0x20), 0) << "no request left";
}

// The windows deliver only while the controllers have raised their request
// bit: it must follow every request, mask and in-service change, or an
// interrupt would wait (bit clear) or every window ask again (bit stuck).
TEST_F(PicTest, TheRequestBitFollowsWhatTheControllersWouldDeliver) {
    const auto raised = [] { return (pc::windows.work & pc::windowwork::INTERRUPT_REQUEST) != 0; };
    eoiInHandler = false;
    EXPECT_FALSE(raised());
    pc::outPort(0x21, 0x10);   // IRQ 4 masked
    pc::disableInterrupts();
    pc::setIrqLine(4, true);
    EXPECT_FALSE(raised()) << "a masked request";
    pc::outPort(0x21, 0x00);
    EXPECT_TRUE(raised()) << "the mask opened on it";
    pc::enableInterrupts();
    EXPECT_EQ(order, (std::vector<int>{4}));
    EXPECT_FALSE(raised()) << "acknowledged";
    pc::setIrqLine(4, false);
    pc::setIrqLine(4, true);
    EXPECT_FALSE(raised()) << "line 4 is in service";
    pc::setIrqLine(3, true);
    EXPECT_TRUE(raised()) << "a higher line may interrupt it";
    pc::interruptWindow();
    EXPECT_EQ(order, (std::vector<int>{4, 3}));
    pc::outPort(0x20, 0x20);   // EOI for 3
    EXPECT_FALSE(raised()) << "4 is still in service";
    pc::outPort(0x20, 0x20);   // EOI for 4: its new request is due
    EXPECT_TRUE(raised());
    pc::setIrqLine(4, false);
    EXPECT_FALSE(raised()) << "a request withdrawn";
}

TEST_F(PicTest, MaskedAndUnacknowledgedLinesWait) {
    pc::outPort(0x21, 0x10);
    pc::setIrqLine(4, true);
    pc::interruptWindow();
    EXPECT_TRUE(order.empty());
    pc::outPort(0x21, 0x00);
    pc::interruptWindow();   // the next instruction boundary
    EXPECT_EQ(order, std::vector<int>{4});
    pc::setIrqLine(4, false);

    // Without EOI the line stays in service and blocks itself and lower lines.
    eoiInHandler = false;
    order.clear();
    pc::setIrqLine(4, true);
    pc::interruptWindow();
    pc::setIrqLine(4, false);
    pc::setIrqLine(4, true);
    pc::interruptWindow();
    EXPECT_EQ(order, std::vector<int>{4});
    pc::outPort(0x20, 0x0B);   // OCW3: read ISR
    EXPECT_EQ(pc::inPort(0x20), 0x10);
    pc::outPort(0x20, 0x20);
    pc::interruptWindow();
    EXPECT_EQ(order, (std::vector<int>{4, 4}));
}

TEST_F(PicTest, InitialisationSetsTheVectorBaseAndOpensTheMask) {
    pc::outPort(0x20, 0x11);   // ICW1: edge, cascade, ICW4
    pc::outPort(0x21, 0x50);   // ICW2
    pc::outPort(0x21, 0x04);   // ICW3
    pc::outPort(0x21, 0x01);   // ICW4
    EXPECT_EQ(pc::inPort(0x21), 0x00);
    pc::setIrqLine(3, true);
    pc::disableInterrupts();
    EXPECT_EQ(pc::pendingInterruptVector(), 0x53);
    pc::setIrqLine(3, false);
    EXPECT_EQ(pc::pendingInterruptVector(), -1) << "a withdrawn request is gone";
    pc::enableInterrupts();
}

}  // namespace
