// Game simulation: the model table, loading by name and the model cache
#include "game/models/model.h"

#include <cstring>

#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/parser.h"
#include "game/hooks.h"

// Keeps a fixed table of models, found by name and filled on demand. Mod_FindName gives a name its
// slot, Mod_LoadModel reads the file and picks a loader by its first four bytes, and Mod_Extradata
// loads an alias model again when its cache block is gone. The loaders learn the current slot and
// base name from loadmodel and loadname, so those must be set before a loader runs. A map change
// only marks slots unused; their names stay, and a slot goes to another name only when the table
// is full.
model mod_known[MAX_MOD_KNOWN];
int mod_numknown;
model *loadmodel;
char loadname[64];

// ---- Settings and commands

static void Mod_IgnoreChange(cvar *) {}

cvar cl_sky = Cvar_Make(Mod_Init, "_cl_sky", "", CVAR_ARCHIVE,
                        "Internal variable controlling current skybox texture (changed sky command).");
cvar sw_sky_load_skyboxes = Cvar_Make(Mod_Init, "sw_sky_load_skyboxes", "1", CVAR_ARCHIVE, "Toggle use of skyboxes.",
                                      nullptr, CVAR_AVAILABLE_SOFTWARE);
cvar external_ents = Cvar_Make(Mod_Init, "external_ents", "1", 0,
                               "Toggle use of external per map entity override files (.ent files).");
cvar r_texprefix_tele = Cvar_Make(Mod_Init, "r_texprefix_tele", "*tele", 0,
                                  "Define the prefix of a teleporter texture.", Host_NoticeChangeOnMapRestart);
cvar r_drawmirror_entities = Cvar_Make(Mod_Init, "r_drawmirror_entities", "3", 0,
                                       "Developer command to disable drawing of mirrors. ");
cvar r_drawmirror_world = Cvar_Make(Mod_Init, "r_drawmirror_world", "3", 0,
                                    "Developer command to disable drawing of mirrors. ");
cvar r_mirroralpha = Cvar_Make(Mod_Init, "r_mirroralpha", "0.2", CVAR_ARCHIVE, "Strength of the mirror effect.");
cvar r_texprefix_scrolly = Cvar_Make(Mod_Init, "r_texprefix_scrolly", "scrolly", 0,
                                     "Experimental.  Sets a specific texture name to scroll up to down.",
                                     Host_NoticeChangeOnMapRestart);
cvar r_texprefix_scrollx = Cvar_Make(Mod_Init, "r_texprefix_scrollx", "scrollx", 0,
                                     "Experimental.  Sets a specific texture name to scroll left to right.",
                                     Host_NoticeChangeOnMapRestart);
cvar r_texprefix_mirror = Cvar_Make(Mod_Init, "r_texprefix_mirror", "window02_1", 0,
                                    "Texture name drawn as a mirror with r_mirroralpha.",
                                    Host_NoticeChangeOnMapRestart);
cvar r_texprefix_envmap = Cvar_Make(Mod_Init, "r_texprefix_envmap", "envmap_", 0,
                                    "Experimental.  Sets a specific texture name to render using an environmental "
                                    "mapping effect.", Host_NoticeChangeOnMapRestart);
cvar r_noshadow_list = Cvar_Make(Mod_Init, "r_noshadow_list",
                                 "progs/flame.mdl,progs/flame2.mdl,progs/bolt.mdl,progs/bolt1.mdl,progs/bolt2.mdl,"
                                 "progs/bolt3.mdl,progs/laser.mdl,progs/k_spike.mdl,progs/lavaball.mdl", 0,
                                 "Comma delimited list of models that should not display a shadow.",
                                 Mod_RefreshListFlags);
cvar r_nocolormap_list = Cvar_Make(Mod_Init, "r_nocolormap_list", "", 0, "(TODO: UNUSED)");
cvar r_fbrighthack_list = Cvar_Make(Mod_Init, "r_fbrighthack_list", "progs/flame.mdl,progs/flame2.mdl,progs/boss.mdl",
                                    0,
                                    "Comma delimited list of models that will not be affected by lighting "
                                    "(fullbright). (TODO)", Mod_RefreshListFlags);
cvar external_textures = Cvar_Make(Mod_Init, "external_textures", "1", 0,
                                   "Toggle use of external textures in real time.", Mod_IgnoreChange);
cvar external_lits = Cvar_Make(Mod_Init, "external_lits", "1", 0,
                               "Toggle use of external per map color lighting files (.lit files).",
                               Host_NoticeChangeOnMapRestart);

// The null entry marks the end of the list; new settings go before it.
cvar *const model_cvars[] = {
    &cl_sky,           &sw_sky_load_skyboxes, &external_ents,       &r_texprefix_tele,   &r_drawmirror_entities,
    &r_drawmirror_world, &r_mirroralpha,      &r_texprefix_scrolly, &r_texprefix_scrollx, &r_texprefix_mirror,
    &r_texprefix_envmap, &r_noshadow_list,    &r_nocolormap_list,   &r_fbrighthack_list, &external_textures,
    &external_lits,    nullptr,
};

static void Mod_ModelInfo_f(Core_LineTokens *args);

// The owner in the first column decides which module a command belongs to: two rows go with
// Host_Init, modelinfo with Mod_Init. The empty row ends the table.
const command_row model_commands[] = {
    {Host_Init, "mcache", Mod_Mcache_f, "Lists the model table with each model's data address."},
    {Host_Init, "models", Mod_Models_f, "Lists the models whose data is loaded."},
    {Mod_Init, "modelinfo", Mod_ModelInfo_f, "Shows what was loaded of a model: modelinfo <name>."},
    {},
};

void Mod_Init() {
    Mod_InitVisibility();
    // Passes its own address, the same owner key that the settings and the modelinfo row above
    // carry.
    Cmd_RegisterModule(Mod_Init);
}

// ---- The table

model *Mod_FindName(const char *name) {
    // An empty name is refused because a cleared slot also has an empty name.
    if (!name || !name[0])
        Host_Error("Mod_FindName: NULL name");
    model *candidate = nullptr;
    for (int i = 0; i < mod_numknown; i++) {
        model *mod = &mod_known[i];
        if (std::strcmp(mod->name, name) == 0)
            return mod;
        // Picks the slot to give up if the table is full. The first unused slot is taken, then
        // each later unused slot that is not an alias model replaces it, since giving up an alias
        // model would also lose its cached data. With unused slots 3 (alias), 5 (brush), 7 (alias)
        // and 9 (sprite) the choice is 9; with only 3 and 7 it is 3.
        if (mod->load_state == LOAD_UNUSED && (!candidate || mod->type != MODEL_ALIAS))
            candidate = mod;
    }
    model *taken;
    // While the table has room it grows and the candidate is ignored, so unused models keep their
    // slots.
    if (mod_numknown < MAX_MOD_KNOWN) {
        taken = &mod_known[mod_numknown++];
    } else {
        if (!candidate)
            Host_Error("mod_numknown == MAX_MOD_KNOWN");
        // The cache block belongs to the old name and must go before the slot is renamed, or
        // Mod_LoadModel would find it and return the old model's data under the new name. Sprite
        // data is on the hunk and is not freed here.
        if (candidate->type == MODEL_ALIAS && candidate->data.data)
            Cache_Free(&candidate->data);
        taken = candidate;
    }
    // Only the state and the name are set. The type and the other fields of a reused slot keep
    // their old values until a loader writes them.
    taken->load_state = LOAD_NEEDED;
    String_Copy(taken->name, name, sizeof(taken->name));
    return taken;
}

model *Mod_LoadModel(model *mod, int must_exist) {
    // For an alias model the cache decides, not load_state: the block can be gone from a slot
    // marked present, or still be there in one marked unused, which a hit makes present again
    // without reading the file. Other types lie on the hunk, so load_state alone tells whether
    // they are valid.
    if (mod->type == MODEL_ALIAS) {
        if (Cache_Fetch(&mod->data)) {
            mod->load_state = LOAD_PRESENT;
            return mod;
        }
    } else if (mod->load_state == LOAD_PRESENT) {
        return mod;
    }

    alignas(16) uint8_t stack_buffer[1024];
    uint8_t *buffer = static_cast<uint8_t *>(COM_LoadToBuffer(mod->name, stack_buffer, sizeof(stack_buffer)));
    if (!buffer) {
        // With must_exist 0 a missing file is no error: the caller gets null, and the slot stays
        // in the table with its name and state unchanged.
        if (must_exist)
            Host_Error("Mod_LoadModel: %s not found", mod->name);
        return nullptr;
    }
    // The fs_found_ variables are globals describing the file just found, so they are read here,
    // before a loader can open another file.
    int size = fs_found_size;
    if (fs_found_origin == 3)
        mod->stock_model = 1;

    COM_StripToBaseName(mod->name, loadname, sizeof(loadname));
    loadmodel = mod;
    String_Copy(mod->search_place, fs_found_place, sizeof(mod->search_place));
    mod->load_state = LOAD_PRESENT;

    uint32_t magic = 0;
    if (size >= 4)
        std::memcpy(&magic, buffer, sizeof(magic));
    // Whatever carries neither tag is taken for a map. A file under 4 bytes leaves magic at 0 and
    // so goes to the brush loader as well.
    if (std::memcmp(&magic, "ULPO", 4) == 0)
        Mod_LoadAliasModel(mod, buffer, size);
    else if (std::memcmp(&magic, "ULSP", 4) == 0)
        Mod_LoadSpriteModel(mod, buffer, size);
    else
        Mod_LoadBrushModel(mod, buffer, size);
    return mod;
}

model *Mod_LoadByName(const char *name, int must_exist) {
    return Mod_LoadModel(Mod_FindName(name), must_exist);
}

// Fetches the cache block of a loaded alias model and drops the result; if the block is gone,
// nothing is loaded again here. A name not yet in the table takes a slot.
void Mod_RefreshByName(const char *name) {
    model *mod = Mod_FindName(name);
    if (mod->load_state == LOAD_PRESENT && mod->type == MODEL_ALIAS)
        Cache_Fetch(&mod->data);
}

// Returns the model's data, loading the file again if the cache no longer has it. Because a block
// can go away between calls, callers should ask again instead of keeping the pointer. A missing
// file ends in Host_Error, as must_exist is 1.
void *Mod_Extradata(model *mod) {
    if (void *data = Cache_Fetch(&mod->data))
        return data;
    Mod_LoadModel(mod, 1);
    if (!mod->data.data)
        Host_Error("Mod_Extradata: caching failed");
    return mod->data.data;
}

// Makes maps and sprites load again at their next use, because Mod_LoadModel accepts them only as
// LOAD_PRESENT. Alias models keep their cache handle, so they can come back without a file read.
void Mod_MarkAllUnused() {
    for (int i = 0; i < mod_numknown; i++) {
        model *mod = &mod_known[i];
        mod->load_state = LOAD_UNUSED;
        if (mod->type == MODEL_SPRITE)
            mod->data.data = nullptr;  // it lay on the hunk that is being freed
    }
}

void Mod_ForgetAll() {
    // Covers the whole array, not just the first mod_numknown slots, and clears the cache handles
    // without calling Cache_Free.
    for (model &mod : mod_known)
        mod = {};
    mod_numknown = 0;
    loadmodel = nullptr;
}

void Mod_MarkAllUnusedForNewGame() {
    Mod_MarkAllUnused();
}

// ---- Flags from the setting lists

void Mod_ApplyListFlags(model *mod) {
    // Dropping the engine's flags first lets this run repeatedly: a model taken off a list loses
    // its flag. Flags 0x8108 become 0x0008 here, and 0x100 and 0x8000 return only if the lists
    // still name the model.
    mod->flags &= MODEL_FILE_FLAGS;
    if (COM_CommaListContains(game_hooks.no_lerp_list(), mod->name))
        mod->flags |= MODEL_NO_LERP;
    if (std::strcmp(mod->name, "progs/eyes.mdl") == 0)
        mod->flags |= MODEL_EYES;
    if (COM_CommaListContains(Cvar_GetText("sv_filter_gibs_list"), mod->name))
        mod->flags |= MODEL_GIB;
}

// Runs when one of the list settings above changes. It goes through the client's models, not
// mod_known, and skips empty entries.
void Mod_RefreshListFlags(cvar *) {
    int count;
    model *const *models = game_hooks.client_models(&count);
    for (int i = 0; i < count; i++)
        if (models[i] && models[i]->type == MODEL_ALIAS)
            Mod_ApplyListFlags(models[i]);
}

// ---- Listings

void Mod_Mcache_f(Core_LineTokens *) {
    Con_WriteQuietLine("Cached models: (column 2 is modelindex)");
    for (int i = 0; i < mod_numknown; i++) {
        const model *mod = &mod_known[i];
        Con_WriteQuiet("%8p : %s", mod->data.data, mod->name);
        // The states are tested as bits, which works because they are 0, 1 and 2: unused prints
        // (!R), needed prints (!P), present prints neither.
        if (mod->load_state & 2)
            Con_WriteQuiet(" (!R)");
        if (mod->load_state & 1)
            Con_WriteQuiet(" (!P)");
        Con_WriteQuiet("\n");
    }
    Con_WriteQuietLine("%d models", mod_numknown);
}

void Mod_Models_f(Core_LineTokens *) {
    Con_WriteLine("Cached models:");
    // Counts printed lines, not slots, since submodels and slots without data are skipped.
    int number = 1;
    for (int i = 0; i < mod_numknown; i++) {
        const model *mod = &mod_known[i];
        if (mod->data.data && mod->name[0] != '*')
            Con_WriteLine("%-3i : %s", number++, mod->name);
    }
}

static const char *Mod_TypeName(int type) {
    switch (type) {
    case MODEL_BRUSH:
        return "brush";
    case MODEL_SPRITE:
        return "sprite";
    case MODEL_ALIAS:
        return "alias";
    }
    return "unknown";
}

static const char *Mod_VersionName(int version) {
    switch (version) {
    case BSP_VERSION_29:
        return "29";
    case BSP_VERSION_30:
        return "30";
    case BSP_VERSION_2:
        return "BSP2";
    case BSP_VERSION_2PSB:
        return "2PSB";
    }
    return "?";
}

static void Mod_ModelInfo_f(Core_LineTokens *args) {
    if (args->count < 2) {
        Con_WriteLine("usage: modelinfo <name>");
        return;
    }
    const model *mod = nullptr;
    // Searches the table directly because Mod_FindName would take a slot for an unknown name,
    // perhaps pushing out another model.
    for (int i = 0; i < mod_numknown && !mod; i++)
        if (std::strcmp(mod_known[i].name, args->items[1]) == 0)
            mod = &mod_known[i];
    if (!mod) {
        Con_WriteLine("modelinfo: %s is not in the model table", args->items[1]);
        return;
    }
    // The order must match the LOAD_ values, which serve as the index.
    static constexpr const char *state_names[] = {"present", "needed", "unused"};
    int state = mod->load_state;
    // A fresh slot still has type 0, so it shows as a brush model until it is loaded; the state
    // printed beside it tells the difference.
    Con_WriteLine("%s: %s model, %s", mod->name, Mod_TypeName(mod->type),
                  state >= 0 && state <= 2 ? state_names[state] : "?");
    Con_WriteLine("bounds (%g %g %g) to (%g %g %g), radius %g", mod->mins[0], mod->mins[1], mod->mins[2],
                  mod->maxs[0], mod->maxs[1], mod->maxs[2], mod->radius);
    if (mod->type != MODEL_BRUSH) {
        Con_WriteLine("frames %d, sync type %d, flags 0x%x", mod->frame_count, mod->sync_type, mod->flags);
        return;
    }
    // The counts below describe arrays of a loaded map; in a slot marked unused they would be left
    // over from the earlier load.
    if (state != LOAD_PRESENT)
        return;
    Con_WriteLine("version %s, from %s", Mod_VersionName(mod->version), mod->search_place);
    Con_WriteLine("planes %d, vertices %d, edges %d, surface edges %d", mod->plane_count, mod->vertex_count,
                  mod->edge_count, mod->surfedge_count);
    Con_WriteLine("textures %d, placements %d, surfaces %d, mark surfaces %d", mod->texture_count,
                  mod->texinfo_count, mod->surface_count, mod->marksurface_count);
    Con_WriteLine("nodes %d, leafs %d (%d visible), clip nodes %d, submodels %d", mod->node_count,
                  mod->file_leaf_count, mod->leaf_count, mod->clipnode_count, mod->submodel_count);
    Con_WriteLine("model surfaces %d from %d, visibility %d bytes, light %d bytes, entities %s",
                  mod->model_surface_count, mod->first_model_surface, mod->visdata_size, mod->lightdata_size,
                  mod->entities ? "present" : "none");
    for (int hull = 0; hull < 4; hull++) {
        const clip_hull &h = mod->hulls[hull];
        // Hull 0 is printed even without its available mark; the others need it.
        if (h.available || hull == 0)
            Con_WriteLine("hull %d: clip nodes %d..%d, box (%g %g %g) to (%g %g %g)", hull, h.first_clipnode,
                          h.last_clipnode, h.clip_mins[0], h.clip_mins[1], h.clip_mins[2], h.clip_maxs[0],
                          h.clip_maxs[1], h.clip_maxs[2]);
    }
}
