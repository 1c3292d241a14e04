#include "platform/arena.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "platform/faults.h"
#include "platform/platform_state.h"
#include "platform/settings.h"

namespace pc {

// Both records are reset at every boot by resetArena, which must free the
// blocks the table lists before it empties it.
PLATFORM_KEPT(Arena, arena, "reset whole by resetArena at every boot, after the blocks are freed");

namespace {

struct LiveBlock {
    std::uint32_t size = 0;
    Heap heap = Heap::NEAR;
};

// Every block the arena handed out and has not got back. DOS's heaps would
// walk their block chain; the host's malloc keeps no such list we could ask,
// so the arena keeps one: it gives blockSize, tells a foreign pointer from a
// block (a bad free is ignored instead of corrupting the host heap) and lets
// resetArena give back what a program left behind.
struct ArenaBlocks {
    std::unordered_map<const void*, LiveBlock> live;
};
PLATFORM_KEPT(ArenaBlocks, arenaBlocks, "emptied by resetArena at every boot, which frees each block first");

constexpr int index(Heap heap) { return heap == Heap::NEAR ? 0 : 1; }
constexpr std::uint32_t overhead(Heap heap) { return heap == Heap::NEAR ? NEAR_BLOCK_OVERHEAD : FAR_BLOCK_OVERHEAD; }
constexpr std::uint32_t maxLimit(Heap heap) { return heap == Heap::NEAR ? MAX_NEAR_HEAP : MAX_FAR_HEAP; }

std::uint32_t limitFromSetting(const char* name, std::uint32_t fallback, std::uint32_t cap) {
    const long value = settingNumber(name, static_cast<long>(fallback));
    if (value < 0) return fallback;
    return static_cast<std::uint32_t>(std::min<long>(value, static_cast<long>(cap)));
}

}  // namespace

void* heapAlloc(Heap heap, std::size_t size) {
    if (takeFault(FaultKind::ALLOC) != nullptr) return nullptr;
    const int h = index(heap);
    // No heap is near 4 GiB; refusing larger sizes first keeps the sum below
    // from wrapping round to a small request that would fit.
    if (size > MAX_FAR_HEAP) return nullptr;
    const std::uint64_t need = static_cast<std::uint64_t>(size) + overhead(heap);
    const std::uint32_t used = arena.used[h];
    if (used > arena.limit[h] || need > arena.limit[h] - used) return nullptr;
    // malloc(0) may give null or a shared address; a 0-byte block must be a
    // distinct, freeable block, as the DOS heaps' minimum blocks are.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    arenaBlocks.live[block] = LiveBlock{static_cast<std::uint32_t>(size), heap};
    arena.used[h] = used + static_cast<std::uint32_t>(need);
    arena.blocks[h] += 1;
    arena.peakUsed[h] = std::max(arena.peakUsed[h], arena.used[h]);
    return block;
}

void heapFree(Heap heap, void* block) {
    if (block == nullptr) return;
    const auto it = arenaBlocks.live.find(block);
    if (it == arenaBlocks.live.end() || it->second.heap != heap) {
        // A pointer this heap never handed out (or already took back): DOS
        // would corrupt its chain; here it is counted and left alone.
        ++arena.badFrees;
        return;
    }
    const int h = index(heap);
    arena.used[h] -= it->second.size + overhead(heap);
    arena.blocks[h] -= 1;
    arenaBlocks.live.erase(it);
    std::free(block);
}

std::size_t blockSize(Heap heap, const void* block) {
    if (block == nullptr) return 0;
    const auto it = arenaBlocks.live.find(block);
    if (it == arenaBlocks.live.end() || it->second.heap != heap) return 0;
    return it->second.size;
}

std::uint32_t heapFreeBytes(Heap heap) {
    const int h = index(heap);
    return arena.used[h] >= arena.limit[h] ? 0 : arena.limit[h] - arena.used[h];
}

void setHeapLimit(Heap heap, std::uint32_t bytes) { arena.limit[index(heap)] = std::min(bytes, maxLimit(heap)); }

void resetArena() {
    for (const auto& [block, info] : arenaBlocks.live) std::free(const_cast<void*>(block));
    arenaBlocks.live.clear();
    arena = Arena{};
    arena.limit[0] = limitFromSetting("NEAR_HEAP", DEFAULT_NEAR_HEAP, MAX_NEAR_HEAP);
    arena.limit[1] = limitFromSetting("FAR_HEAP", DEFAULT_FAR_HEAP, MAX_FAR_HEAP);
}

}  // namespace pc
