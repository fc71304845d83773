// Engine foundation: the hunk (one heap block filled from both ends) and the zone heap inside it
#pragma once

#include <cstddef>
#include <cstdint>

// Hunk state. Low blocks lie from the base upward, high blocks from the end downward; the data
// cache lives in the free space between the two ends.
extern uint8_t *hunk_base;
extern int hunk_size;
extern int hunk_low_used;    // the low mark
extern int hunk_high_used;   // the high mark
extern int hunk_temp_mark;   // the high mark before the live temporary block
extern int hunk_temp_active;

// The heap block as taken at start-up (the server prints its size).
extern void *memory_heap_base;
extern int memory_heap_size;

// At the start of every hunk block.
struct hunk_header {
    int32_t sentinel;  // HUNK_SENTINEL
    int32_t size;      // whole block, header included
    char name[24];
};
static_assert(sizeof(hunk_header) == 32);

inline constexpr int32_t HUNK_SENTINEL = 0x1DF001ED;
inline constexpr int32_t ZONE_ID = 0x1D4A11;

// At the start of every zone block; the last 4 bytes of a block in use repeat the zone id.
struct zone_block {
    int32_t size;  // whole block, header and trailer included
    int32_t tag;   // 0 free, 1 in use
    int32_t id;    // ZONE_ID
    int32_t pad;
    zone_block *next, *prev;  // circular, in address order, through the list head
};
static_assert(sizeof(zone_block) == 32);

// At the start of the zone's hunk block.
struct zone_heap {
    int32_t size;          // not maintained
    zone_block blocklist;  // list head: size 0, tag 1, so it is never chosen
    zone_block *rover;     // where the next search starts
};

// The smallest zone: its record and one empty free block (header and trailer).
inline constexpr int ZONE_SMALLEST =
    static_cast<int>(sizeof(zone_heap) + ((sizeof(zone_block) + 4 + 7) & ~std::size_t{7}));

extern zone_heap *zone_main;
extern int zone_main_size;  // bytes of the zone's hunk block

// Takes the heap (-heapsize, default 512 MB or 128 MB dedicated), sets up the hunk and the
// cache and carves the zone (-zone, default 8 MB). A second call starts over with a fresh heap.
void Memory_Init();

void *Hunk_Alloc(int size, const char *name);
void *Hunk_TryAlloc(int size, const char *name);  // null when it does not fit: for sizes read from files
void *Hunk_AllocUnnamed(int size);
char *Hunk_CopyString(const char *text, const char *name);
int Hunk_GetLowMark();
void Hunk_FreeToLowMark(int mark);
void *Hunk_HighAllocName(int size, const char *name);  // null when it does not fit
void *Hunk_TempAlloc(int size);  // valid until the next high-side operation
int Hunk_GetHighMark();
void Hunk_FreeToHighMark(int mark);
void Hunk_Check();
void Hunk_PrintBlocks(int every_block);
// Handler of hunk_print: argument_count includes the command word; first_argument is the
// argument after it (an empty text when there is none).
struct Core_LineTokens;
struct command_row;
extern const command_row memory_commands[];  // hunk_print (owner Memory_Init), flush (owner Cache_Init)
void Hunk_Print_f(Core_LineTokens *args);

void *Z_Malloc(int size);  // never null
void Z_Free(void *pointer);
void *Z_Realloc(void *pointer, int size);
char *Z_CopyString(const char *text);
void Z_CheckHeap();
void Z_PrintZone();
