// Game tests: a made map as the server's world, a small program beside it, and an entity array
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/vm/edict.h"
#include "game/vm/interpreter.h"
#include "game/vm/progs.h"
#include "game/world/trace.h"
#include "game/world/world.h"
#include "tests/game/models/map_fixture.h"
#include "tests/game/vm/progs_fixture.h"

// A box of a test map, as the map maker's description has it.
struct MapBox {
    float mins[3], maxs[3];
    const char *contents;  // "solid", "water", "sky", "current_90", ...
};

// A segment for the manifest's traces.
struct MapSegment {
    float start[3], end[3];
};

inline std::string JsonPoint(const float *p) {
    std::string text = "[";
    for (int i = 0; i < 3; i++)
        text += (i ? ", " : "") + std::string(String_FormatTemp("%.9g", static_cast<double>(p[i])));
    return text + "]";
}

// The description of a map of these world boxes, one brush model per model box, and segments
// the manifest is to trace through every hull.
inline std::string MapDescription(const std::string &name, const float (&bounds)[2][3],
                                  const std::vector<MapBox> &boxes, const std::vector<MapBox> &models = {},
                                  const std::vector<MapSegment> &segments = {}) {
    auto box = [](const MapBox &b) {
        const std::string contents = b.contents;
        const char *texture = contents == "solid" ? "wall" : contents == "sky" ? "sky1" : "*water1";
        return "{\"min\": " + JsonPoint(b.mins) + ", \"max\": " + JsonPoint(b.maxs) + ", \"contents\": \"" +
               contents + "\", \"texture\": \"" + texture + "\"}";
    };
    std::string text = "{\"name\": \"" + name + "\", \"vis\": \"none\", \"bounds\": [" + JsonPoint(bounds[0]) +
                       ", " + JsonPoint(bounds[1]) + "],\n \"boxes\": [";
    for (size_t i = 0; i < boxes.size(); i++)
        text += (i ? ",\n  " : "") + box(boxes[i]);
    text += "],\n \"models\": [";
    for (size_t i = 0; i < models.size(); i++)
        text += std::string(i ? ",\n  " : "") + "{\"entity\": {\"classname\": \"func_wall\"}, \"boxes\": [" +
                box(models[i]) + "]}";
    text += "],\n \"traces\": [";
    for (size_t i = 0; i < segments.size(); i++)
        text += (i ? ",\n  " : "") + std::string("[") + JsonPoint(segments[i].start) + ", " + JsonPoint(segments[i].end) +
                "]";
    text += "]}";
    return text;
}

// The arena: a closed room of 512 x 512 x 256 with a pillar, a low wall, a water pool, a
// current, a patch of sky under the ceiling and one brush model (a block by the south-west
// corner).
inline const float arena_bounds[2][3] = {{-64, -64, -64}, {576, 576, 320}};
inline const std::vector<MapBox> arena_boxes = {
    {{-64, -64, -64}, {576, 576, 0}, "solid"},    // floor
    {{-64, -64, 256}, {576, 576, 320}, "solid"},  // ceiling
    {{-64, -64, 0}, {0, 576, 256}, "solid"},      // west wall
    {{512, -64, 0}, {576, 576, 256}, "solid"},    // east wall
    {{0, -64, 0}, {512, 0, 256}, "solid"},        // south wall
    {{0, 512, 0}, {512, 576, 256}, "solid"},      // north wall
    {{192, 192, 0}, {256, 256, 256}, "solid"},    // pillar
    {{384, 0, 0}, {400, 256, 128}, "solid"},      // low wall
    {{64, 320, 0}, {160, 448, 48}, "water"},
    {{256, 400, 0}, {320, 480, 32}, "current_90"},
    {{256, 256, 224}, {320, 320, 256}, "sky"},
};
inline const std::vector<MapBox> arena_models = {{{64, 64, 0}, {128, 96, 64}, "solid"}};

// Segments through the arena, traced by the maker into every hull for the manifest and by the
// trace tests against the boxes themselves.
struct ArenaTraceCase {
    const char *what;
    MapSegment segment;
};
inline const ArenaTraceCase arena_trace_cases[] = {
    {"down onto the floor", {{100, 100, 100}, {100, 100, -100}}},
    {"up through the ceiling", {{100, 100, 100}, {100, 100, 400}}},
    {"along x into the pillar", {{100, 224, 128}, {300, 224, 128}}},
    {"along -x into the pillar", {{350, 224, 128}, {150, 224, 128}}},
    {"along y into the pillar", {{224, 100, 128}, {224, 300, 128}}},
    {"slanting into the pillar", {{100, 150, 128}, {300, 250, 128}}},
    {"short of the pillar for a point", {{100, 224, 128}, {180, 224, 128}}},
    {"over the low wall", {{300, 100, 170}, {470, 100, 170}}},
    {"into the low wall", {{300, 100, 64}, {470, 100, 64}}},
    {"out of the west wall into the room", {{-32, 100, 100}, {100, 100, 100}}},
    {"out of the west wall into the low wall", {{-32, 100, 100}, {600, 100, 100}}},
    {"inside the west wall", {{-32, 100, 100}, {-32, 300, 100}}},
    {"through the water onto the floor", {{100, 384, 100}, {100, 384, -100}}},
    {"along the current", {{200, 440, 20}, {380, 440, 20}}},
    {"into the north wall, ending outside the map", {{300, 330, 100}, {300, 700, 100}}},
    {"slanting onto the floor", {{100.3f, 77.7f, 93.1f}, {133.9f, 141.3f, -87.3f}}},
    {"slanting onto the pillar", {{101.7f, 207.1f, 37.9f}, {211.3f, 233.3f, 141.7f}}},
    {"slanting into the ceiling", {{333.3f, 444.4f, 111.1f}, {321.9f, 301.7f, 399.9f}}},
    {"still in the open", {{100, 100, 100}, {100, 100, 100}}},
    {"still in solid", {{-32, 100, 100}, {-32, 100, 100}}},
};

// The versions of the arena, made once for the test program: arena_<version>.bsp and its
// manifest in the returned folder.
inline const std::string &ArenaMaps() {
    static std::unique_ptr<TempDir> folder;
    if (!folder) {
        folder = std::make_unique<TempDir>();
        std::vector<MapSegment> segments;
        for (const ArenaTraceCase &c : arena_trace_cases)
            segments.push_back(c.segment);
        const std::string path = folder->file("arena.json.in");
        WriteWholeFile(path, MapDescription("arena", arena_bounds, arena_boxes, arena_models, segments));
        RunMapMaker({path, "-v", "all", "--name", "arena", "-o", folder->path(), "--no-extras"});
    }
    return folder->path();
}

// The server's world on a made map, the program of the source, and an entity array whose
// record 0 is the world entity. Touch functions call the builtin "touched", which runs what
// the test set for the touching trigger.
class WorldTest : public MapTest {
protected:
    void SetUp() override {
        MapTest::SetUp();
        progs = {};
        PR_ResetInterpreter();
        svs = server_persist{};
        for (int n = 1; n < PR_BUILTIN_COUNT && builtin_row_number < 0; n++)
            if (std::strcmp(builtin_table[n].name, "PF_unimplemented") == 0)
                builtin_row_number = n;
        ASSERT_GE(builtin_row_number, 0) << "no free builtin row";
        saved_row = builtin_table[builtin_row_number];
        builtin_table[builtin_row_number].routine = Touched;
        current = this;
    }
    void TearDown() override {
        if (builtin_row_number >= 0)
            builtin_table[builtin_row_number] = saved_row;
        current = nullptr;
        progs = {};
        PR_ResetInterpreter();
        svs = server_persist{};
        MapTest::TearDown();
    }

    // Loads maps/<name>.bsp from folder as the server's world, with its submodels as models
    // 2 and up, and a program with the touch function "trigger_touch".
    // Extra source is appended to the program (its functions may call "touched" too).
    void StartWorld(const std::string &folder, const std::string &name, int protocol = PROTOCOL_EXTENDED,
                    int max_edicts = 64, const std::string &extra_source = "") {
        Install(folder + "/" + name + ".bsp");
        world = Load(name);
        ASSERT_NE(world, nullptr) << TestConsole_Text();
        sv.worldmodel = world;
        sv.models[1] = world;
        for (int i = 1; i < world->submodel_count; i++)
            sv.models[1 + i] = Mod_FindName(String_FormatTemp("*%d", i));
        sv.protocol = protocol;
        sv.time = 1;

        static std::map<std::pair<int, std::string>, AssembledProgram> programs;  // by builtin number and extra
        const auto key = std::make_pair(builtin_row_number, extra_source);
        if (!programs.count(key))
            programs[key] = Assemble("builtin " + std::to_string(builtin_row_number) +
                                     " touched()\nfunction trigger_touch()\n    call touched\nend\n" + extra_source);
        const AssembledProgram &program = programs[key];
        ASSERT_EQ(program.error, "");
        program_facts = &program;
        touch_function = static_cast<int>(program.Fact("functions/trigger_touch/number"));
        file_copy.assign(program.bytes.begin(), program.bytes.end());
        ASSERT_EQ(HostErrorOf([&] { PR_LoadProgsFromMemory("progs.dat", file_copy.data(),
                                                          static_cast<int>(file_copy.size())); }),
                  "");
        sv.max_edicts = max_edicts;
        sv.edicts = static_cast<edict *>(Hunk_Alloc(max_edicts * progs.edict_size, "edicts"));
        ResetEntities();
    }

    // No entities but the world, an empty area tree and nothing recorded.
    void ResetEntities() {
        std::memset(static_cast<void *>(sv.edicts), 0, static_cast<size_t>(sv.max_edicts) * progs.edict_size);
        sv.num_edicts = 1;
        edict_fields *w = ED_Fields(sv.edicts);
        w->solid = SOLID_BSP;
        w->movetype = 7;  // a pusher, as the world is spawned
        w->modelindex = 1;
        SV_ResetWorldLinks();
        touches.clear();
        on_touch.clear();
    }

    // A new entity of the box at origin, linked without touching triggers.
    edict *Spawn(std::vector<float> origin, std::vector<float> mins, std::vector<float> maxs, int solid,
                 int with_touch = 0) {
        edict *entity = ED_Alloc();
        edict_fields *v = ED_Fields(entity);
        for (int i = 0; i < 3; i++) {
            v->origin[i] = origin[i];
            v->mins[i] = mins[i];
            v->maxs[i] = maxs[i];
            v->size[i] = maxs[i] - mins[i];
        }
        v->solid = static_cast<float>(solid);
        v->touch = with_touch ? touch_function : 0;
        SV_AreaLinkEdict(entity, 0);
        return entity;
    }
    static void MoveTo(edict *entity, std::vector<float> origin, int touch_triggers = 1) {
        for (int i = 0; i < 3; i++)
            ED_Fields(entity)->origin[i] = origin[i];
        SV_AreaLinkEdict(entity, touch_triggers);
    }
    static int Number(const edict *entity) { return NUM_FOR_EDICT(entity); }

    // The area node whose lists hold the entity, or null.
    static area_node *NodeOf(edict *entity) {
        for (int n = 0; n < sv_numareanodes; n++)
            for (area_link *list : {&sv_areanodes[n].trigger_list, &sv_areanodes[n].solid_list})
                for (area_link *l = list->next; l != list; l = l->next)
                    if (l == &entity->area)
                        return &sv_areanodes[n];
        return nullptr;
    }

    // What the builtin saw at each touch: trigger (self) and entity (other) numbers.
    struct touch_record {
        int self, other;
        float time;
    };
    std::vector<touch_record> touches;
    std::map<int, std::function<void()>> on_touch;  // by trigger number, run once per touch

    static void Touched() {
        const progs_system_globals *g = PR_Globals();
        const int self = g->self / progs.edict_size;
        current->touches.push_back({self, g->other / progs.edict_size, g->time});
        auto action = current->on_touch.find(self);
        if (action != current->on_touch.end())
            action->second();
    }

    model *world = nullptr;
    int touch_function = 0;
    const AssembledProgram *program_facts = nullptr;
    std::vector<uint8_t> file_copy;
    int builtin_row_number = -1;
    builtin_row saved_row{};
    static inline WorldTest *current = nullptr;
};
