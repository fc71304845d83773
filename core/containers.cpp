// Core library: tracked allocator, pointer array and growing buffer
#include "core/containers.h"

#include <cstdlib>
#include <cstring>

#include "core/hooks.h"
#include "core/strings.h"

// Provides an allocator that records its blocks in a linked list, a growing array of pointers and
// a growing byte buffer. Each tracked block has a separate record with its name and size; Track
// creates the record, FindBlock finds it again by walking the list, and Link and Unlink keep the
// list, count and total in step. MemChain_Create puts these routines into a function table, so
// callers can work through the allocator alone. The array and the buffer are independent of the
// tracking and use the C heap for their storage.
static_assert(offsetof(MemChain_Block, link) == 0, "MemChain_BlockOf casts a node to its block");

static void Link(MemChain_List *list, MemChain_Block *block) {
    DList_Append(&list->blocks, &block->link);
    list->count++;
    list->total = static_cast<int>(list->total + block->size);
}

// Subtracts the size stored in the record, so it must run before block->size is changed.
static void Unlink(MemChain_List *list, MemChain_Block *block) {
    DList_Remove(&list->blocks, &block->link);
    list->count--;
    list->total = static_cast<int>(list->total - block->size);
}

// A linear search, so freeing or resizing costs time in proportion to the live blocks. Callers
// need no null check on the result, because an unknown pointer ends in Core_Fatal.
static MemChain_Block *FindBlock(Core_Allocator *allocator, const void *data) {
    for (MemChain_Block *block = MemChain_BlockOf(allocator->list->blocks.first); block;
         block = MemChain_BlockOf(block->link.next))
        if (block->data == data)
            return block;
    Core_Fatal("Missing Link");
}

// Links the caller's block under a new record; a failed allocation (data null) links nothing.
static void *Track(Core_Allocator *allocator, void *data, uint64_t size, const char *name) {
    if (!data)
        return nullptr;
    auto *block = static_cast<MemChain_Block *>(core_hooks.malloc(sizeof(MemChain_Block)));
    if (!block) {
        // Without a record the block could not be found or freed later, so it is given back and
        // the whole allocation fails.
        Core_Free(data);
        return nullptr;
    }
    String_Copy(block->name, name ? name : "", sizeof(block->name));
    // The node's name points into the record itself, so the record must stay at its address while
    // linked.
    block->link.name = block->name;
    block->size = size;
    block->data = data;
    Link(allocator->list, block);
    return data;
}

void *MemChain_Malloc(Core_Allocator *allocator, size_t size, const char *name) {
    return Track(allocator, core_hooks.malloc(size), size, name);
}

void *MemChain_Calloc(Core_Allocator *allocator, size_t count, size_t size, const char *name) {
    return Track(allocator, core_hooks.calloc(count, size), static_cast<uint64_t>(count) * size, name);
}

char *MemChain_Strdup(Core_Allocator *allocator, const char *text, const char *name) {
    return static_cast<char *>(Track(allocator, core_hooks.strdup(text), std::strlen(text) + 1, name));
}

void *MemChain_MemDup(Core_Allocator *allocator, const void *source, size_t size, const char *name) {
    void *data = core_hooks.malloc(size);
    // A size of 0 skips the copy, so source is not read then.
    if (data && size)
        std::memcpy(data, source, size);
    return Track(allocator, data, size, name);
}

void *MemChain_Realloc(Core_Allocator *allocator, void *data, size_t size, const char *name) {
    // Null is not in the list, so unlike the C realloc this does not accept null as a request for
    // a new block; it ends in Core_Fatal.
    MemChain_Block *block = FindBlock(allocator, data);
    // Never size 0: that would free the block behind the list's back.
    void *resized = std::realloc(data, size ? size : 1);
    if (!resized)
        return nullptr;  // the old block stays valid and listed
    // Unlinking first takes the old size off the total, and linking again adds the new one: with a
    // total of 100, a block going from 40 to 60 gives 60, then 120. It also moves the block to the
    // end of the list.
    Unlink(allocator->list, block);
    String_Copy(block->name, name ? name : "", sizeof(block->name));
    block->size = size;
    block->data = resized;
    Link(allocator->list, block);
    return resized;
}

int MemChain_Free(Core_Allocator *allocator, void *data) {
    if (!data)
        return 0;
    // The record has to be found and unlinked while its data pointer still identifies it; then
    // both the caller's block and the record are freed.
    MemChain_Block *block = FindBlock(allocator, data);
    Unlink(allocator->list, block);
    Core_Free(block->data);
    Core_Free(block);
    return 0;
}

int MemChain_FreeAll(Core_Allocator *allocator) {
    MemChain_List *list = allocator->list;
    for (MemChain_Block *block = MemChain_BlockOf(list->blocks.first); block;) {
        // The next node is read before the record that holds it is freed.
        MemChain_Block *next = MemChain_BlockOf(block->link.next);
        Core_Free(block->data);
        Core_Free(block);
        block = next;
    }
    // Resetting the list at once replaces unlinking block by block and leaves the allocator ready
    // for new allocations.
    list->blocks = Core_DList{};
    list->count = 0;
    list->total = 0;
    return 0;
}

int MemChain_Destroy(Core_Allocator *allocator) {
    // The blocks are reached through the list and the list through the allocator, so they are
    // freed in that order.
    MemChain_FreeAll(allocator);
    Core_Free(allocator->list);
    Core_Free(allocator);
    return 0;
}

Core_Allocator *MemChain_Create() {
    auto *allocator = static_cast<Core_Allocator *>(core_hooks.calloc(1, sizeof(Core_Allocator)));
    if (!allocator)
        return nullptr;
    allocator->list = static_cast<MemChain_List *>(core_hooks.calloc(1, sizeof(MemChain_List)));
    if (!allocator->list)
        return static_cast<Core_Allocator *>(Core_Free(allocator));
    allocator->name = "memchain";
    allocator->destroy = MemChain_Destroy;
    allocator->malloc = MemChain_Malloc;
    allocator->calloc = MemChain_Calloc;
    allocator->strdup = MemChain_Strdup;
    allocator->free = MemChain_Free;
    allocator->realloc = MemChain_Realloc;
    allocator->memdup = MemChain_MemDup;
    allocator->free_all = MemChain_FreeAll;
    return allocator;
}

void *PtrArray_Add(Core_PtrArray **array, void *item) {
    if (!*array) {
        *array = static_cast<Core_PtrArray *>(std::calloc(1, sizeof(Core_PtrArray)));
        if (!*array)
            return nullptr;
    }
    Core_PtrArray *a = *array;
    // Rounds up to a multiple of 16 with room for the new item and the null slot. Counts 0 to 14
    // give 16; count 15 gives 32, since a 16th item would leave no null slot.
    int capacity = (a->count + 17) & ~15;  // always above count + 1: a null slot follows the items
    if (capacity != a->capacity) {
        auto *items = static_cast<void **>(std::realloc(a->items, capacity * sizeof(void *)));
        if (!items)
            return nullptr;
        // realloc leaves the added slots undefined; clearing them keeps the null slot behind the
        // items.
        for (int i = a->capacity; i < capacity; i++)
            items[i] = nullptr;
        a->items = items;
        a->capacity = capacity;
    }
    a->items[a->count++] = item;
    return item;
}

const char *PtrArray_AddString(Core_PtrArray **array, const char *text) {
    return static_cast<const char *>(PtrArray_Add(array, const_cast<char *>(text)));
}

float *PtrArray_AddFloat(Core_PtrArray **array, float value) {
    // The array holds pointers, so the value gets its own heap copy, which PtrArray_FreeAll can
    // release. If the array cannot take it, the copy is freed here.
    void *block = Core_MemDup(&value, sizeof(value));
    if (block && !PtrArray_Add(array, block))
        block = Core_Free(block);
    return static_cast<float *>(block);
}

void PtrArray_ForEach(Core_PtrArray **array, PtrArray_Function function) {
    const Core_PtrArray *a = *array;
    if (!a)
        return;
    for (int i = 0; i < a->count && a->items[i]; i++)
        function(a->items[i]);
}

void PtrArray_ForEachReverse(Core_PtrArray **array, PtrArray_Function function) {
    const Core_PtrArray *a = *array;
    if (!a)
        return;
    for (int i = a->count - 1; i >= 0 && a->items[i]; i--)
        function(a->items[i]);
}

int PtrArray_Destroy(Core_PtrArray **array, PtrArray_Function function) {
    Core_PtrArray *a = *array;
    if (!a)
        return 0;
    // Runs while the array is still intact. Afterwards the owner's pointer refers to freed memory
    // and must be set to null before PtrArray_Add is used on it again.
    PtrArray_ForEachReverse(array, function);
    std::free(a->items);
    std::free(a);
    return 0;
}

// Wraps Core_Free, which yields a value, in the void signature the array callbacks have.
static void FreeItem(void *item) {
    Core_Free(item);
}

int PtrArray_FreeAll(Core_PtrArray **array) {
    return PtrArray_Destroy(array, FreeItem);
}

int Buffer_Reserve(void **data, size_t extra, size_t used, size_t *capacity_bytes, size_t *capacity_units,
                   size_t unit) {
    // An unsigned sum smaller than one of its parts has wrapped.
    if (used + extra < used)
        return 0;
    // Strictly less, so that one byte stays free behind the data. With 1000 used of 1024, 23 more
    // fit; 24 more make 1024 / 1024 + 1 = 2 units, or 2048 bytes.
    if (used + extra < *capacity_bytes)
        return 1;
    size_t units = (used + extra) / unit + 1;
    if (units > SIZE_MAX / unit)
        return 0;
    size_t bytes = units * unit;
    auto *grown = static_cast<unsigned char *>(std::realloc(*data, bytes));
    if (!grown)
        return 0;
    // Clears just the added part. The first buffer must come zeroed from the caller for the bytes
    // behind its data to be zero.
    if (bytes > *capacity_bytes)
        std::memset(grown + *capacity_bytes, 0, bytes - *capacity_bytes);
    *data = grown;
    *capacity_bytes = bytes;
    *capacity_units = units;
    return 1;
}

int Core_FreeIndirect(void **variable) {
    // The caller's variable keeps its old value and must not be used as a pointer afterwards.
    if (*variable)
        std::free(*variable);
    return 0;
}

int Core_Identity(int n) {
    return n;
}
