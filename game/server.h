// Game simulation: the per-map server state
#pragma once

struct cvar;

// Settings of the server (owner SV_Init).
extern cvar hn_remove_cr;          // carriage returns are dropped from console text
extern cvar hn_dedicated_debrint;  // a dedicated server's console text is made plain
extern cvar *const server_cvars[];

void SV_Init();

struct edict;

struct server_state {
    int active;                 // a map is running
    const char *map_entities;   // the world model's entity text, null when it has none

    // The entity records, each progs.edict_size bytes: max_edicts of them, num_edicts in use.
    edict *edicts;
    int num_edicts;
    int max_edicts;
};
extern server_state sv;
