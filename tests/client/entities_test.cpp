// Tests of entity updates and the player state as the server's writers send them, and of the client frame's placing
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "client/connect.h"
#include "client/statusbar.h"
#include "client/view.h"
#include "client_fixture.h"
#include "engine/cmdline.h"
#include "game/models/model.h"
#include "game/server/server.h"
#include "render/ralias.h"
#include "render/rsettings.h"

namespace {

// Their addresses show which precache slot an update chose, and one of them lends its flags to the
// relink tests. They outlive each test, so SetUp clears them.
model fake_models[4];

// Pairs the server's message writers with the client's parser: a test fills in a structure, the
// server code turns it into bytes, and the checks read what the client stored from them.
class EntityTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        for (model &m : fake_models)
            m = model{};
        cl.model_precache[1] = &fake_models[0];
        // 0x05 and 0x205 share their low byte, so an index that loses its high byte lands on a
        // different model rather than on an empty slot.
        cl.model_precache[0x05] = &fake_models[1];
        cl.model_precache[0x205] = &fake_models[2];
        cl.model_precache[0x7FF] = &fake_models[3];
    }
    // Writer and parser are given the same protocol, since it decides which fields are sent and
    // how wide they are. The result is empty on success and the error's text otherwise.
    std::string Update(int protocol, const entity_update_values &values) {
        cl.protocol = protocol;
        ServerBlock written;
        SV_WriteEntityUpdateMessage(&written.buffer, protocol, values);
        return Parse(written);
    }
};

// The first values go to the server's writer and the expect_ fields are what the client should
// hold afterwards. They differ where the protocol cannot carry a value in full.
struct UpdateCase {
    const char *name;
    int protocol;
    int bits;
    int model, frame, alpha;
    float yaw;
    int expect_model, expect_frame, expect_alpha;
    float expect_yaw;
    friend void PrintTo(const UpdateCase &c, std::ostream *out) { *out << c.name; }
};

class UpdateTest : public EntityTest, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateTest, DecodesTheFieldsTheServerWrote) {
    const UpdateCase &c = GetParam();
    entity_update_values v = {};
    v.bits = c.bits | UPDATE_ORIGIN1 | UPDATE_ANGLE2 | UPDATE_MODEL | UPDATE_FRAME | UPDATE_MORE_BITS;
    v.entity_number = 300;
    // 300 does not fit in one byte, so the long form of the entity number is needed. The entity
    // count then becomes the highest number plus one, 301.
    v.bits |= UPDATE_LONG_ENTITY;
    v.modelindex = c.model;
    v.frame = c.frame;
    v.alpha = c.alpha;
    v.origin[0] = -123.5f;
    v.angles[1] = c.yaw;
    ASSERT_EQ(Update(c.protocol, v), "");
    ASSERT_EQ(cl.entity_count, 301);
    const cl_entity &e = cl_entities[300];
    EXPECT_EQ(e.model_index, c.expect_model);
    EXPECT_EQ(e.model, cl.model_precache[c.expect_model]);
    EXPECT_EQ(e.frame, c.expect_frame);
    EXPECT_EQ(e.alpha, c.expect_alpha);
    EXPECT_FLOAT_EQ(e.msg_origins[0][0], -123.5f);
    // Angles are rounded on the way, so they are compared with a tolerance. One byte holds steps
    // of 360 / 256, which makes 1 degree arrive as 1.40625; two bytes hold steps of 360 / 65536,
    // which makes it 182 steps, about 0.99976.
    EXPECT_NEAR(e.msg_angles[0][1], c.expect_yaw, 1e-3);
}

// The base protocol ignores the high-byte flags, so 0x205 arrives as 5 and frame 0x103 as 3. The
// extended protocol carries both whole but keeps coarse angles, and the rotating one sends fine
// angles.
INSTANTIATE_TEST_SUITE_P(
    Protocols, UpdateTest,
    testing::Values(
        UpdateCase{"BaseBytes", PROTOCOL_BASE, 0, 5, 7, 0, 90, 5, 7, 0, 90},
        UpdateCase{"BaseDropsTheHighBytes", PROTOCOL_BASE, UPDATE_MODEL_HIGH | UPDATE_FRAME_HIGH, 0x205, 0x103, 0,
                   1.0f, 5, 3, 0, 1.40625f},
        UpdateCase{"ExtendedHighBytes", PROTOCOL_EXTENDED, UPDATE_EXTEND1 | UPDATE_MODEL_HIGH | UPDATE_FRAME_HIGH,
                   0x205, 0x103, 0, 90, 0x205, 0x103, 0, 90},
        UpdateCase{"ExtendedAlpha", PROTOCOL_EXTENDED, UPDATE_EXTEND1 | UPDATE_ALPHA, 1, 0, 128, 0, 1, 0, 128, 0},
        UpdateCase{"RotatingFineAngles", PROTOCOL_ROTATING, UPDATE_EXTEND1 | UPDATE_MODEL_HIGH, 0x7FF, 0, 0, 1.0f,
                   0x7FF, 0, 0, 360.0f / 65536 * 182},
        UpdateCase{"ExtendedCoarseAngles", PROTOCOL_EXTENDED, 0, 1, 0, 0, 1.0f, 1, 0, 0, 1.40625f}));

TEST_F(EntityTest, AnEntityMissingFromThePreviousMessageIsForceLinked) {
    // An entity counts as present in the previous message when its own message time equals
    // server_times[1]. A new one does not match, so both of its stored origins are set to 40 and
    // it does not slide in from zero.
    cl.server_times[1] = 1.0;
    cl.server_times[0] = 1.1;
    entity_update_values v = {};
    v.bits = UPDATE_ORIGIN1 | UPDATE_MODEL | UPDATE_MORE_BITS;
    v.modelindex = 5;
    v.entity_number = 7;
    v.origin[0] = 40;
    ASSERT_EQ(Update(PROTOCOL_EXTENDED, v), "");  // new: not in the message at 1.0
    cl_entity &e = cl_entities[7];
    EXPECT_EQ(e.force_link, 1);
    EXPECT_FLOAT_EQ(e.origin[0], 40);
    EXPECT_FLOAT_EQ(e.msg_origins[1][0], 40);

    // Cleared by hand, so the check after the second update shows that the update did not set it
    // again.
    e.force_link = 0;
    // The previous time is now 1.1, the time of the entity's last update, so the old origin 40
    // moves to slot 1 and 48 goes to slot 0 for the frame to slide between.
    cl.server_times[1] = 1.1;
    cl.server_times[0] = 1.15;
    v.origin[0] = 48;
    ASSERT_EQ(Update(PROTOCOL_EXTENDED, v), "");  // in the previous message: slides
    EXPECT_EQ(e.force_link, 0);
    EXPECT_FLOAT_EQ(e.msg_origins[1][0], 40);
    EXPECT_FLOAT_EQ(e.msg_origins[0][0], 48);
    EXPECT_EQ(e.lerp_flags & ENT_LERP_RESET_POSE, ENT_LERP_RESET_POSE);  // still set from its first update
}

TEST_F(EntityTest, TheLastEntityNumberGrowsTheCountAndOnePastIsRefused) {
    entity_update_values v = {};
    v.bits = UPDATE_LONG_ENTITY | UPDATE_MORE_BITS;
    // Entity numbers run from 0 to 8191. The last one is accepted and makes the count 8192; the
    // next raises an error instead of writing past the entities.
    v.entity_number = 8191;
    ASSERT_EQ(Update(PROTOCOL_EXTENDED, v), "");
    EXPECT_EQ(cl.entity_count, 8192);
    v.entity_number = 8192;
    EXPECT_EQ(Update(PROTOCOL_EXTENDED, v), "CL_EntityNum: 8192 is an invalid number");
}

TEST_F(EntityTest, OsmundTransparencyUnderTheBaseProtocol) {
    cl.protocol = PROTOCOL_BASE;
    // The block is put together by hand: the update mark with the more-bits flag, the second flag
    // byte, entity number 9, then two floats. Under the base protocol the extend flag is taken for
    // this transparency extension, and an alpha of 0.5 is stored as 128.
    std::vector<uint8_t> bytes = {0x80 | UPDATE_MORE_BITS, UPDATE_EXTEND1 >> 8, 9};
    const float kind = 1, alpha = 0.5f;
    const uint8_t *k = reinterpret_cast<const uint8_t *>(&kind), *a = reinterpret_cast<const uint8_t *>(&alpha);
    bytes.insert(bytes.end(), k, k + 4);
    bytes.insert(bytes.end(), a, a + 4);
    ASSERT_EQ(Parse(bytes), "");
    EXPECT_EQ(cl_entities[9].alpha, 128);
    EXPECT_NE(TestConsole_Text().find("nonstandard update bit, assuming Osmund protocol"), std::string::npos);
}

TEST_F(EntityTest, EndlessStaticEntitiesEndTheBlockNotTheProgram) {
    // One complete message of 14 bytes: the command, four single bytes and nine bytes of origin
    // and angles, all zero but the model index.
    const std::vector<uint8_t> one = {svc_spawnstatic, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bytes;
    // Fills a block with 4681 whole messages, 65534 bytes, so that no message is cut off at its
    // end.
    while (bytes.size() + one.size() < 65536)
        bytes.insert(bytes.end(), one.begin(), one.end());
    std::string error;
    // Static entities add up from block to block. The loop ends at the first error; its bound of
    // 100 blocks keeps the test finite if no limit is met.
    for (int block = 0; block < 100 && error.empty(); block++)
        error = Parse(bytes);
    const std::string start = "CL_ParseStaticEntity: no room for static entity ";
    ASSERT_EQ(error.rfind(start, 0), 0u) << error;
    // The number that follows the fixed text says how many entities fitted before the refusal. The
    // test asks for more than 1000 rather than for an exact limit.
    EXPECT_GT(std::stoi(error.substr(start.size())), 1000) << error;
}

TEST_F(EntityTest, BaselinesDecodeAsWritten) {
    for (int protocol : {PROTOCOL_BASE, PROTOCOL_EXTENDED}) {
        cl.protocol = protocol;
        entity_baseline base = {};
        // The base protocol gets values that fit in one byte and no alpha. The extended one gets a
        // model and a frame above 255 and an alpha, so its wider fields have to be written and
        // read alike.
        base.modelindex = protocol == PROTOCOL_BASE ? 5 : 0x205;
        base.frame = protocol == PROTOCOL_BASE ? 3 : 0x103;
        base.alpha = protocol == PROTOCOL_BASE ? 0 : 77;
        base.skin = 2;
        base.origin[2] = 64;
        ServerBlock written;
        SV_WriteBaselineMessage(&written.buffer, protocol, 12, base);
        ASSERT_EQ(Parse(written), "") << protocol;
        const cl_baseline &b = cl_entities[12].baseline;
        EXPECT_EQ(b.modelindex, base.modelindex) << protocol;
        EXPECT_EQ(b.frame, base.frame) << protocol;
        EXPECT_EQ(b.alpha, base.alpha) << protocol;
        EXPECT_EQ(b.skin, 2) << protocol;
        EXPECT_FLOAT_EQ(b.origin[2], 64) << protocol;
    }
}

// One player state message and the health held before it. Whether a death is recorded depends on
// the step between the two health values, not on the new one alone.
struct PlayerCase {
    const char *name;
    int kind;  // game kind
    int previous_health, health;
    int weapon;
    bool records_death;
    int expect_weapon;
    friend void PrintTo(const PlayerCase &c, std::ostream *out) { *out << c.name; }
};

class PlayerStateTest : public EntityTest, public testing::WithParamInterface<PlayerCase> {
protected:
    // The game kind is a global that changes how the weapon is read, so it is put back before
    // later tests parse a player state.
    void TearDown() override {
        game_kind = 0;
        EntityTest::TearDown();
    }
};

TEST_P(PlayerStateTest, ReadsWhatTheServerWrote) {
    const PlayerCase &c = GetParam();
    game_kind = c.kind;
    // Places the view entity away from zero, so a recorded death origin of 321 differs from the 0
    // left when no death is recorded.
    CL_EntityNum(1)->origin[0] = 321;
    cl.view_entity_number = 1;
    cl.stats[STAT_HEALTH] = c.previous_health;
    player_state_values v = {};
    // The ammunition count 0x1FF is wider than a byte, so its high-byte flag is set, together with
    // the extend flag that announces the second group of flags.
    v.bits = PLAYER_ON_GROUND | PLAYER_WEAPON | PLAYER_VIEW_HEIGHT | PLAYER_EXTEND1 | PLAYER_AMMO_HIGH;
    v.view_height = -5;
    v.weapon_model = 1;
    v.health = c.health;
    v.current_ammo = 0x1FF;
    v.active_weapon = c.weapon;
    ServerBlock written;
    SV_WritePlayerStateMessage(&written.buffer, PROTOCOL_EXTENDED, v);
    ASSERT_EQ(Parse(written), "");
    EXPECT_EQ(cl.stats[STAT_HEALTH], c.health);
    EXPECT_EQ(cl.stats[STAT_AMMO], 0x1FF);
    EXPECT_EQ(cl.stats[STAT_ACTIVEWEAPON], c.expect_weapon);
    EXPECT_EQ(cl.on_ground, 1);
    EXPECT_FLOAT_EQ(cl.view_height, -5);
    EXPECT_FLOAT_EQ(cl.death_origin[0], c.records_death ? 321 : 0);
}

// Falling from 100 to -5 records the death, while 100 to 90 does not. With game kind 1 the weapon
// arrives as a bit number, so 3 becomes 1 << 3 = 8.
INSTANTIATE_TEST_SUITE_P(
    Stats, PlayerStateTest,
    testing::Values(PlayerCase{"Hurt", 0, 100, 90, 3, false, 3},
                    PlayerCase{"Killed", 0, 100, -5, 3, true, 3},
                    PlayerCase{"MissionPackWeaponBit", 1, 100, 100, 3, false, 8}));

// The status bar is drawn again only when told, so every value it shows must tell it.
struct RedrawCase {
    const char *name;
    void (*change)(player_state_values &v);  // null: the second block is a frag count instead
    bool redrawn;
    friend void PrintTo(const RedrawCase &c, std::ostream *out) { *out << c.name; }
};

class RedrawTest : public EntityTest, public testing::WithParamInterface<RedrawCase> {};

// Sends one player state, marks the bar as already drawn, then sends a second block that differs
// in one thing. A redraw request shows as drawn_frames going back to 0.
TEST_P(RedrawTest, ChangesOfShownValuesRedrawTheBar) {
    const RedrawCase &c = GetParam();
    player_state_values v = {};
    v.bits = PLAYER_WEAPON | PLAYER_WEAPON_FRAME | PLAYER_ARMOR | PLAYER_EXTEND1;
    v.health = 100;
    v.shells = 25;
    v.armor = 50;
    v.items = 0x1;
    v.weapon_frame = 2;
    ServerBlock first;
    SV_WritePlayerStateMessage(&first.buffer, PROTOCOL_EXTENDED, v);
    ASSERT_EQ(Parse(first), "");
    // Set after the first block, because that block changes the shown values itself and would
    // reset the count.
    sbar.drawn_frames = 5;
    ServerBlock second;
    if (c.change) {
        // Works on the values already sent, so whatever the case leaves alone is the same in both
        // blocks.
        c.change(v);
        SV_WritePlayerStateMessage(&second.buffer, PROTOCOL_EXTENDED, v);
    } else {
        MSG_PutByte(&second.buffer, svc_updatefrags);
        MSG_PutByte(&second.buffer, 1);
        MSG_PutShort(&second.buffer, 3);
    }
    ASSERT_EQ(Parse(second), "");
    EXPECT_EQ(sbar.drawn_frames, c.redrawn ? 0 : 5);
}

// The weapon frame belongs to the gun and not to the bar, so a change of it alone must not cause a
// redraw. Without its flag the armour is not sent at all, and the client has to take that as a
// change from 50 to none.
INSTANTIATE_TEST_SUITE_P(
    StatusBar, RedrawTest,
    testing::Values(RedrawCase{"SameValues", [](player_state_values &) {}, false},
                    RedrawCase{"WeaponFrameOnly", [](player_state_values &v) { v.weapon_frame = 3; }, false},
                    RedrawCase{"Health", [](player_state_values &v) { v.health = 99; }, true},
                    RedrawCase{"ArmourGone", [](player_state_values &v) { v.bits &= ~PLAYER_ARMOR; }, true},
                    RedrawCase{"ShellsHighByte",
                               [](player_state_values &v) {
                                   // 25 + 256 = 281 has the same low byte as 25, so the change is
                                   // visible only once the high byte has been joined to it.
                                   v.bits |= PLAYER_SHELLS_HIGH;
                                   v.shells += 256;
                               },
                               true},
                    RedrawCase{"ActiveWeapon", [](player_state_values &v) { v.active_weapon = 4; }, true},
                    RedrawCase{"Items", [](player_state_values &v) { v.items |= 0x4; }, true},
                    RedrawCase{"Frags", nullptr, true}));

// ---- The client frame's interpolation

struct LerpCase {
    // latest and previous are the two server times that the clock lies between. CL_LerpPoint may
    // also change the older time and the clock, so the row gives both as they should be
    // afterwards.
    const char *name;
    double latest, previous, anim_time;
    float nolerp;
    float frac;
    double previous_after, time_after;
    friend void PrintTo(const LerpCase &c, std::ostream *out) { *out << c.name; }
};

class LerpTest : public ClientTest, public testing::WithParamInterface<LerpCase> {
protected:
    void TearDown() override {
        Cvar_SetDirect(&cl_nolerp, "0");
        ClientTest::TearDown();
    }
};

TEST_P(LerpTest, FractionAndClampsFollowTheServerTimes) {
    const LerpCase &c = GetParam();
    sv.active = 0;
    Cvar_SetDirectNumber(&cl_nolerp, c.nolerp);
    cl.server_times[0] = c.latest;
    cl.server_times[1] = c.previous;
    // Both clocks start at the same value; only cl.time is compared after the call.
    cl.time = cl.anim_time = c.anim_time;
    EXPECT_NEAR(CL_LerpPoint(), c.frac, 1e-4);
    EXPECT_NEAR(cl.server_times[1], c.previous_after, 1e-9);
    EXPECT_NEAR(cl.time, c.time_after, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, LerpTest,
    testing::Values(LerpCase{"SameTime", 5, 5, 4.9, 0, 1, 5, 5},
                    LerpCase{"HalfWay", 5.1, 5, 5.05, 0, 0.5f, 5, 5.05},
                    LerpCase{"HalfSecondApartIsPulledUp", 10.5, 10, 10.45, 0, 0.5f, 10.4, 10.45},
                    LerpCase{"FarBehindSnapsToTheOlder", 5.1, 5, 4.5, 0, 0, 5, 5},
                    LerpCase{"JustBehindIsZero", 5.1, 5, 4.9995, 0, 0, 5, 4.9995},
                    LerpCase{"FarAheadSnapsToTheNewer", 5.1, 5, 6, 0, 1, 5, 5.1},
                    LerpCase{"JustAheadIsOne", 5.1, 5, 5.1005, 0, 1, 5, 5.1005},
                    LerpCase{"NoLerpSetting", 5.1, 5, 5.05, 1, 1, 5, 5.05}));

// from and to are the older and the newer origin along one axis; expect is where the entity stands
// at half the way between them.
struct MoveCase {
    const char *name;
    float from, to;
    float expect;
    bool reset_move;
    float lerpmove = 0;     // with it, a stepping entity is placed at its latest origin
    bool stepping = false;  // ENT_LERP_MOVE
    friend void PrintTo(const MoveCase &c, std::ostream *out) { *out << c.name; }
};

class RelinkTest : public EntityTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(RelinkTest, SlidesOrJumps) {
    const MoveCase &c = GetParam();
    cl.server_times[0] = 2.0;
    cl_entity *e = CL_EntityNum(3);
    e->model = &fake_models[1];
    // Equal to the latest server time, otherwise the entity would count as absent and lose its
    // model.
    e->msg_time = 2.0;
    e->lerp_flags = c.stepping ? ENT_LERP_MOVE : 0;
    e->msg_origins[1][1] = c.from;
    e->msg_origins[0][1] = c.to;
    const float saved = r_lerpmove.value;
    r_lerpmove.value = c.lerpmove;
    CL_RelinkEntities(0.5f);
    // Put back before the checks, so a failing one cannot leave the setting changed for later
    // tests.
    r_lerpmove.value = saved;
    EXPECT_FLOAT_EQ(e->origin[1], c.expect);
    EXPECT_EQ((e->lerp_flags & ENT_LERP_RESET_MOVE) != 0, c.reset_move);
    ASSERT_EQ(cl.visible_entity_count, 1);
    EXPECT_EQ(cl.visible_entities[0], e);
}

// A move of 100 still slides, to 50 at the half; one of 100.5 is taken as a teleport, in either
// direction, and also asks for the movement blend to start afresh. With the setting on, a stepping
// entity goes straight to 50 because the renderer does the smoothing.
INSTANTIATE_TEST_SUITE_P(Movement, RelinkTest,
                         testing::Values(MoveCase{"Slides", 0, 50, 25, false},
                                         MoveCase{"JustUnderTheJump", 0, 100, 50, false},
                                         MoveCase{"Teleports", 0, 100.5f, 100.5f, true},
                                         MoveCase{"TeleportsBack", 0, -101, -101, true},
                                         MoveCase{"SteppingSlidesWithoutTheSetting", 0, 50, 25, false, 0, true},
                                         MoveCase{"SteppingIsLeftToTheRenderer", 0, 50, 50, false, 1, true},
                                         MoveCase{"OthersSlideWithTheSetting", 0, 50, 25, false, 1, false}));

// Covers what relinking adds to an entity besides its movement: the turning and bobbing of items,
// and the pose resets that keep a muzzle flash frame from being blended.
struct RelinkEffectCase {
    const char *name;
    int effects, model_flags;
    float bobbing, lerpmodels;
    int entity;                 // the view entity is 4
    float rise;                 // added to the origin's height
    int entity_flags, gun_flags;  // pose-reset flags set on the entity and on the gun
    friend void PrintTo(const RelinkEffectCase &c, std::ostream *out) { *out << c.name; }
};

class RelinkEffectTest : public EntityTest, public testing::WithParamInterface<RelinkEffectCase> {
protected:
    void SetUp() override {
        EntityTest::SetUp();
        Cvar_RegisterVariable(&cl_item_bobbing);
        Cvar_RegisterVariable(&r_lerpmodels);
    }
    void TearDown() override {
        Cvar_SetDirect(&cl_item_bobbing, "0");
        Cvar_SetDirect(&r_lerpmodels, "0");
        EntityTest::TearDown();
    }
};

// Only these two bits are compared; other interpolation flags may change without failing the test.
constexpr int kPoseResets = ENT_LERP_RESET_POSE | ENT_LERP_RESET_POSE_NEXT;

TEST_P(RelinkEffectTest, RotationBobbingAndTheFlashFrame) {
    const RelinkEffectCase &c = GetParam();
    Cvar_SetDirectNumber(&cl_item_bobbing, c.bobbing);
    Cvar_SetDirectNumber(&r_lerpmodels, c.lerpmodels);
    cl.server_times[0] = cl.time = 0.45;  // the rotation is 45 degrees, where the bob is at its top
    cl.view_entity_number = 4;
    fake_models[1].flags = c.model_flags;
    cl_entity *e = CL_EntityNum(c.entity);
    e->model = &fake_models[1];
    e->msg_time = cl.server_times[0];
    // Both origins are the same, so any change of height comes from the bobbing.
    e->msg_origins[0][2] = e->msg_origins[1][2] = 10;
    e->effects = c.effects;
    // The flags of the entity and of the gun start empty, so those found afterwards were set by
    // this relink.
    e->lerp_flags = 0;
    cl.view_model_entity.lerp_flags = 0;
    CL_RelinkEntities(1);
    EXPECT_NEAR(e->origin[2], 10 + c.rise, 1e-3);
    if (c.model_flags & 0x8) {
        EXPECT_NEAR(e->angles[1], 45, 0.01);
    }
    EXPECT_EQ(e->lerp_flags & kPoseResets, c.entity_flags);
    EXPECT_EQ(cl.view_model_entity.lerp_flags & kPoseResets, c.gun_flags);
}

// Bobbing needs both the setting and a model with flag 0x8. With r_lerpmodels at 1 a flash resets
// the pose of the entity that fires, or of the gun when that is the view entity, 4; at 2 neither
// is reset.
INSTANTIATE_TEST_SUITE_P(
    Relink, RelinkEffectTest,
    testing::Values(RelinkEffectCase{"RotatingItemStill", 0, 0x8, 0, 0, 3, 0, 0, 0},
                    RelinkEffectCase{"RotatingItemBobs", 0, 0x8, 1, 0, 3, 10, 0, 0},
                    RelinkEffectCase{"OnlyRotatingModelsBob", 0, 0, 1, 0, 3, 0, 0, 0},
                    RelinkEffectCase{"FlashFrameShownAsItIs", 0x02, 0, 0, 1, 3, 0, kPoseResets, 0},
                    RelinkEffectCase{"ThePlayersFlashResetsTheGun", 0x02, 0, 0, 1, 4, 0, 0, kPoseResets},
                    RelinkEffectCase{"BlendedThroughWhenAsked", 0x02, 0, 0, 2, 3, 0, 0, 0}));

TEST_F(EntityTest, AnEntityAbsentFromTheLatestMessageIsNotDrawn) {
    cl.server_times[0] = 2.0;
    cl_entity *e = CL_EntityNum(3);
    e->model = &fake_models[1];
    // Older than the latest message at 2.0, so relinking takes the model away and leaves the
    // entity out of the visible list.
    e->msg_time = 1.9;
    CL_RelinkEntities(1);
    EXPECT_EQ(e->model, nullptr);
    EXPECT_EQ(cl.visible_entity_count, 0);
}

TEST_F(EntityTest, TheViewEntityLightsButIsNotDrawn) {
    cl.server_times[0] = 2.0;
    cl.time = 2.0;
    cl.view_entity_number = 4;
    // Entity 4 is left out as the view entity and 5 because of its effect bit, so the visible list
    // stays empty for two separate reasons.
    for (int number : {4, 5}) {
        cl_entity *e = CL_EntityNum(number);
        e->model = &fake_models[1];
        e->msg_time = 2.0;
        e->msg_origins[0][2] = e->msg_origins[1][2] = 10;
        e->effects = number == 4 ? 0x04 : 0x10;  // a bright light; an entity not drawn
    }
    CL_RelinkEntities(1);
    EXPECT_EQ(cl.visible_entity_count, 0);
    EXPECT_EQ(cl.dlights[0].key, 4);
    // The light stands 16 units above the entity's origin: 10 + 16 = 26. Its key is the entity's
    // number, which ties it to entity 4 although that entity is not drawn.
    EXPECT_FLOAT_EQ(cl.dlights[0].origin[2], 26);
    EXPECT_GE(cl.dlights[0].radius, 400);
}

}  // namespace
