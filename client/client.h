// Client and user interface: the client's records kept across levels and per level
#pragma once

#include "engine/message.h"
#include "game/model.h"

struct cvar;

// Settings of the client (owner CL_Init).
extern cvar con_logcenterprint;  // centre messages logged to the console: 0 no, 1 outside deathmatch, 2 always
extern cvar cfg_unbindall;  // config.cfg starts its bindings with unbindall
extern cvar con_verbose;    // a variable shown by name also prints its description
extern cvar hn_rbrint;      // the entity spawner keeps the skill inhibits in deathmatch
extern cvar hn_bindprotect;  // server-sent binds: 0 taken, 1 ignored, 2 ignored and reported
extern cvar *const client_cvars[];

void CL_Init();

constexpr int CLIENT_DEDICATED = 0, CLIENT_DISCONNECTED = 1, CLIENT_CONNECTED = 2;
constexpr int CLIENT_SIGNON_DONE = 4;
constexpr int CLIENT_SPAWN_TEXT = 2048;  // the map command's arguments after the level name
constexpr int CLIENT_MAX_DEMOS = 32;

struct bsocket;

struct client_persist {
    int client_state;   // CLIENT_DEDICATED, CLIENT_DISCONNECTED or CLIENT_CONNECTED
    int signon;         // sign-on stage 0..4; 4 is fully signed on
    int demo_playback;
    int timedemo = 0;
    float demo_speed = 0;  // demo playback speed factor, 0 for normal speed
    int demo_index = -1;   // -1 when no demo loop runs
    sizebuf message = {};  // reliable messages waiting to be sent to the server
    char map_command[64] = {};         // the map command that started the local game
    char spawn_parameters[CLIENT_SPAWN_TEXT] = {};  // sent to the server at sign-on
    char demos[CLIENT_MAX_DEMOS][64] = {};  // the start-up demo loop
    bsocket *connection = nullptr;         // to the server, while connected
    char last_server[64] = {};             // reconnect goes here
    char rcon_address[64] = {};            // the server the remote console addresses
};
extern client_persist cls;

struct model;

struct client_level {
    int client_game_type;  // 1 in a deathmatch game
    int paused = 0;
    int intermission = 0;
    double frame_seconds = 0;  // set by the host every due frame
    char model_name[64] = {};  // the world model of the level, empty before the first pass
    model *model_precache[MAX_MODELS] = {};  // the server's model list, by model index
};
extern client_level cl;

void CL_SendCmd();
void CL_ReadFromServer(int unused, double frame_seconds);
// Connects to the host (null: the last one again); a failure is a Host_Error.
void CL_EstablishConnection(const char *host);
void CL_CloseConnection();
void CL_EndDemoPlayback();
void CL_AdvanceDemoLoop();
void CL_EmptyDemoLoop();
void CL_FadeDynamicLights();

struct Core_LineTokens;
// Queues a command line for the server (the command relay's client side); 0 when not connected.
int CL_RelayToServer(Core_LineTokens *args);
