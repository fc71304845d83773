// Game simulation: the server's per-map state and its client slots
#include "game/server.h"

#include "engine/cvar.h"

server_state sv;
double sv_frame_seconds;

cvar serverprofile = {"serverprofile", "0", CVAR_AVAILABLE_ALWAYS, 0, SV_Init, nullptr,
                      "Print the host frame's average time every 1000 frames."};

cvar *const server_variables[] = {&serverprofile, nullptr};

// The server is not built yet: no map can be spawned, so sv.active stays 0.
void SV_Init() {}

void SV_RunFrame(double) {}
