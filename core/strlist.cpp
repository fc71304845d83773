// Core library: string lists and the doubly linked list
#include "core/strlist.h"

#include <strings.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/heapstring.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "core/textrules.h"

// Keeps singly linked lists of texts and a doubly linked list of caller-owned nodes. Text lists
// are changed through the address of the head pointer, so an insert works the same on an empty
// list. Sorted inserts go through LinkSorted and appends through TailLink; List_FindSorted stops
// early and so depends on the sorted order, which an append can break. Nodes made here start
// zeroed, so next, path and extra stay null until set and List_Free can release a node that has
// only its text.
static Core_ListNode *NewNode(char *owned_text) {
    auto *node = static_cast<Core_ListNode *>(std::calloc(1, sizeof(Core_ListNode)));
    node->text = owned_text;
    return node;
}

static char *LowerCopy(const char *text) {
    return String_ToLower(core_hooks.strdup(text));
}

// Before the first node that sorts above it, after every node it does not sort below,
// except that a text equal to the head goes straight after the head.
static void LinkSorted(Core_ListNode **list, Core_ListNode *node) {
    // A text that sorts below the head, or an empty list, needs the caller's pointer changed; the
    // other cases link behind an existing node.
    Core_ListNode *head = *list;
    if (!head || strcasecmp(node->text, head->text) < 0) {
        node->next = head;
        *list = node;
        return;
    }
    Core_ListNode *at = head;
    // Stops at the first later node whose text is equal or greater: with a, c, c a new c lands
    // right after a, ahead of the other two. The search starts behind the head, so a new a goes
    // second.
    while (at->next && strcasecmp(node->text, at->next->text) > 0)
        at = at->next;
    node->next = at->next;
    at->next = node;
}

// Compares case exactly and walks to the end, because texts that differ only in case count as
// equal in the sort order and may stand side by side.
static bool HasExactText(const Core_ListNode *list, const char *text) {
    for (; list; list = list->next)
        if (std::strcmp(list->text, text) == 0)
            return true;
    return false;
}

// Returns the address of the null link that ends the list. For an empty list that is the head
// pointer itself, so callers can store through it with no special case.
static Core_ListNode **TailLink(Core_ListNode **list) {
    while (*list)
        list = &(*list)->next;
    return list;
}

int List_AddSorted(Core_ListNode **list, const char *text) {
    LinkSorted(list, NewNode(LowerCopy(text)));
    return 1;
}

int List_AddSortedUnique(Core_ListNode **list, const char *text) {
    if (HasExactText(*list, text))
        return 0;
    return List_AddSorted(list, text);
}

// The formatted text is a temporary: the list stores its own copy, so it is freed here whether or
// not a node was added. A failed format returns 0, the same as a duplicate.
int List_AddSortedUniqueFormat(Core_ListNode **list, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = String_FormatAllocV(0, nullptr, nullptr, format, args);
    va_end(args);
    if (!text)
        return 0;
    int added = List_AddSortedUnique(list, text);
    Core_Free(text);
    return added;
}

// Returns the new node, still owned by the list, so the caller can fill its other fields, or null
// when the exact text is already there. Foo and foo can both be stored.
Core_ListNode *List_AddSortedKeepCase(Core_ListNode **list, const char *text) {
    if (HasExactText(*list, text))
        return nullptr;
    Core_ListNode *node = NewNode(core_hooks.strdup(text));
    LinkSorted(list, node);
    return node;
}

void List_Append(Core_ListNode **list, const char *text) {
    *TailLink(list) = NewNode(LowerCopy(text));
}

// Copies length bytes unchanged, zeros included, and adds a terminator. The returned pointer is
// the node's own text, so it is gone after List_Free. With length 0 data is not read.
char *List_AppendCopy(Core_ListNode **list, const void *data, size_t length) {
    auto *copy = static_cast<char *>(core_hooks.malloc(length + 1));
    if (length)
        std::memcpy(copy, data, length);
    copy[length] = 0;
    *TailLink(list) = NewNode(copy);
    return copy;
}

// The node's next is left as it is, so a whole chain can be joined on; it must be null or lead to
// a proper end. The list takes over ownership.
void List_AppendNode(Core_ListNode **list, Core_ListNode *node) {
    *TailLink(list) = node;
}

void List_Free(Core_ListNode **list) {
    Core_ListNode *node = *list;
    while (node) {
        // Read before the node is freed, since the link lives inside it.
        Core_ListNode *next = node->next;
        Core_Free(node->text);
        Core_Free(node->path);
        Core_Free(node->extra);
        Core_Free(node);
        node = next;
    }
    *list = nullptr;
}

// Keeps the input order and gives one node per line, empty ones included: "A\n" yields "a" and "".
// The work is done on a private copy because lines are cut and trimmed in place.
Core_ListNode *List_FromLines(const char *text) {
    char *copy = core_hooks.strdup(text);
    Core_ListNode *list = nullptr;
    Core_ListNode **tail = &list;
    char *line = copy;
    for (;;) {
        char *end = std::strchr(line, '\n');
        if (end)
            *end = 0;
        // Runs after the newline has become a terminator, so it touches this line alone. The
        // result is ignored because the trimming happens in place.
        String_Trim(String_BlankControlChars(line));
        *tail = NewNode(LowerCopy(line));
        tail = &(*tail)->next;
        if (!end)
            break;
        line = end + 1;
    }
    Core_Free(copy);
    return list;
}

// A length of 0 means the whole text; otherwise reading ends at length or at the terminator,
// whichever comes first. Case and blanks are kept, unlike in List_FromLines.
Core_ListNode *List_FromTextLines(const char *text, size_t length) {
    size_t limit = length ? strnlen(text, length) : std::strlen(text);
    Core_ListNode *list = nullptr;
    Core_ListNode **tail = &list;
    auto add = [&](const char *start, size_t count) {
        auto *node = static_cast<Core_ListNode *>(std::calloc(1, sizeof(Core_ListNode)));
        node->text = strndup(start, count);
        *tail = node;
        tail = &node->next;
    };
    size_t line_start = 0;
    for (size_t i = 0; i < limit; i++) {
        if (text[i] != '\n')
            continue;
        size_t count = i - line_start;
        // The count test keeps text[i - 1] inside the current line; an empty line has no character
        // to look at.
        if (count && text[i - 1] == '\r')
            count--;
        add(text + line_start, count);
        line_start = i + 1;
    }
    // A final newline adds no empty line: "a\n" gives one node. Empty text still gives one empty
    // node.
    if (line_start < limit || limit == 0)
        add(text + line_start, limit - line_start);
    return list;
}

// The result is sorted, not in input order: "b,a,b" split at ',' gives a, b. Empty pieces are
// stored too.
Core_ListNode *List_FromSplit(const char *text, int separator) {
    char *copy = core_hooks.strdup(text);
    Core_ListNode *list = nullptr;
    char *piece = copy;
    for (;;) {
        char *end = piece;
        while (*end && *end != static_cast<char>(separator))
            end++;
        // Must be noted before the separator is overwritten with a terminator, or each piece would
        // look like the last.
        bool last = *end == 0;
        *end = 0;
        List_AddSortedUnique(&list, piece);
        if (last)
            break;
        piece = end + 1;
    }
    Core_Free(copy);
    return list;
}

Core_ListNode *List_FromNameChain(const Core_ListNode *chain, const char *filter) {
    Core_ListNode *list = nullptr;
    for (; chain; chain = chain->next) {
        if (!chain->text || (filter && !String_MatchFilter(chain->text, filter)))
            continue;
        List_AddSortedUnique(&list, chain->text);
    }
    return list;
}

// Ignores case. A text that sorts above the wanted one ends the search, so on an unsorted list a
// match further on would be missed.
Core_ListNode *List_FindSorted(const Core_ListNode *list, const char *text) {
    for (; list; list = list->next) {
        int order = strcasecmp(list->text, text);
        if (order == 0)
            return const_cast<Core_ListNode *>(list);
        if (order > 0)
            break;
    }
    return nullptr;
}

int List_ContainsSorted(const Core_ListNode *list, const char *text) {
    return List_FindSorted(list, text) != nullptr;
}

int List_Count(const Core_ListNode *list) {
    int count = 0;
    for (; list; list = list->next)
        count++;
    return count;
}

// Counts from 0; a negative n or one past the end gives null.
Core_ListNode *List_Nth(const Core_ListNode *list, int n) {
    if (n < 0)
        return nullptr;
    for (; list && n > 0; n--)
        list = list->next;
    return const_cast<Core_ListNode *>(list);
}

// Returns 0 for equal lists, else the 1-based position of the first difference, not an order: a, b
// against a gives 2. Case matters.
int List_Compare(const Core_ListNode *a, const Core_ListNode *b) {
    for (int position = 1;; position++, a = a->next, b = b->next) {
        if (!a && !b)
            return 0;
        if (!a || !b || std::strcmp(a->text, b->text) != 0)
            return position;
    }
}

// Measures first, then copies, so the filter must give the same answer in both passes or the
// buffer size is wrong. The caller frees the result with free, also when nothing passed and it is
// empty.
char *List_Join(const Core_ListNode *list, const char *separator, const char *filter) {
    auto passes = [filter](const Core_ListNode *node) {
        return !filter || String_MatchFilter(node->text, filter);
    };
    size_t separator_length = separator ? std::strlen(separator) : 0;
    size_t total = 0;
    int count = 0;
    for (const Core_ListNode *node = list; node; node = node->next)
        if (passes(node)) {
            total += std::strlen(node->text);
            count++;
        }
    if (count == 0)
        return strdup("");
    // For a, bc, d with ", " this is 4 + 2 * 2 = 8, plus one byte for the terminator. count is at
    // least 1 here.
    total += separator_length * static_cast<size_t>(count - 1);
    auto *joined = static_cast<char *>(std::malloc(total + 1));
    char *out = joined;
    bool first = true;
    for (const Core_ListNode *node = list; node; node = node->next) {
        if (!passes(node))
            continue;
        if (!first && separator_length) {
            std::memcpy(out, separator, separator_length);
            out += separator_length;
        }
        first = false;
        size_t length = std::strlen(node->text);
        std::memcpy(out, node->text, length);
        out += length;
    }
    *out = 0;
    return joined;
}

void List_Print(const Core_ListNode *list, int (*printer)(const char *format, ...)) {
    for (int index = 0; list; list = list->next, index++)
        printer("%d: %s", index, list->text);
}

// Overwrites both links, so the node must not be in a list at the time.
void DList_Append(Core_DList *list, Core_DListNode *node) {
    node->next = nullptr;
    node->prev = list->last;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
}

// The node must belong to this list: a missing neighbour is taken to mean it is an end, and first
// or last is changed to match. The links are cleared so it can be added again; its memory stays
// with the caller.
void DList_Remove(Core_DList *list, Core_DListNode *node) {
    if (node->prev)
        node->prev->next = node->next;
    else
        list->first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->last = node->prev;
    node->prev = nullptr;
    node->next = nullptr;
}

void DList_InsertSorted(Core_DList *list, Core_DListNode *node) {
    const char *name = node->name ? node->name : "";
    Core_DListNode *at = list->first;
    // Passing over equal names keeps them in the order they were inserted.
    while (at && strcasecmp(at->name ? at->name : "", name) <= 0)
        at = at->next;
    if (!at) {
        DList_Append(list, node);
        return;
    }
    node->next = at;
    node->prev = at->prev;
    if (at->prev)
        at->prev->next = node;
    else
        list->first = node;
    at->prev = node;
}
