#include "util/memory_pool.h"

#include <string>

#include <gtest/gtest.h>

#include "files/file_primitives.h"
#include "host/caller_log.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/machine.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_support.h"

namespace {

using pc::Heap;

class MemoryPoolTest : public testsupport::LibraryTest {
protected:
    MemoryPoolTest() : LibraryTest(pc::DosDate{2024, 5, 6, 1}, pc::DosTime{10, 0, 0, 0}) {}
    void SetUp() override {
        LibraryTest::SetUp();
        initMemoryPool();
    }
    void TearDown() override {
        poolFreeAll();
        poolFarFreeAll();
        LibraryTest::TearDown();
        callerLogState = CallerLogState{};
        pc::resetArena();
    }
    // Opens a real caller log in the temp folder.
    void openCallerLog() {
        callerLogState.callerLogHandle = createFile(dir.file("CALLER").c_str(), 0x02, 0);
        ASSERT_GT(callerLogState.callerLogHandle, 0);
    }
    std::string callerLog() const { return testsupport::readWholeFile(dir.file("CALLER")); }

    // Fills every near slot; returns the blocks in slot order.
    void fillNearTable(void* (&blocks)[NEAR_POOL_SLOTS]) {
        for (void*& block : blocks) {
            block = poolAlloc(16);
            ASSERT_NE(block, nullptr);
        }
    }

};

TEST_F(MemoryPoolTest, AFullNearTableRefusesTheBlockAndAsksForMoreSlots) {
    openCallerLog();
    void* blocks[NEAR_POOL_SLOTS];
    fillNearTable(blocks);
    EXPECT_EQ(memoryPool.nearTop, NEAR_POOL_SLOTS);
    const std::uint32_t liveBefore = pc::arena.blocks[0];

    EXPECT_EQ(poolAlloc(16), nullptr);
    EXPECT_EQ(pc::arena.blocks[0], liveBefore);   // the new block went back to the heap
    std::string expected(CALLER_LOG_COLUMNS, ' ');
    expected.replace(6, 16, "INCREASE BMALLOC");
    EXPECT_EQ(callerLog(), expected + "\r\n");

    // One slot freed in the middle: the next block takes it.
    poolFree(blocks[57]);
    EXPECT_EQ(memoryPool.nearSlots[57], nullptr);
    void* again = poolAlloc(16);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(memoryPool.nearSlots[57], again);
    EXPECT_EQ(callerLog().size(), static_cast<std::size_t>(CALLER_LOG_LINE));   // no second line
}

TEST_F(MemoryPoolTest, AFullNearTableWithNoLogOpenOnlyRefuses) {
    void* blocks[NEAR_POOL_SLOTS];
    fillNearTable(blocks);
    EXPECT_EQ(poolAlloc(16), nullptr);
    EXPECT_EQ(pc::arena.blocks[0], static_cast<std::uint32_t>(NEAR_POOL_SLOTS));
}

TEST_F(MemoryPoolTest, SlotsFreedInTheMiddleWaitUntilTheTopReachesTheEnd) {
    void* a = poolAlloc(8);
    void* b = poolAlloc(8);
    void* c = poolAlloc(8);
    poolFree(b);
    EXPECT_EQ(memoryPool.nearTop, 3);
    void* d = poolAlloc(8);
    EXPECT_EQ(memoryPool.nearSlots[1], nullptr);   // the hole stays
    EXPECT_EQ(memoryPool.nearSlots[3], d);
    EXPECT_EQ(memoryPool.nearTop, 4);
    (void)a;
    (void)c;
}

TEST_F(MemoryPoolTest, FreeingTheTopLowersItPastFreedSlots) {
    void* a = poolAlloc(8);
    void* b = poolAlloc(8);
    void* c = poolAlloc(8);
    void* d = poolAlloc(8);
    poolFree(b);
    poolFree(c);
    EXPECT_EQ(memoryPool.nearTop, 4);
    poolFree(d);
    EXPECT_EQ(memoryPool.nearTop, 1);   // down by three, to just above a
    poolFree(a);
    EXPECT_EQ(memoryPool.nearTop, 0);
    EXPECT_EQ(pc::arena.blocks[0], 0u);
}

TEST_F(MemoryPoolTest, BlocksThePoolDidNotHandOutAreLeftAlone) {
    void* own = pc::heapAlloc(Heap::NEAR, 32);
    ASSERT_NE(own, nullptr);
    void* pooled = poolAlloc(32);
    poolFree(own);
    poolFree(nullptr);   // would match a free slot if it were looked for
    EXPECT_EQ(pc::arena.blocks[0], 2u);
    EXPECT_EQ(pc::arena.badFrees, 0u);
    poolFree(pooled);
    poolFree(pooled);   // a second free finds nothing
    EXPECT_EQ(pc::arena.blocks[0], 1u);
    EXPECT_EQ(pc::arena.badFrees, 0u);
    pc::heapFree(Heap::NEAR, own);
}

TEST_F(MemoryPoolTest, HeapExhaustionGivesNullWithoutTakingASlot) {
    openCallerLog();
    pc::setHeapLimit(Heap::NEAR, 100);
    EXPECT_EQ(poolAlloc(200), nullptr);
    EXPECT_EQ(memoryPool.nearTop, 0);
    pc::Fault fault;
    fault.kind = pc::FaultKind::ALLOC;
    pc::injectFault(fault);
    EXPECT_EQ(poolFarAlloc(10), nullptr);
    EXPECT_EQ(memoryPool.farTop, 0);
    EXPECT_EQ(callerLog(), "");
}

TEST_F(MemoryPoolTest, FreeAllGivesEverythingBack) {
    for (int i = 0; i < 50; ++i) {
        ASSERT_NE(poolAlloc(static_cast<std::uint16_t>(i * 10)), nullptr);
    }
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(poolFarAlloc(4096), nullptr);
    }
    poolFreeAll();
    poolFarFreeAll();
    EXPECT_EQ(pc::arena.used[0], 0u);
    EXPECT_EQ(pc::arena.used[1], 0u);
    EXPECT_EQ(memoryPool.nearTop, 0);
    EXPECT_EQ(memoryPool.farTop, 0);
    // The tables fill from the bottom again.
    void* next = poolFarAlloc(1);
    EXPECT_EQ(memoryPool.farSlots[0], next);
}

TEST_F(MemoryPoolTest, TheEleventhFarBlockIsRefusedSilently) {
    openCallerLog();
    void* blocks[FAR_POOL_SLOTS];
    for (void*& block : blocks) {
        block = poolFarAlloc(40000);
        ASSERT_NE(block, nullptr);
    }
    EXPECT_EQ(poolFarAlloc(16), nullptr);
    EXPECT_EQ(pc::arena.blocks[1], static_cast<std::uint32_t>(FAR_POOL_SLOTS));
    EXPECT_EQ(callerLog(), "");

    poolFarFree(blocks[3]);
    EXPECT_EQ(pc::arena.blocks[1], static_cast<std::uint32_t>(FAR_POOL_SLOTS - 1));
    void* again = poolFarAlloc(16);
    EXPECT_EQ(memoryPool.farSlots[3], again);
    poolFarFree(blocks[9]);
    EXPECT_EQ(memoryPool.farTop, FAR_POOL_SLOTS - 1);
}

}  // namespace
