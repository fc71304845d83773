// Fuzz target: the PNG reader through the loader by kind, and the base64 picture loader
#include <lodepng.h>

#include <string>

#include "core/base64.h"
#include "core/image.h"
#include "image_hooks.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    InstallFuzzHooks();
    return 0;
}

// Whether the header asks for more pixels than the target decodes.
static bool TooLarge(const uint8_t *data, size_t size) {
    LodePNGState state;
    lodepng_state_init(&state);
    unsigned w = 0, h = 0;
    bool large = lodepng_inspect(&w, &h, &state, data, size) == 0 && uint64_t(w) * h > fuzz_max_pixels;
    lodepng_state_cleanup(&state);
    return large;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (TooLarge(data, size))
        return 0;
    int w = 0, h = 0;
    try {
        std::free(Image_LoadMemory(Image_Kind::Png, data, size, &w, &h, "fuzz"));
    } catch (const FormatRefused &) {
    }
    // The same bytes as base64 text go through the kind found in the data.
    if (size < 4096) {
        char *text = base64_encode_a(data, size, nullptr);
        try {
            std::free(Image_LoadBase64(text, &w, &h));
        } catch (const FormatRefused &) {
        }
        std::free(text);
    }
    return 0;
}
