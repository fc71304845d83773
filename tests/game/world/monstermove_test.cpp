// Game tests: monster steps, ledges, swimmers and fliers, and the choice of a chase direction
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/game/vm/builtin_fixture.h"
#include "game/world/monstermove.h"
#include "tests/game/models/ledge_map.h"

namespace {

// Fixture for monster movement on the ledge map. Tests place monsters with Monster, call the
// movement functions directly or through numbered builtins, and then read origin, flags and angles
// back from the entity's fields.
class MonsterMoveTest : public BuiltinCallTest {
protected:
    // The extra text is added to the program's source, so a test can declare fields that the
    // program otherwise lacks.
    void Begin(const std::string &extra = "") { Start(PROTOCOL_EXTENDED, extra, LedgeMap(), "ledge"); }
    // The origin lies 24 units above the feet, so z 24 stands on a floor at 0. The large yaw_speed
    // lets a monster turn as far as it needs in one step unless a test lowers it.
    edict *Monster(std::vector<float> origin, int flags) {
        edict *monster = Spawn(origin, {-16, -16, -24}, {16, 16, 40}, SOLID_SLIDE_BOX);
        edict_fields *v = ED_Fields(monster);
        v->movetype = 4;
        v->flags = static_cast<float>(flags);
        v->yaw_speed = 360;
        return monster;
    }
    static int Flags(edict *entity) { return SV_FieldInt(ED_Fields(entity)->flags); }
};

TEST_F(MonsterMoveTest, WalkingStepsKeepToTheFloor) {
    Begin();
    struct step_case {
        const char *what;
        std::vector<float> origin, move;
        int flags;
        int moved;
        std::vector<float> end;
        int flags_after;
    };
    // The stair lifts the monster by 18 units, from z 24 to 42. Without FL_PARTIALGROUND a step
    // that would leave the floor, even with part of the box, is refused and the origin is
    // restored. With it the step is kept at the same height; a monster with nothing under it then
    // loses FL_ONGROUND, while one still half supported keeps both flags.
    const step_case cases[] = {
        {"along flat ground", {100, 100, 24}, {10, 0, 0}, FL_ONGROUND, 1, {110, 100, 24}, FL_ONGROUND},
        {"up the stair", {180, 400, 24}, {30, 0, 0}, FL_ONGROUND, 1, {210, 400, 42}, FL_ONGROUND},
        {"off the 40-unit drop", {490, 100, 24}, {30, 0, 0}, FL_ONGROUND, 0, {490, 100, 24}, FL_ONGROUND},
        {"off the drop with partial ground", {490, 100, 24}, {30, 0, 0}, FL_ONGROUND | FL_PARTIALGROUND, 1,
         {520, 100, 24}, FL_PARTIALGROUND},
        {"half over the ledge", {480, 100, 24}, {18, 0, 0}, FL_ONGROUND, 0, {480, 100, 24}, FL_ONGROUND},
        {"half over the ledge with partial ground", {480, 100, 24}, {18, 0, 0},
         FL_ONGROUND | FL_PARTIALGROUND, 1, {498, 100, 24}, FL_ONGROUND | FL_PARTIALGROUND},
        {"into the wall", {20, 100, 24}, {-10, 0, 0}, FL_ONGROUND, 0, {20, 100, 24}, FL_ONGROUND},
    };
    for (const step_case &c : cases) {
        edict *monster = Monster(c.origin, c.flags);
        EXPECT_EQ(SV_TryMonsterStep(monster, c.move.data(), 1), c.moved) << c.what;
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(ED_Fields(monster)->origin[i], c.end[i], 0.05) << c.what << " axis " << i;
        EXPECT_EQ(Flags(monster), c.flags_after) << c.what;
        // Frees the monster so that the next row does not collide with it.
        ED_FreeEdict(monster);
    }
}

TEST_F(MonsterMoveTest, SwimmersStayInWaterAndFliersKeepTheirHeight) {
    Begin();
    edict *enemy = Monster({300, 300, 24}, FL_ONGROUND);
    struct swim_case {
        const char *what;
        int flags;
        std::vector<float> origin, move;
        bool with_enemy;
        std::vector<float> end;
    };
    // A flier with an enemy changes its height by 8 units a step: at 150 over an enemy at 24 it
    // sinks to 142, at 40 it rises to 48. Under the ceiling the rise is blocked and the move is
    // tried again without it. A swimmer's move that would end outside the water is undone.
    const swim_case cases[] = {
        {"a swimmer along the pool", FL_SWIM, {750, 400, 50}, {20, 0, 0}, false, {770, 400, 50}},
        {"a swimmer out of the water", FL_SWIM, {750, 400, 50}, {0, 0, 80}, false, {750, 400, 50}},
        {"a flier high over its enemy sinks", FL_FLY, {300, 100, 150}, {10, 0, 0}, true, {310, 100, 142}},
        {"a flier low over its enemy rises", FL_FLY, {300, 100, 40}, {10, 0, 0}, true, {310, 100, 48}},
        {"a flier without an enemy", FL_FLY, {300, 100, 150}, {10, 0, 0}, false, {310, 100, 150}},
        {"a flier under the ceiling retries the plain move", FL_FLY, {300, 100, 222}, {10, 0, 0}, true,
         {310, 100, 222}},
    };
    ED_Fields(enemy)->origin[2] = 200;  // for the flier under the ceiling
    for (const swim_case &c : cases) {
        edict *monster = Monster(c.origin, c.flags);
        // The row at z 222 needs its enemy at 200, just low enough that the flier still wants to
        // rise; the others have theirs on the floor.
        ED_Fields(enemy)->origin[2] = c.origin[2] > 200 ? 200 : 24;
        // The handle 0 is the world, which counts as having no enemy.
        ED_Fields(monster)->enemy = c.with_enemy ? ED_ToHandle(enemy) : 0;
        SV_TryMonsterStep(monster, c.move.data(), 1);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(ED_Fields(monster)->origin[i], c.end[i], 0.05) << c.what << " axis " << i;
        ED_FreeEdict(monster);
    }
}

TEST_F(MonsterMoveTest, TheChaseDirectionTakesTheDiagonalFirst) {
    Begin();
    struct chase_case {
        float dx, dy;
        float yaw;
    };
    // The choice of direction may use rand, so a fixed seed keeps the run repeatable.
    std::srand(1);
    for (const chase_case &c : {chase_case{20, -20, 315}, chase_case{-20, -20, 225}, chase_case{20, 20, 45},
                                chase_case{-20, 20, 135}}) {
        edict *monster = Monster({300, 200, 24}, FL_ONGROUND);
        // The enemy is 20 units away on each axis, so its box overlaps the monster's. SOLID_NONE
        // keeps it from blocking the step.
        edict *enemy = Spawn({300 + c.dx, 200 + c.dy, 24}, {-16, -16, -24}, {16, 16, 40}, SOLID_NONE);
        // The direction straight back from the old yaw is avoided at first. With 90 that is 270,
        // so none of the four expected diagonals is ruled out.
        ED_Fields(monster)->ideal_yaw = 90;  // back is 270: not one of the diagonals
        SV_PickChaseDirection(monster, enemy, 8);
        EXPECT_EQ(ED_Fields(monster)->ideal_yaw, c.yaw) << c.dx << " " << c.dy;
        ED_FreeEdict(monster);
        ED_FreeEdict(enemy);
    }
}

TEST_F(MonsterMoveTest, AStuckMonsterKeepsItsDirection) {
    Begin();
    std::srand(3);
    // Boxed in by the west and south walls and two crates.
    edict *monster = Monster({17, 17, 24}, FL_ONGROUND);
    // The monster's box ends at 33 on both axes and the first two crates begin at 52. That leaves
    // 19 units, less than the step of 30 tried below, and the walls are 1 unit away on the other
    // sides.
    Spawn({60, 17, 24}, {-8, -16, -24}, {8, 16, 40}, SOLID_BOX);
    Spawn({17, 60, 24}, {-16, -8, -24}, {16, 8, 40}, SOLID_BOX);
    Spawn({60, 60, 24}, {-16, -16, -24}, {16, 16, 40}, SOLID_BOX);
    edict *enemy = Monster({400, 400, 24}, FL_ONGROUND);
    // Not a multiple of 45 on purpose: 100 / 45 is cut to 2, and 2 * 45 = 90 comes back when no
    // direction works.
    ED_Fields(monster)->ideal_yaw = 100;
    SV_PickChaseDirection(monster, enemy, 30);
    EXPECT_EQ(ED_Fields(monster)->ideal_yaw, 90) << "the old direction, cut to a multiple of 45";
    EXPECT_NEAR(ED_Fields(monster)->origin[0], 17, 0.01);
    EXPECT_NEAR(ED_Fields(monster)->origin[1], 17, 0.01);
}

TEST_F(MonsterMoveTest, StepsTowardAYawTurnFirst) {
    Begin();
    struct toward_case {
        const char *what;
        float facing, yaw_speed, yaw;
        float facing_after;
        bool moved;
    };
    // The turn is made first and the step is then kept or undone by the yaw still missing. From
    // 100 a turn of 20 leaves 80, more than 45, so the origin is put back. The difference is
    // signed and not wrapped: 0 - 270 = -270 is not above 45, so that step stands.
    for (const toward_case &c : {toward_case{"turned far enough", 10, 20, 0, 0, true},
                                 toward_case{"not turned far enough", 100, 20, 0, 80, false},
                                 toward_case{"a difference below -45 keeps the step", 0, 0, 270, 0, true}}) {
        edict *monster = Monster({300, 200, 24}, FL_ONGROUND);
        ED_Fields(monster)->angles[1] = c.facing;
        ED_Fields(monster)->yaw_speed = c.yaw_speed;
        // The result is 1 even when the step was undone, because the way was free. Whether the
        // monster moved has to be read from its origin.
        EXPECT_EQ(SV_StepToward(monster, c.yaw, 10), 1) << c.what;
        EXPECT_NEAR(ED_Fields(monster)->angles[1], c.facing_after, 0.01) << c.what;
        const float moved = std::fabs(ED_Fields(monster)->origin[0] - 300) + std::fabs(ED_Fields(monster)->origin[1] - 200);
        EXPECT_EQ(moved > 5, c.moved) << c.what;
        ED_FreeEdict(monster);
    }
}

TEST_F(MonsterMoveTest, TheMovementBuiltins) {
    Begin("field float pitch_speed\n");
    edict *monster = Monster({100, 100, 24}, FL_ONGROUND);
    Self(monster);
    // Builtin 32 takes a yaw and a distance and moves self.
    F(0, 0);
    F(1, 10);
    ASSERT_EQ(Call(32), "");
    EXPECT_EQ(Out(), 1);
    EXPECT_NEAR(ED_Fields(monster)->origin[0], 110, 0.05);
    // The step may run other game logic through touches, so self must be the monster again when
    // the builtin returns.
    EXPECT_EQ(PR_Globals()->self, ED_ToHandle(monster));

    ED_Fields(monster)->flags = 0;
    ASSERT_EQ(Call(32), "");
    EXPECT_EQ(Out(), 0) << "in the air a monster does not step";
    ASSERT_EQ(Call(67), "");
    EXPECT_EQ(Out(), 0);

    edict_fields *v = ED_Fields(monster);
    // The difference 20 - 350 = -330 is wrapped to +30 and limited to the yaw_speed of 15, giving
    // 365, which is 5.
    v->angles[1] = 350;
    v->ideal_yaw = 20;
    v->yaw_speed = 15;
    ASSERT_EQ(Call(49), "");
    EXPECT_NEAR(v->angles[1], 5, 0.01) << "through 0, the shorter way";

    // The pitch turns from 0 toward 30 by at most the pitch_speed of 10. That field has no fixed
    // place in the entity: its byte offset was found at load, because Begin declared it.
    v->idealpitch = 30;
    *reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(v) + progs.optional.pitch_speed) = 10;
    E(0, monster);
    ASSERT_EQ(Call(63), "");
    EXPECT_NEAR(v->angles[0], 10, 0.01);
}

TEST_F(MonsterMoveTest, ChangingPitchNeedsItsFields) {
    // No extra source this time, so pitch_speed is not declared and the builtin stops with an
    // error instead of turning the entity.
    Begin();
    E(0, Entity(1));
    EXPECT_EQ(RunError(63),
              "PF_changepitch: .float idealpitch and .float pitch_speed must be defined to use changepitch");
}

TEST_F(MonsterMoveTest, AMonsterWithinReachOfItsGoalStays) {
    Begin();
    edict *monster = Monster({100, 100, 24}, FL_ONGROUND);
    // The monster's box ends at x 116 and the goal's begins at 124. The gap of 8 is within the
    // step of 10, so the monster is already close enough.
    edict *goal = Monster({140, 100, 24}, FL_ONGROUND);
    ED_Fields(monster)->enemy = ED_Fields(monster)->goal_entity = ED_ToHandle(goal);
    Self(monster);
    F(0, 10);
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(Call(67), "");
    EXPECT_EQ(ED_Fields(monster)->origin[0], 100);

    ED_Fields(goal)->origin[0] = 400;
    // The goal was moved by writing its origin, so it is linked again at the new place.
    SV_AreaLinkEdict(goal, 0);
    ED_Fields(monster)->ideal_yaw = 0;
    std::srand(5);
    // Eight steps of 10 could reach x 180 at most. Passing 150 takes at least six of them, so the
    // check leaves room for a step or two spent on a change of direction.
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(Call(67), "");
    EXPECT_GT(ED_Fields(monster)->origin[0], 150) << "it walks toward the goal";
}

}  // namespace
