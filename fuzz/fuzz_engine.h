// Fuzz targets: the engine's memory started from a command line, fatal errors thrown back
#pragma once

#include <initializer_list>
#include <vector>

#include "engine/cmdline.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "program/program.h"

// System_Error throws this, so a refused input ends one run rather than the fuzzer.
struct Refused {};

inline void ThrowOnFatal(const char *) {
    throw Refused{};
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
