// Game simulation: the server's per-map state and its client slots
#pragma once

#include "engine/message.h"

struct bsocket;
struct edict;

// The per-map server state; zeroed whole when a map ends.
struct server_state {
    int active;       // a map is running
    int paused;
    int load_game;
    double time;
    char name[64];
    char model_name[64];
    int freeze_all;   // only clients move and the server time stands
    const char *map_entities;  // the world model's entity text, null when it has none

    // The entity records, each progs.edict_size bytes: max_edicts of them, num_edicts in use.
    edict *edicts;
    int num_edicts;
    int max_edicts;

    // Taken at spawn.
    int skill;              // skill setting rounded, 0..3; chooses the entities spawned
    int coop_enhancements;  // coop with sv_coop_enhancements: arms the spawn protection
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

struct cvar;

// Settings of the server (owner SV_Init).
extern cvar hn_remove_cr;          // carriage returns are dropped from console text
extern cvar hn_dedicated_debrint;  // a dedicated server's console text is made plain
extern cvar serverprofile;         // times the host frame and prints the average every 1000 frames
extern cvar sv_gameplayfix_func_train_angles;  // the entity spawner's train angle fix
extern cvar *const server_cvars[];

// The server frame time, set by the host at the start of every due frame.
extern double sv_frame_seconds;

void SV_Init();
void SV_RunFrame(double frame_seconds);
