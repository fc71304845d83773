// Tests of the hunk: both ends, marks, the temporary block, checks, listing and start-up sizes
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/linetokens.h"
#include "core/strings.h"
#include "memory_fixture.h"

namespace {

using HunkTest = MemoryTest;

// The header is the 32 bytes directly before the data, so this is valid only for a pointer that a
// hunk allocation returned.
hunk_header *HeaderOf(void *data) {
    return static_cast<hunk_header *>(data) - 1;
}

TEST_F(HunkTest, LowBlocksAreRoundedZeroedAlignedAndNamed) {
    struct Case {
        int size;
        int block_size;
    };
    // A block is its size rounded up to 16 plus the 32-byte header: 17 becomes 32 and then 64, 100
    // becomes 112 and then 144. A size of 0 still takes a header.
    const Case cases[] = {{0, 32}, {1, 48}, {16, 48}, {17, 64}, {100, 144}};
    for (const Case &c : cases) {
        int mark = Hunk_GetLowMark();
        uint8_t *data = static_cast<uint8_t *>(Hunk_Alloc(c.size, "block"));
        EXPECT_EQ(data, hunk_base + mark + 32) << c.size;
        EXPECT_EQ(Hunk_GetLowMark() - mark, c.block_size) << c.size;
        EXPECT_EQ((data - hunk_base) % 16, 0) << c.size;
        EXPECT_EQ(HeaderOf(data)->sentinel, HUNK_SENTINEL);
        EXPECT_EQ(HeaderOf(data)->size, c.block_size);
        EXPECT_STREQ(HeaderOf(data)->name, "block");
        // Runs over the rounded size, not the requested one, so the padding is checked as well: 16
        // bytes for a request of 1.
        for (int i = 0; i < c.block_size - 32; i++)
            ASSERT_EQ(data[i], 0) << c.size;
    }
    // The name is cut to 23 characters, which with the terminating null makes 24 bytes.
    EXPECT_STREQ(HeaderOf(Hunk_Alloc(4, "abcdefghijklmnopqrstuvwxyz"))->name, "abcdefghijklmnopqrstuvw");
    EXPECT_STREQ(HeaderOf(Hunk_AllocUnnamed(4))->name, "unknown");
    char *copy = Hunk_CopyString("some text", "copy");
    EXPECT_STREQ(copy, "some text");
    // Nine characters and the null are 10 bytes, rounded to 16, plus the 32-byte header.
    EXPECT_EQ(HeaderOf(copy)->size, 48);
}

TEST_F(HunkTest, FreeToLowMarkZeroesAndReusesTheSpace) {
    int zone_mark = Hunk_GetLowMark();  // the zone block lies below
    int mark = Hunk_GetLowMark();
    char *first = static_cast<char *>(Hunk_Alloc(64, "first"));
    // Makes the data non-zero, so the check below can see that freeing clears it.
    std::memset(first, 'x', 64);
    Hunk_Alloc(100, "second");
    Hunk_FreeToLowMark(mark);
    EXPECT_EQ(Hunk_GetLowMark(), mark);
    // Starts at the first header and covers both blocks: 32 + 64 bytes for the first, then 32 +
    // 112 = 144 for the second.
    for (int i = -32; i < 64 + 144; i++)
        ASSERT_EQ(first[i], 0) << i;
    char *again = static_cast<char *>(Hunk_Alloc(10, "again"));
    EXPECT_EQ(again, first);
    EXPECT_EQ(zone_mark, mark);

    EXPECT_EQ(FATAL_TEXT(Hunk_FreeToLowMark(-1)), "Hunk_FreeToLowMark: bad mark -1");
    // A mark one byte above what is in use is already refused; freeing can only lower the mark.
    int beyond = Hunk_GetLowMark() + 1;
    EXPECT_EQ(FATAL_TEXT(Hunk_FreeToLowMark(beyond)), "Hunk_FreeToLowMark: bad mark " + std::to_string(beyond));
}

TEST_F(HunkTest, HighBlocksGrowDownFromTheEndAndFailSoftly) {
    uint8_t *first = static_cast<uint8_t *>(Hunk_HighAllocName(10, "high1"));
    // 10 bytes round to 16 and take 48 with the header. The block ends at the end of the hunk, and
    // its data starts 32 bytes into it.
    EXPECT_EQ(first, hunk_base + hunk_size - 48 + 32);
    uint8_t *second = static_cast<uint8_t *>(Hunk_HighAllocName(0, "high2"));
    // An empty block is only a header, so its data pointer is its own end, which is where the
    // first block's header starts.
    EXPECT_EQ(second, first - 32) << "the second block lies directly below the first";
    // The high mark counts bytes from the end of the hunk: 48 + 32.
    EXPECT_EQ(Hunk_GetHighMark(), 80);
    EXPECT_STREQ(HeaderOf(first)->name, "high1");

    // All the free bytes without room for a header, so a request of this size falls exactly 32
    // bytes short.
    int free_bytes = hunk_size - hunk_low_used - hunk_high_used;
    EXPECT_EQ(Hunk_HighAllocName(free_bytes, "too big"), nullptr);
    EXPECT_EQ(TestConsole_Text(), "Hunk_HighAlloc: failed on " + std::to_string(free_bytes + 32) + " bytes\n");
    EXPECT_EQ(Hunk_GetHighMark(), 80);

    std::memset(first, 'x', 16);
    Hunk_FreeToHighMark(0);
    EXPECT_EQ(Hunk_GetHighMark(), 0);
    EXPECT_EQ(first[-32], 0);
    EXPECT_EQ(first[0], 0);
    // Nothing is in use on the high side after the free above, so even 1 is too large a mark.
    EXPECT_EQ(FATAL_TEXT(Hunk_FreeToHighMark(1)), "Hunk_FreeToHighMark: bad mark 1");
    EXPECT_EQ(FATAL_TEXT(Hunk_HighAllocName(-5, "x")), "Hunk_HighAllocName: bad size: -5");
}

TEST_F(HunkTest, TemporaryBlockLastsUntilTheNextHighSideOperation) {
    void *first = Hunk_TempAlloc(100);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(HeaderOf(first)->name, "temp");
    // 100 rounds to 112, plus the 32-byte header.
    EXPECT_EQ(hunk_high_used, 144);
    EXPECT_EQ(hunk_temp_active, 1);
    static_cast<char *>(first)[0] = 'x';
    void *second = Hunk_TempAlloc(100);
    EXPECT_EQ(second, first) << "the second temporary block takes the first one's place";
    EXPECT_EQ(static_cast<char *>(second)[0], 0);
    EXPECT_EQ(hunk_high_used, 144);

    void *high = Hunk_HighAllocName(16, "high");  // ends the temporary block
    EXPECT_EQ(hunk_temp_active, 0);
    // Only the new block's 16 + 32 bytes remain. Had the temporary block stayed, this would be 48
    // + 144.
    EXPECT_EQ(hunk_high_used, 48);
    EXPECT_EQ(static_cast<uint8_t *>(high), hunk_base + hunk_size - 48 + 32);

    Hunk_TempAlloc(10);
    EXPECT_EQ(Hunk_GetHighMark(), 48) << "asking for the mark ends the temporary block";
    EXPECT_EQ(hunk_temp_active, 0);

    // The header alone makes this larger than the hunk. The flag stays set with no block behind
    // it, and the mark query after it must still leave the 48-byte high block in place.
    EXPECT_EQ(Hunk_TempAlloc(hunk_size), nullptr);
    EXPECT_EQ(hunk_temp_active, 1) << "set even when the allocation failed";
    EXPECT_EQ(Hunk_GetHighMark(), 48);
}

TEST_F(HunkTest, ExhaustionAndBadSizesAreFatal) {
    // The header is not taken off here, so this request is 32 bytes too large, and the same number
    // less 32 fits exactly.
    int free_bytes = hunk_size - hunk_low_used - hunk_high_used;
    EXPECT_EQ(FATAL_TEXT(Hunk_Alloc(free_bytes, "big")),
              "Hunk_Alloc: failed on " + std::to_string(free_bytes + 32) + " bytes");
    EXPECT_EQ(FATAL_TEXT(Hunk_Alloc(-1, "neg")), "Hunk_Alloc: bad size: -1");
    // The trying form gives null for what the fatal one refuses, and the same block for the rest.
    const int mark = Hunk_GetLowMark();
    EXPECT_EQ(Hunk_TryAlloc(free_bytes, "big"), nullptr);
    EXPECT_EQ(Hunk_TryAlloc(-1, "neg"), nullptr);
    EXPECT_EQ(Hunk_GetLowMark(), mark);
    EXPECT_EQ(static_cast<uint8_t *>(Hunk_TryAlloc(free_bytes - 32, "exact")), hunk_base + mark + 32);
    EXPECT_EQ(hunk_low_used, hunk_size);
    // Gives the space back, so that Hunk_Alloc can be tried with the same exact fit.
    Hunk_FreeToLowMark(mark);
    Hunk_Alloc(free_bytes - 32, "exact");  // exactly the free space still fits
    EXPECT_EQ(hunk_low_used, hunk_size);
}

TEST_F(HunkTest, CheckFindsTrashedSentinelsAndBadSizes) {
    Hunk_Alloc(16, "one");
    // The damaged block lies between two good ones, so the check has to walk the hunk to reach it.
    hunk_header *second = HeaderOf(Hunk_Alloc(16, "two"));
    Hunk_Alloc(16, "three");
    Hunk_Check();

    struct Damage {
        int32_t sentinel;
        int32_t size;
        const char *text;
    };
    // The right size is 48. 31 is smaller than a header, -48 would step backwards, and 0x7FFFFFF0
    // added to the block's offset would pass the largest 32-bit signed number.
    const Damage damages[] = {
        {0x1DF001EC, 48, "Hunk_Check: trahsed sentinal"},
        {HUNK_SENTINEL, 31, "Hunk_Check: bad size"},
        {HUNK_SENTINEL, -48, "Hunk_Check: bad size"},
        {HUNK_SENTINEL, 0x7FFFFFF0, "Hunk_Check: bad size"},
    };
    for (const Damage &d : damages) {
        second->sentinel = d.sentinel;
        second->size = d.size;
        EXPECT_EQ(FATAL_TEXT(Hunk_Check()), d.text);
        EXPECT_EQ(FATAL_TEXT(Hunk_PrintBlocks(1)), d.text) << "the listing checks every block too";
    }
    // With both fields put back the check passes again, so each message above came from this
    // header alone.
    second->sentinel = HUNK_SENTINEL;
    second->size = 48;
    Hunk_Check();
}

TEST_F(HunkTest, ListingShowsRunTotalsOrEveryBlock) {
    Hunk_Alloc(16, "model");
    Hunk_Alloc(32, "model");
    Hunk_Alloc(0, "sound");
    Hunk_HighAllocName(16, "high");
    // Taken after all the allocations, since the listing prints the space left between the two
    // ends.
    int remaining = hunk_size - hunk_low_used - hunk_high_used;
    std::string bar = "-------------------------\n";
    std::string head = String_FormatTemp("          :%8d total hunk size\n", hunk_size) + bar;
    std::string middle = bar + String_FormatTemp("          :%8d REMAINING\n", remaining) + bar;
    // The five blocks are the zone, two models, the sound and the high one. The current mark is
    // the low one.
    std::string tail = bar + "       5 total blocks\n" + bar + "Current mark " + std::to_string(hunk_low_used) + "\n";

    Hunk_PrintBlocks(0);
    // Neighbouring blocks of the same name share one line: the two models add up to 48 + 64 = 112.
    std::string totals = head + String_FormatTemp("          :%8d %8s (TOTAL)\n", zone_main_size + 32, "zone") +
                         String_FormatTemp("          :%8d %8s (TOTAL)\n", 48 + 64, "model") +
                         String_FormatTemp("          :%8d %8s (TOTAL)\n", 32, "sound") + middle +
                         String_FormatTemp("          :%8d %8s (TOTAL)\n", 48, "high") + tail;
    EXPECT_EQ(TestConsole_Text(), totals);

    TestConsole_Clear();
    Hunk_PrintBlocks(1);
    uint8_t *b = hunk_base;
    std::string every = head;
    // Sizes with headers, in address order from the start of the hunk. The loop adds each to b to
    // get the address the listing prints for the next block.
    int sizes[] = {zone_main_size + 32, 48, 64, 32};
    const char *names[] = {"zone", "model", "model", "sound"};
    for (int i = 0; i < 4; i++) {
        every += String_FormatTemp("%8p :%8d %8s\n", static_cast<void *>(b), sizes[i], names[i]);
        b += sizes[i];
    }
    every += middle;
    // The high block is listed after the remaining space, at its header, 48 bytes before the end.
    every += String_FormatTemp("%8p :%8d %8s\n", static_cast<void *>(hunk_base + hunk_size - 48), 48, "high");
    every += tail;
    EXPECT_EQ(TestConsole_Text(), every);

    // The command lists every block only for exactly one argument that reads as non-zero.
    struct Args {
        const char *line;
        bool every;
    };
    // "x" reads as zero and "1 2" is one argument too many, so both give the totals.
    const Args args[] = {{"hunk_print 1", true},  {"hunk_print 5", true},   {"hunk_print", false},
                         {"hunk_print 0", false}, {"hunk_print 1 2", false}, {"hunk_print x", false}};
    for (const Args &a : args) {
        TestConsole_Clear();
        Core_LineTokens *tokens = Core_TokenizeLine(a.line, 0);
        Hunk_Print_f(tokens);
        Core_FreeLineTokens(tokens);
        EXPECT_EQ(TestConsole_Text(), a.every ? every : totals) << a.line;
    }
}

class MemoryInitTest : public MemoryTest {};

TEST_F(MemoryInitTest, HeapAndZoneSizesFollowTheSwitches) {
    struct Case {
        // The list does not own its elements. They live as long as the array declared below only
        // because they are written in the same initializer; a list assigned later would point at
        // elements that are gone.
        std::initializer_list<const char *> arguments;
        int heap_size;
        int zone_size;
    };
    // The switches count in KB, so 65536 is 64 << 20 bytes. Without a usable -heapsize the heap is
    // 512 MB, or 128 MB with -dedicated, and the zone defaults to 8 MB.
    const Case cases[] = {
        {{"-heapsize", "65536"}, 64 << 20, 8 << 20},
        {{"-heapsize"}, 512 << 20, 8 << 20},  // the switch as the last argument leaves the default
        {{"-dedicated", "-heapsize"}, 128 << 20, 8 << 20},
        {{"-heapsize", "2048", "-zone", "100"}, 2 << 20, 100 << 10},
        // Too small or no number at all: the zone still holds its record and one free block.
        {{"-heapsize", "2048", "-zone", "0"}, 2 << 20, ZONE_SMALLEST},
        {{"-heapsize", "2048", "-zone", "many"}, 2 << 20, ZONE_SMALLEST},
        {{"-heapsize", "2048", "-zone", "2097151"}, 2 << 20, 0},  // refused below: more than the hunk
    };
    for (const Case &c : cases) {
        // A zone size of 0 marks a case that cannot start; its error text is checked among the
        // refused ones.
        if (!c.zone_size)
            continue;
        StartMemory(c.arguments);
        EXPECT_EQ(hunk_size, c.heap_size);
        EXPECT_EQ(memory_heap_size, c.heap_size);
        EXPECT_EQ(zone_main_size, c.zone_size);
        // The zone is the first hunk block, so the low side holds its size plus the header,
        // rounded up to 16: 100 KB gives 102400 + 32 = 102432.
        EXPECT_EQ(hunk_low_used, ((c.zone_size + 32 + 15) & ~15));
        EXPECT_STREQ(HeaderOf(zone_main)->name, "zone");
        EXPECT_EQ(hunk_high_used, 0);
    }
    SetCommandLine({"-heapsize", "1024", "-zone"});
    EXPECT_EQ(FATAL_TEXT(Memory_Init()), "Memory_Init: you must specify a size in KB after -zone");
    SetCommandLine({"-heapsize", "4", "-zone", "8"});
    // 8 KB and a header are 8192 + 32 = 8224 bytes, more than the whole 4 KB hunk.
    EXPECT_EQ(FATAL_TEXT(Memory_Init()), "Hunk_Alloc: failed on 8224 bytes");
    // A zone that small still takes and frees blocks without touching the hunk around it.
    StartMemory({"-heapsize", "2048", "-zone", "0"});
    void *block = Z_Malloc(1);
    Z_Free(block);
    // Finding the text at position 0 compares only the start of the message, whatever follows it.
    EXPECT_EQ(FATAL_TEXT(Z_Malloc(64)).rfind("Z_Malloc: failed", 0), 0u);
    Hunk_Check();

    // Sizes that do not fit a 32-bit byte count are refused, not wrapped.
    struct Refused {
        std::initializer_list<const char *> arguments;
        const char *text;
    };
    // 2097151 KB is 2147482624 bytes, the last whole KB below 2^31. 4194304 KB would be 2^32 and
    // wrap to 0. The last case is within the range and passes the switch check, but with its
    // 32-byte header it asks for 2147482656 bytes from a 2 MB hunk.
    const Refused refused[] = {
        {{"-heapsize", "-4"}, "Memory_Init: -heapsize -4 is not a size in KB from 0 to 2097151"},
        {{"-heapsize", "4194304"}, "Memory_Init: -heapsize 4194304 is not a size in KB from 0 to 2097151"},
        {{"-heapsize", "1024", "-zone", "-1"}, "Memory_Init: -zone -1 is not a size in KB from 0 to 2097151"},
        {{"-heapsize", "1024", "-zone", "99999999999"},
         "Memory_Init: -zone 99999999999 is not a size in KB from 0 to 2097151"},
        {{"-heapsize", "2048", "-zone", "2097151"}, "Hunk_Alloc: failed on 2147482656 bytes"},
    };
    for (const Refused &r : refused) {
        SetCommandLine(r.arguments);
        EXPECT_EQ(FATAL_TEXT(Memory_Init()), r.text);
    }
}

}  // namespace
