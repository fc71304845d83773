// Fuzz target: a Packrat archive from outside: its directory read, then every member verified
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/packrat.h"
#include "archive/packratops.h"
#include "core/files.h"
#include "fuzz/fuzz_engine.h"

namespace {

std::string folder;

void RemoveFolder() {
    File_Delete((folder + "/in.kz").c_str());
    Folder_Delete(folder.c_str());
}

const char *Folder() {
    if (folder.empty()) {
        char pattern[] = "/tmp/pell-fuzz-packrat-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        folder = pattern;
        std::atexit(RemoveFolder);
    }
    return folder.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = std::string(Folder()) + "/in.kz";
    if (!File_WriteAll(path.c_str(), data, size))
        std::abort();
    // The reader on its own: a directory it accepts holds only names within the limit.
    FILE *f = std::fopen(path.c_str(), "rb");
    packrat_directory directory;
    int version = 0;
    std::string error;
    if (Packrat_ReadDirectory(f, "in.kz", size, directory, version, error)) {
        Fuzz_Check(version <= 2);
        for (const packrat_entry &e : directory)
            Fuzz_Check(e.name_length < PACKRAT_NAME_LIMIT && e.name.size() < PACKRAT_NAME_LIMIT);
    } else {
        Fuzz_Check(directory.empty() && !error.empty());
    }
    std::fclose(f);
    // Verifying decodes every member without writing a file.
    const char *argv[] = {"packrat", "-v", path.c_str()};
    Fuzz_Check(Packrat_Main(3, argv) == 0);
    return 0;
}
