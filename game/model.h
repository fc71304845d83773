// Game simulation: the model table, loading by name and the model cache
#pragma once

void Mod_Init();
void Mod_MarkAllUnused();  // before a new map: every model may be replaced
