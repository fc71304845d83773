// Game simulation: spawning a map, its baselines and the sign-on of the clients
#include "game/server/spawn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "engine/memory.h"
#include "game/vm/edict.h"
#include "game/hooks.h"
#include "game/vm/interpreter.h"
#include "game/models/model.h"
#include "game/world/physics.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"
#include "game/server/server.h"
#include "game/vm/vmcommands.h"
#include "game/world/world.h"
#include "net/net.h"

// Entity text corrections by map: none are built in, so every map spawns from its own text as it
// stands; a game folder's maps can be given rows here.
const map_entity_patch map_entity_patches[] = {
    {nullptr, nullptr, nullptr, nullptr},
};

// Bounds two things under the base protocol: the names WritePrecacheList sends and the brush
// models PrecacheWorld accepts.
constexpr int BASE_PROTOCOL_MODEL_LIMIT = 256;

// Buffer sizes and the entity count of the last spawn; a protocol without its own keeps them.
static int spawn_datagram_size = 1024;
static int spawn_signon_size = 7998;
static int spawn_max_edicts = 600;

// Returns 1 for an acceptable name and 0 after printing the refusal. Two dots in a row are refused
// wherever they stand, so "a..b" fails as well as "../a".
int SV_CheckLevelName(const char *name) {
    if (std::strstr(name, "..")) {
        Con_WriteLine("Refused level name: it may not leave the maps folder");
        return 0;
    }
    if (!std::strpbrk(name, ";\"\n\r"))
        return 1;
    Con_WriteLine("Refused level name: it may not hold ';', '\"' or a line end");
    return 0;
}

// Goes through the rows until one has a null map_path. Each matching row edits the text left by
// the rows before it, so a later row can find its anchor in an earlier insertion. The result is 1
// when at least one row changed the text.
int SV_PatchEntityText(const char *model_path, std::string &text, const map_entity_patch *rows) {
    int applied = 0;
    for (const map_entity_patch *row = rows; row->map_path; row++) {
        if (!String_EqualCaseless(row->map_path, model_path))
            continue;
        if (text.find(row->must_contain) == std::string::npos)
            continue;
        const size_t anchor = text.find(row->anchor);
        if (anchor == std::string::npos)
            continue;
        // The new text goes directly before the first occurrence of the anchor: inserting "X" at
        // anchor "b" turns "abcb" into "aXbcb".
        text.insert(anchor, row->insert);
        applied = 1;
    }
    return applied;
}

// A null or empty name means no model and gives 0, which matches the empty entry PrecacheWorld
// puts at index 0. Otherwise the comparison is exact, including case. Host_Error must not return,
// because no value follows it.
int SV_ModelIndex(const char *name) {
    if (!name || !name[0])
        return 0;
    for (int i = 0; i < MAX_PRECACHE; i++)
        if (sv.model_precache[i] && std::strcmp(sv.model_precache[i], name) == 0)
            return i;
    Host_Error("SV_ModelIndex: model %s not precached", name);
}

// Runs after the entities are spawned and have settled. It stores a baseline in each chosen entity
// and appends the same values to the sign-on buffer, which has to be set up by SizeForProtocol
// before.
void SV_WriteBaselines() {
    for (int number = 0; number < sv.num_edicts; number++) {
        edict *entity = EDICT_NUM(number);
        if (entity->free)
            continue;
        const edict_fields *fields = ED_Fields(entity);
        // Entities 1 to max_players belong to players and get a baseline even while they have no
        // model. Entity 0 is the world and takes the ordinary path.
        const bool player = number >= 1 && number <= svs.max_players;
        if (!player && fields->modelindex == 0)
            continue;

        entity_baseline &baseline = entity->baseline;
        for (int i = 0; i < 3; i++) {
            baseline.origin[i] = fields->origin[i];
            baseline.angles[i] = fields->angles[i];
        }
        // Keeps the low 16 bits of the frame and the low 8 of the skin: frame 65537 becomes 1 and
        // skin 257 becomes 1.
        baseline.frame = TruncateToInt32(fields->frame) & 0xFFFF;
        baseline.skin = TruncateToInt32(fields->skin) & 0xFF;
        if (player) {
            baseline.colormap = number;
            // This lookup makes "progs/player.mdl" a required precache: without it the spawn ends
            // in Host_Error at the first player entity that is in use.
            baseline.modelindex = SV_ModelIndex("progs/player.mdl");
            baseline.alpha = 0;
        } else {
            baseline.colormap = 0;
            baseline.modelindex = SV_ModelIndex(PR_GetString(fields->model));
            baseline.alpha = entity->alpha;
        }
        // The other protocols get values below 256 here. Larger ones become 0 instead of being cut
        // to their low byte, so frame 300 turns into 0 and not 44. The stored baseline is changed
        // too, which keeps it equal to the one written.
        if (!Protocol_IsExtended(sv.protocol)) {
            if (baseline.modelindex >= 256)
                baseline.modelindex = 0;
            if (baseline.frame >= 256)
                baseline.frame = 0;
            baseline.alpha = 0;
        }
        SV_WriteBaselineMessage(&sv.signon_buffer, sv.protocol, number, baseline);
    }
}

// ---------------------------------------------------------------------------------------------
// The sign-on of a client

// A hint line for the client's command buffer, when the hint has a text.
static void WriteHint(client_slot *client, const char *name, const char *text) {
    if (!text[0])
        return;
    char line[256];
    // Skill 2 gives the line "//hint skill 2", sent as command text for the client.
    String_Format(line, sizeof(line), "%s%s %s\n", "//hint ", name, text);
    Con_WriteTraceN("Sending: %s", line);
    MSG_PutByte(&client->message, svc_stufftext);
    MSG_PutString(&client->message, line);
}

// Precache names from index 1 up to the first empty entry (256 of them at most under protocol
// 15), then the ending byte 0.
static void WritePrecacheList(sizebuf *message, const char *const *names) {
    // Index 0 holds the empty name and is skipped. Because sending stops at the first gap,
    // precache entries must be filled without holes, or later names do not reach the client.
    const int limit = Protocol_IsExtended(sv.protocol) ? MAX_PRECACHE - 1 : BASE_PROTOCOL_MODEL_LIMIT;
    for (int i = 1; i <= limit && i < MAX_PRECACHE && names[i] && names[i][0]; i++)
        MSG_PutString(message, names[i]);
    MSG_PutByte(message, 0);
}

// Starts a client's sign-on, for a new connection from SV_AttachClient and for clients that stayed
// across a map change from SV_SpawnServer. It needs the message buffer, client->entity, the game
// logic and the precache lists in place. The parts follow the order in which the client reads
// them, so reordering a write breaks the protocol.
void SV_WriteServerInfo(client_slot *client) {
    sizebuf *message = &client->message;
    const progs_system_globals *globals = PR_Globals();
    const edict_fields *world = ED_Fields(sv.edicts);

    char text[2048];
    String_Format(text, sizeof(text), "%c\n%s %1.2f SERVER (%d CRC)\n", 2, "DurArizo Pell SDL", 1.09, progs.crc);
    MSG_PutByte(message, svc_print);
    MSG_PutString(message, text);

    Con_WriteTraceN("Send hints ... Early? = %d", 1);
    WriteHint(client, "game", sv.hint_game);

    MSG_PutByte(message, svc_serverinfo);
    MSG_PutLong(message, sv.protocol);
    MSG_PutByte(message, svs.max_players);
    // Writes 1 for deathmatch only when coop is 0. With both set, coop wins and the byte is 0.
    MSG_PutByte(message, globals->coop == 0 && globals->deathmatch != 0 ? 1 : 0);
    String_Copy(text, PR_GetString(world->message), sizeof(text));  // at most 2047 characters
    MSG_PutString(message, text);
    WritePrecacheList(message, sv.model_precache);
    WritePrecacheList(message, sv.sound_precache);

    // The world's sounds field picks the music, and the same number is written twice, so 4 is sent
    // as 4 and 4.
    const int track = TruncateToInt32(world->sounds);
    MSG_PutByte(message, svc_cdtrack);
    MSG_PutByte(message, track);
    MSG_PutByte(message, track);

    MSG_PutByte(message, svc_setview);
    MSG_PutShort(message, NUM_FOR_EDICT(client->entity));

    Con_WriteDevLine("Ready to send late hints");
    Con_WriteTraceN("Send hints ... Early? = %d", 0);
    WriteHint(client, "game", sv.hint_game);
    WriteHint(client, "skill", sv.hint_skill);
    WriteHint(client, "fileserver_port", sv.hint_fileserver_port);

    MSG_PutByte(message, svc_signonnum);
    MSG_PutByte(message, 1);

    // Clearing spawned keeps datagrams and texts for spawned clients away from this slot until the
    // client has finished the new sign-on.
    client->send_signon = 1;
    client->spawned = 0;
}

// Expects slot_number's connection to be stored in the slot already and a map to be spawned. The
// slot is wiped and rebuilt around that connection.
void SV_AttachClient(int slot_number) {
    client_slot *client = &svs.clients[slot_number];
    Con_WriteDevLine("Client %s connected", NET_GetTrueAddress(client->connection));

    float kept_parameters[16];
    // The wipe below would also erase the parameters that a loaded game put into the slot, so they
    // are set aside and copied back.
    if (sv.load_game)
        std::memcpy(kept_parameters, client->spawn_parameters, sizeof(kept_parameters));
    bsocket *connection = client->connection;
    std::memset(client, 0, sizeof(*client));
    client->connection = connection;
    String_Copy(client->name, "unconnected", sizeof(client->name));
    // Slot 0 owns entity 1, because entity 0 is the world.
    client->entity = EDICT_NUM(slot_number + 1);
    // The wipe also cleared the message record, so it has to point at its storage again before
    // SV_WriteServerInfo writes to it.
    client->message.data = client->message_data;
    client->message.maximum_size = sizeof(client->message_data);
    client->message.allow_overflow = 1;
    client->active = 1;

    if (sv.load_game) {
        std::memcpy(client->spawn_parameters, kept_parameters, sizeof(kept_parameters));
    } else {
        progs_system_globals *globals = PR_Globals();
        // The game logic leaves a new player's starting values in the parm globals, and they are
        // copied at once because the next call for another client overwrites them.
        PR_ExecuteProgram(globals->set_new_parms_func);
        std::memcpy(client->spawn_parameters, globals->parm, sizeof(client->spawn_parameters));
    }
    SV_WriteServerInfo(client);
}

// Must run while the old map's entities and game logic still exist. The flags go to svs, which
// outlives the map, and SV_SpawnServer writes them back into the new globals. SV_AttachClient
// replaces the parameters kept here if a client attaches anew without a loaded game.
void SV_KeepSpawnParms() {
    progs_system_globals *globals = PR_Globals();
    svs.server_flags = TruncateToInt32(globals->server_flags);
    for (int i = 0; i < svs.slot_count; i++) {
        client_slot *client = &svs.clients[i];
        if (!client->active)
            continue;
        // The game logic function finds its player through self, so self has to be set before each
        // call.
        globals->self = ED_ToHandle(client->entity);
        PR_ExecuteProgram(globals->set_change_parms_func);
        std::memcpy(client->spawn_parameters, globals->parm, sizeof(client->spawn_parameters));
    }
}

void SV_BroadcastReconnect() {
    uint8_t data[128];
    sizebuf message = {};
    message.data = data;
    message.maximum_size = sizeof(data);
    MSG_PutByte(&message, svc_stufftext);
    MSG_PutString(&message, "reconnect\n");
    NET_SendToAll(&message, 5.0);
    // A server that is not dedicated also has a local client, which is told through its own
    // command buffer.
    if (!is_dedicated_server)
        Cmd_RunLine("reconnect\n", COMMAND_SOURCE_LOCAL);
}

// ---------------------------------------------------------------------------------------------
// The spawn

static void PointAt(sizebuf *buffer, uint8_t *area, int size) {
    *buffer = {};
    // The size must not exceed the area behind it. The largest used here are 65527 of 65528 bytes
    // and 65534 of 65536.
    buffer->data = area;
    buffer->maximum_size = size;
}

// The message buffers and the entity count for the protocol.
static void SizeForProtocol() {
    // Reads sv.protocol and svs.max_players, so both must be set first. A single-player game that
    // is not dedicated gets the large datagram, other extended games 1400 bytes.
    if (Protocol_IsExtended(sv.protocol)) {
        spawn_datagram_size = svs.max_players == 1 && !is_dedicated_server ? 65527 : 1400;
        spawn_signon_size = 65534;
        spawn_max_edicts = 8192;
    } else if (sv.protocol == PROTOCOL_BASE) {
        spawn_datagram_size = 1024;
        spawn_signon_size = 7998;
        spawn_max_edicts = 600;
    }
    max_datagram = spawn_datagram_size;
    PointAt(&sv.server_datagram, sv.server_datagram_area, spawn_datagram_size);
    PointAt(&sv.reliable_broadcast, sv.reliable_broadcast_area, spawn_datagram_size);
    PointAt(&sv.signon_buffer, sv.signon_buffer_area, spawn_signon_size);
}

// The file-server port that the hints announce: 0 for a single-player game.
static int FileServerPort() {
    // For one player on a server that is not dedicated there is no port to announce.
    if (!is_dedicated_server && svs.max_players <= 1)
        return 0;
    const char *text = sv_fileserver_port.text;
    // With a network port of 26000, "+10" gives 26010, while "27500" gives 27500 itself.
    if (text[0] == '+')
        return net_bind_port + static_cast<int>(std::strtol(text + 1, nullptr, 10));
    return TruncateToInt32(sv_fileserver_port.value);
}

// The world model's entity text with its corrections; a patched copy lives in the hunk.
static const char *PatchedEntityText() {
    const int mark = Hunk_GetLowMark();
    const char *entities = sv.worldmodel->entities;
    Con_WriteDevLine("Map patch check");
    // A null result is allowed: SV_SpawnServer then loads an empty text and the map has no
    // entities of its own.
    if (!entities)
        return nullptr;
    std::string text = entities;
    if (!SV_PatchEntityText(sv.model_name, text, map_entity_patches))
        return entities;
    Hunk_FreeToLowMark(mark);
    // The working text ends with this function, but sv.map_entities keeps the pointer while the
    // map runs, so the result needs a copy in the hunk.
    const char *patched = Hunk_CopyString(text.c_str(), "ent patch string");
    Con_WriteDevLine("Map entity string patched.");
    return patched;
}

// The entity array, with the client slots' entities.
static void AllocateEntities() {
    // Needs the entity count from SizeForProtocol and the record size from PR_LoadProgs, so both
    // come earlier in the spawn.
    sv.max_edicts = spawn_max_edicts;
    // Computed in 64 bits because the product can pass the int that Hunk_Alloc takes: 8192 records
    // of 262144 bytes are 2147483648, one more than INT32_MAX.
    const int64_t bytes = static_cast<int64_t>(sv.max_edicts) * progs.edict_size;
    if (bytes > INT32_MAX)
        Host_Error("SV_SpawnServer: %d entities of %d bytes do not fit the hunk", sv.max_edicts, progs.edict_size);
    sv.edicts = static_cast<edict *>(Hunk_Alloc(static_cast<int>(bytes), "edicts"));
    // The world and the player entities are reserved from the start. With 4 players, 5 are in use
    // and other entities begin at number 5.
    sv.num_edicts = svs.max_players + 1;
    for (int i = 0; i < svs.max_players; i++)
        svs.clients[i].entity = EDICT_NUM(i + 1);
}

// The world and its brush submodels become the first models of the precache list.
static void PrecacheWorld() {
    // Index 0 stays empty so that model index 0 can mean no model, and the world therefore takes
    // index 1.
    sv.models[1] = sv.worldmodel;
    sv.model_precache[0] = "";
    sv.sound_precache[0] = "";
    sv.model_precache[1] = sv.model_name;
    // The count includes the world itself. With 3 brush models, "*1" goes to index 2 and "*2" to
    // index 3, one place above the number in the name.
    const int brush_models = sv.worldmodel->submodel_count;
    if (!Protocol_IsExtended(sv.protocol) && brush_models > BASE_PROTOCOL_MODEL_LIMIT)
        Host_Error("Too many models for protocol 15, limit %d", BASE_PROTOCOL_MODEL_LIMIT);
    if (brush_models >= MAX_PRECACHE)
        Host_Error("SV_SpawnServer: %d brush models do not fit the model list of %d", brush_models, MAX_PRECACHE);
    for (int i = 2; i <= brush_models; i++) {
        sv.model_precache[i] = localmodels.names[i - 1];
        sv.models[i] = Mod_LoadByName(localmodels.names[i - 1], 0);
    }
}

static void SetUpWorldEntity() {
    edict *world = EDICT_NUM(0);
    // A field takes 4 bytes, so this clears the whole field block before the few values below are
    // set.
    std::memset(ED_Fields(world), 0, static_cast<size_t>(progs.entity_fields) * 4);
    world->free = 0;
    edict_fields *fields = ED_Fields(world);
    // Matches the place that PrecacheWorld gave the world in the model list.
    fields->modelindex = 1;
    fields->model = PR_RegisterEngineString(sv.model_name);
    fields->movetype = 7;  // a pusher: what stands on it moves with it
    fields->solid = SOLID_BSP;
}

// Replaces the running map with the named one. Names are checked first, so a refused one leaves
// the old map running. Then clients are told to reconnect, memory is cleared, rules are fixed,
// game logic and world are loaded, and entities are created and spawned. Most steps use what an
// earlier one left in sv or progs, so their order matters. On success sv.active is 1; callers can
// test it to learn the outcome.
void SV_SpawnServer(const char *requested_name) {
    char map_name[64];
    String_Copy(map_name, requested_name, sizeof(map_name));  // the name may lie in the record cleared below
    if (!SV_CheckLevelName(map_name))
        return;

    if (!hostname.text[0])
        Cvar_SetDirect(&hostname, "UNNAMED");
    Con_WriteDevLine("SpawnServer: %s", map_name);

    svs.level_change_issued = 0;
    // Sent before memory is cleared, while the old server record still shows that a map was
    // running.
    if (sv.active)
        SV_BroadcastReconnect();

    // The two modes exclude each other, and coop wins when both are set.
    if (coop.value != 0)
        Cvar_SetDirectNumber(&deathmatch, 0);
    Host_ClearMemory();
    level = {};

    String_Copy(sv.name, map_name, sizeof(sv.name));
    // From here on the rules are filled into the cleared record. They are copies, so changing a
    // setting later does not affect this map.
    sv.cheats_off = sv_cheats.value <= 0;
    sv.minor_cheats_off = sv_cheats.value == 0;
    // Rounds to the nearest step before the limits apply: 1.6 becomes 2, 0.4 becomes 0, 7 becomes
    // 3 and -2 becomes 0.
    sv.skill = TruncateToInt32(skill.value + 0.5);
    if (sv.skill < 0)
        sv.skill = 0;
    else if (sv.skill > 3)
        sv.skill = 3;
    sv.model_box_fix_off = sv_gameplayfix_setmodelrealbox_ex.value == 0;
    sv.fileserver_port = FileServerPort();

    // Must be set before SizeForProtocol and PrecacheWorld, which choose sizes and limits by it.
    sv.protocol = sv_protocol;
    String_Format(sv.hint_game, sizeof(sv.hint_game), "%s %s", COM_GameDirName(), COM_GameKindSwitch());
    String_Format(sv.hint_skill, sizeof(sv.hint_skill), "%d", sv.skill);
    String_Format(sv.hint_fileserver_port, sizeof(sv.hint_fileserver_port), "%d", sv.fileserver_port);

    PR_LoadProgs(sv_progs.text);
    SizeForProtocol();

    // The prefix and the ending take 9 of the 63 usable characters, so a map name of up to 54 fits
    // whole.
    String_Format(sv.model_name, sizeof(sv.model_name), "maps/%s.bsp", sv.name);
    sv.worldmodel = Mod_LoadByName(sv.model_name, 0);
    // At this point the old map is already gone, so a missing world leaves no server running, and
    // the function returns before entities are allocated.
    if (!sv.worldmodel || sv.worldmodel->type != MODEL_BRUSH) {
        Con_WriteLine("Couldn't spawn server %s", sv.model_name);
        game_hooks.resume_screen();
        sv.active = 0;
        return;
    }

    const char *entities = PatchedEntityText();
    AllocateEntities();

    // The spawn functions run by ED_LoadFromFile may precache only in this state, so it is set
    // before them and ends after them.
    sv.state = SERVER_LOADING;
    sv.paused = 0;
    sv.time = 1.0;
    SV_ResetWorldLinks();
    PrecacheWorld();
    SetUpWorldEntity();

    progs_system_globals *globals = PR_Globals();
    if (coop.value != 0) {
        globals->coop = coop.value;
        sv.coop_enhancements = sv_coop_enhancements.value != 0;
    } else {
        globals->deathmatch = deathmatch.value;
        sv.coop_enhancements = globals->coop != 0 && sv_coop_enhancements.value != 0;
    }
    globals->map_name = PR_RegisterEngineString(sv.name);
    // Brings back the flags that SV_KeepSpawnParms saved from the previous map's game logic.
    globals->server_flags = static_cast<float>(svs.server_flags);
    sv.map_entities = entities;
    // The entity text is spawned here, so the time, the world links, the precached world, the
    // world entity and the mode globals all have to be ready.
    ED_LoadFromFile(entities ? entities : "");

    sv.active = 1;
    sv.state = SERVER_ACTIVE;
    // The time is 1.0 right after spawning, so the first automatic save is due at about 121.
    sv.next_autosave = sv.time + 120;

    // Movers and falling items settle before any client sees them.
    SV_Physics(0.1);
    SV_Physics(0.1);

    // Follows the two physics steps so that the baselines hold settled positions, and precedes the
    // server info that begins the clients' sign-on.
    SV_WriteBaselines();
    // The base protocol's buffer is itself 7998 bytes long and cannot pass this limit; the larger
    // extended buffer can.
    if (sv.signon_buffer.current_size > SIGNON_STANDARD_LIMIT)
        Con_WriteVerboseWarning("%d byte signon buffer exceeds standard limit of %d.", sv.signon_buffer.current_size,
                                SIGNON_STANDARD_LIMIT);

    // These clients stayed connected through the change of map. Later arrivals get the same data
    // from SV_AttachClient.
    for (int i = 0; i < svs.slot_count; i++)
        if (svs.clients[i].active)
            SV_WriteServerInfo(&svs.clients[i]);

    Con_WriteDevLine("Server spawned.");
    host_loading_game = 0;
}
