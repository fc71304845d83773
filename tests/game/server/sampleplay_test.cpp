// Game tests: the sample game's start map on a dedicated server, played by a client through the loopback
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "game/server/svframe.h"
#include "game/world/world.h"
#include "tests/game/server/svclient_fixture.h"

namespace {

// The sample's own pak as the game folder; the player starts at (384, 288, 40) looking west.
class SamplePlayTest : public ServerClientTest {
protected:
    std::vector<std::pair<std::string, std::string>> GameFiles() override {
        return {{"pak0.pak", std::string(PELL_BINARY_DIR) + "/sample/ul1/pak0.pak"}};
    }
    const char *MapName() override { return "start"; }

    // One server frame of 0.05 s after the client sent this move; what the server sends back
    // is taken off the loopback and dropped.
    void Frame(short forward, int buttons = 0, float yaw = 180) {
        std::string move("\3", 1);
        const float time = static_cast<float>(sv.time);
        move.append(reinterpret_cast<const char *>(&time), 4);
        const uint16_t angles[3] = {0, static_cast<uint16_t>(yaw * 65536 / 360), 0};
        const short moves[3] = {forward, 0, 0};
        move.append(reinterpret_cast<const char *>(angles), 6);
        move.append(reinterpret_cast<const char *>(moves), 6);
        move += static_cast<char>(buttons);
        move += '\0';
        std::vector<uint8_t> data(move.begin(), move.end());
        sizebuf message = {0, 0, data.data(), static_cast<int>(data.size()), static_cast<int>(data.size())};
        ASSERT_EQ(NET_SendUnreliable(client_end, &message), 1);
        SV_RunFrame(0.05);
        while (NET_GetMessage(client_end) > 0) {
        }
    }
    edict_fields *Player() { return ED_Fields(slot->entity); }
    bool OnGround() { return SV_FieldInt(Player()->flags) & FL_ONGROUND; }
};

TEST_F(SamplePlayTest, ThePlayerWalksForASecondThenJumpsAndLands) {
    is_dedicated_server = 1;
    SignOn();
    edict_fields *v = Player();
    EXPECT_NEAR(v->origin[0], 384, 0.01) << "at the start point";
    EXPECT_NEAR(v->origin[1], 288, 0.01);
    for (int i = 0; i < 10; i++)
        Frame(0);
    ASSERT_TRUE(OnGround()) << "it fell onto the floor";
    EXPECT_NEAR(v->origin[2], 24, 0.05);

    // Forward at 200 from rest: 100, 180, then 200 a frame as friction and acceleration meet.
    const float start[3] = {v->origin[0], v->origin[1], v->origin[2]};
    for (int i = 0; i < 20; i++)
        Frame(200);
    EXPECT_NEAR(start[0] - v->origin[0], 0.05f * (100 + 180 + 18 * 200), 0.5) << "westward";
    EXPECT_NEAR(v->origin[1], start[1], 0.01);
    EXPECT_NEAR(v->origin[2], 24, 0.05) << "on the floor all the way";
    EXPECT_TRUE(OnGround());

    Frame(0, 2);
    EXPECT_FALSE(OnGround()) << "the jump leaves the ground";
    float highest = v->origin[2];
    for (int i = 0; i < 30; i++) {
        Frame(0);
        highest = std::max(highest, v->origin[2]);
    }
    EXPECT_GT(highest, 24 + 35) << "a jump of 270 at gravity 800 rises about 40 in frames of 0.05 s";
    EXPECT_TRUE(OnGround()) << "and lands";
    EXPECT_NEAR(v->origin[2], 24, 0.05);
    is_dedicated_server = 0;
}

}  // namespace

namespace {

// The hall: a door (a pusher) across the passage east of x 624, its trigger just before it.
class SampleDoorTest : public SamplePlayTest {
protected:
    const char *MapName() override { return "hall"; }
    static edict *FindClass(const char *name) {
        for (int i = 1; i < sv.num_edicts; i++)
            if (!EDICT_NUM(i)->free && std::strcmp(PR_GetString(ED_Fields(EDICT_NUM(i))->classname), name) == 0)
                return EDICT_NUM(i);
        return nullptr;
    }
};

TEST_F(SampleDoorTest, TheTriggerOpensTheDoorAndFlickersTheLight) {
    is_dedicated_server = 1;
    SignOn();
    edict *door = FindClass("func_door");
    edict *trigger = FindClass("trigger_once");
    ASSERT_NE(door, nullptr);
    ASSERT_NE(trigger, nullptr);
    EXPECT_NE(ED_Fields(trigger)->touch, 0);
    const float door_z = ED_Fields(door)->origin[2];

    edict_fields *v = Player();
    v->origin[0] = 520;
    v->origin[1] = 256;
    SV_AreaLinkEdict(slot->entity, 0);
    for (int i = 0; i < 10; i++)
        Frame(200, 0, 0);  // east, into the trigger and up to the door
    EXPECT_EQ(ED_Fields(trigger)->touch, 0) << "the trigger has worked once";
    ASSERT_NE(sv.lightstyles[0], nullptr);
    EXPECT_STREQ(sv.lightstyles[0], "mmamammmmammamamaaamammma");
    for (int i = 0; i < 30; i++)
        Frame(0, 0, 0);
    EXPECT_NEAR(ED_Fields(door)->origin[2] - door_z, 120, 6) << "it rose at 100 a second for 1.2 s";
    is_dedicated_server = 0;
}

}  // namespace

namespace {

// Slime hurts a point a physics frame, never below 1; plain floor does not.
TEST_F(SampleDoorTest, SlimeHurtsThePlayerDownToOneHealth) {
    is_dedicated_server = 1;
    SignOn();
    edict_fields *v = Player();
    EXPECT_EQ(v->health, 100);
    for (int i = 0; i < 5; i++)
        Frame(0);
    EXPECT_EQ(v->health, 100) << "dry ground does no harm";
    v->origin[0] = v->origin[1] = 128;
    v->origin[2] = -20;
    SV_AreaLinkEdict(slot->entity, 0);
    for (int i = 0; i < 10; i++)
        Frame(0);
    EXPECT_LT(v->health, 100);
    EXPECT_GT(v->health, 85);
    EXPECT_EQ(v->damage_taken, 0) << "the damage went out to the client";
    v->health = 1;
    Frame(0);
    EXPECT_EQ(v->health, 1);
    is_dedicated_server = 0;
}

}  // namespace
