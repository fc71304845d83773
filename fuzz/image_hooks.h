// Fuzz support for the picture readers: format errors thrown back to the target, prints dropped
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/hooks.h"

struct FormatRefused {};

[[noreturn]] inline void ThrowRefusal(const char *, ...) {
    throw FormatRefused{};
}

inline int DropPrint(const char *, ...) {
    return 0;
}

inline void *HeapAllocator(size_t size) {
    return std::malloc(size);
}

inline void HeapRelease(void *block) {
    std::free(block);
}

// Pictures larger than this cost only memory and time: targets pass over them.
constexpr uint64_t fuzz_max_pixels = uint64_t{1} << 18;

inline void InstallFuzzHooks() {
    Core_Hooks hooks = Core_DefaultHooks;
    hooks.fatal = ThrowRefusal;
    hooks.print = DropPrint;
    Core_Init("PellFuzz", &hooks, nullptr);
}
