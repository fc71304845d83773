// Game simulation: the model table, loading by name and the model cache
#include "game/model.h"

// The model loaders are not built yet: no model is ever loaded.
void Mod_Init() {}

void Mod_MarkAllUnused() {}
