// Tests of the tracked allocator, the pointer array and the growing buffer
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/containers.h"
#include "core/hooks.h"
#include "core_capture.h"

namespace {

// Checks three kinds of memory support: a tracked allocator that keeps its live blocks in a doubly
// linked list with a count and a byte total, an array of pointers that keeps a null after its
// items, and a byte buffer that grows in whole units. BlockNames walks the block list and proves
// its order and links. Some tests replace the core library's global hooks for a while and put them
// back, so tests in one process must not run at the same time.
std::vector<std::string> BlockNames(const Core_Allocator *allocator) {
    std::vector<std::string> names;
    const MemChain_Block *previous = nullptr;
    // The walk ends when MemChain_BlockOf gives null for the null link after the tail, so that
    // function has to pass null through.
    for (const MemChain_Block *b = MemChain_BlockOf(allocator->list->blocks.first); b;
         b = MemChain_BlockOf(b->link.next)) {
        EXPECT_EQ(MemChain_BlockOf(b->link.prev), previous) << "back link of " << b->name;
        previous = b;
        names.push_back(b->name);
    }
    // For an empty list previous is still null here, so the tail link must be null as well.
    EXPECT_EQ(MemChain_BlockOf(allocator->list->blocks.last), previous);
    return names;
}

TEST(MemChain, CountsTotalsAndOrder) {
    Core_Allocator *chain = MemChain_Create();
    ASSERT_NE(chain, nullptr);
    EXPECT_STREQ(chain->name, "memchain");
    void *a = MemChain_Malloc(chain, 10, "first");
    void *b = MemChain_Malloc(chain, 20, "second");
    void *c = MemChain_Malloc(chain, 30, "third");
    std::memset(a, 'a', 10);
    EXPECT_EQ(chain->list->count, 3);
    EXPECT_EQ(chain->list->total, 60);

    EXPECT_EQ(MemChain_Free(chain, b), 0);
    EXPECT_EQ(chain->list->count, 2);
    // The total drops by the size given at allocation: 60 - 20 = 40.
    EXPECT_EQ(chain->list->total, 40);

    // Resizing moves the block to the tail under its new name and keeps its bytes.
    auto *grown = static_cast<char *>(MemChain_Realloc(chain, a, 100, "grown"));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::string(grown, 10), std::string(10, 'a'));
    EXPECT_EQ(chain->list->count, 2);
    // The old size is taken off and the new one added: 40 - 10 + 100 = 130.
    EXPECT_EQ(chain->list->total, 130);
    EXPECT_EQ(BlockNames(chain), (std::vector<std::string>{"third", "grown"}));
    EXPECT_EQ(MemChain_BlockOf(chain->list->blocks.last)->size, 100u);
    EXPECT_EQ(MemChain_BlockOf(chain->list->blocks.first)->data, c);

    // Freeing null succeeds and changes nothing; it is not treated as an unknown pointer.
    EXPECT_EQ(MemChain_Free(chain, nullptr), 0);
    EXPECT_EQ(chain->list->count, 2);
    EXPECT_EQ(chain->list->total, 130);
    EXPECT_EQ(MemChain_Destroy(chain), 0);  // the sanitizer build shows that nothing is left behind
}

TEST(MemChain, EveryKindOfBlockThroughTheOperationSlots) {
    Core_Allocator *chain = MemChain_Create();
    auto *zeros = static_cast<unsigned char *>(chain->calloc(chain, 6, 4, "zeros"));
    for (int i = 0; i < 24; i++)
        ASSERT_EQ(zeros[i], 0);
    char *text = chain->strdup(chain, "hello", "text");
    EXPECT_STREQ(text, "hello");
    const unsigned char bytes[3] = {1, 0, 255};
    auto *copy = static_cast<unsigned char *>(chain->memdup(chain, bytes, 3, "copy"));
    EXPECT_EQ(std::memcmp(copy, bytes, 3), 0);
    void *plain = chain->malloc(chain, 1, "a name well beyond the thirty-one characters kept");
    EXPECT_EQ(chain->list->count, 4);
    // The text counts 6 bytes because its terminator is included, while the copy counts just the 3
    // bytes asked for.
    EXPECT_EQ(chain->list->total, 24 + 6 + 3 + 1);
    // The last name is cut to its first 31 characters.
    EXPECT_EQ(BlockNames(chain), (std::vector<std::string>{"zeros", "text", "copy", "a name well beyond the thirty-o"}));

    copy = static_cast<unsigned char *>(chain->realloc(chain, copy, 0, "empty"));
    ASSERT_NE(copy, nullptr) << "a resize to 0 bytes keeps a live block in the list";
    // The copy went from 3 bytes to 0, and the other three blocks still count.
    EXPECT_EQ(chain->list->total, 24 + 6 + 1);
    EXPECT_EQ(chain->free(chain, plain), 0);

    // Frees the blocks but not the allocator, which has to come out with a zeroed, empty list so
    // that later allocations can start again.
    EXPECT_EQ(chain->free_all(chain), 0);
    EXPECT_EQ(chain->list->count, 0);
    EXPECT_EQ(chain->list->total, 0);
    EXPECT_EQ(chain->list->blocks.first, nullptr);
    EXPECT_EQ(chain->list->blocks.last, nullptr);

    // Still usable after everything was freed.
    void *again = chain->malloc(chain, 8, "again");
    EXPECT_EQ(BlockNames(chain), (std::vector<std::string>{"again"}));
    EXPECT_EQ(MemChain_BlockOf(chain->list->blocks.first)->data, again);
    EXPECT_EQ(chain->destroy(chain), 0);
}

TEST(MemChain, UnknownPointersAreFatal) {
    Core_Allocator *chain = MemChain_Create();
    void *mine = MemChain_Malloc(chain, 16, "mine");
    int stranger = 0;
    FatalCapture fatal;
    // The first pass frees the unknown pointer and the second resizes it.
    for (int resize = 0; resize < 2; resize++) {
        try {
            if (resize)
                MemChain_Realloc(chain, &stranger, 32, "stranger");
            else
                MemChain_Free(chain, &stranger);
            // Reached only when the call returns, since the captured fatal error throws.
            ADD_FAILURE() << "no fatal error";
        } catch (const FatalThrown &e) {
            EXPECT_EQ(e.message, "Missing Link");
        }
    }
    // The pointer has to be looked up before the count, total or links are touched, so a refused
    // call leaves the list as it was.
    EXPECT_EQ(chain->list->count, 1);
    EXPECT_EQ(chain->list->total, 16);
    EXPECT_EQ(MemChain_BlockOf(chain->list->blocks.first)->data, mine);
    MemChain_Destroy(chain);
}

// Counts what the hook record hands out and takes back.
int hook_blocks;
void *CountingMalloc(size_t size) {
    hook_blocks++;
    return std::malloc(size);
}
void *CountingCalloc(size_t count, size_t size) {
    hook_blocks++;
    return std::calloc(count, size);
}
char *CountingStrdup(const char *text) {
    hook_blocks++;
    return strdup(text);
}
void CountingFree(void *block) {
    // Freeing null is allowed and takes no block back, so it must not lower the count.
    if (block)
        hook_blocks--;
    std::free(block);
}

TEST(MemChain, TakesAndReturnsEverythingThroughTheHooks) {
    Core_Hooks hooks = Core_DefaultHooks;
    hooks.malloc = CountingMalloc;
    hooks.calloc = CountingCalloc;
    hooks.strdup = CountingStrdup;
    hooks.free = CountingFree;
    // The hooks go in before the chain is made, so that each block is taken and given back through
    // the same set of functions.
    Core_Init("PellTest", &hooks, nullptr);
    // Reset after Core_Init, so that what is counted from here on belongs to the chain.
    hook_blocks = 0;

    Core_Allocator *chain = MemChain_Create();
    EXPECT_EQ(hook_blocks, 2) << "the record and its list";
    MemChain_Malloc(chain, 5, "m");
    MemChain_Calloc(chain, 2, 3, "c");
    MemChain_Strdup(chain, "s", "s");
    void *d = MemChain_MemDup(chain, "dup", 3, "d");
    EXPECT_EQ(hook_blocks, 2 + 4 * 2) << "each allocation is a block record and its data";
    MemChain_Free(chain, d);
    EXPECT_EQ(hook_blocks, 2 + 3 * 2);
    MemChain_Destroy(chain);
    // Zero shows that the three remaining blocks, their records, the list and the allocator record
    // all came back.
    EXPECT_EQ(hook_blocks, 0);

    // Without a hook record the defaults are used again, which the tests after this one rely on.
    Core_Init("PellTest", nullptr, nullptr);
}

// Records the items a walk visits, in order.
std::vector<std::string> visited;
// Casts each item to a C string, so it fits only arrays whose items are texts.
void Visit(void *item) {
    visited.push_back(static_cast<const char *>(item));
}
// For arrays whose items are not heap blocks: destroying the array calls a function on its items,
// and these belong to the test.
void Ignore(void *) {}

TEST(PtrArray, GrowsInSixteensAndKeepsANullAfterTheItems) {
    Core_PtrArray *array = nullptr;
    std::vector<std::string> texts;
    for (int i = 0; i < 70; i++)
        texts.push_back("item" + std::to_string(i));
    for (int i = 0; i < 70; i++) {
        EXPECT_EQ(PtrArray_AddString(&array, texts[i].c_str()), texts[i].c_str()) << "stored, not copied";
        ASSERT_NE(array, nullptr);
        // count 0..14 -> 16, 15..30 -> 32, 31..46 -> 48, ... (the count before this item)
        EXPECT_EQ(array->capacity, (i + 17) / 16 * 16) << "after item " << i + 1;
        // The formula above puts the step at the sixteenth item: i = 14 gives 31 / 16 = 1 and so
        // 16 slots, i = 15 gives 32 / 16 = 2 and so 32.
        EXPECT_EQ(array->count, i + 1);
        // This null needs a slot of its own, which is why sixteen items do not fit into sixteen
        // slots.
        EXPECT_EQ(array->items[array->count], nullptr);
    }
    for (int i = 0; i < 70; i++)
        ASSERT_EQ(array->items[i], texts[i].c_str());
    EXPECT_EQ(PtrArray_Destroy(&array, Ignore), 0);
}

TEST(PtrArray, FirstAddMakesSixteenSlotsAndTheSixteenthMakesThirtyTwo) {
    Core_PtrArray *array = nullptr;
    int item = 0;
    PtrArray_Add(&array, &item);
    EXPECT_EQ(array->capacity, 16);
    for (int i = 1; i < 15; i++)
        PtrArray_Add(&array, &item);
    // Fifteen items and the null after them fill the sixteen slots exactly.
    EXPECT_EQ(array->capacity, 16);
    PtrArray_Add(&array, &item);
    EXPECT_EQ(array->count, 16);
    EXPECT_EQ(array->capacity, 32);
    PtrArray_Destroy(&array, Ignore);
}

TEST(PtrArray, WalksStopAtTheFirstNull) {
    char a[] = "a", b[] = "b", d[] = "d", e[] = "e";
    Core_PtrArray *array = nullptr;
    PtrArray_Add(&array, a);
    PtrArray_Add(&array, b);
    // A null can be added like an item and is counted, but every walk takes it for the end.
    PtrArray_Add(&array, nullptr);
    PtrArray_Add(&array, d);
    PtrArray_Add(&array, e);

    visited.clear();
    PtrArray_ForEach(&array, Visit);
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));
    visited.clear();
    PtrArray_ForEachReverse(&array, Visit);
    // The reverse walk starts at the last item and stops at the null, so b and a are not visited.
    EXPECT_EQ(visited, (std::vector<std::string>{"e", "d"}));

    visited.clear();
    Core_PtrArray *kept = array;
    EXPECT_EQ(PtrArray_Destroy(&array, Visit), 0);
    // Destroying walks in reverse too, so the function does not see items that stand before a
    // null. Whoever stores owned items next to a null has to release those separately.
    EXPECT_EQ(visited, (std::vector<std::string>{"e", "d"}));
    EXPECT_EQ(array, kept) << "the variable keeps its old value";

    // An array that nothing was added to is a null pointer, and each call below must accept it.
    Core_PtrArray *none = nullptr;
    visited.clear();
    PtrArray_ForEach(&none, Visit);
    PtrArray_ForEachReverse(&none, Visit);
    EXPECT_EQ(PtrArray_Destroy(&none, Visit), 0);
    EXPECT_EQ(PtrArray_FreeAll(&none), 0);
    EXPECT_TRUE(visited.empty());
}

TEST(PtrArray, FloatsAreOwnedCopiesThatFreeAllReleases) {
    Core_PtrArray *array = nullptr;
    float *first = PtrArray_AddFloat(&array, 1.5f);
    float *second = PtrArray_AddFloat(&array, -2.25f);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(*first, 1.5f);
    EXPECT_EQ(*static_cast<float *>(array->items[1]), -2.25f);
    // Releasing everything frees the items as well as the array, so each item must be a heap
    // block; one of another size stands beside the floats here.
    PtrArray_Add(&array, std::malloc(100));
    EXPECT_EQ(PtrArray_FreeAll(&array), 0);  // the sanitizer build shows every item released
}

TEST(GrowingBuffer, ReserveGrowsInWholeUnitsAndZeroes) {
    struct Case { size_t used, extra, capacity, unit, want_capacity, want_units; };
    // The buffer grows when used + extra is not below the capacity, and then to (used + extra) /
    // unit + 1 units. With 3000 + 100 = 3100 and a unit of 1024 that is 3 + 1 = 4 units, or 4096
    // bytes.
    const Case cases[] = {
        {1000, 24, 1024, 1024, 2048, 2},  // 1024 is not below 1024
        {1000, 23, 1024, 1024, 1024, 1},  // fits: nothing happens
        {0, 0, 0, 1024, 1024, 1},         // an empty buffer gets its first unit
        {5, 0, 5, 1, 6, 6},
        {3000, 100, 1024, 1024, 4096, 4},
    };
    for (const Case &c : cases) {
        void *data = c.capacity ? std::malloc(c.capacity) : nullptr;
        // The pattern is not zero, so lost old bytes and new bytes that were not cleared both
        // show.
        if (data)
            std::memset(data, 0x5a, c.capacity);
        size_t capacity = c.capacity, units = c.capacity / c.unit;
        ASSERT_EQ(Buffer_Reserve(&data, c.extra, c.used, &capacity, &units, c.unit), 1);
        EXPECT_EQ(capacity, c.want_capacity) << c.used << " + " << c.extra;
        EXPECT_EQ(units, c.want_units) << c.used << " + " << c.extra;
        auto *bytes = static_cast<unsigned char *>(data);
        for (size_t i = 0; i < c.capacity; i++)
            ASSERT_EQ(bytes[i], 0x5a) << "old byte " << i << " kept";
        for (size_t i = c.capacity; i < capacity; i++)
            ASSERT_EQ(bytes[i], 0) << "new byte " << i << " zeroed";
        EXPECT_GT(capacity, c.used + c.extra) << "a zero byte always follows";
        std::free(data);
    }
}

TEST(GrowingBuffer, SizesThatDoNotFitChangeNothing) {
    void *data = std::malloc(16);
    void *before = data;
    size_t capacity = 16, units = 1;
    // The sum of SIZE_MAX and 10 wraps round to 9, which looks as if it fits into 16. The overflow
    // has to be found before that comparison.
    EXPECT_EQ(Buffer_Reserve(&data, SIZE_MAX, 10, &capacity, &units, 16), 0);
    // Here the sum SIZE_MAX - 10 still fits, but rounding it up to the next multiple of 16 does
    // not.
    EXPECT_EQ(Buffer_Reserve(&data, SIZE_MAX - 20, 10, &capacity, &units, 16), 0);
    EXPECT_EQ(data, before);
    EXPECT_EQ(capacity, 16u);
    EXPECT_EQ(units, 1u);
    std::free(data);
}

TEST(CoreSmall, FreeIndirectKeepsTheVariable) {
    void *block = std::malloc(8);
    void *kept = block;
    EXPECT_EQ(Core_FreeIndirect(&block), 0);
    // The block is gone by now; only the address left in the variable is compared, and it must not
    // be followed.
    EXPECT_EQ(block, kept);
    void *none = nullptr;
    EXPECT_EQ(Core_FreeIndirect(&none), 0);
}

}  // namespace
