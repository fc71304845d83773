// Fuzz target: the TGA readers, from memory and from a stream, and the kind found in the data
#include <cstring>
#include <vector>

#include "core/image.h"
#include "image_hooks.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    InstallFuzzHooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A complete header may ask for a picture of up to 2 GB; only complete headers allocate.
    if (size >= 18 && uint64_t(data[12] | data[13] << 8) * uint64_t(data[14] | data[15] << 8) > fuzz_max_pixels)
        return 0;
    Image_TypeFromData(data, size);

    int w = 0, h = 0;
    unsigned char *pixels = Image_Load_TGA_Memory_Alloc(data, size, &w, &h, "fuzz");
    if (pixels && (w <= 0 || h <= 0))
        __builtin_trap();
    std::free(pixels);

    if (size == 0)
        return 0;  // fmemopen wants at least one byte
    std::vector<uint8_t> copy(data, data + size);
    FILE *stream = fmemopen(copy.data(), size, "rb");
    if (!stream)
        return 0;
    // A damaged picture is a null result with a warning; a fatal error escapes and is a finding.
    w = h = 0;
    pixels = Image_LoadTGA(stream, &w, &h, HeapAllocator, "fuzz", HeapRelease);
    if (pixels && (w <= 0 || h <= 0))
        __builtin_trap();
    std::free(pixels);
    return 0;
}
