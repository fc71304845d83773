// Game simulation: the hook record through which the game reaches the renderer and the client
#include "game/hooks.h"

#include "engine/sys.h"

// Supplies do-nothing or empty answers for the hooks, so the game can call through game_hooks
// before a renderer or client has filled it in. Text hooks give an empty string and not null, so
// callers can read the result directly.
static const unsigned char *NoPalette() {
    return nullptr;
}
static void IgnoreTexture(bsp_texture *) {}
static bsp_texture *NoTexture() {
    return nullptr;
}
static void IgnoreCount(int) {}
static const char *EmptyName() {
    return "";
}
// The count must be set to 0 along with the null list, or a caller would loop over an unset
// number.
static model *const *NoModels(int *count) {
    *count = 0;
    return nullptr;
}
static void IgnoreFlag(int) {}

const Game_Hooks game_default_hooks = {
    .base_palette = NoPalette,
    .classic_sky = IgnoreTexture,
    .missing_texture = NoTexture,
    .alias_vertices = IgnoreCount,
    .client_world_name = EmptyName,
    .client_models = NoModels,
    .keep_skill_inhibits = System_Zero,
    .resume_screen = System_Nothing,
    .close_client_connection = System_Nothing,
    .note_dedicated = IgnoreFlag,
    .player_name = EmptyName,
    .player_colours = System_Zero,
    .no_lerp_list = EmptyName,
};
// Begins as a full copy, so a program may replace some hooks and leave the others callable.
Game_Hooks game_hooks = game_default_hooks;
