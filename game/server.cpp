// Game simulation: the server's per-map state and its client slots
#include "game/server.h"

#include "engine/cmd.h"
#include "engine/cvar.h"

cvar hn_remove_cr = {"hn_remove_cr", "1", CVAR_AVAILABLE_ALWAYS, 0, SV_Init, nullptr, "", 1};
cvar hn_dedicated_debrint = {"hn_dedicated_debrint", "1", CVAR_AVAILABLE_ALWAYS, 0, SV_Init, nullptr, "", 1};
cvar serverprofile = {"serverprofile", "0", CVAR_AVAILABLE_ALWAYS, 0, SV_Init, nullptr,
                      "Print the host frame's average time every 1000 frames."};
cvar sv_gameplayfix_func_train_angles = {"sv_gameplayfix_func_train_angles", "1", CVAR_AVAILABLE_ALWAYS, 0, SV_Init,
                                         nullptr, "Trains given a negative single angle face along their path.", 1};
cvar *const server_cvars[] = {&hn_remove_cr, &hn_dedicated_debrint, &serverprofile,
                              &sv_gameplayfix_func_train_angles, nullptr};

// The server is not built yet: it registers its settings, but no map can be spawned, so
// sv.active stays 0.
void SV_Init() {
    Cmd_RegisterModule(SV_Init);
}

server_state sv;
double sv_frame_seconds;

void SV_RunFrame(double) {}
