// Fuzz target: the PCX reader on a stream of arbitrary bytes
#include <vector>

#include "core/image.h"
#include "image_hooks.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    InstallFuzzHooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 0x7FFFFFFF)
        return 0;
    if (size >= 12) {
        int64_t w = (data[8] | data[9] << 8) - (data[4] | data[5] << 8) + 1;
        int64_t h = (data[10] | data[11] << 8) - (data[6] | data[7] << 8) + 1;
        if (w > 0 && h > 0 && uint64_t(w * h) > fuzz_max_pixels)
            return 0;
    }
    std::vector<uint8_t> copy(data, data + size);
    FILE *stream = fmemopen(copy.data(), size, "rb");
    if (!stream)
        return 0;
    // A damaged picture is a null result with a warning; a fatal error escapes and is a finding.
    int w = 0, h = 0;
    unsigned char *pixels = Image_LoadPCX(stream, &w, &h, int(size), HeapAllocator, "fuzz", HeapRelease);
    if (pixels && (w <= 0 || h <= 0))
        __builtin_trap();
    std::free(pixels);
    return 0;
}
