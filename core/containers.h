// Core library: tracked allocator, pointer array and growing buffer
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strlist.h"

// One allocation of the tracked allocator; the list is ordered by when each block was last linked.
struct MemChain_Block {
    Core_DListNode link;  // first member, so a list node is its block
    char name[32];
    uint64_t size;  // bytes asked for
    void *data;     // the caller's block
};

struct MemChain_List {
    Core_DList blocks;
    int count;
    int total;  // bytes of every block
};

// The block a node of the list belongs to; null for null.
inline MemChain_Block *MemChain_BlockOf(Core_DListNode *node) {
    return reinterpret_cast<MemChain_Block *>(node);
}

struct Core_Allocator {
    const char *name;
    int (*destroy)(Core_Allocator *allocator);
    void *(*malloc)(Core_Allocator *allocator, size_t size, const char *name);
    void *(*calloc)(Core_Allocator *allocator, size_t count, size_t size, const char *name);
    char *(*strdup)(Core_Allocator *allocator, const char *text, const char *name);
    int (*free)(Core_Allocator *allocator, void *data);
    void *(*realloc)(Core_Allocator *allocator, void *data, size_t size, const char *name);
    void *(*memdup)(Core_Allocator *allocator, const void *source, size_t size, const char *name);
    int (*free_all)(Core_Allocator *allocator);
    MemChain_List *list;
};

// Blocks and records come from the hook record; a pointer it did not make is fatal ("Missing Link").
Core_Allocator *MemChain_Create();
void *MemChain_Malloc(Core_Allocator *allocator, size_t size, const char *name);
void *MemChain_Calloc(Core_Allocator *allocator, size_t count, size_t size, const char *name);
char *MemChain_Strdup(Core_Allocator *allocator, const char *text, const char *name);
void *MemChain_MemDup(Core_Allocator *allocator, const void *source, size_t size, const char *name);
void *MemChain_Realloc(Core_Allocator *allocator, void *data, size_t size, const char *name);
int MemChain_Free(Core_Allocator *allocator, void *data);
int MemChain_FreeAll(Core_Allocator *allocator);
int MemChain_Destroy(Core_Allocator *allocator);

// A growable list of pointers; the owner keeps a pointer to it, null meaning no array yet.
// The used slots are always followed by a null slot.
struct Core_PtrArray {
    int capacity;
    int count;
    void **items;
};

using PtrArray_Function = void (*)(void *item);

void *PtrArray_Add(Core_PtrArray **array, void *item);
const char *PtrArray_AddString(Core_PtrArray **array, const char *text);  // not copied
float *PtrArray_AddFloat(Core_PtrArray **array, float value);
void PtrArray_ForEach(Core_PtrArray **array, PtrArray_Function function);         // stops at a null item
void PtrArray_ForEachReverse(Core_PtrArray **array, PtrArray_Function function);  // stops at a null item
int PtrArray_Destroy(Core_PtrArray **array, PtrArray_Function function);  // last to first; keeps *array
int PtrArray_FreeAll(Core_PtrArray **array);

// Makes room for extra bytes after used ones, in whole units, so a zero byte always follows them.
// Returns 0, changing nothing, when the size does not fit or the memory is not there.
int Buffer_Reserve(void **data, size_t extra, size_t used, size_t *capacity_bytes, size_t *capacity_units,
                   size_t unit);

int Core_FreeIndirect(void **variable);
int Core_Identity(int n);
