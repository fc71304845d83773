// Fuzz targets: the engine's memory started from a command line, fatal errors thrown back
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/filesystem.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "program/program.h"

// System_Error throws this, so a refused input ends one run rather than the fuzzer.
struct Refused {};

inline void ThrowOnFatal(const char *) {
    throw Refused{};
}

// A broken promise of the code under test ends the fuzzer with its finding.
inline void Fuzz_Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// True the first time a target asks: each target is its own process, whose set-up runs once.
inline bool Fuzz_Once() {
    static bool done = false;
    if (done)
        return false;
    done = true;
    return true;
}

// Sets the command line (after the empty program slot), starts memory and makes fatal errors throw.
inline void Fuzz_StartMemory(std::initializer_list<const char *> switches) {
    static std::vector<const char *> arguments;
    arguments.assign({""});
    arguments.insert(arguments.end(), switches);
    Program_Install();  // the layers reach each other as in the program
    COM_SetupArgs(static_cast<int>(arguments.size()), arguments.data());
    Memory_Init();
    system_error_test_hook = ThrowOnFatal;
}

// A base folder of its own under /tmp with the game folder ul1 (and one folder inside it, when
// named) mounted over a fresh 16 MB memory; the whole folder is removed at exit.
inline std::string Fuzz_StartGameFolder(const char *tag, const char *inner = nullptr) {
    static std::string folder;
    std::string pattern = "/tmp/pell-fuzz-" + std::string(tag) + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    folder = pattern;
    std::atexit([] { std::filesystem::remove_all(folder); });
    String_Copy(fs_base_folder, folder.c_str(), sizeof(fs_base_folder));
    Folder_Create((folder + "/ul1").c_str());
    if (inner)
        Folder_Create((folder + "/ul1/" + inner).c_str());
    Fuzz_StartMemory({"-heapsize", "16384", "-zone", "1024", "-dedicated"});
    COM_MountGameDir("ul1", 0);
    return folder;
}
