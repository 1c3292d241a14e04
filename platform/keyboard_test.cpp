#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/machine.h"

namespace {

// ZF set beforehand, as the session monitor calls it.
pc::Registers call16(std::uint8_t function, std::uint16_t cx = 0) {
    return pc::callInterrupt(0x16, {.ax = pc::Registers::withHi(0, function), .cx = cx, .flags = pc::cpuflag::ZERO});
}

bool zero(const pc::Registers& regs) { return (regs.flags & pc::cpuflag::ZERO) != 0; }

std::uint16_t head() { return pc::peek16(pc::bda::at(pc::bda::KEYBOARD_HEAD)); }
std::uint16_t tail() { return pc::peek16(pc::bda::at(pc::bda::KEYBOARD_TAIL)); }

class KeyboardTest : public testing::Test {
protected:
    void SetUp() override {
        pc::boot();
        pc::useVirtualClock(pc::DosDate{2001, 2, 3, 6}, pc::DosTime{10, 0, 0, 0});
    }
};

TEST_F(KeyboardTest, BootLeavesAnEmptyBufferAtItsStart) {
    EXPECT_EQ(head(), pc::bda::KEYBOARD_BUFFER);
    EXPECT_EQ(tail(), pc::bda::KEYBOARD_BUFFER);
    EXPECT_EQ(pc::keysWaiting(), 0);
    EXPECT_TRUE(zero(call16(pc::kbfn::PEEK)));
    EXPECT_TRUE(zero(call16(pc::kbfn::EXT_PEEK)));
}

// Peek shows the oldest key and leaves it; read takes keys in order, in the
// buffer words as the BIOS keeps them (character low, scan code high).
TEST_F(KeyboardTest, PeekAndReadServeKeysInOrder) {
    ASSERT_TRUE(pc::pushKey(0x1E, 'a'));
    ASSERT_TRUE(pc::pushKey(0x48, 0x00));
    EXPECT_EQ(pc::peek16(pc::bda::at(pc::bda::KEYBOARD_BUFFER)), 0x1E61);
    EXPECT_EQ(tail(), pc::bda::KEYBOARD_BUFFER + 4);

    for (std::uint8_t peekFunction : {pc::kbfn::PEEK, pc::kbfn::EXT_PEEK}) {
        const pc::Registers peeked = call16(peekFunction);
        EXPECT_FALSE(zero(peeked));
        EXPECT_EQ(peeked.ax, 0x1E61);
    }
    EXPECT_EQ(pc::keysWaiting(), 2);
    EXPECT_EQ(call16(pc::kbfn::READ).ax, 0x1E61);
    EXPECT_EQ(call16(pc::kbfn::EXT_READ).ax, 0x4800);
    EXPECT_TRUE(zero(call16(pc::kbfn::PEEK)));
    EXPECT_EQ(head(), tail());
}

// 16 slots hold 15 keys; the 16th is dropped. Reading and refilling walks the
// head and tail round the end of the buffer at 003Eh.
TEST_F(KeyboardTest, FifteenKeysFitAndTheBufferWraps) {
    for (int i = 0; i < pc::KEY_BUFFER_KEYS; ++i) ASSERT_TRUE(pc::pushKey(0x02, static_cast<std::uint8_t>('a' + i)));
    EXPECT_EQ(pc::keyBufferRoom(), 0);
    EXPECT_FALSE(pc::pushKey(0x02, 'z'));
    EXPECT_EQ(pc::keyboardBios.dropped, 1u);
    EXPECT_EQ(tail(), pc::bda::KEYBOARD_BUFFER_END - 2);

    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i) EXPECT_EQ(call16(pc::kbfn::READ).ax & 0xFF, 'a' + (round * 10 + i) % 26);
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(pc::pushKey(0x02, static_cast<std::uint8_t>('a' + (15 + round * 10 + i) % 26)));
        EXPECT_EQ(pc::keysWaiting(), 15);
        EXPECT_GE(head(), pc::bda::KEYBOARD_BUFFER);
        EXPECT_LT(head(), pc::bda::KEYBOARD_BUFFER_END);
    }
}

// A program that wrote nonsense into the head or tail word does not make the
// BIOS read or write outside its buffer.
TEST_F(KeyboardTest, AHeadWordOutsideTheBufferIsTakenAsItsStart) {
    pc::poke16(pc::bda::at(pc::bda::KEYBOARD_HEAD), 0x0049);
    pc::poke16(pc::bda::at(pc::bda::KEYBOARD_TAIL), 0x0021);
    const std::uint8_t mode = pc::peek8(pc::bda::at(pc::bda::VIDEO_MODE));
    ASSERT_TRUE(pc::pushKey(0x1C, 0x0D));
    EXPECT_EQ(pc::peek8(pc::bda::at(pc::bda::VIDEO_MODE)), mode);
    EXPECT_EQ(pc::keysWaiting(), 1);
    EXPECT_EQ(call16(pc::kbfn::READ).ax, 0x1C0D);
}

TEST_F(KeyboardTest, StoreAndShiftFlags) {
    pc::Registers stored = call16(pc::kbfn::STORE, 0x3B00);
    EXPECT_EQ(stored.al(), 0);
    EXPECT_EQ(call16(pc::kbfn::READ).ax, 0x3B00);
    for (int i = 0; i < pc::KEY_BUFFER_KEYS; ++i) pc::pushKey(0x39, ' ');
    stored = call16(pc::kbfn::STORE, 0x3B00);
    EXPECT_EQ(stored.al(), 1);
    EXPECT_EQ(pc::keyboardBios.dropped, 0u);   // refused to the program, not lost from the keyboard

    pc::poke8(pc::bda::at(pc::kbda::SHIFT_FLAGS), 0x05);
    pc::poke8(pc::bda::at(pc::kbda::SHIFT_FLAGS_2), 0x40);
    EXPECT_EQ(call16(pc::kbfn::SHIFT_FLAGS).al(), 0x05);
    const pc::Registers ext = call16(pc::kbfn::EXT_SHIFT_FLAGS);
    EXPECT_EQ(ext.ax, 0x4005);
}

// Function 0 with nothing typed idles until a key comes, with interrupts
// enabled as the BIOS does, and returns that key.
struct Typist {
    int windows = 0;
    int typeAt = 40;
    bool interruptsSeen = true;
};
Typist typist;

void typeLater() {
    if (pc::cpu.handlerDepth > 0 && !pc::interruptsEnabled()) typist.interruptsSeen = false;
    if (++typist.windows == typist.typeAt) pc::pushKey(0x01, 0x1B);
}

TEST_F(KeyboardTest, ReadWaitsInIdleUntilAKeyComes) {
    typist = Typist{};
    pc::addDevicePoll(typeLater);
    const std::uint64_t idles = pc::clock.idleCalls;
    const std::int64_t start = pc::localNanos();
    pc::disableInterrupts();   // the caller's IF comes back afterwards

    const pc::Registers regs = call16(pc::kbfn::READ);

    EXPECT_EQ(regs.ax, 0x011B);
    EXPECT_GT(pc::clock.idleCalls, idles);
    EXPECT_GT(pc::localNanos(), start);
    EXPECT_TRUE(typist.interruptsSeen);
    EXPECT_FALSE(pc::interruptsEnabled());
    EXPECT_EQ(pc::keyboardBios.waits, 1u);
    pc::removeDevicePoll(typeLater);
}

}  // namespace

namespace {

TEST_F(KeyboardTest, TheModifiersOfAKeyGoIntoTheShiftFlagsBesideTheLocks) {
    struct Case {
        const char* name;
        std::uint16_t key;
        bool altPrefix;
        std::uint8_t held;
    };
    const Case cases[] = {
        {"a", 0x1E61, false, 0},
        {"A", 0x1E41, false, pc::shiftflag::LEFT_SHIFT},
        {"!", 0x0221, false, pc::shiftflag::LEFT_SHIFT},
        {"Ctrl-A", 0x1E01, false, pc::shiftflag::CTRL},
        {"Enter", 0x1C0D, false, 0},
        {"Esc", 0x011B, false, 0},
        {"Alt-X", 0x2D00, true, pc::shiftflag::ALT},
        {"Alt-1", 0x7800, true, pc::shiftflag::ALT},
        {"F1", 0x3B00, false, 0},
        {"Shift-F1", 0x5400, false, pc::shiftflag::LEFT_SHIFT},
        {"Ctrl-F1", 0x5E00, false, pc::shiftflag::CTRL},
        {"Alt-F1", 0x6800, false, pc::shiftflag::ALT},
        {"Ctrl-Left", 0x7300, false, pc::shiftflag::CTRL},
        {"Ctrl-End", 0x7500, false, pc::shiftflag::CTRL},
        {"Shift-Tab", 0x0F00, false, pc::shiftflag::LEFT_SHIFT},
        {"Home", 0x4700, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pc::modifiersOfKey(c.key, c.altPrefix), c.held);
    }
    // Caps lock and insert stay; Ctrl and Alt show in both bytes.
    pc::poke8(pc::bda::at(pc::kbda::SHIFT_FLAGS), 0xC0);
    pc::poke8(pc::bda::at(pc::kbda::SHIFT_FLAGS_2), 0x40);
    pc::setHeldModifiers(pc::shiftflag::CTRL | pc::shiftflag::ALT);
    EXPECT_EQ(pc::peek8(pc::bda::at(pc::kbda::SHIFT_FLAGS)), 0xCC);
    EXPECT_EQ(pc::peek8(pc::bda::at(pc::kbda::SHIFT_FLAGS_2)), 0x43);
    pc::setHeldModifiers(0);
    EXPECT_EQ(pc::peek8(pc::bda::at(pc::kbda::SHIFT_FLAGS)), 0xC0);
    EXPECT_EQ(pc::peek8(pc::bda::at(pc::kbda::SHIFT_FLAGS_2)), 0x40);
}

}  // namespace
