// Engine foundation: the hunk (one heap block filled from both ends) and the zone heap inside it
#include "engine/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/cache.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/sys.h"

// Serves memory out of one heap block allocated by Memory_Init, which must run before anything
// else here. The hunk grows from both ends towards the middle, and each end is released back to a
// mark instead of block by block. The cache is told whenever an end grows. The zone is itself a
// low hunk block, whose contents can be freed singly: a circular list of blocks covers it without
// gaps, and a rover remembers where the next search starts.
uint8_t *hunk_base;
int hunk_size;
int hunk_low_used;
int hunk_high_used;
// The high mark from before the temporary block; it means something only while hunk_temp_active is
// set.
int hunk_temp_mark;
int hunk_temp_active;

void *memory_heap_base;
int memory_heap_size;

zone_heap *zone_main;
int zone_main_size;

// ---- Hunk

static int64_t HunkBlockSize(int64_t size) {
    // Header and data together are rounded up to a multiple of 16, so 100 bytes take 112. The sum
    // is done in 64 bits because a size near the int limit would overflow.
    return (static_cast<int64_t>(sizeof(hunk_header)) + size + 15) & ~int64_t{15};
}

static int HunkFree() {
    return hunk_size - hunk_low_used - hunk_high_used;
}

static void *FillHunkBlock(uint8_t *block, int size, const char *name) {
    // Clears the whole block first, so callers get zeroed memory and the header fields are written
    // afterwards.
    std::memset(block, 0, static_cast<size_t>(size));
    hunk_header *header = reinterpret_cast<hunk_header *>(block);
    header->sentinel = HUNK_SENTINEL;
    header->size = size;
    String_Copy(header->name, name, sizeof(header->name));
    return header + 1;
}

void *Hunk_Alloc(int size, const char *name) {
    if (size < 0)
        System_Error("Hunk_Alloc: bad size: %d", size);
    int64_t block_size = HunkBlockSize(size);
    if (HunkFree() < block_size)
        System_Error("Hunk_Alloc: failed on %lld bytes", static_cast<long long>(block_size));
    uint8_t *block = hunk_base + hunk_low_used;
    hunk_low_used += static_cast<int>(block_size);
    // The cache hears of the new mark before the block is filled, because filling overwrites
    // whatever lay there.
    Cache_FreeLow(hunk_low_used);
    return FillHunkBlock(block, static_cast<int>(block_size), name);
}

void *Hunk_TryAlloc(int size, const char *name) {
    // Gives null for a negative or too large size, where Hunk_Alloc would raise an error.
    if (size < 0 || HunkFree() < HunkBlockSize(size))
        return nullptr;
    return Hunk_Alloc(size, name);
}

void *Hunk_AllocUnnamed(int size) {
    return Hunk_Alloc(size, "unknown");
}

char *Hunk_CopyString(const char *text, const char *name) {
    size_t length = std::strlen(text) + 1;
    char *copy = static_cast<char *>(Hunk_Alloc(static_cast<int>(length), name));
    std::memcpy(copy, text, length);
    return copy;
}

int Hunk_GetLowMark() {
    return hunk_low_used;
}

// Releases everything allocated at the low end since the mark was taken, so pointers to those
// blocks end with it.
void Hunk_FreeToLowMark(int mark) {
    if (mark < 0 || mark > hunk_low_used)
        System_Error("Hunk_FreeToLowMark: bad mark %d", mark);
    std::memset(hunk_base + mark, 0, static_cast<size_t>(hunk_low_used - mark));
    hunk_low_used = mark;
}

static void EndTemporaryBlock() {
    if (hunk_temp_active) {
        // The flag must be cleared first: Hunk_FreeToHighMark calls back into this function and
        // would otherwise recurse without end.
        hunk_temp_active = 0;
        Hunk_FreeToHighMark(hunk_temp_mark);
    }
}

void Hunk_FreeToHighMark(int mark) {
    // Drops the temporary block before the range test, so the mark is compared with the lasting
    // high blocks alone.
    EndTemporaryBlock();
    if (mark < 0 || mark > hunk_high_used)
        System_Error("Hunk_FreeToHighMark: bad mark %d", mark);
    std::memset(hunk_base + hunk_size - hunk_high_used, 0, static_cast<size_t>(hunk_high_used - mark));
    hunk_high_used = mark;
}

int Hunk_GetHighMark() {
    // A mark that included the temporary block would soon be out of date, so that block is
    // released first. Asking for the mark therefore ends the life of the last temporary pointer.
    EndTemporaryBlock();
    return hunk_high_used;
}

void *Hunk_HighAllocName(int size, const char *name) {
    if (size < 0)
        System_Error("Hunk_HighAllocName: bad size: %d", size);
    EndTemporaryBlock();
    int64_t block_size = HunkBlockSize(size);
    // Running out here prints a message and returns null, so callers must test the result; the low
    // end raises an error instead.
    if (HunkFree() < block_size) {
        Con_WriteLine("Hunk_HighAlloc: failed on %lld bytes", static_cast<long long>(block_size));
        return nullptr;
    }
    // The high end grows downwards, so the mark is raised first and the block then starts at the
    // new boundary.
    hunk_high_used += static_cast<int>(block_size);
    Cache_FreeHigh(hunk_high_used);
    return FillHunkBlock(hunk_base + hunk_size - hunk_high_used, static_cast<int>(block_size), name);
}

// At most one temporary block exists at a time. The next high allocation, or a call that reads or
// frees to a high mark, releases it.
void *Hunk_TempAlloc(int size) {
    // Rounded in 64 bits and capped, so a huge size cannot wrap round to a negative one. Negative
    // sizes pass through to the check in Hunk_HighAllocName.
    if (size >= 0)
        size = static_cast<int>(std::min<int64_t>((static_cast<int64_t>(size) + 15) & ~int64_t{15}, INT32_MAX));
    EndTemporaryBlock();
    hunk_temp_mark = hunk_high_used;
    void *block = Hunk_HighAllocName(size, "temp");
    // Set after the allocation, which itself ends any active temporary block. After a failure the
    // saved mark equals the current one, so releasing it clears nothing.
    hunk_temp_active = 1;
    return block;
}

// Checks one block header at offset within [offset, end); returns the block size.
static int CheckedBlockSize(int offset, int end) {
    // There must be room for a whole header before its fields are read.
    if (end - offset < static_cast<int>(sizeof(hunk_header)))
        System_Error("Hunk_Check: bad size");
    const hunk_header *header = reinterpret_cast<const hunk_header *>(hunk_base + offset);
    if (header->sentinel != HUNK_SENTINEL)
        System_Error("Hunk_Check: trahsed sentinal");
    // The lower limit makes every walk move forward; the upper one keeps it inside the hunk.
    if (header->size < static_cast<int>(sizeof(hunk_header)) || header->size > hunk_size - offset)
        System_Error("Hunk_Check: bad size");
    return header->size;
}

void Hunk_Check() {
    // Walks the low end only, from the first block up to the low mark.
    for (int offset = 0; offset < hunk_low_used;)
        offset += CheckedBlockSize(offset, hunk_size);
}

static const char *HunkBlockName(int offset, char (&name)[24]) {
    std::memcpy(name, reinterpret_cast<const hunk_header *>(hunk_base + offset)->name, sizeof(name));
    name[23] = 0;
    return name;
}

void Hunk_PrintBlocks(int every_block) {
    const char *bar = "-------------------------";
    Con_WriteLine("          :%8d total hunk size", hunk_size);
    Con_WriteLine("%s", bar);

    int offset = 0;
    int part_end = hunk_low_used;
    int in_low_part = 1;
    int blocks = 0;
    int run_sum = 0;
    for (;;) {
        // Switches from the low blocks to the high ones when the low mark is reached. With an
        // empty low end this happens on the first pass.
        if (in_low_part && offset == part_end) {
            Con_WriteLine("%s", bar);
            Con_WriteLine("          :%8d REMAINING", hunk_size - hunk_low_used - hunk_high_used);
            Con_WriteLine("%s", bar);
            offset = hunk_size - hunk_high_used;
            part_end = hunk_size;
            in_low_part = 0;
        }
        if (offset >= part_end)
            break;
        int size = CheckedBlockSize(offset, hunk_size);
        int next = offset + size;
        char name[24], next_name[24];
        HunkBlockName(offset, name);
        blocks++;
        run_sum += size;
        if (every_block)
            Con_WriteLine("%8p :%8d %8s", static_cast<void *>(hunk_base + offset), size, name);
        // The order of these tests matters: the next header is read only once it is known to lie
        // within this part.
        bool run_ends = next >= part_end ||
                        part_end - next < static_cast<int>(sizeof(hunk_header)) ||
                        std::strncmp(name, HunkBlockName(next, next_name), 23) != 0;
        if (run_ends) {
            // Neighbours of the same name are summed into one line: three blocks of 64 bytes in a
            // row show as 192. The full listing has already printed each block.
            if (!every_block)
                Con_WriteLine("          :%8d %8s (TOTAL)", run_sum, name);
            run_sum = 0;
        }
        if (in_low_part && next > part_end)
            next = part_end;  // a mark inside a block: the listing goes on at the low end
        offset = next;
    }

    Con_WriteLine("%s", bar);
    Con_WriteLine("%8d total blocks", blocks);
    Con_WriteLine("%s", bar);
    Con_WriteLine("Current mark %d", hunk_low_used);
}

void Hunk_Print_f(Core_LineTokens *args) {
    // items[0] is the command itself, so exactly one argument that reads as a number other than 0
    // asks for every block.
    int every_block = args->count == 2 && std::atoi(args->items[1]) != 0;
    Hunk_PrintBlocks(every_block);
}

// Gives Cache_Flush_f, which takes no arguments, the signature that the command table expects.
static void Cache_Flush_Command(Core_LineTokens *) {
    Cache_Flush_f();
}

const command_row memory_commands[] = {
    {Memory_Init, "hunk_print", Hunk_Print_f, "List the blocks of the hunk; with 1, every block."},
    {Cache_Init, "flush", Cache_Flush_Command,
     "Empty the game memory cache of all game information and objects."},
    {},
};

// ---- Zone

static uint8_t *ZoneStart() {
    return reinterpret_cast<uint8_t *>(zone_main) + sizeof(zone_heap);
}

static uint8_t *ZoneEnd() {
    return reinterpret_cast<uint8_t *>(zone_main) + zone_main_size;
}

static void Z_ClearZone(zone_heap *zone, int size) {
    zone_block *block = reinterpret_cast<zone_block *>(zone + 1);
    zone->size = 0;
    zone->blocklist.next = zone->blocklist.prev = block;
    zone->blocklist.size = 0;
    // The list head counts as in use, so it is never handed out and never merged with a neighbour.
    zone->blocklist.tag = 1;
    zone->blocklist.id = 0;
    zone->rover = block;
    block->next = block->prev = &zone->blocklist;
    block->tag = 0;
    block->id = ZONE_ID;
    // One free block covers everything behind the zone's own record.
    block->size = size - static_cast<int>(sizeof(zone_heap));
}

// The block header in front of a pointer handed out by the zone, or null when the pointer
// cannot be one (outside the zone or misaligned).
static zone_block *ZoneBlockOf(void *pointer) {
    if (!zone_main)
        return nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    uintptr_t start = reinterpret_cast<uintptr_t>(ZoneStart());
    // Works on plain numbers, so nothing is read through a bad pointer. Only the position is
    // tested; callers still check the id and the tag.
    if (p < start + sizeof(zone_block) || p + 4 > reinterpret_cast<uintptr_t>(ZoneEnd()) || (p - start) % 8 != 0)
        return nullptr;
    return reinterpret_cast<zone_block *>(static_cast<uint8_t *>(pointer) - sizeof(zone_block));
}

static int64_t ZoneNeeded(int size) {
    // Room for the header, the data and a 4-byte trailer, rounded up to 8: a sum of 45 becomes 48.
    return (static_cast<int64_t>(size) + static_cast<int64_t>(sizeof(zone_block)) + 4 + 7) & ~int64_t{7};
}

// Takes the first free block that is large enough, searching round the list from the rover.
// Returns null when none fits or the size is negative, and does not clear the memory.
static void *Z_TryAlloc(int size) {
    if (size < 0)
        return nullptr;
    int64_t needed = ZoneNeeded(size);
    zone_block *start = zone_main->rover;
    zone_block *block = start;
    do {
        if (block->tag == 0 && block->size >= needed)
            break;
        block = block->next;
    } while (block != start);
    // The loop also ends after a full circle, so the block it stopped at is tested again.
    if (block->tag != 0 || block->size < needed)
        return nullptr;

    int extra = block->size - static_cast<int>(needed);
    // A remainder of 64 bytes or less stays with the block, which may thus be larger than needed.
    // Of 200 free bytes, a need of 120 splits off 80, while a need of 136 takes all 200.
    if (extra > 64) {
        zone_block *rest = reinterpret_cast<zone_block *>(reinterpret_cast<uint8_t *>(block) + needed);
        rest->size = extra;
        rest->tag = 0;
        rest->id = ZONE_ID;
        rest->prev = block;
        // The remainder must take over the old link before block->next is pointed at it.
        rest->next = block->next;
        rest->next->prev = rest;
        block->next = rest;
        block->size = static_cast<int>(needed);
    }
    block->tag = 1;
    block->id = ZONE_ID;
    int32_t trailer = ZONE_ID;
    // Sits in the last four bytes of the final size, so it has to be written after any split.
    std::memcpy(reinterpret_cast<uint8_t *>(block) + block->size - 4, &trailer, 4);
    // The next search starts behind this block; the rover may rest on a used block or on the list
    // head.
    zone_main->rover = block->next;
    return block + 1;
}

void Z_CheckHeap() {
    zone_block *head = &zone_main->blocklist;
    for (zone_block *block = head->next; block != head; block = block->next) {
        uint8_t *end = reinterpret_cast<uint8_t *>(block) + block->size;
        if (block->next == head) {
            // The last block must close the zone, or a damaged size would reach past it.
            if (end != ZoneEnd())
                System_Error("Z_CheckHeap: block size does not touch the next block");
            break;
        }
        if (end != reinterpret_cast<uint8_t *>(block->next))
            System_Error("Z_CheckHeap: block size does not touch the next block");
        if (block->next->prev != block)
            System_Error("Z_CheckHeap: next block doesn't have proper back link");
        // ReleaseBlock merges free neighbours at once, so two in a row mean a damaged list.
        if (!block->tag && !block->next->tag)
            System_Error("Z_CheckHeap: two consecutive free blocks");
    }
}

void *Z_Malloc(int size) {
    // Walks the whole zone on each call, so damage shows up at the next allocation, at a cost that
    // grows with the number of blocks.
    Z_CheckHeap();
    void *data = Z_TryAlloc(size);
    if (!data)
        System_Error("Z_Malloc: failed on allocation of %d bytes", size);
    std::memset(data, 0, static_cast<size_t>(size));
    return data;
}

// Marks the block free and merges it with free neighbours.
static void ReleaseBlock(zone_block *block) {
    block->tag = 0;
    zone_block *other = block->prev;
    if (!other->tag) {
        other->size += block->size;
        other->next = block->next;
        other->next->prev = other;
        // The rover must not stay on a header that has just been swallowed by its neighbour.
        if (block == zone_main->rover)
            zone_main->rover = other;
        // Carries on with the joined block, so a free block on the other side merges as well and
        // three can become one.
        block = other;
    }
    other = block->next;
    if (!other->tag) {
        block->size += other->size;
        block->next = other->next;
        block->next->prev = block;
        if (other == zone_main->rover)
            zone_main->rover = block;
    }
}

void Z_Free(void *pointer) {
    if (!pointer)
        System_Error("Z_Free: NULL pointer");
    zone_block *block = ZoneBlockOf(pointer);
    if (!block || block->id != ZONE_ID)
        System_Error("Z_Free: freed a pointer without ZONEID");
    // A released block keeps tag 0, which is how a second free of the same pointer is noticed.
    if (block->tag == 0)
        System_Error("Z_Free: freed a freed pointer");
    ReleaseBlock(block);
}

void *Z_Realloc(void *pointer, int size) {
    if (!pointer)
        return Z_Malloc(size);
    zone_block *block = ZoneBlockOf(pointer);
    if (!block || block->id != ZONE_ID)
        System_Error("Z_Realloc: realloced a pointer without ZONEID");
    if (block->tag == 0)
        System_Error("Z_Realloc: realloced a freed pointer");

    // The usable size without header and trailer. Rounding or an unsplit remainder can make it
    // larger than what was once asked for.
    int old_capacity = block->size - static_cast<int>(sizeof(zone_block)) - 4;
    size_t kept = static_cast<size_t>(size < 0 ? 0 : std::min(size, old_capacity));
    // The new placement may write headers inside the old span, so the contents go aside first.
    uint8_t small[256];
    uint8_t *saved = kept <= sizeof(small) ? small : static_cast<uint8_t *>(std::malloc(kept));
    if (!saved)
        System_Error("Z_Realloc: failed on allocation of %d bytes", size);
    std::memcpy(saved, pointer, kept);

    // Released before the new search, so the old place and its free neighbours can serve the
    // larger size.
    ReleaseBlock(block);
    uint8_t *data = static_cast<uint8_t *>(Z_TryAlloc(size));
    // The old block is already gone here, so failure is an error and not a null result. A negative
    // size ends here too.
    if (!data) {
        if (saved != small)
            std::free(saved);
        System_Error("Z_Realloc: failed on allocation of %d bytes", size);
    }
    std::memcpy(data, saved, kept);
    // Bytes beyond the copied part are cleared, in line with the zeroed memory from Z_Malloc.
    if (static_cast<size_t>(size) > kept)
        std::memset(data + kept, 0, static_cast<size_t>(size) - kept);
    if (saved != small)
        std::free(saved);
    return data;
}

char *Z_CopyString(const char *text) {
    size_t length = std::strlen(text) + 1;
    char *copy = static_cast<char *>(Z_Malloc(static_cast<int>(length)));
    std::memcpy(copy, text, length);
    return copy;
}

// Applies the same tests as Z_CheckHeap but prints what it finds and goes on, so a damaged zone
// can still be listed.
void Z_PrintZone() {
    zone_block *head = &zone_main->blocklist;
    Con_WriteLine("zone size: %d  location: %p", zone_main->size, static_cast<void *>(zone_main));
    for (zone_block *block = head->next; block != head; block = block->next) {
        Con_WriteLine("block:%p    size:%7i    tag:%3d", static_cast<void *>(block), block->size, block->tag);
        if (block->next == head)
            break;
        if (reinterpret_cast<uint8_t *>(block) + block->size != reinterpret_cast<uint8_t *>(block->next))
            Con_WriteLine("ERROR: block size does not touch the next block");
        if (block->next->prev != block)
            Con_WriteLine("ERROR: next block doesn't have proper back link");
        if (!block->tag && !block->next->tag)
            Con_WriteLine("ERROR: two consecutive free blocks");
    }
}

// ---- Start-up

// A switch's value in KB as a byte count: its leading number (none reads as 0), refused
// with a clear text when it is negative or its bytes would not fit a 32-bit size.
static int KilobytesArgument(int index) {
    const char *text = com_argv[index + 1];
    long long kilobytes = std::strtoll(text, nullptr, 10);
    // The limit is 2097151 KB, the largest count whose bytes fit an int. A number too long for
    // strtoll saturates and is refused as well.
    constexpr long long most = INT32_MAX / 1024;
    if (kilobytes < 0 || kilobytes > most)
        System_Error("Memory_Init: %s %s is not a size in KB from 0 to %lld", com_argv[index], text, most);
    return static_cast<int>(kilobytes * 1024);
}

void Memory_Init() {
    int heap_size = is_dedicated_server ? 0x8000000 : 0x20000000;
    int index = COM_ArgIndex("-heapsize");
    // Without a value after it, -heapsize is ignored and the default stays, whereas -zone without
    // one is an error.
    if (index && index + 1 < com_argc)
        heap_size = KilobytesArgument(index);

    std::free(memory_heap_base);  // only when started again (tests)
    memory_heap_base = nullptr;
    // Asks for at least one byte, so a null result means failure even for a heap of size 0.
    void *heap = std::malloc(heap_size > 0 ? static_cast<size_t>(heap_size) : 1);
    if (!heap)
        System_Error("Not enough memory free; check disk space");
    memory_heap_base = heap;
    memory_heap_size = heap_size;

    hunk_base = static_cast<uint8_t *>(heap);
    hunk_size = heap_size;
    hunk_low_used = hunk_high_used = 0;
    hunk_temp_mark = hunk_temp_active = 0;
    // Until the zone is built, ZoneBlockOf answers null for every pointer.
    zone_main = nullptr;
    // Must come before the first hunk allocation, which already calls into the cache.
    Cache_Init();

    int zone_size = 0x800000;
    index = COM_ArgIndex("-zone");
    if (index) {
        if (index + 1 >= com_argc)
            System_Error("Memory_Init: you must specify a size in KB after -zone");
        zone_size = KilobytesArgument(index);
    }
    // The zone's own record and one free block must lie inside it, however small the request.
    if (zone_size < ZONE_SMALLEST)
        zone_size = ZONE_SMALLEST;
    // The zone is the first low block, so freeing to a low mark of 0 would wipe it too. A heap too
    // small for it ends in Hunk_Alloc's error.
    zone_main = static_cast<zone_heap *>(Hunk_Alloc(zone_size, "zone"));
    zone_main_size = zone_size;
    Z_ClearZone(zone_main, zone_size);
}
