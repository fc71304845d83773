// Tests of the string lists and the doubly linked list
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/strlist.h"

namespace {

// Builds short lists through the list functions and copies their texts into a vector, so that
// order and contents are compared in one step. Many tests keep the head in an OwnedList, which
// hands the list to List_Free at the end of its scope. frees_seen and printed carry what the two
// callbacks observed and are reset just before the call being measured. The last test covers the
// doubly linked list, whose nodes are local variables linked in place.
std::vector<std::string> Texts(const Core_ListNode *list) {
    std::vector<std::string> texts;
    for (; list; list = list->next)
        texts.push_back(list->text);
    return texts;
}

using Texts_t = std::vector<std::string>;

// Frees whatever list it holds when the test ends, also on a failed assertion.
struct OwnedList {
    Core_ListNode *head = nullptr;
    // An empty head is fine here. Keep one OwnedList for each list, since a second holder of the
    // same head would free it again.
    ~OwnedList() { List_Free(&head); }
};

TEST(StringList, SortedInsertionIsCaselessAndLowerCases) {
    OwnedList list;
    for (const char *text : {"Zeta", "alpha", "Beta"})
        EXPECT_EQ(List_AddSorted(&list.head, text), 1);
    EXPECT_EQ(Texts(list.head), (Texts_t{"alpha", "beta", "zeta"}));
}

// A new equal text goes directly behind the first one, so later equals stand in reverse order:
// marks 1, then 1 2, then 1 3 2. The trailing 0 is the "m" node.
TEST(StringList, EqualTextGoesAfterTheFirstOfItsEquals) {
    OwnedList list;
    List_AddSorted(&list.head, "m");
    // Marks each node right after it is added, which works because a new node starts with user
    // value 0. The text check keeps "m" from being marked.
    for (int mark = 1; mark <= 3; mark++) {
        List_AddSorted(&list.head, "a");
        // the node just added is the one with user value 0
        for (Core_ListNode *node = list.head; node; node = node->next)
            if (std::strcmp(node->text, "a") == 0 && node->user_value == 0)
                node->user_value = mark;
    }
    std::vector<int64_t> marks;
    for (Core_ListNode *node = list.head; node; node = node->next)
        marks.push_back(node->user_value);
    EXPECT_EQ(marks, (std::vector<int64_t>{1, 3, 2, 0}));
}

TEST(StringList, UniquenessComparesExactlyAgainstStoredTexts) {
    OwnedList lower;
    EXPECT_EQ(List_AddSortedUnique(&lower.head, "maps"), 1);
    EXPECT_EQ(List_AddSortedUnique(&lower.head, "maps"), 0);
    EXPECT_EQ(Texts(lower.head), (Texts_t{"maps"}));

    // stored lower-cased, so a text with capitals never counts as present
    OwnedList upper;
    EXPECT_EQ(List_AddSortedUnique(&upper.head, "Maps"), 1);
    // Added again: the comparison is between "Maps" and the stored "maps", which differ.
    EXPECT_EQ(List_AddSortedUnique(&upper.head, "Maps"), 1);
    EXPECT_EQ(Texts(upper.head), (Texts_t{"maps", "maps"}));

    // Uniqueness is decided on the formatted text, so two different formats that both give "e1"
    // count as the same entry.
    OwnedList formatted;
    EXPECT_EQ(List_AddSortedUniqueFormat(&formatted.head, "%s%d", "e", 1), 1);
    EXPECT_EQ(List_AddSortedUniqueFormat(&formatted.head, "e%d", 1), 0);
    EXPECT_EQ(Texts(formatted.head), (Texts_t{"e1"}));
}

// Returns the new node, or null when exactly this text is present. Case decides uniqueness but not
// order, so "readme" is accepted and stands next to "Readme".
TEST(StringList, KeepCaseAddsCopiesWithTheirCase) {
    OwnedList list;
    Core_ListNode *first = List_AddSortedKeepCase(&list.head, "Readme");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->text, "Readme");
    EXPECT_NE(List_AddSortedKeepCase(&list.head, "readme"), nullptr);
    EXPECT_EQ(List_AddSortedKeepCase(&list.head, "Readme"), nullptr);
    // The new text sorts first, so the head moves. EXPECT_EQ takes list.head by reference and
    // reads it after the call has changed it.
    EXPECT_EQ(List_AddSortedKeepCase(&list.head, "Apple"), list.head);
    EXPECT_EQ(Texts(list.head), (Texts_t{"Apple", "Readme", "readme"}));
}

// The three ways to append treat case differently: List_Append stores lower case, while
// List_AppendCopy and List_AppendNode keep the text as given.
TEST(StringList, AppendKeepsInsertionOrder) {
    OwnedList list;
    List_Append(&list.head, "Zed");
    List_Append(&list.head, "Alpha");
    // The length of 8 reaches past the embedded 0, so all 8 bytes are copied. As a C string the
    // entry still reads "MIXed".
    char *copy = List_AppendCopy(&list.head, "MIXed\0tail", 8);
    EXPECT_EQ(std::memcmp(copy, "MIXed\0ta\0", 9), 0);  // the bytes as given, then a 0
    // Zeroed so that the unused pointers are null. The list takes over the node and its text, so
    // both must come from the heap.
    auto *node = static_cast<Core_ListNode *>(std::calloc(1, sizeof(Core_ListNode)));
    node->text = strdup("Own");
    List_AppendNode(&list.head, node);
    EXPECT_EQ(Texts(list.head), (Texts_t{"zed", "alpha", "MIXed", "Own"}));
    EXPECT_EQ(List_Count(list.head), 4);
    EXPECT_STREQ(List_Nth(list.head, 0)->text, "zed");
    EXPECT_EQ(List_Nth(list.head, 3), node);
    EXPECT_EQ(List_Nth(list.head, 4), nullptr);
    EXPECT_EQ(List_Nth(list.head, -1), nullptr);
}

int frees_seen;
// Null is not counted, because a node without a path or extra block may still pass its null
// pointers to the hook.
void CountingFree(void *block) {
    if (block)
        frees_seen++;
    std::free(block);
}

TEST(StringList, FreeReleasesEveryOwnedPointerAndClearsTheList) {
    // A copy of the default hooks with only the free function replaced, so allocation works as
    // before.
    Core_Hooks hooks = Core_DefaultHooks;
    hooks.free = CountingFree;
    Core_Init("PellTest", &hooks, nullptr);
    Core_ListNode *list = nullptr;
    List_Free(&list);
    EXPECT_EQ(list, nullptr);
    List_Append(&list, "a");
    Core_ListNode *b = List_AddSortedKeepCase(&list, "b");
    b->path = strdup("/full/b");
    b->extra = std::malloc(8);
    // Reset after the list is built, so only the calls made by List_Free are counted.
    frees_seen = 0;
    List_Free(&list);
    Core_Init("PellTest", nullptr, nullptr);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(frees_seen, 6);  // two nodes, two texts, a path and an extra block
}

// Control and high bytes turn into blanks before trimming, while 0x7f stays. The text after the
// last newline is a line too, so "A\n  b c \n" gives three entries and an empty text gives one.
TEST(StringList, FromLinesBlanksTrimsAndLowerCases) {
    struct Case { const char *text; Texts_t want; };
    const Case cases[] = {
        {"A\n  b c \n", {"a", "b c", ""}},
        {"", {""}},
        {"One", {"one"}},
        {"\tTab\x01" "Ctl\x7f\xe9 \n\n", {"tab ctl\x7f", "", ""}},
    };
    for (const Case &c : cases) {
        OwnedList list;
        list.head = List_FromLines(c.text);
        EXPECT_EQ(Texts(list.head), c.want) << '"' << c.text << '"';
    }
}

// A length of 0 means up to the terminator. Unlike List_FromLines, a final newline adds no empty
// entry: "x\n" gives one line. A carriage return is dropped only in front of a newline, so the one
// after "End" stays.
TEST(StringList, FromTextLinesKeepsCaseAndDropsCarriageReturns) {
    // A std::string, because one of the rows needs a 0 byte inside its text.
    struct Case { std::string text; size_t length; Texts_t want; };
    const Case cases[] = {
        {"x\r\ny", 0, {"x", "y"}},
        {"x\n", 0, {"x"}},
        {"", 0, {""}},
        {"\r\n\nEnd\r", 0, {"", "", "End\r"}},
        {"ab\ncd\nef", 4, {"ab", "c"}},   // no further than the length
        {std::string("ab\0cd\n", 6), 6, {"ab"}},  // and no further than a 0 byte
    };
    for (const Case &c : cases) {
        OwnedList list;
        list.head = List_FromTextLines(c.text.c_str(), c.length);
        EXPECT_EQ(Texts(list.head), c.want) << '"' << c.text << '"';
    }
}

// Empty pieces count as entries and sort first: "b,A,,b" splits into b, A, an empty text and b,
// and ends as the empty text, a, b. With separator 0 the whole text is one entry.
TEST(StringList, FromSplitSortsAndDropsRepeats) {
    struct Case { const char *text; char separator; Texts_t want; };
    const Case cases[] = {
        {"b,A,,b", ',', {"", "a", "b"}},
        {"", ',', {""}},
        {"one;", ';', {"", "one"}},
        {"x", 0, {"x"}},
    };
    for (const Case &c : cases) {
        OwnedList list;
        list.head = List_FromSplit(c.text, c.separator);
        EXPECT_EQ(Texts(list.head), c.want) << '"' << c.text << '"';
    }
}

// The names are lower-cased on the way into the new list. A null filter accepts each name, and
// "*.bsp" also accepts "E1M1.BSP".
TEST(StringList, FromNameChainFiltersAndDropsRepeats) {
    OwnedList chain;
    for (const char *text : {"start.bsp", "E1M1.BSP", "readme.txt", "start.bsp"})
        List_AddSortedKeepCase(&chain.head, text);
    OwnedList all;
    all.head = List_FromNameChain(chain.head, nullptr);
    EXPECT_EQ(Texts(all.head), (Texts_t{"e1m1.bsp", "readme.txt", "start.bsp"}));
    OwnedList maps;
    maps.head = List_FromNameChain(chain.head, "*.bsp");
    EXPECT_EQ(Texts(maps.head), (Texts_t{"e1m1.bsp", "start.bsp"}));
}

TEST(StringList, SortedSearchIsCaselessAndStopsAtAGreaterText) {
    OwnedList sorted;
    for (const char *text : {"Alpha", "beta", "Gamma"})
        List_AddSortedKeepCase(&sorted.head, text);
    EXPECT_EQ(List_ContainsSorted(sorted.head, "BETA"), 1);
    EXPECT_EQ(List_FindSorted(sorted.head, "gamma"), List_Nth(sorted.head, 2));
    // Passes "Alpha" and "beta" and gives up at "Gamma". This early stop is why the search needs a
    // sorted list.
    EXPECT_EQ(List_ContainsSorted(sorted.head, "delta"), 0);
    EXPECT_EQ(List_ContainsSorted(nullptr, "a"), 0);

    OwnedList unsorted;
    List_Append(&unsorted.head, "b");
    List_Append(&unsorted.head, "a");
    EXPECT_EQ(List_ContainsSorted(unsorted.head, "a"), 0);  // "b" already sorts above it
}

// Positions count from 1, which leaves 0 free to mean equal. When one list ends first, the
// difference is at the first entry the other has beyond it: one entry against two gives 2.
TEST(StringList, CompareGivesThePositionOfTheFirstDifference) {
    // Returns a list the caller owns; the loop below puts each one into an OwnedList.
    auto make = [](std::initializer_list<const char *> texts) {
        Core_ListNode *list = nullptr;
        for (const char *text : texts)
            List_Append(&list, text);
        return list;
    };
    struct Case { std::initializer_list<const char *> a, b; int want; };
    const Case cases[] = {
        {{"a", "b"}, {"a", "c"}, 2},
        {{"a", "b"}, {"a", "b"}, 0},
        {{"a"}, {"a", "b"}, 2},
        {{"a", "b"}, {"a"}, 2},
        {{}, {}, 0},
        {{}, {"a"}, 1},
    };
    for (const Case &c : cases) {
        OwnedList a, b;
        a.head = make(c.a);
        b.head = make(c.b);
        EXPECT_EQ(List_Compare(a.head, b.head), c.want);
    }
}

// The separator goes only between entries that pass the filter, so skipping "a.dem" at the front
// leaves no leading blank. A null separator joins the texts directly.
TEST(StringList, JoinWithSeparatorAndFilter) {
    OwnedList list;
    for (const char *text : {"c.cfg", "a.dem", "b.cfg"})
        List_AddSortedKeepCase(&list.head, text);
    struct Case { const char *separator, *filter, *want; };
    const Case cases[] = {
        {", ", nullptr, "a.dem, b.cfg, c.cfg"},
        {nullptr, nullptr, "a.demb.cfgc.cfg"},
        {" ", "*.cfg", "b.cfg c.cfg"},
        {" ", "*.sav", ""},
    };
    for (const Case &c : cases) {
        // The result is a heap block even when no entry matches or the list is empty, so it is
        // freed in every case.
        char *joined = List_Join(list.head, c.separator, c.filter);
        EXPECT_STREQ(joined, c.want);
        std::free(joined);
    }
    char *empty = List_Join(nullptr, ",", nullptr);
    EXPECT_STREQ(empty, "");
    std::free(empty);
}

std::string printed;
// Adds a newline of its own after each call, so the expected output also shows that List_Print
// makes one call for each entry and passes no newline. Lines are cut at 255 characters.
int CapturePrint(const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    printed += line;
    printed += '\n';
    return length;
}

TEST(StringList, PrintNumbersFromZero) {
    OwnedList list;
    List_Append(&list.head, "one");
    List_Append(&list.head, "two");
    printed.clear();
    List_Print(list.head, CapturePrint);
    EXPECT_EQ(printed, "0: one\n1: two\n");
}

TEST(DoublyLinkedList, AppendRemoveAndSortedInsert) {
    Core_DList list{};
    Core_DListNode only{};
    DList_Append(&list, &only);
    EXPECT_EQ(list.first, &only);
    EXPECT_EQ(list.last, &only);
    DList_Remove(&list, &only);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    // Removal clears the links of the node as well as the list ends, so the node can be inserted
    // again.
    EXPECT_EQ(only.prev, nullptr);
    EXPECT_EQ(only.next, nullptr);

    // Mixed case, a repeated name and a null cover the ordering rules. The expected order is null,
    // Alpha, ALPHA, bravo, charlie, delta, that is nodes 5, 1, 3, 4, 2, 0.
    const char *names[] = {"delta", "Alpha", "charlie", "ALPHA", "bravo", nullptr};
    Core_DListNode nodes[6]{};
    for (int i = 0; i < 6; i++) {
        nodes[i].name = names[i];
        DList_InsertSorted(&list, &nodes[i]);
    }
    // equal names keep their insertion order; null sorts as the empty text
    std::vector<Core_DListNode *> forward, backward;
    for (Core_DListNode *n = list.first; n; n = n->next)
        forward.push_back(n);
    // Walks from the last node through prev and inserts at the front, so the result equals the
    // forward walk only if the prev links mirror the next links.
    for (Core_DListNode *n = list.last; n; n = n->prev)
        backward.insert(backward.begin(), n);
    EXPECT_EQ(forward, (std::vector<Core_DListNode *>{&nodes[5], &nodes[1], &nodes[3], &nodes[4], &nodes[2],
                                                       &nodes[0]}));
    EXPECT_EQ(backward, forward);

    DList_Remove(&list, &nodes[5]);  // the first
    DList_Remove(&list, &nodes[0]);  // the last
    DList_Remove(&list, &nodes[4]);  // a middle one
    forward.clear();
    for (Core_DListNode *n = list.first; n; n = n->next)
        forward.push_back(n);
    EXPECT_EQ(forward, (std::vector<Core_DListNode *>{&nodes[1], &nodes[3], &nodes[2]}));
    EXPECT_EQ(list.last, &nodes[2]);
    // After the first node was removed, its successor must not point back to it.
    EXPECT_EQ(list.first->prev, nullptr);
}

}  // namespace
