// Tests of the particle pool and its effects, the particle squares, the classic sky and the skybox pictures
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/linetokens.h"
#include "core/palette.h"
#include "core/vecmath.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/openfiles.h"
#include "engine/sys.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "game/server/server.h"
#include "render/dspans.h"
#include "render/specialspans.h"
#include "render/ralias.h"
#include "render/rmain.h"
#include "render/rpart.h"
#include "render/edgescan.h"
#include "render/rsky.h"
#include "render_fixture.h"

namespace {

// Replaces the client_connected hook for these tests, because R_LoadPointFile_f prints and reads
// nothing without a connection.
int Connected() { return 1; }

// Base of the other fixtures here: it gives a test a full pool of free particles, a fixed effect
// clock and a connected client. Derived fixtures run this SetUp before their own and this TearDown
// after it.
class EffectsTest : public DrawGameTest {
protected:
    // The hooks are saved before one is replaced. The clock holds the present time and then the
    // previous one, so {10, 10} means no time has passed, and lifetimes in the tests count from
    // 10.
    void SetUp() override {
        DrawGameTest::SetUp();
        saved_hooks = particle_hooks;
        particle_hooks.client_connected = Connected;
        r_effect_clock = {10, 10};
        AllocPool({});
    }
    // received_message points into block, a member destroyed after TearDown, so it is cleared here
    // along with the three pool pointers. No later test can then reach this test's particles or
    // bytes.
    void TearDown() override {
        particle_hooks = saved_hooks;
        r_particles_pool = r_free_particles = r_active_particles = nullptr;
        received_message = sizebuf{};
        DrawGameTest::TearDown();
    }
    // A pool as the command line asks for it.
    void AllocPool(std::vector<const char *> switches) {
        // The program name takes slot 0, as in argv, so the switches start at 1. The vector is
        // passed by value, which keeps this insertion out of the caller's table of cases.
        switches.insert(switches.begin(), "pell");
        COM_SetupArgs(static_cast<int>(switches.size()), switches.data());
        R_AllocParticles();
    }
    // The bytes are copied into a member because received_message keeps a pointer to them rather
    // than a copy. Resetting the reader starts the next parse at byte 0 with bad_read cleared.
    void Feed(const std::vector<uint8_t> &bytes) {
        block = bytes;
        received_message = {0, 0, block.data(), static_cast<int>(block.size()), static_cast<int>(block.size())};
        message_reader = {};
    }
    // Leaves only count particles free.
    void LeaveFree(int count) {
        // A trail one unit long makes one particle, so the free count falls by one a turn and
        // stops exactly at the wanted number. The start is declared inside the loop because
        // R_EmitTrail moves it. A trail type that made nothing would never let this loop end.
        while (R_FreeParticleCount() > count) {
            float start[3] = {0, 0, 0};
            const float end[3] = {1, 0, 0};
            R_EmitTrail(start, end, 128 + 6);
        }
    }
    std::vector<uint8_t> block;
    Particle_Hooks saved_hooks{};
};

// A request for 100 is raised to 512, 5000 is taken as given, and a switch with no number after it
// leaves the default of 2048. A new pool is entirely free.
TEST_F(EffectsTest, ThePoolFollowsTheSwitchWithAFloorOf512) {
    struct Case {
        std::vector<const char *> switches;
        int size;
    } cases[] = {{{}, 2048}, {{"-particles", "100"}, 512}, {{"-particles", "5000"}, 5000}, {{"-particles"}, 2048}};
    for (const Case &c : cases) {
        AllocPool(c.switches);
        EXPECT_EQ(r_particle_count, c.size);
        EXPECT_EQ(R_FreeParticleCount(), c.size);
        EXPECT_EQ(R_LiveParticleCount(), 0);
    }
}

// For the same count of 9, kind 1 makes 18 particles and kind 3 makes 9. The other effects have
// fixed totals, all below 2048, so none of these cases is cut short by the pool.
TEST_F(EffectsTest, EffectsMakeTheirCountsAndStopWhenThePoolRunsDry) {
    const float o[3] = {100, 200, 300};
    const float zero[3] = {0, 0, 0};
    struct Case {
        const char *what;
        std::function<void()> effect;
        int made;
    } cases[] = {
        {"explosion", [&] { R_EffectExplosion(o); }, 1024},
        {"colour explosion", [&] { R_EffectColorExplosion(o, 10, 4); }, 512},
        {"blob explosion", [&] { R_EffectBlobExplosion(o); }, 1024},
        {"lava splash", [&] { R_EffectLavaSplash(o); }, 1024},
        {"teleport splash", [&] { R_EffectTeleportSplash(o); }, 896},
        {"impact of kind 3 sprays twice", [&] { R_EffectImpact(o, zero, 0, 9, 3); }, 9},
        {"impact of kind 1 sprays twice", [&] { R_EffectImpact(o, zero, 0, 9, 1); }, 18},
    };
    // The reset gives each effect a full pool. Live and free must still add up to 2048 afterwards,
    // which catches a particle lost between the two lists or linked into both.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        R_ResetParticles();
        c.effect();
        EXPECT_EQ(R_LiveParticleCount(), c.made);
        EXPECT_EQ(R_LiveParticleCount() + R_FreeParticleCount(), 2048);
    }
    // Here 2038 of the 2048 particles are taken first, so an explosion that wants 1024 has to stop
    // after 10 without failing.
    R_ResetParticles();
    LeaveFree(10);
    const int live = R_LiveParticleCount();
    R_EffectExplosion(o);
    EXPECT_EQ(R_LiveParticleCount() - live, 10) << "an explosion with 10 free makes 10";
    EXPECT_EQ(R_FreeParticleCount(), 0);
}

// A count byte of 255 stands for an explosion of 1024 particles. Other counts make two particles
// for each one asked, so 20 gives 40 and 0 gives none.
TEST_F(EffectsTest, TheParticleMessageExplodesAt255AndSpraysTwiceOtherwise) {
    struct Case {
        uint8_t count;
        int made;
    } cases[] = {{255, 1024}, {20, 40}, {0, 0}};
    for (const Case &c : cases) {
        R_ResetParticles();
        // origin (8, 16, -8) in eighths, direction (16, -32, 0) sixteenths, count, colour 75
        Feed({64, 0, 128, 0, 0xC0, 0xFF, 16, 0xE0, 0, c.count, 75});
        R_ParseParticleMessage();
        EXPECT_EQ(message_reader.bad_read, 0);
        EXPECT_EQ(R_LiveParticleCount(), c.made) << "count " << int(c.count);
        if (c.count != 20)
            continue;
        // Only the count of 20 is checked in detail, since the explosion picks its own kinds and
        // colours and a count of 0 leaves an empty list.
        for (const particle_slot *p = r_active_particles; p; p = p->next) {
            EXPECT_EQ(p->kind, PARTICLE_FALL_SLOW);
            // The low three bits of the colour vary from particle to particle, so they are masked
            // off: 75 is 72 + 3, and its group of eight starts at 72.
            EXPECT_EQ(static_cast<int>(p->colour) & ~7, 72);
            // The direction is scaled by 15: 16 sixteenths is 1 and gives 15, and -32 sixteenths
            // is -2 and gives -30.
            EXPECT_FLOAT_EQ(p->velocity[0], 15);
            EXPECT_FLOAT_EQ(p->velocity[1], -30);
            EXPECT_LE(std::fabs(p->origin[0] - 8), 8);
        }
    }
}

// A range of zero colours leaves nothing to cycle through. Taken as one, it gives all 512
// particles the start colour 40.
TEST_F(EffectsTest, AColourCountOfZeroFromAServerIsTakenAsOne) {
    const float o[3] = {0, 0, 0};
    R_EffectColorExplosion(o, 40, 0);
    ASSERT_EQ(R_LiveParticleCount(), 512);
    for (const particle_slot *p = r_active_particles; p; p = p->next)
        EXPECT_EQ(p->colour, 40);
}

// The trail uses up three units of its length for a particle, so 30 units give 10, yet it advances
// the start by only one unit each time. The ten therefore bunch up in the first third of the line.
// R_EmitTrail writes the moved start back, so its argument cannot be const.
TEST_F(EffectsTest, ARocketTrailOf30UnitsMakes10ParticlesOneUnitApart) {
    float start[3] = {0, 0, 0};
    const float end[3] = {30, 0, 0};
    R_EmitTrail(start, end, 0);
    ASSERT_EQ(R_LiveParticleCount(), 10);
    EXPECT_FLOAT_EQ(start[0], 10) << "the start moves one unit for each particle";
    // The newest is first in the list: particle k of the trail sits about k units on.
    int k = 9;
    for (const particle_slot *p = r_active_particles; p; p = p->next, k--) {
        // A flame particle is scattered by up to 3 units around its place on the line, so its
        // position is checked as a range.
        EXPECT_LE(std::fabs(p->origin[0] - static_cast<float>(k)), 3.0f);
        EXPECT_EQ(p->kind, PARTICLE_FLAME);
    }
}

// The trail runs along y, so the sideways velocity shows up in x. The test compares the two signs
// with each other and does not fix which side comes first, so it holds whatever trails were drawn
// before.
TEST_F(EffectsTest, SuccessiveTracerParticlesSitOnOppositeSides) {
    float start[3] = {0, 0, 0};
    const float end[3] = {0, 6, 0};  // two particles at step 3
    R_EmitTrail(start, end, 3);
    ASSERT_EQ(R_LiveParticleCount(), 2);
    // New particles go to the head of the active list, so the head is the second one made.
    const particle_slot *second = r_active_particles, *first = second->next;
    EXPECT_EQ(first->velocity[0], -second->velocity[0]);
    EXPECT_NE(first->velocity[0], 0);
    EXPECT_EQ(first->kind, PARTICLE_STILL);
}

// Dying takes two updates: the first marks the particle by setting die to -1, and the second finds
// that time passed and returns it to the free list.
TEST_F(EffectsTest, ABurstParticleKeepsItsColourForAFrameThenGoes) {
    Cvar_SetDirectNumber(&sv_gravity, 800);
    // Taken while the pool is full, this is the head of the free list. The assertion after the
    // explosion and the reset shows that a reset rebuilds the list from the same first particle.
    particle_slot *p = r_free_particles;
    const float o[3] = {0, 0, 0};
    R_EffectExplosion(o);
    R_ResetParticles();
    // One particle of kind 4 with its ramp just under 8.
    float start[3] = {0, 0, 0};
    const float end[3] = {1, 0, 0};
    R_EmitTrail(start, end, 128 + 7);
    ASSERT_EQ(r_active_particles, p);
    p->kind = PARTICLE_BURST;
    // The ramp is so close to 8 that the 0.1 second step below carries it past the end. With die
    // at 100, the ramp is the one thing that can end this particle.
    p->ramp = 7.95f;
    p->colour = 97;
    p->die = 100;
    r_effect_clock = {10.1, 10};
    R_EffectUpdateParticles();
    EXPECT_EQ(p->die, -1);
    EXPECT_EQ(p->colour, 97) << "its colour is not changed in the frame it dies";
    EXPECT_EQ(R_LiveParticleCount(), 1);
    r_effect_clock = {10.2, 10.1};
    R_EffectUpdateParticles();
    EXPECT_EQ(R_LiveParticleCount(), 0);
    EXPECT_EQ(R_FreeParticleCount(), 2048);
}

// The lives are random, so the expected number of survivors is counted from the particles
// themselves instead of being written as a constant.
TEST_F(EffectsTest, ExpiredParticlesLeaveInOnePassAndTheRestMove) {
    const float o[3] = {0, 0, 0};
    R_EffectImpact(o, o, 0, 9, 1);  // 18 falling particles of lives 0 to 0.4
    // 10.25 is exact in both float and double, so the count below and the update agree on a
    // particle that dies at that very moment: it stays. The count must come before the update,
    // which frees the others.
    r_effect_clock = {10.25, 10};
    int lasting = 0;
    for (const particle_slot *p = r_active_particles; p; p = p->next)
        lasting += p->die >= 10.25f;
    R_EffectUpdateParticles();
    EXPECT_EQ(R_LiveParticleCount(), lasting);
    for (const particle_slot *p = r_active_particles; p; p = p->next)
        EXPECT_LT(p->velocity[2], 0) << "gravity pulls the falling kinds";
}

// A key of -1 means the light hook has not been called since the last reset.
struct LightCall {
    int key = -1;
    float radius = 0;
};
LightCall last_light;
// Keeps the key and radius of the last call, the two values the trail test checks.
void RecordLight(int key, const float *, float radius, float, float) {
    last_light = {key, radius};
}

// The case 4 | 1 must give the same trail as 4 alone and no light, which shows that flag 4 is
// matched before flag 1. The flag 0x100 picks no trail.
TEST_F(EffectsTest, ModelFlagsPickTheTrailFirstMatchWinning) {
    particle_hooks.dynamic_light = RecordLight;
    struct Case {
        int flags;
        int trail;  // -1: none
        int kind, low_colour, high_colour;
    } cases[] = {
        {0, -1, 0, 0, 0},
        {0x100, -1, 0, 0, 0},
        {4, 2, PARTICLE_FALL, 67, 70},
        {4 | 1, 2, PARTICLE_FALL, 67, 70},
        {0x20, 4, PARTICLE_FALL, 67, 70},
        {0x10, 3, PARTICLE_STILL, 52, 60},
        {0x40, 5, PARTICLE_STILL, 230, 238},
        {0x80, 6, PARTICLE_STILL, 152, 155},
        {1, 0, PARTICLE_FLAME, 0, 109},
        {2, 1, PARTICLE_FLAME, 0, 109},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        R_ResetParticles();
        last_light = {};
        const float previous[3] = {0, 0, 0}, origin[3] = {0, 12, 0};
        // The trail point starts away from the origin of the model, so the later check for 12 can
        // pass only if the call has written it.
        float trail_point[3] = {5, 5, 5};
        float next_trail = 0;
        const int made = R_EffectModelTrail(9, c.flags, origin, trail_point, &next_trail, previous);
        EXPECT_EQ(made, c.trail >= 0);
        if (c.trail < 0) {
            EXPECT_EQ(R_LiveParticleCount(), 0);
            continue;
        }
        EXPECT_EQ(trail_point[1], 12) << "the trail point becomes the origin";
        EXPECT_GT(R_LiveParticleCount(), 0);
        for (const particle_slot *p = r_active_particles; p; p = p->next) {
            EXPECT_EQ(p->kind, c.kind);
            EXPECT_GE(p->colour, c.low_colour);
            EXPECT_LE(p->colour, c.high_colour);
        }
        // The light goes with flag 1 alone, under the key 9 handed in as the first argument. In
        // the other cases the key must still be -1.
        EXPECT_EQ(last_light.key, c.flags == 1 ? 9 : -1);
        if (c.flags == 1) {
            EXPECT_EQ(last_light.radius, 200);
        }
    }
}

// Covers three states of the effect: no normal table, a full pool, and a pool with five particles
// left.
TEST_F(EffectsTest, TheBrightFieldPutsAParticleOnEachNormalAtRadius64) {
    const float origin[3] = {10, 20, 30};
    r_field_normals = nullptr;
    R_EntityFieldParticles(origin);
    EXPECT_EQ(R_LiveParticleCount(), 0) << "no normal table";
    // These stand in for the model normals. Two angles give a unit vector, since cos²b(cos²a +
    // sin²a) + sin²b is 1, and the distance checks below depend on that length.
    static float normals[FIELD_PARTICLES][3];
    for (int i = 0; i < FIELD_PARTICLES; i++) {
        const double a = i * 0.7, b = i * 0.3;
        normals[i][0] = static_cast<float>(std::cos(a) * std::cos(b));
        normals[i][1] = static_cast<float>(std::sin(a) * std::cos(b));
        normals[i][2] = static_cast<float>(std::sin(b));
    }
    r_field_normals = normals;
    R_EntityFieldParticles(origin);
    // The global table is put back before the assertion, because a failed ASSERT leaves the test
    // at once and would leave the global pointing at this test's table.
    r_field_normals = r_vertex_normals;
    ASSERT_EQ(R_LiveParticleCount(), FIELD_PARTICLES);
    int i = FIELD_PARTICLES - 1;  // the newest first
    for (const particle_slot *p = r_active_particles; p; p = p->next, i--) {
        float off[3];
        Vec3_Subtract(p->origin, origin, off);
        // 64 along the normal and 16 along a unit direction: within 48..80 of the entity.
        EXPECT_GE(Vec3_Length(off), 48 - 1e-3f);
        EXPECT_LE(Vec3_Length(off), 80 + 1e-3f);
        // The part along the normal is 64 plus 16 times the cosine between the two directions,
        // which is at least 64 - 16 = 48. This ties particle i to normal i, where the length alone
        // would not.
        EXPECT_GE(Vec3_Dot(off, normals[i]), 48 - 1e-3f);
        EXPECT_EQ(p->kind, PARTICLE_BURST);
        EXPECT_EQ(p->colour, 111);
        // The life is 0.01 seconds from the clock's 10, so the field has to be made again as time
        // goes on.
        EXPECT_FLOAT_EQ(p->die, 10.01f);
    }
    R_ResetParticles();
    LeaveFree(5);
    r_field_normals = normals;
    R_EntityFieldParticles(origin);
    r_field_normals = r_vertex_normals;
    EXPECT_EQ(R_FreeParticleCount(), 0) << "stops when the pool runs dry";
}

// Adds a world whose name leads to the point file: maps/leak.bsp is read as maps/leak.pts.
class PointFileTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        std::memset(&world, 0, sizeof(world));
        std::snprintf(world.name, sizeof(world.name), "maps/leak.bsp");
        // The prepared world will point at a member of this fixture, so the old pointer is kept
        // and restored before that member is destroyed.
        saved_world = r_prepared_world;
        r_prepared_world = &world;
    }
    void TearDown() override {
        r_prepared_world = saved_world;
        EffectsTest::TearDown();
    }
    // Line i holds x = i, y = i / 2 and z = -i, so the x of a particle tells which line it came
    // from. The stream closes on return, which puts the whole file on disk before the loader opens
    // it.
    void WritePoints(int count) {
        std::filesystem::create_directories(base.file("ul1/maps"));
        std::ofstream out(base.file("ul1/maps/leak.pts"));
        for (int i = 0; i < count; i++)
            out << i << " " << i * 0.5 << " -" << i << "\n";
    }
    model world;
    const model *saved_world = nullptr;
};

// A point is counted before a particle is sought for it, so a pool of 2048 reports 2049 and the
// 512 floor reports 513. Reading stops there, and the remaining lines are not counted.
TEST_F(PointFileTest, PointsFillThePoolAndTheOneThatFindsNoParticleIsCounted) {
    struct Case {
        std::vector<const char *> switches;
        int points;
        const char *read;
        bool short_of_particles;
    } cases[] = {
        {{}, 3000, "2049 points read", true},
        {{"-particles", "100"}, 600, "513 points read", true},
        {{}, 40, "40 points read", false},
    };
    // The pool is allocated again for each case, so points from the case before take up no room.
    // The checks after the loop rely on the 40-point case being the last.
    for (const Case &c : cases) {
        AllocPool(c.switches);
        WritePoints(c.points);
        TestConsole_Clear();
        R_LoadPointFile_f(nullptr);
        const std::string text = TestConsole_Text();
        EXPECT_NE(text.find("Reading maps/leak.pts..."), std::string::npos) << text;
        EXPECT_NE(text.find(c.read), std::string::npos) << text;
        EXPECT_EQ(text.find("Not enough free particles") != std::string::npos, c.short_of_particles) << text;
    }
    // The last point read is the newest particle, coloured by its count.
    EXPECT_EQ(r_active_particles->origin[0], 39);
    // For the fortieth point, -40 & 15 is 8: the colour is the low four bits of the negated count,
    // so it cycles through 16 values.
    EXPECT_EQ(r_active_particles->colour, (-40) & 15);
    EXPECT_EQ(r_active_particles->kind, PARTICLE_STILL);
}

// The two conditions are tested apart: first a connection without a file, then a file without a
// connection. Since the file exists by then, the silence can come only from the missing
// connection.
TEST_F(PointFileTest, AMissingFileOrNoConnectionReadsNothing) {
    TestConsole_Clear();
    R_LoadPointFile_f(nullptr);
    EXPECT_NE(TestConsole_Text().find("couldn't open maps/leak.pts"), std::string::npos);
    WritePoints(5);
    particle_hooks = saved_hooks;  // not connected
    TestConsole_Clear();
    R_LoadPointFile_f(nullptr);
    EXPECT_EQ(TestConsole_Text(), "");
    EXPECT_EQ(R_LiveParticleCount(), 0);
}

// A frame and z-buffer of the view's size, the view looking along +x from the origin.
class SquareTest : public EffectsTest {
protected:
    // Points the frame, the view and the span drawer at one buffer of the given size. The pointers
    // are taken after assign, which may move the storage when the size changes, so tests must call
    // this again rather than resize pixels themselves.
    void SetView(int width, int height) {
        pixels.assign(static_cast<size_t>(width) * height, 0);
        vid_frame.buffer = pixels.data();
        vid_frame.width = width;
        vid_frame.height = height;
        vid_frame.row_bytes = width;
        // Half of 90 degrees has a tangent of 1 and half of 73.74 has 0.75, so the view is three
        // quarters as high as it is wide at any depth.
        r_view_setup.fov_x = 90;
        r_view_setup.fov_y = 73.74f;
        r_view_setup.projection_x = r_view_setup.projection_y = 0.5f;
        R_UpdateViewGeometry({0, 0, width, height}, 0);
        d_view_buffer = pixels.data();
        d_screen_width = width;
        // Right is -y because +y lies to the left of a view along +x with z up. The projection
        // arithmetic in the edge test relies on this sign.
        const float forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
        Vec3_Copy(forward, r_axis_forward);
        Vec3_Copy(right, r_axis_right);
        Vec3_Copy(up, r_axis_up);
        const float zero[3] = {0, 0, 0};
        Vec3_Copy(zero, r_view_origin);
    }
    // The frame is cleared to 0, so the colour asked for must not be 0.
    int Drawn(uint8_t colour) const {
        int n = 0;
        for (uint8_t p : pixels)
            n += p == colour;
        return n;
    }
    std::vector<uint8_t> pixels;
};

// A depth of exactly 8 is drawn and 7.9 is not. The limits on the size depend on the frame: depth
// 16 gives a side of 11 at 1280 by 1024 and a side of 4 at 320 by 200.
TEST_F(SquareTest, ParticleSizesFollowTheirDepth) {
    struct Case {
        int width, height;
        float depth;
        int pixels;
    } cases[] = {
        {1280, 1024, 7.9f, 0},     // nearer than 8: skipped
        {1280, 1024, 8, 11 * 11},  // the largest square
        {1280, 1024, 16, 11 * 11},
        {1280, 1024, 2000, 2 * 2},  // far: the smallest
        {320, 200, 16, 4 * 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, depth " + std::to_string(c.depth));
        SetView(c.width, c.height);
        R_ResetParticles();
        float start[3] = {c.depth, 0, 0};
        const float end[3] = {c.depth + 1, 0, 0};
        R_EmitTrail(start, end, 128 + 5);  // one still tracer at the point
        // The fraction is dropped when the colour is drawn, so 77.9 has to show as palette index
        // 77.
        r_active_particles->colour = 77.9f;
        // The copy sets y and z to 0. R_EmitTrail has already moved start along x, so x is set to
        // the exact depth on the next line; otherwise the cases around 8 would test the wrong
        // distance.
        Vec3_Copy(start, r_active_particles->origin);
        r_active_particles->origin[0] = c.depth;
        R_DrawParticleList();
        EXPECT_EQ(Drawn(77), c.pixels);
    }
}

// The z-buffer holds 32768 / depth, so nearer is larger: the wall at 16 is 2048, the particle at
// 32 is 1024 and hidden, and the particle at 8 is 4096 and drawn as a 4 by 4 square.
TEST_F(SquareTest, AParticleBehindAWallOrOffTheViewIsNotDrawn) {
    SetView(320, 200);
    std::fill(d_zbuffer, d_zbuffer + 320 * 200, static_cast<int16_t>(32768 / 16));  // a wall at 16
    R_ResetParticles();
    float start[3] = {32, 0, 0};
    const float end[3] = {33, 0, 0};
    R_EmitTrail(start, end, 128 + 5);
    particle_slot *p = r_active_particles;
    p->colour = 50;
    p->origin[0] = 32;
    p->origin[1] = p->origin[2] = 0;
    R_DrawParticleList();
    EXPECT_EQ(Drawn(50), 0) << "behind the wall";
    p->origin[0] = 8;
    R_DrawParticleList();
    EXPECT_EQ(Drawn(50), 16) << "in front of it";
    std::fill(pixels.begin(), pixels.end(), 0);
    // One axis is pushed out at a time and put back before the other, so each of the four edges
    // has to reject the particle by itself.
    for (float side : {1000.0f, -1000.0f}) {
        p->origin[1] = side;
        R_DrawParticleList();
        p->origin[1] = 0;
        p->origin[2] = side;
        R_DrawParticleList();
        p->origin[2] = 0;
    }
    EXPECT_EQ(Drawn(50), 0) << "off every edge";
}

// Checks both sides of each limit: the last start column and row are still drawn, and one further
// on nothing is. Column 0 and row 0 count as inside.
TEST_F(SquareTest, TheLastColumnAndRowOfTheParticleEdgesAreDrawnAndTheNextAreNot) {
    SetView(320, 200);
    // The limit leaves room for the largest square whatever the size of the particle, so a
    // particle is drawn whole or not at all and no square needs clipping.
    const int right_edge = r_view_setup.view_right - d_particle_max;
    const int bottom_edge = r_view_setup.view_bottom - d_particle_max;
    const int middle_u = static_cast<int>(r_projection.x_centre), middle_v = static_cast<int>(r_projection.y_centre);
    struct Case {
        int u, v;  // the projected column and row, a quarter of a pixel past their whole value
        bool drawn;
    } cases[] = {
        {right_edge, middle_v, true},  {right_edge + 1, middle_v, false}, {middle_u, bottom_edge, true},
        {middle_u, bottom_edge + 1, false}, {0, middle_v, true},         {middle_u, 0, true},
    };
    R_ResetParticles();
    float start[3] = {100, 0, 0};
    const float end[3] = {101, 0, 0};
    R_EmitTrail(start, end, 128 + 5);
    particle_slot *p = r_active_particles;
    p->colour = 60;
    constexpr float depth = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.u) + "," + std::to_string(c.v));
        std::fill(pixels.begin(), pixels.end(), 0);
        // A depth of 0 is infinitely far, so nothing from an earlier case can hide the particle.
        std::fill(d_zbuffer, d_zbuffer + 320 * 200, static_cast<int16_t>(0));
        // Column = right . local / depth + x centre + 0.5, with the view's right along -y; row likewise.
        p->origin[0] = depth;
        // This is the formula above solved for y, with the sign turned because right is -y. The
        // quarter pixel keeps rounding errors from tipping the truncated column into the one
        // before.
        p->origin[1] = -(static_cast<float>(c.u) + 0.25f - r_projection.x_centre - 0.5f) * depth / r_projection.shrink_x;
        // Rows grow downwards while z grows upwards, so here the row is subtracted from the
        // centre.
        p->origin[2] = (r_projection.y_centre + 0.5f - static_cast<float>(c.v) - 0.25f) * depth / r_projection.shrink_y;
        R_DrawParticleList();
        EXPECT_EQ(Drawn(60) > 0, c.drawn);
        if (c.drawn) {
            EXPECT_EQ(pixels[static_cast<size_t>(c.v * 320 + c.u)], 60) << "the square starts at the column and row";
        }
    }
}

// The classic sky over a frame looking along +x.
class SkyTest : public SquareTest {
protected:
    // Builds a sky whose layers use separate colours: the front shows 40 to 55 and the back 200 to
    // 207, so a drawn pixel tells which layer it came from.
    void SetUp() override {
        SquareTest::SetUp();
        SetView(320, 200);
        // Front half: 0 (see-through) on even columns, 40 + column / 8 elsewhere; back: 200 + row / 16.
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 256; x++)
                sky[y * 256 + x] = static_cast<uint8_t>(x < 128 ? ((x & 1) ? 40 + x / 8 : 0) : 200 + y / 16);
        // The two layers lie side by side in rows of 256 bytes. The back one starts 128 bytes into
        // the first row, and both are stepped by 256 to reach the next row.
        r_sky.front = sky;
        r_sky.back = sky + 128;
        r_sky.speed = 8;
        r_sky.time = 0;
    }
    void TearDown() override {
        r_sky = {};
        SquareTest::TearDown();
    }
    // Draws a list of a single span: the null pointer ends it, and the span itself need only live
    // for the call.
    void DrawSpan(int u, int v, int count) {
        espan span{u, v, count, nullptr};
        D_DrawSkySpans(&span);
    }
    uint8_t sky[256 * 128];
};

// The wrap causes no visible jump: at speed 8, 512 seconds move the back layer 4096 texels, which
// is 32 whole widths of 128. A time of 1100 loses two periods and becomes 76.
TEST_F(SkyTest, TheSkyTimeWrapsAt512) {
    struct Case {
        double time;
        float sky_time;
    } cases[] = {{0, 0}, {511.5, 511.5f}, {512.25, 0.25f}, {1100, 76}};
    for (const Case &c : cases) {
        r_scene.time = c.time;
        R_UpdateSkyTime();
        EXPECT_NEAR(r_sky.time, c.sky_time, 1e-3) << c.time;
        EXPECT_EQ(r_sky.speed, 8);
    }
    r_scene = {};
}

// Differences between two times are compared rather than absolute texels, so the test does not
// depend on where the direction (100, 50) lands.
TEST_F(SkyTest, TheFrontLayerScrollsTwiceAsFastAsTheBack) {
    int bs0, bt0, fs0, ft0, bs1, bt1, fs1, ft1;
    DrawSpan(0, 0, 1);  // sets the offsets of time 0
    D_SkyDirectionToTexel(100, 50, &bs0, &bt0, &fs0, &ft0);
    // The new time has no effect on D_SkyDirectionToTexel until a span is drawn, since drawing is
    // what works out the offsets. Two seconds at speed 8 are 16 texels for the back and 32 for the
    // front, in 16.16 fixed point.
    r_sky.time = 2;
    DrawSpan(0, 0, 1);
    D_SkyDirectionToTexel(100, 50, &bs1, &bt1, &fs1, &ft1);
    // 16 and 32 texels, within the rounding of the float sums
    EXPECT_NEAR(bs1 - bs0, 16 << 16, 2);
    EXPECT_NEAR(bt1 - bt0, 16 << 16, 2);
    EXPECT_NEAR(fs1 - fs0, 32 << 16, 2);
    EXPECT_NEAR(ft1 - ft0, 32 << 16, 2);
}

// A row across the whole view crosses both solid and see-through texels of the front layer. A
// pixel of 0 would fall in neither colour range, so a see-through texel that was written as it
// stands fails too.
TEST_F(SkyTest, FrontTexelZeroShowsTheBackLayer) {
    DrawSpan(0, 100, 320);
    int front = 0, back = 0;
    for (int x = 0; x < 320; x++) {
        const uint8_t p = pixels[100 * 320 + x];
        front += p >= 40 && p < 56;
        back += p >= 200 && p < 208;
        EXPECT_TRUE((p >= 40 && p < 56) || (p >= 200 && p < 208)) << x;
    }
    EXPECT_GT(front, 0);
    EXPECT_GT(back, 0);
}

// Texels are worked out exactly at the ends of a segment and stepped between them, so the length
// of a segment decides which pixels are exact. The 33-pixel span covers columns 10 to 42, the
// 32-pixel one 10 to 41.
TEST_F(SkyTest, A33PixelSpanIs32AndOneAnd32PixelsAreOneSegment) {
    // The 33rd pixel takes the exact texel of its own column, as a span of one pixel there does.
    DrawSpan(10, 60, 33);
    const uint8_t last = pixels[60 * 320 + 42];
    std::fill(pixels.begin(), pixels.end(), 0);
    DrawSpan(42, 60, 1);
    EXPECT_EQ(pixels[60 * 320 + 42], last);
    // The first 32 pixels of a 33-pixel span are stepped toward column 42 (steps >> 5): the same
    // as the first 32 of a 64-pixel span; a 32-pixel span ends exactly on its own last column.
    std::fill(pixels.begin(), pixels.end(), 0);
    DrawSpan(10, 60, 33);
    std::vector<uint8_t> of33(pixels.begin() + 60 * 320 + 10, pixels.begin() + 60 * 320 + 42);
    std::fill(pixels.begin(), pixels.end(), 0);
    DrawSpan(10, 60, 64);
    std::vector<uint8_t> of64(pixels.begin() + 60 * 320 + 10, pixels.begin() + 60 * 320 + 42);
    EXPECT_EQ(of33, of64);
    std::fill(pixels.begin(), pixels.end(), 0);
    DrawSpan(10, 60, 32);
    std::fill(pixels.begin(), pixels.end(), 0);
    // A one-pixel span has nothing to step between, so it gives the exact texel of column 41, the
    // last column of the 32-pixel span, as a reference.
    DrawSpan(41, 60, 1);
    const uint8_t exact_end = pixels[60 * 320 + 41];
    DrawSpan(10, 60, 32);
    EXPECT_EQ(pixels[60 * 320 + 41], exact_end) << "a 32-pixel span reaches its last column exactly";
    EXPECT_EQ(pixels[60 * 320 + 42], 0) << "and writes no further";
}

// Smaller textures are repeated to fill the sheet: 128 by 128 fits twice, 64 by 32 sixteen times.
// For the latter, texel (200, 98) comes from (8, 2) and has the value 8 + 3 * 2 = 14.
TEST_F(SkyTest, ASkyTextureOfAnotherSizeIsTiledTo256By128) {
    struct Case {
        int width, height;
        bool warned;
    } cases[] = {{256, 128, false}, {128, 128, true}, {64, 32, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // The texels have to follow the header in the same block, because offsets[0] is a byte
        // offset from the start of the texture and not a pointer.
        std::vector<uint8_t> storage(sizeof(bsp_texture) + static_cast<size_t>(c.width * c.height));
        auto *texture = new (storage.data()) bsp_texture{};
        std::snprintf(texture->name, sizeof(texture->name), "sky4");
        texture->width = static_cast<uint32_t>(c.width);
        texture->height = static_cast<uint32_t>(c.height);
        texture->offsets[0] = sizeof(bsp_texture);
        uint8_t *px = storage.data() + sizeof(bsp_texture);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++)
                px[y * c.width + x] = static_cast<uint8_t>(x + y * 3);
        TestConsole_Clear();
        R_SetClassicSkyTexture(texture);
        // The text is searched for twice, with the actual size and without it, so that a warning
        // naming a wrong size fails as well as one that should not appear.
        const std::string warning = "Standard sky texture sky4 expected to be 256 x 128 but is " +
                                    std::to_string(c.width) + " by " + std::to_string(c.height) + " ";
        EXPECT_EQ(TestConsole_Text().find(warning) != std::string::npos, c.warned) << TestConsole_Text();
        EXPECT_EQ(TestConsole_Text().find("expected to be 256 x 128") != std::string::npos, c.warned);
        ASSERT_EQ(r_sky.back, r_sky.front + 128);
        // The steps of 7 and 5 sample the sheet instead of reading all 32768 texels, and still
        // reach every repeated copy.
        for (int y = 0; y < 128; y += 7)
            for (int x = 0; x < 256; x += 5)
                ASSERT_EQ(r_sky.front[y * 256 + x], px[(y % c.height) * c.width + x % c.width]) << x << "," << y;
    }
    r_sky = {};
}

// Gives the skybox loader what it needs: real file access, a palette, a world and a folder for the
// faces. The two names are global and are cleared before and after, so no test finds a skybox left
// by another.
class SkyboxTest : public SquareTest {
protected:
    void SetUp() override {
        SquareTest::SetUp();
        // The engine's file hooks replace the current ones so that pictures are read from the
        // test's own folder; TearDown hands the saved ones back through Core_Init.
        saved_hooks_core = UseEngineFileHooks();
        palette = LoadGamePalette();
        vid_frame.palette = palette.data();
        r_skybox_name[0] = r_skybox_loaded_name[0] = 0;
        std::memset(&world, 0, sizeof(world));
        r_scene = {};
        // A world must be set for faces to load at once. It is a member of the fixture, so
        // TearDown clears r_scene before it is destroyed.
        r_scene.world = &world;
        Cvar_RegisterVariable(&sky_setting);
        std::filesystem::create_directories(base.file("ul1/gfx/env"));
    }
    void TearDown() override {
        r_scene = {};
        r_skybox_name[0] = r_skybox_loaded_name[0] = 0;
        Core_Init("Pell", &saved_hooks_core, nullptr);
        SquareTest::TearDown();
    }
    // Six faces of width x height made by ImageMagick; colour by face.
    void MakeFaces(const std::string &name, int width, int height, const char *skip = nullptr) {
        // The colours follow the order of r_skybox_suffixes, so changing either order changes
        // which colour a face has. Each file is one plain colour, so any one texel identifies the
        // face.
        static const char *const colours[6] = {"red", "lime", "blue", "yellow", "cyan", "magenta"};
        for (int f = 0; f < 6; f++) {
            if (skip && std::string(skip) == r_skybox_suffixes[f])
                continue;
            const std::string size = std::to_string(width) + "x" + std::to_string(height);
            ProcessResult result = RunProcess({"/usr/bin/convert", "-size", size, std::string("xc:") + colours[f],
                                               "-depth", "8", "-orient", "TopLeft",
                                               base.file("ul1/gfx/env/" + name + r_skybox_suffixes[f] + ".tga")},
                                              {}, 60);
            // A failed ASSERT leaves this helper but not the test that called it, and it is also
            // why the helper returns void.
            ASSERT_EQ(result.status, 0) << result.err;
        }
    }
    cvar sky_setting = Cvar_Make(nullptr, "_cl_sky", "", 0, "The sky name of the sky command.");
    Core_Hooks saved_hooks_core{};
    std::vector<uint8_t> palette;
    model world;
};

// The scales are the sizes divided by 256, taken separately: 512 by 256 gives 2 and 1. Sizes and
// scales are checked on all six faces because each keeps its own.
TEST_F(SkyboxTest, FacesOf256512And1024LoadAndWideFacesDoubleOnlyS) {
    struct Case {
        const char *name;
        int width, height;
        float s_scale, t_scale;
    } cases[] = {{"small", 256, 256, 1, 1}, {"wide", 512, 256, 2, 1}, {"mid", 512, 512, 2, 2}, {"big", 1024, 1024, 4, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeFaces(c.name, c.width, c.height);
        // The mark is read after the files are made and before they are loaded, so any difference
        // afterwards is memory that the loader kept.
        const int mark = Hunk_GetLowMark();
        R_SetSkyboxName(c.name);
        EXPECT_STREQ(r_skybox_name, c.name) << TestConsole_Text();
        EXPECT_STREQ(r_skybox_loaded_name, c.name);
        EXPECT_EQ(Hunk_GetLowMark(), mark) << "each face's picture goes back to the hunk";
        for (int f = 0; f < SKYBOX_FACES; f++) {
            EXPECT_EQ(r_skybox_faces[f].width, c.width);
            EXPECT_EQ(r_skybox_faces[f].height, c.height);
            EXPECT_EQ(r_skybox_faces[f].s_scale, c.s_scale);
            EXPECT_EQ(r_skybox_faces[f].t_scale, c.t_scale);
        }
        // Face 0 is "dn", red; face 2 "up", blue: each its own nearest palette colour, the rest zero.
        const uint8_t *dn = r_skybox_pixels[0], *up = r_skybox_pixels[2];
        EXPECT_EQ(dn[0], dn[c.width * c.height - 1]);
        EXPECT_NE(dn[0], up[0]);
        // Face buffers have a fixed size, so the byte after the picture exists only if the picture
        // is smaller than the buffer. For 256 by 256 that is index 65536.
        if (c.width * c.height < SKYBOX_FACE_BYTES) {
            EXPECT_EQ(dn[c.width * c.height], 0);
        }
    }
}

// Goes through the ways a face can fail: missing, of a wrong size, or damaged. In each one the
// name must end up empty, so that no partly loaded skybox is taken for a complete one.
TEST_F(SkyboxTest, AMissingOrBadFaceLogsAndLeavesTheClassicSky) {
    MakeFaces("holed", 256, 256, "up");
    // The kept name is set to the same text as the sky command would leave it, to show that a
    // failed load clears it. Otherwise the next empty request would try the bad name again.
    Cvar_SetDirect(&sky_setting, "holed");
    TestConsole_Clear();
    R_SetSkyboxName("holed");
    EXPECT_NE(TestConsole_Text().find("Couldn't load gfx/env/holedup"), std::string::npos) << TestConsole_Text();
    EXPECT_STREQ(r_skybox_name, "");
    EXPECT_STREQ(sky_setting.text, "") << "the kept name that failed is dropped";
    // The faces that loaded before the missing one are not drawn: the classic sky is.
    uint8_t classic[256 * 128];
    std::fill(std::begin(classic), std::end(classic), static_cast<uint8_t>(77));
    // One value fills both layers, so scrolling and see-through texels cannot matter: all 40
    // pixels of the span must be 77.
    r_sky = {classic, classic + 128, 0, 8};
    SetView(320, 200);
    espan span{100, 80, 40, nullptr};
    D_DrawSkySpans(&span);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 77), 40);
    r_sky = {};
    // The same name again tries again.
    MakeFaces("holed", 256, 256);
    // The failure left no name behind, so this is not taken for the skybox already in use, and the
    // files are read again.
    R_SetSkyboxName("holed");
    EXPECT_STREQ(r_skybox_name, "holed");

    const struct {
        const char *name;
        int width, height;
        const char *line;
    } odd_sizes[] = {
        {"odd", 256, 200, "skybox height (200) for gfx/env/odddn must be 256, 512, 1024"},
        {"narrow", 128, 256, "skybox width (128) for gfx/env/narrowdn must be 256, 512, 1024"},
        {"neither", 300, 100, "skybox width (300) for gfx/env/neitherdn must be 256, 512, 1024"},
    };
    // The first face, "dn", is reported in each case. The width is checked before the height: 300
    // by 100 is wrong in both, but the line names the width.
    for (const auto &c : odd_sizes) {
        MakeFaces(c.name, c.width, c.height);
        TestConsole_Clear();
        R_SetSkyboxName(c.name);
        EXPECT_NE(TestConsole_Text().find(c.line), std::string::npos) << TestConsole_Text();
        EXPECT_STREQ(r_skybox_name, "");
    }

    // Bad pictures as faces: none ends the program, and a face cut short is refused like the rest.
    const std::string huge_header("\0\0\x02\0\0\0\0\0\0\0\0\0\xd8\x59\xd8\x59\x20\x28", 18);  // 23000 x 23000
    const struct {
        const char *name;
        std::function<void(const std::string &)> damage;
    } bad_faces[] = {
        {"junk", [](const std::string &path) { std::ofstream(path, std::ios::binary) << "not a picture at all"; }},
        {"short", [](const std::string &path) { std::filesystem::resize_file(path, 18 + 1000); }},
        {"huge", [&](const std::string &path) { std::ofstream(path, std::ios::binary) << huge_header; }},
    };
    // Six good faces are written first and then one, "rt", is damaged, so the refusal can come
    // only from that face. The hunk mark must match here too: a refused picture gives back
    // whatever it had taken.
    for (const auto &c : bad_faces) {
        SCOPED_TRACE(c.name);
        MakeFaces(c.name, 256, 256);
        c.damage(base.file("ul1/gfx/env/" + std::string(c.name) + "rt.tga"));
        const int mark = Hunk_GetLowMark();
        TestConsole_Clear();
        R_SetSkyboxName(c.name);
        EXPECT_EQ(Hunk_GetLowMark(), mark);
        EXPECT_NE(TestConsole_Text().find("Couldn't load gfx/env/" + std::string(c.name) + "rt"), std::string::npos)
            << TestConsole_Text();
        EXPECT_STREQ(r_skybox_name, "");
    }
}

// Follows the name through the sky command and through R_SetSkyboxName, which share r_skybox_name.
// The command also writes the kept setting.
TEST_F(SkyboxTest, AnEmptyNameTurnsTheSkyboxOffAndUnsafeNamesAreRefused) {
    MakeFaces("calm", 256, 256);
    // Calls the handler directly with a line split as the console would split it. The tokens
    // belong to the caller and are freed once the handler returns.
    auto sky_command = [](const char *line) {
        Core_LineTokens *tokens = Core_TokenizeLine(line, 0);
        sky_commands[0].handler(tokens);
        Core_FreeLineTokens(tokens);
    };
    TestConsole_Clear();
    sky_command("sky");
    EXPECT_EQ(TestConsole_Text(), "\"sky\" is \"\" (gfx/env folder)\n");
    sky_command("sky calm");
    ASSERT_STREQ(r_skybox_name, "calm");
    EXPECT_STREQ(sky_setting.text, "calm");
    TestConsole_Clear();
    sky_command("sky");
    EXPECT_NE(TestConsole_Text().find("to set to none type: sky \"\""), std::string::npos);
    sky_command("sky a b");
    EXPECT_NE(TestConsole_Text().find("usage: sky <skyname>"), std::string::npos);
    sky_command("sky \"\"");
    EXPECT_STREQ(r_skybox_name, "") << "sky \"\" turns it off";
    EXPECT_STREQ(sky_setting.text, "");
    // Setting the name this way leaves the kept setting empty, as the command just before left it.
    // An empty name falls back on the kept one, so here it has nothing to load and the skybox goes
    // off.
    R_SetSkyboxName("calm");
    R_SetSkyboxName("");
    EXPECT_STREQ(r_skybox_name, "") << "an empty name with an empty kept name turns it off";
    // The names would lead out of gfx/env by a parent step, an absolute path, a backslash or a
    // drive letter. A plain subfolder such as space/calm is accepted.
    for (const char *name : {"../calm", "/etc/calm", "a\\b", "c:calm", "x/../../y"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(R_SkyboxNameIsSafe(name), 0);
        // The good name is set again on each turn, so an unchanged name shows that the refusal
        // happened before anything was cleared.
        R_SetSkyboxName("calm");
        R_SetSkyboxName(name);
        EXPECT_STREQ(r_skybox_name, "calm") << "a refused name changes nothing";
        // The loader checks the name for itself as well, so calling it directly does not get
        // around the rule.
        EXPECT_EQ(R_LoadSkybox(name), 0);
    }
    EXPECT_EQ(R_SkyboxNameIsSafe("space/calm"), 1);
}

// Without a world the name is only noted and r_skybox_loaded_name stays empty. The two names
// differ exactly while a load is still owed.
TEST_F(SkyboxTest, ANameSetBeforeAMapIsLoadedWithTheNextMap) {
    MakeFaces("early", 512, 256);
    r_scene.world = nullptr;
    Cvar_SetDirect(&sky_setting, "early");
    R_SetSkyboxName("early");
    EXPECT_STREQ(r_skybox_name, "early");
    EXPECT_STREQ(r_skybox_loaded_name, "") << "no faces loaded without a world";
    EXPECT_EQ(D_SkyIsDrawable(), 0);
    r_scene.world = &world;
    // The empty name falls back on the kept setting, "early", and with a world now present the
    // faces are read. If the setting had been empty too, this call would have turned the skybox
    // off.
    R_SetSkyboxName("");  // as each new map asks
    EXPECT_STREQ(r_skybox_name, "early");
    EXPECT_STREQ(r_skybox_loaded_name, "early");
    EXPECT_EQ(r_skybox_faces[5].width, 512);
    EXPECT_EQ(D_SkyIsDrawable(), 1);
}

// Looks straight at each of the six faces and expects that face's colour along the whole span.
TEST_F(SkyboxTest, ALoadedSkyboxFillsTheSkySpansFaceByFace) {
    MakeFaces("six", 256, 256);
    R_SetSkyboxName("six");
    ASSERT_STREQ(r_skybox_name, "six");
    std::set<uint8_t> colours;
    for (int f = 0; f < SKYBOX_FACES; f++)
        colours.insert(r_skybox_pixels[f][0]);
    // If two faces shared a palette index, the checks below could not tell them apart and would
    // pass on the wrong face.
    ASSERT_EQ(colours.size(), 6u) << "each face a colour of its own";
    SetView(320, 200);
    // A pitch of -90 looks up, at face 2, and 90 looks down, at face 0. The other four turn a
    // quarter circle at a time with the pitch level.
    const struct {
        float pitch, yaw;
        int face;
    } views[] = {{-90, 0, 2}, {90, 0, 0}, {0, 0, 4}, {0, 180, 1}, {0, 90, 3}, {0, 270, 5}};
    for (const auto &v : views) {
        SCOPED_TRACE(r_skybox_suffixes[v.face]);
        const float angles[3] = {v.pitch, v.yaw, 0};
        Vec3_DirectionsFromAngles(angles, r_axis_forward, r_axis_right, r_axis_up);
        std::fill(pixels.begin(), pixels.end(), 0);
        // Columns 150 to 169 of row 100 lie around the centre of the view, less than four degrees
        // from the direction looked in, so the span stays well inside one face.
        espan span{150, 100, 20, nullptr};
        D_DrawSkySpans(&span);
        for (int x = 150; x < 170; x++)
            ASSERT_EQ(pixels[100 * 320 + x], r_skybox_pixels[v.face][0]) << x;
    }
    // Without the skybox the classic sky is drawn again, and without either nothing can be.
    R_SetSkyboxName("");
    // With the skybox off and no layers in r_sky there is nothing to draw from. Setting the two
    // layers is enough to make the sky drawable again.
    EXPECT_EQ(D_SkyIsDrawable(), 0);
    uint8_t sky[256 * 128] = {};
    r_sky = {sky, sky + 128, 0, 8};
    EXPECT_EQ(D_SkyIsDrawable(), 1);
    r_sky = {};
}

}  // namespace
