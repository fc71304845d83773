// Game tests: what each client is sent: visibility, the update filters, update bits and the player state
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/host.h"
#include "game/server/entityupdates.h"
#include "game/models/model.h"
#include "tests/game/server/message_decoder.h"
#include "tests/game/world/world_fixture.h"

namespace {

// Two rooms that cannot see each other, the west one with a pillar in it.
const float rooms_bounds[2][3] = {{-64, -64, -64}, {1088, 576, 320}};
// The dividing wall fills x 480 to 544 over the full depth and height, leaving no gap between the
// west room (x 0 to 480) and the east room (x 544 to 1024). The pillar also reaches from floor to
// ceiling, so nothing can be seen over it.
const std::vector<MapBox> rooms_boxes = {
    {{-64, -64, -64}, {1088, 576, 0}, "solid"},    // floor
    {{-64, -64, 256}, {1088, 576, 320}, "solid"},  // ceiling
    {{-64, -64, 0}, {0, 576, 256}, "solid"},
    {{1024, -64, 0}, {1088, 576, 256}, "solid"},
    {{0, -64, 0}, {1024, 0, 256}, "solid"},
    {{0, 512, 0}, {1024, 576, 256}, "solid"},
    {{480, 0, 0}, {544, 512, 256}, "solid"},  // the dividing wall
    {{200, 200, 0}, {264, 264, 256}, "solid"},  // the pillar
};

// The map is built on first use and then shared by all the tests. The static pointer keeps the
// folder alive, so the returned path stays valid until the program ends.
const std::string &TwoRooms() {
    static std::unique_ptr<TempDir> folder;
    if (!folder) {
        folder = std::make_unique<TempDir>();
        std::string description = MapDescription("rooms", rooms_bounds, rooms_boxes);
        // 13 is the length of the text being replaced, "vis": "none" with its quotes. If the
        // description lacked that text, replace would throw instead of leaving the map without
        // visibility data.
        description.replace(description.find("\"vis\": \"none\""), 13, "\"vis\": \"connected\"");
        MakeMap(folder->path(), "rooms", description, "29");
    }
    return folder->path();
}

// Sets up a small server in the two-room map, with entity 1 as the viewer, and decodes what the
// server writes for it. Each test has to call Start first, since the viewer, the message buffer
// and the saved settings come from there and TearDown reads those settings back. Place and Thing
// put entities in the rooms; Updates and Sent write one message and give its contents.
class EntityUpdateTest : public WorldTest {
protected:
    void Start(int protocol = PROTOCOL_EXTENDED, int max_edicts = 64, const std::string &extra = "") {
        StartWorld(TwoRooms(), "rooms", protocol, max_edicts, extra);
        // The server only points into this vector, so it must not be resized while the world is
        // running.
        slots.assign(2, client_slot{});
        svs.clients = slots.data();
        svs.max_players = svs.slot_count = 2;
        // Counts the two client entities as in use, so entities made by Thing get numbers after
        // them.
        sv.num_edicts = 3;  // the world and the two client entities
        viewer = EDICT_NUM(1);
        Place(viewer, {100, 100, 24});
        ED_Fields(viewer)->view_offset[2] = 22;
        gibs = model{};
        gibs.flags = MODEL_GIB;
        // Model index 3 now means a gib; a test turns an entity into one by setting that index.
        sv.models[3] = &gibs;
        // Kept in the order in which TearDown puts them back; the settings are global and would
        // otherwise leak into later tests.
        saved = {sv_novis.value, sv_cullentities.value, sv_filter_gibs.value, sv_full_invisibility.value};
        message_area.assign(8192, 0);
        message = sizebuf{0, 0, message_area.data(), static_cast<int>(message_area.size()), 0};
    }
    void TearDown() override {
        sv_novis.value = saved[0], sv_cullentities.value = saved[1];
        sv_filter_gibs.value = saved[2], sv_full_invisibility.value = saved[3];
        WorldTest::TearDown();
    }

    static void Place(edict *entity, std::vector<float> origin) {
        edict_fields *v = ED_Fields(entity);
        for (int i = 0; i < 3; i++) {
            v->origin[i] = origin[i];
            v->mins[i] = i == 2 ? -24 : -16;
            v->maxs[i] = i == 2 ? 32 : 16;
        }
        v->solid = SOLID_SLIDE_BOX;
        // A model index and a model name are both needed for an entity to be sent, so a test can
        // hide one by clearing either.
        v->modelindex = 1;
        v->model = PR_RegisterEngineString("progs/thing.mdl");
        // Linking comes last because it works from the origin, box and solidity set above; it also
        // records the leafs the entity touches, which the visibility check relies on.
        SV_AreaLinkEdict(entity, 0);
    }
    edict *Thing(std::vector<float> origin) {
        edict *entity = ED_Alloc();
        Place(entity, origin);
        return entity;
    }

    // The entity numbers of the updates written for the viewer.
    std::vector<DecodedUpdate> Updates() {
        // Rewinds the buffer, so each call decodes only the message it has just written.
        message.current_size = 0;
        SV_WriteEntityUpdates(viewer, &message);
        MessageReader in(message.data, message.current_size);
        std::vector<DecodedUpdate> updates;
        // Also stops on a bad read, as a broken message might never come to its exact end.
        while (!in.AtEnd() && !in.bad)
            updates.push_back(ReadEntityUpdate(in, sv.protocol));
        EXPECT_FALSE(in.bad);
        return updates;
    }
    std::vector<int> Sent() {
        std::vector<int> numbers;
        for (const DecodedUpdate &u : Updates())
            numbers.push_back(u.entity);
        return numbers;
    }
    static bool Has(const std::vector<int> &numbers, int n) {
        return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
    }

    std::vector<client_slot> slots;
    edict *viewer = nullptr;
    model gibs{};
    std::vector<float> saved;
    std::vector<uint8_t> message_area;
    sizebuf message{};
};

TEST_F(EntityUpdateTest, VisibilityDecidesWhatIsSent) {
    Start();
    edict *near = Thing({400, 100, 24});
    edict *far = Thing({800, 100, 24});
    edict *no_model = Thing({400, 300, 24});
    ED_Fields(no_model)->modelindex = 0;
    edict *empty_name = Thing({400, 400, 24});
    ED_Fields(empty_name)->model = 0;

    sv_novis.value = 0;
    std::vector<int> sent = Sent();
    EXPECT_TRUE(Has(sent, 1)) << "the viewer itself";
    EXPECT_TRUE(Has(sent, NUM_FOR_EDICT(near)));
    EXPECT_FALSE(Has(sent, NUM_FOR_EDICT(far))) << "behind the dividing wall";
    EXPECT_FALSE(Has(sent, NUM_FOR_EDICT(no_model)));
    EXPECT_FALSE(Has(sent, NUM_FOR_EDICT(empty_name)));

    sv_novis.value = 1;
    EXPECT_TRUE(Has(Sent(), NUM_FOR_EDICT(far)));

    // More leafs than an entity records: always sent.
    sv_novis.value = 0;
    // The entity's leaf list cannot hold them all, so hiding it on the strength of that list could
    // be wrong.
    far->num_leafs = EDICT_MAX_LEAFS + 1;
    EXPECT_TRUE(Has(Sent(), NUM_FOR_EDICT(far)));
}

TEST_F(EntityUpdateTest, LineOfSightCullsPlayersOrEveryoneAndNeverPushers) {
    struct Case {
        float cull;
        bool player_sent, monster_sent, pusher_sent;
    } cases[] = {
        {0, true, true, true},
        {1, false, true, true},
        {2, false, false, true},
    };
    Start();
    edict *player = EDICT_NUM(2);
    // The viewer stands at (100, 100), so the straight line to (400, 400) runs through the pillar
    // at 200 to 264 on both axes. The monster and the pusher are placed on the same diagonal.
    Place(player, {400, 400, 24});  // the pillar stands between
    edict *monster = Thing({420, 420, 24});
    edict *pusher = Thing({440, 440, 24});
    // Movetype 7 is a pusher, the kind that must be sent under each setting.
    ED_Fields(pusher)->movetype = 7;
    // Turns off the check by leafs, so only the line of sight can hold an entity back.
    sv_novis.value = 1;
    for (const Case &c : cases) {
        sv_cullentities.value = c.cull;
        const std::vector<int> sent = Sent();
        EXPECT_EQ(Has(sent, 2), c.player_sent) << c.cull;
        EXPECT_EQ(Has(sent, NUM_FOR_EDICT(monster)), c.monster_sent) << c.cull;
        EXPECT_EQ(Has(sent, NUM_FOR_EDICT(pusher)), c.pusher_sent) << c.cull;
    }
    // A player in the open is seen.
    sv_cullentities.value = 1;
    // The line now runs along y = 100, clear of the pillar, which starts at y = 200.
    Place(player, {400, 100, 24});
    EXPECT_TRUE(Has(Sent(), 2));
}

TEST_F(EntityUpdateTest, GibsAndTransparentEntitiesAreNotSent) {
    // The progs must declare the alpha field, as the writes below find its place through
    // progs.optional.alpha.
    Start(PROTOCOL_EXTENDED, 64, "field float alpha\n");
    edict *gib = Thing({400, 100, 24});
    ED_Fields(gib)->modelindex = 3;
    edict *ghost = Thing({400, 200, 24});
    *reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(ED_Fields(ghost)) + progs.optional.alpha) = 0.0001f;
    edict *glass = Thing({400, 300, 24});
    *reinterpret_cast<float *>(reinterpret_cast<uint8_t *>(ED_Fields(glass)) + progs.optional.alpha) = 0.5f;

    sv_novis.value = 1;
    sv_filter_gibs.value = 0;
    std::vector<DecodedUpdate> updates = Updates();
    // Captures the vector by reference, so after the second Updates call it searches the new list.
    auto find = [&](edict *e) {
        return std::find_if(updates.begin(), updates.end(),
                            [&](const DecodedUpdate &u) { return u.entity == NUM_FOR_EDICT(e); });
    };
    EXPECT_NE(find(gib), updates.end());
    EXPECT_EQ(find(ghost), updates.end()) << "alpha 1 without effects";
    ASSERT_NE(find(glass), updates.end());
    // Alpha travels as one byte: 0.5 arrives as 128, while the ghost's 0.0001 comes down to 1,
    // which counts as invisible.
    EXPECT_EQ(find(glass)->alpha, 128);
    EXPECT_TRUE(find(glass)->bits & 0x10000);

    sv_filter_gibs.value = 1;
    updates = Updates();
    EXPECT_EQ(find(gib), updates.end());
}

TEST_F(EntityUpdateTest, UpdateBitsUnderEachProtocol) {
    struct Case {
        int protocol;
        bool high_frame;  // the frame's high byte travels
    } cases[] = {{PROTOCOL_BASE, false}, {PROTOCOL_EXTENDED, true}, {PROTOCOL_ROTATING, true}};
    for (const Case &c : cases) {
        Start(c.protocol, 400);
        // Pushes the new entity's number past 255, so it no longer fits one byte. The entities in
        // between have no model, which leaves just the viewer and the new one in the message.
        sv.num_edicts = 300;  // entities without models between
        edict *thing = Thing({400, 100, 24});
        ASSERT_GT(NUM_FOR_EDICT(thing), 255);
        edict_fields *v = ED_Fields(thing);
        v->frame = 300;
        v->angles[1] = 90;
        v->movetype = 4;
        // The baseline decides what is sent: x differs by 0.05 and is left out, y differs by 10
        // and is sent.
        thing->baseline.origin[0] = 400.05f;  // within 0.1: not sent
        thing->baseline.origin[1] = 90;
        thing->baseline.origin[2] = 24;
        thing->send_interval = 1;
        // The next think lies 0.05 seconds ahead; in 255ths of a second that is 12.75, which
        // rounds to the 13 expected below.
        v->next_think = static_cast<float>(sv.time + 0.05);
        sv_novis.value = 1;

        const std::vector<DecodedUpdate> updates = Updates();
        ASSERT_EQ(updates.size(), 2u) << c.protocol;
        const DecodedUpdate &u = updates[1];
        EXPECT_EQ(u.entity, NUM_FOR_EDICT(thing));
        EXPECT_TRUE(u.bits & 0x4000) << "long entity number";
        EXPECT_FALSE(u.bits & 0x2) << "x moved less than 0.1";
        EXPECT_TRUE(u.bits & 0x4);
        EXPECT_TRUE(u.bits & 0x10);
        EXPECT_TRUE(u.bits & 0x20) << "a stepping monster";
        EXPECT_NEAR(u.origin[1], 100, 0.2);
        // An angle sent as one byte moves in steps of 360 / 256, about 1.4 degrees, hence the wide
        // tolerance.
        EXPECT_NEAR(u.angles[1], 90, 1.5);
        // Without the high byte only 300 & 0xFF = 44 arrives.
        EXPECT_EQ(u.frame, c.high_frame ? 300 : 300 & 0xFF);
        EXPECT_EQ((u.bits & 0x80000) != 0, c.high_frame);
        if (c.high_frame) {
            EXPECT_EQ(u.interval, 13);
        }
        // Takes the world down by hand so the next protocol starts afresh. SetUp must follow,
        // because the framework runs TearDown once more after the test.
        TearDown();
        SetUp();
    }
}

TEST_F(EntityUpdateTest, FullDatagramStopsAndTellsAtMostEveryThreeSeconds) {
    Start();
    for (int i = 0; i < 40; i++)
        Thing({300, 60 + 10.0f * i, 24});
    sv_novis.value = 1;
    message.maximum_size = 100;
    // With the last notice at 0 and the clock at 50, the first overflow is due to be reported at
    // once.
    sv_update_stats.overflow_notice_time = 0;
    host_clock = 50;
    auto notices = [] {
        const std::string text = TestConsole_Text();
        int count = 0;
        for (size_t at = text.find("Packet overflow!"); at != std::string::npos;
             at = text.find("Packet overflow!", at + 1))
            count++;
        return count;
    };
    TestConsole_Clear();
    Updates();
    // Writing stops once less than 23 bytes may be left, so at least 77 of the 100 must be used.
    EXPECT_GE(message.current_size + 23, 100) << "filled up to the room of one update";
    EXPECT_LE(message.current_size, 100);
    Updates();
    host_clock = 52;
    Updates();
    // Three messages overflowed, two at 50 and one at 52, but only the first was reported. The one
    // at 53.5 comes more than three seconds later and is reported again.
    EXPECT_EQ(notices(), 1);
    host_clock = 53.5;
    Updates();
    EXPECT_EQ(notices(), 2);
}

TEST_F(EntityUpdateTest, FatSetOfTheLargestMapStaysInItsBuffer) {
    Start();
    const int leafs = sv.worldmodel->leaf_count;
    sv.worldmodel->leaf_count = 65535;  // the loader's limit; the rows stay the map's own
    // Fills the buffer with a value other than 0, so that a zero in the last byte can only come
    // from the clearing.
    std::memset(fat_visibility, 0xAB, sizeof fat_visibility);
    // The viewer's eye: its origin height of 24 plus the view offset of 22.
    const float eye[3] = {100, 100, 46};
    SV_BuildFatVisibility(eye);
    // The true count is put back before the checks, so the rest of the test and the teardown see
    // the real map.
    sv.worldmodel->leaf_count = leafs;
    // 65566 / 8 gives 8195 bytes.
    EXPECT_EQ(sizeof fat_visibility, (65535u + 31) / 8);
    EXPECT_EQ(fat_visibility[sizeof fat_visibility - 1], 0) << "the whole set was cleared";
}

TEST_F(EntityUpdateTest, PlayerStateCarriesDamageAnglesItemsAndTheFade) {
    Start();
    edict_fields *v = ED_Fields(viewer);
    v->damage_taken = 12;
    v->damage_saved = 3;
    v->damage_inflictor = 0;
    v->fix_angle = 1;
    v->angles[1] = 90;
    v->items = 4 | 1;
    v->health = 100;
    PR_Globals()->server_flags = 3;
    slots[0].spawn_protection_time = sv.time + 5;

    message.current_size = 0;
    SV_WritePlayerState(viewer, &message);
    MessageReader in(message.data, message.current_size);
    EXPECT_EQ(in.Byte(), 19);  // damage
    // The damage message carries the saved amount before the taken one, then three coordinates,
    // which must be read to reach the next message.
    EXPECT_EQ(in.Byte(), 3);
    EXPECT_EQ(in.Byte(), 12);
    for (int i = 0; i < 3; i++)
        in.Coord();
    EXPECT_EQ(in.Byte(), 10);  // set angle
    in.Angle();
    // The middle one of the three angles is the yaw set above; the other two are read only to move
    // on.
    EXPECT_NEAR(in.Angle(), 90, 1.5);
    in.Angle();
    const DecodedPlayerState state = ReadPlayerState(in, sv.protocol);
    EXPECT_TRUE(in.AtEnd());
    // The server flags share the items number, in the bits from 28 up: 5 | (3 << 28) is
    // 0x30000005.
    EXPECT_EQ(state.items, 5 | (3 << 28));
    EXPECT_EQ(state.health, 100);
    EXPECT_EQ(state.weapon_alpha, 3) << "the fade starts nearly invisible";
    // Writing the state clears both fields, so the same damage or turn is not sent again with the
    // next message.
    EXPECT_EQ(v->damage_taken, 0);
    EXPECT_EQ(v->fix_angle, 0);

    struct FadeCase {
        double ahead;
        // The value stays at 3 at the start, even with 4.96 of the 5 seconds left, passes 128
        // halfway and reaches the full 255 when the protection ends.
        int alpha;
    } fades[] = {{5, 3}, {5 * (1 - 1.0 / 128), 3}, {2.5, 128}, {0, 255}};
    for (const FadeCase &f : fades)
        EXPECT_EQ(SV_ProtectionAlpha(sv.time + f.ahead), f.alpha) << f.ahead;
}

}  // namespace
