// Tests of the server's map spawn, its baselines, the sign-on of a client and the server's commands
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "client/localserver.h"
#include "client/screen.h"
#include "tests/game/server/spawn_fixture.h"

namespace {

// The entity numbers of the spawned room by class name (the first of each).
std::map<std::string, int> NumbersByClass() {
    // emplace leaves an existing key alone, so when two live entities share a class name the lower
    // number stays. Freed records are skipped, as their old class name may still be readable.
    std::map<std::string, int> numbers;
    for (int e = 0; e < sv.num_edicts; e++) {
        edict *entity = EDICT_NUM(e);
        if (!entity->free)
            numbers.emplace(PR_GetString(ED_Fields(entity)->classname), e);
    }
    return numbers;
}

// Stops at the first null pointer or at MAX_PRECACHE. The empty name in entry 0 is a real pointer
// and is kept, so a position in the result equals the precache index.
std::vector<std::string> PrecacheList(const char *const *list) {
    std::vector<std::string> names;
    for (int i = 0; i < MAX_PRECACHE && list[i]; i++)
        names.emplace_back(list[i]);
    return names;
}

TEST_F(SpawnTest, TheRoomSpawnsItsEntitiesAndSettles) {
    ASSERT_TRUE(Spawn("spawnroom")) << TestConsole_Text();
    const std::string log = TestConsole_Text();

    size_t at = 0;
    // Each search starts where the previous line was found, so the lines must appear in this
    // order, though other output may lie between them.
    for (const char *line : {"SpawnServer: spawnroom\n", "Clearing memory\n", "Map patch check\n",
                             "No spawn function for:", "Server spawned.\n"}) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
        at = found;
    }

    EXPECT_EQ(sv.state, SERVER_ACTIVE);
    EXPECT_STREQ(sv.name, "spawnroom");
    EXPECT_STREQ(sv.model_name, "maps/spawnroom.bsp");
    // The clock starts at 1.0 and each settle frame adds 0.1, giving 1.2. The program's own
    // frames_run counter confirms that its frame function ran twice.
    EXPECT_DOUBLE_EQ(sv.time, 1.2) << "two settle frames of 0.1 s";
    EXPECT_EQ(Global("frames_run"), 2);
    EXPECT_DOUBLE_EQ(sv.next_autosave, 121);
    EXPECT_EQ(Global("things"), 1);
    EXPECT_STREQ(PR_GetString(PR_Globals()->map_name), "spawnroom");

    // Entry 0 is the empty name, entry 1 the world and entry 2 its brush model; the program's
    // models follow. The room's description writes modelindex 2, 3 and 4 by hand, so a change in
    // this order would give its door, lamp and torch the wrong models.
    EXPECT_EQ(PrecacheList(sv.model_precache),
              (std::vector<std::string>{"", "maps/spawnroom.bsp", "*1", "progs/player.mdl", "progs/torch.mdl"}));
    EXPECT_EQ(PrecacheList(sv.sound_precache), (std::vector<std::string>{"", "ambience/hum.wav"}));
    EXPECT_EQ(sv.models[1], sv.worldmodel);
    ASSERT_NE(sv.models[2], nullptr);
    EXPECT_STREQ(sv.models[2]->name, "*1");
    ASSERT_NE(sv.models[3], nullptr);
    EXPECT_EQ(sv.models[3]->type, MODEL_ALIAS);

    const edict_fields *world = ED_Fields(EDICT_NUM(0));
    EXPECT_EQ(world->modelindex, 1);
    EXPECT_STREQ(PR_GetString(world->model), "maps/spawnroom.bsp");
    EXPECT_EQ(world->movetype, 7);
    EXPECT_EQ(world->solid, 4);
    EXPECT_STREQ(PR_GetString(world->message), "Spawn Room");

    // The world, one client's entity, then the map's six blocks; the one without a spawn
    // function is freed at once, and the door after it takes its record.
    EXPECT_EQ(sv.num_edicts, 1 + 1 + 5);
    // Entity 0 is the world, so slot i owns entity i + 1.
    EXPECT_EQ(svs.clients[0].entity, EDICT_NUM(1));
    const std::map<std::string, int> numbers = NumbersByClass();
    for (const char *name : {"worldspawn", "info_player_start", "func_door", "light_torch", "lamp", "info_thing"})
        EXPECT_EQ(numbers.count(name), 1u) << name;
    EXPECT_EQ(numbers.count("no_such_class"), 0u);
    EXPECT_EQ(sv.map_entities, sv.worldmodel->entities) << "no patch row matched, so the text is the map's own";
}

TEST_F(SpawnTest, AMissingMapLeavesNoServerAndTheNextSpawnWorks) {
    // Set beforehand so that the check below can see the failed spawn clear it.
    screen_updates_suspended = 1;
    EXPECT_FALSE(Spawn("nosuch"));
    EXPECT_NE(TestConsole_Text().find("Couldn't spawn server maps/nosuch.bsp\n"), std::string::npos)
        << TestConsole_Text();
    EXPECT_EQ(screen_updates_suspended, 0) << "the loading screen ends";
    EXPECT_EQ(sv.edicts, nullptr);
    EXPECT_TRUE(Spawn("spawnroom")) << TestConsole_Text();
}

TEST_F(SpawnTest, LevelNamesThatCouldCarryASecondCommandAreRefused) {
    ASSERT_TRUE(Spawn("spawnroom"));
    // Kept to show that a refused name leaves the entity array in place. An equal address alone
    // would be weak proof, since a new spawn could allocate at the same spot, so the loop also
    // checks that no "SpawnServer:" line was printed.
    const edict *entities = sv.edicts;
    for (const char *name : {"spawnroom;quit", "spawnroom\";quit", "spawnroom\nquit", "spawnroom\rquit", "\""}) {
        EXPECT_EQ(SV_CheckLevelName(name), 0) << name;
        // Spawn reports whether a map is running, not whether this call started one, so true here
        // means that the earlier level survived.
        EXPECT_TRUE(Spawn(name)) << "the running level is left alone";
        EXPECT_NE(TestConsole_Text().find("Refused level name"), std::string::npos) << name;
        EXPECT_EQ(TestConsole_Text().find("SpawnServer:"), std::string::npos) << "no spawn began for " << name;
        EXPECT_STREQ(sv.name, "spawnroom");
        EXPECT_EQ(sv.edicts, entities);
    }
    // Dots, dashes, underscores, slashes and a single quote stay allowed; a slash lets a map lie
    // in a subfolder.
    for (const char *name : {"spawnroom", "e-1.2_x", "dm/arena'3"})
        EXPECT_EQ(SV_CheckLevelName(name), 1) << name;
}

// The map has the world and 256 submodels, 257 brush models in all. Protocol 15 stops the spawn
// with an error, while the extended protocol loads the same file.
TEST_F(SpawnTest, ProtocolFifteenCannotNameMoreThan256BrushModels) {
    sv_protocol = PROTOCOL_BASE;
    EXPECT_EQ(SpawnError("many"), "Too many models for protocol 15, limit 256");
    sv_protocol = PROTOCOL_EXTENDED;
    ASSERT_TRUE(Spawn("many")) << TestConsole_Text();
    // A submodel's precache index is its number plus one, because entry 0 is empty and entry 1 is
    // the world: "*256" lands at 257 and the program's first own model at 258.
    EXPECT_STREQ(sv.model_precache[257], "*256");
    ASSERT_NE(sv.models[257], nullptr);
    EXPECT_STREQ(sv.models[257]->name, "*256");
    EXPECT_STREQ(sv.model_precache[258], "progs/player.mdl");
}

TEST_F(SpawnTest, APlayerBaselineNeedsThePlayerModelPrecached) {
    ASSERT_TRUE(Spawn("spawnroom"));
    // An empty or null name gives index 0, the entry for no model, instead of the error that an
    // unknown name raises.
    EXPECT_EQ(SV_ModelIndex(""), 0);
    EXPECT_EQ(SV_ModelIndex(nullptr), 0);
    EXPECT_EQ(SV_ModelIndex("progs/torch.mdl"), 4);
    // Entry 3 held the player model. Overwriting it makes the lookup for the client's baseline
    // fail, although the map itself spawned normally.
    sv.model_precache[3] = "progs/other.mdl";
    // The spawn has already filled this buffer with baselines; emptying it lets the second writing
    // start as the first did.
    SZ_Reset(&sv.signon_buffer);
    EXPECT_EQ(SpawnErrorOf([] { SV_WriteBaselines(); }), "SV_ModelIndex: model progs/player.mdl not precached");
    EXPECT_FALSE(sv.active) << "the error shuts the server down";
}

TEST_F(SpawnTest, PrecachingIsOnlyForSpawnFunctions) {
    ASSERT_TRUE(Spawn("spawnroom"));
    // This global tells the program to precache from its frame function. It is set after the
    // spawn, so the settle frames have passed without it.
    SetGlobal("precache_late", 1);
    // SpawnErrorOf returns just the text of the last Host_Error line, here the general "Program
    // error". The detailed reason is printed separately, so the next check reads it from the
    // console.
    const std::string text = SpawnErrorOf([] { PR_ExecuteProgram(PR_Globals()->start_frame_func); });
    EXPECT_EQ(text, "Program error");
    EXPECT_NE(TestConsole_Text().find("PF_Precache_*: Precache can only be done in spawn functions"),
              std::string::npos)
        << TestConsole_Text();
}

// ---- The buffers and values the spawn takes

struct SizeCase {
    const char *name;
    // What the case sets before the spawn.
    int protocol, max_players, dedicated;
    // What the spawn must derive from it: the size in bytes of the two datagram buffers, the size
    // of the sign-on buffer, and the entity limit.
    int datagram, signon, max_edicts;
};

// GoogleTest finds this overload by argument lookup and prints the case name in place of raw
// bytes. The name is not part of the test's own name, so it may hold spaces.
void PrintTo(const SizeCase &c, std::ostream *out) {
    *out << c.name;
}

class SpawnSizeTest : public SpawnTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(SpawnSizeTest, BuffersAndEntitiesFollowTheProtocol) {
    const SizeCase &c = GetParam();
    sv_protocol = c.protocol;
    // The number of slots can exceed the number of players: 8 players use 16 slots. The entity
    // count checked at the end follows the players, not the slots.
    UseClientSlots(c.max_players, c.max_players > 1 ? 16 : 1);
    is_dedicated_server = c.dedicated;
    ASSERT_TRUE(Spawn("spawnroom")) << TestConsole_Text();
    EXPECT_EQ(sv.protocol, c.protocol);
    EXPECT_EQ(sv.server_datagram.maximum_size, c.datagram);
    EXPECT_EQ(sv.reliable_broadcast.maximum_size, c.datagram);
    EXPECT_EQ(max_datagram, c.datagram);
    EXPECT_EQ(sv.signon_buffer.maximum_size, c.signon);
    EXPECT_EQ(sv.max_edicts, c.max_edicts);
    EXPECT_EQ(sv.server_datagram.current_size, 0);
    EXPECT_EQ(sv.reliable_broadcast.current_size, 0);
    // One entity for each possible player, the world, and the five map entities that stay: 16
    // players give 22, a single player gives 7.
    EXPECT_EQ(sv.num_edicts, c.max_players + 1 + 5);
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, SpawnSizeTest,
    testing::Values(SizeCase{"single player 666", 666, 1, 0, 65527, 65534, 8192},
                    SizeCase{"dedicated single slot 666", 666, 1, 1, 1400, 65534, 8192},
                    SizeCase{"listen server 668", 668, 8, 0, 1400, 65534, 8192},
                    SizeCase{"single player 15", 15, 1, 0, 1024, 7998, 600},
                    SizeCase{"dedicated 15", 15, 16, 1, 1024, 7998, 600}));

TEST_F(SpawnTest, RulesAreTakenWhenTheMapSpawns) {
    const struct {
        float skill;
        int expected;
    } skills[] = {{1.4f, 1}, {1.5f, 2}, {2.6f, 3}, {9, 3}, {-3, 0}};
    for (const auto &c : skills) {
        Cvar_SetDirectNumber(&skill, c.skill);
        ASSERT_TRUE(Spawn("spawnroom"));
        EXPECT_EQ(sv.skill, c.expected) << c.skill;
        EXPECT_EQ(std::string(sv.hint_skill), std::to_string(c.expected));
    }
    // The cheat setting has three states: 1 allows everything, 0 turns both groups off, and -1
    // turns off the main group but leaves the minor one on.
    const struct {
        float cheats;
        int off, minor_off;
    } cheats[] = {{1, 0, 0}, {0, 1, 1}, {-1, 1, 0}};
    for (const auto &c : cheats) {
        Cvar_SetDirectNumber(&sv_cheats, c.cheats);
        ASSERT_TRUE(Spawn("spawnroom"));
        EXPECT_EQ(sv.cheats_off, c.off) << c.cheats;
        EXPECT_EQ(sv.minor_cheats_off, c.minor_off) << c.cheats;
    }
    Cvar_SetDirectNumber(&sv_gameplayfix_setmodelrealbox_ex, 0);
    ASSERT_TRUE(Spawn("spawnroom"));
    // The server keeps the inverse of the setting, so 0 in the setting gives 1 here.
    EXPECT_EQ(sv.model_box_fix_off, 1);
    EXPECT_STREQ(sv.hint_game, "ul1 ");
}

TEST_F(SpawnTest, CoopTurnsDeathmatchOffAndReachesTheProgram) {
    Cvar_SetDirectNumber(&deathmatch, 1);
    Cvar_SetDirectNumber(&coop, 1);
    ASSERT_TRUE(Spawn("spawnroom"));
    // With both modes set, coop wins, and the deathmatch setting itself is changed to 0, not just
    // the program's global.
    EXPECT_EQ(deathmatch.value, 0);
    EXPECT_EQ(PR_Globals()->coop, 1);
    EXPECT_EQ(PR_Globals()->deathmatch, 0);
    EXPECT_EQ(sv.coop_enhancements, 1);
    Cvar_SetDirectNumber(&sv_coop_enhancements, 0);
    ASSERT_TRUE(Spawn("spawnroom"));
    EXPECT_EQ(sv.coop_enhancements, 0);

    // Now the enhancements are asked for without coop. The setting stays 1, but the value the
    // server takes is 0.
    Cvar_SetDirectNumber(&coop, 0);
    Cvar_SetDirectNumber(&deathmatch, 2);
    Cvar_SetDirectNumber(&sv_coop_enhancements, 1);
    ASSERT_TRUE(Spawn("spawnroom"));
    EXPECT_EQ(PR_Globals()->deathmatch, 2);
    EXPECT_EQ(sv.coop_enhancements, 0) << "the program's own coop global is 0";
}

// A leading plus makes the setting an offset from the game port: "+10" gives 26000 + 10 = 26010,
// while "27500" is taken as it stands. A single player game that is not dedicated gets 0; a
// dedicated server with one slot still gets a port.
TEST_F(SpawnTest, TheFileServerPortHintFollowsTheGameKind) {
    const struct {
        const char *setting;
        float value;
        int max_players, dedicated;
        int port;
    } cases[] = {{"+10", 10, 8, 0, 26010}, {"+10", 10, 1, 0, 0}, {"+10", 10, 1, 1, 26010}, {"27500", 27500, 4, 0, 27500}};
    for (const auto &c : cases) {
        // Set as text because the plus sign carries meaning, which a number could not keep.
        Cvar_SetDirect(&sv_fileserver_port, c.setting);
        UseClientSlots(c.max_players, c.max_players > 1 ? 16 : 1);
        is_dedicated_server = c.dedicated;
        ASSERT_TRUE(Spawn("spawnroom"));
        EXPECT_EQ(sv.fileserver_port, c.port) << c.setting << " " << c.max_players << " " << c.dedicated;
        EXPECT_EQ(std::string(sv.hint_fileserver_port), std::to_string(c.port));
    }
}

// ---- The sign-on buffer and the server information, decoded

class SignOnTest : public SpawnTest, public testing::WithParamInterface<int> {};

TEST_P(SignOnTest, BaselinesDecodeEntityByEntity) {
    const int protocol = GetParam();
    const bool extended = protocol != 15;
    sv_protocol = protocol;
    // Four players in 16 slots: baselines are expected for entities 1 to 4, not for all slots.
    UseClientSlots(4, 16);
    ASSERT_TRUE(Spawn("spawnroom")) << TestConsole_Text();
    std::map<std::string, int> number = NumbersByClass();

    // One expected baseline. Code 22 is the plain message and 42 the extended one, whose bits tell
    // which fields take the wider form; an entity that needs none of them is sent as 22 in all
    // three protocols.
    struct Expected {
        int entity, code, bits, model, frame, colormap, skin, alpha;
        float origin[3], yaw;
    };
    std::vector<Expected> expected = {{0, 22, 0, 1, 0, 0, 0, 0, {0, 0, 0}, 0}};
    // Client entities get the player model, index 3, whatever their own fields say, and their
    // entity number as colormap.
    for (int e = 1; e <= 4; e++)
        expected.push_back({e, 22, 0, 3, 0, e, 0, 0, {0, 0, 0}, 0});
    expected.push_back({number["func_door"], 22, 0, 2, 0, 0, 0, 0, {0, 0, 0}, 0});
    // The torch has alpha 0.5, which travels as 128 with bit 4 set. Protocol 15 has no field for
    // it, so there the torch goes out as a plain baseline with alpha 0.
    expected.push_back({number["light_torch"], extended ? 42 : 22, extended ? 4 : 0, 4, 2, 0, 1, extended ? 128 : 0,
                        {200, 200, 64}, 45});
    // Frame 300 does not fit a byte. The extended form sends it as a short with bit 2 set;
    // protocol 15 falls back to frame 0 rather than the wrapped value 44.
    expected.push_back(
        {number["lamp"], extended ? 42 : 22, extended ? 2 : 0, 3, extended ? 300 : 0, 0, 0, 0, {300, 300, 64}, 0});
    // Baselines are written in order of entity number, and the numbers come from the spawned map,
    // so the expected rows are sorted before they are compared.
    std::sort(expected.begin(), expected.end(), [](const Expected &a, const Expected &b) { return a.entity < b.entity; });

    MessageReader in(sv.signon_buffer.data, sv.signon_buffer.current_size);
    // The reader moves through one continuous buffer, so a field of the wrong width in one
    // baseline would also shift all that follow.
    for (const Expected &x : expected) {
        SCOPED_TRACE("entity " + std::to_string(x.entity));
        const DecodedBaseline b = ReadBaseline(in);
        EXPECT_EQ(b.code, x.code);
        EXPECT_EQ(b.entity, x.entity);
        EXPECT_EQ(b.bits, x.bits);
        EXPECT_EQ(b.model, x.model);
        EXPECT_EQ(b.frame, x.frame);
        EXPECT_EQ(b.colormap, x.colormap);
        EXPECT_EQ(b.skin, x.skin);
        EXPECT_EQ(b.alpha, x.alpha);
        for (int i = 0; i < 3; i++)
            EXPECT_FLOAT_EQ(b.origin[i], x.origin[i]);
        // 45 degrees is exactly 32 steps of 360/256, so it survives even an angle sent as a single
        // byte.
        EXPECT_FLOAT_EQ(b.angles[1], x.yaw);
        // The server must keep what it sent, including the values reduced for protocol 15, because
        // later updates are expressed as differences from the baseline. For the lamp that means
        // frame 0 here too, not 300.
        const entity_baseline &kept = EDICT_NUM(x.entity)->baseline;
        EXPECT_EQ(kept.modelindex, x.model);
        EXPECT_EQ(kept.frame, x.frame);
        EXPECT_EQ(kept.alpha, x.alpha);
    }
    EXPECT_FALSE(in.bad);
    EXPECT_TRUE(in.AtEnd()) << "the thing without a model and the freed entity have no baseline";
}

TEST_P(SignOnTest, TheServerInformationDecodesMessageByMessage) {
    const int protocol = GetParam();
    sv_protocol = protocol;
    UseClientSlots(4, 16);
    ASSERT_TRUE(Spawn("spawnroom")) << TestConsole_Text();
    TestConsole_Clear();
    // Slot 2 owns entity 3, the same number that the set-view message further down must carry.
    const client_slot *client = Attach(2);

    EXPECT_EQ(client->active, 1);
    EXPECT_EQ(client->spawned, 0);
    EXPECT_EQ(client->send_signon, 1);
    EXPECT_STREQ(client->name, "unconnected");
    EXPECT_EQ(client->entity, EDICT_NUM(3));
    EXPECT_EQ(client->message.allow_overflow, 1);
    EXPECT_EQ(client->message.maximum_size, 65536);
    // The program's SetNewParms filled the first and the last of the sixteen parameters with
    // different values, which shows that the whole range is copied.
    EXPECT_EQ(client->spawn_parameters[0], 7) << "from SetNewParms";
    EXPECT_EQ(client->spawn_parameters[15], 8);

    MessageReader in(client->message.data, client->message.current_size);
    EXPECT_EQ(in.Byte(), svc_print);
    // The checksum is taken from the loaded program, so the expected text follows changes to the
    // program's source.
    EXPECT_EQ(in.String(), "\x02\nDurArizo Pell SDL 1.09 SERVER (" + std::to_string(progs.crc) + " CRC)\n");
    EXPECT_EQ(in.Byte(), svc_stufftext);
    // The game hint goes out ahead of the server information, and once more with the other hints
    // after it.
    EXPECT_EQ(in.String(), "//hint game ul1 \n");

    EXPECT_EQ(in.Byte(), svc_serverinfo);
    const DecodedServerInfo info = ReadServerInfo(in);
    EXPECT_EQ(info.protocol, protocol);
    EXPECT_EQ(info.max_clients, 4);
    EXPECT_EQ(info.game_type, 0);
    EXPECT_EQ(info.title, "Spawn Room");
    // The empty entry 0 is not sent, so the first name received belongs to index 1.
    EXPECT_EQ(info.models,
              (std::vector<std::string>{"maps/spawnroom.bsp", "*1", "progs/player.mdl", "progs/torch.mdl"}));
    EXPECT_EQ(info.sounds, (std::vector<std::string>{"ambience/hum.wav"}));

    // The world's "sounds" value, 7, is sent twice: as the track and as the track to loop.
    EXPECT_EQ(in.Byte(), svc_cdtrack);
    EXPECT_EQ(in.Byte(), 7);
    EXPECT_EQ(in.Byte(), 7);
    EXPECT_EQ(in.Byte(), svc_setview);
    EXPECT_EQ(in.Short(), 3);
    for (const char *hint : {"//hint game ul1 \n", "//hint skill 1\n", "//hint fileserver_port 26010\n"}) {
        EXPECT_EQ(in.Byte(), svc_stufftext);
        EXPECT_EQ(in.String(), hint);
    }
    // Closes the first sign-on stage; nothing may follow it in the message.
    EXPECT_EQ(in.Byte(), svc_signonnum);
    EXPECT_EQ(in.Byte(), 1);
    EXPECT_FALSE(in.bad);
    EXPECT_TRUE(in.AtEnd());
}

INSTANTIATE_TEST_SUITE_P(Protocols, SignOnTest, testing::Values(15, 666, 668),
                         [](const testing::TestParamInfo<int> &info) { return "Protocol" + std::to_string(info.param); });

TEST_F(SpawnTest, ADeathmatchServerSaysSoAndCutsALongTitle) {
    Cvar_SetDirectNumber(&deathmatch, 1);
    ASSERT_TRUE(Spawn("spawnroom"));
    char *title = nullptr;
    // The title is replaced after the spawn, so the long text is read when the client attaches. It
    // has 2999 characters and a terminator.
    ED_Fields(EDICT_NUM(0))->message = PR_AllocEngineString(3000, &title);
    std::memset(title, 'x', 2999);
    title[2999] = 0;
    client_slot *client = Attach(0);
    MessageReader in(client->message.data, client->message.current_size);
    // Steps over the version print and the game hint, each a code byte and a string, to reach the
    // server information.
    in.Byte();
    in.String();
    in.Byte();
    in.String();
    ASSERT_EQ(in.Byte(), svc_serverinfo);
    const DecodedServerInfo info = ReadServerInfo(in);
    EXPECT_EQ(info.game_type, 1);
    // The title is cut to 2047 characters, which with the terminator fill 2048 bytes.
    EXPECT_EQ(info.title, std::string(2047, 'x'));
}

// ---- Clients across spawns

TEST_F(SpawnTest, ASecondSpawnGivesEveryStillActiveClientTheServerInformation) {
    UseClientSlots(2, 16);
    is_dedicated_server = 1;
    ASSERT_TRUE(Spawn("spawnroom"));
    client_slot *client = Attach(1);
    // Drops what the first attach wrote, so that whatever is read below comes from the second
    // spawn.
    SZ_Reset(&client->message);
    client->spawned = 1;

    // The client pointer stays valid across the spawn because the slot records lie below the hunk
    // mark, while the entity array is made anew.
    ASSERT_TRUE(Spawn("spawnroom"));
    EXPECT_EQ(client->active, 1);
    EXPECT_EQ(client->spawned, 0) << "it signs on again";
    EXPECT_EQ(client->send_signon, 1);
    EXPECT_EQ(client->entity, EDICT_NUM(2)) << "the slot's entity lies in the new array";
    MessageReader in(client->message.data, client->message.current_size);
    EXPECT_EQ(in.Byte(), svc_print);
    in.String();
    EXPECT_EQ(in.Byte(), svc_stufftext);
    in.String();
    EXPECT_EQ(in.Byte(), svc_serverinfo);
    EXPECT_EQ(ReadServerInfo(in).title, "Spawn Room");
    EXPECT_FALSE(svs.clients[0].active) << "an empty slot gets nothing";
    EXPECT_EQ(svs.clients[0].message.current_size, 0);
}

TEST_F(SpawnTest, SpawnParametersAreKeptAcrossALevelChange) {
    UseClientSlots(2, 16);
    ASSERT_TRUE(Spawn("spawnroom"));
    client_slot *client = Attach(0);
    ED_Fields(client->entity)->health = 55;
    // The flags are cut to a whole number when they are kept: 3.7 becomes 3.
    PR_Globals()->server_flags = 3.7f;
    // Must run while the old level's entities still exist, since SetChangeParms reads the client's
    // entity; here it stores the health of 55 as the first parameter.
    SV_KeepSpawnParms();
    EXPECT_EQ(client->spawn_parameters[0], 55) << "SetChangeParms ran for the client's entity";
    EXPECT_EQ(svs.server_flags, 3);
    EXPECT_EQ(svs.clients[1].spawn_parameters[0], 0) << "inactive slots are skipped";

    ASSERT_TRUE(Spawn("spawnroom"));
    EXPECT_EQ(PR_Globals()->server_flags, 3) << "the flags reach the new level";
    // The spawn signs the active client on again without asking SetNewParms, which would have put
    // 7 here.
    EXPECT_EQ(client->spawn_parameters[0], 55);

    sv.load_game = 1;
    client->spawn_parameters[0] = 42;
    Attach(0);
    EXPECT_EQ(client->spawn_parameters[0], 42) << "a loaded game keeps the stored parameters";
    sv.load_game = 0;
    Attach(0);
    EXPECT_EQ(client->spawn_parameters[0], 7) << "a new game asks SetNewParms";
}

// ---- Patches of the entity text

TEST(EntityPatchTest, RowsApplyInOrderWhenTheMapAndBothTextsMatch) {
    // A row holds the map, a text that must be present, the anchor, and the text to insert before
    // the anchor; a row of nulls ends the table. The first two rows apply, the second showing that
    // the map name ignores case. The others fail in turn on the required text, the anchor and the
    // map.
    const map_entity_patch rows[] = {
        {"maps/door.bsp", "\"targetname\" \"t4\"", "\"model\" \"*15\"", "\"lip\" \"-4\"\n"},
        {"MAPS/DOOR.BSP", "\"model\" \"*15\"", "\"model\" \"*15\"", "\"origin\" \"0 0 -2\"\n"},
        {"maps/door.bsp", "not in the text", "\"model\"", "never\n"},
        {"maps/door.bsp", "\"classname\"", "no anchor", "never\n"},
        {"maps/other.bsp", "\"classname\"", "\"classname\"", "never\n"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    const std::string door = "{\n\"classname\" \"func_door\"\n\"targetname\" \"t4\"\n\"model\" \"*15\"\n}\n";
    std::string text = door + door;
    // The result says whether the text changed, not how many rows applied: two rows apply here and
    // it is 1.
    EXPECT_EQ(SV_PatchEntityText("maps/Door.bsp", text, rows), 1);
    // Both inserts go directly before the same anchor, so the later row's text ends up after the
    // earlier row's.
    const std::string patched = "{\n\"classname\" \"func_door\"\n\"targetname\" \"t4\"\n\"lip\" \"-4\"\n"
                                "\"origin\" \"0 0 -2\"\n\"model\" \"*15\"\n}\n";
    EXPECT_EQ(text, patched + door) << "only the first anchor takes the insert";

    std::string untouched = door;
    EXPECT_EQ(SV_PatchEntityText("maps/start.bsp", untouched, rows), 0);
    EXPECT_EQ(untouched, door);
    EXPECT_EQ(SV_PatchEntityText("maps/door.bsp", untouched, map_entity_patches), 0);
}

// ---- Commands

TEST_F(SpawnTest, TheProtocolCommandTakesOnlyTheThreeProtocols) {
    // The cases run in sequence and share the setting: after 668 is taken, the refused lines must
    // leave 668 standing.
    const struct {
        const char *line;
        const char *printed;
        int protocol;
    } cases[] = {
        {"sv_protocol", "\"sv_protocol\" is \"666\"\n", 666},
        {"sv_protocol 15", "", 15},
        {"sv_protocol 668", "", 668},
        {"sv_protocol 700", "sv_protocol must be 15, 666 or 668\n", 668},
        {"sv_protocol abc", "sv_protocol must be 15, 666 or 668\n", 668},
        {"sv_protocol 15 666", "usage: sv_protocol <protocol>\n", 668},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Run(SV_Protocol_f, c.line), c.printed) << c.line;
        EXPECT_EQ(sv_protocol, c.protocol) << c.line;
    }
    // With no map running the command changed the setting silently. With one running it adds a
    // notice, and the new value reaches sv.protocol at the next spawn.
    ASSERT_TRUE(Spawn("spawnroom"));
    EXPECT_EQ(sv.protocol, 668);
    EXPECT_EQ(Run(SV_Protocol_f, "sv_protocol 15"), "changes will not take effect until the next map load.\n");
    EXPECT_EQ(sv.protocol, 668) << "the running map keeps its protocol";
    ASSERT_TRUE(Spawn("spawnroom"));
    EXPECT_EQ(sv.protocol, 15);
}

TEST_F(SpawnTest, HintsAndCheatsNoticesNeedARunningServer) {
    EXPECT_EQ(Run(SV_Hints_f, "sv_hints"), "no active server\n");
    TestConsole_Clear();
    SV_CheatsChanged(&sv_cheats);
    EXPECT_EQ(TestConsole_Text(), "");
    // Two players make this a multiplayer game; with one, the port hint below would be 0.
    UseClientSlots(2, 16);
    ASSERT_TRUE(Spawn("spawnroom"));
    EXPECT_EQ(Run(SV_Hints_f, "sv_hints"),
              "Server hints:\ngame      : ul1 \nskill     : 1\nfileserver_port: 26010\n");
    TestConsole_Clear();
    SV_CheatsChanged(&sv_cheats);
    EXPECT_EQ(TestConsole_Text(), "sv_cheats change will take effect on map restart/change.\n");
}

TEST_F(SpawnTest, TheMapCommandOnADedicatedServer) {
    is_dedicated_server = 1;
    UseClientSlots(8, 16);
    EXPECT_EQ(Run(Host_Map_f, "map"), "Server not active\n");
    command_source = COMMAND_SOURCE_CLIENT;
    Run(Host_Map_f, "map spawnroom");
    // Put back at once, because the map commands below would otherwise be ignored as a client's.
    command_source = COMMAND_SOURCE_LOCAL;
    EXPECT_FALSE(sv.active) << "a client's map command does nothing";

    Run(Host_Map_f, "map spawnroom foo bar");
    EXPECT_TRUE(sv.active);
    // The whole command line is kept with its extra words, each followed by a space before the
    // line end.
    EXPECT_STREQ(cls.map_command, "map spawnroom foo bar \n");
    EXPECT_EQ(Run(Host_Map_f, "map"), "Current map: spawnroom\n");

    // Unlike a refused level name, a valid name without a map file ends the running level before
    // the load fails.
    Run(Host_Map_f, "map nosuch");
    EXPECT_FALSE(sv.active) << "the old level was shut down first";
    EXPECT_EQ(Run(Host_Map_f, "map"), "Server not active\n");

    // Without arguments a dedicated server reports its status, while any other host prints the
    // usage line.
    is_dedicated_server = 0;
    EXPECT_EQ(Run(Host_Map_f, "map"), "map <levelname>: start a new server\n");
}

}  // namespace
