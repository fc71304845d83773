// Engine foundation: the data cache in the free space between the hunk's two ends
#pragma once

#include <cstdint>

// The owner's handle: null while nothing is cached. Ask Cache_Fetch before every use.
struct cache_handle {
    void *data;
};

// In front of every cached data block.
struct cache_block {
    int32_t size;  // whole block, header included
    cache_handle *user;
    char name[32];
    cache_block *prev, *next;          // all blocks in address order, through the cache head
    cache_block *lru_prev, *lru_next;  // all blocks in order of use; head.lru_next is the newest
};
static_assert(sizeof(cache_block) % 16 == 0);

extern cache_block cache_head;

// Taken while a block is moved or evicted, so that the audio thread never reads one meanwhile.
// Both default to doing nothing; the sound module fills them with its device lock.
struct Cache_Hooks {
    void (*lock)();
    void (*unlock)();
};
extern Cache_Hooks cache_hooks;

void Cache_Init();
void *Cache_Alloc(cache_handle *user, int size, const char *name);
void *Cache_Fetch(cache_handle *user);
void Cache_Free(cache_handle *user);
void Cache_Flush_f();  // handler of the flush command
void Cache_PrintSize();
void Cache_PrintBlocks();

// The hunk calls these after it has grown, with its new low or high use.
void Cache_FreeLow(int new_low_used);
void Cache_FreeHigh(int new_high_used);
