// Tests of the zone heap: block sizes, splitting, merging, the rover, reallocation and the heap check
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/strings.h"
#include "memory_fixture.h"

namespace {

using ZoneTest = MemoryTest;

// The header lies directly in front of the data, so one zone_block back from the pointer is its
// block. This holds only for pointers that the zone handed out, not for ones into the middle of
// the data.
zone_block *BlockOf(void *data) {
    return static_cast<zone_block *>(data) - 1;
}

// A block as the tests compare it. Offsets take the place of addresses, so expected lists can be
// written as plain numbers; tag 0 is a free block and 1 one in use.
struct Block {
    int offset;  // from the first block
    int size;
    int tag;
    bool operator==(const Block &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Block &b) {
    return out << "{" << b.offset << ", " << b.size << ", " << b.tag << "}";
}

// Follows the next links from the list head inside zone_main until they return to it. The head
// itself is not listed, and offsets count from the first byte behind the zone_heap header.
std::vector<Block> Blocks() {
    std::vector<Block> blocks;
    uint8_t *first = reinterpret_cast<uint8_t *>(zone_main + 1);
    for (zone_block *b = zone_main->blocklist.next; b != &zone_main->blocklist; b = b->next)
        blocks.push_back({static_cast<int>(reinterpret_cast<uint8_t *>(b) - first), b->size, b->tag});
    return blocks;
}

// Measures to the block's header, not to the data, so the first allocation gives 0.
int Offset(void *data) {
    return static_cast<int>(reinterpret_cast<uint8_t *>(BlockOf(data)) - reinterpret_cast<uint8_t *>(zone_main + 1));
}

TEST_F(ZoneTest, StartsAsOneFreeBlock) {
    // The zone_heap header takes 48 bytes of the 65536, so one free block of 65488 remains.
    EXPECT_EQ(Blocks(), (std::vector<Block>{{0, 65536 - static_cast<int>(sizeof(zone_heap)), 0}}));
    // The list head is marked as in use; with tag 0 it would look like a free neighbour to the
    // first and the last block.
    EXPECT_EQ(zone_main->blocklist.tag, 1);
    EXPECT_EQ(zone_main->rover, zone_main->blocklist.next);
    Z_CheckHeap();
}

TEST_F(ZoneTest, BlocksHoldHeaderDataAndTrailerRoundedToEight) {
    struct Case {
        int size;
        int block_size;
    };
    // A block holds a 32-byte header, the data and a 4-byte trailer, rounded up to a multiple of
    // 8. Size 4 gives 40 and stays there, while size 5 gives 41 and goes up to 48.
    const Case cases[] = {{0, 40}, {1, 40}, {4, 40}, {5, 48}, {100, 136}};
    int offset = 0;
    for (const Case &c : cases) {
        uint8_t *data = static_cast<uint8_t *>(Z_Malloc(c.size));
        zone_block *block = BlockOf(data);
        EXPECT_EQ(Offset(data), offset) << c.size;
        EXPECT_EQ(block->size, c.block_size) << c.size;
        EXPECT_EQ(block->tag, 1);
        EXPECT_EQ(block->id, ZONE_ID);
        int32_t trailer;
        // The trailer fills the last 4 bytes of the block, behind any padding, not the bytes right
        // after the data.
        std::memcpy(&trailer, reinterpret_cast<uint8_t *>(block) + block->size - 4, 4);
        EXPECT_EQ(trailer, ZONE_ID);
        for (int i = 0; i < c.size; i++)
            ASSERT_EQ(data[i], 0);
        // Each block is cut from the front of the free rest, so the next one starts where this one
        // ends.
        offset += c.block_size;
    }
    EXPECT_STREQ(Z_CopyString("zone text"), "zone text");
}

TEST_F(ZoneTest, SplitsOnlyWhenMoreThan64BytesRemain) {
    StartMemory({"-heapsize", "1024", "-zone", "1"});  // one free block of 1024 - 48 = 976 bytes
    Z_Malloc(876);  // needs 912: 64 left over, so the whole block is used
    EXPECT_EQ(Blocks(), (std::vector<Block>{{0, 976, 1}}));

    StartMemory({"-heapsize", "1024", "-zone", "1"});
    Z_Malloc(868);  // needs 904: 72 left over become a free block
    EXPECT_EQ(Blocks(), (std::vector<Block>{{0, 904, 1}, {904, 72, 0}}));
    EXPECT_EQ(zone_main->rover, zone_main->blocklist.prev) << "the search goes on at the split-off block";
}

TEST_F(ZoneTest, FreeMergesWithFreeNeighbours) {
    void *a = Z_Malloc(100);
    void *b = Z_Malloc(100);
    void *c = Z_Malloc(100);
    void *d = Z_Malloc(100);
    int rest = 65488 - 4 * 136;
    Z_Free(a);
    Z_Free(c);
    // Neither freed block merges, because b and d are still in use beside them.
    EXPECT_EQ(Blocks(), (std::vector<Block>{{0, 136, 0}, {136, 136, 1}, {272, 136, 0}, {408, 136, 1}, {544, rest, 0}}));
    Z_Free(b);  // between two free blocks: one block covers all three
    EXPECT_EQ(Blocks(), (std::vector<Block>{{0, 408, 0}, {408, 136, 1}, {544, rest, 0}}));
    // This block has free space on both sides: 408 in front, 136 of its own and 64944 behind make
    // up the whole 65488.
    Z_Free(d);
    EXPECT_EQ(Blocks(), (std::vector<Block>{{0, 65488, 0}}));
    EXPECT_EQ(zone_main->rover, zone_main->blocklist.next) << "the rover follows a block that was merged away";
    Z_CheckHeap();
}

TEST_F(ZoneTest, SearchStartsAtTheRover) {
    void *a = Z_Malloc(100);
    void *b = Z_Malloc(100);
    // The search position stays behind b at 272, although the hole at 0 would fit the next request
    // exactly.
    Z_Free(a);
    void *c = Z_Malloc(100);
    EXPECT_EQ(Offset(c), 272) << "the hole at the front is not rescanned";
    EXPECT_EQ(Offset(b), 136);

    StartMemory({"-heapsize", "1024", "-zone", "1"});
    void *first = Z_Malloc(100);
    // The request of 804 bytes makes a block of 840, and 136 + 840 fills the 976, so the hole left
    // by first is the only free space.
    Z_Malloc(976 - 136 - 36);  // uses the rest of the zone
    Z_Free(first);
    EXPECT_EQ(Offset(Z_Malloc(100)), 0) << "after a full round the search reaches the front again";
}

TEST_F(ZoneTest, ReallocKeepsContentsWhereverTheBlockLands) {
    // Shrinking keeps the first bytes; growing keeps the old capacity and zeroes the rest.
    uint8_t *p = static_cast<uint8_t *>(Z_Malloc(20));  // capacity 20 (block 56)
    std::memset(p, 'a', 20);
    p = static_cast<uint8_t *>(Z_Realloc(p, 10));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p), 10), std::string(10, 'a'));
    // Read from the block, because rounding can give more than the 10 bytes asked for: a block of
    // 48 has room for 12, since header and trailer take 36.
    int capacity = BlockOf(p)->size - 36;
    std::memset(p, 'b', static_cast<size_t>(capacity));
    p = static_cast<uint8_t *>(Z_Realloc(p, 100));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p), static_cast<size_t>(capacity)), std::string(capacity, 'b'));
    for (int i = capacity; i < 100; i++)
        ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(Offset(p), 0) << "the block grew in place into the free space behind it";

    // A block moved elsewhere: its neighbour behind is in use.
    void *blocker = Z_Malloc(8);
    // The new size needs 336 bytes, but the blocker starts at 136, so the data has to move behind
    // it.
    uint8_t *moved = static_cast<uint8_t *>(Z_Realloc(p, 300));
    EXPECT_GT(Offset(moved), Offset(blocker));
    EXPECT_EQ(moved[0], 'b');

    // A new block that starts in front of the old one, with a split-off block inside the old data.
    StartMemory({"-heapsize", "1024", "-zone", "1"});
    void *front = Z_Malloc(0);                              // block of 40
    uint8_t *old = static_cast<uint8_t *>(Z_Malloc(200));  // block of 240
    Z_Malloc(976 - 280 - 36);                               // the rest of the zone
    // The values run from 1 to 200, so each fits a byte and a zeroed byte cannot pass for a kept
    // one.
    for (int i = 0; i < 200; i++)
        old[i] = static_cast<uint8_t>(i + 1);
    Z_Free(front);
    uint8_t *shrunk = static_cast<uint8_t *>(Z_Realloc(old, 100));
    EXPECT_EQ(Offset(shrunk), 0);
    // The old data began at 40 + 32 = 72, so the 32-byte header at 136 lands on its bytes 64 to
    // 95. They belong to the 100 bytes that must survive, so the contents have to be saved before
    // the split writes that header.
    EXPECT_EQ(Blocks()[1], (Block{136, 144, 0})) << "the split-off block lies inside the old data";
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(shrunk[i], i + 1) << i;

    // With a null pointer there is nothing to keep, and the call simply allocates.
    uint8_t *fresh = static_cast<uint8_t *>(Z_Realloc(nullptr, 16));
    EXPECT_EQ(BlockOf(fresh)->tag, 1);
}

TEST_F(ZoneTest, MisuseAndExhaustionAreFatal) {
    void *a = Z_Malloc(16);
    void *b = Z_Malloc(16);
    int local = 0;
    EXPECT_EQ(FATAL_TEXT(Z_Free(nullptr)), "Z_Free: NULL pointer");
    EXPECT_EQ(FATAL_TEXT(Z_Free(&local)), "Z_Free: freed a pointer without ZONEID");
    EXPECT_EQ(FATAL_TEXT(Z_Free(static_cast<char *>(a) + 8)), "Z_Free: freed a pointer without ZONEID");
    EXPECT_EQ(FATAL_TEXT(Z_Realloc(&local, 4)), "Z_Realloc: realloced a pointer without ZONEID");

    Z_Free(a);
    EXPECT_EQ(FATAL_TEXT(Z_Free(a)), "Z_Free: freed a freed pointer");
    EXPECT_EQ(FATAL_TEXT(Z_Realloc(a, 4)), "Z_Realloc: realloced a freed pointer");
    Z_Free(b);  // merged into the free block in front of it
    // The header of b now lies inside the larger free block, and it must still read as free there.
    EXPECT_EQ(FATAL_TEXT(Z_Free(b)), "Z_Free: freed a freed pointer");
    // The refused calls must not have changed the heap.
    Z_CheckHeap();

    // The number equals the whole zone, but header and trailer need 36 bytes more, so it cannot
    // fit.
    EXPECT_EQ(FATAL_TEXT(Z_Malloc(65488)), "Z_Malloc: failed on allocation of 65488 bytes");
    EXPECT_EQ(FATAL_TEXT(Z_Malloc(-1)), "Z_Malloc: failed on allocation of -1 bytes");
    void *c = Z_Malloc(16);
    EXPECT_EQ(FATAL_TEXT(Z_Realloc(c, 70000)), "Z_Realloc: failed on allocation of 70000 bytes");
}

// Damage that the whole-heap check before every allocation must catch, without crashing.
TEST_F(ZoneTest, HeapCheckCatchesDamage) {
    struct Case {
        const char *what;
        void (*damage)(void *a, void *b, void *c);
        const char *text;
    };
    // A request of 40 bytes makes a block of 80, of which 48 lie behind the header. The first case
    // writes 56 bytes and so spills 8 into b's header; the second writes 52 and spills 4 into the
    // free block at the end.
    const Case cases[] = {
        {"a write past a block into the next one's header",
         [](void *a, void *, void *) { std::memset(a, 0xAB, static_cast<size_t>(BlockOf(a)->size - 32 + 8)); },
         "Z_CheckHeap: block size does not touch the next block"},
        {"a write past the block in front of the last free block",
         [](void *, void *, void *c) { std::memset(c, 0, static_cast<size_t>(BlockOf(c)->size - 32 + 4)); },
         "Z_CheckHeap: block size does not touch the next block"},
        {"a broken back link", [](void *, void *b, void *) { BlockOf(b)->prev = BlockOf(b); },
         "Z_CheckHeap: next block doesn't have proper back link"},
        {"two free neighbours",
         [](void *a, void *b, void *) {
             Z_Free(a);
             // Set by hand, because Z_Free would merge b with a and leave no two free neighbours.
             BlockOf(b)->tag = 0;
         },
         "Z_CheckHeap: two consecutive free blocks"},
    };
    for (const Case &c : cases) {
        // Damage stays in the heap, so each case begins with a new zone.
        StartMemory({"-heapsize", "1024", "-zone", "64"});
        void *a = Z_Malloc(40);
        void *b = Z_Malloc(40);
        void *last = Z_Malloc(40);
        Z_CheckHeap();
        c.damage(a, b, last);
        // The allocation must stop at the check, before it uses the broken list. The direct check
        // after it finds the same damage, so the failed call changed nothing there.
        EXPECT_EQ(FATAL_TEXT(Z_Malloc(8)), c.text) << c.what;
        EXPECT_EQ(FATAL_TEXT(Z_CheckHeap()), c.text) << c.what;
    }
}

TEST_F(ZoneTest, PrintZoneListsBlocksAndDamage) {
    void *a = Z_Malloc(100);
    Z_Malloc(100);
    // Addresses differ from run to run, so the expected text is built here from the live pointers.
    std::string expected = String_FormatTemp("zone size: 0  location: %p\n", static_cast<void *>(zone_main));
    zone_block *first = BlockOf(a);
    zone_block *second = first->next;
    zone_block *third = second->next;
    auto line = [](zone_block *b, int size, int tag) {
        return std::string(String_FormatTemp("block:%p    size:%7i    tag:%3d\n", static_cast<void *>(b), size, tag));
    };
    Z_PrintZone();
    EXPECT_EQ(TestConsole_Text(), expected + line(first, 136, 1) + line(second, 136, 1) + line(third, 65488 - 272, 0));

    TestConsole_Clear();
    second->tag = 0;
    // The tag and the link break two rules between second and third. Both errors appear under the
    // line of second, where the walk compares a block with its next one, and the listing still
    // goes on to third: printing reports damage without stopping.
    third->prev = first;
    Z_PrintZone();
    EXPECT_EQ(TestConsole_Text(), expected + line(first, 136, 1) + line(second, 136, 0) +
                                      "ERROR: next block doesn't have proper back link\n"
                                      "ERROR: two consecutive free blocks\n" +
                                      line(third, 65488 - 272, 0));
}

}  // namespace
