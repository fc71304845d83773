// Game simulation: the per-map server state
#include "game/server.h"

#include "engine/cmd.h"
#include "engine/cvar.h"

cvar hn_remove_cr = {"hn_remove_cr", "1", CVAR_AVAILABLE_ALWAYS, 0, SV_Init, nullptr, "", 1};
cvar hn_dedicated_debrint = {"hn_dedicated_debrint", "1", CVAR_AVAILABLE_ALWAYS, 0, SV_Init, nullptr, "", 1};
cvar *const server_cvars[] = {&hn_remove_cr, &hn_dedicated_debrint, nullptr};

void SV_Init() {
    Cmd_RegisterModule(SV_Init);
}

server_state sv;
