// Game simulation: alias (animated polygon) models
#include "engine/host.h"
#include "game/model.h"

// Not built yet: a polygon model is refused with a recoverable error naming the file.
void Mod_LoadAliasModel(model *mod, void *, int) {
    Host_Error("Mod_LoadAliasModel: %s: polygon models are not supported yet", mod->name);
}
