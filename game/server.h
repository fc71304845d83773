// Game simulation: the per-map server state
#pragma once

struct server_state {
    int active;                 // a map is running
    const char *map_entities;   // the world model's entity text, null when it has none
};
extern server_state sv;
