// Game simulation: the model table, loading by name and the model cache
#pragma once

#include <cstdint>

#include "engine/cache.h"
#include "game/models/brushmodel.h"

struct Core_LineTokens;
struct command_row;
struct cvar;

inline constexpr int MAX_MOD_KNOWN = 2048;  // slots of the model table
inline constexpr int MAX_MODELS = 2048;     // submodels of one map file

// Load states of a slot.
enum : int { LOAD_PRESENT = 0, LOAD_NEEDED = 1, LOAD_UNUSED = 2 };

// Model types.
enum : int { MODEL_BRUSH = 0, MODEL_SPRITE = 1, MODEL_ALIAS = 2 };

// Flags the engine adds to an alias model's own flag word (which it masks to MODEL_FILE_FLAGS).
inline constexpr int MODEL_FILE_FLAGS = 0x40FF;
inline constexpr int MODEL_NO_LERP = 0x100;
inline constexpr int MODEL_EYES = 0x2000;
inline constexpr int MODEL_GIB = 0x8000;

// One slot of the model table: a map, a brush submodel ("*n"), an alias model or a sprite.
struct model {
    char name[64];
    int load_state;   // LOAD_PRESENT, LOAD_NEEDED or LOAD_UNUSED
    int stock_model;  // the stock flame model of the base pak; never cleared

    int type;         // MODEL_BRUSH, MODEL_SPRITE or MODEL_ALIAS
    int frame_count;  // brush 2; alias and sprite: the file's
    int sync_type;
    int flags;

    float mins[3], maxs[3];
    float rotation_mins[3], rotation_maxs[3];  // bounds of any rotation
    float yaw_mins[3], yaw_maxs[3];            // bounds of a yaw rotation
    float bounds_mins[3], bounds_maxs[3];      // brush: a second copy of mins and maxs
    float radius;

    // Brush models: the file's arrays, shared by the world and its submodel slots.
    int first_model_surface, model_surface_count;
    int submodel_count;
    bsp_submodel *submodels;
    int plane_count;
    bsp_plane *planes;
    int leaf_count;  // the visible-leaf count once loading has finished
    bsp_leaf *leafs;
    int vertex_count;
    bsp_vertex *vertices;
    int edge_count;
    bsp_edge *edges;
    int node_count;
    bsp_node *nodes;
    int texinfo_count;
    bsp_texinfo *texinfos;
    int surface_count;
    bsp_surface *surfaces;
    int surfedge_count;
    int32_t *surfedges;
    int clipnode_count;
    bsp_clipnode *clipnodes;
    int marksurface_count;
    bsp_surface **marksurfaces;
    clip_hull hulls[4];  // hull 0 from the nodes, hulls 1-3 from the clip nodes
    int texture_count;
    bsp_texture **textures;
    uint8_t *visdata;
    uint8_t *lightdata;
    char *entities;       // always terminated; null when the map has none
    int file_leaf_count;  // leafs in the leaf array (leaf_count is the visible part of it)
    int visdata_size;     // bytes of visdata
    int lightdata_size;   // bytes of lightdata
    int is_current_map;   // the map the server or client is on (gates the .vis and .ent files)
    int version;          // the file's first word

    char search_place[1024];  // the pak or folder the file came from
    cache_handle data;        // alias: the cache block; sprite: the hunk block
};

extern model mod_known[MAX_MOD_KNOWN];
extern int mod_numknown;

// The slot being loaded and its base name, for the loaders (hunk blocks are named after it).
extern model *loadmodel;
extern char loadname[64];

// Settings of the model module (owner Mod_Init).
extern cvar external_ents, r_texprefix_tele;
extern cvar *const model_cvars[];
// The mcache and models commands (owner Host_Init).
extern const command_row model_commands[];

void Mod_Init();
model *Mod_FindName(const char *name);
model *Mod_LoadModel(model *mod, int must_exist);
model *Mod_LoadByName(const char *name, int must_exist);
void Mod_RefreshByName(const char *name);
void *Mod_Extradata(model *mod);
void Mod_MarkAllUnused();
// Empties the table without freeing anything, for a restart of memory: the models and their cache
// blocks lie in the hunk that it replaces.
void Mod_ForgetAll();
void Mod_MarkAllUnusedForNewGame();
void Mod_RefreshListFlags(cvar *variable);
void Mod_ApplyListFlags(model *mod);

void Mod_Mcache_f(Core_LineTokens *args);
void Mod_Models_f(Core_LineTokens *args);

// The type loaders, given the slot and the whole file (size bytes, followed by one byte 0).
// Every fault in the file is a Host_Error.
void Mod_LoadAliasModel(model *mod, void *buffer, int size);
void Mod_LoadSpriteModel(model *mod, void *buffer, int size);
