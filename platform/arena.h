// The conventional-memory arena: a near heap (at most 64 KiB, the data
// segment's) and a far heap (the rest of 640 KiB less the program). Blocks are
// host allocations, so the sanitizers see every one of them; what the arena
// adds is the accounting that makes "free memory" figures and out-of-memory
// paths real. Sizes come from the settings DOS_NEAR_HEAP and DOS_FAR_HEAP.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

enum class Heap : std::uint8_t { NEAR, FAR };

inline constexpr std::uint32_t DEFAULT_NEAR_HEAP = 0xC000;     // 48 KiB free of the 64 KiB data segment
inline constexpr std::uint32_t DEFAULT_FAR_HEAP = 0x70000;     // 448 KiB
inline constexpr std::uint32_t MAX_NEAR_HEAP = 0x10000;
inline constexpr std::uint32_t MAX_FAR_HEAP = 0xA0000;         // all of conventional memory, 640 KiB
inline constexpr std::uint32_t NEAR_BLOCK_OVERHEAD = 2;        // a near heap block's size word
inline constexpr std::uint32_t FAR_BLOCK_OVERHEAD = 16;        // a paragraph for the far block header

struct Arena {
    std::uint32_t limit[2] = {DEFAULT_NEAR_HEAP, DEFAULT_FAR_HEAP};
    std::uint32_t used[2] = {0, 0};            // bytes taken, overhead included
    std::uint32_t blocks[2] = {0, 0};          // live blocks
    std::uint32_t peakUsed[2] = {0, 0};
    std::uint32_t badFrees = 0;                // frees of blocks the heap never handed out (ignored)
};
extern Arena arena;

// Null when the heap has no room for `size` bytes (or an injected ALLOC fault).
// A block of 0 bytes is a valid, distinct block.
void* heapAlloc(Heap heap, std::size_t size);
void heapFree(Heap heap, void* block);          // null does nothing
std::size_t blockSize(Heap heap, const void* block);
std::uint32_t heapFreeBytes(Heap heap);         // room left (before overhead)
// Tests: set the room of a heap (limits are capped at 64 KiB for the near heap).
void setHeapLimit(Heap heap, std::uint32_t bytes);
// Reset to the settings' sizes with nothing allocated (boot); blocks still
// live are released.
void resetArena();

}  // namespace pc
