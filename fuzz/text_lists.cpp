// Fuzz target: string lists built from outside text, and the path-text edits
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/strlist.h"

// Takes a separator from the first byte and a length limit from the second, then runs the rest as
// text through the list builders, the list queries and the path edits. Results are mostly ignored:
// the lists are built, used and freed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    int separator = data[0];
    size_t length_limit = data[1];
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

    Core_ListNode *lines = List_FromTextLines(text.c_str(), length_limit);
    Core_ListNode *cleaned = List_FromLines(text.c_str());
    Core_ListNode *pieces = List_FromSplit(text.c_str(), separator);
    Core_ListNode *chain = List_FromNameChain(lines, nullptr);
    List_Compare(cleaned, pieces);
    List_ContainsSorted(pieces, text.c_str());
    char *joined = List_Join(chain, ",", nullptr);
    std::free(joined);
    List_Free(&lines);
    List_Free(&cleaned);
    List_Free(&pieces);
    List_Free(&chain);

    // Shorter than many inputs, so the path routines must also cope with text that does not fit.
    // Each gets the buffer's full size, terminator included.
    char path[64];
    Path_CopyWithoutExtension(path, text.c_str(), sizeof(path));
    Path_SetExtension(path, ".png", sizeof(path));
    Path_EnsureExtension(path, ".sav", sizeof(path));
    Path_GetLastTwoElements(text.c_str());
    std::free(Path_CopyLastTwoElements(text.c_str()));
    // Field numbers stay between 0 and 7.
    std::free(Path_GetDotField(text.c_str(), separator % 8));
    return 0;
}
