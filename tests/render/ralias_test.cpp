// Polygon-model drawing: bounds, light, skins and poses, the weapon, and whole frames of a room against the reference fill
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/vecmath.h"
#include "engine/host.h"
#include "game/models/aliasmodel.h"
#include "render/present.h"
#include "render/ralias.h"
#include "render/rlight.h"
#include "render/rsettings.h"
#include "render/rtriclip.h"
#include "tests/game/models/modelfiles_fixture.h"
#include "tests/render/reference_raster.h"
#include "tests/render/view_fixture.h"

namespace {

class AliasViewTest : public ViewRenderTest {
protected:
    void SetUp() override {
        ViewRenderTest::SetUp();
        std::filesystem::create_directories(base.file("ul1/progs"));
        world = MakeRoom("room", RoomBoxes());
        for (int row = 0; row < 64; row++)
            for (int i = 0; i < 256; i++)
                colormap[row * 256 + i] = static_cast<uint8_t>((i + row * 3) % 254);
        for (int a = 0; a < 256; a++)
            for (int b = 0; b < 256; b++)
                vid_blend_table[a * 256 + b] = static_cast<uint8_t>((a + b) / 2);
        saved_lerp = r_lerpmodels.value;
    }
    void TearDown() override {
        r_lerpmodels.value = saved_lerp;
        ViewRenderTest::TearDown();
    }
    model *MakeModel(const std::string &name, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {base.file("ul1/progs/" + name), "--shape", "box"});
        RunMaker("aliasmodel.py", arguments);
        model *m = Mod_LoadByName(("progs/" + name).c_str(), 1);
        EXPECT_EQ(m->type, MODEL_ALIAS);
        return m;
    }
    render_entity Entity(model *m, float x, float y, float z, float yaw = 0) {
        render_entity e{m, {x, y, z}, {0, yaw, 0}};
        e.colormap = colormap;
        return e;
    }
    // Sets the view up by rendering the room alone from spec.
    void SetView(const ViewSpec &spec) {
        entities.clear();
        Render(world, spec);
    }
    // Points the drawing state at e as the entity pass would.
    void Prepare(render_entity *e) {
        currententity = e;
        r_alias.entity = e;
        r_alias.header = static_cast<alias_header *>(Mod_Extradata(e->brush));
        Vec3_Copy(e->origin, r_entity_origin);
        Vec3_Subtract(r_view_origin, e->origin, r_model_origin);
    }
    model *world = nullptr;
    uint8_t colormap[64 * 256];
    float saved_lerp = 0;
};

const ViewSpec eye{{64, 64, 64}, {0, 45, 0}, 320, 200};

// The four boxes: in front, across z = 5, wholly nearer than 5, off to a side.
TEST_F(AliasViewTest, BoundsTestOfTheFourBoxes) {
    model *box = MakeModel("box.mdl", {});
    const struct {
        const char *what;
        float forward, side;  // along the view and to its left
        float yaw;            // 45 turns the box square to the view
        int drawn;
    } cases[] = {
        {"in front", 150, 0, 0, 1},
        {"straddling z = 5", 20, 0, 0, 1},
        // Its corners beyond z = 5 all lie left of the view; two edges cross z = 5 inside it.
        {"straddling, seen only where its edges cross z = 5", -15, 28, 10, 1},
        {"behind the eye", -60, 0, 0, 0},
        {"nearer than 5, its near face ahead of the eye", -27.5f, 0, 45, 0},
        {"off to a side", 60, 400, 0, 0},
    };
    const float f[2] = {std::sqrt(0.5f), std::sqrt(0.5f)}, left[2] = {-std::sqrt(0.5f), std::sqrt(0.5f)};
    for (const auto &c : cases) {
        entities = {Entity(box, eye.eye[0] + f[0] * c.forward + left[0] * c.side,
                           eye.eye[1] + f[1] * c.forward + left[1] * c.side, eye.eye[2], c.yaw)};
        Render(world, eye);
        EXPECT_EQ(r_counters.alias_drawn, c.drawn) << c.what;
    }
}

TEST_F(AliasViewTest, VertexLightFromTheTwoPoses) {
    r_alias.ambient = 5000;
    r_alias.shade_scale = 64 * 64;
    r_alias.light_direction[0] = -1;  // light travelling along -x: the +x normal faces it
    r_alias.light_direction[1] = r_alias.light_direction[2] = 0;
    const struct {
        int normal0, normal1;
        float blend;
        int light;
    } cases[] = {
        {143, 143, 0.5f, 5000},                              // both face away: exactly the ambient term
        {5, 32, 0.25f, 5000},                                // both at right angles: ambient too
        {52, 143, 0.0f, 5000 - 4096},                        // the first pose faces the light fully
        {143, 52, 1.0f, 5000 - 4096},                        // the second pose does
        {52, 52, 0.5f, 5000 - 2048 - 2048},                  // half of each
    };
    for (const auto &c : cases) {
        poly_lerp_vert v{0, 0, 0, static_cast<uint8_t>(c.normal0), static_cast<uint8_t>(c.normal1), c.blend};
        EXPECT_EQ(R_AliasVertexLight(&v), c.light) << c.normal0 << " " << c.normal1;
    }
    r_alias.ambient = 100;  // a strong light never takes it below 0
    poly_lerp_vert v{0, 0, 0, 52, 52, 0.5f};
    EXPECT_EQ(R_AliasVertexLight(&v), 0);
}

TEST_F(AliasViewTest, AmbientTermOfTheLightingRecord) {
    const float direction[3] = {-1, 0, 0};
    const struct {
        int ambient, term;
    } cases[] = {{0, 16000}, {4, 16000}, {5, 16000}, {128, 8128}, {255, 5}, {300, 5}};
    render_entity e = Entity(MakeModel("box.mdl", {}), 100, 100, 64);
    Prepare(&e);
    R_AliasBuildTransform();
    for (const auto &c : cases) {
        alias_lighting lighting{c.ambient, 10, direction};
        R_AliasPrepareLight(&lighting);
        EXPECT_EQ(r_alias.ambient, c.term) << c.ambient;
    }
}

// Two entities differing only in their sync bases run through a group's skins out of step.
TEST_F(AliasViewTest, SyncBasesRunSkinGroupsOutOfStep) {
    model *box = MakeModel("skins.mdl", {"--skins", "g4"});  // intervals 0.1 0.2 0.3 0.4
    render_entity a = Entity(box, 100, 100, 64), b = Entity(box, 100, 100, 64);
    b.sync_base = 0.2f;
    std::vector<const uint8_t *> seen_a, seen_b;
    for (int step = 0; step < 16; step++) {
        r_scene.time = 0.05 + step * 0.1;
        Prepare(&a);
        R_AliasSetupSkin();
        seen_a.push_back(r_alias.skin);
        Prepare(&b);
        R_AliasSetupSkin();
        seen_b.push_back(r_alias.skin);
    }
    EXPECT_NE(seen_a, seen_b);
    for (int step = 0; step + 2 < 16; step++)
        EXPECT_EQ(seen_b[step], seen_a[step + 2]) << step;  // 0.2 ahead is two steps
    EXPECT_NE(seen_a[0], seen_a[1]);
}

TEST_F(AliasViewTest, WeaponDepthIsThreeTimesAWorldModels) {
    model *box = MakeModel("box.mdl", {});
    SetView(eye);
    std::vector<int> depths[2];
    for (int weapon = 0; weapon < 2; weapon++) {
        render_entity e = Entity(box, 150, 150, 64);
        e.view_model = weapon;
        r_scene.view_settings = {};
        r_scene.view_settings.viewmodel_fov = 0;  // no change of width for the weapon
        Prepare(&e);
        const float direction[3] = {-1, 0, 0};
        alias_lighting lighting{64, 64, direction};
        R_AliasDrawModel(&e, &lighting);
        for (int i = 0; i < 8; i++)
            depths[weapon].push_back(r_screen_verts[i].depth);
    }
    for (int i = 0; i < 8; i++)
        EXPECT_NEAR(depths[1][i], 3.0 * depths[0][i], 3) << i;
}

TEST_F(AliasViewTest, ViewModelSizeIsClampedToHalfAndDouble) {
    model *box = MakeModel("box.mdl", {});
    SetView(eye);
    auto width_row = [&](float size) {
        render_entity e = Entity(box, 150, 150, 64);
        e.view_model = 1;
        r_scene.view_settings = {};
        r_scene.view_settings.fov = 70;
        r_scene.view_settings.viewmodel_size = size;
        Prepare(&e);
        R_AliasBuildTransform();
        return std::vector<float>(&r_alias.transform[0][0], &r_alias.transform[0][0] + 12);
    };
    EXPECT_EQ(width_row(5), width_row(2));
    EXPECT_EQ(width_row(0.1f), width_row(0.5f));
    EXPECT_EQ(width_row(0), width_row(1));  // 0 leaves the field-of-view factor alone
    EXPECT_NE(width_row(1), width_row(2));
}

// Into a group frame from another frame: the previous pose is outside the group, and at the
// change (blend 0, the first pose whole) the current pose is drawn, not an end of the group.
TEST_F(AliasViewTest, PreviousPoseOutsideTheGroupUsesTheCurrentPose) {
    const struct {
        const char *frames;
        int from, to;
        double time;  // of the change
        int previous, current;
    } cases[] = {
        {"1,g3", 0, 1, 0.15, 0, 2},  // below the group's first pose 1; the group is at its second
        {"g2,g3", 1, 0, 0.25, 4, 0},  // above the group's last pose 1; the group is at its first
    };
    r_lerpmodels.value = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames);
        model *box = MakeModel(std::string("poses") + c.frames + ".mdl", {"--frames", c.frames});
        render_entity e = Entity(box, 100, 100, 64);
        e.frame = c.from;
        e.lerp_flags = RENDER_LERP_RESET_POSE;
        r_scene.time = c.time;
        Prepare(&e);
        R_AllocAliasVertexBuffers();
        R_AliasSetupFrameZW(&e);
        e.frame = c.to;
        R_AliasSetupFrameZW(&e);
        EXPECT_EQ(e.previous_pose, c.previous);
        EXPECT_EQ(e.current_pose, c.current);
        // Pose p pulls the top corners in by 16 p packed units.
        EXPECT_FLOAT_EQ(r_lerp_verts[4].x, 16 * c.current);
        EXPECT_FLOAT_EQ(r_lerp_verts[5].x, 255 - 16 * c.current);
        EXPECT_FLOAT_EQ(r_lerp_verts[0].x, 0);
    }
}

// Two single frames, the second shown 0.05 s after the change: blended halfway unless the
// model is on the no-interpolation list under r_lerpmodels 1; a reset shows the new pose whole.
TEST_F(AliasViewTest, PoseChoiceBlendsAfterAFrameChange) {
    model *box = MakeModel("lerp.mdl", {"--frames", "1,1"});
    auto *header = static_cast<alias_header *>(Mod_Extradata(box));
    const struct {
        float lerp;
        bool listed;  // the model carries the no-interpolation flag
        int reset;    // lerp flags set at the change
        int previous;
        float blend;
    } cases[] = {
        {0, false, 0, 1, 1.0f},    {1, false, 0, 0, 0.5f},
        {1, true, 0, 1, 1.0f},     {2, true, 0, 0, 0.5f},
        {1, false, RENDER_LERP_RESET_POSE, 1, 1.0f}, {1, false, RENDER_LERP_RESET_POSE_NEXT, 1, 1.0f},
    };
    const int flags = box->flags;
    for (const auto &c : cases) {
        r_lerpmodels.value = c.lerp;
        box->flags = c.listed ? flags | MODEL_NO_LERP : flags & ~MODEL_NO_LERP;
        render_entity e = Entity(box, 100, 100, 64);
        e.lerp_flags = RENDER_LERP_RESET_POSE;
        alias_pose_pair pair;
        r_scene.time = 1.0;
        R_AliasSetupFrame(header, 0, &e, &pair);
        e.lerp_flags = static_cast<uint8_t>(c.reset);
        r_scene.time = 2.0;
        R_AliasSetupFrame(header, 1, &e, &pair);
        r_scene.time = 2.05;  // the interval of a single frame is 0.1
        R_AliasSetupFrame(header, 1, &e, &pair);
        EXPECT_EQ(pair.current, 1);
        EXPECT_EQ(pair.previous, c.previous) << c.lerp << " " << c.listed << " " << c.reset;
        EXPECT_NEAR(pair.blend, c.blend, 1e-4) << c.lerp << " " << c.listed << " " << c.reset;
        EXPECT_EQ(e.lerp_flags & c.reset, 0) << "the reset flag is used up";
    }
    box->flags = flags;
}

// Dynamic lights in reach add to the ambient part of a model's light, each addition truncated;
// the ambient stays at most 128 and the two parts together at most 192.
TEST_F(AliasViewTest, DynamicLightsRaiseTheAmbientLightOfModels) {
    const float origin[3] = {100, 100, 64};
    struct Light {
        float distance, radius, die_time;
    };
    const struct {
        const char *what;
        int world, minimum;
        std::vector<Light> lights;
        int ambient, shade;
    } cases[] = {
        {"no lights", 40, 0, {}, 40, 40},
        {"bright world: the shade gives way", 100, 0, {}, 100, 92},
        {"a light 100 into its reach", 20, 0, {{100, 200, 10}}, 120, 20},
        {"two lights, each addition truncated", 20, 0, {{10, 20.7f, 10}, {10, 20.7f, 10}}, 40, 20},
        {"capped at 128", 60, 0, {{0, 300, 10}}, 128, 60},
        {"a light that died before the client time", 20, 0, {{10, 300, 4.9f}}, 20, 20},
        {"a light dying now still counts", 20, 0, {{10, 30, 5}}, 40, 20},
        {"out of reach", 20, 0, {{250, 200, 10}}, 20, 20},
        {"a radius of 0", 20, 0, {{0, 0, 10}}, 20, 20},
        {"the weapon's floor of 24", 10, 24, {{50, 60, 10}}, 34, 24},
    };
    static int world_light;
    r_alias_light_sampler = [](const float *) { return world_light; };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        world_light = c.world;
        render_dlight lights[R_DYNAMIC_LIGHTS] = {};
        for (render_dlight &l : lights)
            l.die_time = -1;  // gone
        for (size_t i = 0; i < c.lights.size(); i++) {
            render_dlight &l = lights[i * 7];  // anywhere in the table
            Vec3_Copy(origin, l.origin);
            l.origin[1] += c.lights[i].distance;
            l.radius = c.lights[i].radius;
            l.die_time = c.lights[i].die_time;
        }
        r_scene.dlights = lights;
        r_scene.client_time = 5;
        alias_lighting lighting;
        R_AliasLightAt(origin, c.minimum, &lighting);
        EXPECT_EQ(lighting.ambient, c.ambient);
        EXPECT_EQ(lighting.shade, c.shade);
        EXPECT_EQ(lighting.direction[0], -1);
    }
    r_alias_light_sampler = nullptr;
    r_scene.dlights = nullptr;
}

// A stepping entity's moves start at the clock of the frame that sees them and slide over 0.1 s
// (or to the server's finish time); angles take the short way round.
TEST_F(AliasViewTest, MovementInterpolationSlidesSteppingEntities) {
    model *box = MakeModel("step.mdl", {"--frames", "1"});
    const float saved = r_lerpmove.value;
    const struct {
        const char *what;
        float lerpmove;
        int flags;          // lerp flags for the second position
        int view_model;
        float finish;       // with RENDER_LERP_FINISH
        double time;        // of the frame drawn after the step (the step is seen at 2.0)
        float x, yaw;       // drawn
    } cases[] = {
        {"half way", 1, RENDER_LERP_MOVE, 0, 0, 2.05, 15, 5},
        {"arrived: the turn ends at -10, not 350", 1, RENDER_LERP_MOVE, 0, 0, 2.5, 20, -10},
        {"just seen", 1, RENDER_LERP_MOVE, 0, 0, 2.0, 10, 20},
        {"to the finish time", 1, RENDER_LERP_MOVE | RENDER_LERP_FINISH, 0, 2.4f, 2.1, 12.5f, 12.5f},
        {"setting off", 0, RENDER_LERP_MOVE, 0, 0, 2.05, 20, 350},
        {"not a stepping entity", 1, 0, 0, 0, 2.05, 20, 350},
        {"the weapon", 1, RENDER_LERP_MOVE, 1, 0, 2.05, 20, 350},
        {"a teleport restarts", 1, RENDER_LERP_MOVE | RENDER_LERP_RESET_MOVE, 0, 0, 2.05, 20, 350},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        r_lerpmove.value = c.lerpmove;
        render_entity e = Entity(box, 10, 0, 0, 20);
        e.lerp_flags = RENDER_LERP_MOVE | RENDER_LERP_RESET_MOVE;
        r_scene.time = 1.0;
        R_InterpolateMovement(&e);
        EXPECT_EQ(e.lerp_flags & RENDER_LERP_RESET_MOVE, 0);
        // The next message: 10 units on, turned from 20 to 350 degrees (-30 the short way).
        e.origin[0] = 20;
        e.angles[1] = 350;
        e.lerp_flags = static_cast<uint8_t>(c.flags);
        e.lerp_finish = c.finish;
        e.view_model = c.view_model;
        r_scene.time = 2.0;
        render_entity drawn = e;
        R_InterpolateMovement(&drawn);
        // The client hands the latest place again each frame, with the state the renderer kept.
        drawn.origin[0] = 20;
        drawn.angles[1] = 350;
        r_scene.time = c.time;
        R_InterpolateMovement(&drawn);
        EXPECT_NEAR(drawn.origin[0], c.x, 1e-4);
        EXPECT_NEAR(drawn.angles[1], c.yaw, 1e-4);
        EXPECT_EQ(drawn.origin[1], 0);
        EXPECT_EQ(drawn.current_origin[0], 20) << "the end point is the latest place";
    }
    r_lerpmove.value = saved;
}

// Frame and skin numbers outside the model: each step says so, and frame 0 and skin 0 are drawn.
TEST_F(AliasViewTest, OutOfRangeFrameAndSkinDrawTheFirst) {
    model *box = MakeModel("range.mdl", {"--frames", "1,1", "--skins", "1,1"});
    r_lerpmodels.value = 0;
    const float saved_developer = developer.value;
    developer.value = 1;
    entities = {Entity(box, 150, 150, 64)};
    Render(world, eye);
    const std::vector<uint8_t> first = frame;
    entities[0].frame = entities[0].skin = 1;
    Render(world, eye);
    EXPECT_NE(frame, first) << "the second frame and skin differ from the first";
    const struct {
        int frame, skin;
        std::vector<std::string> lines;
    } cases[] = {
        {2, 0, {"No such frame 2 progs/range.mdl", "R_AliasSetupFrameZW: no such frame 2"}},
        {-1, 0, {"No such frame -1 progs/range.mdl", "R_AliasSetupFrameZW: no such frame -1"}},
        {0, 2, {"R_AliasSetupSkin: no such skin # 2"}},
        {0, -3, {"R_AliasSetupSkin: no such skin # -3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines[0]);
        entities = {Entity(box, 150, 150, 64)};
        entities[0].frame = c.frame;
        entities[0].skin = c.skin;
        TestConsole_Clear();
        Render(world, eye);
        EXPECT_EQ(r_counters.alias_drawn, 1);
        EXPECT_EQ(frame, first);
        const std::string text = TestConsole_Text();
        for (const std::string &line : c.lines)
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << text;
    }
    developer.value = saved_developer;
}

// The room with a box at a table of distances and angles: the frame and the depths equal the room
// alone with the box's triangles filled by the reference against the room's depths.
TEST_F(AliasViewTest, RoomFrameWithAModelMatchesTheReferenceFill) {
    model *const boxes[2] = {MakeModel("box.mdl", {"--frames", "g3"}),
                             MakeModel("holes.mdl", {"--frames", "g3", "--holes", "--flags", "0x4000"})};
    const struct {
        float x, y, z, yaw;
        uint8_t alpha;
        bool seen;   // false: wholly behind the pillar
        bool holes;  // texels of 255 under the model's flag 0x4000
    } placements[] = {
        {150, 150, 64, 0, 0, true, false},    {350, 200, 96, 30, 0, true, false},
        {200, 120, 40, 75, 0, true, false},   {200, 380, 128, 200, 0, true, false},
        {260, 180, 64, 10, 0, true, false},   {300, 300, 96, 30, 0, false, false},
        {420, 420, 128, 200, 0, false, false}, {200, 160, 60, 120, 1, true, false},
        {200, 160, 60, 120, 255, true, false}, {150, 150, 64, 0, 0, true, true},
    };
    std::vector<uint8_t> translucent[2];
    int covered[2] = {};  // pixels the box at the first placement changes, whole and with holes
    for (const auto &p : placements) {
        model *box = boxes[p.holes];
        entities.clear();
        Render(world, eye);
        RefTarget target;
        target.width = vid_frame.width;
        target.height = vid_frame.height;
        target.pixels = frame;
        const std::vector<uint8_t> room = frame;
        target.depth.assign(d_zbuffer, d_zbuffer + target.width * target.height);

        entities = {Entity(box, p.x, p.y, p.z, p.yaw)};
        entities[0].alpha = p.alpha;
        r_scene.time = 0.15;
        Render(world, eye);
        ASSERT_EQ(r_counters.alias_drawn, 1);
        const auto *header = static_cast<alias_header *>(Mod_Extradata(box));
        const auto *tris = Mod_AliasAt<alias_triangle>(const_cast<alias_header *>(header), header->triangle_offset);
        for (int i = 0; i < 8; i++)
            ASSERT_EQ(r_screen_verts[i].flags & PV_OUTCODES, 0)
                << "the table keeps the box inside the view " << i << ": " << r_screen_verts[i].u << ","
                << r_screen_verts[i].v << " " << r_view_verts[i].x << " " << r_view_verts[i].y << " " << r_view_verts[i].z;
        RefModel ref;
        ref.skin = r_alias.skin;
        ref.skin_width = header->skin_width;
        ref.skin_size = header->skin_width * header->skin_height;
        ref.seam_offset = (header->skin_width / 2) << 16;
        ref.colormap = colormap;
        ref.blend = p.alpha ? vid_blend_table : nullptr;
        ref.skip_transparent = p.holes;
        for (int t = 0; t < header->triangle_count; t++)
            RefDrawTriangle(target, ref, r_screen_verts, tris[t]);
        EXPECT_EQ(frame, target.pixels) << p.x << "," << p.y;
        EXPECT_EQ(std::vector<int16_t>(d_zbuffer, d_zbuffer + target.width * target.height), target.depth)
            << p.x << "," << p.y;
        int changed = 0;
        for (size_t i = 0; i < frame.size(); i++)
            changed += frame[i] != room[i];
        EXPECT_EQ(changed > 100, p.seen) << "the box covers a part of the view at " << p.x << "," << p.y;
        if (p.x == placements[0].x && p.y == placements[0].y)
            covered[p.holes] = changed;
        if (std::getenv("PELL_WRITE_FRAMES"))
            WritePng(std::getenv("PELL_WRITE_FRAMES") + std::to_string(static_cast<int>(p.x)) + ".png");
        if (p.alpha)
            translucent[p.alpha == 1 ? 0 : 1] = frame;
    }
    EXPECT_EQ(translucent[0], translucent[1]);  // any alpha byte but 0 is the same 50 %
    // A fifth of the skin is holes: the room shows through them.
    EXPECT_LT(covered[1], covered[0] * 9 / 10);
    EXPECT_GT(covered[1], covered[0] / 2);
}

}  // namespace
