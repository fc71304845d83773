// Game simulation: the server module's start-up, its settings and its commands
#include "game/server/server.h"

#include <cstdlib>

#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "game/vm/msgbuiltins.h"
#include "game/server/protocol.h"
#include "game/server/svclient.h"

// Holds the server's global state and the tables through which its settings and commands are
// registered. SV_Init serves as the module's start-up function and as the owner key in the setting
// and command rows, so the rows and the Cmd_RegisterModule call must name the same function. The
// commands and change callbacks here alter or print settings without touching a running map.
// SV_SpawnServer copies the protocol and the cheat rule into sv at the next spawn, and the
// messages tell the user about that delay. The hint strings that SV_Hints_f prints are also filled
// in there.
server_state sv;
double sv_frame_seconds;
// This is the choice for the next map. SV_SpawnServer copies it to sv.protocol, and the running
// map's messages are written by that copy.
int sv_protocol = PROTOCOL_EXTENDED;

// Runs at compile time. The table starts zeroed, so a name needs no explicit ending zero, and the
// longest one, "*2047", takes 6 of the 8 bytes with its zero.
static constexpr local_model_table MakeLocalModelNames() {
    local_model_table table{};
    for (int i = 0; i < MAX_PRECACHE; i++) {
        char digits[8] = {};
        int count = 0;
        // The digits come out lowest first: 120 gives '0', '2', '1', and the loop below copies
        // them back to front as "120". The count == 0 test makes the number 0 yield one digit, so
        // entry 0 is "*0" and not a bare "*".
        for (int n = i; n > 0 || count == 0; n /= 10)
            digits[count++] = static_cast<char>('0' + n % 10);
        table.names[i][0] = '*';
        for (int k = 0; k < count; k++)
            table.names[i][1 + k] = digits[count - 1 - k];
    }
    return table;
}
// The extern declaration in the header gives this constant external linkage, which a constexpr
// variable would otherwise lack. PrecacheWorld stores pointers into the table in
// sv.model_precache, so the names have to outlive every map, as this static table does.
constexpr local_model_table localmodels = MakeLocalModelNames();

// The records start with their default's number so that one read before registration reads as
// its default.
constexpr int SHARED = CVAR_SERVER | CVAR_RULE;  // told to clients and answered to rule queries

// In these rows the fourth argument holds the flags, 0 for none, and a function after the
// description is the change callback. The second argument must match the variable's own name,
// since that is what users type and messages show.
cvar sv_stopspeed = Cvar_Make(SV_Init, "sv_stopspeed", "100", 0,
                              "Speed below which ground friction acts as if at this speed.");
cvar edgefriction = Cvar_Make(SV_Init, "edgefriction", "2", 0, "Friction factor at a ledge.");
cvar sv_nostep = Cvar_Make(SV_Init, "sv_nostep", "0", 0, "Players do not climb steps when not 0.");
cvar sv_maxvelocity = Cvar_Make(SV_Init, "sv_maxvelocity", "2000", 0, "Limit of every velocity component.");
cvar sv_maxspeed = Cvar_Make(SV_Init, "sv_maxspeed", "320", SHARED, "Maximum running speed of a player.");
cvar sv_gravity = Cvar_Make(SV_Init, "sv_gravity", "800", SHARED, "Gravity.");
cvar sv_friction = Cvar_Make(SV_Init, "sv_friction", "4", SHARED, "Ground and water friction.");
cvar sv_bouncedownslopes = Cvar_Make(SV_Init, "sv_bouncedownslopes", "0", SHARED,
                                     "Bouncing objects come to rest by their speed along the floor's normal.");
cvar sv_altnoclip = Cvar_Make(SV_Init, "sv_altnoclip", "1", CVAR_ARCHIVE,
                              "Noclip flight follows the full view direction.");
cvar sv_accelerate = Cvar_Make(SV_Init, "sv_accelerate", "10", 0, "Player acceleration.");
// The text matters here as well as the number, because a leading '+' is what makes FileServerPort
// treat the value as an offset. A game for one player that is not on a dedicated server gets port
// 0 whatever is set here.
cvar sv_fileserver_port = Cvar_Make(SV_Init, "sv_fileserver_port", "+10", 0,
                                    "Port of the file server: \"+n\" is the network port plus n, otherwise the port "
                                    "itself.");
cvar sv_max_same_ip_connections = Cvar_Make(SV_Init, "sv_max_same_ip_connections", "4", 0,
                                            "Connections allowed from one address.");
cvar rcon_password = Cvar_Make(SV_Init, "rcon_password", "", 0, "Password of the remote console.");
cvar hn_chat_word_filter = Cvar_Make(SV_Init, "hn_chat_word_filter", "0", 0, "Filter words out of chat lines.");
cvar hn_password = Cvar_Make(SV_Init, "hn_password", "", 0, "Password that players need to join.");
cvar hn_ping_rounding = Cvar_Make(SV_Init, "hn_ping_rounding", "0", 0,
                                  "Round the ping times shown to players to steps of 40 ms.");
cvar hn_privacy_name = Cvar_Make(SV_Init, "hn_privacy_name", "0", 0, "How much of player names others see, 0 to 2.");
cvar hn_privacy_ipmasking = Cvar_Make(SV_Init, "hn_privacy_ipmasking", "0", 0,
                                      "How much of player addresses others see, 0 to 3.");
cvar sv_map_rotation = Cvar_Make(SV_Init, "sv_map_rotation", "", CVAR_RULE,
                                 "Maps played in turn, separated by commas.",
                                 SV_MapRotationChanged);
cvar sv_full_invisibility = Cvar_Make(SV_Init, "sv_full_invisibility", "0", CVAR_RULE,
                                      "Invisible players are not sent to others at all.");
cvar sv_filter_gibs_list = Cvar_Make(SV_Init, "sv_filter_gibs_list",
                                     "progs/s_bubble.spr,progs/gib1.mdl,progs/gib2.mdl,progs/gib3.mdl,"
                                     "progs/h_player.mdl,progs/h_dog.mdl,progs/h_mega.mdl,progs/h_guard.mdl,"
                                     "progs/h_wizard.mdl,progs/h_knight.mdl,progs/h_hellkn.mdl,progs/h_shams.mdl,"
                                     "progs/h_shal.mdl,progs/h_ogre.mdl,progs/h_demon.mdl,progs/h_zombie.mdl", 0,
                                     "Models treated as gibs, separated by commas.");
cvar sv_filter_gibs = Cvar_Make(SV_Init, "sv_filter_gibs", "0", 0, "Gibs are not sent to clients.");
cvar hn_dedicated_debrint = Cvar_Make(SV_Init, "hn_dedicated_debrint", "1", 0,
                                      "A dedicated server's console text is shown in plain characters.");
cvar hn_chat_to_log = Cvar_Make(SV_Init, "hn_chat_to_log", "0", 0, "Chat lines are written to the console log.");
cvar hn_remove_cr = Cvar_Make(SV_Init, "hn_remove_cr", "1", 0, "Carriage returns are removed from chat and log lines.");
cvar hn_chat_log_player_number = Cvar_Make(SV_Init, "hn_chat_log_player_number", "1", 0,
                                           "Logged chat lines carry the player number.");
cvar hn_chat_time_to_talk = Cvar_Make(SV_Init, "hn_chat_time_to_talk", "0", 0, "Seconds before a new player may chat.");
cvar hn_chat_color_change_mute = Cvar_Make(SV_Init, "hn_chat_color_change_mute", "0", 0,
                                           "Seconds of silence after a colour change.");
cvar hn_chat_frags_to_talk = Cvar_Make(SV_Init, "hn_chat_frags_to_talk", "0", 0,
                                       "Frags a new player needs before chatting.");
// No master server is told about a server unless its owner names one.
cvar net_masters = Cvar_Make(SV_Init, "net_masters", "", SHARED, "Master servers, separated by commas.");
cvar host_protocolnames = Cvar_Make(SV_Init, "host_protocolnames", "Tolk-Brint,Greyfield-Brint", SHARED,
                                    "Game names asked for at master servers.");
cvar sv_reportheartbeats = Cvar_Make(SV_Init, "sv_reportheartbeats", "0", 0,
                                     "Print the heartbeats sent to master servers.");
cvar sv_public = Cvar_Make(SV_Init, "sv_public", "0", SHARED, "Report the server to master servers.");
cvar sv_novis = Cvar_Make(SV_Init, "sv_novis", "0", SHARED, "Entity updates ignore visibility when not 0.");
cvar sv_idealpitchscale = Cvar_Make(SV_Init, "sv_idealpitchscale", "0.8", 0, "Ideal pitch per unit of slope.");
cvar sv_cullentities = Cvar_Make(SV_Init, "sv_cullentities", "0", SHARED,
                                 "Line-of-sight culling of entity updates: 0 off, 1 players only, 2 every entity.");
// SV_SpawnServer turns the value into two flags: 1 leaves both clear, 0 sets cheats_off and
// minor_cheats_off, and -1 sets cheats_off alone. The callback therefore just announces the delay
// and changes no rule of the running map.
cvar sv_cheats = Cvar_Make(SV_Init, "sv_cheats", "1", CVAR_RULE,
                           "Cheats: 1 allowed, 0 none, -1 only the minor ones; taken when a map is spawned.",
                           SV_CheatsChanged);
cvar sv_aim = Cvar_Make(SV_Init, "sv_aim", "0.93", CVAR_ARCHIVE, "Auto-aim leniency.");
// Taken at spawn into sv.model_box_fix_off, which holds the opposite sense: a value of 0 here sets
// that flag to 1.
cvar sv_gameplayfix_setmodelrealbox_ex = Cvar_Make(SV_Init, "sv_gameplayfix_setmodelrealbox_ex", "1", 0,
                                                   "Setting a model gives the entity the model's real box.",
                                                   Host_NoticeChangeOnMapRestart);
cvar sv_gameplayfix_func_train_angles = Cvar_Make(SV_Init, "sv_gameplayfix_func_train_angles", "1", 0,
                                                  "Trains with a negative angle key keep yaw 0.",
                                                  Host_NoticeChangeOnMapRestart);
cvar sys_ticrate = Cvar_Make(SV_Init, "sys_ticrate", "0.05", 0, "Unused.");
cvar pausable = Cvar_Make(SV_Init, "pausable", "1", 0, "Players may pause the game.");
// Read by SV_SpawnServer at each spawn, after the old map's memory is cleared, so a change takes
// hold with the next map.
cvar sv_progs = Cvar_Make(SV_Init, "sv_progs", "progs.dat", 0, "Game logic file loaded when a map is spawned.");
cvar sv_autosave = Cvar_Make(SV_Init, "sv_autosave", "1", 0, "Save single-player games automatically.");
cvar serverprofile = Cvar_Make(SV_Init, "serverprofile", "0", 0,
                               "Print the host frame's average time every 1000 frames.");

// A new setting needs its record above, its extern in the header and its address here. The null
// pointer must stay last, since the array's length is not declared in the header and a loop over
// it has nothing else to stop at.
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

// The empty row ends the table and must stay last. The first member ties a row to its module, as
// it does in the settings above.
const command_row server_commands[] = {
    {SV_Init, "sv_hints", SV_Hints_f, "List server hints."},
    {SV_Init, "sv_protocol", SV_Protocol_f,
     "Sets the network protocol used by the server. Default is 666 (Corvane). Possible values are 15 (Brint) and "
     "666 (Corvane)."},
    {},
};

// The function passes its own address as the module's key. hunk_size has to be set before this
// runs, or the heap line prints a wrong figure.
void SV_Init() {
    Cmd_RegisterModule(SV_Init);  // the local model names are a table built by the compiler
    Con_WriteQuietLine("Exe: 19:40:18 Jun 29 2022");
    // The factor turns bytes into units of 1048576, so 268435456 bytes print as "256.0 megabyte
    // heap".
    Con_WriteQuietLine("%4.1f megabyte heap", hunk_size * (1.0 / (1 << 20)));
}

// The count includes the command's own name. One item therefore asks for the current value, two
// set it, and more than two print the usage line. The value printed is the one for the next spawn,
// which can differ from the running map's sv.protocol.
void SV_Protocol_f(Core_LineTokens *args) {
    if (args->count == 1) {
        Con_WriteLine("\"sv_protocol\" is \"%d\"", sv_protocol);
        return;
    }
    if (args->count != 2) {
        Con_WriteLine("usage: sv_protocol <protocol>");
        return;
    }
    // Text that does not start with a number reads as 0 and then goes through the same check as a
    // typed number. A refused value leaves the old setting in place.
    const int protocol = static_cast<int>(std::strtol(args->items[1], nullptr, 10));
    if (protocol != PROTOCOL_BASE && protocol != PROTOCOL_EXTENDED && protocol != PROTOCOL_ROTATING) {
        Con_WriteLine("sv_protocol must be %d, %d or %d", PROTOCOL_BASE, PROTOCOL_EXTENDED, PROTOCOL_ROTATING);
        return;
    }
    // The running map keeps its protocol because SizeForProtocol has already sized its message
    // buffers and entity array for it, and its baselines are already written in that form.
    sv_protocol = protocol;
    if (sv.active)
        Con_WriteLine("changes will not take effect until the next map load.");
}

// The argument is unused because the notice is the same for every new value. Without a running map
// there is nothing to delay, so nothing is printed.
void SV_CheatsChanged(cvar *) {
    if (sv.active)
        Con_WriteLine("sv_cheats change will take effect on map restart/change.");
}

void SV_Hints_f(Core_LineTokens *) {
    // The hint strings live in sv, which Host_ShutdownServer zeroes, so without a map there would
    // be only empty values to list.
    if (!sv.active) {
        Con_WriteLine("no active server");
        return;
    }
    Con_WriteLine("Server hints:");
    // Names are padded to 10 characters: "game" gets six spaces, while "fileserver_port" has 15
    // characters and pushes its colon further right.
    Con_WriteLine("%-10s: %s", "game", sv.hint_game);
    Con_WriteLine("%-10s: %s", "skill", sv.hint_skill);
    Con_WriteLine("%-10s: %s", "fileserver_port", sv.hint_fileserver_port);
}


