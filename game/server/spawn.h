// Game simulation: spawning a map, its baselines and the sign-on of the clients
#pragma once

#include <string>

struct client_slot;

// One built-in correction of a map's entity text: when the map's path matches (without regard
// to case) and its text holds both must_contain and anchor, insert goes in front of the first
// anchor. A table ends with a row whose map_path is null.
struct map_entity_patch {
    const char *map_path;
    const char *must_contain;
    const char *anchor;
    const char *insert;
};
extern const map_entity_patch map_entity_patches[];

// Loads the map "maps/<name>.bsp" and starts the server on it; sv.active is 0 when it failed.
void SV_SpawnServer(const char *map_name);
// 1 when a level name may reach a command line: it holds no ';', no '"', no ".." and no line end.
// Otherwise prints why and returns 0.
int SV_CheckLevelName(const char *name);
// Applies every matching row to the text in order; 1 when at least one did.
int SV_PatchEntityText(const char *model_path, std::string &text, const map_entity_patch *rows);

// The baselines of every entity that has one, into the sign-on buffer.
void SV_WriteBaselines();
// Precache index of a model name: 0 for a null or empty name; a name not precached is a Host_Error.
int SV_ModelIndex(const char *name);

// Gives a newly accepted connection (already stored in the slot) a fresh slot and sends it the
// server information.
void SV_AttachClient(int slot_number);
void SV_WriteServerInfo(client_slot *client);
// Before a level change: every active client's spawn parameters from the game logic.
void SV_KeepSpawnParms();
// Tells every client (and the local one) to connect again.
void SV_BroadcastReconnect();
