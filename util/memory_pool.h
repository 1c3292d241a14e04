// The memory pool: every heap block the door library keeps for longer than
// one call is recorded here, so that the door exit can give them all back in
// one call and a leak shows up as a full table. Near blocks (within the data
// segment, sizes up to 64 KB) and far blocks (32-bit sizes) have a table each.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int NEAR_POOL_SLOTS = 200;
inline constexpr int FAR_POOL_SLOTS = 10;

struct MemoryPool {
    void* nearSlots[NEAR_POOL_SLOTS] = {};   // a recorded near block, or null for a free slot
    int nearTop = 0;                         // slot after the highest one filled since the table was last emptied
    void* farSlots[FAR_POOL_SLOTS] = {};
    int farTop = 0;
};
extern MemoryPool memoryPool;

// Empties both tables without freeing anything (door start-up, before any
// allocation).
void initMemoryPool();

// A near block of `size` bytes, recorded; null when the near heap has no room
// or when every slot holds a block (then "INCREASE BMALLOC" goes to the
// caller log and the new block is given back).
void* poolAlloc(std::uint16_t size);
// Frees a recorded near block and clears its slot. A block the pool did not
// hand out (or already took back) is left alone.
void poolFree(void* block);
// Frees every recorded near block (door exit).
void poolFreeAll();

// As poolAlloc over the far heap and its 10 slots; a full table refuses the
// block with null and no log line.
void* poolFarAlloc(std::uint32_t size);
void poolFarFree(void* block);
void poolFarFreeAll();
