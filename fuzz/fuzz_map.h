// Fuzz helpers: a map file from outside loaded as the world, the way Mod_LoadModel hands it over
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/strings.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "fuzz/fuzz_engine.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"

// Empties the hunk to mark and the model table, then loads the bytes as maps/fuzz.bsp; null when
// the loader refused them.
inline model *Fuzz_LoadMap(int hunk_mark, const uint8_t *data, size_t size) {
    // The loader gets the file's bytes, then one byte 0.
    std::vector<uint8_t> file(data, data + size);
    file.push_back(0);
    Hunk_FreeToLowMark(hunk_mark);
    for (int i = 0; i < mod_numknown; i++)
        mod_known[i] = {};
    mod_numknown = 0;
    model *world = Mod_FindName("maps/fuzz.bsp");
    loadmodel = world;
    String_Copy(loadname, "fuzz", sizeof(loadname));
    world->load_state = LOAD_PRESENT;
    try {
        Mod_LoadBrushModel(world, file.data(), static_cast<int>(size));
    } catch (const Host_AbortFrame &) {
        return nullptr;
    } catch (const Refused &) {
        return nullptr;  // the hunk cannot hold what the file asks for
    }
    return world;
}
