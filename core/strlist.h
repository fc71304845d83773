// Core library: string lists and the doubly linked list
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/common.h"

// One node of a string list; a list is a pointer to its first node, null when empty.
// The node owns text, path and extra; List_Free releases them with the node.
struct Core_ListNode {
    Core_ListNode *next;
    char *text;
    int64_t user_value;  // the owner's; no list routine reads or writes it
    char *path;          // full path for folder listings, else null
    void *extra;
};

// Sorted lists are in caseless order; equal texts go after the first of their equals.
int List_AddSorted(Core_ListNode **list, const char *text);  // stores a lower-cased copy
int List_AddSortedUnique(Core_ListNode **list, const char *text);
int List_AddSortedUniqueFormat(Core_ListNode **list, const char *format, ...) PELL_PRINTF(2, 3);
Core_ListNode *List_AddSortedKeepCase(Core_ListNode **list, const char *text);
void List_Append(Core_ListNode **list, const char *text);  // stores a lower-cased copy
char *List_AppendCopy(Core_ListNode **list, const void *data, size_t length);
void List_AppendNode(Core_ListNode **list, Core_ListNode *node);
void List_Free(Core_ListNode **list);

Core_ListNode *List_FromLines(const char *text);
Core_ListNode *List_FromTextLines(const char *text, size_t length);
Core_ListNode *List_FromSplit(const char *text, int separator);
Core_ListNode *List_FromNameChain(const Core_ListNode *chain, const char *filter);

int List_ContainsSorted(const Core_ListNode *list, const char *text);
Core_ListNode *List_FindSorted(const Core_ListNode *list, const char *text);
int List_Count(const Core_ListNode *list);
Core_ListNode *List_Nth(const Core_ListNode *list, int n);
int List_Compare(const Core_ListNode *a, const Core_ListNode *b);
char *List_Join(const Core_ListNode *list, const char *separator, const char *filter);
void List_Print(const Core_ListNode *list, int (*printer)(const char *format, ...));

// Doubly linked list of caller-owned nodes. The name is read only by DList_InsertSorted
// (null sorts as the empty text); a node embeds Core_DListNode as its first member.
struct Core_DListNode {
    Core_DListNode *prev;
    Core_DListNode *next;
    const char *name;
};
struct Core_DList {
    Core_DListNode *first;
    Core_DListNode *last;
};

void DList_Append(Core_DList *list, Core_DListNode *node);
void DList_Remove(Core_DList *list, Core_DListNode *node);
void DList_InsertSorted(Core_DList *list, Core_DListNode *node);
