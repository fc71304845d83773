// Game simulation: the hook record through which the game reaches the renderer and the client
#include "game/hooks.h"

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
static model *const *NoModels(int *count) {
    *count = 0;
    return nullptr;
}
static int Zero() {
    return 0;
}
static void Nothing() {}

const game_hook_record game_default_hooks = {
    NoPalette, IgnoreTexture, NoTexture, IgnoreCount, EmptyName, NoModels, Zero, Nothing, Nothing,
};
game_hook_record game_hooks = game_default_hooks;
