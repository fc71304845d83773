// Game simulation: the server frame: new clients, physics, and sending every client its data
#pragma once

struct client_slot;

// Where the server asks the layers above it; set by them at start-up. Null hooks take the
// answers of a dedicated server.
struct SV_Hooks {
    int (*local_input_to_game)();     // the local keys go to the game, not the console or a menu
    int (*local_client_signed_on)();  // a local client has finished its sign-on
    int (*local_client_connected)();  // the local client's connection is up
    int (*local_client_in_intermission)();
    const char *(*local_level_title)();  // the level name the local client shows
    int (*local_client_stat)(int index);
    // The client's side of loading a saved game.
    void (*load_begin)();          // updates suspended, keys to the game, the console raised
    void (*load_abandoned)();      // updates resumed
    void (*load_leave_client)();   // the demo loop emptied and the local client disconnected
    void (*load_connect_local)();  // the local client connects again and signs on
};
extern SV_Hooks sv_hooks;

inline constexpr int STANDARD_EDICT_LIMIT = 600;

// Entities in use at the last count and the peak, for the developer display.
struct server_frame_stats {
    int edicts;
    int peak_edicts;
};
extern server_frame_stats sv_frame_stats;

void SV_RunFrame(double frame_seconds);
// One auto-save: the three rotating files move down one place and the newest is written.
void SV_AutoSaveRotate();
// 1 when the conditions of an auto-save hold now.
int SV_AutoSaveIsDue();
// The frame's datagram of one spawned client; 0 when the client was dropped.
int SV_SendUnreliableUpdate(client_slot *client);
// Frag changes and the reliable broadcast into every active client's message.
void SV_FlushReliableToClients();
// Datagrams, keep-alives and reliable data to every active client.
void SV_SendClientMessages();
void SV_SendKeepalive(client_slot *client);
void SV_ClearMuzzleFlash();
void SV_CountEdicts();
