// Tests of the client's records: dynamic-light slots, colour translations and the entity listing
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client_fixture.h"
#include "game/models/model.h"

namespace {

TEST_F(ClientTest, DynamicLightsReuseByKeyThenByDeathThenSlotZero) {
    cl.time = 10;
    for (dynamic_light &light : cl.dlights)
        light.die_time = 20;  // all alive
    cl.dlights[5].key = 9;
    EXPECT_EQ(CL_TakeDynamicLight(9), &cl.dlights[5]);
    cl.dlights[5].die_time = 20;  // taking zeroes the slot
    EXPECT_EQ(CL_TakeDynamicLight(0), &cl.dlights[0]);  // none dead: slot 0
    cl.dlights[0].die_time = 20;
    cl.dlights[7].die_time = 5;
    EXPECT_EQ(CL_TakeDynamicLight(3), &cl.dlights[7]);  // no key match: the first dead one
    // Key 0 never matches: the second key-0 light does not replace the first.
    cl.dlights[7].die_time = 20;
    cl.dlights[8].die_time = 5;
    cl.dlights[9].die_time = 5;
    dynamic_light *first = CL_TakeDynamicLight(0);
    first->die_time = 20;
    EXPECT_NE(CL_TakeDynamicLight(0), first);
}

TEST_F(ClientTest, LightsFadeByTheMagnitudeOfTheFrame) {
    cl.time = 10;
    cl.old_time = 10.5;  // a reverse demo runs the clock backwards
    cl.dlights[0] = {{0, 0, 0}, {0, 0, 0}, 100, 11, 40, 0, 0};
    cl.dlights[1] = {{0, 0, 0}, {0, 0, 0}, 10, 11, 40, 0, 0};
    cl.dlights[2] = {{0, 0, 0}, {0, 0, 0}, 100, 9, 40, 0, 0};  // dead: untouched
    CL_FadeDynamicLights();
    EXPECT_FLOAT_EQ(cl.dlights[0].radius, 80);
    EXPECT_FLOAT_EQ(cl.dlights[1].radius, 0);
    EXPECT_FLOAT_EQ(cl.dlights[2].radius, 100);
}

TEST_F(ClientTest, TranslationsShiftTheShirtAndTrouserRows) {
    cl.scores[2].colors = 0x93;  // top 9 (reversed ramp), bottom 3
    CL_NewTranslation(2);
    const uint8_t *row = cl.scores[2].translations + 5 * 256;
    EXPECT_EQ(row[16], 0x90 + 15);
    EXPECT_EQ(row[31], 0x90);
    EXPECT_EQ(row[96], 0x30);
    EXPECT_EQ(row[111], 0x3F);
    EXPECT_EQ(row[200], 200);
    EXPECT_EQ(HostErrorOf([] { CL_NewTranslation(4); }), "CL_NewTranslation: slot > cl.maxclients");
}

TEST_F(ClientTest, EntitiesListsUsedNumbers) {
    cl_entities = nullptr;
    cl.entity_count = 0;
    Cmd_RunLine("entities", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(TestConsole_Text(), "");
    CL_ClearState(PROTOCOL_BASE);
    static model world = {};
    std::strcpy(world.name, "maps/start.bsp");
    cl_entity *e = CL_EntityNum(1);
    e->model = &world;
    e->frame = 2;
    e->origin[0] = 1.5f;
    TestConsole_Clear();
    Cmd_RunLine("entities", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(TestConsole_Text(), "  0:EMPTY\n  1:maps/start.bsp: 2  (  1.5,  0.0,  0.0) [  0.0   0.0   0.0]\n");
}

}  // namespace
