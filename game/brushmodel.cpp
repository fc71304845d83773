// Game simulation: brush model loading (maps of versions 29, 30, "BSP2" and "2PSB")
#include "game/brushmodel.h"

#include "engine/host.h"
#include "game/model.h"

level_info level;

void Mod_LoadBrushModel(model *mod, void *, int) {
    Host_Error("Mod_LoadBrushModel: %s: maps are not supported yet", mod->name);
}

void Mod_InitVisibility() {}
