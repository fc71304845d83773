// Game simulation: the hook record through which the game reaches the renderer and the client
#pragma once

struct bsp_texture;
struct model;

// Set by the program at start-up; the defaults stand for a program without a renderer or client
// (a dedicated server's tools, the tests of this layer alone).
struct Game_Hooks {
    const unsigned char *(*base_palette)();   // the screen's palette, or null before video starts
    void (*classic_sky)(bsp_texture *texture);  // a sky texture of a classic map was loaded
    bsp_texture *(*missing_texture)();         // stands in for a face's texture that is not there
    void (*alias_vertices)(int vertex_count);   // an alias model with this many vertices was loaded
    const char *(*client_world_name)();        // the client's world model, empty before the first pass
    model *const *(*client_models)(int *count);  // the client's model list by model index
    int (*keep_skill_inhibits)();              // hn_rbrint: deathmatch keeps the skill inhibits
    void (*resume_screen)();
    void (*close_client_connection)();         // the local client lets go of a server that shuts down
    void (*note_dedicated)(int dedicated);     // the client's state at start-up: dedicated or disconnected
    const char *(*player_name)();              // the client's _cl_name and _cl_color, for name and color
    int (*player_colours)();
    const char *(*no_lerp_list)();             // the renderer's models drawn without lerping, by commas
};
extern Game_Hooks game_hooks;
extern const Game_Hooks game_default_hooks;
