// Game tests: the physics frame, the movers of each movement type, slide moves and player walking
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/vecmath.h"
#include "engine/host.h"
#include "game/world/physics.h"
#include "game/world/slidemove.h"
#include "game/server/svframe.h"
#include "tests/game/world/world_fixture.h"

namespace {

constexpr float EPSILON = 0.03125f;  // how far a trace stops short of the plane it hits

// Steps of 18 and 19 units against the floor of a closed hall, and a corner to slide into.
const float hall_bounds[2][3] = {{-64, -64, -64}, {1088, 576, 320}};
// The hall is closed on all six sides, so nothing can leave it. Both steps begin at x 200 and
// differ in height and y range: a player walking along x at y 100 meets the 18, at y 400 the 19. A
// box reaching 16 units to each side touches either face with its origin at x 184.
const std::vector<MapBox> hall_boxes = {
    {{-64, -64, -64}, {1088, 576, 0}, "solid"},    // floor
    {{-64, -64, 256}, {1088, 576, 320}, "solid"},  // ceiling
    {{-64, -64, 0}, {0, 576, 256}, "solid"},       // west wall
    {{1024, -64, 0}, {1088, 576, 256}, "solid"},   // east wall
    {{0, -64, 0}, {1024, 0, 256}, "solid"},        // south wall
    {{0, 512, 0}, {1024, 576, 256}, "solid"},      // north wall
    {{200, 0, 0}, {300, 200, 18}, "solid"},        // the step of 18
    {{200, 300, 0}, {300, 500, 19}, "solid"},      // the step of 19
};

// Builds the map on the first call and hands out the same folder afterwards. The static pointer
// keeps the TempDir object until the program ends; a local one would be destroyed on return,
// before the map could be loaded.
const std::string &StepHall() {
    static std::unique_ptr<TempDir> folder;
    if (!folder) {
        folder = std::make_unique<TempDir>();
        MakeMap(folder->path(), "steps", MapDescription("steps", hall_bounds, hall_boxes), "29");
    }
    return folder->path();
}

// Script source added to the world's program. The three frame functions do nothing; the init lines
// put them into the globals that name them. W_SetCurrentAmmo calls touched, so a run of it shows
// up in the touches list, which is how the weapon test knows that it was called.
const char *const frame_functions = R"(
init start_frame_func = StartFrame
init player_pre_think_func = PlayerPreThink
init player_post_think_func = PlayerPostThink
function StartFrame()
end
function PlayerPreThink()
end
function PlayerPostThink()
end
function W_SetCurrentAmmo()
    call touched
end
)";

// The box reaches 24 below the origin, so a player standing on a floor at z 0 has its origin at 24
// plus EPSILON, and one on the step of 18 at 42 plus EPSILON.
const float player_mins[3] = {-16, -16, -24}, player_maxs[3] = {16, 16, 32};

// Start comes first in each test: it builds the world that the entity helpers fill and records the
// gravity that TearDown writes back. The tests use touch_function both as a think and as a blocked
// function, so the one list touches records both kinds of call.
class PhysicsTest : public WorldTest {
protected:
    void Start(const std::string &folder, const std::string &name, int protocol = PROTOCOL_EXTENDED) {
        StartWorld(folder, name, protocol, 64, frame_functions);
        // Read before a test changes it. Some tests set gravity to 0 to keep vertical speeds
        // exact, and the variable is global, so the change would outlive the test.
        saved_gravity = sv_gravity.value;
    }
    void TearDown() override {
        sv_gravity.value = saved_gravity;
        WorldTest::TearDown();
    }

    // Makes a cube reaching half units from its origin in each direction. A cube of half 8
    // therefore rests on the floor with its origin at 8 plus EPSILON, the height the landing tests
    // expect.
    edict *Mover(std::vector<float> origin, float half, int movetype, int solid = SOLID_BOX) {
        edict *entity = Spawn(origin, {-half, -half, -half}, {half, half, half}, solid);
        ED_Fields(entity)->movetype = static_cast<float>(movetype);
        return entity;
    }
    edict *Player(std::vector<float> origin, std::vector<float> velocity, bool on_ground) {
        edict *entity = Spawn(origin, {player_mins[0], player_mins[1], player_mins[2]},
                              {player_maxs[0], player_maxs[1], player_maxs[2]}, SOLID_SLIDE_BOX);
        edict_fields *v = ED_Fields(entity);
        v->movetype = MOVETYPE_WALK;
        for (int i = 0; i < 3; i++)
            v->velocity[i] = velocity[i];
        // Replaces the whole flag word, so no other flag is set. The ground flag decides whether
        // SV_WalkStep may climb: without it the same walk against the step of 18 ends at its face.
        v->flags = on_ground ? FL_ONGROUND : 0;
        return entity;
    }
    // The arena's block (model 2) as a brush entity.
    edict *Block(int movetype) {
        // The origin is left alone, because the model's bounds already hold the block's place in
        // the map. Door origins in the tests are thus distances moved from there: {0, 100, 0} is
        // 100 units north.
        edict *entity = ED_Alloc();
        edict_fields *v = ED_Fields(entity);
        const model *block = sv.models[2];
        for (int i = 0; i < 3; i++) {
            v->mins[i] = block->mins[i];
            v->maxs[i] = block->maxs[i];
            v->size[i] = block->maxs[i] - block->mins[i];
        }
        // Has to be the index of the model whose bounds were copied above, since traces against a
        // SOLID_BSP entity look up the hulls through this field.
        v->modelindex = 2;
        v->solid = SOLID_BSP;
        v->movetype = static_cast<float>(movetype);
        // Comes last because linking works from the bounds and the solid type. Linked earlier, the
        // block would be filed without its size and traces could miss it.
        SV_AreaLinkEdict(entity, 0);
        return entity;
    }
    // The tolerance of 0.01 is smaller than EPSILON, so a box lying exactly on a plane, instead of
    // 0.03125 in front of it, still fails the check.
    static void ExpectNear(const float *got, std::vector<float> want, const char *what) {
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(got[i], want[i], 0.01) << what << " component " << i;
    }
    // Flags are kept as a float in the entity fields, so they are turned into an integer before
    // the bit is tested.
    static bool OnGround(edict *entity) { return SV_FieldInt(ED_Fields(entity)->flags) & FL_ONGROUND; }
    // Counts the records in which the entity was self. Calls made on behalf of other entities in
    // the same frame are left out, so two movers can share touch_function and still be told apart.
    int CallsOf(const edict *entity) const {
        int count = 0;
        for (const touch_record &t : touches)
            count += t.self == NUM_FOR_EDICT(entity);
        return count;
    }

    float saved_gravity = 0;
};

// ---------------------------------------------------------------------------------------------
// Missiles: falling, resting and bouncing

TEST_F(PhysicsTest, FallingBoxLandsOnTheFloorAndStops) {
    Start(ArenaMaps(), "arena_29");
    edict *crate = Mover({100, 100, 100}, 8, MOVETYPE_TOSS);
    // Gravity is applied before the move: the speed becomes -80 within the frame of 0.1 seconds,
    // and that new speed carries the crate 8 units down, from 100 to 92. Moving first would leave
    // it at 100.
    SV_Physics(0.1);
    ExpectNear(ED_Fields(crate)->origin, {100, 100, 92}, "after one frame");
    ExpectNear(ED_Fields(crate)->velocity, {0, 0, -80}, "after one frame");
    EXPECT_NEAR(sv.time, 1.1, 1e-9);

    // The fall grows by 8 units a frame: 92, 76, 52, 20, and the fifth step of 40 meets the floor.
    // The many frames after that show that a resting crate neither sinks nor picks up speed again.
    for (int frame = 0; frame < 30; frame++)
        SV_Physics(0.1);
    ExpectNear(ED_Fields(crate)->origin, {100, 100, 8 + EPSILON}, "at rest");
    ExpectNear(ED_Fields(crate)->velocity, {0, 0, 0}, "at rest");
    EXPECT_TRUE(OnGround(crate));
    // The floor is part of the world, which is entity 0, so the handle has to lead back to the
    // first entity.
    EXPECT_EQ(ED_FromHandle(ED_Fields(crate)->ground_entity), sv.edicts);
}

TEST_F(PhysicsTest, BouncingMissileRestsBelowSixtyAndBouncesAbove) {
    struct Case {
        // Downward speed, written to the entity with its sign turned.
        float speed;
        bool rests;
        float velocity_after;
    } cases[] = {
        {100, true, 0},     // leaves the 1.5 overbounce at 50
        {200, false, 100},  // leaves at 100 and flies on
    };
    Start(ArenaMaps(), "arena_29");
    // Without gravity the speed at the floor is exactly the one given. Otherwise each frame would
    // add to it and move the results away from the limit of 60.
    sv_gravity.value = 0;
    for (const Case &c : cases) {
        ResetEntities();
        // The grenade's underside starts 5 units above the floor. Even the slower case covers 10
        // units in the frame, so both hit the floor within it.
        edict *grenade = Mover({300, 100, 13}, 8, MOVETYPE_BOUNCE);
        ED_Fields(grenade)->velocity[2] = -c.speed;
        SV_Physics(0.1);
        EXPECT_EQ(OnGround(grenade), c.rests) << c.speed;
        EXPECT_NEAR(ED_Fields(grenade)->velocity[2], c.velocity_after, 0.01) << c.speed;
        // Holds for the bouncing case too: what is left of the frame after the hit is not spent on
        // flying up. At a speed of 100 the origin would otherwise end about 7 units higher.
        EXPECT_NEAR(ED_Fields(grenade)->origin[2], 8 + EPSILON, 0.01) << c.speed;
    }
}

TEST_F(PhysicsTest, TossingMissilesOnlyFallUnderGravity) {
    Start(ArenaMaps(), "arena_29");
    edict *rocket = Mover({300, 100, 100}, 2, MOVETYPE_FLY_MISSILE);
    edict *gib = Mover({300, 300, 100}, 2, MOVETYPE_TOSS);
    // The same sideways speed for both, in lanes 200 units apart in y so that they cannot meet.
    // Any difference in z after the frame then comes from the movement type.
    ED_Fields(rocket)->velocity[0] = ED_Fields(gib)->velocity[0] = 100;
    SV_Physics(0.1);
    ExpectNear(ED_Fields(rocket)->origin, {310, 100, 100}, "missile");
    ExpectNear(ED_Fields(gib)->origin, {310, 300, 92}, "toss");
}

// ---------------------------------------------------------------------------------------------
// Think timing

TEST_F(PhysicsTest, ThinkDueInTheFrameRunsAndOneJustLaterWaits) {
    // The frame of 0.125 and the start time of 1 add up to 1.125 without rounding in a float, so
    // the first entity tests the limit itself and the second lies just beyond it.
    Start(ArenaMaps(), "arena_29");
    edict *due = Mover({100, 100, 100}, 8, MOVETYPE_NONE);
    edict *late = Mover({200, 100, 100}, 8, MOVETYPE_NONE);
    ED_Fields(due)->think = ED_Fields(late)->think = touch_function;
    ED_Fields(due)->next_think = 1.125f;    // exactly the server time plus the frame
    ED_Fields(late)->next_think = 1.126f;
    SV_Physics(0.125);
    EXPECT_EQ(CallsOf(due), 1);
    EXPECT_EQ(CallsOf(late), 0);
    // The think time is cleared when the function runs. A function that wants to run again has to
    // set a new one, and touch_function does not.
    EXPECT_EQ(ED_Fields(due)->next_think, 0);
    // Stops the test here when the count is wrong, because the next line reads the first record.
    ASSERT_EQ(touches.size(), 1u);
    EXPECT_FLOAT_EQ(touches[0].time, 1.125f);
}

TEST_F(PhysicsTest, SendIntervalFollowsTheRescheduledThink) {
    struct Case {
        int movetype;
        // Seconds from the running think to the next one. Multiplied by 255 and rounded this gives
        // the ticks in the remarks below; for 1.1 seconds that is 280.5, more than 255.
        float ahead;
        bool frame_changes;
        bool flagged;
    } cases[] = {
        {MOVETYPE_STEP, 0.1f, false, false},  // 25.5 ticks rounds to 26: the usual pace
        {MOVETYPE_STEP, 0.05f, false, true},  // 12.75 rounds to 13
        {MOVETYPE_NONE, 0.05f, false, false},
        {MOVETYPE_NONE, 0.05f, true, true},
        {MOVETYPE_STEP, 1.1f, false, false},  // past 255 ticks
    };
    Start(ArenaMaps(), "arena_29");
    for (const Case &c : cases) {
        ResetEntities();
        // Each pass advances the server time to 1.125, so it is set back. Otherwise the think time
        // of the next case would no longer lie at the end of its frame.
        sv.time = 1;
        edict *monster = Mover({100, 100, 100}, 8, c.movetype);
        // Keeps a mover of type MOVETYPE_STEP from falling, which leaves the think as the event of
        // the frame.
        ED_Fields(monster)->flags = FL_FLY;
        ED_Fields(monster)->think = touch_function;
        ED_Fields(monster)->next_think = 1.125f;
        // Runs from inside the think of this monster. It reschedules from the program's time,
        // which during the call is the think time, so a case of 0.05 ends with a next think at
        // 1.175. The monster pointer is copied; the case is held by reference and is used within
        // the same pass.
        on_touch[NUM_FOR_EDICT(monster)] = [&, monster] {
            ED_Fields(monster)->next_think = PR_Globals()->time + c.ahead;
            if (c.frame_changes)
                ED_Fields(monster)->frame += 1;
        };
        SV_Physics(0.125);
        EXPECT_EQ(monster->send_interval != 0, c.flagged) << c.movetype << " " << c.ahead;
    }
}

TEST_F(PhysicsTest, FrozenWorldMovesOnlyClientsAndKeepsItsTime) {
    Start(ArenaMaps(), "arena_29");
    // With one player, entity 1 counts as a client. It is allocated before the crate, which so
    // becomes an ordinary entity that a frozen frame skips; in the other order the crate would
    // take the client's number.
    svs.max_players = 1;
    ED_Alloc();  // the client's entity, in no slot here
    edict *crate = Mover({100, 100, 100}, 8, MOVETYPE_TOSS);
    sv.freeze_all = 1;
    SV_Physics(0.1);
    ExpectNear(ED_Fields(crate)->origin, {100, 100, 100}, "frozen");
    // Compared exactly, since a frozen frame adds nothing to the time. The thawed crate then falls
    // the 8 units of a first frame, so no speed was gathered while it was frozen either.
    EXPECT_EQ(sv.time, 1.0);
    sv.freeze_all = 0;
    SV_Physics(0.1);
    ExpectNear(ED_Fields(crate)->origin, {100, 100, 92}, "thawed");
}

TEST_F(PhysicsTest, BadMovementTypeStopsTheFrame) {
    Start(ArenaMaps(), "arena_29");
    // 11 is none of the known movement types. The frame ends with a host error naming it instead
    // of leaving the entity standing.
    Mover({100, 100, 100}, 8, 11);
    EXPECT_EQ(HostErrorOf([] { SV_Physics(0.1); }), "SV_Physics: bad movetype 11");
}

TEST_F(PhysicsTest, NotANumberIsRepairedWithItsLine) {
    Start(ArenaMaps(), "arena_29");
    edict *crate = Mover({100, 100, 100}, 8, MOVETYPE_NOCLIP);
    edict_fields *v = ED_Fields(crate);
    // The warnings name the entity by its class, so the test has to give it one. The field holds a
    // string handle, which is why the text is registered first.
    v->classname = PR_RegisterEngineString("crate");
    v->velocity[0] = std::numeric_limits<float>::quiet_NaN();
    v->velocity[1] = 5000;
    // An infinite component is treated like one that is not a number: it becomes 0 and is reported
    // with the same wording. A merely large speed such as 5000 is cut to 2000 instead.
    v->origin[2] = std::numeric_limits<float>::infinity();
    TestConsole_Clear();
    SV_SanitizeVelocity(crate);
    ExpectNear(v->velocity, {0, 2000, 0}, "velocity");
    EXPECT_EQ(v->origin[2], 0);
    const std::string text = TestConsole_Text();
    EXPECT_NE(text.find("Got a NaN velocity on crate"), std::string::npos) << text;
    EXPECT_NE(text.find("Got a NaN origin on crate"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------------
// Pushers

TEST_F(PhysicsTest, PusherReachesItsGoalAndThinks) {
    Start(ArenaMaps(), "arena_29");
    edict *door = Block(MOVETYPE_PUSH);
    edict_fields *v = ED_Fields(door);
    v->velocity[1] = 100;
    v->think = touch_function;
    // A pusher counts its own time, starting from 0, not the server's, which starts at 1. It moves
    // while its think time lies ahead, so 100 units a second for one second gives the 100 units
    // expected.
    v->next_think = 1;  // the goal: one second of local time
    // Ten frames reach the goal. The two extra ones show that the door stands still afterwards and
    // that its think does not run again.
    for (int frame = 0; frame < 12; frame++)
        SV_Physics(0.1);
    ExpectNear(ED_Fields(door)->origin, {0, 100, 0}, "at the goal");
    EXPECT_EQ(CallsOf(door), 1);
}

TEST_F(PhysicsTest, PusherBlockedByASolidCallsBlockedAndACorpseIsFlattened) {
    Start(ArenaMaps(), "arena_29");
    edict *door = Block(MOVETYPE_PUSH);
    // Between the block's south face (y 64) and the south wall (y 0).
    edict *monster = Spawn({96, 40, 32}, {-16, -16, -24}, {16, 16, 24}, SOLID_SLIDE_BOX);
    ED_Fields(monster)->movetype = MOVETYPE_STEP;
    ED_Fields(monster)->flags = FL_FLY;
    ED_Fields(door)->velocity[1] = -100;
    ED_Fields(door)->next_think = 100;
    ED_Fields(door)->blocked = touch_function;

    // State from just before the latest frame. When the door is blocked these hold the places to
    // which both it and the monster have to return.
    float door_before = 0, monster_before[3] = {};
    // The monster's north side is at y 56 and the door comes from 64 by 10 units a frame. It is
    // pushed from y 40 to 30 and 20; at 10 its south side would be at -6, inside the wall, so the
    // third push fails. The limit of 10 ends the loop if no block is ever reported.
    for (int frame = 0; frame < 10 && CallsOf(door) == 0; frame++) {
        door_before = ED_Fields(door)->origin[1];
        Vec3_Copy(ED_Fields(monster)->origin, monster_before);
        SV_Physics(0.1);
    }
    ASSERT_EQ(CallsOf(door), 1);
    EXPECT_EQ(touches.back().other, NUM_FOR_EDICT(monster));
    // Compared exactly, because a blocked push has to give back the old origin itself and not one
    // computed by moving away and back.
    EXPECT_EQ(ED_Fields(door)->origin[1], door_before) << "the door stays for the frame";
    ExpectNear(ED_Fields(monster)->origin, {monster_before[0], monster_before[1], monster_before[2]}, "blocker");

    // A corpse in the same place gives way as a point.
    ResetEntities();
    // The pointers from before the reset no longer name live entities, so the door is made anew
    // and starts again from its place in the map.
    door = Block(MOVETYPE_PUSH);
    // The same box and place as the monster, but not solid. That difference alone makes the pusher
    // shrink it instead of being blocked.
    edict *corpse = Spawn({96, 40, 32}, {-16, -16, -24}, {16, 16, 24}, SOLID_NONE);
    ED_Fields(corpse)->movetype = MOVETYPE_TOSS;
    // On the ground, a tossed entity does not fall, so the door is what acts on the corpse.
    ED_Fields(corpse)->flags = FL_ONGROUND;
    ED_Fields(door)->velocity[1] = -100;
    ED_Fields(door)->next_think = 100;
    ED_Fields(door)->blocked = touch_function;
    // Six frames of 10 units take the door to -60, well past the third push, at which the solid
    // monster stopped it.
    for (int frame = 0; frame < 6; frame++)
        SV_Physics(0.1);
    EXPECT_EQ(CallsOf(door), 0);
    ExpectNear(ED_Fields(door)->origin, {0, -60, 0}, "door");
    // Width and depth become 0, and maxs takes over the changed mins. The height collapses to the
    // feet at -24, which leaves a single point.
    ExpectNear(ED_Fields(corpse)->mins, {0, 0, -24}, "flattened mins");
    ExpectNear(ED_Fields(corpse)->maxs, {0, 0, -24}, "flattened maxs");
}

TEST_F(PhysicsTest, RotatingPusherTurnsItsRiderOnlyUnderTheRotatingProtocol) {
    for (int protocol : {PROTOCOL_ROTATING, PROTOCOL_EXTENDED}) {
        Start(ArenaMaps(), "arena_29", protocol);
        edict *wheel = Block(MOVETYPE_PUSH);
        // 90 degrees a second over 0.1 seconds gives the turn of 9 degrees used below.
        ED_Fields(wheel)->angular_velocity[1] = 90;
        ED_Fields(wheel)->next_think = 100;
        edict *rider = Spawn({300, 100, 50}, {-16, -16, -24}, {16, 16, 32}, SOLID_SLIDE_BOX);
        ED_Fields(rider)->movetype = MOVETYPE_STEP;
        ED_Fields(rider)->flags = FL_ONGROUND | FL_FLY;
        // The rider stands nowhere near the block, whose x range is 64 to 128. It is carried
        // because it has the ground flag and names the wheel as its ground.
        ED_Fields(rider)->ground_entity = ED_ToHandle(wheel);
        SV_Physics(0.1);

        if (protocol == PROTOCOL_ROTATING) {
            const double a = 9 * M_PI / 180;
            ExpectNear(ED_Fields(wheel)->angles, {0, 9, 0}, "wheel");
            // The wheel's origin is the world's origin, so the rider turns around that point: from
            // (300, 100) to about (280.66, 145.70), at the same height.
            ExpectNear(ED_Fields(rider)->origin,
                       {static_cast<float>(300 * std::cos(a) - 100 * std::sin(a)),
                        static_cast<float>(300 * std::sin(a) + 100 * std::cos(a)), 50},
                       "rider");
            ExpectNear(ED_Fields(rider)->angles, {0, 9, 0}, "rider turns with it");
        } else {
            ExpectNear(ED_Fields(wheel)->angles, {0, 0, 0}, "wheel under 666");
            ExpectNear(ED_Fields(rider)->origin, {300, 100, 50}, "rider under 666");
        }
        // Takes the world down and prepares the fixture again so that the second protocol starts
        // clean. The SetUp after the last pass pairs with the TearDown that the test framework
        // calls itself.
        TearDown();
        SetUp();
    }
}

// ---------------------------------------------------------------------------------------------
// Slide moves and walking

TEST_F(PhysicsTest, StepsOfEighteenAreClimbedAndNineteenAreNot) {
    struct Case {
        const char *what;
        float y;
        bool on_ground;
        std::vector<float> origin;
    } cases[] = {
        {"18 on the ground", 100, true, {200, 100, 42 + EPSILON}},
        {"19 on the ground", 400, true, {184 - EPSILON, 400, 24 + EPSILON}},
        {"18 in a jump", 100, false, {184 - EPSILON, 100, 24 + EPSILON}},
    };
    Start(StepHall(), "steps");
    // Without gravity the climb and the flat walk end at heights that follow from the step alone,
    // and the jumping player stays at its starting height.
    sv_gravity.value = 0;
    for (const Case &c : cases) {
        ResetEntities();
        // The front of the box is 24 units from the step and the move is 40 long. A climb
        // completes it and ends at x 200; a stop leaves the front EPSILON before the face, so the
        // origin at 184 minus EPSILON.
        edict *player = Player({160, c.y, 24 + EPSILON}, {400, 0, 0}, c.on_ground);
        SV_WalkStep(player, 0.1f);
        ExpectNear(ED_Fields(player)->origin, c.origin, c.what);
    }
}

TEST_F(PhysicsTest, SlideIntoTheCreaseOfFloorAndWallRunsAlongIt) {
    Start(StepHall(), "steps");
    // Touching the east wall and the floor, moving into both.
    edict *box = Spawn({1024 - 16 - EPSILON, 100, 24 + EPSILON}, {-16, -16, -24}, {16, 16, 32}, SOLID_SLIDE_BOX);
    float *velocity = ED_Fields(box)->velocity;
    velocity[0] = 100, velocity[1] = 50, velocity[2] = -100;
    // The floor takes away the z speed and the wall the x speed, which leaves the 50 along y.
    // Neither contact uses up time, so the full second is spent on it and y goes from 100 to 150.
    const int blocked = SV_FlyMove(box, 1, nullptr);
    EXPECT_EQ(blocked, BLOCKED_FLOOR | BLOCKED_WALL);
    ExpectNear(ED_Fields(box)->velocity, {0, 50, 0}, "along the crease");
    ExpectNear(ED_Fields(box)->origin, {1024 - 16 - EPSILON, 150, 24 + EPSILON}, "moved along y");
}

TEST_F(PhysicsTest, SlideMoveResults) {
    Start(StepHall(), "steps");
    // All solid from the start.
    edict *buried = Spawn({100, 100, -30}, {-16, -16, -24}, {16, 16, 32}, SOLID_SLIDE_BOX);
    ED_Fields(buried)->velocity[0] = 100;
    EXPECT_EQ(SV_FlyMove(buried, 0.1f, nullptr), BLOCKED_STUCK);
    ExpectNear(ED_Fields(buried)->velocity, {0, 0, 0}, "stuck");

    // A wall straight ahead: the trace is handed back.
    edict *runner = Spawn({900, 100, 24 + EPSILON}, {-16, -16, -24}, {16, 16, 32}, SOLID_SLIDE_BOX);
    // The wall stops the origin just short of x 1008, about 108 units on, although the speed would
    // allow 1000. The move meets it head on, so no sideways speed remains.
    ED_Fields(runner)->velocity[0] = 1000;
    trace_result wall{};
    EXPECT_EQ(SV_FlyMove(runner, 1, &wall), BLOCKED_WALL);
    EXPECT_EQ(wall.plane_normal[0], -1);
    ExpectNear(ED_Fields(runner)->velocity, {0, 0, 0}, "into a wall");
}

TEST_F(PhysicsTest, StuckPlayerIsFreedInOrder) {
    Start(StepHall(), "steps");
    edict *player = Player({100, 100, 19}, {0, 0, 0}, true);  // 5 units into the floor
    // The old origin is tried first, so it is made just as stuck as the present one. That forces
    // the search through the offsets.
    Vec3_Copy(ED_Fields(player)->origin, ED_Fields(player)->old_origin);
    TestConsole_Clear();
    // The box needs 5 units upward: at z 24 its underside lies on the floor's plane, which counts
    // as free. The first sideways pair tried at that height is -1, -1, hence 99, 99.
    SV_FreeStuckPlayer(player);
    ExpectNear(ED_Fields(player)->origin, {99, 99, 24}, "first free offset: z outermost, then x, then y");
    EXPECT_NE(TestConsole_Text().find("Unstuck."), std::string::npos);

    // A free position is remembered, and taken back first when the player sinks in.
    SV_FreeStuckPlayer(player);
    ExpectNear(ED_Fields(player)->old_origin, {99, 99, 24}, "remembered");
    // The player is 14 units too low. A new search from here would end at (98, 98, 24), so the 99s
    // prove that the remembered origin was used.
    ED_Fields(player)->origin[2] = 10;
    SV_FreeStuckPlayer(player);
    ExpectNear(ED_Fields(player)->origin, {99, 99, 24}, "back at the old origin");

    // Deep in a wall with nowhere to go.
    edict *walled = Player({-40, 100, 100}, {0, 0, 0}, true);
    Vec3_Copy(ED_Fields(walled)->origin, ED_Fields(walled)->old_origin);
    TestConsole_Clear();
    SV_FreeStuckPlayer(walled);
    ExpectNear(ED_Fields(walled)->origin, {-40, 100, 100}, "stays");
    EXPECT_NE(TestConsole_Text().find("player is stuck."), std::string::npos);
}

TEST_F(PhysicsTest, ScrapingAWallKeepsPartOfTheSidewaysSpeed) {
    struct Case {
        // At yaw 0 the view runs square into the wall: the x speed of 100 goes, the y speed halves
        // to 50, and the vertical 7 stays. At 60 the view's part along x is cos 60 = 0.5, from
        // where no speed is lost.
        float yaw;  // of the view; the wall faces -x
        std::vector<float> velocity;
    } cases[] = {
        {0, {0, 50, 7}},      // straight at the wall: the push into it goes, half the rest stays
        {60, {100, 100, 7}},  // 30 degrees from its plane: untouched
    };
    Start(StepHall(), "steps");
    for (const Case &c : cases) {
        edict *player = Player({900, 100, 24 + EPSILON}, {100, 100, 7}, true);
        ED_Fields(player)->view_angles[1] = c.yaw;
        // The player is not at a wall. The function works from the trace it is given, so a normal
        // facing -x is enough to describe one.
        trace_result wall{};
        wall.plane_normal[0] = -1;
        SV_ScrapeWall(player, wall);
        ExpectNear(ED_Fields(player)->velocity, c.velocity, "scraped");
    }
}

TEST_F(PhysicsTest, PreviousWeaponCommandEndsAfterOneCycle) {
    struct Case {
        // Weapons are bits: weapon holds one of them, items the sum of those owned. In the first
        // case the cycle leaves 32, passes 16 for want of rockets and 8 because one nail is too
        // few, and takes 4.
        int weapon, items;
        float shells, nails, rockets, cells;
        int chosen;
        bool ran;  // W_SetCurrentAmmo was called
    } cases[] = {
        {32, 32 | 16 | 8 | 4, 0, 1, 0, 0, 4, true},  // no rockets, one nail: the nailgun
        {1, 1 | 2, 1, 0, 0, 0, 1, true},            // only its own weapon is usable
        {0, 0, 0, 0, 0, 0, 0, false},               // owns nothing of the eight: no endless cycle
        {4096, 4096, 0, 0, 0, 0, 4096, true},
    };
    Start(ArenaMaps(), "arena_29");
    for (const Case &c : cases) {
        touches.clear();
        edict *player = ED_Alloc();
        edict_fields *v = ED_Fields(player);
        v->weapon = static_cast<float>(c.weapon);
        v->items = static_cast<float>(c.items);
        v->ammo_shells = c.shells, v->ammo_nails = c.nails, v->ammo_rockets = c.rockets, v->ammo_cells = c.cells;
        v->impulse = 12;
        // The program function called for the new weapon works on self, which the physics frame
        // would otherwise have set.
        PR_Globals()->self = ED_ToHandle(player);
        SV_CyclePreviousWeapon(player);
        EXPECT_EQ(SV_FieldInt(ED_Fields(player)->weapon), c.chosen) << c.weapon;
        // The impulse is used up even when no weapon is found, so the command does not run again
        // in the next frame.
        EXPECT_EQ(ED_Fields(player)->impulse, 0);
        EXPECT_EQ(!touches.empty(), c.ran) << c.weapon;
    }
}

TEST_F(PhysicsTest, PredictedTossStopsAtTheFirstHit) {
    Start(ArenaMaps(), "arena_29");
    edict *grenade = Mover({100, 100, 100}, 2, MOVETYPE_BOUNCE);
    ED_Fields(grenade)->velocity[0] = 50;
    // The path is worked out without touching the entity. It ends at the first contact even for a
    // bouncing type: the underside reaches the floor with the origin at 2 plus EPSILON.
    const trace_result trace = SV_PredictToss(grenade, nullptr);
    EXPECT_EQ(trace.entity, sv.edicts);
    EXPECT_NEAR(trace.end_position[2], 2 + EPSILON, 0.01);
    ExpectNear(ED_Fields(grenade)->origin, {100, 100, 100}, "the grenade itself stays");
}

TEST_F(PhysicsTest, SoundsOfThePhysicsNeedTheirPrecache) {
    Start(ArenaMaps(), "arena_29");
    edict *crate = Mover({100, 100, 100}, 8, MOVETYPE_TOSS);
    TestConsole_Clear();
    SV_StartSound(crate, 0, "misc/h2ohit1.wav", 255, 1);
    EXPECT_NE(TestConsole_Text().find("SV_StartSound: misc/h2ohit1.wav not precacheed"), std::string::npos);
    EXPECT_EQ(sv.server_datagram.current_size, 0);
    // The name here is not precached either, yet the channel is what gets reported: the numbers
    // are checked before the name is looked up. Both -1 and 256 lie one step outside what is
    // allowed.
    EXPECT_EQ(HostErrorOf([&] { SV_StartSound(crate, -1, "x", 255, 1); }), "SV_StartSound: channel = -1");
    EXPECT_EQ(HostErrorOf([&] { SV_StartSound(crate, 0, "x", 256, 1); }), "SV_StartSound: volume = 256");
}

}  // namespace

namespace {

// Answers the hook that asks whether local input goes to the game: no, the console has it.
int console_up() {
    return 0;
}

TEST_F(PhysicsTest, SinglePlayStandsStillUnderTheConsoleAndAServerNever) {
    struct Case {
        const char *what;
        int max_players;
        // Null leaves the hook unset, as on a server without local input. That has to count as
        // running, even with one player.
        int (*to_game)();
        bool moves;
    } cases[] = {
        {"single play, console up", 1, console_up, false},
        {"multiplayer, console up", 4, console_up, true},
        {"dedicated: no local keys", 1, nullptr, true},
    };
    Start(ArenaMaps(), "arena_29");
    std::vector<client_slot> slots(4);
    for (const Case &c : cases) {
        ResetEntities();
        svs.clients = slots.data();
        svs.max_players = svs.slot_count = c.max_players;
        // Reserves the world and the client entities, so the crate comes after them and is moved
        // as an ordinary entity.
        sv.num_edicts = c.max_players + 1;
        sv.active = 1;
        sv.time = 1;
        sv_hooks.local_input_to_game = c.to_game;
        edict *crate = Mover({100, 100, 100}, 8, MOVETYPE_TOSS);
        ED_Fields(crate)->effects = 2 | 4;  // a muzzle flash lasts one frame
        // Runs the server's whole frame, not just the physics, since the decision to stand still
        // is made outside SV_Physics.
        SV_RunFrame(0.1);
        EXPECT_EQ(ED_Fields(crate)->origin[2] < 100, c.moves) << c.what;
        EXPECT_EQ(sv.time > 1, c.moves) << c.what;
        // Expected in each case, so the one-frame effect 2 is taken off even while the world
        // stands still, and 4 survives.
        EXPECT_EQ(ED_Fields(crate)->effects, 4) << c.what;
    }
    // The hooks are global. Left set, a console that is up would stop the frames of later tests.
    sv_hooks = SV_Hooks{};
    sv.active = 0;
}

}  // namespace
