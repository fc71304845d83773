// Render tests: the view set-up, the world walk, edge emission, the scan and the surface spans
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>
#include <sstream>

#include "engine/cmd.h"
#include "engine/console.h"
#include "view_fixture.h"

namespace {

// The projection of a world point by the view's rules, written out on its own.
struct ScreenPoint {
    double u, v;
};
ScreenPoint Project(const ViewSpec &spec, const float *point) {
    const double pitch = spec.angles[0] * M_PI / 180, yaw = spec.angles[1] * M_PI / 180;
    const double forward[3] = {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), -std::sin(pitch)};
    const double right[3] = {std::sin(yaw), -std::cos(yaw), 0};
    const double up[3] = {std::sin(pitch) * std::cos(yaw), std::sin(pitch) * std::sin(yaw), std::cos(pitch)};
    double d[3], x = 0, y = 0, z = 0;
    for (int i = 0; i < 3; i++) {
        d[i] = point[i] - spec.eye[i];
        x += d[i] * right[i];
        y += d[i] * up[i];
        z += d[i] * forward[i];
    }
    const double tan_x = 1.0;  // fov_x 90
    const double tan_y = static_cast<double>(spec.height) / spec.width;
    return {spec.width / 2.0 - 0.5 + spec.width / (2 * tan_x) * x / z,
            spec.height / 2.0 - 0.5 - spec.height / (2 * tan_y) * y / z};
}

class RoomViewTest : public ViewRenderTest {
protected:
    void SetUp() override {
        ViewRenderTest::SetUp();
        world = MakeRoom("room", RoomBoxes());
        ASSERT_NE(world, nullptr);
    }
    model *world = nullptr;
};

const ViewSpec room_views[] = {
    {{64, 224, 64}, {0, 0, 0}},
    {{64, 100, 128}, {0, 30, 0}},
    {{448, 224, 200}, {20, 180, 0}},
    {{100, 400, 32}, {-15, -60, 0}, 640, 480},
    {{300, 300, 128}, {0, 225, 0}, 1280, 1024},
    {{256, 40, 128}, {0, 90, 0}, 96, 2},
};

TEST_F(RoomViewTest, FlatSurfacesTileTheClosedRoomWithoutGaps) {
    for (const ViewSpec &spec : room_views) {
        SCOPED_TRACE(testing::Message() << "eye " << spec.eye[0] << " " << spec.eye[1] << " " << spec.eye[2]
                                        << " yaw " << spec.angles[1] << " size " << spec.width);
        Render(world, spec);
        EXPECT_EQ(d_span_pixels, static_cast<int64_t>(spec.width) * spec.height);
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 255), 0) << "a pixel no span covered";
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 2), 0) << "the background shows through the room";
    }
}

TEST_F(RoomViewTest, EveryPixelHasTheColourOfAFaceTheViewEmitted) {
    for (const ViewSpec &spec : room_views) {
        Render(world, spec);
        std::set<int> emitted;
        for (const surface_record *s = r_surfaces + 2; s < r_surface_next; s++)
            emitted.insert(D_FlatColour(s->data));
        for (int colour : std::set<int>(frame.begin(), frame.end()))
            EXPECT_TRUE(emitted.count(colour)) << "colour " << colour << " of no emitted face, view " << spec.width;
        EXPECT_GE(std::set<int>(frame.begin(), frame.end()).size(), 2u);
    }
}

TEST_F(RoomViewTest, PillarAndFloorEdgesFallWhereTheProjectionPutsThem) {
    // The pillar's west face (x 192, y 192..256, z 0..256) from eyes west of it.
    const ViewSpec views[] = {
        {{64, 224, 64}, {0, 0, 0}},
        {{96, 200, 100}, {0, 10, 0}},
        {{32, 240, 64}, {5, -8, 0}, 640, 480},
        {{120, 224, 160}, {10, 0, 0}, 1280, 1024},
    };
    for (const ViewSpec &spec : views) {
        SCOPED_TRACE(testing::Message() << "eye " << spec.eye[0] << " " << spec.eye[1] << " size " << spec.width);
        Render(world, spec);
        const float centre[3] = {192, 224, spec.eye[2]};
        const ScreenPoint c = Project(spec, centre);
        const int face = At(static_cast<int>(std::lround(c.u)), static_cast<int>(std::lround(c.v)));
        for (float y : {192.0f, 256.0f}) {  // the face's two upright edges
            const float edge[3] = {192, y, spec.eye[2]};
            const ScreenPoint p = Project(spec, edge);
            const int row = static_cast<int>(std::lround(p.v)), column = static_cast<int>(std::lround(p.u));
            const int inside = y < 224 ? -2 : 2;  // the y = 192 edge lies to the right, inside is left of it
            EXPECT_EQ(static_cast<int>(At(column + inside, row)), face) << "edge at column " << p.u;
            EXPECT_NE(static_cast<int>(At(column - inside, row)), face) << "edge at column " << p.u;
        }
        const float foot[3] = {192, 224, 0};  // where the face meets the floor
        const ScreenPoint f = Project(spec, foot);
        const int column = static_cast<int>(std::lround(f.u)), row = static_cast<int>(std::lround(f.v));
        if (row + 2 < spec.height) {
            EXPECT_EQ(static_cast<int>(At(column, row - 2)), face) << "floor edge at row " << f.v;
            EXPECT_NE(static_cast<int>(At(column, row + 2)), face) << "floor edge at row " << f.v;
        }
    }
}

TEST_F(RoomViewTest, ForcedSpanFlushGivesTheSameFrame) {
    r_drawflat.value = 0;  // textured, so that the flush order would show
    for (const ViewSpec &spec : room_views) {
        const std::vector<uint8_t> plain = Render(world, spec);
        r_span_flush_margin = MAX_SPANS;  // flush after every row
        const std::vector<uint8_t> flushed = Render(world, spec);
        r_span_flush_margin = 0;
        EXPECT_EQ(plain, flushed) << "view " << spec.width << "x" << spec.height;
    }
}

TEST_F(RoomViewTest, SameViewGivesTheSameFrame) {
    r_drawflat.value = 0;
    const ViewSpec spec{{100, 400, 32}, {-15, -60, 0}, 640, 480};
    const std::vector<uint8_t> first = Render(world, spec);
    EXPECT_EQ(first, Render(world, spec));
}

TEST_F(RoomViewTest, ShallowViewsScanTheirRows) {
    // Two rows: one stepped row and the last row; one row rounds down to an empty view.
    Render(world, {{256, 40, 128}, {0, 90, 0}, 320, 2});
    EXPECT_EQ(d_span_pixels, 640);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 255), 0);
    Render(world, {{256, 40, 128}, {0, 90, 0}, 320, 1});
    EXPECT_EQ(r_view_setup.view_rect.height, 0);
    EXPECT_EQ(d_span_pixels, 0);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 255), 320) << "an empty view wrote pixels";
}

TEST_F(RoomViewTest, VertexBehindTheEyeProjectsInsideTheView) {
    // Pressed against the pillar and turned along it: most of its vertices lie behind the eye.
    const ViewSpec views[] = {{{191, 224, 64}, {0, 90, 0}}, {{1, 1, 1}, {80, 45, 0}}, {{191.99f, 256, 255}, {-89, 0, 0}}};
    for (const ViewSpec &spec : views) {
        Render(world, spec);
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 255), 0);
        for (const edge_record *e = r_edges; e < r_edge_next; e++) {
            EXPECT_GE(e->u, r_view_setup.x_fixed20);
            EXPECT_LE(e->u, r_view_setup.right_fixed20);
        }
    }
}

TEST_F(ViewRenderTest, EdgeOnFaceLeavesNoSurface) {
    std::vector<MapBox> boxes = RoomBoxes();
    boxes.push_back({{300, 100, 0}, {400, 400, 128}, "solid"});  // a block whose top is at the eye's height
    model *world = MakeRoom("ledge", boxes);
    ASSERT_NE(world, nullptr);
    Render(world, {{64, 250, 128}, {0, 0, 0}});
    std::set<const bsp_edge *> top_edges;
    for (int i = 0; i < world->surface_count; i++) {
        const bsp_surface &face = world->surfaces[i];
        if (face.plane->type != 2 || face.plane->distance != 128 || face.mins[0] < 300)
            continue;
        for (int e = 0; e < face.edge_count; e++)
            top_edges.insert(&world->edges[std::abs(world->surfedges[face.first_edge + e])]);
    }
    ASSERT_FALSE(top_edges.empty());
    for (const edge_record *e = r_edges; e < r_edge_next; e++)
        EXPECT_FALSE(top_edges.count(e->owner)) << "an edge of the block's top, seen edge-on";
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 255), 0);
}

// The view rectangle for viewsize on a screen with status-bar lines.
TEST_F(ViewRenderTest, ViewRectangleFollowsViewSize) {
    cvar viewsize = Cvar_Make(nullptr, "viewsize", "100", 0, "test");
    Cvar_RegisterVariable(&viewsize);
    render_hooks.view_size = [] { return Cvar_Lookup("viewsize")->value; };  // the stand-in above
    struct Case {
        float size;
        int screen_width, screen_height, lines;
        pixel_rect expected;
    } cases[] = {
        {100, 320, 200, 0, {0, 0, 320, 200}},
        {100, 320, 200, 24, {0, 0, 320, 176}},
        {120, 640, 480, 48, {0, 0, 640, 432}},
        {30, 320, 200, 0, {112, 70, 96, 60}},   // the 96-pixel minimum, height scaled by 96/320
        {50, 330, 201, 0, {85, 50, 160, 100}},  // width down to a multiple of 8, height even
        {90, 1280, 1024, 48, {64, 28, 1152, 920}},
    };
    for (const Case &c : cases) {
        viewsize.value = c.size;
        pixel_rect rect{};
        R_ComputeViewRect({0, 0, c.screen_width, c.screen_height}, &rect, c.lines);
        EXPECT_EQ(rect.x, c.expected.x) << c.size << " on " << c.screen_width;
        EXPECT_EQ(rect.y, c.expected.y) << c.size << " on " << c.screen_width;
        EXPECT_EQ(rect.width, c.expected.width) << c.size << " on " << c.screen_width;
        EXPECT_EQ(rect.height, c.expected.height) << c.size << " on " << c.screen_width;
        EXPECT_EQ(rect.width % 8, 0);
        EXPECT_EQ(rect.height % 2, 0);
    }
    Cvar_UnregisterVariable(&viewsize);
    render_hooks = render_default_hooks;
}

TEST_F(ViewRenderTest, TimerefreshWithoutMapSaysSo) {
    r_scene = {};
    TestConsole_Clear();
    R_Timerefresh_f(nullptr);
    EXPECT_NE(TestConsole_Text().find("No map running"), std::string::npos);
}

TEST_F(ViewRenderTest, MissingWorldIsAnErrorNotAnExit) {
    r_scene = {};
    EXPECT_THROW(R_RenderView(), Host_AbortFrame);
}

}  // namespace

namespace {

// The room with the arena's water pool.
class PoolViewTest : public ViewRenderTest {
protected:
    void SetUp() override {
        ViewRenderTest::SetUp();
        std::vector<MapBox> boxes = RoomBoxes();
        boxes.push_back({{64, 320, 0}, {160, 448, 48}, "water"});
        world = MakeRoom("pool", boxes);
        ASSERT_NE(world, nullptr);
        r_scene.world = world;  // the flat colours count from the world's first face
        for (int i = 0; i < world->surface_count; i++)
            if (world->surfaces[i].flags & SURFACE_WATER)
                water_colours.insert(D_FlatColour(&world->surfaces[i]));
        ASSERT_FALSE(water_colours.empty());
    }
    int WaterPixels() const {
        return static_cast<int>(std::count_if(frame.begin(), frame.end(), [&](uint8_t c) { return water_colours.count(c) > 0; }));
    }
    // From a leaf south of the pool's (one without liquid faces), looking down at it.
    const ViewSpec above_pool{{112, 200, 120}, {27, 90, 0}};
    model *world = nullptr;
    std::set<int> water_colours;
};

TEST_F(PoolViewTest, LiquidAlphaChoosesThePass) {
    r_novis.value = 1;  // the settings apply without the water-vis decision
    struct Case {
        float alpha;
        bool drawn, deferred;
    } cases[] = {{0, false, false}, {0.5f, true, true}, {1, true, false}};
    for (const Case &c : cases) {
        r_wateralpha.value = c.alpha;
        Render(world, above_pool);
        EXPECT_EQ(WaterPixels() > 0, c.drawn) << "alpha " << c.alpha;
        EXPECT_EQ(r_liquid_deferred != 0, c.deferred) << "alpha " << c.alpha;
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 255), 0) << "alpha " << c.alpha;
    }
}

TEST_F(PoolViewTest, OpaqueLiquidsUntilTheLevelIsKnownVised) {
    r_novis.value = 0;
    r_wateralpha.value = 0;  // would hide the water once the level counts as vised
    developer.value = 1;
    TestConsole_Clear();
    Render(world, above_pool);  // this frame decides; its liquids stay opaque
    EXPECT_GT(WaterPixels(), 0);
    EXPECT_TRUE(water_vis_state.decided);
    EXPECT_TRUE(water_vis_state.water_vised);
    Render(world, above_pool);
    EXPECT_EQ(WaterPixels(), 0) << "from the next frame the alpha applies";
    const std::string text = TestConsole_Text();
    const std::string line = "AUTO WATER VIS:  Level is vised!";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "printed twice";
}

TEST_F(PoolViewTest, EnteringLiquidAfterDryLeafMeansNotVised) {
    r_novis.value = 0;
    developer.value = 1;
    TestConsole_Clear();
    const ViewSpec dry{{300, 100, 128}, {0, -90, 0}};  // looks south, away from the water
    Render(world, dry);
    const ViewSpec in_pool{{112, 384, 24}, {0, 0, 0}};
    Render(world, in_pool);
    EXPECT_TRUE(water_vis_state.decided);
    EXPECT_FALSE(water_vis_state.water_vised);
    EXPECT_NE(TestConsole_Text().find("AUTO WATER VIS:  Level is NOT vised!"), std::string::npos);
}

// The usage lines count the surfaces and edges of both edge passes of a frame, and the per-pass
// timing line has its seven fields.
TEST_F(PoolViewTest, UsageLinesCountBothPassesAndThePassTimesArePrinted) {
    r_novis.value = 1;
    r_wateralpha.value = 1;  // one pass, the water in it
    Render(world, above_pool);
    ASSERT_FALSE(r_liquid_deferred);
    const int one_pass_surfaces = r_surfaces_used, one_pass_edges = r_edges_used;
    EXPECT_GT(one_pass_surfaces, 8);
    r_wateralpha.value = 0.5f;  // the water in a pass of its own
    Render(world, above_pool);
    ASSERT_TRUE(r_liquid_deferred);
    EXPECT_EQ(r_surfaces_used, one_pass_surfaces + 2) << "the second pass has its own two reserved records";
    EXPECT_GE(r_edges_used, one_pass_edges) << "the water's edges count in the second pass";
    const int surfaces = r_surfaces_used, edges = r_edges_used;

    r_numsurfs.value = r_numedges.value = r_dspeeds.value = 1;
    TestConsole_Clear();
    Render(world, above_pool);  // the usage lines tell of the frame before
    r_numsurfs.value = r_numedges.value = r_dspeeds.value = 0;
    const std::string text = TestConsole_Text();
    EXPECT_NE(text.find("Used " + std::to_string(surfaces) + " of " + std::to_string(r_surface_capacity) + " surfs; "),
              std::string::npos) << text;
    EXPECT_NE(text.find("Used " + std::to_string(edges) + " of " + std::to_string(r_edge_capacity) + " edges; "),
              std::string::npos) << text;
    const std::regex pass_times(R"(^ *\d+ +\d+\.\dp +\d+w +\d+\.\db +\d+s +\d+\.\de +\d+\.\dv$)");
    int timing_lines = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        timing_lines += std::regex_match(line, pass_times);
    EXPECT_EQ(timing_lines, 1) << text;
}

TEST_F(PoolViewTest, UnderwaterViewRendersSmallAndIsDistortedOntoTheFrame) {
    r_scene.waterwarp = 1;
    const ViewSpec in_pool{{112, 384, 24}, {0, 0, 0}, 640, 480};
    Render(world, in_pool);
    EXPECT_EQ(r_underwater_view, 1);
    EXPECT_EQ(r_view_setup.view_rect.width, 320);
    EXPECT_EQ(r_view_setup.view_rect.height, 200);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 255), 0) << "the distortion left a pixel of the frame";
    r_scene.waterwarp = 0;
    R_RenderView();
    EXPECT_EQ(r_view_setup.view_rect.width, 640) << "out of the warp the view is full size again";
}

}  // namespace

namespace {

TEST_F(ViewRenderTest, DoorAcrossLeafsIsDrawnInFrontOfTheRoom) {
    const MapBox door{{300, 100, 0}, {332, 400, 128}, "solid"};
    model *world = MakeRoom("door", RoomBoxes(), {door});
    ASSERT_NE(world, nullptr);
    model *submodel = Mod_FindName("*1");
    ASSERT_NE(submodel, nullptr);
    ASSERT_GT(submodel->model_surface_count, 0);
    std::set<int> door_colours;
    for (int i = 0; i < submodel->model_surface_count; i++)
        door_colours.insert(D_FlatColour(&world->surfaces[submodel->first_model_surface + i]));
    entities = {render_entity{submodel, {0, 0, 0}, {0, 0, 0}}};
    const ViewSpec facing{{100, 150, 64}, {0, 0, 0}};  // looking east at the door's west face
    Render(world, facing);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 255), 0);
    EXPECT_TRUE(door_colours.count(At(160, 100))) << "the door's face at the centre of the view";
    r_drawentities.value = 0;
    Render(world, facing);
    r_drawentities.value = 1;
    EXPECT_FALSE(door_colours.count(At(160, 100)));
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 255), 0);
    // Cut into the leafs it crosses, the door sorts behind the pillar between it and the eye.
    const ViewSpec past_pillar{{100, 250, 64}, {0, 0, 0}};
    Render(world, past_pillar);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 255), 0);
    EXPECT_FALSE(door_colours.count(At(160, 100))) << "the door came in front of the pillar";
    int door_pixels = 0;
    for (uint8_t pixel : frame)
        door_pixels += door_colours.count(pixel) != 0;
    EXPECT_GT(door_pixels, 0) << "the door beside the pillar is gone";
}

TEST_F(RoomViewTest, BrokenFacesAreSkipped) {
    // Faces without edges, or with more than the tables hold, are left out of the view.
    const ViewSpec spec{{64, 224, 64}, {0, 0, 0}};
    Render(world, spec);
    const int face_colour = At(160, 100);  // the pillar's west face
    int face = -1;
    for (int i = 0; i < world->surface_count; i++)
        if (D_FlatColour(&world->surfaces[i]) == face_colour && world->surfaces[i].plane->type == 0)
            face = i;
    ASSERT_GE(face, 0);
    bsp_surface &broken = world->surfaces[face];
    const bsp_surface kept = broken;
    // Broken as a file would bring it: the renderer takes the faces at map set-up.
    for (int count : {0, -5, world->surfedge_count + 1, 100000}) {
        broken.edge_count = count;
        R_PrepareNewMap();
        Render(world, spec);
        EXPECT_NE(At(160, 100), face_colour) << "edge count " << count;
    }
    broken = kept;
    // Surface edges naming no edge, or an edge naming no vertex: those edges are left out.
    int32_t &surfedge = world->surfedges[broken.first_edge];
    bsp_edge &edge = world->edges[std::abs(surfedge)];
    const int32_t kept_surfedge = surfedge;
    const bsp_edge kept_edge = edge;
    for (int32_t index : {world->edge_count, -world->edge_count, INT32_MIN, INT32_MAX}) {
        surfedge = index;
        R_PrepareNewMap();
        Render(world, spec);
    }
    surfedge = kept_surfedge;
    edge.v[0] = static_cast<uint32_t>(world->vertex_count);
    R_PrepareNewMap();
    Render(world, spec);
    edge = kept_edge;
    R_PrepareNewMap();
    Render(world, spec);
    EXPECT_EQ(At(160, 100), face_colour) << "the mended face";
}

// A map set up again counts its frames from the start: the edge marks of the views drawn before
// must not pass for marks of the new frames.
TEST_F(RoomViewTest, MapSetUpAgainForgetsTheEdgeMarksOfEarlierViews) {
    for (const ViewSpec &before : room_views) {
        R_PrepareNewMap();
        Render(world, before);
        for (const ViewSpec &after : room_views) {
            R_PrepareNewMap();
            const std::vector<uint8_t> first = Render(world, after);
            EXPECT_TRUE(first == Render(world, after)) << "the frame after " << before.eye[0] << " " << before.angles[1];
        }
    }
}

TEST_F(ViewRenderTest, PassStorageIsBoundedAndChosenPerMap) {
    struct Case {
        float surfaces, edges;
        int surface_capacity, edge_capacity;
    } cases[] = {
        {800, 1000, 800, 2400},
        {801, 2401, 801, 2401},
        {100000, 100000, 65534, 100000},
        {-3, 0, 800, 2400},
    };
    const float saved[2] = {r_maxsurfs.value, r_maxedges.value};
    for (const Case &c : cases) {
        r_maxsurfs.value = c.surfaces;
        r_maxedges.value = c.edges;
        R_AllocViewBuffers();
        EXPECT_EQ(r_surface_capacity, c.surface_capacity);
        EXPECT_EQ(r_edge_capacity, c.edge_capacity);
        // Edges name surfaces by 16-bit index: no pass holds more than they can name.
        EXPECT_LE(r_surface_end - r_surfaces, 65535) << c.surfaces;
        EXPECT_EQ(r_edge_end - r_edges, c.edge_capacity);
    }
    r_maxsurfs.value = saved[0];
    r_maxedges.value = saved[1];
    R_AllocViewBuffers();
}

TEST_F(ViewRenderTest, TimeGraphStaysInsideTheView) {
    constexpr int kGuard = 4096;
    std::vector<uint8_t> storage(kGuard * 2 + 320 * 200, 7);
    vid_frame.buffer = storage.data() + kGuard;
    vid_frame.width = vid_frame.row_bytes = 320;
    vid_frame.height = 200;
    r_view_setup.view_rect = {0, 0, 320, 200};
    const float saved = r_graphheight.value;
    for (float height : {10.0f, 500.0f, 1e9f, -4.0f})
        for (float seconds : {0.0f, 0.5f, 100.0f}) {
            r_graphheight.value = height;
            R_DrawTimeGraph(seconds);
        }
    r_graphheight.value = saved;
    EXPECT_TRUE(std::all_of(storage.begin(), storage.begin() + kGuard, [](uint8_t b) { return b == 7; }));
    EXPECT_TRUE(std::all_of(storage.end() - kGuard, storage.end(), [](uint8_t b) { return b == 7; }));
    EXPECT_NE(std::count(storage.begin(), storage.end(), 255), 0) << "no column drawn";
}

TEST_F(ViewRenderTest, AnimationCountsBackwardsUnderReversePlay) {
    bsp_texture frames[3] = {};
    for (int i = 0; i < 3; i++) {
        frames[i].anim_total = 3;
        frames[i].anim_min = i;
        frames[i].anim_max = i + 1;
        frames[i].anim_next = &frames[(i + 1) % 3];
    }
    struct Case {
        double time;
        int frame;
    } cases[] = {{0, 0}, {0.15, 1}, {0.29, 2}, {0.3, 0}, {-0.05, 2}, {-0.15, 1}, {-0.25, 0}, {-0.31, 2}};
    for (const Case &c : cases) {
        r_scene.time = c.time;
        EXPECT_EQ(R_TextureAnimation(&frames[0], 0), &frames[c.frame]) << "time " << c.time;
    }
    frames[1].anim_next = nullptr;  // the chain breaks before tenth 2
    r_scene.time = 0.2;
    EXPECT_THROW(R_TextureAnimation(&frames[0], 0), Host_AbortFrame);
}

}  // namespace

namespace {

// The sample game's start map from its start point, as a player who has just entered sees it.
TEST_F(ViewRenderTest, SampleStartMapShowsItsWallsFromTheStartPoint) {
    Install(MadeMaps() + "/start_29.bsp", "start.bsp");
    model *world = Load("start");
    ASSERT_NE(world, nullptr) << TestConsole_Text();
    ASSERT_NE(world->entities, nullptr);
    const std::string entities = world->entities;
    const size_t start = entities.find("info_player_start");
    ASSERT_NE(start, std::string::npos);
    const size_t block = entities.rfind('{', start);
    const size_t origin_at = entities.find("\"origin\"", block);
    ASSERT_NE(origin_at, std::string::npos);
    float origin[3];
    ASSERT_EQ(std::sscanf(entities.c_str() + origin_at + 8, " \"%f %f %f\"", &origin[0], &origin[1], &origin[2]), 3);
    r_scene = {};
    r_scene.world = world;
    R_PrepareNewMap();
    const ViewSpec spec{{origin[0], origin[1], origin[2] + 22}, {0, 180, 0}, 640, 480};
    r_wateralpha.value = 1;  // one pass: a translucent one would draw its pixels twice
    for (float flat : {1.0f, 0.0f}) {
        r_drawflat.value = flat;
        Render(world, spec);
        EXPECT_EQ(d_span_pixels, 640 * 480) << "flat " << flat;
        EXPECT_GE(std::set<int>(frame.begin(), frame.end()).size(), 2u) << "a single colour, flat " << flat;
        if (flat != 0) {
            EXPECT_EQ(std::count(frame.begin(), frame.end(), 255), 0) << "a pixel no face covered";
        }
    }
    if (const char *folder = std::getenv("PELL_VIEW_PNG"))  // for a look at the view
        WritePng(std::string(folder) + "/start.png");
}

// Equal keys outside brush entities: the surface opened first stays in front.
TEST_F(RoomViewTest, CoplanarSurfacesWithEqualKeysKeepTheFirstOpened) {
    Render(world, {{64, 224, 64}, {0, 0, 0}});  // sets the view and the storage up
    bsp_surface faces[2] = {};
    R_StartEdgePass();
    std::vector<edge_record> edges(4);
    auto add_surface = [&](int index, bsp_surface *face) {
        surface_record &s = r_surfaces[index];
        s = {};
        s.key = 5;
        s.data = face;
        s.inverse_z_origin = 0.5f;
        r_surface_next = r_surfaces + index + 1;
    };
    add_surface(2, &faces[0]);
    add_surface(3, &faces[1]);
    // Rows 0..199: surface 2 over columns 40..200, surface 3 over 100..260; each row's list is sorted by u.
    auto edge = [](edge_record &e, int column, int closes, int opens) {
        e = {};
        e.u = (column << 20) + 0xFFFFF;
        e.surfaces[0] = static_cast<uint16_t>(closes);
        e.surfaces[1] = static_cast<uint16_t>(opens);
    };
    edge(edges[0], 40, 0, 2);
    edge(edges[1], 100, 0, 3);
    edge(edges[2], 200, 2, 0);
    edge(edges[3], 260, 3, 0);
    for (size_t i = 0; i < edges.size(); i++) {
        edges[i].next = i + 1 < edges.size() ? &edges[i + 1] : nullptr;
        edges[i].next_remove = i + 1 < edges.size() ? &edges[i + 1] : nullptr;
    }
    r_new_edges[0] = &edges[0];
    r_remove_edges[199] = &edges[0];
    frame.assign(frame.size(), 255);
    R_ScanEdgeTable();
    const int first = D_FlatColour(&faces[0]), second = D_FlatColour(&faces[1]);
    for (int row : {0, 100, 199}) {
        EXPECT_EQ(At(39, row), 2) << row;
        EXPECT_EQ(At(40, row), first) << row;
        EXPECT_EQ(At(150, row), first) << "the later surface came in front, row " << row;
        EXPECT_EQ(At(199, row), first) << row;
        EXPECT_EQ(At(200, row), second) << row;
        EXPECT_EQ(At(259, row), second) << row;
        EXPECT_EQ(At(260, row), 2) << row;
    }
}


// A surface of a hand-built scan: its key, whether a brush entity's, its 1/z, and the columns and
// first row of its span on every row down to row 199.
struct StackSurface {
    int key;
    bool submodel;
    float inverse_z;
    int open, close, first_row = 0;
};
struct StackCase {
    const char *what;
    bool backward;
    std::vector<StackSurface> surfaces;
    // From each column up to the next: the surface (index into surfaces) in front; -1 the background.
    std::vector<std::pair<int, int>> front_from, front_from_first_row = {};
};

// The order of the stack on rows alike, where each insertion may start from the row above.
TEST_F(RoomViewTest, SurfaceStackKeepsKeyAndTieOrderDownTheRows) {
    const StackCase cases[] = {
        {"world keys between the open ones", false,
         {{5, false, 0.5f, 40, 300}, {3, false, 0.5f, 60, 150}, {4, false, 0.5f, 100, 250}},
         {{0, -1}, {40, 0}, {60, 1}, {150, 2}, {250, 0}, {300, -1}}},
        {"a nearer brush-entity surface before a world surface of its key", false,
         {{5, false, 0.5f, 40, 300}, {3, false, 0.5f, 60, 150}, {5, true, 0.9f, 100, 250}},
         {{0, -1}, {40, 0}, {60, 1}, {150, 2}, {250, 0}, {300, -1}}},
        {"a farther brush-entity surface after the world surface of its key", false,
         {{5, false, 0.5f, 40, 300}, {3, false, 0.5f, 60, 150}, {5, true, 0.3f, 100, 250}, {7, false, 0.5f, 45, 320}},
         {{0, -1}, {40, 0}, {60, 1}, {150, 0}, {300, 3}, {320, -1}}},
        {"a world surface of the brush entity's key opened a row later", false,
         {{7, false, 0.5f, 40, 300}, {3, false, 0.5f, 60, 150}, {5, false, 0.5f, 80, 300, 1}, {5, true, 0.9f, 100, 250}},
         {{0, -1}, {40, 0}, {60, 1}, {150, 3}, {250, 2}, {300, -1}},
         {{0, -1}, {40, 0}, {60, 1}, {150, 3}, {250, 0}, {300, -1}}},
        {"a world surface goes below every open surface of its key", false,
         {{9, false, 0.5f, 20, 310}, {5, false, 0.5f, 40, 300}, {3, false, 0.5f, 60, 150}, {5, false, 0.5f, 100, 250}},
         {{0, -1}, {20, 0}, {40, 1}, {60, 2}, {150, 1}, {300, 0}, {310, -1}}},
        {"larger keys in front, a brush entity first among equals", true,
         {{5, false, 0.5f, 40, 300}, {7, false, 0.5f, 60, 150}, {6, false, 0.5f, 100, 250}, {6, true, 0.5f, 120, 200}},
         {{0, -1}, {40, 0}, {60, 1}, {150, 3}, {200, 2}, {250, 0}, {300, -1}}},
    };
    const float draworder = r_draworder.value;
    for (const StackCase &c : cases) {
        SCOPED_TRACE(c.what);
        Render(world, {{64, 224, 64}, {0, 0, 0}});  // sets the view and the storage up
        r_draworder.value = c.backward ? 1 : 0;
        R_StartEdgePass();
        std::vector<bsp_surface> faces(c.surfaces.size());
        for (size_t i = 0; i < c.surfaces.size(); i++) {
            const StackSurface &from = c.surfaces[i];
            surface_record &s = r_surfaces[i + 2];
            s = {};
            s.key = from.key;
            s.in_submodel = from.submodel;
            s.inverse_z_origin = from.inverse_z;
            s.data = &faces[i];
            r_surface_next = &s + 1;
            // Edges from the pass storage, as the emission makes them.
            for (const auto &[column, opens] : {std::pair{from.open, true}, std::pair{from.close, false}}) {
                edge_record *e = r_edge_next++;
                *e = {};
                e->u = (column << 20) + 0xFFFFF;
                e->surfaces[opens ? 1 : 0] = static_cast<uint16_t>(i + 2);
                e->closes = opens ? 0 : 1;
                e->next = r_new_edges[from.first_row];
                r_new_edges[from.first_row] = e;
                e->next_remove = r_remove_edges[199];
                r_remove_edges[199] = e;
            }
        }
        frame.assign(frame.size(), 255);
        R_ScanEdgeTable();
        r_draworder.value = draworder;
        auto colour = [&](int surface) { return surface < 0 ? 2 : static_cast<int>(D_FlatColour(&faces[static_cast<size_t>(surface)])); };
        for (int row : {0, 1, 2, 100, 199}) {
            const auto &front = row == 0 && !c.front_from_first_row.empty() ? c.front_from_first_row : c.front_from;
            for (size_t i = 0; i < front.size(); i++) {
                const int end = i + 1 < front.size() ? front[i + 1].first : 320;
                for (int column = front[i].first; column < end; column++)
                    ASSERT_EQ(At(column, row), colour(front[i].second)) << "row " << row << " column " << column;
            }
        }
    }
}

// An edge of a hand-built scan: the surface it opens or closes, its column on its first row, its
// step in columns a row, and its rows.
struct MovingEdge {
    int surface;
    bool opens;
    int column, step;
    int first_row, last_row;
};
struct MovingCase {
    const char *what;
    std::vector<int> keys;  // one surface each, all world surfaces
    std::vector<MovingEdge> edges;  // in storage order
    // Rows and, from each column up to the next, the surface in front; -1 the background.
    std::vector<std::pair<int, std::vector<std::pair<int, int>>>> rows;
};

// The order of the active edges as they step, cross, meet, arrive and leave: it decides which of
// two surfaces of one key opens first and so stays in front. Each case is scanned with its row
// lists made as the emission makes them and made the other way round: the storage order alone
// decides ties, so both give the same picture.
TEST_F(RoomViewTest, ActiveEdgesKeepTheirOrderAsTheyStepCrossAndMeet) {
    const MovingCase cases[] = {
        {"an edge stepping onto another from the left stays before it", {5, 5},
         {{0, true, 100, 0, 0, 199}, {0, false, 300, 0, 0, 199}, {1, true, 40, 1, 0, 199}, {1, false, 310, 0, 0, 199}},
         {{0, {{0, -1}, {40, 1}, {310, -1}}},
          {59, {{0, -1}, {99, 1}, {310, -1}}},
          {60, {{0, -1}, {100, 1}, {310, -1}}},
          {61, {{0, -1}, {100, 0}, {300, 1}, {310, -1}}},
          {150, {{0, -1}, {100, 0}, {300, 1}, {310, -1}}}}},
        {"an edge stepping past others onto one from the right goes after it, and holds at the view's side", {5, 5, 9},
         {{0, true, 100, 0, 0, 199}, {0, false, 300, 0, 0, 199}, {1, true, 220, -2, 0, 199}, {1, false, 310, 0, 0, 199},
          {2, true, 101, 0, 0, 199}, {2, false, 102, 0, 0, 199}},
         {{0, {{0, -1}, {100, 0}, {300, 1}, {310, -1}}},
          {60, {{0, -1}, {100, 0}, {300, 1}, {310, -1}}},
          {61, {{0, -1}, {98, 1}, {310, -1}}},
          {100, {{0, -1}, {20, 1}, {310, -1}}},
          {150, {{0, 1}, {310, -1}}},
          {198, {{0, 1}, {310, -1}}}}},
        {"an edge stepping out of the view's right side holds there", {5},
         {{0, true, 100, 0, 0, 199}, {0, false, 200, 2, 0, 199}},
         {{0, {{0, -1}, {100, 0}, {200, -1}}}, {59, {{0, -1}, {100, 0}, {318, -1}}}, {100, {{0, -1}, {100, 0}}},
          {199, {{0, -1}, {100, 0}}}}},
        {"a new edge goes before the active edges of its u", {5, 5},
         {{0, true, 100, 0, 0, 199}, {0, false, 300, 0, 0, 199}, {1, true, 100, 0, 80, 199}, {1, false, 310, 0, 80, 199}},
         {{79, {{0, -1}, {100, 0}, {300, -1}}}, {80, {{0, -1}, {100, 1}, {310, -1}}}, {199, {{0, -1}, {100, 1}, {310, -1}}}}},
        {"of new edges at one u the later opening one goes first", {5, 5},
         {{0, true, 100, 0, 0, 199}, {1, true, 100, 0, 0, 199}, {0, false, 300, 0, 0, 199}, {1, false, 310, 0, 0, 199}},
         {{0, {{0, -1}, {100, 1}, {310, -1}}}, {199, {{0, -1}, {100, 1}, {310, -1}}}}},
        {"edges that arrive and leave on one row, beside edges stepping onto their column", {5, 3, 4},
         {{0, true, 20, 0, 0, 199}, {0, false, 300, 0, 0, 199}, {1, true, 50, 0, 50, 50}, {1, false, 150, 0, 50, 50},
          {2, true, 200, -1, 0, 120}, {2, false, 260, -1, 0, 120}},
         {{0, {{0, -1}, {20, 0}, {200, 2}, {260, 0}, {300, -1}}},
          {50, {{0, -1}, {20, 0}, {50, 1}, {150, 2}, {210, 0}, {300, -1}}},
          {51, {{0, -1}, {20, 0}, {149, 2}, {209, 0}, {300, -1}}},
          {120, {{0, -1}, {20, 0}, {80, 2}, {140, 0}, {300, -1}}},
          {121, {{0, -1}, {20, 0}, {300, -1}}}}},
    };
    for (const MovingCase &c : cases)
        for (const bool as_emitted : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (as_emitted ? "" : ", lists made the other way"));
            Render(world, {{64, 224, 64}, {0, 0, 0}});  // sets the view and the storage up
            R_StartEdgePass();
            std::vector<bsp_surface> faces(c.keys.size());
            for (size_t i = 0; i < c.keys.size(); i++) {
                surface_record &s = r_surfaces[i + 2];
                s = {};
                s.key = c.keys[i];
                s.data = &faces[i];
                r_surface_next = &s + 1;
            }
            edge_record *first = r_edge_next;
            r_edge_next += c.edges.size();
            for (size_t n = 0; n < c.edges.size(); n++) {
                // Put in front of their lists in storage order, the lists run down the storage.
                const size_t i = as_emitted ? n : c.edges.size() - 1 - n;
                const MovingEdge &from = c.edges[i];
                edge_record *e = first + i;
                *e = {};
                e->u = (from.column << 20) + 0xFFFFF;
                e->u_step = from.step * (1 << 20);
                e->surfaces[from.opens ? 1 : 0] = static_cast<uint16_t>(from.surface + 2);
                e->closes = from.opens ? 0 : 1;
                e->next = r_new_edges[from.first_row];
                r_new_edges[from.first_row] = e;
                e->next_remove = r_remove_edges[from.last_row];
                r_remove_edges[from.last_row] = e;
            }
            frame.assign(frame.size(), 255);
            R_ScanEdgeTable();
            auto colour = [&](int surface) {
                return surface < 0 ? 2 : static_cast<int>(D_FlatColour(&faces[static_cast<size_t>(surface)]));
            };
            for (const auto &[row, front] : c.rows)
                for (size_t i = 0; i < front.size(); i++) {
                    const int end = i + 1 < front.size() ? front[i + 1].first : 320;
                    for (int column = front[i].first; column < end; column++)
                        ASSERT_EQ(At(column, row), colour(front[i].second)) << "row " << row << " column " << column;
                }
        }
}

}  // namespace
