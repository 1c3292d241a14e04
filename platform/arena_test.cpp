/*
 * Exercises the arena through its public functions and reads the counters in the global pc::arena,
 * where index 0 is the near heap and 1 the far heap. Every test starts from pc::boot() and shares
 * that global and the setting overrides with the others, so teardown has to restore both. The
 * expected figures are exact byte counts, payload plus per-block overhead, and change if either
 * overhead constant does.
 */
#include "platform/arena.h"

#include <gtest/gtest.h>

#include "platform/faults.h"
#include "platform/machine.h"
#include "platform/settings.h"

namespace {

using pc::Heap;

class ArenaTest : public testing::Test {
protected:
    void SetUp() override { pc::boot(); }
    // The overrides go first because resetArena reads the settings: the other way round, the
    // limits would keep an overridden size. The reset also frees blocks left behind when an ASSERT
    // ends a test early.
    void TearDown() override {
        pc::overrideSetting("NEAR_HEAP", nullptr);
        pc::overrideSetting("FAR_HEAP", nullptr);
        pc::resetArena();
    }
};

TEST_F(ArenaTest, AllocationsAreAccountedWithTheirOverhead) {
    const std::uint32_t nearFree = pc::heapFreeBytes(Heap::NEAR);
    const std::uint32_t farFree = pc::heapFreeBytes(Heap::FAR);
    EXPECT_EQ(nearFree, pc::DEFAULT_NEAR_HEAP);
    EXPECT_EQ(farFree, pc::DEFAULT_FAR_HEAP);

    void* n = pc::heapAlloc(Heap::NEAR, 100);
    void* f = pc::heapAlloc(Heap::FAR, 100);
    void* empty = pc::heapAlloc(Heap::NEAR, 0);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty, n);
    // The 0-byte block still pays its overhead: 102 + 2 = 104 bytes are gone from 49152, leaving
    // 49048.
    EXPECT_EQ(pc::heapFreeBytes(Heap::NEAR), nearFree - 100 - 2 * pc::NEAR_BLOCK_OVERHEAD);
    EXPECT_EQ(pc::heapFreeBytes(Heap::FAR), farFree - 100 - pc::FAR_BLOCK_OVERHEAD);
    EXPECT_EQ(pc::blockSize(Heap::NEAR, n), 100u);
    EXPECT_EQ(pc::blockSize(Heap::FAR, n), 0u);   // not a far block
    EXPECT_EQ(pc::arena.blocks[0], 2u);

    // A free into the wrong heap, or of a block already freed, is counted and ignored.
    pc::heapFree(Heap::FAR, n);
    EXPECT_EQ(pc::arena.badFrees, 1u);
    pc::heapFree(Heap::NEAR, n);
    // Nothing is allocated between the two frees, so the address cannot have been handed out again
    // and the second one must count as bad.
    pc::heapFree(Heap::NEAR, n);
    EXPECT_EQ(pc::arena.badFrees, 2u);
    pc::heapFree(Heap::NEAR, empty);
    pc::heapFree(Heap::NEAR, nullptr);
    pc::heapFree(Heap::FAR, f);
    EXPECT_EQ(pc::heapFreeBytes(Heap::NEAR), nearFree);
    EXPECT_EQ(pc::heapFreeBytes(Heap::FAR), farFree);
    // The peak stays at 104 although everything has been freed.
    EXPECT_EQ(pc::arena.peakUsed[0], 100 + 2 * pc::NEAR_BLOCK_OVERHEAD);
}

TEST_F(ArenaTest, LimitsAreExactAndCanShrink) {
    pc::setHeapLimit(Heap::NEAR, 1000);
    void* all = pc::heapAlloc(Heap::NEAR, 1000 - pc::NEAR_BLOCK_OVERHEAD);   // exactly the room
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(pc::heapFreeBytes(Heap::NEAR), 0u);
    // Even 0 bytes need 2 for overhead, and none are left.
    EXPECT_EQ(pc::heapAlloc(Heap::NEAR, 0), nullptr);
    pc::heapFree(Heap::NEAR, all);
    EXPECT_EQ(pc::heapAlloc(Heap::NEAR, 1000 - pc::NEAR_BLOCK_OVERHEAD + 1), nullptr);

    // Shrinking below what is in use: nothing more fits, and the figure stays 0.
    void* block = pc::heapAlloc(Heap::NEAR, 500);
    ASSERT_NE(block, nullptr);
    pc::setHeapLimit(Heap::NEAR, 100);
    // 502 bytes are in use against a limit of 100; a plain unsigned subtraction would wrap to a
    // huge figure.
    EXPECT_EQ(pc::heapFreeBytes(Heap::NEAR), 0u);
    EXPECT_EQ(pc::heapAlloc(Heap::NEAR, 1), nullptr);
    pc::heapFree(Heap::NEAR, block);
    EXPECT_EQ(pc::heapFreeBytes(Heap::NEAR), 100u);

    pc::setHeapLimit(Heap::NEAR, 0x20000);
    EXPECT_EQ(pc::heapFreeBytes(Heap::NEAR), pc::MAX_NEAR_HEAP);
    EXPECT_EQ(pc::heapAlloc(Heap::FAR, pc::MAX_FAR_HEAP), nullptr);   // overhead does not fit
    // With a 64-bit size_t, adding the 16 bytes of overhead would wrap to 15, which would fit, so
    // the size must be refused before the sum.
    std::size_t huge = ~static_cast<std::size_t>(0);
    EXPECT_EQ(pc::heapAlloc(Heap::FAR, huge), nullptr);
}

TEST_F(ArenaTest, SizesComeFromSettingsAndResetFreesEverything) {
    pc::overrideSetting("NEAR_HEAP", "0x20000");   // capped at the segment
    pc::overrideSetting("FAR_HEAP", "4096");
    // Overrides take effect only here, when the limits are read again.
    pc::resetArena();
    EXPECT_EQ(pc::heapFreeBytes(Heap::NEAR), pc::MAX_NEAR_HEAP);
    EXPECT_EQ(pc::heapFreeBytes(Heap::FAR), 4096u);
    ASSERT_NE(pc::heapAlloc(Heap::FAR, 1000), nullptr);   // left for resetArena to give back
    pc::overrideSetting("FAR_HEAP", "lots");
    pc::resetArena();
    EXPECT_EQ(pc::heapFreeBytes(Heap::FAR), pc::DEFAULT_FAR_HEAP);
    EXPECT_EQ(pc::arena.blocks[1], 0u);
}

TEST_F(ArenaTest, AnInjectedFaultFailsOneAllocation) {
    pc::Fault fault;
    fault.kind = pc::FaultKind::ALLOC;
    // One allocation passes before the fault strikes, so the second call fails and the third
    // succeeds.
    fault.skip = 1;
    pc::injectFault(fault);
    void* first = pc::heapAlloc(Heap::FAR, 10);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(pc::heapAlloc(Heap::FAR, 10), nullptr);
    void* third = pc::heapAlloc(Heap::FAR, 10);
    EXPECT_NE(third, nullptr);
    // The failed call returns before any accounting, so only two blocks count.
    EXPECT_EQ(pc::arena.blocks[1], 2u);
    EXPECT_EQ(pc::faultsInjected(), 1u);
    pc::heapFree(Heap::FAR, first);
    pc::heapFree(Heap::FAR, third);
}

}  // namespace
