// Client and user interface: the host commands that drive the local server, the connection and the demo loop
#include "client/localserver.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/keys.h"
#include "client/screen.h"
#include "client/screenshot.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/textrules.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "engine/sys.h"
#include "game/vm/edict.h"
#include "game/server/entityupdates.h"
#include "game/vm/interpreter.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"
#include "game/server/server.h"
#include "game/server/slots.h"
#include "game/server/spawn.h"
#include "game/server/svclient.h"
#include "net/loopback.h"
#include "net/net.h"
#include "render/rmain.h"
#include "sound/sound.h"

// Carries out the commands that start, change and leave a game, manage its players, bring a client
// into a level and run the demo loop. Many handlers first look at command_source: a local command
// acts here or is relayed to the server, while one from a client acts for host_client and answers
// that client. Starting a map tears down the old session, spawns the server and then connects
// locally. The joining client is led through prespawn and spawn, whose replies carry sign-on
// numbers 2 and 3, and begin then marks its slot as spawned.
const command_row localserver_commands[] = {
    {Host_Init, "status", Host_Status_f, "Show the server's name, map and players."},
    {Host_Init, "map", Host_Map_f, "Start a new server on a map: map <levelname>."},
    {Host_Init, "changelevel", Host_Changelevel_f, "Continue the game on a new level: changelevel <levelname>."},
    {Host_Init, "restart", Host_Restart_f, "Start the current map again."},
    {Host_Init, "connect", Host_Connect_f, "Connect to a server: connect <address>."},
    {Host_Init, "reconnect", Host_Reconnect_f, "Connect to the last server again."},
    {Host_Init, "kick", Host_Kick_f, "Remove a player: kick <name> [message] or kick # <number> [message]."},
    {Host_Init, "pause", Host_Pause_f, "Pause or unpause the game."},
    {Host_Init, "ping", Host_Ping_f, "Show the players' ping times."},
    {Host_Init, "kill", Host_Kill_f, "Suicide."},
    {Host_Init, "prespawn", Host_PreSpawn_f, "Sign-on step of a client."},
    {Host_Init, "spawn", Host_Spawn_f, "Sign-on step of a client."},
    {Host_Init, "begin", Host_Begin_f, "Sign-on step of a client."},
    {Host_Init, "startdemos", Host_StartDemos_f, "Set the demos of the start-up loop: startdemos <demo> ..."},
    {Host_Init, "stopdemo", Host_StopDemo_f, "Stop the demo that plays."},
    {},
};

// The arguments from the first on, each followed by one blank.
static void JoinArguments(char *text, size_t size, const Core_LineTokens *args, int first) {
    // Emptied first, because the appends add to whatever the buffer holds; with no arguments left
    // the result is an empty text.
    text[0] = 0;
    for (int i = first; i < args->count; i++) {
        String_Append(text, args->items[i], size);
        String_Append(text, " ", size);
    }
}

// Turns a single weapon bit into a number: none gives 1, bit 0 gives 2, and 32, which is bit 5,
// gives 7. Several bits at once, or a bit above 23, match nothing and give 0.
int Host_ActiveWeaponSlot(int active_weapon) {
    if (active_weapon == 0)
        return 1;
    for (int bit = 0; bit <= 23; bit++)
        if (active_weapon == 1 << bit)
            return bit + 2;
    return 0;
}

// A key the map does not set prints as nothing, which keeps it apart from one set to 0. The text
// may lie in the caller's buffer, so it must be printed before the buffer is used again.
static const char *KeyNumberText(char (&buffer)[64], const world_key_number &key) {
    return key.set ? String_FormatFloat(buffer, sizeof(buffer), key.value) : "";
}

// What the connected client knows of the level it is on.
static void MapReport() {
    char map_name[64] = "";
    // The world model can still be missing while the client is connecting; the name then stays
    // empty. With one loaded, "maps/start.bsp" is cut down to "start".
    if (cl.world_model) {
        String_Copy(map_name, Path_GetFileName(cl.world_model->name), sizeof(map_name));
        Path_StripExtension(map_name);
    }
    const client_world_key_record &keys = cl_world_keys;
    char number[64];
    Con_WriteLine("%s", "");
    Con_WriteLine("Current map: %s (title: %s)", map_name, cl.level_title);
    Con_WriteLine("%s", "");
    Con_WriteLine("Sky key:         %s", keys.sky);
    Con_WriteLine("Fog key:\t      %s", keys.fog);
    Con_WriteLine("Skyfog key:      %s", KeyNumberText(number, keys.skyfog));
    Con_WriteLine("Lava key:        %s", KeyNumberText(number, keys.lava));
    Con_WriteLine("Slime key:       %s", KeyNumberText(number, keys.slime));
    Con_WriteLine("Water key:       %s", KeyNumberText(number, keys.water));
    Con_WriteLine("Sound clip dist: %s", KeyNumberText(number, keys.sound_clip));
    Con_WriteLine("%s", "");
    // Whether the answer is known is tested first, so an undecided state is not reported as "No".
    const char *vised = !water_vis_state.decided ? "Not determined yet" : water_vis_state.water_vised ? "Yes" : "No";
    Con_WriteLine("Water-vised:     %s", vised);
    Con_WriteLine("%s", "");
    Con_WriteLine("Active Weapon #: %d", Host_ActiveWeaponSlot(cl.stats[STAT_ACTIVEWEAPON]));
    Con_WriteLine("%s", "");
    Con_WriteLine("Type \"copy ents\" to copy entities to clipboard");
    Con_WriteLine("%s", "");
}

void Host_Map_f(Core_LineTokens *args) {
    // Without a level name the command just reports, so this comes before the test of the
    // command's source.
    if (args->count < 2) {
        if (is_dedicated_server) {
            if (sv.active)
                Con_WriteLine("Current map: %s", sv.name);
            else
                Con_WriteLine("Server not active");
        } else if (cls.client_state != CLIENT_CONNECTED) {
            Con_WriteLine("map <levelname>: start a new server");
        } else {
            MapReport();
        }
        return;
    }
    if (command_source != COMMAND_SOURCE_LOCAL)
        return;

    // The old session ends in full before the new one begins: the demo loop, then the client's
    // connection, then the server. The spawn further down then starts with none of them running.
    CL_EmptyDemoLoop();
    if (cls.client_state == CLIENT_CONNECTED)
        CL_CloseConnection();
    Host_ShutdownServerIfActive(0);

    SCR_SuspendUpdates();
    Key_SetTarget(KEY_GAME);
    con_drop_height = 0;

    // The size is one less than the buffer's so that the line end added next still fits. "map
    // start" is stored as "map start ", the blank coming from the join, and then the line end.
    JoinArguments(cls.map_command, sizeof(cls.map_command) - 1, args, 0);
    String_Append(cls.map_command, "\n", sizeof(cls.map_command));

    svs.level_change_issued = 0;
    char name[64];
    String_Copy(name, args->items[1], sizeof(name));
    SV_SpawnServer(name);
    // The spawn can fail and leave no server to join, and a dedicated server has no local player
    // to connect.
    if (!sv.active || is_dedicated_server)
        return;

    // Whatever follows the level name becomes the player's spawn parameters: "map start a b"
    // leaves "a b " here.
    JoinArguments(cls.spawn_parameters, sizeof(cls.spawn_parameters), args, 2);
    Cmd_RunLine("connect local", COMMAND_SOURCE_LOCAL);
}

// ---------------------------------------------------------------------------------------------
// Replies: to the console for a local command, to the sending client for a client command.

static void ReplyLine(const char *format, ...) PELL_PRINTF(1, 2);
static void ReplyLine(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    // The finished text goes out through "%s", so a percent sign in a player's name is not read as
    // a format a second time.
    if (command_source == COMMAND_SOURCE_LOCAL)
        Con_WriteLine("%s", text);
    else
        Host_PrintLineToClient("%s", text);
}

// A local command without a local server goes to the server we are connected to; 1 when sent.
static int RelayedWithoutServer(Core_LineTokens *args) {
    // A client's command gives 0 here and is handled by the caller, as is a local one while a
    // server runs.
    if (command_source != COMMAND_SOURCE_LOCAL || sv.active)
        return 0;
    Cmd_RelayToServer(args);
    return 1;
}

static edict_fields *PlayerFields() {
    return ED_Fields(host_client->entity);
}

// Runs a game-logic function for the player at the server's time.
static void RunForPlayer(edict *player, int function) {
    progs_system_globals *globals = PR_Globals();
    globals->self = ED_ToHandle(player);
    globals->time = static_cast<float>(sv.time);
    PR_ExecuteProgram(function);
}

// ---------------------------------------------------------------------------------------------
// Server control

void Host_Status_f(Core_LineTokens *args) {
    if (RelayedWithoutServer(args))
        return;
    // Decides further down how much of a player's address is shown: the local console sees it in
    // full.
    const int local = command_source == COMMAND_SOURCE_LOCAL;
    ReplyLine("host:    %s", hostname.text);
    ReplyLine("version: %1.2f build %d", 1.09, 1038);
    if (listening) {
        if (net_local_addresses.ipv4)
            ReplyLine("ipv4:    %s:%d", net_local_addresses.ipv4_text, net_bind_port);
        if (net_local_addresses.ipv6)
            ReplyLine("ipv6:    %s:%d", net_local_addresses.ipv6_text, net_bind_port);
    }
    ReplyLine("map:     %s", sv.name);
    ReplyLine("players: %d active (%d max)\n", net_client_count, svs.max_players);
    for (int i = 0; i < svs.slot_count; i++) {
        const client_slot *slot = &svs.clients[i];
        if (!slot->active)
            continue;
        // Splits the connection time for display: 3725 seconds become 62 minutes and 5 seconds,
        // then 1 hour and 2 minutes, shown as 1:02:05.
        int seconds = TruncateToInt32(net_clock - NET_GetConnectTime(slot->connection));
        int minutes = 0, hours = 0;
        if (seconds >= 60) {
            minutes = seconds / 60;
            seconds %= 60;
            hours = minutes / 60;
            minutes -= hours * 60;
        }
        // The number shown is the slot index plus one, the same number that "kick #" takes.
        ReplyLine("#%-2d %-16.16s  %3d  %2d:%02d:%02d", i + 1, slot->name,
                  TruncateToInt32(ED_Fields(slot->entity)->frags), hours, minutes, seconds);
        // For a client the variable chooses: 0 gives the full address, 1 the masked one, and other
        // values no address.
        if (local || hn_privacy_ipmasking.value == 0)
            ReplyLine("   %s", NET_GetTrueAddress(slot->connection));
        else if (hn_privacy_ipmasking.value == 1)
            ReplyLine("   %s", NET_GetMaskedAddress(slot->connection));
        else
            ReplyLine("   private");
    }
}

// What was mixed ahead for the old level is not heard over the new one.
static void SilenceSound() {
    // Mixing is held while the output is silenced, so that nothing new is mixed in between. The
    // release must follow, or mixing would stay held.
    S_HoldMixing();
    S_SilenceOutput();
    S_ReleaseMixing();
}

void Host_Changelevel_f(Core_LineTokens *args) {
    if (args->count != 2) {
        Con_WriteLine("changelevel <levelname> : continue game on a new level");
        return;
    }
    if (!sv.active || cls.demo_playback) {
        Con_WriteLine("Only the server may changelevel");
        return;
    }
    char path[64];
    String_Format(path, sizeof(path), "maps/%s.bsp", args->items[1]);
    // A missing map is said and changes nothing: as an error it would end the running game, and a
    // dedicated server with it.
    int handle = -1;
    // The map is opened merely to learn whether it exists; the handle is closed again before the
    // level changes.
    if (COM_OpenAsHandle(path, &handle) == -1) {
        Con_WriteLine("cannot find map %s", path);
        svs.level_change_issued = 0;  // the game logic may ask for another level
        return;
    }
    COM_CloseHandle(handle);

    if (!is_dedicated_server)
        SilenceSound();
    // Must come before the spawn, while the old level and its players still exist to take the
    // parameters from.
    SV_KeepSpawnParms();
    char name[64];
    String_Copy(name, args->items[1], sizeof(name));
    SV_SpawnServer(name);
}

// Unlike Host_Changelevel_f this does not call SV_KeepSpawnParms first, so what the players
// gathered since the level began is not saved by it.
void Host_Restart_f(Core_LineTokens *) {
    if (cls.demo_playback || !sv.active || command_source != COMMAND_SOURCE_LOCAL)
        return;
    char name[64];
    String_Copy(name, sv.name, sizeof(name));  // the spawn clears sv
    SV_SpawnServer(name);
}

// ---------------------------------------------------------------------------------------------
// Connecting

// Starts the sign-on again after a connection attempt.
static void ReconnectStep() {
    // The attempt may have failed, in which case there is no sign-on to start and the screen and
    // sound stay as they are.
    if (cls.client_state != CLIENT_CONNECTED)
        return;
    SilenceSound();
    if (cls.demo_playback) {
        Con_WriteDevLine("Demo playing; ignoring reconnect");
        // A caller may have suspended the screen for a connection; the demo goes on, so drawing
        // has to resume.
        SCR_ResumeUpdates();
        return;
    }
    if (!host_loading_game)
        SCR_ShowLoading();  // the loading picture stays up until the level is in
    // Back to the first stage. While the stage differs from CLIENT_SIGNON_DONE,
    // Key_ConsoleForcedUp sends typing keys to the console line.
    cls.signon = 0;
}

// A null name comes from Host_Reconnect_f and is handed on as it is, and the stored rcon address
// is then kept. An attempt of either kind ends demo playback and takes the client out of the demo
// loop.
void Host_Connect(const char *name) {
    cls.demo_index = -1;
    if (cls.demo_playback) {
        CL_EndDemoPlayback();
        CL_EmptyDemoLoop();
        CL_CloseConnection();
    }
    // A local game keeps the screen still and puts the console away until the level is in. For a
    // remote server drawing resumes, so the attempt can be followed.
    if (name && String_EqualCaseless(name, "local")) {
        SCR_SuspendUpdates();
        Key_SetTarget(KEY_GAME);
        con_drop_height = 0;
        CL_EstablishConnection("local");
    } else {
        SCR_ResumeUpdates();
        CL_EstablishConnection(name);
    }
    ReconnectStep();
    if (name)
        String_Copy(cls.rcon_address, name, sizeof(cls.rcon_address));
}

void Host_Connect_f(Core_LineTokens *args) {
    Host_Connect(args->count > 1 ? args->items[1] : "");
}

// A client still connected just repeats the sign-on over the existing connection; otherwise a new
// connection is attempted without a name.
void Host_Reconnect_f(Core_LineTokens *) {
    if (cls.client_state != CLIENT_CONNECTED) {
        Host_Connect(nullptr);
        return;
    }
    ReconnectStep();
}

// ---------------------------------------------------------------------------------------------
// Players

void Host_Kick_f(Core_LineTokens *args) {
    if (RelayedWithoutServer(args))
        return;
    // Remembered so that senders cannot remove themselves. It stays null at a dedicated console,
    // where the null test on the target comes first and no player is exempt.
    client_slot *sender = nullptr;
    const char *kicker;
    if (command_source == COMMAND_SOURCE_LOCAL) {
        kicker = is_dedicated_server ? "Console" : cl_name.text;
        // At a listen server's console the sender is the player joined through the loopback.
        if (!is_dedicated_server)
            for (int i = 0; i < svs.slot_count && !sender; i++)
                if (svs.clients[i].active && loop_server && svs.clients[i].connection == loop_server)
                    sender = &svs.clients[i];
    } else {
        // Removing another player is a right of privileged slots, in every game type.
        if (!host_client->privileged)
            return;
        sender = host_client;
        kicker = sender->name;
    }
    if (args->count < 2)
        return;

    client_slot *target = nullptr;
    // The "#" must be an item of its own, with the number after it. A lone "kick #" has two items
    // and is treated as a player's name.
    const int numbered = args->count >= 3 && std::strcmp(args->items[1], "#") == 0;
    if (numbered) {
        // "kick # 3" means slot index 2. Text that is not a number reads as 0, becomes -1 and is
        // turned away by the range test.
        const long number = std::strtol(args->items[2], nullptr, 10) - 1;
        if (number < 0 || number >= svs.slot_count || !svs.clients[number].active)
            return;
        target = &svs.clients[number];
    } else {
        // Names compare without case and the first active match wins, so of two players with one
        // name the lower slot is taken.
        for (int i = 0; i < svs.slot_count && !target; i++)
            if (svs.clients[i].active && String_EqualCaseless(svs.clients[i].name, args->items[1]))
                target = &svs.clients[i];
    }
    if (!target || target == sender)
        return;

    // The message starts after the target: item 3 in "kick # 3 bye", item 2 in "kick bob bye".
    const int message_at = numbered ? 3 : 2;
    client_slot *saved = host_client;
    // Printing to a client and removing one both act on host_client, so the target stands in for
    // it until the removal is done. Without the restore the rest of the sender's commands would
    // run for the removed slot.
    host_client = target;
    if (args->count > message_at) {
        const char *message = Core_TokenRest(args, message_at);
        while (*message == ' ')
            message++;
        Host_PrintLineToClient("Kicked by %s: %s", kicker, message);
    } else {
        Host_PrintLineToClient("Kicked by %s", kicker);
    }
    Host_RemoveClient(0);
    host_client = saved;
}

// The arguments are read just when a local command is relayed outside a demo. Key_Dispatch relies
// on this: it passes null, and does so during demo playback.
void Host_Pause_f(Core_LineTokens *args) {
    // A bit apart from the 1 that sv.paused uses. Toggling it takes cl.paused from 0 to 2 and
    // back, or from 1 to 3, without disturbing the other bit.
    constexpr int DEMO_PAUSE = 2;
    if (cls.demo_playback) {
        // A demo of the start-up loop cannot be paused: demo_index is -1 just for one played
        // outside it.
        if (cls.demo_index == -1 && command_source == COMMAND_SOURCE_LOCAL)
            cl.paused ^= DEMO_PAUSE;
        if (command_source == COMMAND_SOURCE_LOCAL)
            return;
    } else if (command_source == COMMAND_SOURCE_LOCAL) {
        Cmd_RelayToServer(args);
        return;
    }

    if (pausable.value == 0) {
        Host_PrintLineToClient("Pause not allowed.");
        return;
    }
    if (!cls.demo_playback)
        cl.paused ^= DEMO_PAUSE;
    sv.paused ^= 1;
    const char *name = PR_GetString(PlayerFields()->net_name);
    if (sv.paused)
        Host_PrintToAllClients("%s paused the game\n", name);
    else
        Host_PrintToAllClients("%s unpaused the game\n", name);
    MSG_PutByte(&sv.reliable_broadcast, svc_setpause);
    // The new state is sent, not a request to toggle, so a client whose own state differed ends up
    // agreeing with the server.
    MSG_PutByte(&sv.reliable_broadcast, sv.paused);
}

void Host_Ping_f(Core_LineTokens *args) {
    // Relayed even when the server runs in this program: the answer goes to host_client, which is
    // set for a command that comes through a connection.
    if (command_source == COMMAND_SOURCE_LOCAL) {
        Cmd_RelayToServer(args);
        return;
    }
    Host_PrintLineToClient("Client ping times:");
    for (int i = 0; i < svs.slot_count; i++) {
        const client_slot *slot = &svs.clients[i];
        if (slot->active)
            Host_PrintLineToClient("%4d %s", SV_AveragePingMilliseconds(slot, hn_ping_rounding.value != 0),
                                   slot->name);
    }
}

void Host_Kill_f(Core_LineTokens *args) {
    if (command_source == COMMAND_SOURCE_LOCAL) {
        Cmd_RelayToServer(args);
        return;
    }
    // Health is zero or less from death until the respawn, and running the kill function again
    // would count a second death.
    if (PlayerFields()->health <= 0) {
        Host_PrintLineToClient("Can't suicide -- already dead!");
        return;
    }
    RunForPlayer(host_client->entity, PR_Globals()->client_kill_func);
}

// ---------------------------------------------------------------------------------------------
// The server's side of the sign-on

// A sign-on step runs only for a client that has not spawned yet; 1 when this one may.
static int SignOnStepAllowed(const char *from_console, const char *already_spawned) {
    if (command_source == COMMAND_SOURCE_LOCAL) {
        Con_WriteLine("%s", from_console);
        return 0;
    }
    if (already_spawned && host_client->spawned) {
        Con_WriteLine("%s", already_spawned);
        return 0;
    }
    return 1;
}

void Host_PreSpawn_f(Core_LineTokens *) {
    if (!SignOnStepAllowed("prespawn is not valid from the console", "prespawn not valid -- already spawned"))
        return;
    // The level's sign-on data goes ahead of the number, so the client has it by the time it is
    // told to move on to stage 2.
    SZ_Append(&host_client->message, sv.signon_buffer.data, sv.signon_buffer.current_size);
    MSG_PutByte(&host_client->message, svc_signonnum);
    MSG_PutByte(&host_client->message, 2);
    host_client->send_signon = 1;
}

// The player entity enters the level through the game logic.
static void EnterPlayer(client_slot *client) {
    edict *player = client->entity;
    edict_fields *fields = ED_Fields(player);
    progs_system_globals *globals = PR_Globals();
    // A loaded game has already put the player's saved state into the entity. Clearing the fields
    // and running the connect functions would wipe it, so the game logic just gets a chance to
    // adjust it, if it has such a function.
    if (sv.load_game) {
        sv.paused = 0;
        if (progs_function *restore = PR_FindScriptFunction("RestoreGame")) {
            Con_WriteDevLine("Calling RestoreGame");
            // The interpreter takes a function's index, which is its distance from the start of
            // the table.
            RunForPlayer(player, static_cast<int>(restore - progs.functions));
        }
        return;
    }
    // Comes before the assignments below, which it would otherwise erase.
    ED_ClearFields(player);
    fields->colormap = static_cast<float>(NUM_FOR_EDICT(player));
    // The low four bits of the colours, plus one so that no player gets team 0: colours 77 give 77
    // & 15 = 13, which is team 14.
    fields->team = static_cast<float>((client->colours & 15) + 1);
    fields->net_name = PR_RegisterEngineString(client->name);
    // Copied before the connect function runs, since the game logic reads the parameters from
    // these globals to set the player up.
    std::memcpy(globals->parm, client->spawn_parameters, sizeof(globals->parm));
    RunForPlayer(player, globals->client_connect_func);
    // Announces those who joined during this level. A player connected for 300 seconds on a level
    // 2 seconds old came along from the one before and is not announced again.
    if (net_clock - NET_GetConnectTime(client->connection) <= sv.time)
        Con_WriteDedicatedLine("%s entered the game", client->name);
    RunForPlayer(player, globals->put_client_in_server_func);
}

void Host_Spawn_f(Core_LineTokens *) {
    if (!SignOnStepAllowed("spawn is not valid from the console", "Spawn not valid -- already spawned"))
        return;
    EnterPlayer(host_client);

    sizebuf *message = &host_client->message;
    // Drops what was waiting for this client, so the full state below starts a fresh message.
    SZ_Reset(message);
    MSG_PutByte(message, svc_time);
    MSG_PutFloat(message, static_cast<float>(sv.time));
    // Slots past the player count are never used, and a client sized by the server information
    // refuses their numbers: the scores go out for the players' slots.
    for (int i = 0; i < svs.max_players; i++) {
        const client_slot *slot = &svs.clients[i];
        MSG_PutByte(message, svc_updatename);
        MSG_PutByte(message, i);
        MSG_PutString(message, slot->name);
        MSG_PutByte(message, svc_updatefrags);
        MSG_PutByte(message, i);
        MSG_PutShort(message, slot->old_frags);
        MSG_PutByte(message, svc_updatecolors);
        MSG_PutByte(message, i);
        MSG_PutByte(message, slot->colours);
    }
    for (int i = 0; i < MAX_LIGHTSTYLES; i++) {
        MSG_PutByte(message, svc_lightstyle);
        MSG_PutByte(message, i);
        MSG_PutString(message, sv.lightstyles[i]);
    }

    const progs_system_globals *globals = PR_Globals();
    const float totals[] = {globals->total_secrets, globals->total_monsters, globals->found_secrets,
                            globals->killed_monsters};
    for (int i = 0; i < 4; i++) {
        MSG_PutByte(message, svc_updatestat);
        // The numbers run from 11 to 14 in the order of the array above, so its entries must not
        // be rearranged.
        MSG_PutByte(message, 11 + i);
        MSG_PutLong(message, TruncateToInt32(totals[i]));
    }

    const edict_fields *fields = PlayerFields();
    // A loaded game restores where the player was looking; a new spawn faces the way the game
    // logic turned the entity.
    const float *angles = sv.load_game ? fields->view_angles : fields->angles;
    MSG_PutByte(message, svc_setangle);
    MSG_PutAngle(message, angles[0]);
    MSG_PutAngle(message, angles[1]);
    MSG_PutAngle(message, 0);
    SV_WritePlayerState(host_client->entity, message);
    // Comes last, so the client has the scores, light styles and its own state before it moves on
    // to stage 3.
    MSG_PutByte(message, svc_signonnum);
    MSG_PutByte(message, 3);
    host_client->send_signon = 1;
}

void Host_Begin_f(Core_LineTokens *) {
    // No test for a client that has spawned already: repeating the step merely sets the same flag.
    if (!SignOnStepAllowed("begin is not valid from the console", nullptr))
        return;
    // From here on prespawn and spawn are refused for this client, so it cannot enter the level a
    // second time.
    host_client->spawned = 1;
}

// ---------------------------------------------------------------------------------------------
// The demo loop

// Game folders whose start-up demos are always the three standard ones.
constexpr const char *host_standard_demo_games[] = {"tessel", "vantrel", nullptr};

void Host_StartDemos_f(Core_LineTokens *args) {
    if (is_dedicated_server) {
        // A dedicated server plays no demos, so the start-up command opens a first level instead,
        // unless a server already runs.
        if (!sv.active)
            Cbuf_AddText("map start\n");
        return;
    }
    // The loop is turned off, or a connection has already taken the client out of it; a late
    // start-up script must not bring it back.
    if (host_startdemos.value == 0 || cls.demo_index == -1)
        return;

    int count = args->count - 1;
    if (count > CLIENT_MAX_DEMOS) {
        Con_WriteLine("Max %d demos in demoloop", CLIENT_MAX_DEMOS);
        count = CLIENT_MAX_DEMOS;
    }
    if (count > 0)
        cls.demo_index = 0;
    Con_WriteLine("%d demo(s) in loop", count);
    // Writes the whole list, with empty texts past the count, so names from an earlier and longer
    // list do not remain.
    for (int i = 0; i < CLIENT_MAX_DEMOS; i++)
        String_Copy(cls.demos[i], i < count ? args->items[i + 1] : "", sizeof(cls.demos[i]));

    // For the listed game folders the names just stored are replaced, whatever was given, as long
    // as there was at least one.
    if (count > 0)
        for (const char *const *game = host_standard_demo_games; *game; game++)
            if (String_EqualCaseless(COM_GameDirName(), *game)) {
                static constexpr const char *standard[] = {"demo1", "demo2", "demo3"};
                for (int i = 0; i < CLIENT_MAX_DEMOS; i++)
                    String_Copy(cls.demos[i], i < 3 ? standard[i] : "", sizeof(cls.demos[i]));
            }

    // The loop starts just when nothing else is going on. Otherwise the names are kept but the
    // loop is marked inactive, so it does not interrupt a game or demo.
    if (!sv.active && !cls.demo_playback && cls.client_state != CLIENT_CONNECTED) {
        cls.demo_index = 0;
        CL_AdvanceDemoLoop();
    } else {
        cls.demo_index = -1;
    }
}

void Host_StopDemo_f(Core_LineTokens *) {
    if (is_dedicated_server || !cls.demo_playback)
        return;
    // Playback ends first, then the loop is emptied so that no further demo follows, and the
    // connection is closed last, in the order Host_Connect uses.
    CL_EndDemoPlayback();
    CL_EmptyDemoLoop();
    CL_CloseConnection();
}
