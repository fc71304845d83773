// Game simulation: the per-map server state
#pragma once

struct cvar;

// Settings of the server (owner SV_Init).
extern cvar hn_remove_cr;          // carriage returns are dropped from console text
extern cvar hn_dedicated_debrint;  // a dedicated server's console text is made plain
extern cvar *const server_cvars[];

void SV_Init();

struct server_state {
    int active;                 // a map is running
    char name[64];        // the map's name
    char model_name[64];  // the world model's file name ("maps/%s.bsp")
    const char *map_entities;   // the world model's entity text, null when it has none
};
extern server_state sv;
