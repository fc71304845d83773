// Fuzz target: gfx.wad from outside loaded, then every lump and picture read in full
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/filesystem.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "engine/wad.h"
#include "fuzz/fuzz_engine.h"

namespace {

void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartGameFolder("wad");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    std::string wad = std::string(fs_base_folder) + "/ul1/gfx.wad";
    if (!File_WriteAll(wad.c_str(), data, size))
        std::abort();
    try {
        W_LoadWadFile();
    } catch (const Refused &) {
        if (wad_base || wad_lumps)
            std::abort();  // a refused file is not kept
        return 0;
    }
    unsigned sum = 0;
    for (int i = 0; i < wad_lump_count; i++) {
        const wad_lump_info &lump = wad_lumps[i];
        char name[WAD_NAME_FIELD + 1] = {};
        std::memcpy(name, lump.name, WAD_NAME_FIELD);
        // Each lump is read through its own entry: names may repeat, and the lookup by name
        // gives the first of them, whose size may differ.
        const auto *bytes = static_cast<const uint8_t *>(W_GetLumpNum(i));
        if (bytes != wad_base + lump.position || !W_FindLumpData(name))
            std::abort();
        for (int b = 0; b < lump.size; b++)
            sum += bytes[b];
        if (lump.type == WAD_TYPE_PICTURE) {
            wad_picture header;
            std::memcpy(&header, bytes, sizeof(header));
            const uint8_t *pixels = bytes + sizeof(header);
            for (int64_t p = 0; p < int64_t{header.width} * header.height; p++)
                sum += pixels[p];
        }
    }
    W_FreeWadFile();
    return static_cast<int>(sum & 0);
}
