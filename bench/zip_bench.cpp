// Benchmarks of the archives: zip extraction beside the unzip program, and compacting a pak of 2,000 entries
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/paklib.h"
#include "archive/zip.h"
#include "core/files.h"
#include "core/hooks.h"

// Times zip extraction against the unzip program, and pak compaction against a plain copy of the
// same pak. All four benchmarks share one set of archives, built on first use from generated files
// and removed at exit. The source archives stay unchanged once built: extraction writes to
// separate folders, and the pak benchmarks write to a work copy.
extern char **environ;

namespace {

constexpr int kZipFiles = 16;
constexpr size_t kZipFileBytes = 2u << 20;
constexpr int kPakEntries = 2000;

// Swallows the library's printed messages, which would otherwise mix with the benchmark's report.
int Quiet(const char *, ...) {
    return 0;
}

// Joins the parts as given, adding no separator: with "/zipsrc/maps/m", 3 and ".bsp" it yields the
// folder followed by /zipsrc/maps/m3.bsp.
std::string Numbered(const std::string &folder, const char *prefix, int i, const char *ending) {
    std::string out = folder;
    out.append(prefix).append(std::to_string(i)).append(ending);
    return out;
}

// Text-like bytes that compress about as well as game data does.
std::string Contents(std::mt19937 &random, size_t size) {
    static const char words[][8] = {"brush", "plane", "edge", "face", "light", "model", "sound", "skin"};
    std::string out;
    // The last round can overshoot by at most 5 bytes, as the longest word and its digit make 6,
    // so the 8 spare bytes avoid a reallocation.
    out.reserve(size + 8);
    while (out.size() < size) {
        out += words[random() % 8];
        out += static_cast<char>('0' + random() % 10);
    }
    out.resize(size);
    return out;
}

// A folder under /tmp with a zip of 32 MB in 16 files and a pak of 2,000 entries, every tenth deleted.
struct Archives {
    std::string base, zip, pak, work;
    // Total size before compression, which both extraction benchmarks use for their byte rate so
    // that the two compare directly.
    size_t zip_bytes = 0;
    Archives() {
        Core_Hooks hooks = Core_DefaultHooks;
        hooks.print = Quiet;
        Core_Init("Pell", &hooks, nullptr);
        char pattern[] = "/tmp/pell-bench-zip-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        base = pattern;
        // The fixed seed gives the same contents, and so the same work, on every run.
        std::mt19937 random(7);
        for (int i = 0; i < kZipFiles; i++) {
            std::string data = Contents(random, kZipFileBytes);
            std::string path = Numbered(base, "/zipsrc/maps/m", i, ".bsp");
            Folder_CreateParents(path.c_str());
            File_WriteAll(path.c_str(), data.data(), data.size());
            zip_bytes += data.size();
        }
        zip = base + "/release.zip";
        if (Zip_CreateFromFolder(zip.c_str(), (base + "/zipsrc").c_str()) != kZipFiles)
            std::abort();
        for (int i = 0; i < kPakEntries; i++) {
            // Sizes range from 200 to 2,199 bytes.
            std::string data = Contents(random, 200 + random() % 2000);
            // Counting from 10000 gives every name five digits, f10000 to f11999, so alphabetical
            // and numerical order agree.
            std::string path = Numbered(base, "/paksrc/f", 10000 + i, "");
            Folder_CreateParents(path.c_str());
            File_WriteAll(path.c_str(), data.data(), data.size());
        }
        pak = base + "/source.pak";
        if (Pak_CreateFromFolder(pak.c_str(), (base + "/paksrc").c_str()) != kPakEntries)
            std::abort();
        // Removes f10000, f10010 and so on up to f11990: 200 entries, which leaves 1,800 for
        // compaction to keep. The names are relative to the packed folder, hence the empty prefix.
        for (int i = 0; i < kPakEntries; i += 10)
            Pak_DeleteFile(pak.c_str(), Numbered("", "f", 10000 + i, "").c_str());
        work = base + "/work.pak";
    }
    ~Archives() {
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
    }
};

// Each benchmark calls this before its loop, which keeps the costly building out of the timings.
Archives &Data() {
    static Archives archives;
    return archives;
}

void BM_ZipExtractAll(benchmark::State &state) {
    Archives &data = Data();
    std::string out = data.base + "/out-engine";
    for (auto _ : state) {
        if (Zip_ExtractAll(data.zip.c_str(), out.c_str()) != kZipFiles)
            state.SkipWithError("extraction failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.zip_bytes));
}
BENCHMARK(BM_ZipExtractAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same archive through the unzip program, as the baseline.
void BM_UnzipProgram(benchmark::State &state) {
    Archives &data = Data();
    std::string out = data.base + "/out-unzip";
    // Every pass extracts to the same folder, so -o is needed: without it unzip would stop to ask
    // before overwriting the files of the pass before.
    std::vector<std::string> words = {"/usr/bin/unzip", "-o", "-qq", data.zip, "-d", out};
    std::vector<char *> argv;
    // The pointers lead into the strings of words, so that vector must stay unchanged while argv
    // is in use. The null added after them marks the end of the list for posix_spawn.
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t child;
        int status = 0;
        // The child is waited for only if it was started. A nonzero status covers both a failing
        // exit code and death by a signal.
        if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || status != 0)
            state.SkipWithError("unzip failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.zip_bytes));
}
// Wall time: the child's time is not this process's CPU time.
BENCHMARK(BM_UnzipProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PakCompact(benchmark::State &state) {
    Archives &data = Data();
    for (auto _ : state) {
        // Compaction rewrites the file it is given, so each pass needs a fresh copy that still has
        // the deleted entries; making it is left out of the time.
        state.PauseTiming();
        File_Copy(data.pak.c_str(), data.work.c_str());
        state.ResumeTiming();
        if (!Pak_Compact(data.work.c_str()))
            state.SkipWithError("compaction failed");
    }
}
BENCHMARK(BM_PakCompact)->Unit(benchmark::kMillisecond);

// Copying the same pak whole, the least that rewriting it can cost.
void BM_PakCopyBaseline(benchmark::State &state) {
    Archives &data = Data();
    for (auto _ : state) {
        if (!File_Copy(data.pak.c_str(), data.work.c_str()))
            state.SkipWithError("copy failed");
    }
}
BENCHMARK(BM_PakCopyBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
