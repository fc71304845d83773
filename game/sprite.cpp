// Game simulation: sprite models
#include "engine/host.h"
#include "game/model.h"

// Not built yet: a sprite is refused with a recoverable error naming the file.
void Mod_LoadSpriteModel(model *mod, void *, int) {
    Host_Error("Mod_LoadSpriteModel: %s: sprites are not supported yet", mod->name);
}
