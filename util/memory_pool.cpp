// The memory pool over the arena's accounted near and far heaps.
#include "util/memory_pool.h"

#include "platform/arena.h"
#include "util/exit_hooks.h"
#include "util/program_state.h"

PROGRAM_STATE(MemoryPool, memoryPool);

namespace {

// One table: the slots, their top and the heap they record. Both tables share
// the same rules; only what happens when a table is full differs.
struct SlotTable {
    void** slots;
    int& top;
    int size;
    pc::Heap heap;
};

SlotTable nearTable() { return SlotTable{memoryPool.nearSlots, memoryPool.nearTop, NEAR_POOL_SLOTS, pc::Heap::NEAR}; }
SlotTable farTable() { return SlotTable{memoryPool.farSlots, memoryPool.farTop, FAR_POOL_SLOTS, pc::Heap::FAR}; }

// Records a block: at the top while the top is below the table's end, so
// that slots freed in the middle are only reused once the table has filled
// up once. False when no slot is free.
bool recordBlock(SlotTable table, void* block) {
    if (table.top < table.size) {
        table.slots[table.top++] = block;
        return true;
    }
    for (int i = 0; i < table.size; ++i) {
        if (table.slots[i] == nullptr) {
            table.slots[i] = block;
            return true;
        }
    }
    return false;
}

void freeRecorded(SlotTable table, void* block) {
    // Null would match a free slot; it is no block of ours.
    if (block == nullptr) {
        return;
    }
    for (int i = table.top - 1; i >= 0; --i) {
        if (table.slots[i] != block) {
            continue;
        }
        pc::heapFree(table.heap, block);
        table.slots[i] = nullptr;
        if (i == table.top - 1) {
            // Lower the top to just above the highest slot still in use.
            while (table.top > 0 && table.slots[table.top - 1] == nullptr) {
                --table.top;
            }
        }
        return;
    }
}

void freeAll(SlotTable table) {
    for (int i = 0; i < table.size; ++i) {
        if (table.slots[i] != nullptr) {
            pc::heapFree(table.heap, table.slots[i]);
            table.slots[i] = nullptr;
        }
    }
    table.top = 0;
}

}  // namespace

void initMemoryPool() {
    memoryPool = MemoryPool{};
}

void* poolAlloc(std::uint16_t size) {
    void* block = pc::heapAlloc(pc::Heap::NEAR, size);
    if (block == nullptr) {
        return nullptr;
    }
    if (!recordBlock(nearTable(), block)) {
        pc::heapFree(pc::Heap::NEAR, block);
        // The table is sized for what the library keeps at once; running out
        // of slots means a leak or a build with too small a table.
        logToCallerLog("INCREASE BMALLOC", 1);
        return nullptr;
    }
    return block;
}

void poolFree(void* block) {
    freeRecorded(nearTable(), block);
}

void poolFreeAll() {
    freeAll(nearTable());
}

void* poolFarAlloc(std::uint32_t size) {
    void* block = pc::heapAlloc(pc::Heap::FAR, size);
    if (block == nullptr) {
        return nullptr;
    }
    if (!recordBlock(farTable(), block)) {
        pc::heapFree(pc::Heap::FAR, block);
        return nullptr;
    }
    return block;
}

void poolFarFree(void* block) {
    freeRecorded(farTable(), block);
}

void poolFarFreeAll() {
    // The top goes back to 0 with the slots, as for the near table, so that
    // the next blocks fill the table from the bottom again.
    freeAll(farTable());
}
