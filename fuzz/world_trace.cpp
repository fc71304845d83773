// Fuzz target: a map file from outside as the server's world, with entities linked into it and traces through it
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "fuzz/fuzz_engine.h"
#include "game/models/model.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/world/trace.h"
#include "game/world/world.h"

namespace {

// Loads the input as the server's world map, places eight entities across its bounds and runs
// point tests and box traces against the world and them. The entity records live in a vector
// outside the hunk and are reused, while everything the loader allocates lies above hunk_mark.
// Each run begins by undoing the last one: the hunk is cut back, then the model table and the
// server state are emptied. A run can therefore leave through an exception without cleaning up.
// Exercise needs the world and its submodels in sv.models first, because entities refer to them by
// index.
int hunk_mark;
constexpr int kEntities = 8;
std::vector<uint8_t> records;

void Setup() {
    if (!Fuzz_Once())
        return;
    Fuzz_StartMemory({"-heapsize", "262144", "-zone", "1024", "-dedicated"});
    Mod_InitVisibility();
    host_initialized = 1;  // Host_Error abandons the work instead of ending the program
    hunk_mark = Hunk_GetLowMark();
    // Rounds up to a multiple of 8, so that records laid end to end keep their alignment: 100
    // bytes would become 104.
    progs.edict_size = (EDICT_HEADER_SIZE + static_cast<int>(sizeof(edict_fields)) + 7) & ~7;  // as the loader sizes it
    records.resize(static_cast<size_t>(kEntities) * progs.edict_size);
}

// Steps by edict_size and not by sizeof(edict), because the fields follow the header inside the
// record.
edict *Entity(int n) {
    return reinterpret_cast<edict *>(records.data() + static_cast<size_t>(n) * progs.edict_size);
}

// Makes a cube around the origin and keeps size equal to maxs minus mins.
void SetBox(edict_fields *v, const float *origin, float half) {
    for (int i = 0; i < 3; i++) {
        v->origin[i] = origin[i];
        v->mins[i] = -half;
        v->maxs[i] = half;
        v->size[i] = 2 * half;
    }
}

unsigned sum;

// Entities of every solid type about the world's bounds, then traces of points, boxes and
// missiles between the places, against the world and them.
void Exercise(model *world) {
    // Clears the links and fields left by the previous input before any record is used again.
    std::memset(records.data(), 0, records.size());
    sv.edicts = Entity(0);
    sv.num_edicts = sv.max_edicts = kEntities;
    // Entity 0 is the world itself, so its model index is the slot where the map is stored.
    edict_fields *w = ED_Fields(sv.edicts);
    w->solid = SOLID_BSP;
    w->movetype = 7;
    w->modelindex = 1;
    SV_ResetWorldLinks();

    // Spreads the places over the bounds in sixths. For n = 3 and axis 2, 11 % 7 = 4 gives four
    // sixths of the way; remainders 0 and 6 land exactly on the bounds.
    float places[kEntities][3];
    for (int n = 0; n < kEntities; n++)
        for (int i = 0; i < 3; i++)
            places[n][i] = world->mins[i] + (world->maxs[i] - world->mins[i]) * static_cast<float>((n * 3 + i) % 7) / 6;
    for (int n = 1; n < kEntities; n++) {
        edict_fields *v = ED_Fields(Entity(n));
        SetBox(v, places[n], static_cast<float>(4 * n));
        v->solid = static_cast<float>(n % 6);
        v->modelindex = 1;
        if (v->solid == SOLID_BSP) {
            v->movetype = 7;
            // Stays between 1 and the submodel count, and a count of 0 never reaches the modulo.
            // Entity 4 in a map of 3 submodels would get index 2.
            v->modelindex = static_cast<float>(1 + n % (world->submodel_count > 0 ? world->submodel_count : 1));
            v->angles[1] = 30;
        }
        if (n == 6)
            v->flags = FL_MONSTER | FL_ITEM;
        // Linking comes after the box, solid type and model are set, since it files the entity by
        // them.
        SV_AreaLinkEdict(Entity(n), 0);
        sum += static_cast<unsigned>(Entity(n)->num_leafs);
    }
    static const float boxes[][2][3] = {
        {{0, 0, 0}, {0, 0, 0}}, {{-16, -16, -24}, {16, 16, 32}}, {{-32, -32, -24}, {32, 32, 64}}, {{-8, -8, -8}, {8, 8, 8}}};
    for (int a = 0; a < kEntities; a++) {
        sum += static_cast<unsigned>(SV_GetPointContents(places[a]));
        for (int b = 0; b < kEntities; b++)
            for (const auto &box : boxes) {
                // The move type cycles through 0, 1 and 2. Entity a is passed as the one to ignore
                // at its own starting place; for place 0 none is passed.
                const trace_result trace =
                    SV_TraceMove(places[a], box[0], box[1], places[b], (a + b) % 3, a ? Entity(a) : nullptr);
                sum += static_cast<unsigned>(trace.start_solid + trace.all_solid) + (trace.entity ? 1u : 0u);
            }
    }
    sum += SV_CheckEntityStuck(Entity(2)) ? 1u : 0u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    std::vector<uint8_t> file(data, data + size);
    // The extra byte is not counted in the length given to the loader.
    file.push_back(0);  // as Mod_LoadModel hands a file over
    Hunk_FreeToLowMark(hunk_mark);
    // The entries may point into the hunk memory just released, so none may be found again by
    // name.
    for (int i = 0; i < mod_numknown; i++)
        mod_known[i] = {};
    mod_numknown = 0;
    sv = {};
    model *world = Mod_FindName("maps/fuzz.bsp");
    loadmodel = world;
    String_Copy(loadname, "fuzz", sizeof(loadname));
    world->load_state = LOAD_PRESENT;
    try {
        Mod_LoadBrushModel(world, file.data(), static_cast<int>(size));
        sv.worldmodel = world;
        sv.models[1] = world;
        // Submodel 1, named "*1", goes to slot 2, because slot 1 holds the whole map. The second
        // condition keeps the index inside sv.models.
        for (int i = 1; i < world->submodel_count && i + 1 < MAX_MODELS; i++)
            sv.models[1 + i] = Mod_FindName(String_FormatTemp("*%d", i));
        // An odd input length selects the rotating protocol, an even one the extended.
        sv.protocol = size % 2 ? PROTOCOL_ROTATING : PROTOCOL_EXTENDED;
        Exercise(world);
    } catch (const Host_AbortFrame &) {
        return 0;
    } catch (const Refused &) {
        return 0;  // the hunk cannot hold what the file asks for
    }
    return static_cast<int>(sum & 0);
}
