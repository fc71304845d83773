// Benchmarks of the file system: look-ups in a full pak and loading a large file through the search path
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/filesystem.h"
#include "engine/memory.h"

namespace {

constexpr int kPakEntries = 2048;
constexpr int kLookups = 10000;
constexpr size_t kLargeFile = 16u << 20;

// Entry names over eight file types, so that each look-up compares within its type's range.
std::string EntryName(int i) {
    static constexpr struct {
        const char *folder, *ending;
    } kinds[] = {{"maps/", ".bsp"},    {"progs/", ".mdl"}, {"sound/", ".wav"}, {"gfx/", ".lmp"},
                 {"textures/", ".tga"}, {"music/", ".mp3"}, {"", ".cfg"},       {"", ".dem"}};
    return String_FormatTemp("%sf%04d%s", kinds[i % 8].folder, i, kinds[i % 8].ending);
}

// tools/ beside the folder of this file.
std::string ToolsFolder() {
    return std::string(PELL_SOURCE_DIR) + "/tools";
}

// A base folder under /tmp with ul1/pak0.pak of 2,048 small entries plus a 16 MB one, and the same
// large file loose; made once by the project's pak maker and mounted for every benchmark.
struct GameFolder {
    std::string base;
    GameFolder() {
        char pattern[] = "/tmp/pell-bench-fs-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        base = pattern;
        std::string large = base + "/ul1/large.bin", list = base + "/names.txt";
        Folder_Create((base + "/ul1").c_str());
        FILE *names = std::fopen(list.c_str(), "w");
        for (int i = 0; i < kPakEntries - 1; i++)
            std::fprintf(names, "%s\n", EntryName(i).c_str());
        std::fclose(names);
        std::vector<unsigned char> data(kLargeFile);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<unsigned char>(i * 131);
        File_WriteAll(large.c_str(), data.data(), data.size());
        // The pak maker writes the pak: each small entry holds its own name, and the large file
        // goes in as well.
        std::string command = "python3 -c \"import sys; sys.path.insert(0, sys.argv[1]); import pak; "
                              "names = open(sys.argv[2]).read().split(); "
                              "pak.write_pak(sys.argv[3], [(n, n.encode()) for n in names] + "
                              "[('paks/large.bin', open(sys.argv[4], 'rb').read())])\" " +
                              ToolsFolder() + " " + list + " " + base + "/ul1/pak0.pak " + large;
        if (std::system(command.c_str()) != 0)
            std::abort();
        static const char *arguments[] = {"", "-heapsize", "65536", "-zone", "4096"};
        COM_SetupArgs(5, arguments);
        Memory_Init();
        String_Copy(fs_base_folder, base.c_str(), sizeof(fs_base_folder));
        COM_MountGameDir("ul1", 0);
    }
    ~GameFolder() {
        COM_UnmountAll();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
};

GameFolder &Folder() {
    static GameFolder folder;
    return folder;
}

void BM_PakLookups(benchmark::State &state) {
    Folder();
    std::vector<std::string> names;
    for (int i = 0; i < kLookups; i++)
        names.push_back(EntryName((i * 7919) % (kPakEntries - 1)));
    for (auto _ : state) {
        int found = 0;
        for (const std::string &name : names) {
            int handle;
            found += COM_OpenAsHandle(name.c_str(), &handle) >= 0;
        }
        if (found != kLookups)
            state.SkipWithError("a look-up failed");
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_PakLookups)->Unit(benchmark::kMillisecond);

void BM_LoadLargeFile(benchmark::State &state) {
    Folder();
    const char *name = state.range(0) ? "paks/large.bin" : "large.bin";
    for (auto _ : state) {
        void *data = COM_LoadToMalloc(name);
        if (!data || fs_found_size != static_cast<int>(kLargeFile))
            state.SkipWithError("the file did not load");
        benchmark::DoNotOptimize(data);
        std::free(data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLargeFile));
    state.SetLabel(state.range(0) ? "from the pak" : "loose");
}
BENCHMARK(BM_LoadLargeFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
