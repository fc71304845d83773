// Render tests: textured, lit views of made maps against the checksums of their frames and depths
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "render/dspans.h"
#include "render/redge.h"
#include "render/rlight.h"
#include "render/rmain.h"
#include "render/rsettings.h"
#include "render/surfcache.h"
#include "render/video.h"
#include "tests/render/view_fixture.h"

namespace {

uint64_t Checksum(const void *data, size_t bytes) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    const auto *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < bytes; i++)
        hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

// A colour map whose rows darken every colour by the row, so that light shows in every pixel.
const std::vector<uint8_t> &ShadeRows() {
    static const std::vector<uint8_t> rows = [] {
        std::vector<uint8_t> r(64 * 256);
        for (int row = 0; row < 64; row++)
            for (int c = 0; c < 256; c++)
                r[static_cast<size_t>(row) * 256 + c] = static_cast<uint8_t>((c * (64 - row)) >> 6);
        return r;
    }();
    return rows;
}

enum class Map { arena, grid, start };

// What a case changes from the plain textured view.
struct CaseSettings {
    float drawflat = 0, wateralpha = 1, novis = 0, mipscale = 1, waterwarp = 0;
    bool door = false, light = false;
    float surfaces = 0;  // the pass's surface capacity; 0 the floor, as the edges' always are
    bool far_first = false;  // r_draworder 1
};

struct FrameCase {
    const char *what;
    Map map;
    ViewSpec view;
    uint64_t frame, depth;  // as the renderer drew them when the table was written
    CaseSettings settings = {};
};

// Recorded from the renderer: any change to a value means that some pixel or depth moved.
const FrameCase frame_cases[] = {
    {"arena along the pillar", Map::arena, {{64, 224, 64}, {0, 0, 0}}, 0x302f2d8417d7846full, 0x6dfd1d6ec61306a4ull},
    {"arena past the low wall", Map::arena, {{100, 400, 32}, {-15, -60, 0}, 640, 480}, 0xa5cfdf3a22ed2ca3ull,
     0xe0e4b53d9023c007ull},
    {"arena from the corner, large", Map::arena, {{300, 300, 128}, {0, 225, 0}, 1280, 1024}, 0x077d8909155422eaull,
     0x87383f3323d45f43ull},
    {"arena sky overhead", Map::arena, {{288, 300, 120}, {-70, 30, 0}}, 0x678195dfea66c727ull, 0x2da3d74f1d8bd897ull},
    {"arena translucent pool", Map::arena, {{112, 200, 120}, {27, 90, 0}, 640, 480}, 0x572271f7c4313281ull,
     0x8cd0385f81b9185eull, {.wateralpha = 0.5f, .novis = 1}},
    {"arena under water", Map::arena, {{112, 384, 24}, {0, 0, 0}, 640, 480}, 0xd817900d68d89df9ull,
     0xdc3ba1fe12ab1983ull, {.waterwarp = 1}},
    {"arena turned door", Map::arena, {{250, 80, 48}, {10, 170, 0}, 640, 480}, 0x3435b63523332f1bull,
     0x02b3948188f3edb7ull, {.door = true}},
    {"arena dynamic light", Map::arena, {{64, 224, 64}, {20, 30, 0}, 640, 480}, 0x7937551f41e4c161ull,
     0x360bd172b7c803b8ull, {.light = true}},
    {"arena smaller mips", Map::arena, {{450, 450, 200}, {25, 225, 0}, 640, 480}, 0x49cb6edae5607378ull,
     0x9465a0c389bdcf25ull, {.mipscale = 0.3f}},
    {"arena flat", Map::arena, {{100, 400, 32}, {-15, -60, 0}, 640, 480}, 0x73bfacd4e0d78298ull, 0xe0e4b53d9023c007ull,
     {.drawflat = 1}},
    {"arena one row", Map::arena, {{256, 40, 128}, {0, 90, 0}, 96, 2}, 0x732678647b50187bull, 0x98f729eabcb556acull},
    {"grid along the hall", Map::grid, {{32, 32, 64}, {0, 0, 0}, 640, 480}, 0x93138ad50847b15full,
     0x76273b79c74a250bull},
    {"grid past the pool", Map::grid, {{32, 32, 64}, {0, 45, 0}, 640, 480}, 0x505d83c1bd5aa1aaull,
     0x94a0c695114d1a29ull},
    {"grid diagonal, large", Map::grid, {{32, 32, 64}, {0, 30, 0}, 1280, 1024}, 0xa532fda4a08abd29ull,
     0x25bda3ca1db81994ull},
    {"grid from above", Map::grid, {{400, 300, 120}, {35, 60, 0}, 640, 480}, 0x04b2c9e0c2cbed37ull,
     0xccc9a12d830f5916ull},
    // Far pillars hidden by near ones, with room for every surface but not for every edge.
    {"grid past the pool, edges short", Map::grid, {{32, 32, 64}, {0, 45, 0}, 640, 480},
     0xe197a7ef90ac18e5ull, 0xea2561b0aa756430ull, {.surfaces = 100000}},
    // The see-through pool in front of pillars that hide others, drawn by the second pass.
    {"grid over the see-through pool", Map::grid, {{32, 8, 40}, {12, 60, 0}, 640, 480},
     0x9d8ff5dab46efe3aull, 0xbb250ebfcd7fc727ull, {.wateralpha = 0.5f, .novis = 1}},
    {"grid over the see-through pool, edges short", Map::grid, {{32, 8, 40}, {12, 60, 0}, 640, 480},
     0x92fb5de8261ba75eull, 0x257b770c578565deull, {.wateralpha = 0.5f, .novis = 1, .surfaces = 100000}},
    {"grid along the hall, far first", Map::grid, {{32, 32, 64}, {0, 0, 0}, 640, 480},
     0xced4a3797b0a77e3ull, 0x1dbc60643a7b14e3ull, {.far_first = true}},
    // The sample's start map from its player start at eye height, turned about as a player looks.
    {"start from the player start", Map::start, {{384, 288, 62}, {0, 180, 0}, 640, 480},
     0xba2afefd6fdb31e3ull, 0x067b9cc778aeaa5cull},
    {"start towards the pool and sky", Map::start, {{384, 288, 62}, {-20, 200, 0}, 640, 480},
     0x199455355cb12af1ull, 0xbfc5c56bbd30388dull},
    {"start along the wall, wide", Map::start, {{384, 288, 62}, {5, 90, 0}, 1280, 720},
     0x83a0d86f4f56e356ull, 0xf83987fd72a6d183ull},
    {"start back to the corner, wide", Map::start, {{384, 288, 62}, {0, 315, 0}, 1280, 720},
     0x45c72b785b53d00full, 0x8c788a4b455c014cull},
};

// The frame and depth buffers drawn last against their recorded checksums; the line for a new
// table goes to table.
void ExpectFrame(const char *what, uint64_t frame_sum_recorded, uint64_t depth_sum_recorded, std::string *table) {
    const uint64_t frame_sum = Checksum(vid_frame.buffer, static_cast<size_t>(vid_frame.width) * vid_frame.height);
    const uint64_t depth_sum = Checksum(d_zbuffer, sizeof(int16_t) * static_cast<size_t>(d_zwidth) * d_zbuffer_rows);
    EXPECT_EQ(frame_sum, frame_sum_recorded) << what;
    EXPECT_EQ(depth_sum, depth_sum_recorded) << what;
    char line[160];
    std::snprintf(line, sizeof(line), "%s: 0x%016llxull, 0x%016llxull\n", what,
                  static_cast<unsigned long long>(frame_sum), static_cast<unsigned long long>(depth_sum));
    *table += line;
}

class FrameChecksumTest : public ViewRenderTest {
protected:
    void SetUp() override {
        ViewRenderTest::SetUp();
        saved = {d_mipscale.value, r_drawentities.value, r_maxsurfs.value};
    }
    void TearDown() override {
        d_mipscale.value = saved[0];
        r_drawentities.value = saved[1];
        r_maxsurfs.value = saved[2];
        r_scene = {};
        ViewRenderTest::TearDown();
    }
    model *MakeArena() {
        // The arena with light: a lamp over the middle and some ambient.
        std::string text = MapDescription("arena", arena_bounds, arena_boxes, arena_models);
        const std::string vis = "\"vis\": \"none\"";
        text.replace(text.find(vis), vis.size(),
                     vis + ", \"ambient\": 30, \"lights\": [{\"origin\": [256, 300, 200], \"light\": 300}]");
        MakeMap(base.path(), "arena", text);
        Install(base.file("arena.bsp"));
        return Load("arena");
    }
    model *MakeStart() {
        Install(MadeMaps() + "/start_29.bsp", "start.bsp");
        return Load("start");
    }
    model *MakeGrid() {
        RunMapMaker({"--grid", "12", "-v", "BSP2", "--no-extras", "--name", "grid", "-o", base.path()});
        Install(base.file("grid.bsp"));
        return Load("grid");
    }
    std::vector<float> saved;
    render_dlight lights[R_DYNAMIC_LIGHTS] = {};
};

TEST_F(FrameChecksumTest, ViewsDrawTheRecordedFramesAndDepths) {
    model *arena = MakeArena();
    ASSERT_NE(arena, nullptr) << TestConsole_Text();
    model *door = Mod_FindName("*1");
    ASSERT_NE(door, nullptr);
    model *grid = MakeGrid();
    ASSERT_NE(grid, nullptr) << TestConsole_Text();
    model *start = MakeStart();
    ASSERT_NE(start, nullptr) << TestConsole_Text();
    vid_frame.colormap = ShadeRows().data();
    vid_frame.colormap_size = static_cast<int>(ShadeRows().size());
    lights[0] = {{200, 224, 40}, {}, 180, 100, 0, 0, 1};
    std::string table;
    // Every build of the textured walk draws the same frames: this processor's fastest, and the
    // ones other processors or blocks take.
    struct WalkReset {
        ~WalkReset() { d_textured_walk = textured_walk::fastest; }
    } walk_reset;
    constexpr std::pair<textured_walk, const char *> walks[] = {
        {textured_walk::fastest, "fastest walk"},
        {textured_walk::eight_pixels, "eight-pixel walk"},
        {textured_walk::one_pixel, "one-pixel walk"}};
    for (const auto &[walk, walk_name] : walks) {
        SCOPED_TRACE(walk_name);
        d_textured_walk = walk;
        for (const FrameCase &c : frame_cases) {
            model *world = c.map == Map::arena ? arena : c.map == Map::grid ? grid : start;
            const CaseSettings &set = c.settings;
            if (r_scene.world != world || r_maxsurfs.value != set.surfaces) {
                r_maxsurfs.value = set.surfaces;  // takes effect with the map's set-up
                r_scene = {};
                r_scene.world = world;
                R_PrepareNewMap();
            }
            r_draworder.value = set.far_first ? 1 : 0;
            r_drawflat.value = set.drawflat;
            r_wateralpha.value = set.wateralpha;
            r_novis.value = set.novis;
            d_mipscale.value = set.mipscale;
            water_vis_state = {};
            r_scene.time = 1.25;
            r_scene.client_time = 1;
            r_scene.waterwarp = set.waterwarp;
            r_scene.dlights = set.light ? lights : nullptr;
            entities.clear();
            if (set.door)
                entities.push_back(render_entity{door, {40, 20, 0}, {0, 25, 0}});
            Render(world, c.view);
            // The hall's far pillars are left out of the scan as hidden, unless drawn far first.
            if (c.map == Map::grid) {
                EXPECT_EQ(r_counters.faces_hidden > 0, !set.far_first) << c.what;
            }
            ExpectFrame(c.what, c.frame, c.depth, &table);
        }
    }
    if (HasFailure())
        std::fputs(table.c_str(), stderr);
}

// A block of the world's own model among faces that a low wall hides: its faces take the
// leafs' keys and mark the world's edges after the walk, whole in one leaf or cut into several.
TEST_F(FrameChecksumTest, BrushEntitiesAmongHiddenFacesDrawTheRecordedFrames) {
    std::vector<MapBox> boxes = RoomBoxes();
    boxes.push_back({{150, 150, 0}, {166, 300, 100}, "solid"});  // a low wall before the eye
    boxes.push_back({{400, 212, 0}, {440, 236, 90}, "solid"});   // wholly behind it
    // The block stands out to the wall's left.
    model *world = MakeRoom("pillars", boxes, {{{290, 120, 0}, {330, 280, 48}, "solid"}});
    ASSERT_NE(world, nullptr);
    model *block = Mod_FindName("*1");
    ASSERT_NE(block, nullptr);
    vid_frame.colormap = ShadeRows().data();
    vid_frame.colormap_size = static_cast<int>(ShadeRows().size());
    struct BlockCase {
        const char *what;
        float origin[3], yaw;
        bool far_first;
        uint64_t frame, depth;
    };
    const BlockCase cases[] = {
        {"block behind the low wall", {0, 0, 0}, 0, false, 0xd5bb86fac95515b0ull, 0xef98b5bbd5ba2e3cull},
        {"block turned across leafs", {30, -10, 0}, 20, false, 0x0156f69b6de63476ull, 0x6d74f1fb74aaea6bull},
        {"block turned, far first", {30, -10, 0}, 20, true, 0xbf5f82d4f8709999ull, 0x55cab03fe1f3343eull},
    };
    std::string table;
    for (const BlockCase &c : cases) {
        entities = {render_entity{block, {c.origin[0], c.origin[1], c.origin[2]}, {0, c.yaw, 0}}};
        r_draworder.value = c.far_first ? 1 : 0;
        Render(world, {{32, 224, 64}, {0, 0, 0}, 640, 480});
        EXPECT_EQ(r_counters.faces_hidden > 0, !c.far_first) << c.what;
        ExpectFrame(c.what, c.frame, c.depth, &table);
    }
    if (HasFailure())
        std::fputs(table.c_str(), stderr);
}

// Most of the hall's far faces make no edge that spans a row and go without a surface record,
// yet each holds its place against the pass's capacity: at the floor of 800 the pass runs short
// at the same face as when every polygon had a record, and the frames above stay as recorded.
TEST_F(FrameChecksumTest, PolygonsWithoutRecordsHoldTheirPlacesAgainstTheCapacity) {
    RunMapMaker({"--grid", "24", "-v", "BSP2", "--no-extras", "--name", "wide", "-o", base.path()});
    Install(base.file("wide.bsp"));
    model *hall = Load("wide");
    ASSERT_NE(hall, nullptr) << TestConsole_Text();
    const float saved = r_maxsurfs.value;
    r_wateralpha.value = 1;  // one pass
    const ViewSpec along{{32, 32, 64}, {0, 45, 0}, 320, 200};
    auto render = [&](float capacity) {
        r_maxsurfs.value = capacity;
        r_scene = {};
        r_scene.world = hall;
        R_PrepareNewMap();
        Render(hall, along);
    };
    render(100000);
    const int all = r_counters.polygons_emitted, unrecorded = r_surfaces_unrecorded;
    ASSERT_EQ(r_counters.surfaces_short, 0);
    ASSERT_GT(unrecorded, 100) << "every polygon had a record: nothing to show";
    EXPECT_EQ(r_surface_next - r_surfaces - 2 + unrecorded, all);
    // Room for all but a few: the pass runs short once its places, with records or without, are taken.
    render(static_cast<float>(all - 20));
    EXPECT_GT(r_counters.surfaces_short, 0);
    EXPECT_EQ(r_counters.polygons_emitted, r_surface_capacity - 1);
    EXPECT_EQ(r_surface_next - r_surfaces + r_surfaces_unrecorded, r_surface_capacity + 1);
    r_maxsurfs.value = saved;
}

}  // namespace
