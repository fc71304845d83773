// Game simulation: taking new connections into client slots and reading what clients send
#include "game/server/svclient.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/message.h"
#include "game/vm/edict.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/server/slots.h"
#include "game/server/spawn.h"
#include "game/vm/vmcommands.h"
#include "game/world/world.h"
#include "net/net.h"

// Connections accepted by the network layer become client slots here, and the messages that arrive
// on them are turned into movement input or console commands. The reading path shares one current
// client: SV_ReadClientMessages points host_client and sv_player at the sender, and
// SV_ReadClientMessage and Host_RemoveClient then act on it without being told which slot it is.
// In the other direction, sv_net_routines answers the network layer's questions from sv, svs and
// the console settings.
edict *sv_player;

// The player count drives the slots, so it lives with them; it registers with the network layer.
const command_row svclient_commands[] = {
    {NET_Init, "maxplayers", SV_MaxPlayers_f, "Show or set the number of players: maxplayers [n]."},
    {},
};

// SV_ClientMayRun walks this until the null entry, so that entry must stay last. Being listed is
// not enough to run: Cmd_RunCommandOnly must accept the line as well.
const char *const allowed_client_commands[] = {
    "ban",  "begin",    "color",    "fly",    "freezeall", "give",  "god",    "kick",
    "kill", "name",     "noclip",   "notarget", "pause",   "ping",  "prespawn", "bcexec",
    "say",  "say_team", "setpos",   "spawn",  "status",    "tell",  nullptr,
};

// Codes of the messages a client sends.
constexpr int CLC_END = -1;
constexpr int CLC_NOP = 1;
constexpr int CLC_DISCONNECT = 2;
constexpr int CLC_MOVE = 3;
constexpr int CLC_STRINGCMD = 4;

static int ServerActive() {
    return sv.active;
}

static const char *ServerMapName() {
    return sv.name;
}

// Null for an index out of range, slots not yet allocated or an inactive slot, so a caller may
// probe any number.
static bsocket *ClientConnection(int slot) {
    if (slot < 0 || slot >= svs.slot_count || !svs.clients || !svs.clients[slot].active)
        return nullptr;
    return svs.clients[slot].connection;
}

static int SlotCapacity() {
    return svs.slot_capacity;
}

static int SlotCount() {
    return svs.slot_count;
}

static void ClientDetails(int slot, net_client_details *out) {
    *out = {};
    if (slot < 0 || slot >= svs.slot_count || !svs.clients || !svs.clients[slot].active)
        return;
    const client_slot &client = svs.clients[slot];
    out->active = 1;
    out->name = client.name;
    out->colours = client.colours;
    // Frags are read from the entity only while a map is active, otherwise they are 0. The
    // reported_frags value below is the number last broadcast by SV_FlushReliableToClients, so the
    // two can differ within a frame.
    out->frags = client.entity && sv.active ? SV_FieldInt(ED_Fields(client.entity)->frags) : 0;
    out->reported_frags = client.old_frags;
    out->ping_ms = SV_AveragePingMilliseconds(&client, 0);
    out->connection = client.connection;
}

// A connection that the datagram driver accepted takes the slot it found free.
static void AttachClient(int slot, bsocket *connection) {
    // The connection must be in the slot before SV_AttachClient runs, which expects it there. No
    // free slot is searched for here; the caller has already picked one.
    svs.clients[slot].connection = connection;
    SV_AttachClient(slot);
    net_client_count++;
}

static int RemoveClient(bsocket *connection, int crash) {
    for (int slot = 0; slot < svs.slot_count && svs.clients; slot++)
        if (svs.clients[slot].active && svs.clients[slot].connection == connection) {
            // Host_RemoveClient takes its target from host_client, so it is pointed at the match
            // first. This function does not put the earlier value back.
            host_client = &svs.clients[slot];
            Host_RemoveClient(crash);
            return slot;
        }
    return -1;
}

static int ServerProtocol() {
    return sv.protocol;
}

static int MaxPlayers() {
    return svs.max_players;
}

// Parses the setting's text on each call, so a change shows at the next question.
static float SettingNumber(const cvar &setting) {
    return Cvar_TextNumber(setting.text);
}

const Net_Hooks sv_net_routines = {
    .server_active = ServerActive,
    .map_name = ServerMapName,
    .client_connection = ClientConnection,
    .slot_capacity = SlotCapacity,
    .slot_count = SlotCount,
    .client_details = ClientDetails,
    .attach_client = AttachClient,
    .remove_client = RemoveClient,
    .protocol = ServerProtocol,
    .max_players = MaxPlayers,
    .game_names = [] { return host_protocolnames.text; },
    .deathmatch = [] { return deathmatch.text; },
    .teamplay = [] { return teamplay.text; },
    .join_password = [] { return SettingNumber(hn_password); },
    .private_names = [] { return SettingNumber(hn_privacy_name); },
    .address_masking = [] { return SettingNumber(hn_privacy_ipmasking); },
    .public_server = [] { return SettingNumber(sv_public); },
    .masters = [] { return net_masters.text; },
    .report_heartbeats = [] { return SettingNumber(sv_reportheartbeats); },
    .rcon_password = [] { return rcon_password.text; },
    .rcon_server = nullptr,  // the client's, set by the program
};

void SV_MaxPlayers_f(Core_LineTokens *args) {
    // The count includes the command's own name, so 2 means exactly one argument; any other count
    // just prints the current limit.
    if (args->count != 2) {
        Con_WriteLine("\"maxplayers\" is \"%d\"", svs.max_players);
        return;
    }
    if (net_hooks.server_active && net_hooks.server_active()) {
        Con_WriteLine("maxplayers can not be changed while a server is running.");
        return;
    }
    // Text without a number parses as 0 and ends as single player, just as 1 does. With a capacity
    // of 16, asking for 40 gives 16 and a notice.
    const int asked = static_cast<int>(std::strtol(args->items[1], nullptr, 10));
    int players = asked < 1 ? 1 : asked;
    if (players > svs.slot_capacity) {
        players = svs.slot_capacity;
        Con_WriteLine("\"maxplayer\" set to \"%d\"", players);
    }
    if (asked <= 1) {
        if (listening)
            Cbuf_AddText("listen 0\n");
        svs.max_players = svs.slot_count = 1;
        Cvar_Set("deathmatch", "0");
    } else {
        if (!listening)
            Cbuf_AddText("listen 1\n");
        svs.max_players = players;
        // Every allocated slot is opened while max_players keeps the lower limit: asking for 4
        // with a capacity of 16 gives max_players 4 and slot_count 16. Loops over slot_count
        // therefore visit more slots than there may be players.
        svs.slot_count = svs.slot_capacity;
        Cvar_Set("deathmatch", "1");
    }
}

void SV_CheckForNewClients() {
    while (bsocket *connection = NET_AcceptConnection()) {
        int slot = 0;
        while (slot < svs.slot_count && svs.clients[slot].active)
            slot++;
        if (slot == svs.slot_count) {
            // Closed before Host_Error, which does not return here; no slot owns the connection
            // yet, so nothing else would close it.
            NET_CloseBSocket(connection);
            Host_Error("SV_CheckForNewClients: no free clients");
        }
        svs.clients[slot].connection = connection;
        SV_AttachClient(slot);
        net_client_count++;
    }
}

void SV_ReadClientMessages() {
    while (bsocket *connection = NET_ReceiveFromAnySocket()) {
        client_slot *sender = nullptr;
        for (int i = 0; i < svs.slot_count && !sender; i++)
            if (svs.clients[i].active && svs.clients[i].connection == connection)
                sender = &svs.clients[i];
        // A connection that no active slot owns has its message skipped.
        if (!sender)
            continue;
        // Set anew for each message, since consecutive messages can come from different clients.
        host_client = sender;
        sv_player = sender->entity;
        // A client that its own commands already removed is not removed twice.
        if (!SV_ReadClientMessage() && sender->active)
            Host_RemoveClient(0);
    }
}

int SV_ClientMayRun(const char *line) {
    // The deleter hands the tokens back to Core_FreeLineTokens on every return path below.
    struct TokensFree {
        void operator()(Core_LineTokens *tokens) const { Core_FreeLineTokens(tokens); }
    };
    std::unique_ptr<Core_LineTokens, TokensFree> args(Core_TokenizeLine(line, 0));
    // An empty line has no first word to compare, so it is refused before items[0] is touched.
    if (!args->count)
        return 0;
    for (const char *const *name = allowed_client_commands; *name; name++)
        if (String_EqualCaseless(args->items[0], *name))
            return 1;
    return 0;
}

// The reads follow the order of the message: time, three angles, three movement shorts, buttons,
// impulse. Adding, dropping or moving one shifts everything after it, including the next command
// in the same message.
void SV_ReadMoveCommand(client_slot *client) {
    const float sent_time = MSG_GetFloat();
    // The last 16 samples form a ring: with ping_count at 17 the new one replaces index 1.
    client->ping_times[client->ping_count % 16] = static_cast<float>(sv.time - sent_time);
    client->ping_count++;

    const bool wide_angles = sv.protocol != PROTOCOL_BASE || NET_GetPeerMod(client->connection) == 1;
    edict_fields *fields = ED_Fields(client->entity);
    for (float &angle : fields->view_angles)
        angle = wide_angles ? MSG_GetAngle16() : MSG_GetAngle();

    // Only entries 3 to 5 of move_command are written; the first three are left as they were.
    for (int i = 0; i < 3; i++)
        client->move_command[3 + i] = static_cast<float>(MSG_GetShort());

    const int buttons = MSG_GetByte();
    // Each button is one bit turned into 0 or 1: a byte of 2 gives button0 0 and button2 1.
    fields->button0 = static_cast<float>(buttons & 1);
    fields->button2 = static_cast<float>((buttons & 2) >> 1);
    const int impulse = MSG_GetByte();
    // Zero means no impulse was sent and leaves the field alone, so an earlier impulse still
    // waiting there is not wiped by the next move.
    if (impulse > 0)
        fields->impulse = static_cast<float>(impulse);
}

// The reason reaches a remote console's reply as before; the log names the client as well, since
// an operator looks there for why a player vanished.
static int BadClientMessage(const char *reason) {
    Con_WriteDedicatedLine("SV_ReadClientMessage: %s", reason);
    Con_WriteLogLine("Client %s dropped for a bad message: %s", host_client->name, reason);
    return 0;
}

int SV_ReadClientMessage() {
    MSG_ResetReader();
    // A command run below may remove this very client. The loop then ends with 0, and the caller
    // sees the inactive slot and does not remove it again.
    while (host_client->active) {
        // Checked before each new code, so a move or string that ran past the end of the message
        // is caught on the next round. A message that stops exactly between commands passes this
        // test and finishes through CLC_END.
        if (message_reader.bad_read)
            return BadClientMessage("badread");
        const int code = MSG_GetChar();
        switch (code) {
        case CLC_END:
            return 1;
        case CLC_NOP:
            break;
        case CLC_DISCONNECT:
            Con_WriteDedicatedLine("SV_ReadClientMessage: client disconnected");
            return 0;
        case CLC_MOVE:
            SV_ReadMoveCommand(host_client);
            break;
        case CLC_STRINGCMD: {
            char line[2048];
            String_Copy(line, MSG_GetString(), sizeof(line));
            if (message_reader.bad_read)
                break;  // a line cut off by the message's end is not run
            // Only a command of the list runs, and only as that command: never an alias or a
            // setting that shares its name.
            if (!SV_ClientMayRun(line) || !Cmd_RunCommandOnly(line, COMMAND_SOURCE_CLIENT)) {
                // Name and line are the client's own text, so control characters are made visible
                // before printing, in buffers sized for the longer form. A refused command costs
                // the client nothing else: reading goes on with the next code.
                char name[STRING_SHOWN_SIZE(sizeof(host_client->name))], shown[STRING_SHOWN_SIZE(sizeof(line))];
                Con_WriteDevLine("%s tried to %s", String_ShowControls(name, sizeof(name), host_client->name),
                                 String_ShowControls(shown, sizeof(shown), line));
            }
            break;
        }
        default:
            return BadClientMessage(String_FormatTemp("unknown command char %d", code));
        }
    }
    return 0;
}

int SV_AveragePingMilliseconds(const client_slot *client, int rounding) {
    // The sum is divided by 16 even when fewer samples have arrived: four samples of 0.1 s with
    // the rest at zero average to 25 ms.
    double total = 0;
    for (float sample : client->ping_times)
        total += sample;
    double milliseconds = total / 16 * 1000;
    // Samples come from the client's own clock, so the mean may be anything.
    if (!std::isfinite(milliseconds))
        milliseconds = 0;
    // The limits must come before the cast, because converting a double outside the range of int
    // is undefined.
    milliseconds = std::fmax(-999999.0, std::fmin(999999.0, milliseconds));
    int ping = static_cast<int>(milliseconds);
    if (rounding) {
        // Rounds to the nearest step of 40, then holds the result between 40 and 999: 130 becomes
        // 120, 10 becomes 0 and then 40, 1000 becomes 999.
        ping = (ping + 20) / 40 * 40;
        ping = ping < 40 ? 40 : (ping > 999 ? 999 : ping);
    }
    return ping;
}
