// Game simulation: the server's per-map state, its client slots, start-up and map spawn
#pragma once

#include "engine/message.h"
#include "game/server/protocol.h"
#include "game/models/model.h"
#include "game/server/slots.h"

struct bsocket;
struct edict;
struct model;

inline constexpr int MAX_PRECACHE = 2048;      // entries of each precache list
inline constexpr int MAX_LIGHTSTYLES = 64;
inline constexpr int SERVER_BUFFER_AREA = 65528;  // area of the datagram and broadcast buffers
inline constexpr int SIGNON_BUFFER_AREA = 65536;
inline constexpr int SIGNON_STANDARD_LIMIT = 7998;

// Server states.
inline constexpr int SERVER_LOADING = 0;  // the spawn functions run; precaching is allowed
inline constexpr int SERVER_ACTIVE = 1;

// The per-map server state; zeroed whole when a map ends.
struct server_state {
    // Whether and how a map runs.
    int active;
    int paused;
    int load_game;    // spawned by loading a saved game: clients keep their stored spawn parameters
    int state;        // SERVER_LOADING or SERVER_ACTIVE
    double time;      // server time; 1.0 right after spawn
    int freeze_all;   // only clients move and the server time stands
    int protected_client;  // entity number of the client moved under spawn protection, else 0

    // The map and what its entities use, by precache index.
    char name[64];
    char model_name[64];  // "maps/%s.bsp"
    model *worldmodel;
    const char *map_entities;  // the (patched) entity text, null when the map has none
    const char *model_precache[MAX_PRECACHE];
    model *models[MAX_PRECACHE];
    const char *sound_precache[MAX_PRECACHE];
    const char *lightstyles[MAX_LIGHTSTYLES];
    int protocol;

    // The entity records, each progs.edict_size bytes: max_edicts of them, num_edicts in use.
    edict *edicts;
    int num_edicts;
    int max_edicts;

    // The message streams to clients.
    sizebuf server_datagram;     // unreliable data for every client, emptied each frame
    uint8_t server_datagram_area[SERVER_BUFFER_AREA];
    sizebuf reliable_broadcast;  // reliable data for every client, copied once per frame
    uint8_t reliable_broadcast_area[SERVER_BUFFER_AREA];
    sizebuf signon_buffer;       // baselines, static entities and static sounds
    uint8_t signon_buffer_area[SIGNON_BUFFER_AREA];

    // Rules fixed when the map was spawned.
    int cheats_off;         // sv_cheats was 0 or below
    int minor_cheats_off;   // sv_cheats was exactly 0
    int skill;              // 0..3
    int model_box_fix_off;  // sv_gameplayfix_setmodelrealbox_ex was 0
    int fileserver_port;
    char hint_game[64], hint_skill[64], hint_fileserver_port[64];
    double next_autosave;
    int coop_enhancements;

    // The client that the visible-client builtin tests this tenth of a second, and its eye's
    // visibility row.
    int check_client;
    double check_time;
    uint8_t check_visibility[MAX_VIS_ROW];
};
extern server_state sv;

// One player slot; 16 of them live in the hunk block "clients".
struct client_slot {
    int active;
    int spawned;                // finished the sign-on, receives datagrams
    int drop_asap;
    int privileged;
    int send_signon;
    double last_message;
    bsocket *connection;
    float move_command[6];
    sizebuf message;            // reliable data for this client; overflow allowed
    uint8_t message_data[65536];
    edict *entity;
    char name[32];
    int colours;
    float ping_times[16];
    int ping_count;
    float spawn_parameters[16];
    int old_frags;
    double colour_change_time;
    double spawn_protection_time;
};

struct Core_LineTokens;
struct command_row;
struct cvar;

// Settings of the server (owner SV_Init).
extern cvar sv_stopspeed, edgefriction, sv_nostep, sv_maxvelocity, sv_maxspeed, sv_gravity, sv_friction;
extern cvar sv_bouncedownslopes, sv_altnoclip, sv_accelerate, sv_fileserver_port, sv_max_same_ip_connections;
extern cvar rcon_password, hn_chat_word_filter, hn_password, hn_ping_rounding, hn_privacy_name;
extern cvar hn_privacy_ipmasking, sv_map_rotation, sv_full_invisibility, sv_filter_gibs_list, sv_filter_gibs;
extern cvar hn_dedicated_debrint;  // a dedicated server's console text is made plain
extern cvar hn_chat_to_log;
extern cvar hn_remove_cr;          // carriage returns are dropped from console text
extern cvar hn_chat_log_player_number, hn_chat_time_to_talk, hn_chat_color_change_mute, hn_chat_frags_to_talk;
extern cvar net_masters, host_protocolnames, sv_reportheartbeats, sv_public, sv_novis, sv_idealpitchscale;
extern cvar sv_cullentities, sv_cheats, sv_aim, sv_gameplayfix_setmodelrealbox_ex;
extern cvar sv_gameplayfix_func_train_angles, sys_ticrate, pausable, sv_progs, sv_autosave;
extern cvar serverprofile;         // times the host frame and prints the average every 1000 frames
extern cvar *const server_cvars[];
extern const command_row server_commands[];

// The protocol of the next spawn; changed only by the sv_protocol command.
extern int sv_protocol;

// Names of the brush submodels: entry i is "*i".
struct local_model_table {
    char names[MAX_PRECACHE][8];
};
extern const local_model_table localmodels;

// The server frame time, set by the host at the start of every due frame.
extern double sv_frame_seconds;

void SV_Init();

void SV_Protocol_f(Core_LineTokens *args);
void SV_Hints_f(Core_LineTokens *args);
void SV_CheatsChanged(cvar *variable);
