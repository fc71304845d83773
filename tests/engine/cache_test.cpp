// Tests of the data cache: placement between the hunk's ends, LRU eviction, moves when the hunk grows
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cache.h"
#include "memory_fixture.h"

namespace {

// A 64 KB hunk whose low end holds only a 1 KB zone: 64480 bytes are free for the cache.
class CacheTest : public MemoryTest {
protected:
    void SetUp() override { StartMemory({"-heapsize", "64", "-zone", "1"}); }
    // saved_lock is copied while the fixture is constructed, before SetUp runs, so hooks that a
    // test installs do not reach the next test.
    void TearDown() override { cache_hooks = saved_lock; }
    // The header lies directly before the data, so one cache_block back from the data pointer
    // reaches it. The handle must be allocated; a null data pointer gives no usable result.
    static cache_block *BlockOf(const cache_handle &h) { return static_cast<cache_block *>(h.data) - 1; }
    static uint8_t *Address(const cache_handle &h) { return reinterpret_cast<uint8_t *>(BlockOf(h)); }
    static uint8_t *LowEnd() { return hunk_base + hunk_low_used; }
    // The bytes count up from the seed and wrap at 256. Holds rebuilds the same sequence, so
    // contents can be compared after a move without keeping a copy.
    static void Fill(cache_handle &h, int size, uint8_t seed) {
        for (int i = 0; i < size; i++)
            static_cast<uint8_t *>(h.data)[i] = static_cast<uint8_t>(seed + i);
    }
    static bool Holds(const cache_handle &h, int size, uint8_t seed) {
        for (int i = 0; i < size; i++)
            if (static_cast<uint8_t *>(h.data)[i] != static_cast<uint8_t>(seed + i))
                return false;
        return true;
    }
    Cache_Hooks saved_lock = cache_hooks;
};

// The header takes 80 bytes, so the block needs 100 + 80 = 180, which rounds up to 192. The stored
// name keeps 31 characters and its terminator.
TEST_F(CacheTest, FirstBlockGoesToTheLowEndOfTheHunk) {
    cache_handle h{};
    void *data = Cache_Alloc(&h, 100, "a name that is longer than thirty-one characters");
    EXPECT_EQ(data, h.data);
    cache_block *block = BlockOf(h);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(block), LowEnd());
    EXPECT_EQ(block->size, 192) << "100 bytes and the header, rounded up to 16";
    EXPECT_EQ(block->user, &h);
    EXPECT_STREQ(block->name, "a name that is longer than thir");
    EXPECT_EQ(cache_head.lru_next, block);
    EXPECT_EQ(Cache_Fetch(&h), data);
}

// A 1000-byte request takes 1080 bytes with its header, rounded up to 1088. Block d takes 580,
// rounded to 592, which leaves 496 of the gap, so e has to go behind c. The printout follows
// address order, not age: d shows between a and c.
TEST_F(CacheTest, PlacementIsFirstFitInAddressOrder) {
    cache_handle a{}, b{}, c{}, d{}, e{};
    Cache_Alloc(&a, 1000, "a");
    Cache_Alloc(&b, 1000, "b");
    Cache_Alloc(&c, 1000, "c");
    uint8_t *gap = Address(b);
    EXPECT_EQ(gap, Address(a) + 1088);
    Cache_Free(&b);
    EXPECT_EQ(b.data, nullptr);
    Cache_Alloc(&d, 500, "d");
    EXPECT_EQ(Address(d), gap) << "a gap that is large enough comes before the end";
    Cache_Alloc(&e, 1000, "e");
    EXPECT_EQ(Address(e), Address(c) + 1088) << "what is left of the gap is too small";
    Cache_PrintBlocks();
    EXPECT_EQ(TestConsole_Text(), "    1088 : a\n     592 : d\n    1088 : c\n    1088 : e\n");
}

// Seven blocks of 8080 bytes use 56560 of 64480, so an eighth does not fit in the 7920 left.
// Fetching block 0 moves it to the recent end of the LRU list, which makes block 1 the oldest and
// the one to go.
TEST_F(CacheTest, EvictsLeastRecentlyUsedBlocksUntilTheNewOneFits) {
    cache_handle h[8]{};
    for (int i = 0; i < 7; i++)  // 7 blocks of 8080 bytes leave 7920
        Cache_Alloc(&h[i], 8000, "block");
    Cache_Fetch(&h[0]);  // now the most recently used
    cache_handle extra{};
    Cache_Alloc(&extra, 8000, "extra");
    EXPECT_EQ(h[1].data, nullptr) << "the least recently used block went first";
    EXPECT_NE(h[0].data, nullptr);
    EXPECT_NE(h[2].data, nullptr);

    // 20080 bytes need three neighbouring blocks out of the way: 2, 3 and 4 by age, while the
    // gap of block 1 is already taken by the extra block.
    cache_handle big{};
    // Dropping blocks 2 and 3 opens 16160 bytes, still short of 20080; block 4 makes it 24240.
    // Eviction stops there, so the younger blocks 5, 6, 0 and extra stay.
    Cache_Alloc(&big, 20000, "big");
    std::vector<bool> alive;
    for (int i = 0; i < 7; i++)
        alive.push_back(h[i].data != nullptr);
    EXPECT_EQ(alive, (std::vector<bool>{true, false, false, false, false, true, true}));
    EXPECT_NE(extra.data, nullptr);
}

// With its header the request is 64480 + 80 = 64560 bytes, 80 more than an empty cache offers. The
// error comes only when nothing is left to evict, so both handles are already null and the list
// head links to itself.
TEST_F(CacheTest, BlockLargerThanTheFreeSpaceEndsAfterEverythingWasEvicted) {
    cache_handle a{}, b{}, huge{};
    Cache_Alloc(&a, 100, "a");
    Cache_Alloc(&b, 100, "b");
    EXPECT_EQ(FATAL_TEXT(Cache_Alloc(&huge, 64480, "huge")), "Cache_TryAlloc: 64560 is greater then free hunk");
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(cache_head.next, &cache_head);
}

// Hunk_Alloc(100) takes 144 bytes at the low end, which reaches into a. The move copies the
// contents and the name and updates the handle, so an owner must read its data pointer again after
// a hunk allocation.
TEST_F(CacheTest, GrowingLowEndMovesTheFirstBlockOrDropsIt) {
    cache_handle a{}, b{}, c{};
    Cache_Alloc(&a, 1000, "a");
    Cache_Alloc(&b, 1000, "b");
    Fill(a, 1000, 7);
    uint8_t *b_end = Address(b) + 1088;
    Hunk_Alloc(100, "grows");
    ASSERT_NE(a.data, nullptr);
    EXPECT_EQ(Address(a), b_end) << "moved behind the last block, the only place free";
    EXPECT_TRUE(Holds(a, 1000, 7));
    EXPECT_STREQ(BlockOf(a)->name, "a");
    EXPECT_EQ(cache_head.lru_next, BlockOf(a)) << "the moved block is the most recently used";

    // Blocks now: the gap a left, b, a; c fills the rest but for 144 bytes.
    Cache_Alloc(&c, 60992, "c");
    // This takes 1040 bytes, so the low end rises from 144 to 1184 and passes the start of b at
    // 1088. Block b needs 1088 bytes and only 144 are free at the top. A move does not evict
    // others to make room, so b itself is dropped.
    Hunk_Alloc(1000, "grows over b");
    EXPECT_EQ(b.data, nullptr) << "no place was left for it";
    EXPECT_NE(a.data, nullptr);
    EXPECT_NE(c.data, nullptr);
    Hunk_Check();
}

TEST_F(CacheTest, GrowingHighEndMovesTheLastBlockDownOrDropsIt) {
    // a, a gap of 1088 bytes, a filler, and b at the very top of the hunk.
    cache_handle a{}, x{}, filler{}, b{};
    // The filler's block is 61216 bytes, which with three blocks of 1088 uses exactly 64480. With
    // no slack left, even a small high allocation runs into b.
    Cache_Alloc(&a, 1000, "a");
    Cache_Alloc(&x, 1000, "x");
    Cache_Alloc(&filler, 64480 - 3 * 1088 - 80, "filler");
    Cache_Alloc(&b, 1000, "b");
    ASSERT_EQ(Address(b) + 1088, hunk_base + hunk_size);
    uint8_t *gap = Address(x);
    Cache_Free(&x);
    Fill(b, 1000, 3);

    Hunk_HighAllocName(16, "high");
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(Address(b), gap) << "the last block moved into the gap";
    EXPECT_TRUE(Holds(b, 1000, 3));

    // After b moved, 1088 - 48 = 1040 bytes lie between the filler and the high end. The temporary
    // block needs 2032, so it reaches into the filler.
    Hunk_TempAlloc(2000);  // now the filler is in the way and has nowhere to go
    EXPECT_EQ(filler.data, nullptr);
    EXPECT_NE(a.data, nullptr);
    EXPECT_NE(b.data, nullptr);

    // A move never uses the gap below the first block.
    StartMemory({"-heapsize", "64", "-zone", "1"});
    // The handles still hold pointers into the memory before the restart. Without clearing them,
    // Cache_Alloc would stop with "already allocated".
    a = x = filler = b = cache_handle{};
    Cache_Alloc(&a, 1000, "a");
    Cache_Alloc(&x, 1000, "x");
    Cache_Alloc(&filler, 64480 - 3 * 1088 - 80, "filler");
    Cache_Alloc(&b, 1000, "b");
    // The gap this leaves is 1088 bytes, exactly what b needs, so b is dropped because of where
    // the gap lies and not because of its size.
    Cache_Free(&a);
    Hunk_HighAllocName(16, "high");
    EXPECT_EQ(b.data, nullptr);
    EXPECT_NE(x.data, nullptr);
}

// An owner that reloads its data whenever the cache has dropped it.
struct Owner {
    cache_handle handle{};
    int loads = 0;
    // The pointer is good only until the cache moves or drops the block, so it is fetched again at
    // each use. The text takes 14 of the 16 bytes with its terminator.
    const char *Use() {
        if (void *data = Cache_Fetch(&handle))
            return static_cast<const char *>(data);
        loads++;
        char *data = static_cast<char *>(Cache_Alloc(&handle, 16, "owner"));
        std::strcpy(data, "reloaded text");
        return data;
    }
};

// A flush frees the blocks and nulls their handles, and fetching such a handle returns null
// instead of failing. That null is what makes the owner load a second time.
TEST_F(CacheTest, OwnersReloadAfterAFlush) {
    Owner owner;
    cache_handle other{};
    EXPECT_STREQ(owner.Use(), "reloaded text");
    EXPECT_STREQ(owner.Use(), "reloaded text");
    EXPECT_EQ(owner.loads, 1);
    Cache_Alloc(&other, 100, "other");
    Cache_Flush_f();
    EXPECT_EQ(owner.handle.data, nullptr);
    EXPECT_EQ(other.data, nullptr);
    EXPECT_EQ(cache_head.next, &cache_head);
    EXPECT_EQ(cache_head.lru_next, &cache_head);
    EXPECT_EQ(Cache_Fetch(&owner.handle), nullptr);
    EXPECT_STREQ(owner.Use(), "reloaded text");
    EXPECT_EQ(owner.loads, 2);
}

// The lock hooks note where a handle pointed when the lock was taken and when it was released.
struct LockLog {
    // The hooks read through this pointer, so it must be set before they are installed.
    cache_handle *watched = nullptr;
    int locks = 0, unlocks = 0, depth = 0;
    std::vector<void *> at_lock, at_unlock;
};
LockLog lock_log;

void CountingLock() {
    lock_log.locks++;
    lock_log.depth++;
    lock_log.at_lock.push_back(lock_log.watched->data);
}

void CountingUnlock() {
    lock_log.unlocks++;
    lock_log.depth--;
    lock_log.at_unlock.push_back(lock_log.watched->data);
}

// The sound code can read cached data while the cache works, so a handle may change only between
// lock and unlock. The hooks record the handle at both moments to show on which side the change
// falls.
TEST_F(CacheTest, MovesAndEvictionsHappenUnderTheAudioLock) {
    cache_handle a{}, b{};
    Cache_Alloc(&a, 1000, "a");
    lock_log = LockLog{};
    lock_log.watched = &a;
    cache_hooks = {CountingLock, CountingUnlock};

    Hunk_HighAllocName(16, "nothing in the way");
    EXPECT_EQ(lock_log.locks, 0) << "an allocation that moves nothing takes no lock";

    void *before = a.data;
    Hunk_Alloc(100, "over a");
    ASSERT_EQ(lock_log.locks, 1);
    ASSERT_EQ(lock_log.unlocks, 1);
    EXPECT_EQ(lock_log.at_lock[0], before);
    EXPECT_NE(lock_log.at_unlock[0], before) << "the handle changed while the lock was held";

    lock_log.at_lock.clear();
    lock_log.at_unlock.clear();
    // The request is all that is left after 144 bytes at the low end and 48 at the high end,
    // header included. The last recorded pair is checked because the count of lock pairs taken on
    // the way is not fixed here.
    Cache_Alloc(&b, 64480 - 144 - 48 - 80, "b");  // all the free space: a must go
    EXPECT_EQ(a.data, nullptr);
    ASSERT_FALSE(lock_log.at_lock.empty());
    EXPECT_NE(lock_log.at_lock.back(), nullptr);
    EXPECT_EQ(lock_log.at_unlock.back(), nullptr) << "evicted while the lock was held";

    lock_log.watched = &b;
    Cache_Flush_f();
    EXPECT_NE(lock_log.at_lock.back(), nullptr);
    EXPECT_EQ(lock_log.at_unlock.back(), nullptr);
    EXPECT_EQ(lock_log.depth, 0);
    EXPECT_EQ(lock_log.locks, lock_log.unlocks);
}

// The rejected calls leave the handle unallocated, so the valid allocation of 10 bytes after them
// succeeds.
TEST_F(CacheTest, MisuseIsFatal) {
    cache_handle h{};
    EXPECT_EQ(FATAL_TEXT(Cache_Free(&h)), "Cache_Free: not allocated");
    EXPECT_EQ(FATAL_TEXT(Cache_Alloc(&h, 0, "zero")), "Cache_Alloc: size 0");
    EXPECT_EQ(FATAL_TEXT(Cache_Alloc(&h, -5, "negative")), "Cache_Alloc: size -5");
    Cache_Alloc(&h, 10, "h");
    EXPECT_EQ(FATAL_TEXT(Cache_Alloc(&h, 10, "again")), "Cache_Alloc: already allocated");
    // Fetch unlinks the block from the LRU list before putting it in front again, and so it meets
    // the broken link.
    BlockOf(h)->lru_prev = nullptr;
    EXPECT_EQ(FATAL_TEXT(Cache_Fetch(&h)), "Cache_UnlinkLRU: NULL link");
}

// 64480 bytes are about 0.06 megabytes, shown as 0.1 in a field four characters wide. In the
// second setup the 1 MB zone leaves about 15 of 16.
TEST_F(CacheTest, PrintSizeShowsTheFreeSpaceInMegabytes) {
    Cache_PrintSize();
    EXPECT_EQ(TestConsole_Text(), " 0.1 megabyte data cache\n");
    StartMemory({"-heapsize", "16384", "-zone", "1024"});
    Cache_PrintSize();
    EXPECT_EQ(TestConsole_Text(), "15.0 megabyte data cache\n");
}

}  // namespace
