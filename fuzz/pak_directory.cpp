// Fuzz target: a pak archive from outside mounted as the base game, then every entry loaded
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/files.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/filesystem.h"
#include "engine/handles.h"
#include "engine/memory.h"
#include "engine/openfiles.h"
#include "engine/sys.h"
#include "fuzz/fuzz_engine.h"

namespace {

std::string base;

void RemoveBase() {
    File_Delete((base + "/ul1/pak0.pak").c_str());
    Folder_Delete((base + "/ul1").c_str());
    Folder_Delete(base.c_str());
}

// A base folder of its own under /tmp, and the memory the pak records come from.
const char *BaseFolder() {
    if (base.empty()) {
        char pattern[] = "/tmp/pell-fuzz-pak-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        base = pattern;
        std::atexit(RemoveBase);
        Folder_Create((base + "/ul1").c_str());
        Fuzz_StartMemory({"-heapsize", "16384", "-zone", "4096"});
    }
    return base.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    String_Copy(fs_base_folder, BaseFolder(), sizeof(fs_base_folder));
    std::string pak = std::string(fs_base_folder) + "/ul1/pak0.pak";
    if (!File_WriteAll(pak.c_str(), data, size))
        std::abort();
    try {
        COM_MountGameDir("ul1", 0);
        for (const search_dir *s = fs_search_path; s; s = s->next) {
            if (!s->pack)
                continue;
            for (int i = 0; i < s->pack->file_count; i++) {
                const pack_entry &entry = s->pack->files[i];
                if (entry.position < 0 || entry.length < 0 || int64_t{entry.position} + entry.length > int64_t(size))
                    std::abort();  // every entry was to be checked at opening
                if (void *loaded = COM_LoadToMalloc(entry.name)) {
                    if (fs_found_size < 0 || static_cast<size_t>(fs_found_size) > size)
                        std::abort();
                    std::free(loaded);
                }
            }
        }
    } catch (const Refused &) {
    }
    COM_UnmountAll();
    for (int handle = 1; handle < SYSTEM_HANDLE_SLOTS; handle++)
        if (system_handles[handle])
            std::abort();  // a refused or released pak leaves no handle open
    if (com_open_file_count != 0)
        std::abort();
    return 0;
}
