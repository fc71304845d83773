// Software renderer: the settings, the tables built at start-up and the new-map reset
#include "render/rsettings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/host.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "render/dspans.h"
#include "render/ralias.h"
#include "render/redge.h"
#include "render/render.h"
#include "render/refrag.h"
#include "render/rbsp.h"
#include "render/rlight.h"
#include "render/rmain.h"
#include "render/rpart.h"
#include "render/rsky.h"
#include "render/rsurf.h"
#include "render/surfcache.h"

constexpr int ARCHIVE = CVAR_ARCHIVE;
constexpr int LIQUID = CVAR_ARCHIVE | CVAR_OVERRIDABLE;

cvar r_ambient = Cvar_Make(R_Init, "r_ambient", "0", 0, "Light added everywhere.");
cvar r_clearcolor = Cvar_Make(R_Init, "r_clearcolor", "2", ARCHIVE,
                              "Palette index of the background where no surface covers the view.");
cvar r_draworder = Cvar_Make(R_Init, "r_draworder", "0", 0, "Draw farther surfaces over nearer ones.");
cvar r_drawentities =
    Cvar_Make(R_Init, "r_drawentities", "1", 0, "Draw brush entities, models, sprites and the weapon.");
cvar r_drawflat = Cvar_Make(R_Init, "r_drawflat", "0", 0, "Fill every surface with one colour.");
cvar r_dspeeds = Cvar_Make(R_Init, "r_dspeeds", "0", 0, "Print the time of each drawing pass.");
cvar r_fullbright = Cvar_Make(R_Init, "r_fullbright", "0", 0, "Draw light maps at full brightness.");
cvar r_graphheight = Cvar_Make(R_Init, "r_graphheight", "10", 0, "Height of the time graph in steps.");
cvar r_lavaalpha = Cvar_Make(R_Init, "r_lavaalpha", "1", LIQUID, "Lava alpha.", R_OnLiquidSettingChange);
// R_InitSoftware raises this and r_maxsurfs to 100000. R_AllocViewBuffers reads them, so a change
// takes effect with the next new map, and a value of 0 ends up as the minimum there.
cvar r_maxedges = Cvar_Make(R_Init, "r_maxedges", "0", 0, "Edge capacity for the next map.");
cvar r_maxsurfs = Cvar_Make(R_Init, "r_maxsurfs", "0", 0, "Surface capacity for the next map.");
cvar r_novis = Cvar_Make(R_Init, "r_novis", "0", 0, "Every leaf is visible.");
cvar r_numedges = Cvar_Make(R_Init, "r_numedges", "0", 0, "Print the edges used.");
cvar r_numsurfs = Cvar_Make(R_Init, "r_numsurfs", "0", 0, "Print the surfaces used.");
cvar r_polymodelstats = Cvar_Make(R_Init, "r_polymodelstats", "0", 0, "Print the polygon models drawn.");
cvar r_reportedgeout = Cvar_Make(R_Init, "r_reportedgeout", "0", 0, "Print the edges that ran short.");
cvar r_reportsurfout = Cvar_Make(R_Init, "r_reportsurfout", "0", 0, "Print the surfaces that ran short.");
cvar r_slimealpha = Cvar_Make(R_Init, "r_slimealpha", "0.7", LIQUID, "Slime alpha.", R_OnLiquidSettingChange);
cvar r_speeds = Cvar_Make(R_Init, "r_speeds", "0", 0, "Print the frame's drawing time.");
cvar r_timegraph = Cvar_Make(R_Init, "r_timegraph", "0", 0, "Draw the time graph.");
cvar r_wateralpha = Cvar_Make(R_Init, "r_wateralpha", "0.5", LIQUID, "Water alpha.", R_OnLiquidSettingChange);
cvar r_lerpmove = Cvar_Make(R_Init, "r_lerpmove", "0", ARCHIVE, "Interpolate the movement of stepping entities.");
cvar r_nolerp_list = Cvar_Make(R_Init, "r_nolerp_list",
                               "progs/flame.mdl,progs/flame2.mdl,progs/braztall.mdl,progs/brazshrt.mdl,"
                               "progs/longtrch.mdl,progs/flame_pyre.mdl,progs/v_saw.mdl,progs/v_xfist.mdl,"
                               "progs/hzkit/newfire.mdl",
                               0, "Comma delimited list of models that are never interpolated.", Mod_RefreshListFlags);
cvar cl_truelightning = Cvar_Make(R_Init, "cl_truelightning", "0", ARCHIVE, "Lightning beams follow the view exactly.");
// Kept so that scripts and config files that set them still run; this renderer reads none of them.
static cvar r_aliastransbase = Cvar_Make(R_Init, "r_aliastransbase", "200", 0, "Accepted; has no effect.");
static cvar r_aliastransadj = Cvar_Make(R_Init, "r_aliastransadj", "100", 0, "Accepted; has no effect.");
static cvar r_lockfrustum = Cvar_Make(R_Init, "r_lockfrustum", "0", 0, "Accepted; has no effect.");
static cvar r_lockpvs = Cvar_Make(R_Init, "r_lockpvs", "0", 0, "Accepted; has no effect.");
static cvar r_waterripple = Cvar_Make(R_Init, "r_waterripple", "0", LIQUID, "Accepted; has no effect.");

// The null pointer marks the end of the list, so new entries go before it.
cvar *const r_cvars[] = {
    &r_ambient,     &r_clearcolor,     &r_draworder,       &r_drawentities,  &r_drawflat,  &r_dspeeds,
    &r_fullbright,  &r_graphheight,    &r_lavaalpha,       &r_maxedges,      &r_maxsurfs,  &r_novis,
    &r_numedges,    &r_numsurfs,       &r_polymodelstats,  &r_reportedgeout, &r_reportsurfout,
    &r_slimealpha,  &r_speeds,         &r_timegraph,       &r_wateralpha,    &r_lerpmove,  &r_nolerp_list,
    &cl_truelightning, &r_aliastransbase, &r_aliastransadj, &r_lockfrustum, &r_lockpvs, &r_waterripple,
    nullptr,
};

const command_row r_commands[] = {
    {R_Init, "timerefresh", R_Timerefresh_f, "Times 128 frames of the view turning once round."},
    {R_InitSoftware, "fog", Cmd_NoOp_f, "Accepted; this renderer draws no fog."},
    {R_InitSoftware, "fogex", Cmd_NoOp_f, "Accepted; this renderer draws no fog."},
    {},
};

int r_turbulence[TURBULENCE_ENTRIES];
int r_turbulence_small[TURBULENCE_ENTRIES];
// A state of 1 means that the map's own value rules, and -1 that the user has since changed the
// setting, which then rules instead.
map_liquid_key_record map_liquid_keys;
int r_surface_capacity = 800, r_edge_capacity = 2400;
int r_surfaces_used, r_surfaces_most, r_edges_used, r_edges_most;

// Gives r_viewsize_value something to call before the program puts its own hooks in place.
const Render_Hooks render_default_hooks = {.view_size = [] { return 100.0f; }};
Render_Hooks render_hooks = render_default_hooks;

float r_viewsize_value() {
    return render_hooks.view_size();
}

// NaN is tested first because clamp compares with less-than, which is false for NaN and would let
// it through.
static float Clamp01(float value) {
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

// The liquid is an index, 0 for lava, 1 for slime and 2 for water, and is not checked. Both arrays
// must keep that same order. The map's value was already limited to 0 to 1 when it was read, while
// the setting is limited here because the user can give it any number.
float R_LiquidAlpha(int liquid) {
    const liquid_key *keys[] = {&map_liquid_keys.lava, &map_liquid_keys.slime, &map_liquid_keys.water};
    const cvar *settings[] = {&r_lavaalpha, &r_slimealpha, &r_wateralpha};
    if (keys[liquid]->state == 1)
        return keys[liquid]->value;
    return Clamp01(settings[liquid]->value);
}

// Runs when a liquid setting changes. If the map's key was in force it is retired, so
// R_LiquidAlpha follows the setting from then on: with a map value of 0.3, setting r_wateralpha to
// 0.8 makes water 0.8.
void R_OnLiquidSettingChange(cvar *variable) {
    if (variable == &r_lavaalpha && map_liquid_keys.lava.state == 1)
        map_liquid_keys.lava.state = -1;
    else if (variable == &r_slimealpha && map_liquid_keys.slime.state == 1)
        map_liquid_keys.slime.state = -1;
    else if (variable == &r_wateralpha && map_liquid_keys.water.state == 1)
        map_liquid_keys.water.state = -1;
}

static void BuildMissingTexture() {
    // Four mip levels of 256, 64, 16 and 4 pixels, 340 bytes in all.
    constexpr int pixels = 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2;
    // The mip offsets count from the record's start, so the pixels sit right behind it.
    alignas(bsp_texture) static uint8_t storage[sizeof(bsp_texture) + pixels];
    // The record is built in static storage, so r_missing_texture stays valid for the whole run
    // and nothing has to free it.
    auto *texture = new (storage) bsp_texture{};
    texture->width = texture->height = 16;
    uint8_t *out = reinterpret_cast<uint8_t *>(texture + 1);
    uint32_t offset = sizeof(bsp_texture);
    for (int m = 0; m < 4; m++) {
        // Each level is a checker of four squares: a pixel gets 255 when x and y are both in the
        // first half or both in the second, and 0 otherwise. The smallest level is 2 by 2 with a
        // half of 1.
        const int size = 16 >> m, half = 8 >> m;
        texture->offsets[m] = offset;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                *out++ = (x < half) == (y < half) ? 255 : 0;
        // Must grow in step with out: the levels start 0, 256, 320 and 336 bytes after the record.
        offset += static_cast<uint32_t>(size * size);
    }
    r_missing_texture = texture;
}

void R_InitSoftware() {
    // Both tables hold a sine wave that repeats every 128 entries, lifted so that it never goes
    // below zero. Entry 0 is the midpoint, 524288 and 3. The first table swings by 8 times 65536
    // either way, the second by 3 whole units.
    for (int i = 0; i < TURBULENCE_ENTRIES; i++) {
        const double a = i * 3.14159 * 2 / 128;
        r_turbulence[i] = static_cast<int>(8 * std::sin(a) * 65536 + 524288);
        r_turbulence_small[i] = static_cast<int>(std::sin(a) * 3 + 3);
    }
    // Asks for far more than the built-in minimums; R_AllocViewBuffers still cuts the surface
    // count to what a 16-bit index can name.
    Cvar_SetDirectNumber(&r_maxedges, 100000);
    Cvar_SetDirectNumber(&r_maxsurfs, 100000);
    r_clip_planes[0].left_edge = 1;
    r_clip_planes[1].right_edge = 1;
    r_view_setup.projection_x = r_view_setup.projection_y = 0.5f;
    BuildMissingTexture();
    D_Init();
}

// Turns the two capacity settings into storage and clears the counters and view state that
// belonged to the previous map.
void R_AllocViewBuffers() {
    // Edges name their surfaces by 16-bit index (1 is the background): a pass holds no more.
    r_surface_capacity =
        std::clamp(static_cast<int>(std::clamp(r_maxsurfs.value, 0.0f, 1e9f)), 800, MAX_PASS_SURFACES - 1);
    // The value is limited while still a float, because converting a float too large for an int is
    // undefined. A setting of 0 gives 2400, and 100000 is taken as it is.
    r_edge_capacity = std::max(static_cast<int>(std::clamp(r_maxedges.value, 0.0f, 1e9f)), 2400);
    // Needs both capacities in their final form, so it comes after the limits are applied.
    R_SizeEdgeStorage(r_surface_capacity, r_edge_capacity);
    R_AllocAliasVertexBuffers();
    r_surfaces_most = r_edges_most = 0;
    r_old_underwater_view = 0;
    r_underwater_view = 0;
    r_view_changed = 0;
    r_frame_serial = 1;
}

// Lets a liquid key in the map's worldspawn entity take over from the setting. Without entities or
// without the key nothing is changed.
static void ReadLiquidKey(const char *entities, const char *key, cvar *setting, liquid_key *out) {
    const char *text = entities ? COM_WorldspawnValue(entities, key) : nullptr;
    if (!text)
        return;
    // This must come before the state is set to 1: R_OnLiquidSettingChange, the callback of these
    // settings, turns a 1 into -1 and would cancel the map's value at once.
    Cvar_Set(setting->name, String_FormatTemp("%f", static_cast<double>(setting->value)));
    out->state = 1;
    // A text that is no number reads as 0, which makes the liquid fully transparent; 1.5 is cut to
    // 1.
    out->value = Clamp01(static_cast<float>(std::strtod(text, nullptr)));
}

// Call this once the new world is in r_scene. A null world is allowed: the keys are then skipped,
// and the resets still run.
void R_PrepareNewMap() {
    model *world = r_scene.world;
    const char *entities = world ? world->entities : nullptr;
    ReadLiquidKey(entities, "lavaalpha", &r_lavaalpha, &map_liquid_keys.lava);
    ReadLiquidKey(entities, "slimealpha", &r_slimealpha, &map_liquid_keys.slime);
    ReadLiquidKey(entities, "wateralpha", &r_wateralpha, &map_liquid_keys.water);
    // Set again for each map, so a distance given by the previous map does not carry over.
    map_liquid_keys.sound_clip_distance = 1000;
    if (const char *text = entities ? COM_WorldspawnValue(entities, "sound_clipdistance") : nullptr) {
        const double distance = std::strtod(text, nullptr);
        // A key of 5 becomes 10 and one of 20000 becomes 8192. NaN would pass through clamp, hence
        // the separate test.
        map_liquid_keys.sound_clip_distance = std::isnan(distance) ? 1000.0f : static_cast<float>(std::clamp(distance, 10.0, 8192.0));
        map_liquid_keys.sound_clip_given = 1;
    }
    // These point into the previous map's leaves and must not be compared with or followed in the
    // new one.
    r_view_leaf = r_prev_view_leaf = nullptr;
    // R_LoadPointFile_f takes the map's name from here to find the point file.
    r_prepared_world = world;
    R_ClearSurfaceMarks();
    // The previous map's surfaces may be gone: the cache lets go of its blocks without them.
    D_ForgetSurfaceCache();
    // The blocks were let go without touching the surfaces that refer to them, so the slots of the
    // new world are emptied here; otherwise one could still point at a block that has been given
    // up.
    if (world && world->surfaces)
        for (int i = 0; i < world->surface_count; i++)
            for (surfcache_block *&slot : world->surfaces[i].cache)
                slot = nullptr;
    R_ResetLightStyleValues();
    R_ResetStainMaps();
    R_ClearEfrags();
    // Also removes the points shown by the pointfile command, which would otherwise hang in the
    // new map.
    R_ResetParticles();
    R_SetSkyboxName("");
    R_AllocViewBuffers();
}

// Finds the frame to show now. Each frame covers the tenths of a second from anim_min up to but
// not including anim_max, and the frames are linked through anim_next. With a total of 20 and a
// time of 2.35, tenths is 23 and r is 3, so the frame whose range holds 3 is returned.
bsp_texture *R_TextureAnimation(bsp_texture *texture, int alternate) {
    // The alternate sequence is chosen first because its own total and links apply from here on.
    if (alternate && texture->alternate_anims)
        texture = texture->alternate_anims;
    if (!texture->anim_total)
        return texture;
    // A floor modulo: the clock runs backwards under reverse demo play.
    const int tenths = static_cast<int>(std::floor(r_scene.time * 10));
    int r = tenths % texture->anim_total;
    // The remainder takes the sign of the dividend: -3 with a total of 20 stays -3 and is moved up
    // to 17.
    if (r < 0)
        r += texture->anim_total;
    // Follows the links until the range fits. A chain that ends or does not get there within 100
    // links is a fatal error, and the loop relies on Host_Error not returning, since it would go
    // on to read a null texture.
    for (int links = 0; r < texture->anim_min || r >= texture->anim_max; links++) {
        texture = texture->anim_next;
        if (!texture)
            Host_Error("R_TextureAnimation: broken cycle");
        if (links >= 100)
            Host_Error("R_TextureAnimation: infinite cycle");
    }
    return texture;
}
