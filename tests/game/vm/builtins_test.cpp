// Game tests: the builtins as the game logic calls them
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/game/vm/builtin_fixture.h"
#include "game/vm/msgbuiltins.h"
#include "game/vm/vmcommands.h"
#include "game/server/spawn.h"
#include "tests/game/server/message_decoder.h"

namespace {

using BuiltinsTest = BuiltinCallTest;

// ---------------------------------------------------------------------------------------------
// Numbers and vectors

struct number_case {
    // The number under which the game logic reaches the builtin. It is handed straight to Call, so
    // a row needs no name for the function it tests.
    int builtin;
    // The length picks the argument type, so a row must hold exactly one or three values; any
    // other count would go down the vector path.
    std::vector<float> in;  // one value: the float argument; three: the vector argument
    std::vector<float> out;
};
// Builtin 36 rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. For -1.5, 37 goes down
// to -2 and 38 up to -1. Angles from 13 and 51 stay positive, so (1, 0, -1) reads 315 and not -45.
// A zero vector gives zeros from 9 instead of a division by its length.
const number_case number_cases[] = {
    {36, {2.5f}, {3}},         {36, {-2.5f}, {-3}},       {36, {1.4f}, {1}},       {36, {-0.4f}, {0}},
    {37, {-1.5f}, {-2}},       {38, {-1.5f}, {-1}},       {43, {-3}, {3}},         {60, {0}, {0}},
    {61, {0}, {1}},            {62, {9}, {3}},            {12, {3, 4, 0}, {5}},    {9, {0, 3, 4}, {0, 0.6f, 0.8f}},
    {9, {0, 0, 0}, {0, 0, 0}}, {13, {0, -1, 0}, {270}},   {13, {0, 0, 5}, {0}},    {13, {1, 1, 0}, {45}},
    {13, {-1, -1, 0}, {225}},  {51, {0, 0, 5}, {90, 0, 0}}, {51, {0, 0, -1}, {270, 0, 0}},
    {51, {1, 0, 1}, {45, 0, 0}}, {51, {-1, 0, 0}, {0, 180, 0}}, {51, {1, 0, -1}, {315, 0, 0}},
};

TEST_F(BuiltinsTest, NumberAndVectorFunctions) {
    Start();
    for (const number_case &c : number_cases) {
        if (c.in.size() == 1)
            F(0, c.in[0]);
        else
            V(0, c.in);
        ASSERT_EQ(Call(c.builtin), "") << c.builtin;
        // The length of the expected list decides how many floats are compared. For builtin 12,
        // (3, 4, 0) has the single result 5, so the second and third floats are left unchecked.
        for (size_t i = 0; i < c.out.size(); i++)
            EXPECT_NEAR(Out(static_cast<int>(i)), c.out[i], 1e-5) << "builtin " << c.builtin << " of " << c.in[0];
    }
}

TEST_F(BuiltinsTest, AngleVectorsAndRandomFractions) {
    Start();
    // A yaw of 90 turns forward from +x to +y. Right then points along +x, while up stays +z
    // because pitch and roll are zero.
    V(0, {0, 90, 0});
    ASSERT_EQ(Call(1), "");
    EXPECT_NEAR(PR_Globals()->dir_forward[1], 1, 1e-5);
    EXPECT_NEAR(PR_Globals()->dir_right[0], 1, 1e-5);
    EXPECT_NEAR(PR_Globals()->dir_up[2], 1, 1e-5);
    std::srand(7);
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(Call(7), "");
        // Both ends of the range are accepted, so a draw of exactly 0 or exactly 1 passes.
        EXPECT_GE(Out(), 0.0f);
        EXPECT_LE(Out(), 1.0f);
    }
}

struct text_case {
    int builtin;
    std::vector<float> in;
    const char *text;
};
// Whole numbers print without a decimal point, others with one decimal in a field of five
// characters, hence the two spaces before 2.5. 1e20 is too big for an int and takes the decimal
// form, showing the nearest float exactly. In the vector, 3.25 lies halfway between two decimals
// and prints as 3.2.
const text_case text_cases[] = {
    {26, {3}, "3"},
    {26, {2.5f}, "  2.5"},
    {26, {-7}, "-7"},
    {26, {1e20f}, "100000002004087734272.0"},
    {27, {1, -2, 3.25f}, "'  1.0  -2.0   3.2'"},
};

TEST_F(BuiltinsTest, ConversionsToText) {
    Start();
    for (const text_case &c : text_cases) {
        if (c.in.size() == 1)
            F(0, c.in[0]);
        else
            V(0, c.in);
        ASSERT_EQ(Call(c.builtin), "");
        EXPECT_EQ(OutText(), c.text) << c.builtin;
    }
    E(0, Entity(2));
    ASSERT_EQ(Call(65), "");
    EXPECT_EQ(OutText(), "entity 2");
}

// Text results live in sixteen buffers used in turn. A text handle is therefore good until sixteen
// more texts have been made, after which it reads as a newer text.
TEST_F(BuiltinsTest, TheSeventeenthTextOverwritesTheFirst) {
    Start();
    F(0, 1000);
    ASSERT_EQ(Call(26), "");
    // The handle is kept, not the characters, since the test is about what the same handle reads
    // later. The global's four bytes hold an integer handle here, so they are read as int32_t and
    // not as a float.
    const int32_t first = *reinterpret_cast<int32_t *>(GlobalAt("out"));
    // Fifteen more conversions, 1 to 15, fill the remaining buffers without touching the one that
    // holds 1000.
    for (int i = 1; i < 16; i++) {
        F(0, static_cast<float>(i));
        ASSERT_EQ(Call(26), "");
    }
    EXPECT_STREQ(PR_GetString(first), "1000") << "sixteen texts live at once";
    F(0, 17);
    ASSERT_EQ(Call(26), "");
    EXPECT_STREQ(PR_GetString(first), "17");
}

// ---------------------------------------------------------------------------------------------
// Entities

TEST_F(BuiltinsTest, FindsWalkLiveEntitiesInOrder) {
    Start();
    // Both strings are stored before either pointer is registered. If a later push moved the
    // stored strings, a pointer registered earlier would be left dangling.
    texts.push_back("lamp");
    texts.push_back("door");
    const PR_StringHandle lamp = PR_RegisterEngineString(texts[0].c_str());
    const PR_StringHandle door = PR_RegisterEngineString(texts[1].c_str());
    // The order of spawning matters, because the finds below expect a, then b, then c. The
    // positions matter for the radius search: c is 20 units from a, and b is 200.
    edict *a = Spawn({100, 100, 50}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX);
    edict *b = Spawn({300, 100, 50}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX);
    edict *c = Spawn({120, 100, 50}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX);
    ED_Fields(a)->classname = lamp;
    ED_Fields(b)->classname = door;
    ED_Fields(c)->classname = lamp;
    // Field arguments are counted in four-byte cells from the start of the entity's fields, so the
    // byte offset is divided by 4.
    const int classname = static_cast<int>(offsetof(edict_fields, classname) / 4);
    struct find_case {
        edict *start;
        const char *text;
        edict *found;
    };
    // The world has two roles here: as the start it means search from the beginning, and as the
    // result it means nothing was found. The start itself is not examined, so a search for lamp
    // from a finds c.
    for (const find_case &f : {find_case{sv.edicts, "lamp", a}, find_case{a, "lamp", c}, find_case{c, "lamp", sv.edicts},
                               find_case{sv.edicts, "door", b}, find_case{sv.edicts, "nothing", sv.edicts}}) {
        // Argument numbers count within one type, so E(0) and S(0) fill different places and
        // neither overwrites the other.
        E(0, f.start);
        FieldArg(classname);
        S(0, f.text);
        ASSERT_EQ(Call(18), "");
        EXPECT_EQ(OutEntity(), f.found) << f.text << " after " << Number(f.start);
    }
    // The entity and text of the last search are still in place, so the field number alone is what
    // makes this call fail.
    FieldArg(100000);
    EXPECT_EQ(RunError(18), "PF_Find: bad field 100000");

    ED_FreeEdict(b);
    E(0, a);
    ASSERT_EQ(Call(47), "");
    EXPECT_EQ(OutEntity(), c) << "a freed entity is skipped";
    E(0, c);
    ASSERT_EQ(Call(47), "");
    EXPECT_EQ(OutEntity(), sv.edicts);

    // Within 30 units of this point lie a, at distance 0, and c, at 20. Every hit is put in front
    // of the earlier ones, so the chain runs c, a, and ends at the world.
    V(0, {100, 100, 50});
    F(0, 30);
    ASSERT_EQ(Call(22), "");
    EXPECT_EQ(OutEntity(), c) << "the last found heads the chain";
    EXPECT_EQ(ED_FromHandle(ED_Fields(c)->chain), a);
    EXPECT_EQ(ED_FromHandle(ED_Fields(a)->chain), sv.edicts);
}

TEST_F(BuiltinsTest, NewAndFreedEntities) {
    Start();
    ASSERT_EQ(Call(14), "");
    edict *made = OutEntity();
    // Numbers 1 to CLIENTS belong to the client slots, so a new entity must get a number above
    // them even when a slot is idle.
    EXPECT_GT(Number(made), CLIENTS);
    EXPECT_FALSE(made->free);
    E(0, made);
    ASSERT_EQ(Call(15), "");
    EXPECT_TRUE(made->free);
}

// The world is the map's collision: however the game logic asks to free it, the floor stays.
TEST_F(BuiltinsTest, TheWorldOutlivesEveryWayOfFreeingIt) {
    Start();
    // Of the three, remove alone reports an error. The other two must leave the world alone
    // quietly, for which RunError gives the text (no error).
    const struct {
        const char *what;
        int builtin;
        const char *error;
    } cases[] = {
        {"remove", 15, "PF_free_entity: tried to remove the world"},
        {"objerror with the world as self", 11, "(no error)"},
        {"makestatic", 69, "(no error)"},
    };
    const progs_system_globals *g = PR_Globals();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The arguments of all three builtins are set together: the entity for remove and
        // makestatic, self and the text for objerror. One loop body can then serve every row.
        E(0, sv.edicts);
        Self(sv.edicts);
        S(0, "x");
        EXPECT_EQ(RunError(c.builtin), c.error);
        EXPECT_FALSE(sv.edicts->free);
        // An unset free flag does not show that the world still collides, so a line is traced too.
        // It runs from z 100 to -100 and meets the floor at 0, half way along.
        V(0, {100, 100, 100});
        V(1, {100, 100, -100});
        F(0, 1);
        E(0, Entity(1));
        ASSERT_EQ(Call(16), "");
        EXPECT_NEAR(g->trace_fraction, 0.5f, 0.01) << "the floor still holds";
        EXPECT_EQ(ED_FromHandle(g->trace_entity), sv.edicts);
    }
}

TEST_F(BuiltinsTest, PositionsBoundsAndModels) {
    Start();
    edict *thing = Spawn({100, 100, 50}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX);
    E(0, thing);
    V(0, {150, 160, 70});
    ASSERT_EQ(Call(2), "");
    // The link adds one unit of margin around the box: 150 - 8 - 1 = 141. The new absmin shows
    // that the move also updated the entity's bounds and not just its origin.
    EXPECT_EQ(ED_Fields(thing)->absmin[0], 150 - 8 - 1) << "relinked";

    V(0, {-4, -4, -4});
    V(1, {4, 4, 12});
    ASSERT_EQ(Call(4), "");
    EXPECT_EQ(ED_Fields(thing)->size[2], 16);
    // The lower corner from the call above is still set, so the upper y of -8 now lies below the
    // lower y of -4, and the box is refused.
    V(1, {4, -8, 4});
    EXPECT_EQ(RunError(4), "backwards mins/maxs");

    // The model index is the position of the name in this list, so *1 in slot 2 must give 2. The
    // bounds are then expected from sv.models at the same index.
    sv.model_precache[0] = "";
    sv.model_precache[1] = "maps/arena_29.bsp";
    sv.model_precache[2] = "*1";
    S(0, "*1");
    ASSERT_EQ(Call(3), "");
    const edict_fields *v = ED_Fields(thing);
    EXPECT_EQ(v->modelindex, 2);
    EXPECT_STREQ(PR_GetString(v->model), "*1");
    // Setting the model replaces the box given by hand above: mins is copied from the model, and
    // size is its maxs minus its mins.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(v->mins[i], sv.models[2]->bounds_mins[i]);
        EXPECT_EQ(v->size[i], sv.models[2]->bounds_maxs[i] - sv.models[2]->bounds_mins[i]);
    }
    S(0, "progs/never.mdl");
    EXPECT_EQ(RunError(3), "no precache: progs/never.mdl");
}

TEST_F(BuiltinsTest, PrecacheOnlyWhileLoading) {
    Start();
    // Slot 0 is taken by an empty name, so the first sound precached lands in slot 1.
    sv.sound_precache[0] = "";
    sv.state = SERVER_LOADING;
    S(0, "misc/a.wav");
    ASSERT_EQ(Call(19), "");
    EXPECT_STREQ(sv.sound_precache[1], "misc/a.wav");
    EXPECT_EQ(OutText(), "misc/a.wav");
    // The server is still loading here, so the refusal comes from the text, which starts with a
    // space, and not from the server's state.
    S(0, " bad");
    EXPECT_EQ(RunError(76), "Bad string");
    sv.state = SERVER_ACTIVE;
    S(0, "misc/a.wav");
    for (int builtin : {19, 20, 75, 76})
        EXPECT_EQ(RunError(builtin), "PF_Precache_*: Precache can only be done in spawn functions") << builtin;
    // These two hand back their text without an error even though the server is active, unlike the
    // four above.
    for (int builtin : {68, 77}) {
        ASSERT_EQ(Call(builtin), "");
        EXPECT_EQ(OutText(), "misc/a.wav");
    }
}

// ---------------------------------------------------------------------------------------------
// Queries and traces

TEST_F(BuiltinsTest, TracesFillTheTraceGlobals) {
    Start();
    // The crate reaches up to 40 + 8 = 48. A line down from z 100 stops there after a little over
    // a quarter of its 200 units; if it ignores the crate, it reaches the floor at half.
    edict *crate = Spawn({100, 100, 40}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX);
    const progs_system_globals *g = PR_Globals();
    struct trace_case {
        const char *what;
        float no_monsters;
        float fraction, end_z;
        edict *hit;
    };
    for (const trace_case &c : {trace_case{"onto the crate", 0, 0.25f, 48, crate},
                                trace_case{"past the crate onto the floor", 1, 0.5f, 0, sv.edicts}}) {
        V(0, {100, 100, 100});
        V(1, {100, 100, -100});
        F(0, c.no_monsters);
        E(0, Entity(1));
        ASSERT_EQ(Call(16), "");
        EXPECT_NEAR(g->trace_fraction, c.fraction, 0.01) << c.what;
        EXPECT_NEAR(g->trace_end[2], c.end_z, 0.05) << c.what;
        EXPECT_EQ(g->trace_normal[2], 1) << c.what;
        EXPECT_EQ(ED_FromHandle(g->trace_entity), c.hit) << c.what;
        EXPECT_EQ(g->trace_all_solid, 0) << c.what;
    }
    // Negative x lies inside the wall. Both ends of this line are in it, so the trace never leaves
    // solid and sets both flags.
    V(0, {-32, 100, 100});
    V(1, {-32, 200, 100});
    F(0, 1);
    ASSERT_EQ(Call(16), "");
    EXPECT_EQ(g->trace_all_solid, 1);
    EXPECT_EQ(g->trace_start_solid, 1);

    struct contents_case {
        std::vector<float> point;
        float contents;
    };
    // The third point is the start of the all-solid trace above, which ties -2 to solid space. The
    // first is the open air where the downward traces began.
    for (const contents_case &c : {contents_case{{100, 100, 100}, -1}, contents_case{{100, 384, 20}, -3},
                                   contents_case{{-32, 100, 100}, -2}}) {
        V(0, c.point);
        ASSERT_EQ(Call(41), "");
        EXPECT_EQ(Out(), c.contents) << c.point[0] << " " << c.point[1];
    }
}

// The stone falls 96 units, from 100 to 4, where its box rests on the floor. At gravity 800 that
// takes about half a second, so at speed 50 it drifts roughly 24 units forward.
TEST_F(BuiltinsTest, TossPredictionLandsOnTheFloor) {
    Start();
    sv_gravity.value = 800;
    edict *stone = Spawn({100, 100, 100}, {-4, -4, -4}, {4, 4, 4}, SOLID_BOX);
    ED_Fields(stone)->velocity[0] = 50;
    E(0, stone);
    E(1, sv.edicts);
    ASSERT_EQ(Call(64), "");
    const progs_system_globals *g = PR_Globals();
    EXPECT_LT(g->trace_fraction, 1);
    EXPECT_NEAR(g->trace_end[2], 4, 0.1);
    EXPECT_GT(g->trace_end[0], 100) << "it flies forward while it falls";
    EXPECT_EQ(ED_Fields(stone)->origin[2], 100) << "the entity itself stays";
}

TEST_F(BuiltinsTest, GroundTestsAndDropsToTheFloor) {
    Start();
    // The boxes reach 16 below their origins: standing touches the floor at 0, hanging has its
    // underside at 84, and buried starts inside the wall at negative x.
    edict *standing = Spawn({100, 100, 16}, {-16, -16, -16}, {16, 16, 16}, SOLID_BOX);
    edict *hanging = Spawn({300, 100, 100}, {-16, -16, -16}, {16, 16, 16}, SOLID_BOX);
    edict *buried = Spawn({-32, 300, 100}, {-16, -16, -16}, {16, 16, 16}, SOLID_BOX);
    for (auto [entity, on] : {std::pair{standing, 1.0f}, std::pair{hanging, 0.0f}}) {
        E(0, entity);
        ASSERT_EQ(Call(40), "");
        EXPECT_EQ(Out(), on) << Number(entity);
    }
    // The drop acts on self and not on an entity argument, so self has to be set before each call.
    Self(hanging);
    ASSERT_EQ(Call(34), "");
    EXPECT_EQ(Out(), 1);
    EXPECT_NEAR(ED_Fields(hanging)->origin[2], 16, 0.05);
    EXPECT_TRUE(SV_FieldInt(ED_Fields(hanging)->flags) & FL_ONGROUND);
    EXPECT_EQ(ED_FromHandle(ED_Fields(hanging)->ground_entity), sv.edicts);
    Self(buried);
    ASSERT_EQ(Call(34), "");
    // An entity stuck in solid has nowhere to fall: the result is 0 and its height stays at 100.
    EXPECT_EQ(Out(), 0);
    EXPECT_EQ(ED_Fields(buried)->origin[2], 100);
}

// The builtin picks one client and keeps giving that answer until a tenth of a second has passed,
// then moves on to the next number. The test steps sv.time by hand, so the order of the calls
// below matters.
TEST_F(BuiltinsTest, TheCheckClientHoldsForATenthOfASecond) {
    Start();
    edict *monster = Spawn({300, 300, 50}, {-16, -16, -24}, {16, 16, 32}, SOLID_SLIDE_BOX);
    for (int n = 1; n <= CLIENTS; n++)
        MoveTo(Entity(n), {100.0f * n, 100, 50}, 0);
    Self(monster);
    ASSERT_EQ(Call(17), "");
    edict *first = OutEntity();
    EXPECT_EQ(Number(first), 2) << "the walk starts after the previous number";
    // 0.05 is inside the hold, so the same client comes back. The next step brings the total to
    // 0.15, past the tenth, and the choice moves on.
    sv.time += 0.05;
    ASSERT_EQ(Call(17), "");
    EXPECT_EQ(OutEntity(), first);
    sv.time += 0.1;
    ASSERT_EQ(Call(17), "");
    EXPECT_EQ(Number(OutEntity()), 1);

    // The time is not advanced here, so client 1 is still the held choice. Its health is looked at
    // on every call, not just when the choice is made.
    ED_Fields(Entity(1))->health = 0;
    ASSERT_EQ(Call(17), "");
    EXPECT_EQ(OutEntity(), sv.edicts) << "a dead check client is no one";
    sv.time += 0.2;
    // Client 2 is now skipped as a candidate, and the walk comes round to client 1, where it
    // started.
    ED_Fields(Entity(2))->flags = FL_NOTARGET;
    ASSERT_EQ(Call(17), "");
    EXPECT_EQ(OutEntity(), sv.edicts) << "with no candidate the start number is taken untested, and it is dead";
}

// Without a suitable target the result is the forward direction unchanged. With one, the
// horizontal direction is still kept and only the slope is adjusted, so Out(1) stays 0 even for a
// target 30 units aside.
TEST_F(BuiltinsTest, AimFindsTargetsNearTheLineOfFire) {
    Start();
    edict *shooter = Entity(1);
    MoveTo(shooter, {100, 100, 24}, 0);
    struct aim_case {
        const char *what;
        std::vector<float> target;
        float team, teamplay_on;
        // False also covers the target straight ahead: the line of fire already hits its box, so
        // no correction is made.
        bool toward;  // else straight ahead
    };
    // The target a little aside is about 0.98 along the line of fire by dot product, above the
    // sv_aim value of 0.93. The one far aside has about 0.24 and is left out. The last two rows
    // differ in teamplay alone, which decides whether a shared team spares the target.
    const aim_case cases[] = {
        {"nothing to aim at", {}, 0, 0, false},
        {"a target straight ahead", {300, 100, 44}, 0, 0, false},
        {"a target a little aside", {300, 130, 44}, 0, 0, true},
        {"a target far aside", {150, 300, 44}, 0, 0, false},
        {"a team mate aside", {300, 130, 44}, 5, 1, false},
        {"a team mate aside without teamplay", {300, 130, 44}, 5, 0, true},
    };
    for (const aim_case &c : cases) {
        // Resetting the entities and cutting the count back to the world and the clients removes
        // the target of the previous row. The shooter must be placed again afterwards.
        ResetEntities();
        sv.num_edicts = 1 + CLIENTS;
        MoveTo(shooter, {100, 100, 24}, 0);
        ED_Fields(shooter)->team = 5;
        teamplay.value = c.teamplay_on;
        edict *target = nullptr;
        if (!c.target.empty()) {
            target = Spawn(c.target, {-16, -16, -24}, {16, 16, 32}, SOLID_SLIDE_BOX);
            ED_Fields(target)->take_damage = 2;
            ED_Fields(target)->team = c.team;
        }
        // The builtin takes its line of fire from the forward global, not from an argument, so the
        // global is written directly here.
        PR_Globals()->dir_forward[0] = 1;
        PR_Globals()->dir_forward[1] = PR_Globals()->dir_forward[2] = 0;
        E(0, shooter);
        ASSERT_EQ(Call(44), "");
        if (!c.toward) {
            EXPECT_NEAR(Out(0), 1, 1e-5) << c.what;
            EXPECT_NEAR(Out(1), 0, 1e-5) << c.what;
            continue;
        }
        // Along the line of fire with the height of the target: (200, 0, 20) made unit.
        const float length = std::sqrt(200.0f * 200 + 20 * 20);
        EXPECT_NEAR(Out(0), 200 / length, 1e-4) << c.what;
        EXPECT_NEAR(Out(1), 0, 1e-4) << c.what;
        EXPECT_NEAR(Out(2), 20 / length, 1e-4) << c.what;
    }
    // The setting is global and would otherwise carry over into the tests that run later.
    teamplay.value = 0;
}

// ---------------------------------------------------------------------------------------------
// Settings, commands, debugging

TEST_F(BuiltinsTest, SettingsFromTheGameLogic) {
    Start();
    S(0, "sv_aim");
    ASSERT_EQ(Call(45), "");
    EXPECT_NEAR(Out(), 0.93, 1e-6);
    cvar fov = Cvar_Make(nullptr, "fov", "90", CVAR_OVERRIDABLE, "Field of view.");
    Cvar_RegisterVariable(&fov);
    S(0, "fov");
    ASSERT_EQ(Call(45), "");
    EXPECT_EQ(Out(), 206) << "a setting a server may override reads as 206";
    // The variable lives on this function's stack, so it has to leave the registry before the
    // function returns.
    Cvar_UnregisterVariable(&fov);

    S(0, "nosuch");
    S(1, "1");
    // Cleared so that the message searched for can only come from the call below. An unknown name
    // is reported on the console and does not stop the program.
    TestConsole_Clear();
    ASSERT_EQ(Call(72), "");
    EXPECT_NE(TestConsole_Text().find("PF_cvar_set: variable nosuch not found"), std::string::npos);

    S(0, "echo hello\n");
    ASSERT_EQ(Call(46), "");
    EXPECT_EQ(CommandText(), "echo hello\n");
}

TEST_F(BuiltinsTest, ErrorsAndTheBreakStatement) {
    Start();
    EXPECT_EQ(RunError(6), "break statement");

    Self(Entity(1));
    S(0, "bad ");
    S(1, "thing");
    // Call returns the general text, while the details go to the console. There the two text
    // arguments appear joined, under the name of the calling function, c10.
    EXPECT_EQ(Call(10), "Program error");
    EXPECT_NE(TestConsole_Text().find("======SERVER ERROR in c10:\nbad thing"), std::string::npos) << TestConsole_Text();

    // This error frees self and lets the program continue, so a throwaway entity takes the place
    // of a client.
    edict *culprit = Spawn({100, 100, 50}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX);
    Self(culprit);
    S(0, "broken");
    EXPECT_EQ(Call(11), "") << "the program goes on";
    EXPECT_NE(TestConsole_Text().find("======OBJECT ERROR in c11:\nbroken"), std::string::npos);
    EXPECT_TRUE(culprit->free);

    ASSERT_EQ(Call(29), "");
    EXPECT_EQ(Call(30), "");
    EXPECT_EQ(pr_exec.trace, 0);
}

// ---------------------------------------------------------------------------------------------
// Sounds, particles, the writers

TEST_F(BuiltinsTest, SoundChecksComeInOrder) {
    Start();
    sv.sound_precache[0] = "";
    sv.sound_precache[1] = "misc/trigger.wav";
    struct sound_case {
        float channel, volume, attenuation;
        const char *error;
    };
    // Each of the first two rows breaks more than one limit, and the error named shows which check
    // runs first: volume, then attenuation, then channel. Volume is scaled before the check, so 2
    // is reported as 2 * 255 = 510.
    for (const sound_case &c : {sound_case{1, 2, 5, "SV_StartSound: volume = 510"},
                                sound_case{9, 1, 5, "SV_StartSound: attenuation = 5.000000"},
                                sound_case{9, 1, 1, "SV_StartSound: channel = 9"}, sound_case{1, 1, 1, ""}}) {
        E(0, Entity(1));
        F(0, c.channel);
        S(0, "misc/trigger.wav");
        F(1, c.volume);
        F(2, c.attenuation);
        EXPECT_EQ(Call(8), c.error);
    }
    EXPECT_GT(sv.server_datagram.current_size, 0);
    // The accepted sound has left bytes in the datagram. They must go, or the first byte read
    // below would belong to the sound.
    SZ_Reset(&sv.server_datagram);
    V(0, {10, 20, 30});
    V(1, {0, 0, 1});
    F(0, 73);
    F(1, 20);
    ASSERT_EQ(Call(48), "");
    MessageReader in(sv.server_datagram.data, sv.server_datagram.current_size);
    EXPECT_EQ(in.Byte(), svc_particle);
}

TEST_F(BuiltinsTest, WritersReachEveryDestination) {
    Start();
    struct writer_case {
        int builtin;
        float value;
        std::vector<uint8_t> bytes;
    };
    // Numbers go out with the low byte first, so -2 as a short is fe ff. A coordinate is sent in
    // eighths, 1.5 * 8 = 12, and an angle in 256ths of a turn, 90 * 256 / 360 = 64.
    const writer_case writers[] = {
        {52, 200, {200}},        {53, -2, {0xfe}},           {54, -2, {0xfe, 0xff}},
        {55, 65536, {0, 0, 1, 0}}, {56, 1.5f, {12, 0}},      {57, 90, {64}},
    };
    // The position in this array is the destination number the game logic passes. Destination 1 is
    // the message of a single client, and entity 2 uses slot 1 because entity 0 is the world.
    sizebuf *streams[] = {&sv.server_datagram, &slots[1].message, &sv.reliable_broadcast, &sv.signon_buffer};
    PR_Globals()->message_entity = ED_ToHandle(Entity(2));
    for (int destination = 0; destination < 4; destination++)
        for (const writer_case &w : writers) {
            for (sizebuf *stream : streams)
                SZ_Reset(stream);
            F(0, static_cast<float>(destination));
            F(1, w.value);
            ASSERT_EQ(Call(w.builtin), "");
            EXPECT_EQ(Bytes(*streams[destination]), w.bytes) << w.builtin << " to " << destination;
        }
    SZ_Reset(&sv.signon_buffer);
    F(0, 3);
    S(0, "hi");
    ASSERT_EQ(Call(58), "");
    // The destination set for the text is still in place, so the entity number follows it in the
    // sign-on: h, i, a closing zero, then 2 as a short.
    E(0, Entity(2));
    ASSERT_EQ(Call(59), "");
    EXPECT_EQ(Bytes(sv.signon_buffer), (std::vector<uint8_t>{'h', 'i', 0, 2, 0}));

    // Destination 1 depends on message_entity. Both the world and an ordinary entity are refused,
    // since neither has a client's message to write to.
    F(0, 1);
    PR_Globals()->message_entity = 0;
    EXPECT_EQ(RunError(52), "WriteDest: not a client");
    PR_Globals()->message_entity = ED_ToHandle(Spawn({100, 100, 50}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX));
    EXPECT_EQ(RunError(52), "WriteDest: not a client");
    F(0, 4);
    EXPECT_EQ(RunError(58), "WriteDest: bad destination");
}

// ---------------------------------------------------------------------------------------------
// Prints and client commands

TEST_F(BuiltinsTest, PrintsToOneClientOrAll) {
    Start();
    // The two builtins differ in the code byte alone, so one body checks both. The text arguments
    // are joined into one string in the message.
    for (auto [builtin, code] : {std::pair{24, svc_print}, std::pair{73, svc_centerprint}}) {
        SZ_Reset(&slots[0].message);
        E(0, Entity(1));
        S(0, "one ");
        S(1, "two");
        ASSERT_EQ(Call(builtin), "");
        MessageReader in(slots[0].message.data, slots[0].message.current_size);
        EXPECT_EQ(in.Byte(), code);
        EXPECT_EQ(in.String(), "one two");
        EXPECT_TRUE(in.AtEnd());

        // A target that is not a client is reported on the console and the program goes on. Both
        // builtins use the same wording.
        E(0, Spawn({100, 100, 50}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX));
        TestConsole_Clear();
        ASSERT_EQ(Call(builtin), "");
        EXPECT_NE(TestConsole_Text().find("tried to sprint to a non-client"), std::string::npos);
    }
    SZ_Reset(&slots[0].message);
    SZ_Reset(&slots[1].message);
    S(0, "all ");
    S(1, "hear");
    ASSERT_EQ(Call(23), "");
    for (int i = 0; i < CLIENTS; i++) {
        MessageReader in(slots[i].message.data, slots[i].message.current_size);
        EXPECT_EQ(in.Byte(), svc_print);
        EXPECT_EQ(in.String(), "all hear");
    }
}

TEST_F(BuiltinsTest, CommandsSentToAClient) {
    Start();
    struct command_case {
        const char *text;
        bool sent;
    };
    alignas(8) static char connection_stand_in[64];  // only compared with null
    slots[1].connection = reinterpret_cast<bsocket *>(connection_stand_in);
    // A command that is held back raises no error: the call succeeds and the client's message
    // simply stays empty.
    for (const command_case &c : {command_case{"bf\n", true}, command_case{"cl\n", false}}) {
        SZ_Reset(&slots[1].message);
        E(0, Entity(2));
        S(0, c.text);
        ASSERT_EQ(Call(21), "");
        MessageReader in(slots[1].message.data, slots[1].message.current_size);
        if (!c.sent) {
            EXPECT_TRUE(in.AtEnd()) << c.text;
            continue;
        }
        EXPECT_EQ(in.Byte(), svc_stufftext);
        EXPECT_EQ(in.String(), c.text);
    }
    EXPECT_EQ(host_client, nullptr) << "the current client is restored";
    E(0, sv.edicts);
    EXPECT_EQ(RunError(21), "Parm 0 not a client");
}

// ---------------------------------------------------------------------------------------------
// Light styles, spawn parameters

TEST_F(BuiltinsTest, LightStylesGoToEveryClient) {
    Start();
    // With both flags cleared the slot counts as free, so the style change must pass it by.
    slots[1].active = slots[1].spawned = 0;
    F(0, 3);
    S(0, "azaz");
    // The style is stored whether or not the server is active, but it is sent to clients only when
    // it is. The flag is put back to 0 for the second half of the test.
    sv.active = 1;
    ASSERT_EQ(Call(35), "");
    sv.active = 0;
    EXPECT_STREQ(sv.lightstyles[3], "azaz");
    MessageReader in(slots[0].message.data, slots[0].message.current_size);
    EXPECT_EQ(in.Byte(), svc_lightstyle);
    EXPECT_EQ(in.Byte(), 3);
    EXPECT_EQ(in.String(), "azaz");
    EXPECT_EQ(slots[1].message.current_size, 0) << "a free slot gets nothing";
    SZ_Reset(&slots[0].message);
    F(0, 4);
    ASSERT_EQ(Call(35), "");
    EXPECT_STREQ(sv.lightstyles[4], "azaz");
    EXPECT_EQ(slots[0].message.current_size, 0) << "nothing is sent while the map loads";

    // 64 is the first style past the end, and 1e10 does not fit an int. NAN compares false with
    // every number, so a check written as below zero or above the limit would let it through.
    for (float style : {64.0f, -1.0f, 1e10f, NAN}) {
        F(0, style);
        EXPECT_NE(RunError(35).find("PF_lightstyle: style"), std::string::npos) << style;
    }
}

TEST_F(BuiltinsTest, SpawnParametersOfAClient) {
    Start();
    // Multiples of three make every parameter different, so a value copied to the wrong place
    // shows: the last must be 15 * 3 = 45.
    for (int i = 0; i < 16; i++)
        slots[1].spawn_parameters[i] = static_cast<float>(i * 3);
    E(0, Entity(2));
    ASSERT_EQ(Call(78), "");
    EXPECT_EQ(PR_Globals()->parm[0], 0);
    EXPECT_EQ(PR_Globals()->parm[15], 45);
    E(0, Spawn({100, 100, 50}, {-8, -8, -8}, {8, 8, 8}, SOLID_BOX));
    EXPECT_EQ(RunError(78), "Entity is not a client");
}

// ---------------------------------------------------------------------------------------------
// Static entities and sounds in the sign-on

TEST_F(BuiltinsTest, StaticEntitiesUnderEachProtocol) {
    struct static_case {
        int protocol;
        int model_index, frame, alpha;
        int code;  // -1: nothing sent
        // Bit 1 makes the model index a short, bit 2 does the same for the frame, and bit 4 adds
        // an alpha byte at the end. Frame 300 with alpha 128 gives 2 + 4 = 6.
        int bits;
    };
    // The base protocol has one byte for model and frame, so 300 or 256 cannot be sent and the
    // entity is left out. The extended one changes to the second message form only when a value
    // needs it. The last row sends nothing because of its alpha of 1, although its numbers fit.
    const static_case cases[] = {
        {PROTOCOL_BASE, 5, 2, 0, svc_spawnstatic, 0},
        {PROTOCOL_BASE, 300, 2, 0, -1, 0},
        {PROTOCOL_BASE, 5, 256, 0, -1, 0},
        {PROTOCOL_EXTENDED, 5, 2, 0, svc_spawnstatic, 0},
        {PROTOCOL_EXTENDED, 300, 2, 0, svc_spawnstatic2, 1},
        {PROTOCOL_ROTATING, 5, 300, 128, svc_spawnstatic2, 6},
        {PROTOCOL_EXTENDED, 5, 2, 1, -1, 0},
    };
    // The precache list stores pointers, so the names need storage that outlasts each pass. 301
    // entries leave room for index 300, with slot 0 unused.
    static char names[301][16];
    for (const static_case &c : cases) {
        Start(c.protocol);
        for (int i = 1; i <= 300; i++) {
            std::snprintf(names[i], sizeof(names[i]), "m%d", i);
            sv.model_precache[i] = names[i];
        }
        edict *lamp = Spawn({10, 20, 30}, {-8, -8, -8}, {8, 8, 8}, SOLID_NONE);
        edict_fields *v = ED_Fields(lamp);
        texts.push_back(names[c.model_index]);
        v->model = PR_RegisterEngineString(names[c.model_index]);
        v->frame = static_cast<float>(c.frame);
        v->skin = 1;
        v->colormap = 4;
        v->angles[1] = 90;
        lamp->alpha = static_cast<uint8_t>(c.alpha);
        E(0, lamp);
        ASSERT_EQ(Call(69), "");
        EXPECT_TRUE(lamp->free) << "always freed";
        MessageReader in(sv.signon_buffer.data, sv.signon_buffer.current_size);
        if (c.code < 0) {
            EXPECT_TRUE(in.AtEnd()) << c.protocol << " " << c.model_index << " " << c.frame;
            continue;
        }
        EXPECT_EQ(in.Byte(), c.code);
        int bits = 0;
        if (c.code == svc_spawnstatic2) {
            bits = in.Byte();
            EXPECT_EQ(bits, c.bits);
        }
        EXPECT_EQ((bits & 1) ? in.Short() : in.Byte(), c.model_index);
        EXPECT_EQ((bits & 2) ? in.Short() : in.Byte(), c.frame);
        // The colormap, 4, comes before the skin, 1. The two differ so that a swapped order would
        // be noticed.
        EXPECT_EQ(in.Byte(), 4);
        EXPECT_EQ(in.Byte(), 1);
        const float origin[3] = {10, 20, 30}, angles[3] = {0, 90, 0};
        // Origin and angles alternate axis by axis; they are not sent as two separate vectors.
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(in.Coord(), origin[i]);
            EXPECT_EQ(in.Angle(), angles[i]);
        }
        if (bits & 4) {
            EXPECT_EQ(in.Byte(), c.alpha);
        }
        EXPECT_TRUE(in.AtEnd());
        EXPECT_FALSE(in.bad);
    }
}

TEST_F(BuiltinsTest, StaticSoundsUnderEachProtocol) {
    struct sound_case {
        int protocol, index;
        int code;  // -1: nothing
    };
    static char names[300][16];
    // 255 is the last index that fits one byte. At 256 the extended protocol changes to the
    // message with a short index, while the base protocol drops the sound.
    for (const sound_case &c : {sound_case{PROTOCOL_EXTENDED, 255, svc_spawnstaticsound},
                                sound_case{PROTOCOL_EXTENDED, 256, svc_spawnstaticsound2},
                                sound_case{PROTOCOL_BASE, 255, svc_spawnstaticsound},
                                sound_case{PROTOCOL_BASE, 256, -1}}) {
        Start(c.protocol);
        for (int i = 0; i < 300; i++) {
            std::snprintf(names[i], sizeof(names[i]), "s%d.wav", i);
            sv.sound_precache[i] = names[i];
        }
        V(0, {8, 16, -24});
        S(0, names[c.index]);
        F(0, 0.5f);
        F(1, 1);
        ASSERT_EQ(Call(74), "");
        MessageReader in(sv.signon_buffer.data, sv.signon_buffer.current_size);
        if (c.code < 0) {
            EXPECT_TRUE(in.AtEnd());
            continue;
        }
        EXPECT_EQ(in.Byte(), c.code);
        EXPECT_EQ(in.Coord(), 8);
        EXPECT_EQ(in.Coord(), 16);
        EXPECT_EQ(in.Coord(), -24);
        EXPECT_EQ(c.code == svc_spawnstaticsound ? in.Byte() : in.Short(), c.index);
        // Volume 0.5 becomes 0.5 * 255 = 127.5 and is cut to 127. The attenuation of 1 is sent in
        // 64ths, as 64.
        EXPECT_EQ(in.Byte(), 127);
        EXPECT_EQ(in.Byte(), 64);
        EXPECT_TRUE(in.AtEnd());
    }
    // The server started by the last row is still in use. A sound missing from the precache list
    // gives a console message and not a program error.
    S(0, "never.wav");
    TestConsole_Clear();
    ASSERT_EQ(Call(74), "");
    EXPECT_NE(TestConsole_Text().find("no precache: never.wav"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Level changes and the map rotation

TEST_F(BuiltinsTest, ALevelChangeIsOnePlainMapName) {
    Start();
    S(0, "e1m2");
    ASSERT_EQ(Call(70), "");
    EXPECT_EQ(CommandText(), "changelevel e1m2\n");
    // The first request has set the issued flag, so this one is dropped without an error and the
    // buffer still holds a single command.
    S(0, "e1m3");
    ASSERT_EQ(Call(70), "");
    EXPECT_EQ(CommandText(), "changelevel e1m2\n") << "one request a level";

    // The name becomes part of a console command, where a semicolon, quote or line break could
    // begin a second one. Such names, and paths, are refused whole and not cut down to e1m1.
    for (const char *name : {"e1m1;quit", "e1m1\"; quit", "e1m1\nquit", "../../secret", "e1m1\rquit"}) {
        // Without clearing the flag the call would be dropped as a second request, and the name
        // itself would never be tested.
        svs.level_change_issued = 0;
        SZ_Reset(&command_buffer);
        S(0, name);
        ASSERT_EQ(Call(70), "");
        EXPECT_EQ(CommandText(), "") << name;
    }
}

TEST_F(BuiltinsTest, TheRotationCyclesThroughItsNames) {
    Start();
    // Commas and semicolons are turned into spaces when the setting changes, so the stored text
    // has one kind of separator.
    Cvar_Set("sv_map_rotation", "e1m1,e1m2;e1m3");
    EXPECT_STREQ(sv_map_rotation.text, "e1m1 e1m2 e1m3");
    std::string changes;
    // A rotation takes precedence over the name the game logic passes. The buffer is not emptied
    // between calls, so the four commands add up and the last shows the wrap back to e1m1.
    for (int i = 0; i < 4; i++) {
        svs.level_change_issued = 0;
        S(0, "ignored");
        ASSERT_EQ(Call(70), "");
    }
    EXPECT_EQ(CommandText(), "changelevel e1m1\nchangelevel e1m2\nchangelevel e1m3\nchangelevel e1m1\n");

    TestConsole_Clear();
    Cvar_Set("sv_map_rotation", "e1m1 ../e1m2");
    EXPECT_NE(TestConsole_Text().find("Refused level name"), std::string::npos) << "told when it is set";
    SZ_Reset(&command_buffer);
    // The first name of the new list is good and gives a command. The second is refused when its
    // turn comes, so the buffer stays empty.
    for (const char *expected : {"changelevel e1m1\n", ""}) {
        svs.level_change_issued = 0;
        ASSERT_EQ(Call(70), "");
        EXPECT_EQ(CommandText(), expected);
        SZ_Reset(&command_buffer);
    }
    // An empty rotation lets later tests use the map names they pass themselves.
    Cvar_Set("sv_map_rotation", "");
}

}  // namespace
