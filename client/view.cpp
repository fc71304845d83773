// Client and user interface: view effects and palette shifts
#include "client/view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/chase.h"
#include "client/client.h"
#include "client/input.h"
#include "client/movecmd.h"
#include "client/screen.h"
#include "client/statusbar.h"
#include "core/vecmath.h"
#include "engine/cmd.h"
#include "engine/mathlib.h"
#include "engine/message.h"
#include "game/models/brushmodel.h"
#include "render/present.h"
#include "render/rmain.h"
#include "render/video.h"

// Works out where the eye and the gun are and which tints colour the palette. V_DrawView fills
// r_view_setup through V_SetupViewpoint, renders, and takes the contents tint from the leaf of the
// view. V_RefreshPalette compares cl.colour_shifts with those of the previous call and, on a
// change, mixes them into v_palette. Settings, a new map and a new palette only raise
// palette_rebuild_request, which forces that rebuild even when no tint has changed.
view_tint v_water_tint, v_lava_tint, v_slime_tint;
int palette_rebuild_request;
uint8_t v_palette[768];

static float smoothed_step_height;  // the eye height the stairs smoothing reached last frame
// The kick reached so far on each axis while v_gunkick is 2; it carries over between frames.
static float smoothed_gun_kick[3];

// A liquid tint from its setting: up to four numbers, or the fallback for a text too short.
static void ReadLiquidTint(cvar *variable, view_tint *tint, view_tint fallback) {
    // A text of no or one character, such as "0", selects the fallback instead of being parsed.
    if (std::strlen(variable->text) < 2) {
        *tint = fallback;
    } else {
        float numbers[4];
        int count = 4;
        ParseFloats(variable->text, numbers, &count);
        *tint = {R_ClampToInt(numbers[0], -65536, 65536), R_ClampToInt(numbers[1], -65536, 65536),
                 R_ClampToInt(numbers[2], -65536, 65536), R_ClampToInt(numbers[3], -65536, 65536)};
    }
    palette_rebuild_request = 1;
}

// The default setting is long enough to be parsed and gives 128 percent; the 50 here applies only
// to a text that is too short.
static void WaterColourChanged(cvar *variable) {
    ReadLiquidTint(variable, &v_water_tint, {130, 80, 50, 50});
}

static void LavaColourChanged(cvar *variable) {
    ReadLiquidTint(variable, &v_lava_tint, {255, 80, 0, 150});
}

static void SlimeColourChanged(cvar *variable) {
    ReadLiquidTint(variable, &v_slime_tint, {0, 25, 5, 150});
}

static void BlendSettingChanged(cvar *) {
    palette_rebuild_request = 1;
}

constexpr int ARCHIVE = CVAR_ARCHIVE;
constexpr int OVERRIDE = CVAR_OVERRIDABLE;

cvar cl_bob = Cvar_Make(V_Init, "cl_bob", "0.02", ARCHIVE | OVERRIDE, "Bob height per unit of horizontal speed.");
cvar cl_bobcycle = Cvar_Make(V_Init, "cl_bobcycle", "0.6", ARCHIVE, "Seconds per bob cycle.");
cvar cl_bobup = Cvar_Make(V_Init, "cl_bobup", "0.5", ARCHIVE, "Fraction of the bob cycle spent rising.");
cvar cl_sidebobbing = Cvar_Make(V_Init, "cl_sidebobbing", "0", ARCHIVE, "The view model also bobs sideways.");
cvar cl_bobside = Cvar_Make(V_Init, "cl_bobside", "0.02", ARCHIVE, "Side bob height per unit of speed.");
cvar cl_bobsidecycle = Cvar_Make(V_Init, "cl_bobsidecycle", "0.9", ARCHIVE, "Seconds per side bob cycle.");
cvar cl_bobsideup = Cvar_Make(V_Init, "cl_bobsideup", "0.5", ARCHIVE, "Fraction of the side bob cycle spent rising.");
cvar cl_rollangle = Cvar_Make(V_Init, "cl_rollangle", "2.0", ARCHIVE, "Roll at full sideways speed.");
cvar cl_rollspeed = Cvar_Make(V_Init, "cl_rollspeed", "200", 0, "Sideways speed of full roll.");
cvar v_kicktime = Cvar_Make(V_Init, "v_kicktime", "0.5", ARCHIVE, "Seconds a damage kick lasts.");
cvar v_kickroll = Cvar_Make(V_Init, "v_kickroll", "0.6", ARCHIVE, "Roll kick per damage point.");
cvar v_kickpitch = Cvar_Make(V_Init, "v_kickpitch", "0.6", ARCHIVE, "Pitch kick per damage point.");
cvar v_idlescale = Cvar_Make(V_Init, "v_idlescale", "0", OVERRIDE, "Idle sway scale.");
cvar v_iyaw_level = Cvar_Make(V_Init, "v_iyaw_level", "0.3", 0, "Yaw sway amplitude.");
cvar v_iyaw_cycle = Cvar_Make(V_Init, "v_iyaw_cycle", "2", 0, "Yaw sway angular speed.");
cvar v_iroll_level = Cvar_Make(V_Init, "v_iroll_level", "0.1", 0, "Roll sway amplitude.");
cvar v_iroll_cycle = Cvar_Make(V_Init, "v_iroll_cycle", "0.5", 0, "Roll sway angular speed.");
cvar v_ipitch_level = Cvar_Make(V_Init, "v_ipitch_level", "0.3", 0, "Pitch sway amplitude.");
cvar v_ipitch_cycle = Cvar_Make(V_Init, "v_ipitch_cycle", "1", 0, "Pitch sway angular speed.");
cvar v_centermove = Cvar_Make(V_Init, "v_centermove", "0.15", 0,
                              "Seconds at full forward speed before the pitch starts to return.");
cvar v_centerspeed = Cvar_Make(V_Init, "v_centerspeed", "500", 0, "Pitch return acceleration.");
cvar v_smoothstairs = Cvar_Make(V_Init, "v_smoothstairs", "0", ARCHIVE, "Smooth the eye height on stairs.");
cvar v_gunkick = Cvar_Make(V_Init, "v_gunkick", "1", ARCHIVE, "Gun kick: 0 none, 1 at once, 2 smoothed.");
cvar r_viewmodel_offset =
    Cvar_Make(V_Init, "r_viewmodel_offset", "0", ARCHIVE, "View model moved sideways by this many units.");
cvar r_viewmodel_brint =
    Cvar_Make(V_Init, "r_viewmodel_brint", "1", ARCHIVE, "View model raised a little at some view sizes.");
cvar gl_polyblend = Cvar_Make(V_Init, "gl_polyblend", "1", ARCHIVE | OVERRIDE, "Screen tints; 0 only the gamma table.",
                              BlendSettingChanged);
cvar v_polyblend_lite =
    Cvar_Make(V_Init, "v_polyblend_lite", "0", ARCHIVE | OVERRIDE, "Weaker screen tints.", BlendSettingChanged);
cvar r_watercolor = Cvar_Make(V_Init, "r_watercolor", "130 80 50 128", 0, "Water tint.", WaterColourChanged);
cvar r_slimecolor = Cvar_Make(V_Init, "r_slimecolor", "0 25 5 150", 0, "Slime tint.", SlimeColourChanged);
cvar r_lavacolor = Cvar_Make(V_Init, "r_lavacolor", "255 80 0 150", 0, "Lava tint.", LavaColourChanged);
cvar fov = Cvar_Make(V_Init, "fov", "90", ARCHIVE | OVERRIDE, "Horizontal field of view for a 4:3 view, 10 to 170.");
static cvar gl_cshiftpercent = Cvar_Make(V_Init, "gl_cshiftpercent", "100", 0, "Registered; no effect.");
cvar r_waterwarp = Cvar_Make(V_Init, "r_waterwarp", "2", 0, "Underwater view distortion.");
cvar r_viewmodel_fov = Cvar_Make(V_Init, "r_viewmodel_fov", "90", 0, "Field of view of the view model.");
cvar r_viewmodel_size = Cvar_Make(V_Init, "r_viewmodel_size", "0", 0, "Size of the view model.");
cvar r_viewmodel_ring = Cvar_Make(V_Init, "r_viewmodel_ring", "0", 0, "Draw the view model while invisible.");
cvar r_drawviewmodel = Cvar_Make(V_Init, "r_drawviewmodel", "1", OVERRIDE, "Draw the view model.");
cvar cl_item_bobbing = Cvar_Make(V_Init, "cl_item_bobbing", "0", 0, "Items bob up and down.");
static cvar r_waterwarp_amp =
    Cvar_Make(V_Init, "r_waterwarp_amp", "0", 0, "Not used by this program.", nullptr, CVAR_AVAILABLE_NEVER);
static cvar r_waterwarp_cycle =
    Cvar_Make(V_Init, "r_waterwarp_cycle", "0", 0, "Not used by this program.", nullptr, CVAR_AVAILABLE_NEVER);

// The list ends with null in place of a count, and also gives access to the settings that are
// static to this file.
cvar *const view_cvars[] = {
    &cl_bob, &cl_bobcycle, &cl_bobup, &cl_sidebobbing, &cl_bobside, &cl_bobsidecycle, &cl_bobsideup,
    &cl_rollangle, &cl_rollspeed, &v_kicktime, &v_kickroll, &v_kickpitch, &v_idlescale, &v_iyaw_level,
    &v_iyaw_cycle, &v_iroll_level, &v_iroll_cycle, &v_ipitch_level, &v_ipitch_cycle, &v_centermove,
    &v_centerspeed, &v_smoothstairs, &v_gunkick, &r_viewmodel_offset, &r_viewmodel_brint, &gl_polyblend,
    &v_polyblend_lite, &r_watercolor, &r_slimecolor, &r_lavacolor, &fov, &gl_cshiftpercent, &r_waterwarp,
    &r_viewmodel_fov, &r_viewmodel_size, &r_viewmodel_ring, &r_drawviewmodel, &cl_item_bobbing,
    &r_waterwarp_amp, &r_waterwarp_cycle, nullptr,
};

// ---- Commands

static void SetEmptyTint_f(Core_LineTokens *args) {
    // Arguments left out count as 0, so "v_cshift 255 0 0" sets a red of 0 percent.
    int values[4] = {};
    for (int i = 0; i < 4 && i + 1 < args->count; i++)
        values[i] = static_cast<int>(std::strtol(args->items[i + 1], nullptr, 10));
    cl.empty_shift = {values[0], values[1], values[2], values[3]};
    // Shows the tint without waiting for the next drawn view. V_ApplyContentsTint replaces it
    // there if the eye is in a liquid.
    cl.colour_shifts[TINT_CONTENTS] = cl.empty_shift;
}

// V_RefreshPalette takes 100 percent a second off this tint, so 50 is gone within half a second
// unless the game is paused.
static void BonusFlash_f(Core_LineTokens *) {
    cl.colour_shifts[TINT_BONUS] = {215, 186, 69, 50};
}

// Clearing no_pitch_drift is what makes V_ReturnPitch move the pitch; the movement begins at
// v_centerspeed, not from rest.
static void StartPitchReturn() {
    cl.no_pitch_drift = 0;
    cl.drift_move = 0;
    cl.pitch_speed = v_centerspeed.value;
}

void V_CenterView() {
    // V_HoldPitch stamps last_stop, so a hold at the same client time wins over a request to
    // centre.
    if (cl.last_stop == cl.time)
        return;
    // A return already under way is left alone, as starting it again would throw away the speed it
    // has gained.
    if (cl.no_pitch_drift || cl.pitch_speed == 0)
        StartPitchReturn();
}

static void CenterView_f(Core_LineTokens *) {
    V_CenterView();
}

const command_row view_commands[] = {
    {V_Init, "v_cshift", SetEmptyTint_f, "Sets the tint of empty space: red green blue percent."},
    {V_Init, "bf", BonusFlash_f, "Flashes the screen as for a picked-up item."},
    {V_Init, "centerview", CenterView_f, "Returns the view pitch to level."},
    {},
};

void V_Init() {
    Cmd_RegisterModule(V_Init);
    // The change callbacks are run once by hand, so the tints match their settings before anyone
    // changes them.
    WaterColourChanged(&r_watercolor);
    LavaColourChanged(&r_lavacolor);
    SlimeColourChanged(&r_slimecolor);
}

// ---- The viewpoint

static cl_entity *ViewEntity() {
    // Gives null when there is no entity array or the number lies outside it; the callers then
    // leave the viewpoint or the kick as it was.
    const int number = cl.view_entity_number;
    if (!cl_entities || number < 0 || number >= CL_MAX_ENTITIES)
        return nullptr;
    return &cl_entities[number];
}

// The result swings between -0.4 and 1 times v, the horizontal speed times scale, before the
// limits apply. With scale 0.02 and speed 320, v is 6.4: the low point is -2.56 and the high point
// is cut from 6.4 to 4.
static float BobFor(float cycle, float up, float scale) {
    if (!(cycle >= 0.001f))  // NaN too
        return 0;
    const double t = cl.anim_time;
    // Truncated in floating point: the clock over the cycle need not fit an integer.
    double phase = (t - std::trunc(t / cycle) * static_cast<double>(cycle)) / cycle;
    // The rise fills the first half of the sine and the fall the second, whatever share of the
    // cycle each takes. With cycle 0.6, up 0.5 and clock 0.75, phase is 0.25 and becomes a quarter
    // turn, the top of the bob.
    phase = phase < up ? M_PI * phase / up : M_PI + M_PI * (phase - up) / (1.0 - up);
    const float v = scale * std::sqrt(cl.velocity[0] * cl.velocity[0] + cl.velocity[1] * cl.velocity[1]);
    const float bob = 0.3f * v + 0.7f * v * static_cast<float>(std::sin(phase));
    // a setting that is no number, or a rise of no length on a clock running backwards, leaves
    // the angle undefined: no bob rather than an eye at no height
    if (std::isnan(bob))
        return 0;
    return std::clamp(bob, -7.0f, 4.0f);
}

float V_BobHeight() {
    return BobFor(cl_bobcycle.value, cl_bobup.value, cl_bob.value);
}

float V_SideBobHeight() {
    return BobFor(cl_bobsidecycle.value, cl_bobsideup.value, cl_bobside.value);
}

// Works in two states. While no_pitch_drift is set it only times how long the player has run
// forward; once that is cleared it turns the pitch toward cl.ideal_pitch, faster with each frame.
void V_ReturnPitch() {
    const float frame = static_cast<float>(cl.frame_seconds);
    // Noclip is not told to the client, so only the ground and demo playback stop the return.
    if (!cl.on_ground || cls.demo_playback) {
        // A return that is broken off here keeps its state, so on landing it goes on, but from
        // speed 0.
        cl.drift_move = 0;
        cl.pitch_speed = 0;
        return;
    }
    if (cl.no_pitch_drift) {
        // The run has to be unbroken: one frame below full forward speed puts the timer back to 0.
        if (std::fabs(cl.cmd.forward_move) >= cl_forwardspeed.value)
            cl.drift_move += frame;
        else
            cl.drift_move = 0;
        // Lookspring has to be on, and a hold at this same client time still prevents the start.
        // The pitch itself first moves in the next call.
        if (cl.drift_move > v_centermove.value && lookspring.value != 0 && cl.last_stop != cl.time)
            StartPitchReturn();
        return;
    }
    const float delta = cl.ideal_pitch - cl.viewangles[0];
    if (delta == 0) {
        cl.pitch_speed = 0;
        return;
    }
    // The step uses the speed from before this frame's gain: at speed 500 and a frame of 0.02
    // seconds it is 10 degrees, and the speed then becomes 510.
    float move = cl.pitch_speed * frame;
    cl.pitch_speed += v_centerspeed.value * frame;
    // The last step is cut to what is left, so the pitch lands on the ideal instead of swinging
    // past it.
    if (move > std::fabs(delta)) {
        move = std::fabs(delta);
        cl.pitch_speed = 0;
    }
    cl.viewangles[0] += delta > 0 ? move : -move;
    cl.viewangles[0] = std::clamp(cl.viewangles[0], cl_minpitch.value, cl_maxpitch.value);
}

// Stops a return in progress and, through last_stop, blocks a new one until cl.time moves on.
void V_HoldPitch() {
    cl.last_stop = cl.time;
    cl.no_pitch_drift = 1;
    cl.pitch_speed = 0;
}

static void ApplyViewRoll(const cl_entity *entity) {
    float *angles = r_view_setup.angles;
    angles[2] += RollAngleForVelocity(entity->angles, cl.velocity, cl_rollangle.value, cl_rollspeed.value);
    if (cl.damage_kick_time > 0 && !cl.paused) {
        // The kick fades in a straight line: with v_kicktime 0.5 and 0.25 seconds left, half of it
        // is applied. The test for 0 avoids the division.
        const float share = v_kicktime.value != 0 ? cl.damage_kick_time / v_kicktime.value : 0;
        angles[0] += share * cl.damage_kick_pitch;
        angles[2] += share * cl.damage_kick_roll;
        // The time is counted down here, so this must run once a frame. A pause stops the count
        // and hides the kick.
        cl.damage_kick_time -= static_cast<float>(cl.frame_seconds);
    }
    // Set after the other rolls and in place of them, so a dead player's view lies at 80 whatever
    // the movement or damage.
    if (cl.stats[STAT_HEALTH] <= 0)
        angles[2] = 80;
}

// The angles are written afresh before each call, so the sines of the clock do not add up over
// frames. Intermission passes 1 and so sways even with v_idlescale at 0.
static void AddIdleSway(float scale) {
    const double t = cl.anim_time;
    float *angles = r_view_setup.angles;
    angles[2] += scale * static_cast<float>(std::sin(t * v_iroll_cycle.value)) * v_iroll_level.value;
    angles[0] += scale * static_cast<float>(std::sin(t * v_ipitch_cycle.value)) * v_ipitch_level.value;
    angles[1] += scale * static_cast<float>(std::sin(t * v_iyaw_cycle.value)) * v_iyaw_level.value;
}

static void PlaceGunAngles(cl_entity *gun) {
    const float s = v_idlescale.value;
    const float f = static_cast<float>(cl.frame_seconds);
    // The gun's pitch runs opposite to the view's, hence the minus sign.
    gun->angles[0] = -r_view_setup.angles[0] - s * std::sin(v_ipitch_cycle.value * f) * v_ipitch_level.value;
    gun->angles[1] = r_view_setup.angles[1] - s * std::sin(v_iyaw_cycle.value * f) * v_iyaw_level.value;
    // The roll comes from cl.viewangles, not from r_view_setup, so the roll of strafing and damage
    // tilts the view but not the gun.
    gun->angles[2] = cl.viewangles[2] - s * std::sin(v_iroll_cycle.value * f) * v_iroll_level.value;
}

// Keeps the eye within 14 units of the entity sideways, 22 below and 30 above, whatever the bob
// adds. SmoothStairs runs later and may still lower it by up to 12.
static void ClampViewOffset(const cl_entity *entity) {
    float *o = r_view_setup.origin;
    const float *e = entity->origin;
    o[0] = std::clamp(o[0], e[0] - 14, e[0] + 14);
    o[1] = std::clamp(o[1], e[1] - 14, e[1] + 14);
    o[2] = std::clamp(o[2], e[2] - 22, e[2] + 30);
}

// Only these exact sizes raise the gun: 100 gives 2, while 95 gives 0.
static float ViewModelRise(float size) {
    if (size == 110 || size == 90)
        return 1;
    if (size == 100)
        return 2;
    return size == 80 ? 0.5f : 0;
}

static void PlaceViewModel(cl_entity *entity, float bob, float side_bob, const float *forward, const float *right,
                           const float *up) {
    cl_entity *gun = &cl.view_model_entity;
    PlaceGunAngles(gun);
    Vec3_Copy(entity->origin, gun->origin);
    // Built from the entity and not from the eye, so the limits of ClampViewOffset do not shift
    // the gun.
    gun->origin[2] += cl.view_height;
    // Without side bob the gun is pushed along the view by 0.4 of the bob; with it, the gun swings
    // sideways and a little along the up vector instead.
    if (cl_sidebobbing.value == 0) {
        Vec3_MultiplyAdd(gun->origin, bob * 0.4f, forward, gun->origin);
    } else {
        Vec3_MultiplyAdd(gun->origin, side_bob * 0.2f, right, gun->origin);
        Vec3_MultiplyAdd(gun->origin, bob * 0.2f, up, gun->origin);
    }
    // The full bob is added in both cases, because the eye has received it too and the gun would
    // otherwise slide against the view.
    gun->origin[2] += bob;
    if (r_viewmodel_offset.value != 0)
        Vec3_MultiplyAdd(gun->origin, r_viewmodel_offset.value, right, gun->origin);
    if (r_viewmodel_brint.value != 0)  // by the player's own size, also while a server overrides it
        gun->origin[2] += ViewModelRise(Cvar_TextNumber(viewsize.text));
    const int weapon = cl.stats[STAT_WEAPON];
    // Index 0 and indices outside the table leave the gun without a model.
    gun->model = weapon > 0 && weapon < MAX_MODELS ? cl.model_precache[weapon] : nullptr;
    gun->frame = cl.stats[STAT_WEAPONFRAME];
    gun->colormap = vid_frame.colormap;
}

// Turns only the view; the gun has its angles already and does not follow the kick. Values of
// v_gunkick other than 1 and 2 add nothing.
static void AddGunKick() {
    float *angles = r_view_setup.angles;
    if (v_gunkick.value == 1) {
        for (int i = 0; i < 3; i++)
            angles[i] += cl.punch_angle[i];
    } else if (v_gunkick.value == 2) {
        for (int i = 0; i < 3; i++) {
            const float target = cl.punch_latest[i];
            // The speed covers the gap between the last two kicks in a tenth of a second. From 0
            // to -4 with frames of 0.02 seconds, each step is 0.8 and the target is reached in
            // five.
            const float step = std::fabs((cl.punch_latest[i] - cl.punch_previous[i]) *
                                         static_cast<float>(cl.frame_seconds) * 10);
            float &kick = smoothed_gun_kick[i];
            // The target bounds the step from either side, so a long frame cannot overshoot it.
            kick = kick < target ? std::min(kick + step, target) : std::max(kick - step, target);
            angles[i] += kick;
        }
    }
}

static void SmoothStairs(const cl_entity *entity) {
    const float z = entity->origin[2];
    // Only a climb on the ground is smoothed. Falling, jumping or level ground takes the true
    // height at once, which also gives the next climb its starting point.
    if (v_smoothstairs.value != 0 && cl.on_ground && z > smoothed_step_height) {
        const double rise = 80 * (cl.anim_time - cl.old_time);
        // A clock that stands still or runs backwards must not pull the eye down.
        if (rise > 0)
            smoothed_step_height += static_cast<float>(rise);
        // The eye lags by at most 12 units. After a step from 0 to 16 and 0.02 seconds, the rise
        // gives 1.6, which is lifted to 4.
        smoothed_step_height = std::clamp(smoothed_step_height, z - 12, z);
        r_view_setup.origin[2] += smoothed_step_height - z;
        // The gun gets the same shift as the eye, so it keeps its place on the screen.
        cl.view_model_entity.origin[2] += smoothed_step_height - z;
    } else {
        smoothed_step_height = z;
    }
}

// The order matters: roll and sway have to be in r_view_setup before the gun copies its pitch and
// yaw, and the gun has to be placed before the kick turns the view and the stairs move both.
void V_SetupViewpoint() {
    V_ReturnPitch();
    cl_entity *entity = ViewEntity();
    if (!entity)
        return;
    for (int i = 0; i < 3; i++)
        entity->angles[i] = cl.lerped_view_angles[i];
    // Entity pitch has the opposite sign to view pitch. The negation is undone below, where the
    // view directions are worked out.
    entity->angles[0] = -entity->angles[0];
    const float side_bob = cl_sidebobbing.value != 0 ? V_SideBobHeight() : 0;
    const float bob = V_BobHeight();
    for (int i = 0; i < 3; i++) {
        // The small offset keeps the eye from lying exactly on a plane of the world, where the
        // side it is on would be in doubt.
        r_view_setup.origin[i] = entity->origin[i] + 1.0f / 32;
        r_view_setup.angles[i] = cl.lerped_view_angles[i];
    }
    r_view_setup.origin[2] += bob + cl.view_height;
    ApplyViewRoll(entity);
    AddIdleSway(v_idlescale.value);
    // These are the plain view angles without roll, kick or sway from the steps above, so the
    // gun's offsets do not shake with them.
    const float entity_angles[3] = {-entity->angles[0], entity->angles[1], entity->angles[2]};
    float forward[3], right[3], up[3];
    Vec3_DirectionsFromAngles(entity_angles, forward, right, up);
    ClampViewOffset(entity);
    PlaceViewModel(entity, bob, side_bob, forward, right, up);
    AddGunKick();
    SmoothStairs(entity);
    // Comes last, when the eye position is final.
    if (chase_active.value != 0)
        Chase_PlaceCamera();
}

void V_DrawView() {
    if (screen_console_forced_up)
        return;
    if (!cl.intermission) {
        V_SetupViewpoint();
    } else if (cl_entity *entity = ViewEntity()) {
        // In intermission the view is the entity's own, with no bob, height or limits, and the gun
        // is taken away.
        Vec3_Copy(entity->origin, r_view_setup.origin);
        Vec3_Copy(entity->angles, r_view_setup.angles);
        cl.view_model_entity.model = nullptr;
        AddIdleSway(1);
    }
    SCR_FillSceneEntities();
    R_RenderView();
    SCR_KeepSceneState();
    // Without a leaf the contents tint stays as it was. The tint set here reaches the screen
    // through V_RefreshPalette.
    if (r_view_leaf)
        V_ApplyContentsTint(r_view_leaf->contents);
}

// ---- Damage and tints

void V_ReadDamage() {
    // The whole message is read before the early return below, so a missing view entity does not
    // leave the reader in the middle of it.
    const int armour = MSG_GetByte();
    const int blood = MSG_GetByte();
    float source[3];
    for (float &c : source)
        c = MSG_GetCoord();
    cl.face_anim_time = static_cast<float>(cl.time) + 0.2f;
    // Half the total damage, but at least 10, so that a scratch is still seen. Blood 30 with
    // armour 10 gives 20, which adds 60 percent of tint and scales the kick.
    const float count = std::max(blood * 0.5f + armour * 0.5f, 10.0f);
    view_tint &tint = cl.colour_shifts[TINT_DAMAGE];
    // Hits in quick succession add up, but no further than 150.
    tint.percent = std::clamp(tint.percent + static_cast<int>(3 * count), 0, 150);
    // Only the colour is chosen here: pale when the armour took more than the body, pure red when
    // it took nothing.
    if (armour > blood)
        tint = {200, 100, 100, tint.percent};
    else if (armour)
        tint = {220, 50, 50, tint.percent};
    else
        tint = {255, 0, 0, tint.percent};
    const cl_entity *entity = ViewEntity();
    if (!entity)
        return;
    float direction[3], forward[3], right[3];
    Vec3_Subtract(source, entity->origin, direction);
    Vec3_Normalize(direction);
    Vec3_DirectionsFromAngles(entity->angles, forward, right, nullptr);
    // The direction is split over the view's axes: a hit from straight ahead gives only pitch and
    // one from the side only roll. A count of 20 at the default 0.6 makes 12 degrees.
    cl.damage_kick_roll = count * Vec3_Dot(direction, right) * v_kickroll.value;
    cl.damage_kick_pitch = count * Vec3_Dot(direction, forward) * v_kickpitch.value;
    cl.damage_kick_time = v_kicktime.value;
}

void V_ApplyContentsTint(int contents) {
    view_tint &tint = cl.colour_shifts[TINT_CONTENTS];
    switch (contents) {
    case CONTENT_EMPTY:
    case CONTENT_SOLID:
    case CONTENT_SKY:
        tint = cl.empty_shift;
        break;
    case CONTENT_LAVA:
        tint = v_lava_tint;
        break;
    case CONTENT_SLIME:
        tint = v_slime_tint;
        break;
    // Water is not named, so it and the kinds of contents not listed share the water tint.
    default:
        tint = v_water_tint;
    }
}

void V_ApplyPowerupTint() {
    struct powerup_row {
        int item;
        view_tint tint;
        int lite_percent;
    };
    // The first row that matches wins, so the order is the priority: a player with both quad and
    // suit sees only the blue.
    static constexpr powerup_row rows[] = {
        {0x400000, {0, 0, 255, 30}, 20},     // quad
        {0x200000, {0, 255, 0, 20}, 10},     // suit
        {0x80000, {100, 100, 100, 100}, 30},  // invisibility
        {0x100000, {255, 255, 0, 30}, 10},   // invulnerability
    };
    view_tint &tint = cl.colour_shifts[TINT_POWERUP];
    for (const powerup_row &row : rows)
        if (cl.items & row.item) {
            tint = row.tint;
            if (v_polyblend_lite.value != 0)
                tint.percent = row.lite_percent;
            return;
        }
    // Only the strength is cleared; SameTint compares it too, so the end of a powerup still causes
    // a rebuild.
    tint.percent = 0;
}

void V_OnNewMap() {
    palette_rebuild_request = 1;
}

void V_OnPaletteLoaded() {
    palette_rebuild_request = 1;
}

// ---- The palette

void V_BlendPalette(const uint8_t base[768], uint8_t out[768]) {
    const bool lite = v_polyblend_lite.value != 0;
    const float a = lite ? 0.333f : 1.0f, b = lite ? 0.9f : 1.0f;
    int strength[TINT_COUNT];
    // In lite mode the tint at index 0 keeps a third of its strength and the others nine tenths.
    // The product is cut to a whole number: 50 percent at index 0 becomes 16.
    for (int t = 0; t < TINT_COUNT; t++)
        strength[t] = static_cast<int>(static_cast<float>(cl.colour_shifts[t].percent) * (t == 0 ? a : b));
    for (int i = 0; i < 256; i++) {
        int rgb[3] = {base[i * 3], base[i * 3 + 1], base[i * 3 + 2]};
        // The tints are laid one over the other in index order, each on the result of the one
        // before, so changing the order changes the colours. At 0 the base colours pass through.
        if (gl_polyblend.value != 0)
            for (int t = 0; t < TINT_COUNT; t++) {
                const view_tint &tint = cl.colour_shifts[t];
                const int channels[3] = {tint.red, tint.green, tint.blue};
                for (int c = 0; c < 3; c++)
                    rgb[c] = V_BlendChannel(rgb[c], channels[c], strength[t]);
            }
        // Tint channels come from settings and commands and may lie far outside a byte, so the
        // result is limited before the cast.
        for (int c = 0; c < 3; c++)
            out[i * 3 + c] = static_cast<uint8_t>(std::clamp(rgb[c], 0, 255));
    }
}

static bool SameTint(const view_tint &a, const view_tint &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.percent == b.percent;
}

// The rest is cut to a whole number, so a running frame, however short, takes at least 1: 50 at
// 100 a second over 0.016 seconds becomes 48, not 48.4.
static void FadeTint(view_tint &tint, double per_second) {
    tint.percent = std::max(0, static_cast<int>(tint.percent - per_second * cl.frame_seconds));
}

void V_RefreshPalette() {
    // Outside play the tints of liquid and powerups are dropped, so they do not linger over an
    // intermission or a lost connection.
    if (cls.client_state != CLIENT_CONNECTED || cl.intermission) {
        cl.colour_shifts[TINT_CONTENTS] = cl.empty_shift;
        cl.colour_shifts[TINT_POWERUP].percent = 0;
    } else {
        V_ApplyPowerupTint();
    }
    bool rebuild = palette_rebuild_request != 0;
    for (int t = 0; t < TINT_COUNT; t++) {
        if (!SameTint(cl.colour_shifts[t], cl.prev_colour_shifts[t]))
            rebuild = true;
        // The tints are recorded before the fade below, so the next call sees the faded value as a
        // change and the fade keeps itself going.
        cl.prev_colour_shifts[t] = cl.colour_shifts[t];
    }
    if (!cl.paused) {
        FadeTint(cl.colour_shifts[TINT_DAMAGE], 150);
        FadeTint(cl.colour_shifts[TINT_BONUS], 100);
    }
    // Asked on every call, not only when nothing else has changed, so that a gamma change is also
    // taken up along with a tint.
    if (VID_ApplyGammaContrast())
        rebuild = true;
    // With no palette loaded the request stays set and is met by a later call.
    if (!rebuild || !vid_frame.palette)
        return;
    // Each build starts from the untouched base palette, so tints do not pile up over frames.
    // Gamma comes after the mix and so acts on the tinted colours.
    V_BlendPalette(vid_frame.palette, v_palette);
    for (uint8_t &channel : v_palette)
        channel = vid_gamma_table[channel];
    VID_ApplyPalette(v_palette);
    // Makes the status bar draw again now that the palette has changed.
    Sbar_Invalidate();
    palette_rebuild_request = 0;
}
