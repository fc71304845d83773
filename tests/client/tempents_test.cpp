// Tests of temporary entities: their effects, the beam list and its segments, and what a server may name
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/tempents.h"
#include "client_fixture.h"
#include "core/vecmath.h"
#include "engine/console.h"
#include "render/rpart.h"
#include "render/rsettings.h"
#include "render/rsky.h"

namespace {

// Sends temporary-entity messages through the client's parser and looks at what they leave in cl
// and the renderer: particles, lights, beam slots and the segments made from them. Beam and Point
// build the messages, and Parse returns the error text, empty when all went well. Beams live by
// cl.time and the overflow warning by host_clock, so a test can move one without the other.
// CL_UpdateBeams turns the stored beams into entities, which are added to the visible list.
class TempEntityTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        R_AllocParticles();
        cl.time = cl.anim_time = 10;
        r_effect_clock = {10, 10};
        host_clock = 100;
        cl.view_entity_number = 1;
        // Beam model slots that are already loaded, as the level's own models are.
        for (const char *name : {"progs/bolt.mdl", "progs/bolt2.mdl", "progs/bolt3.mdl", "progs/beam.mdl"}) {
            model *slot = Mod_FindName(name);
            // Marked as loaded so that a beam which names this model does not go to the disk for
            // it.
            slot->load_state = LOAD_PRESENT;
            slot->type = MODEL_SPRITE;  // a kind that needs no cache block
        }
        // The model that beams of type 5 use, compared with each segment later.
        beam = Mod_FindName("progs/bolt.mdl");
    }
    void TearDown() override {
        // All three pointers go together, so that none of them still leads into the old pool in
        // the next test.
        r_particles_pool = r_free_particles = r_active_particles = nullptr;
        ClientTest::TearDown();
    }
    // A temporary-entity message of this type: a beam from start to end for entity.
    ServerBlock Beam(int type, int entity, const float start[3], const float end[3], const char *name = nullptr) {
        // Fields follow the order in which the parser reads them. Only type 17 carries a name, and
        // it stands before the entity number.
        ServerBlock b;
        MSG_PutByte(&b.buffer, svc_temp_entity);
        MSG_PutByte(&b.buffer, type);
        if (name)
            MSG_PutString(&b.buffer, name);
        MSG_PutShort(&b.buffer, entity);
        for (int i = 0; i < 3; i++)
            MSG_PutCoord(&b.buffer, start[i]);
        for (int i = 0; i < 3; i++)
            MSG_PutCoord(&b.buffer, end[i]);
        return b;
    }
    // The extra bytes come after the point, as for the two colour bytes of type 12.
    ServerBlock Point(int type, const float point[3], std::vector<int> bytes = {}) {
        ServerBlock b;
        MSG_PutByte(&b.buffer, svc_temp_entity);
        MSG_PutByte(&b.buffer, type);
        for (int i = 0; i < 3; i++)
            MSG_PutCoord(&b.buffer, point[i]);
        for (int v : bytes)
            MSG_PutByte(&b.buffer, v);
        return b;
    }
    // A slot keeps its model after its time is up, so both are tested. The clock is read at the
    // call, which lets a test age beams by moving cl.time alone.
    int LiveBeams() const {
        int n = 0;
        for (const beam_slot &b : cl.beams)
            n += b.model && b.end_time >= cl.time;
        return n;
    }
    model *beam = nullptr;
};

TEST_F(TempEntityTest, PointEffectsMakeTheirParticles) {
    const float at[3] = {64, 32, 16};
    struct Case {
        int type;
        std::vector<int> bytes;
        int particles;
    } cases[] = {
        {0, {}, 9},  {1, {}, 20}, {2, {}, 21}, {3, {}, 2048}, {4, {}, 1024}, {7, {}, 30},
        {8, {}, 20}, {10, {}, 1024}, {11, {}, 896}, {12, {5, 0}, 512},
    };
    for (const Case &c : cases) {
        // Particles of the case before are still alive at this clock and would be counted too.
        R_ResetParticles();
        EXPECT_EQ(Parse(Point(c.type, at, c.bytes)), "") << c.type;
        EXPECT_EQ(R_LiveParticleCount(), c.particles) << "type " << c.type;
    }
    R_ResetParticles();
    // Type 16 reads three more coordinates, which Point cannot add as bytes.
    ServerBlock b = Point(16, at);
    for (int i = 0; i < 3; i++)
        MSG_PutCoord(&b.buffer, 1);
    EXPECT_EQ(Parse(b), "");
    EXPECT_EQ(R_LiveParticleCount(), 1024);
    EXPECT_EQ(cl.dlights[0].radius, 350) << "an explosion lights its point";
}

TEST_F(TempEntityTest, UnknownTypesEndTheConnection) {
    for (int type : {14, 15, 18, 255})
        EXPECT_EQ(Parse({svc_temp_entity, static_cast<uint8_t>(type)}), "CL_ParseTEnt: bad type") << type;
}

TEST_F(TempEntityTest, OneEntitysBeamsShareASlotAndVanishAFifthOfASecondAfterTheLast) {
    const float a[3] = {0, 0, 0}, b[3] = {100, 0, 0};
    ASSERT_EQ(Parse(Beam(5, 7, a, b)), "");
    // The first beam would end at 10.2. The second, for the same entity, moves that to 10.3, so it
    // is alive at 10.29 and gone at 10.31.
    cl.time = 10.1;
    ASSERT_EQ(Parse(Beam(5, 7, a, b)), "");
    EXPECT_EQ(LiveBeams(), 1);
    cl.time = 10.29;
    EXPECT_EQ(LiveBeams(), 1);
    cl.time = 10.31;
    EXPECT_EQ(LiveBeams(), 0);
}

TEST_F(TempEntityTest, BeamsBecomeSegmentsEvery30Units) {
    // Segments are the length divided by 30 and rounded up: 95 gives 4, 45 gives 2, exactly 60
    // gives 2, and no length gives none. Angles drop their fraction: (30, 30, 30) rises at 35.26
    // degrees, which is stored as 35. Straight up is pitch 90 and straight down 270.
    struct Case {
        float end[3];
        int segments;
        float pitch, yaw;
    } cases[] = {
        {{95, 0, 0}, 4, 0, 0},   {{0, 0, 0}, 0, 0, 0},     {{0, 0, -60}, 2, 270, 0},
        {{0, 0, 45}, 2, 90, 0},  {{0, -30, 0}, 1, 0, 270}, {{30, 30, 30}, 2, 35, 45},
    };
    int entity = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(entity);
        // Earlier beams have other entity numbers and are still alive at this clock, so they would
        // add their segments.
        std::memset(cl.beams, 0, sizeof(cl.beams));
        // Segments are appended to the visible list, which is not emptied by CL_UpdateBeams.
        cl.visible_entity_count = 0;
        const float start[3] = {0, 0, 0};
        ASSERT_EQ(Parse(Beam(5, entity++, start, c.end)), "");
        CL_UpdateBeams();
        ASSERT_EQ(cl.num_temp_entities, c.segments);
        EXPECT_EQ(cl.visible_entity_count, c.segments);
        for (int i = 0; i < c.segments; i++) {
            const cl_entity &s = cl.temp_entities[i];
            // The list points at the temporary entities themselves, not at copies.
            EXPECT_EQ(cl.visible_entities[i], &s);
            EXPECT_EQ(s.model, beam);
            EXPECT_EQ(s.angles[0], c.pitch);
            EXPECT_EQ(s.angles[1], c.yaw);
            // The roll has no fixed value, so only its range is checked.
            EXPECT_GE(s.angles[2], 0);
            EXPECT_LT(s.angles[2], 360);
            // The beam starts at the origin, so the distance of a segment from it is its index
            // times 30.
            EXPECT_NEAR(Vec3_Length(s.origin), 30.0f * static_cast<float>(i), 0.01f);
        }
    }
}

TEST_F(TempEntityTest, AFullBeamListWarnsAtMostOnceEveryThreeSeconds) {
    const float a[3] = {0, 0, 0}, b[3] = {10, 0, 0};
    // Each beam has its own entity number, as one number would keep using a single slot.
    for (int i = 0; i < CL_MAX_BEAMS; i++)
        ASSERT_EQ(Parse(Beam(5, 100 + i, a, b)), "");
    // The wait runs from the last warning given: 102.9 is 2.9 seconds after the first and stays
    // silent, 103.1 warns, and 104 is only 0.9 after that.
    const struct {
        double clock;
        bool warned;
    } steps[] = {{100, true}, {101, false}, {102.9, false}, {103.1, true}, {104, false}};
    for (const auto &s : steps) {
        // Only the host clock moves. cl.time stands still, so the list stays full.
        host_clock = s.clock;
        TestConsole_Clear();
        ASSERT_EQ(Parse(Beam(5, 500, a, b)), "");
        EXPECT_EQ(TestConsole_Text().find("Beam list overflow!") != std::string::npos, s.warned) << s.clock;
    }
    // The beam that found no room is dropped and the ones in the list are kept.
    EXPECT_EQ(LiveBeams(), CL_MAX_BEAMS);
    cl.time = 10.5;  // every beam is dead: the next takes a slot
    ASSERT_EQ(Parse(Beam(5, 500, a, b)), "");
    EXPECT_EQ(LiveBeams(), 1);
}

TEST_F(TempEntityTest, AModelNamedByTheServerLoadsOnlyUnderTheDownloadRules) {
    const float a[3] = {0, 0, 0}, b[3] = {60, 0, 0};
    // Refused names read the whole message and keep no beam: the next message still parses.
    for (const char *name : {"../progs/bolt.mdl", "/etc/passwd", "progs/x.wav", "maps\\a.bsp", "progs/a b.mdl"}) {
        SCOPED_TRACE(name);
        ServerBlock block = Beam(17, 3, a, b, name);
        // Shows that the reader stopped exactly at the end of the beam, since left-over bytes
        // would be taken for the next command.
        MSG_PutByte(&block.buffer, svc_nop);
        EXPECT_EQ(Parse(block), "");
        EXPECT_EQ(LiveBeams(), 0);
    }
    EXPECT_EQ(Parse(Beam(17, 3, a, b, "progs/bolt.mdl")), "");
    EXPECT_EQ(LiveBeams(), 1) << "an allowed name that is loaded";
    // An allowed name whose file is missing is a recoverable error, never the end of the program.
    EXPECT_EQ(Parse(Beam(17, 4, a, b, "progs/missing.mdl")), "Mod_LoadModel: progs/missing.mdl not found");
}

TEST_F(TempEntityTest, AMessageCutShortReadsNoFurther) {
    for (int type = 0; type < 18; type++) {
        // These two are unknown types and end with a different error.
        if (type == 14 || type == 15)
            continue;
        SCOPED_TRACE(type);
        R_ResetParticles();
        // One byte after the type is too little for every known type, even for the model name of
        // 17, which would still lack its entity and points.
        EXPECT_EQ(Parse({svc_temp_entity, static_cast<uint8_t>(type), 1}), "CL_ParseServerMessage: Bad server message");
    }
}

TEST_F(TempEntityTest, TheParticleAndSkyboxMessagesReachTheRenderer) {
    ServerBlock b;
    MSG_PutByte(&b.buffer, svc_particle);
    for (int i = 0; i < 3; i++)
        MSG_PutCoord(&b.buffer, 8);
    for (int i = 0; i < 3; i++)
        MSG_PutChar(&b.buffer, 0);
    // After the point and the direction come the count, 20, and the colour, 73. The count sent is
    // not the number of particles made, which is 40 here.
    MSG_PutByte(&b.buffer, 20);
    MSG_PutByte(&b.buffer, 73);
    EXPECT_EQ(Parse(b), "");
    EXPECT_EQ(R_LiveParticleCount(), 40);
    // No world is loaded, so a name is taken without loading; one that leaves gfx/env is not.
    r_skybox_name[0] = 0;
    // The order matters: the first name is taken, and each refused one after it must leave that
    // name in place.
    for (const char *name : {"storm", "../storm", "/storm", "a\\b", "c:storm"}) {
        ServerBlock sky;
        MSG_PutByte(&sky.buffer, svc_skybox);
        MSG_PutString(&sky.buffer, name);
        EXPECT_EQ(Parse(sky), "") << name;
        EXPECT_STREQ(r_skybox_name, "storm") << name;
    }
    // The names are globals of the renderer and would otherwise reach the next test.
    r_skybox_name[0] = r_skybox_loaded_name[0] = 0;
}

TEST_F(TempEntityTest, ThePlayersOwnBeamFollowsTheViewByTheTrueLightningFraction) {
    cvar &true_lightning = cl_truelightning;  // the renderer's record, which the beams read
    Cvar_RegisterVariable(&true_lightning);
    cl.view_entity_number = 1;
    cl.viewangles[1] = 90;  // looking along +y
    // The server's beam runs along +x from the eye 22 above the origin.
    const float start[3] = {0, 0, 0}, end[3] = {100, 0, 22};
    // At 0 the beam keeps the server's line: its length is about 102.4, so 4 segments, and it
    // rises at 12 degrees. At 1 it follows the view to yaw 90, at 0.5 it lies midway at 45, and 7
    // gives the same as 1. The 21 segments mean a length above 600 and up to 630.
    const struct {
        const char *fraction;
        float pitch, yaw;
        int segments;
    } cases[] = {{"0", 12, 0, 4}, {"1", 1, 90, 21}, {"0.5", 1, 45, 21}, {"7", 1, 90, 21}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fraction);
        Cvar_SetDirect(&true_lightning, c.fraction);
        cl.visible_entity_count = 0;
        // Entity 1 is the viewer, which is what makes the fraction apply. Each case writes its
        // beam over the last one in the same slot.
        ASSERT_EQ(Parse(Beam(5, 1, start, end)), "");
        CL_UpdateBeams();
        ASSERT_EQ(cl.num_temp_entities, c.segments);
        EXPECT_EQ(cl.temp_entities[0].angles[0], c.pitch);
        EXPECT_EQ(cl.temp_entities[0].angles[1], c.yaw);
    }
    // The record is not owned by this test, so it is taken out of the list again before the
    // fixture ends.
    Cvar_UnregisterVariable(&true_lightning);
}

}  // namespace
