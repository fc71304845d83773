// Game tests: a client's movement from its command: walking, friction, air, swimming, water jumps, noclip, ideal pitch
#include <gtest/gtest.h>

#include <cmath>

#include "tests/game/vm/builtin_fixture.h"
#include "game/world/clientmove.h"
#include "game/world/physics.h"
#include "tests/game/models/ledge_map.h"

namespace {

// Six steps of 8 units each 12 units deep, rising toward +x from x 130.
const float stairs_bounds[2][3] = {{-64, -64, -64}, {576, 576, 320}};
// The first six boxes are the floor, ceiling and four walls of a room 512 units square and 256
// high. The stairs are then laid over the floor.
std::vector<MapBox> StairBoxes() {
    std::vector<MapBox> boxes = {
        {{-64, -64, -64}, {576, 576, 0}, "solid"},    {{-64, -64, 256}, {576, 576, 320}, "solid"},
        {{-64, -64, 0}, {0, 576, 256}, "solid"},      {{512, -64, 0}, {576, 576, 256}, "solid"},
        {{0, -64, 0}, {512, 0, 256}, "solid"},        {{0, 512, 0}, {512, 576, 256}, "solid"},
    };
    // The boxes overlap, each starting 12 units later and standing 8 units higher than the one
    // before. The last starts at x 190 with its top at z 48, and its top runs on level to x 400.
    for (int i = 0; i < 6; i++)
        boxes.push_back({{130.0f + 12 * i, 0, 0}, {400, 512, 8.0f * (i + 1)}, "solid"});
    return boxes;
}
// Makes the map on the first call and hands out the same folder afterwards. The static owner keeps
// the folder until the program ends, so later tests can still load from it.
const std::string &StairsMap() {
    static std::unique_ptr<TempDir> folder;
    if (!folder) {
        folder = std::make_unique<TempDir>();
        MakeMap(folder->path(), "stairs", MapDescription("stairs", stairs_bounds, StairBoxes()), "29");
    }
    return folder->path();
}

class ClientMoveTest : public BuiltinCallTest {
protected:
    // Fixes every setting that the expected speeds are computed from, after the server has
    // started. Changing one of them means working the numbers in the tests out again.
    void Begin(const std::string &folder = LedgeMap(), const std::string &map = "ledge") {
        Start(PROTOCOL_EXTENDED, "", folder, map);
        sv_maxspeed.value = 320;
        sv_accelerate.value = 10;
        sv_friction.value = 4;
        sv_stopspeed.value = 100;
        edgefriction.value = 2;
        sv_idealpitchscale.value = 0.8f;
        sv_altnoclip.value = 1;
    }
    // Slot 0's player at origin, standing or not, with the command forward, side, up.
    edict_fields *Player(std::vector<float> origin, bool on_ground, std::vector<float> command = {0, 0, 0}) {
        // The same entity serves the whole test. Fields not set below, such as health and
        // teleport_time, keep what an earlier step gave them.
        edict *player = slots[0].entity;
        edict_fields *v = ED_Fields(player);
        // The box reaches 24 units below the origin, so an origin at z 24 stands exactly on a
        // floor at 0. The zero view angles make forward point along +x.
        for (int i = 0; i < 3; i++) {
            v->origin[i] = origin[i];
            v->mins[i] = i == 2 ? -24 : -16;
            v->maxs[i] = i == 2 ? 32 : 16;
            v->velocity[i] = v->view_angles[i] = v->angles[i] = 0;
            slots[0].move_command[3 + i] = command[i];
        }
        v->solid = SOLID_SLIDE_BOX;
        v->movetype = MOVETYPE_WALK;
        v->flags = on_ground ? FL_ONGROUND : 0;
        v->water_level = 0;
        v->view_offset[2] = 22;
        // The origin was written directly, so the entity has to be linked again for the world to
        // find it at its new place.
        SV_AreaLinkEdict(player, 0);
        return v;
    }
};

TEST_F(ClientMoveTest, RunningFromRestAndFriction) {
    Begin();
    edict_fields *v = Player({100, 100, 24}, true, {400, 0, 0});
    // The command of 400 is limited to the maximum speed of 320, and one frame adds 10 * 0.05 *
    // 320 = 160.
    SV_MoveClient(0, 0.05);
    EXPECT_NEAR(v->velocity[0], 160, 1e-3);
    SV_MoveClient(0, 0.05);
    EXPECT_NEAR(v->velocity[0], 288, 1e-3) << "friction takes 32, the acceleration adds 160";
    EXPECT_NEAR(v->velocity[1], 0, 1e-4);

    struct friction_case {
        const char *what;
        float x, speed, after;
    };
    // Friction takes speed * 4 * 0.05: 200 loses 40. Before a ledge the edge friction of 2 doubles
    // that to 80. Below the stop speed the loss is computed from 100 instead of the real speed, so
    // 50 loses 20.
    for (const friction_case &c : {friction_case{"on open floor", 300, 200, 160},
                                   friction_case{"before a ledge", 490, 200, 120},
                                   friction_case{"slow, braked at the stop speed", 300, 50, 30}}) {
        v = Player({c.x, 100, 24}, true);
        v->velocity[0] = c.speed;
        SV_MoveClient(0, 0.05);
        EXPECT_NEAR(v->velocity[0], c.after, 1e-3) << c.what;
    }
}

TEST_F(ClientMoveTest, AirSwimmingAndNoclip) {
    Begin();
    struct move_case {
        const char *what;
        bool on_ground;
        int movetype;
        float water_level, altnoclip;
        std::vector<float> command, velocity;
        float wished_speed;
    };
    // In the air the wish stays 320 but the speed gained is capped at 30. In water the wish is cut
    // to 0.7: 200 gives 140, and a frame adds 10 * 0.05 * 140 = 70; an idle swimmer is given a
    // wish of 60 downward, which becomes 42. The alternative noclip doubles the up command, so
    // (300, 0, 400) of length 500 is scaled to 320, giving 192 and 256. A wished speed of -1 skips
    // that check.
    const move_case cases[] = {
        {"in the air", false, MOVETYPE_WALK, 0, 1, {320, 0, 0}, {30, 0, 0}, 320},
        {"an idle swimmer sinks", false, MOVETYPE_WALK, 2, 1, {0, 0, 0}, {0, 0, -21}, 42},
        {"a swimmer forward", false, MOVETYPE_WALK, 3, 1, {200, 0, 0}, {70, 0, 0}, 140},
        {"noclip straight up", false, MOVETYPE_NOCLIP, 0, 1, {0, 0, 100}, {0, 0, 200}, -1},
        {"noclip as ground movement", false, MOVETYPE_NOCLIP, 0, 0, {0, 0, 100}, {0, 0, 100}, 100},
        {"noclip limited to the maximum speed", false, MOVETYPE_NOCLIP, 0, 1, {300, 0, 200}, {192, 0, 256}, -1},
    };
    for (const move_case &c : cases) {
        edict_fields *v = Player({300, 100, 100}, c.on_ground, c.command);
        // These go in after Player, which resets the movement type and the water level.
        v->movetype = static_cast<float>(c.movetype);
        v->water_level = c.water_level;
        sv_altnoclip.value = c.altnoclip;
        SV_MoveClient(0, 0.05);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(v->velocity[i], c.velocity[i], 1e-3) << c.what << " axis " << i;
        if (c.wished_speed >= 0) {
            EXPECT_NEAR(sv_move.wished_speed, c.wished_speed, 1e-3) << c.what;
        }
    }
}

TEST_F(ClientMoveTest, TeleportersWaterJumpsAndTheDead) {
    Begin();
    sv.time = 10;
    edict_fields *v = Player({300, 100, 24}, true, {-320, 0, 0});
    // Until this time is reached, a backward command counts as none. At time 10 the player stays
    // put; at 12 the same command moves him.
    v->teleport_time = 11;
    SV_MoveClient(0, 0.05);
    EXPECT_EQ(v->velocity[0], 0) << "no walking back out of a teleporter";
    sv.time = 12;
    SV_MoveClient(0, 0.05);
    EXPECT_LT(v->velocity[0], 0);

    v = Player({300, 100, 24}, false, {320, 0, 0});
    v->flags = FL_WATERJUMP;
    // Lies after the current time of 12, so the jump cannot end by timing out and the water level
    // alone decides. During the jump the horizontal velocity is taken from move_dir and the
    // command is ignored.
    v->teleport_time = 13;
    v->water_level = 1;
    v->move_dir[0] = 50;
    v->move_dir[1] = -25;
    SV_MoveClient(0, 0.05);
    EXPECT_EQ(v->velocity[0], 50);
    EXPECT_EQ(v->velocity[1], -25);
    EXPECT_TRUE(SV_FieldInt(v->flags) & FL_WATERJUMP);
    v->water_level = 0;
    SV_MoveClient(0, 0.05);
    EXPECT_FALSE(SV_FieldInt(v->flags) & FL_WATERJUMP) << "out of the water the jump ends";
    EXPECT_EQ(v->teleport_time, 0);

    v = Player({300, 100, 24}, true, {320, 0, 0});
    v->punch_angles[0] = 3;
    v->punch_angles[1] = 4;
    v->health = 0;
    // The punch angles 3 and 4 have length 5. A frame of 0.1 takes off 1, leaving 4/5 of each: 2.4
    // and 3.2. This happens for the dead as well, before the movement is given up.
    SV_MoveClient(0, 0.1);
    EXPECT_EQ(v->velocity[0], 0) << "the dead do not run";
    EXPECT_NEAR(v->punch_angles[0], 2.4, 1e-4) << "the punch shrinks by 10 a second along its direction";
    EXPECT_NEAR(v->punch_angles[1], 3.2, 1e-4);

    slots[0].spawned = 0;
    SV_MoveClient(0, 0.1);
    EXPECT_EQ(slots[0].move_command[3], 0) << "a client that has not spawned has no command";
}

TEST_F(ClientMoveTest, TheBodyFollowsTheView) {
    Begin();
    edict_fields *v = Player({300, 100, 24}, true);
    v->health = 100;
    v->view_angles[0] = 30;
    v->view_angles[1] = 90;
    v->punch_angles[0] = -3;
    // With a frame time of 0 the punch does not shrink. The pitch is then -(30 - 3) / 3 = -9,
    // while the yaw is taken over whole.
    SV_MoveClient(0, 0);
    EXPECT_NEAR(v->angles[0], -9, 1e-4);
    EXPECT_NEAR(v->angles[1], 90, 1e-4);
    v->fix_angle = 1;
    v->view_angles[1] = 180;
    SV_MoveClient(0, 0);
    EXPECT_NEAR(v->angles[1], 90, 1e-4) << "a fixed angle is the server's";
}

TEST_F(ClientMoveTest, IdealPitchFollowsEvenStairs) {
    Begin(StairsMap(), "stairs");
    struct pitch_case {
        const char *what;
        float yaw;
        bool on_ground;
        float before, after;
    };
    // Each stair rises 8 units, and with the scale of 0.8 the pitch is -8 * 0.8 = -6.4. Level
    // ground resets the pitch to 0, while a player in the air keeps the old one.
    for (const pitch_case &c : {pitch_case{"up the stairs", 0, true, 5, -6.4f},
                                pitch_case{"on flat ground", 180, true, 5, 0},
                                pitch_case{"in the air", 0, false, 5, 5}}) {
        edict_fields *v = Player({100, 256, 24}, c.on_ground);
        // With the usual 22 the eye would be at z 46, below the top stair at 48. At 70 it is at
        // 94, above all the stairs ahead.
        v->view_offset[2] = 70;
        v->angles[1] = c.yaw;
        v->idealpitch = c.before;
        SV_ComputeIdealPitch(slots[0].entity);
        EXPECT_NEAR(v->idealpitch, c.after, 1e-4) << c.what;
    }
}

}  // namespace
