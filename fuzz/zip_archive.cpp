// Fuzz target: a zip archive from outside listed, looked into and extracted into a folder of its own
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/zip.h"
#include "core/files.h"
#include "core/hooks.h"

namespace {

// Writes the input as a zip file in a temporary folder, looks up every listed name, extracts the
// first entry and then the whole archive, and aborts if anything unexpected appears beside the
// destinations. The folder is made on the first call and shared by later ones, so what was
// extracted is removed at the end of each run. This function replaces the print hook and keeps the
// archive code's messages quiet.
int Quiet(const char *, ...) {
    return 0;
}

std::string folder;

// The error code form does not throw for a file system error, which matters in an exit handler.
void RemoveFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

const std::string &Folder() {
    if (folder.empty()) {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/pell-fuzz-zip-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        folder = pattern;
        std::atexit(RemoveFolder);
        Core_Hooks hooks = Core_DefaultHooks;
        hooks.print = Quiet;
        Core_Init("Pell", &hooks, nullptr);
    }
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &base = Folder();
    std::string zip = base + "/in.zip";
    std::string out = base + "/out";
    if (!File_WriteAll(zip.c_str(), data, size))
        std::abort();
    Core_ListNode *names = Zip_ListNames(zip.c_str());
    for (Core_ListNode *node = names; node; node = node->next)
        Zip_FindEntry(zip.c_str(), node->text, 2);
    if (names)
        Zip_ExtractOne(zip.c_str(), names->text, (base + "/one").c_str());
    List_Free(&names);
    Zip_ExtractAll(zip.c_str(), out.c_str());
    std::error_code ec;
    // Looks at the direct children of the base folder; the three accepted names are the archive
    // and the two destinations.
    for (const auto &entry : std::filesystem::directory_iterator(base, ec)) {
        std::string name = entry.path().filename().string();
        if (name != "in.zip" && name != "out" && name != "one")
            std::abort();  // an entry landed outside the destination
    }
    std::filesystem::remove_all(out, ec);
    std::filesystem::remove(base + "/one", ec);
    return 0;
}
