// Tests of sprites (frames, axes, depth, transparency) and of rendered frames with a sprite, the sky and particles
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/vecmath.h"
#include "engine/console.h"
#include "game/models/sprite.h"
#include "render/specialspans.h"
#include "render/ralias.h"
#include "render/rpart.h"
#include "render/rsky.h"
#include "render/rsprite.h"
#include "tests/game/models/modelfiles_fixture.h"
#include "view_fixture.h"

namespace {

class SpriteViewTest : public ViewRenderTest {
protected:
    void SetUp() override {
        ViewRenderTest::SetUp();
        std::filesystem::create_directories(base.file("ul1/progs"));
        world = MakeRoom("sprites", RoomBoxes());
        ASSERT_NE(world, nullptr);
        r_effect_clock = {5, 5};
        R_AllocParticles();
    }
    void TearDown() override {
        r_sky = {};
        r_particles_pool = r_free_particles = r_active_particles = nullptr;
        ViewRenderTest::TearDown();
    }
    // progs/<name>.spr by the sprite maker.
    model *MakeSprite(const std::string &name, const std::vector<std::string> &options) {
        std::vector<std::string> arguments = {base.file("ul1/progs/" + name + ".spr")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        RunMaker("sprite.py", arguments);
        return Mod_LoadByName(("progs/" + name + ".spr").c_str(), 1);
    }
    static sprite_header *Header(model *m) { return static_cast<sprite_header *>(m->data.data); }
    // A sprite entity at the point, and the view of it from eye looking east.
    render_entity SpriteAt(model *m, float x, float y, float z) {
        render_entity e{};
        e.brush = m;
        e.origin[0] = x;
        e.origin[1] = y;
        e.origin[2] = z;
        return e;
    }
    std::vector<int> Changed(const std::vector<uint8_t> &before) const {
        std::vector<int> at;
        for (size_t i = 0; i < frame.size(); i++)
            if (frame[i] != before[i])
                at.push_back(static_cast<int>(i));
        return at;
    }
    model *world = nullptr;
    const ViewSpec east{{100, 300, 64}, {0, 0, 0}};  // the east wall at x = 512
};

TEST_F(SpriteViewTest, AGroupShowsItsFramesByTheClockAndABadFrameShowsFrameZero) {
    model *m = MakeSprite("timed", {"--frames", "g3,1"});
    ASSERT_NE(m, nullptr) << TestConsole_Text();
    auto *group = static_cast<sprite_group *>(Mod_SpriteFrames(Header(m))[0].frame);
    sprite_frame **frames = Mod_SpriteGroupFrames(group);
    render_entity e = SpriteAt(m, 0, 0, 0);
    const struct {
        double time;
        int frame;
    } cases[] = {{0.05, 0}, {0.15, 1}, {0.25, 2}, {0.35, 0}, {0.55, 2}};
    for (const auto &c : cases) {
        r_scene.time = c.time;
        EXPECT_EQ(R_GetSpriteFrame(Header(m), &e), frames[c.frame]) << c.time;
    }
    e.sync_base = 0.1f;
    r_scene.time = 0.05;
    EXPECT_EQ(R_GetSpriteFrame(Header(m), &e), frames[1]) << "the sync base shifts the clock";
    e.frame = 1;
    EXPECT_EQ(R_GetSpriteFrame(Header(m), &e), Mod_SpriteFrames(Header(m))[1].frame);
    for (int bad : {2, -1}) {
        e.frame = bad;
        TestConsole_Clear();
        EXPECT_EQ(R_GetSpriteFrame(Header(m), &e), frames[1]) << "frame 0, the group, at the same clock";
        EXPECT_NE(TestConsole_Text().find("R_DrawSprite: no such frame " + std::to_string(bad)), std::string::npos);
    }
}

TEST_F(SpriteViewTest, TheAxesOfEachType) {
    render_entity e{};
    float f[3], r[3], u[3];
    auto set_view = [](float pitch, float yaw) {
        const float angles[3] = {pitch, yaw, 0};
        Vec3_DirectionsFromAngles(angles, r_axis_forward, r_axis_right, r_axis_up);
    };
    set_view(0, 30);
    ASSERT_EQ(R_SpriteAxes(0, &e, f, r, u), 1);
    EXPECT_EQ(u[2], 1);
    EXPECT_NEAR(Vec3_Dot(r, r_axis_forward), 0, 1e-6);
    for (float pitch : {89.5f, -89.5f}) {
        set_view(pitch, 30);
        EXPECT_EQ(R_SpriteAxes(0, &e, f, r, u), 0) << "type 0 vanishes edge-on at pitch " << pitch;
    }
    set_view(80, 30);
    EXPECT_EQ(R_SpriteAxes(0, &e, f, r, u), 1);
    // Type 1 faces the view origin: straight above it, it vanishes.
    const float above[3] = {0.001f, 0, -100};  // view minus entity: the view is 100 above
    Vec3_Copy(above, r_model_origin);
    EXPECT_EQ(R_SpriteAxes(1, &e, f, r, u), 0);
    const float beside[3] = {-100, 0, -10};
    Vec3_Copy(beside, r_model_origin);
    ASSERT_EQ(R_SpriteAxes(1, &e, f, r, u), 1);
    EXPECT_NEAR(r[1], -1, 1e-6);
    // Type 4 at roll 90: its right axis is the view's up.
    set_view(10, 45);
    e.angles[2] = 90;
    ASSERT_EQ(R_SpriteAxes(4, &e, f, r, u), 1);
    for (int j = 0; j < 3; j++) {
        EXPECT_NEAR(r[j], r_axis_up[j], 1e-6);
        EXPECT_NEAR(u[j], -r_axis_right[j], 1e-6);
        EXPECT_EQ(f[j], r_axis_forward[j]);
    }
    // Type 2 takes the view's own axes; type 3 the entity's angles, roll included.
    set_view(-20, 200);
    ASSERT_EQ(R_SpriteAxes(2, &e, f, r, u), 1);
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(f[j], r_axis_forward[j]);
        EXPECT_EQ(r[j], r_axis_right[j]);
        EXPECT_EQ(u[j], r_axis_up[j]);
    }
    const float turned[3] = {30, 120, 45};
    Vec3_Copy(turned, e.angles);
    float ef[3], er[3], eu[3];
    Vec3_DirectionsFromAngles(turned, ef, er, eu);
    ASSERT_EQ(R_SpriteAxes(3, &e, f, r, u), 1);
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(f[j], ef[j]);
        EXPECT_EQ(r[j], er[j]);
        EXPECT_EQ(u[j], eu[j]);
    }
    EXPECT_EQ(R_SpriteAxes(5, &e, f, r, u), 0) << "a type the loader would refuse draws nothing";
}

TEST_F(SpriteViewTest, TransparentTexelsShowTheWallAndEqualDepthWins) {
    model *m = MakeSprite("flat", {"--type", "2", "--frames", "1", "--width", "8", "--height", "6"});
    ASSERT_NE(m, nullptr) << TestConsole_Text();
    const std::vector<uint8_t> wall = Render(world, east);
    entities = {SpriteAt(m, 132, 300, 64)};  // 32 units ahead: one unit is 5 pixels
    Render(world, east);
    const std::vector<int> changed = Changed(wall);
    EXPECT_GT(changed.size(), 30u * 20u) << "the sprite covers about 40 x 30 pixels";
    // Texel (0, 0) is transparent: the top-left 5 x 5 pixels from (139.5, 84.5) show the wall,
    // and keep the wall's depth.
    EXPECT_EQ(At(142, 87), wall[87 * 320 + 142]);
    const std::vector<int16_t> with_sprite(d_zbuffer, d_zbuffer + 320 * 200);
    entities.clear();
    Render(world, east);
    for (int y = 85; y < 89; y++)
        for (int x = 140; x < 144; x++)
            EXPECT_EQ(with_sprite[static_cast<size_t>(y * 320 + x)], d_zbuffer[y * 320 + x]) << x << "," << y;
    EXPECT_GT(with_sprite[87 * 320 + 147], d_zbuffer[87 * 320 + 147]) << "an opaque texel writes its nearer depth";
    entities = {SpriteAt(m, 132, 300, 64)};
    Render(world, east);
    EXPECT_EQ(At(147, 87), 5) << "texel (1, 0)";
    EXPECT_EQ(At(142, 92), 11) << "texel (0, 1)";
    for (int i : changed) {
        const int x = i % 320, y = i / 320;
        EXPECT_TRUE(x >= 139 && x <= 180 && y >= 84 && y <= 115) << x << "," << y;
    }
    // Drawn again over its own depths it wins; one step nearer in the z-buffer it loses.
    std::vector<int16_t> depths(d_zbuffer, d_zbuffer + 320 * 200);
    std::fill(frame.begin(), frame.end(), 0);
    R_DrawEntityPass();
    EXPECT_NE(At(160, 100), 0) << "equal depth: the sprite wins";
    for (int i : changed)
        d_zbuffer[i] = static_cast<int16_t>(depths[static_cast<size_t>(i)] + 1);
    std::fill(frame.begin(), frame.end(), 0);
    R_DrawEntityPass();
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0), static_cast<long>(frame.size())) << "nearer depth: hidden";
}

TEST_F(SpriteViewTest, OrientedSpritesAreCulledFromBehindAndClippedAtTheEdges) {
    model *m = MakeSprite("oriented", {"--type", "3", "--frames", "1", "--width", "8", "--height", "6"});
    ASSERT_NE(m, nullptr) << TestConsole_Text();
    const std::vector<uint8_t> wall = Render(world, east);
    render_entity e = SpriteAt(m, 132, 300, 64);
    entities = {e};  // its forward points along the view's, as a type 2 sprite's does: seen from the front
    Render(world, east);
    EXPECT_GT(Changed(wall).size(), 100u);
    entities[0].angles[1] = 180;  // forward pointing back at the view
    Render(world, east);
    EXPECT_EQ(Changed(wall).size(), 0u) << "seen from behind";
    // Half off the left edge of the view, and wholly outside it.
    for (float y : {332.0f, 400.0f}) {
        entities = {SpriteAt(MakeSprite("side", {"--type", "2", "--frames", "1"}), 132, y, 64)};
        Render(world, east);
        for (int i : Changed(wall))
            EXPECT_LT(i % 320, 40);
        if (y == 400.0f) {
            EXPECT_EQ(Changed(wall).size(), 0u);
        }
    }
}

TEST_F(SpriteViewTest, SkyPixelsOnlyWhereTheSkyFacesAre) {
    // The arena's sky patch under the ceiling, seen from below.
    model *sky_world = MakeRoom("skyroom", arena_boxes);
    ASSERT_NE(sky_world, nullptr);
    r_drawflat.value = 0;
    const ViewSpec up{{288, 100, 64}, {-40, 90, 0}};
    uint8_t sky[2][256 * 128];
    std::fill(std::begin(sky[0]), std::end(sky[0]), 0);
    std::fill(std::begin(sky[1]), std::end(sky[1]), 0);
    for (int y = 0; y < 128; y++) {
        std::fill(sky[0] + y * 256 + 128, sky[0] + y * 256 + 256, 201);  // back layer only
        std::fill(sky[1] + y * 256 + 128, sky[1] + y * 256 + 256, 202);
    }
    r_sky = {sky[0], sky[0] + 128, 0, 8};
    const std::vector<uint8_t> first = Render(sky_world, up);
    r_sky = {sky[1], sky[1] + 128, 0, 8};
    Render(sky_world, up);
    const std::vector<int> changed = Changed(first);
    ASSERT_GT(changed.size(), 50u);
    // The sky box spans x 256..320, y 256..320, z 224..256: every sky pixel lies inside its projection.
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (int corner = 0; corner < 8; corner++) {
        const float point[3] = {corner & 1 ? 320.0f : 256.0f, corner & 2 ? 320.0f : 256.0f, corner & 4 ? 256.0f : 224.0f};
        float local[3], view[3];
        Vec3_Subtract(point, r_view_origin, local);
        R_ToViewSpace(local, view);
        const float u = r_projection.x_centre + r_projection.x_scale * view[0] / view[2];
        const float v = r_projection.y_centre - r_projection.y_scale * view[1] / view[2];
        lo[0] = std::min(lo[0], u);
        hi[0] = std::max(hi[0], u);
        lo[1] = std::min(lo[1], v);
        hi[1] = std::max(hi[1], v);
    }
    for (int i : changed) {
        EXPECT_EQ(first[static_cast<size_t>(i)], 201);
        EXPECT_EQ(frame[static_cast<size_t>(i)], 202);
        const int x = i % 320, y = i / 320;
        EXPECT_TRUE(x >= lo[0] - 1 && x <= hi[0] + 1 && y >= lo[1] - 1 && y <= hi[1] + 1) << x << "," << y;
    }
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 201), 0);
}

// One frame of the arena with its sky ceiling, a sprite beside the sky and a burst of particles:
// drawn with two sky colours, the pixels that change are the sky's alone, and everything the sprite
// and the burst add is their own colour, the sprite's transparent corner showing what lies behind.
TEST_F(SpriteViewTest, OneFrameOfASpriteASkyCeilingAndABurst) {
    model *sky_world = MakeRoom("skyframe", arena_boxes);
    ASSERT_NE(sky_world, nullptr);
    model *m = MakeSprite("beside", {"--type", "2", "--frames", "1", "--width", "16", "--height", "12"});
    ASSERT_NE(m, nullptr) << TestConsole_Text();
    r_drawflat.value = 0;
    const ViewSpec up{{288, 100, 64}, {-40, 90, 0}};
    static uint8_t skies[2][256 * 128];
    for (int k = 0; k < 2; k++)
        for (int y = 0; y < 128; y++) {
            std::fill(skies[k] + y * 256, skies[k] + y * 256 + 128, 0);  // the front layer lets the back show
            std::fill(skies[k] + y * 256 + 128, skies[k] + y * 256 + 256, static_cast<uint8_t>(240 + k));
        }
    auto render_with_sky = [&](int k) {
        r_sky = {skies[k], skies[k] + 128, 0, 8};
        return Render(sky_world, up);
    };
    const std::vector<uint8_t> bare[2] = {render_with_sky(0), render_with_sky(1)};
    // The sprite 40 units ahead and 24 to the left; the burst 100 ahead and 40 to the right.
    constexpr float depth = 40, aside = -24;
    float at[3], burst[3];
    for (int j = 0; j < 3; j++) {
        at[j] = up.eye[j] + r_axis_forward[j] * depth + r_axis_right[j] * aside;
        burst[j] = up.eye[j] + r_axis_forward[j] * 100 + r_axis_right[j] * 40;
    }
    entities = {SpriteAt(m, at[0], at[1], at[2])};
    R_EffectExplosion(burst);
    for (particle_slot *p = r_active_particles; p; p = p->next)
        p->colour = 254;
    const std::vector<uint8_t> full[2] = {render_with_sky(0), render_with_sky(1)};
    int sky_pixels = 0, sprite_pixels = 0;
    for (size_t i = 0; i < frame.size(); i++) {
        const int x = static_cast<int>(i % 320), y = static_cast<int>(i / 320);
        if (full[0][i] != full[1][i]) {
            sky_pixels++;
            EXPECT_NE(bare[0][i], bare[1][i]) << "sky only where the sky faces are: " << x << "," << y;
            EXPECT_EQ(full[0][i], 240);
            EXPECT_EQ(full[1][i], 241);
        }
        if (full[0][i] != bare[0][i]) {
            EXPECT_TRUE(full[0][i] == 254 || full[0][i] < 224) << "neither sprite nor particle at " << x << "," << y;
            sprite_pixels += full[0][i] < 224;
        }
    }
    EXPECT_GT(sky_pixels, 50);
    EXPECT_GT(sprite_pixels, 40 * 30);
    EXPECT_GT(std::count(full[0].begin(), full[0].end(), 254), 50) << "the burst";
    // Texel (s, t) of the 16 x 12 frame (left -8, up 6) lies at the view offset (aside - 8 + s, 6 - t).
    auto texel_pixel = [&](int s, int t) {
        const float u = r_projection.x_centre + r_projection.x_scale * (aside - 8 + s + 0.5f) / depth;
        const float v = r_projection.y_centre - r_projection.y_scale * (6 - t - 0.5f) / depth;
        return static_cast<size_t>(static_cast<int>(v) * 320 + static_cast<int>(u));
    };
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(full[k][texel_pixel(0, 0)], bare[k][texel_pixel(0, 0)]) << "the transparent corner";
        EXPECT_EQ(full[k][texel_pixel(1, 0)], 5);
        EXPECT_EQ(full[k][texel_pixel(0, 1)], 11);
        EXPECT_EQ(full[k][texel_pixel(15, 11)], (15 * 5 + 11 * 11) % 224);
    }
}

TEST_F(SpriteViewTest, ABurstOfParticlesShowsInFrontOfTheWallAndNotBehindThePillar) {
    const std::vector<uint8_t> wall = Render(world, east);
    const float ahead[3] = {200, 300, 64};
    R_EffectExplosion(ahead);
    for (particle_slot *p = r_active_particles; p; p = p->next)
        p->colour = 254;  // a colour no flat wall has
    Render(world, east);
    EXPECT_GT(std::count(frame.begin(), frame.end(), 254), 100);
    for (int i : Changed(wall))
        EXPECT_EQ(frame[static_cast<size_t>(i)], 254);
    // Behind the pillar (x 192..256, y 192..256), looking at it from the west.
    R_ResetParticles();
    const float hidden[3] = {300, 224, 64};
    R_EffectBlobExplosion(hidden);
    for (particle_slot *p = r_active_particles; p; p = p->next) {
        p->colour = 254;
        p->origin[0] = std::max(p->origin[0], 280.0f);
        p->origin[1] = std::clamp(p->origin[1], 210.0f, 238.0f);
        p->origin[2] = std::clamp(p->origin[2], 20.0f, 100.0f);
    }
    const ViewSpec pillar{{100, 224, 64}, {0, 0, 0}};
    Render(world, pillar);
    int seen = 0;
    for (int y = 60; y < 140; y++)
        for (int x = 130; x < 190; x++)
            seen += At(x, y) == 254;
    EXPECT_EQ(seen, 0) << "hidden by the pillar";
}

// A sprite under translucent water shows through it only where the water lets the view through;
// one above the water is whole.
TEST_F(SpriteViewTest, TranslucentWaterCoversASpriteBelowItAndNotOneAbove) {
    std::vector<MapBox> boxes = RoomBoxes();
    boxes.push_back({{64, 320, 0}, {160, 448, 48}, "water"});
    world = MakeRoom("pool", boxes);
    ASSERT_NE(world, nullptr);
    model *m = MakeSprite("marker", {"--type", "2", "--frames", "1", "--width", "16", "--height", "16"});
    ASSERT_NE(m, nullptr) << TestConsole_Text();
    r_novis.value = 1;  // the water alpha applies at once
    r_drawflat.value = 0;  // translucent liquids are dithered
    const ViewSpec above_pool{{112, 200, 120}, {27, 90, 0}};
    struct Case {
        const char *what;
        float z;      // the sprite's height; the water's surface is at 48
        float alpha;  // of the water
        double shown_low, shown_high;  // share of the sprite's own pixels that show, against dry ground
    } cases[] = {
        {"under opaque water", 24, 1, 0, 0},
        {"under translucent water", 24, 0.5f, 0.35, 0.65},
        {"above translucent water", 60, 0.5f, 1, 1},
        {"above opaque water", 60, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The sprite's pixels where nothing covers it: the water not drawn at all.
        r_wateralpha.value = 0;
        entities.clear();
        const std::vector<uint8_t> empty = Render(world, above_pool);
        entities = {SpriteAt(m, 112, 384, c.z)};
        Render(world, above_pool);
        const std::vector<int> sprite = Changed(empty);
        ASSERT_GT(sprite.size(), 50u);
        const std::vector<uint8_t> sprite_frame = frame;
        r_wateralpha.value = c.alpha;
        Render(world, above_pool);
        size_t shown = 0;
        for (int i : sprite)
            shown += frame[static_cast<size_t>(i)] == sprite_frame[static_cast<size_t>(i)];
        const double share = static_cast<double>(shown) / static_cast<double>(sprite.size());
        EXPECT_GE(share, c.shown_low) << shown << " of " << sprite.size();
        EXPECT_LE(share, c.shown_high) << shown << " of " << sprite.size();
    }
}

}  // namespace
