// Engine foundation: the data cache in the free space between the hunk's two ends
#include "engine/cache.h"

#include <cstring>

#include "core/strings.h"
#include "engine/console.h"
#include "engine/memory.h"
#include "engine/sys.h"

// Keeps reloadable data in the hunk memory left between its low and high allocations. This head is
// the sentinel of two circular lists through the same blocks: next and prev run in address order
// to find gaps, lru_next and lru_prev run from most to least recently used to pick what to evict.
// Cache_Init must link the head to itself before anything else runs. Blocks can move or vanish
// when space is needed, so owners keep a cache_handle and call Cache_Fetch before each use instead
// of holding the data pointer.
cache_block cache_head;

// Stands in until real hooks are set, so the guard can call both without a null test.
static void NoAudioLock() {}
Cache_Hooks cache_hooks = {NoAudioLock, NoAudioLock};

// Holds the audio lock for one move or eviction.
struct AudioLockGuard {
    AudioLockGuard() { cache_hooks.lock(); }
    ~AudioLockGuard() { cache_hooks.unlock(); }
    AudioLockGuard(const AudioLockGuard &) = delete;
    AudioLockGuard &operator=(const AudioLockGuard &) = delete;
};

// The size includes the header, so this is the first byte after the block.
static uint8_t *BlockEnd(cache_block *block) {
    return reinterpret_cast<uint8_t *>(block) + block->size;
}

// Data starts directly behind the header; this undoes the block + 1 used when the data pointer is
// set.
static cache_block *BlockOfData(void *data) {
    return static_cast<cache_block *>(data) - 1;
}

static void Cache_UnlinkLRU(cache_block *block) {
    if (!block->lru_next || !block->lru_prev)
        System_Error("Cache_UnlinkLRU: NULL link");
    block->lru_next->lru_prev = block->lru_prev;
    block->lru_prev->lru_next = block->lru_next;
    // Null links mark the block as unlisted, which Cache_MakeLRU checks before linking it again.
    block->lru_prev = block->lru_next = nullptr;
}

// Inserts at the front, as the most recently used; the eviction candidate is at the other end,
// cache_head.lru_prev.
static void Cache_MakeLRU(cache_block *block) {
    if (block->lru_next || block->lru_prev)
        System_Error("Cache_MakeLRU: active link");
    cache_head.lru_next->lru_prev = block;
    block->lru_next = cache_head.lru_next;
    block->lru_prev = &cache_head;
    cache_head.lru_next = block;
}

// Puts the block ahead of before in the address list, so the address must lie in the gap just
// below it; passing the head appends at the end. The clearing also nulls the LRU links, as
// Cache_MakeLRU requires. The caller still has to set user.
static cache_block *NewBlockAt(uint8_t *address, int size, cache_block *before) {
    cache_block *block = reinterpret_cast<cache_block *>(address);
    std::memset(block, 0, sizeof(*block));
    block->size = size;
    block->next = before;
    block->prev = before->prev;
    before->prev->next = block;
    before->prev = block;
    Cache_MakeLRU(block);
    return block;
}

// First fit in address order; with keep_first set the gap below the first block is not used.
static cache_block *Cache_TryAlloc(int64_t size, int keep_first) {
    uint8_t *low_end = hunk_base + hunk_low_used;
    uint8_t *high_end = hunk_base + hunk_size - hunk_high_used;
    // With no blocks there is nothing to evict, so a request larger than the whole gap is fatal
    // instead of returning null.
    if (!keep_first && cache_head.next == &cache_head) {
        if (high_end - low_end < size)
            System_Error("Cache_TryAlloc: %lld is greater then free hunk", static_cast<long long>(size));
        return NewBlockAt(low_end, static_cast<int>(size), &cache_head);
    }
    // Candidate is the start of the gap being tested. If one block ends at offset 96 and the next
    // starts at 160, a request for 64 fits exactly at 96.
    uint8_t *candidate = low_end;
    for (cache_block *block = cache_head.next; block != &cache_head; block = block->next) {
        if (!keep_first || block != cache_head.next) {
            if (reinterpret_cast<uint8_t *>(block) - candidate >= size)
                return NewBlockAt(candidate, static_cast<int>(size), block);
        }
        candidate = BlockEnd(block);
    }
    if (high_end - candidate >= size)
        return NewBlockAt(candidate, static_cast<int>(size), &cache_head);
    return nullptr;
}

// Releases the owner's block without taking the audio lock (callers hold it).
static void FreeOwner(cache_handle *user) {
    // Freeing twice stops here, since the first call clears the handle.
    if (!user->data)
        System_Error("Cache_Free: not allocated");
    cache_block *block = BlockOfData(user->data);
    block->prev->next = block->next;
    block->next->prev = block->prev;
    block->next = block->prev = nullptr;
    user->data = nullptr;
    Cache_UnlinkLRU(block);
}

// Relocates a block while the old one is still listed, so the new place cannot overlap it. The new
// copy becomes the most recently used.
static void Cache_Move(cache_block *block) {
    cache_block *moved = Cache_TryAlloc(block->size, 1);
    if (!moved) {
        FreeOwner(block->user);  // its owner reloads it on the next use
        return;
    }
    std::memmove(moved + 1, block + 1, static_cast<size_t>(block->size) - sizeof(cache_block));
    moved->user = block->user;
    std::memcpy(moved->name, block->name, sizeof(moved->name));
    // FreeOwner finds its block through user->data, so this must run before the handle is pointed
    // at the copy, or the copy would be released.
    FreeOwner(block->user);
    moved->user->data = moved + 1;
}

void Cache_Init() {
    cache_head.next = cache_head.prev = &cache_head;
    cache_head.lru_next = cache_head.lru_prev = &cache_head;
}

// A block starting exactly at the new limit may stay.
static bool FirstBlockBelow(int new_low_used) {
    return cache_head.next != &cache_head && reinterpret_cast<uint8_t *>(cache_head.next) < hunk_base + new_low_used;
}

// With a hunk of 1000 bytes and 200 wanted at the high end, the last block must end at or before
// 800.
static bool LastBlockAbove(int new_high_used) {
    return cache_head.prev != &cache_head && BlockEnd(cache_head.prev) > hunk_base + hunk_size - new_high_used;
}

void Cache_FreeLow(int new_low_used) {
    if (!FirstBlockBelow(new_low_used))
        return;  // the usual case: no lock taken
    AudioLockGuard guard;
    // The first block is looked up again on each pass, because a moved block may still start below
    // the limit or another may now be first.
    while (FirstBlockBelow(new_low_used))
        Cache_Move(cache_head.next);
}

void Cache_FreeHigh(int new_high_used) {
    if (!LastBlockAbove(new_high_used))
        return;
    AudioLockGuard guard;
    cache_block *previous = nullptr;
    while (LastBlockAbove(new_high_used)) {
        cache_block *last = cache_head.prev;
        if (last == previous) {
            FreeOwner(last->user);  // it did not get out of the way
        } else {
            Cache_Move(last);
            previous = last;
        }
    }
}

void *Cache_Alloc(cache_handle *user, int size, const char *name) {
    // Overwriting a filled handle would leave its old block without an owner link.
    if (user->data)
        System_Error("Cache_Alloc: already allocated");
    if (size <= 0)
        System_Error("Cache_Alloc: size %d", size);
    // Rounds header plus data up to a multiple of 16: 150 becomes 160. The 64-bit sum cannot
    // overflow for sizes near the int limit.
    int64_t block_size = (static_cast<int64_t>(size) + static_cast<int64_t>(sizeof(cache_block)) + 15) & ~int64_t{15};
    cache_block *block;
    // Evicts one least recently used block per pass until a gap is large enough; the lock covers
    // just that eviction.
    for (;;) {
        block = Cache_TryAlloc(block_size, 0);
        if (block)
            break;
        if (cache_head.lru_prev == &cache_head)
            System_Error("Cache_Alloc: out of memory");
        AudioLockGuard guard;
        FreeOwner(cache_head.lru_prev->user);
    }
    String_Copy(block->name, name, sizeof(block->name));
    block->user = user;
    user->data = block + 1;
    return Cache_Fetch(user);
}

// Null means the data was evicted or never loaded, and the owner must load it again. Otherwise the
// block moves to the front of the LRU list, out of the way of eviction.
void *Cache_Fetch(cache_handle *user) {
    if (!user->data)
        return nullptr;
    cache_block *block = BlockOfData(user->data);
    Cache_UnlinkLRU(block);
    Cache_MakeLRU(block);
    return user->data;
}

void Cache_Free(cache_handle *user) {
    AudioLockGuard guard;
    FreeOwner(user);
}

void Cache_Flush_f() {
    AudioLockGuard guard;
    // FreeOwner unlinks the block, so the head's next advances by itself.
    while (cache_head.next != &cache_head)
        FreeOwner(cache_head.next->user);
}

// Reports the room between the two hunk ends, including what cached blocks already occupy.
void Cache_PrintSize() {
    Con_WriteDevLine("%4.1f megabyte data cache",
                     (hunk_size - hunk_high_used - hunk_low_used) / static_cast<float>(1 << 20));
}

// Lists in address order; the sizes include header and rounding.
void Cache_PrintBlocks() {
    for (cache_block *block = cache_head.next; block != &cache_head; block = block->next)
        Con_WriteLine("%8d : %s", block->size, block->name);
}
