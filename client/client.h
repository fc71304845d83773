// Client and user interface: the client's records kept across levels and per level
#pragma once

constexpr int CLIENT_DEDICATED = 0, CLIENT_DISCONNECTED = 1, CLIENT_CONNECTED = 2;
constexpr int CLIENT_SIGNON_DONE = 4;

struct client_persist {
    int client_state;   // CLIENT_DEDICATED, CLIENT_DISCONNECTED or CLIENT_CONNECTED
    int signon;         // sign-on stage 0..4; 4 is fully signed on
    int demo_playback;
};
extern client_persist cls;

struct client_level {
    int client_game_type;  // 1 in a deathmatch game
};
extern client_level cl;
