// Fuzz target: a demo's first bytes and a map's header and entity text, as the menu browsers read them
#include <cstddef>
#include <cstdint>
#include <span>

#include "client/menubrowse.h"
#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char text[64];
    M_DemoMapName(std::span(data, size < 299 ? size : 299), text, sizeof(text));
    const size_t header = size < 124 ? size : 124;
    M_LevelTitle(std::span(data, header), std::span(data + header, size - header), text, sizeof(text));
    return 0;
}
