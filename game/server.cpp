// Game simulation: the server's per-map state and its client slots
#include "game/server.h"

server_state sv;
double sv_frame_seconds;

// The server is not built yet: no map can be spawned, so sv.active stays 0.
void SV_Init() {}

void SV_RunFrame(double) {}
