// Fuzz target: a pak archive from outside read by the pak library, as a file and as a memory image
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/paklib.h"
#include "core/files.h"
#include "core/hooks.h"

namespace {

// Reads one input through the pak library twice: first as a memory image whose directory entries
// must lie inside the input and are then loaded by name, then as a file on disk queried by path.
// PakPath creates the temporary folder and installs the library's hooks on its first call, so it
// has to come before any other library call. Both passes release the name lists they get.
int Quiet(const char *, ...) {
    return 0;
}

std::string folder;

void RemoveFolder() {
    File_Delete((folder + "/in.pak").c_str());
    Folder_Delete(folder.c_str());
}

const char *PakPath() {
    static std::string path;
    if (folder.empty()) {
        char pattern[] = "/tmp/pell-fuzz-paklib-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        folder = pattern;
        path = folder + "/in.pak";
        std::atexit(RemoveFolder);
        Core_Hooks hooks = Core_DefaultHooks;
        hooks.print = Quiet;
        Core_Init("Pell", &hooks, nullptr);
    }
    return path.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = PakPath();
    if (pak_memory_record *record = Pak_OpenMemory(data, size)) {
        for (int i = 0; i < record->count; i++) {
            const pak_entry &entry = record->directory[i];
            // The signs are tested before the casts, and the sum is taken in 64 bits: 2147483647 +
            // 1 is compared as 2147483648 and cannot wrap round to a small number.
            if (entry.position < 0 || entry.length < 0 || uint64_t(entry.position) + uint64_t(entry.length) > size)
                std::abort();  // every entry was to be checked at opening
            size_t length = 0;
            if (unsigned char *copy = Pak_MemoryLoad(record, data, entry.name, &length))
                Core_Free(copy);
        }
        Core_ListNode *names = Pak_MemoryListNames(record, "*.bsp", nullptr);
        List_Free(&names);
        Pak_MemoryClose(record);
    }
    if (!File_WriteAll(path, data, size))
        std::abort();
    Core_ListNode *names = Pak_ListNamesWithSizes(path, nullptr);
    List_Free(&names);
    Pak_WastedSpace(path);
    Pak_FindEntry(path, "progs.dat", 2);
    return 0;
}
