// Game simulation: the server module's start-up, its settings and its commands
#include "game/server.h"

#include <cstdlib>

#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "game/protocol.h"
#include "game/svclient.h"

// Holds the running map's state together with the server's settings and its two console commands.
// Each setting is a record defined through one macro and gathered in server_cvars, while
// server_commands ties the command names to their handlers. SV_Init is the owner named in all of
// these records and is also the function that registers the module. sv_protocol is the choice made
// on the console, and changing it while a map runs only prints a notice about the next map load.
// The handlers look at sv.active to decide whether there is a running map to report on or to warn
// about.
server_state sv;
double sv_frame_seconds;
int sv_protocol = PROTOCOL_EXTENDED;

// Builds the names "*0", "*1" and so on, one for each precache index. The digits come out lowest
// first and are then copied back in reverse: 137 is collected as 7, 3, 1 and stored as "*137". The
// table starts zeroed, so each name ends in a zero character without one being written.
static constexpr local_model_table MakeLocalModelNames() {
    local_model_table table{};
    for (int i = 0; i < MAX_PRECACHE; i++) {
        // The whole table is evaluated at compile time, so a write past this buffer or past a name
        // would stop the build instead of corrupting memory.
        char digits[8] = {};
        int count = 0;
        // The count == 0 test forces one pass for index 0, which would otherwise give a bare "*"
        // with no digit.
        for (int n = i; n > 0 || count == 0; n /= 10)
            digits[count++] = static_cast<char>('0' + n % 10);
        table.names[i][0] = '*';
        for (int k = 0; k < count; k++)
            table.names[i][1 + k] = digits[count - 1 - k];
    }
    return table;
}
// Being constexpr, the names exist before any run-time initialisation, so start-up code elsewhere
// cannot see them half built.
constexpr local_model_table localmodels = MakeLocalModelNames();

// The records start with their default's number so that one read before registration reads as
// its default.
#define SV_SETTING(name, text, flags, changed, description, number) \
    cvar name = {#name, text, CVAR_AVAILABLE_ALWAYS, flags, SV_Init, changed, description, number}

constexpr int SHARED = CVAR_SERVER | CVAR_RULE;  // told to clients and answered to rule queries

// The text and the trailing number state the same default twice and must be changed together; a
// reader before registration sees the number, not the text.
SV_SETTING(sv_stopspeed, "100", 0, nullptr, "Speed below which ground friction acts as if at this speed.", 100);
SV_SETTING(edgefriction, "2", 0, nullptr, "Friction factor at a ledge.", 2);
SV_SETTING(sv_nostep, "0", 0, nullptr, "Players do not climb steps when not 0.", 0);
SV_SETTING(sv_maxvelocity, "2000", 0, nullptr, "Limit of every velocity component.", 2000);
SV_SETTING(sv_maxspeed, "320", SHARED, nullptr, "Maximum running speed of a player.", 320);
SV_SETTING(sv_gravity, "800", SHARED, nullptr, "Gravity.", 800);
SV_SETTING(sv_friction, "4", SHARED, nullptr, "Ground and water friction.", 4);
SV_SETTING(sv_bouncedownslopes, "0", SHARED, nullptr,
           "Bouncing objects come to rest by their speed along the floor's normal.", 0);
SV_SETTING(sv_altnoclip, "1", CVAR_ARCHIVE, nullptr, "Noclip flight follows the full view direction.", 1);
SV_SETTING(sv_accelerate, "10", 0, nullptr, "Player acceleration.", 10);
// The leading plus matters only in the text. The number 10 is the same for "+10" and "10", so code
// that must tell an offset from a fixed port has to look at the string.
SV_SETTING(sv_fileserver_port, "+10", 0, nullptr,
           "Port of the file server: \"+n\" is the network port plus n, otherwise the port itself.", 10);
SV_SETTING(sv_max_same_ip_connections, "4", 0, nullptr, "Connections allowed from one address.", 4);
// Settings that are really text have no useful number and carry 0 here.
SV_SETTING(rcon_password, "", 0, nullptr, "Password of the remote console.", 0);
SV_SETTING(hn_chat_word_filter, "0", 0, nullptr, "Filter words out of chat lines.", 0);
SV_SETTING(hn_password, "", 0, nullptr, "Password that players need to join.", 0);
SV_SETTING(hn_ping_rounding, "0", 0, nullptr, "Round the ping times shown to players to steps of 40 ms.", 0);
SV_SETTING(hn_privacy_name, "0", 0, nullptr, "How much of player names others see, 0 to 2.", 0);
SV_SETTING(hn_privacy_ipmasking, "0", 0, nullptr, "How much of player addresses others see, 0 to 3.", 0);
SV_SETTING(sv_map_rotation, "", CVAR_RULE, nullptr, "Maps played in turn, separated by commas.", 0);
SV_SETTING(sv_full_invisibility, "0", CVAR_RULE, nullptr, "Invisible players are not sent to others at all.", 0);
SV_SETTING(sv_filter_gibs_list,
           "progs/s_bubble.spr,progs/gib1.mdl,progs/gib2.mdl,progs/gib3.mdl,progs/h_player.mdl,progs/h_dog.mdl,"
           "progs/h_mega.mdl,progs/h_guard.mdl,progs/h_wizard.mdl,progs/h_knight.mdl,progs/h_hellkn.mdl,"
           "progs/h_shams.mdl,progs/h_shal.mdl,progs/h_ogre.mdl,progs/h_demon.mdl,progs/h_zombie.mdl",
           0, nullptr, "Models treated as gibs, separated by commas.", 0);
SV_SETTING(sv_filter_gibs, "0", 0, nullptr, "Gibs are not sent to clients.", 0);
SV_SETTING(hn_dedicated_debrint, "1", 0, nullptr, "A dedicated server's console text is shown in plain characters.",
           1);
SV_SETTING(hn_chat_to_log, "0", 0, nullptr, "Chat lines are written to the console log.", 0);
SV_SETTING(hn_remove_cr, "1", 0, nullptr, "Carriage returns are removed from chat and log lines.", 1);
SV_SETTING(hn_chat_log_player_number, "1", 0, nullptr, "Logged chat lines carry the player number.", 1);
SV_SETTING(hn_chat_time_to_talk, "0", 0, nullptr, "Seconds before a new player may chat.", 0);
SV_SETTING(hn_chat_color_change_mute, "0", 0, nullptr, "Seconds of silence after a colour change.", 0);
SV_SETTING(hn_chat_frags_to_talk, "0", 0, nullptr, "Frags a new player needs before chatting.", 0);
SV_SETTING(net_masters, "master1.pell.example:27950,master2.pell.example:27950,master3.pell.example:27950", SHARED,
           nullptr, "Master servers, separated by commas.", 0);
SV_SETTING(host_protocolnames, "Tolk-Brint,Greyfield-Brint", SHARED, nullptr,
           "Game names asked for at master servers.", 0);
SV_SETTING(sv_reportheartbeats, "0", 0, nullptr, "Print the heartbeats sent to master servers.", 0);
SV_SETTING(sv_public, "0", SHARED, nullptr, "Report the server to master servers.", 0);
SV_SETTING(sv_novis, "0", SHARED, nullptr, "Entity updates ignore visibility when not 0.", 0);
SV_SETTING(sv_idealpitchscale, "0.8", 0, nullptr, "Ideal pitch per unit of slope.", 0.8f);
SV_SETTING(sv_cullentities, "0", SHARED, nullptr,
           "Line-of-sight culling of entity updates: 0 off, 1 players only, 2 every entity.", 0);
// The change callback only prints a notice; it does not touch the running map's state.
SV_SETTING(sv_cheats, "1", CVAR_RULE, SV_CheatsChanged,
           "Cheats: 1 allowed, 0 none, -1 only the minor ones; taken when a map is spawned.", 1);
SV_SETTING(sv_aim, "0.93", CVAR_ARCHIVE, nullptr, "Auto-aim leniency.", 0.93f);
SV_SETTING(sv_gameplayfix_setmodelrealbox_ex, "1", 0, Host_NoticeChangeOnMapRestart,
           "Setting a model gives the entity the model's real box.", 1);
SV_SETTING(sv_gameplayfix_func_train_angles, "1", 0, Host_NoticeChangeOnMapRestart,
           "Trains with a negative angle key keep yaw 0.", 1);
SV_SETTING(sys_ticrate, "0.05", 0, nullptr, "Unused.", 0.05f);
SV_SETTING(pausable, "1", 0, nullptr, "Players may pause the game.", 1);
SV_SETTING(sv_progs, "progs.dat", 0, nullptr, "Game logic file loaded when a map is spawned.", 0);
SV_SETTING(sv_autosave, "1", 0, nullptr, "Save single-player games automatically.", 1);
SV_SETTING(serverprofile, "0", 0, nullptr, "Print the host frame's average time every 1000 frames.", 0);

#undef SV_SETTING

// The header declares this array without a size, so code walking it has to stop at the closing
// null. A setting defined above but not added here stays out of the list.
cvar *const server_cvars[] = {
    &sv_stopspeed, &edgefriction, &sv_nostep, &sv_maxvelocity, &sv_maxspeed, &sv_gravity, &sv_friction,
    &sv_bouncedownslopes, &sv_altnoclip, &sv_accelerate, &sv_fileserver_port, &sv_max_same_ip_connections,
    &rcon_password, &hn_chat_word_filter, &hn_password, &hn_ping_rounding, &hn_privacy_name, &hn_privacy_ipmasking,
    &sv_map_rotation, &sv_full_invisibility, &sv_filter_gibs_list, &sv_filter_gibs, &hn_dedicated_debrint,
    &hn_chat_to_log, &hn_remove_cr, &hn_chat_log_player_number, &hn_chat_time_to_talk, &hn_chat_color_change_mute,
    &hn_chat_frags_to_talk, &net_masters, &host_protocolnames, &sv_reportheartbeats, &sv_public, &sv_novis,
    &sv_idealpitchscale, &sv_cullentities, &sv_cheats, &sv_aim, &sv_gameplayfix_setmodelrealbox_ex,
    &sv_gameplayfix_func_train_angles, &sys_ticrate, &pausable, &sv_progs, &sv_autosave, &serverprofile,
    nullptr,
};

// The empty last row marks the end, as the null does for the settings.
const command_row server_commands[] = {
    {SV_Init, "sv_hints", SV_Hints_f, "List server hints."},
    {SV_Init, "sv_protocol", SV_Protocol_f,
     "Sets the network protocol used by the server. Default is 666 (Corvane). Possible values are 15 (Brint) and "
     "666 (Corvane)."},
    {},
};

// Passes its own address as the module's identity; the same address stands as owner in the
// settings and command rows, so it has to stay the same in all three places.
void SV_Init() {
    Cmd_RegisterModule(SV_Init);  // the local model names are a table built by the compiler
    SV_SetNetworkHooks();
    Con_WriteQuietLine("Exe: 19:40:18 Jun 29 2022");
    // The factor is floating point, so a heap of 1572864 bytes prints as 1.5; an integer division
    // would cut it to 1.
    Con_WriteQuietLine("%4.1f megabyte heap", hunk_size * (1.0 / (1 << 20)));
}

// With no argument it shows the current choice, with one it validates and stores it, and with more
// it prints the usage. A rejected value leaves the old choice in place.
void SV_Protocol_f(Core_LineTokens *args) {
    // The count includes the command's own name, so 1 means that no argument was given and
    // items[1] may only be read when the count is 2.
    if (args->count == 1) {
        Con_WriteLine("\"sv_protocol\" is \"%d\"", sv_protocol);
        return;
    }
    if (args->count != 2) {
        Con_WriteLine("usage: sv_protocol <protocol>");
        return;
    }
    // strtol gives 0 for text without a leading number and ignores what follows the digits, so
    // "15x" reads as 15. The check against the known protocols below is what filters the result.
    const int protocol = static_cast<int>(std::strtol(args->items[1], nullptr, 10));
    if (protocol != PROTOCOL_BASE && protocol != PROTOCOL_EXTENDED && protocol != PROTOCOL_ROTATING) {
        Con_WriteLine("sv_protocol must be %d, %d or %d", PROTOCOL_BASE, PROTOCOL_EXTENDED, PROTOCOL_ROTATING);
        return;
    }
    // Only the choice for later maps changes here; sv.protocol, which the message writers use, is
    // left alone so that a running map keeps one format throughout.
    sv_protocol = protocol;
    if (sv.active)
        Con_WriteLine("changes will not take effect until the next map load.");
}

// Stays silent when no map is running, since there is then nothing the new value fails to reach.
void SV_CheatsChanged(cvar *) {
    if (sv.active)
        Con_WriteLine("sv_cheats change will take effect on map restart/change.");
}

// The hints live in the per-map state, which is zeroed when a map ends, so they are shown only
// while a map is active.
void SV_Hints_f(Core_LineTokens *) {
    if (!sv.active) {
        Con_WriteLine("no active server");
        return;
    }
    Con_WriteLine("Server hints:");
    // Ten is a minimum width: shorter labels are padded so their colons line up, while a longer
    // one such as "fileserver_port" is printed whole and pushes its colon to the right.
    Con_WriteLine("%-10s: %s", "game", sv.hint_game);
    Con_WriteLine("%-10s: %s", "skill", sv.hint_skill);
    Con_WriteLine("%-10s: %s", "fileserver_port", sv.hint_fileserver_port);
}

// The server frame comes with the physics and the client messages; until then a running map
// stands still between frames.
void SV_RunFrame(double) {}
