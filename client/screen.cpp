// Client and user interface: screen composition
#include "client/screen.h"

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/consoledraw.h"
#include "client/input.h"
#include "client/keys.h"
#include "client/scoreboard.h"
#include "client/statusbar.h"
#include "core/clock.h"
#include "core/window.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "game/model.h"
#include "game/server.h"
#include "render/draw.h"
#include "render/present.h"
#include "render/rmain.h"
#include "render/video.h"

int screen_updates_suspended;
float con_drop_height;
int (*scr_ask_test_hook)(const char *question);

static const uint8_t *scr_palette_applied_from;  // the base palette last applied

// The view's palette path stands in here until the view module: the base palette through the
// gamma table, rebuilt when either changed.
static void ApplyPaletteIfChanged() {
    const int gamma_changed = VID_ApplyGammaContrast();
    if (!vid_frame.palette || (!gamma_changed && scr_palette_applied_from == vid_frame.palette))
        return;
    uint8_t palette[768];
    for (int i = 0; i < 768; i++)
        palette[i] = vid_gamma_table[vid_frame.palette[i]];
    VID_ApplyPalette(palette);
    scr_palette_applied_from = vid_frame.palette;
}

// The console over the whole screen, or over the top half of the view while playing.
static void DrawConsole(int lines) {
    screen_console_lines = lines;
    Con_DrawPanel(1, 1);
}

// A setting of the view module, or its default while that module is not in the program (its
// placeholder has no text until a configuration or the console gives it one).
static float ViewSetting(const char *name, float fallback) {
    const cvar *variable = Cvar_Lookup(name);
    if (!variable || !variable->text || !variable->text[0])
        return fallback;
    return variable->flags & CVAR_COURTESY ? std::strtof(variable->text, nullptr) : variable->value;
}

// What the renderer draws of a client entity; its pose state goes back after the view.
static void ToRenderEntity(cl_entity *from, render_entity *to) {
    *to = {};
    to->brush = from->model;
    for (int i = 0; i < 3; i++) {
        to->origin[i] = from->origin[i];
        to->angles[i] = from->angles[i];
    }
    to->frame = from->frame;
    to->skin = from->skin;
    to->colormap = from->colormap ? from->colormap : vid_frame.colormap;
    to->alpha = from->alpha;
    to->sync_base = from->sync_base;
    to->effects = from->effects;
    to->lerp_flags = from->lerp_flags;
    to->pose_start = from->pose_start;
    to->pose_interval = from->pose_interval;
    to->lerp_finish = from->lerp_finish;
    to->previous_pose = from->previous_pose;
    to->current_pose = from->current_pose;
    to->owner = from;
}

static void KeepPoseState(const render_entity &from) {
    auto *to = static_cast<cl_entity *>(from.owner);
    to->lerp_flags = from.lerp_flags;
    to->pose_start = from.pose_start;
    to->pose_interval = from.pose_interval;
    to->previous_pose = from.previous_pose;
    to->current_pose = from.current_pose;
}

// The visible-entity list and the weapon as the renderer takes them.
static render_entity scr_entities[CL_MAX_VISIBLE];
static render_entity scr_weapon;

static void FillSceneEntities() {
    int count = 0;
    for (int i = 0; i < cl.visible_entity_count && i < CL_MAX_VISIBLE; i++)
        if (cl_entity *e = cl.visible_entities[i])
            ToRenderEntity(e, &scr_entities[count++]);
    r_scene.entities = scr_entities;
    r_scene.entity_count = count;

    cl_entity &gun = cl.view_model_entity;
    const int weapon = cl.stats[STAT_WEAPON];
    gun.model = weapon > 0 && weapon < MAX_MODELS ? cl.model_precache[weapon] : nullptr;
    gun.frame = cl.stats[STAT_WEAPONFRAME];
    for (int i = 0; i < 3; i++) {
        gun.origin[i] = r_view_setup.origin[i];
        gun.angles[i] = cl.viewangles[i];
    }
    gun.angles[0] = -gun.angles[0];  // models pitch the other way
    ToRenderEntity(&gun, &scr_weapon);
    if (const int viewer = cl.view_entity_number; viewer > 0 && viewer < CL_MAX_ENTITIES)
        scr_weapon.alpha = cl_entities[viewer].alpha;  // the weapon is as translucent as its holder
    scr_weapon.view_model = 1;
    r_scene.weapon = &scr_weapon;
    r_scene.health = cl.stats[STAT_HEALTH];
    r_scene.items = cl.items;
    r_scene.chase_active = ViewSetting("chase_active", 0) != 0;
    view_model_settings &vs = r_scene.view_settings;
    vs.fov = ViewSetting("fov", 90);
    vs.viewmodel_fov = ViewSetting("r_viewmodel_fov", 90);
    vs.viewmodel_size = ViewSetting("r_viewmodel_size", 0);
    vs.draw = ViewSetting("r_drawviewmodel", 1) != 0;
    vs.ring = ViewSetting("r_viewmodel_ring", 0) != 0;
}

static void KeepSceneState() {
    for (int i = 0; i < r_scene.entity_count; i++)
        KeepPoseState(scr_entities[i]);
    KeepPoseState(scr_weapon);
}

// The 3-D view from the player's eye once the client is in a level (surfaces without their
// light until the surface cache draws them); false while there is no level to show.
static bool DrawWorldView(int width, int height) {
    const int viewer = cl.view_entity_number;
    if (cls.signon != CLIENT_SIGNON_DONE || !cl.model_precache[1] || !cl_entities || viewer < 0 ||
        viewer >= CL_MAX_ENTITIES)
        return false;
    r_scene = {};
    r_scene.world = cl.model_precache[1];
    r_scene.time = cl.anim_time;
    r_scene.max_clients = cl.maxclients;
    r_scene.local_server = sv.active;
    r_scene.connected = 1;
    r_view_setup.fov_x = 90;
    r_view_setup.fov_y = static_cast<float>(std::atan(static_cast<double>(height) / width) * 360 / M_PI);
    for (int i = 0; i < 3; i++) {
        r_view_setup.origin[i] = cl_entities[viewer].origin[i];
        r_view_setup.angles[i] = cl.viewangles[i];
    }
    r_view_setup.origin[2] += cl.view_height;
    screen_view_rect = {0, 0, width, height};
    R_UpdateViewGeometry(screen_view_rect, 0);
    FillSceneEntities();
    R_RenderView();
    KeepSceneState();
    return true;
}

void SCR_RefreshScreen() {
    if (screen_updates_suspended || !vid_window_state.window || !vid_window_state.ready)
        return;
    int x, y, width, height;
    VID_BeginFrame(&x, &y, &width, &height);
    screen_width = width;
    screen_height = height;
    if (!vid_frame.buffer)
        return;
    Con_FitToScreenWidth();
    ApplyPaletteIfChanged();
    std::memset(vid_frame.buffer, 0, static_cast<size_t>(vid_frame.row_bytes) * static_cast<size_t>(height));
    Draw_ResetCanvas();
    if (!DrawWorldView(width, height))
        DrawConsole(vid_frame.height);
    else {
        if (key_dest != KEY_CONSOLE)
            screen_console_lines = 0;
        if (cl.intermission == 1)
            Sbar_DrawIntermission();
        else if (cl.intermission == 2)
            Sbar_DrawFinale();
        else {
            Sbar_Invalidate();  // the frame was cleared whole above
            Sbar_DrawStatus();
        }
        Draw_ResetCanvas();
        if (key_dest == KEY_CONSOLE)
            DrawConsole(vid_frame.height / 2);
        else
            Con_DrawNotifyArea();
    }
    Draw_ResetCanvas();
    VID_EndFrame();
}

void SCR_ResumeUpdates() {
    screen_updates_suspended = 0;
}

void SCR_SuspendUpdates() {
    screen_updates_suspended = 1;
}

void SCR_CopyScreenToClipboard() {}

static void DrawQuestion(const char *question) {
    if (!vid_frame.buffer)
        return;
    Draw_SetCanvas(CT_320_CENTRED);
    int row = 0;
    for (const char *line = question; *line; row++) {
        const char *end = std::strchr(line, '\n');
        const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
        char text[64];
        const size_t kept = std::min(length, sizeof(text) - 1);
        std::memcpy(text, line, kept);
        text[kept] = 0;
        Draw_Text(160 - static_cast<int>(kept) * 4, 88 + row * 8, text);
        line += end ? length + 1 : length;
    }
    Draw_ResetCanvas();
}

int SCR_AskYesNo(const char *question, int enter_accepted, double timeout_seconds) {
    if (scr_ask_test_hook) {
        const int answer = scr_ask_test_hook(question);
        if (answer >= 0)
            return answer;
    }
    const double end = Time_Seconds() + timeout_seconds;
    while (Time_Seconds() < end) {
        SCR_RefreshScreen();
        DrawQuestion(question);
        VID_PresentFrame();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type != SDL_KEYDOWN)
                continue;
            const SDL_Keycode key = event.key.keysym.sym;
            if (key == SDLK_y)
                return 1;
            if (key == SDLK_n || key == SDLK_ESCAPE)
                return 0;
            if (enter_accepted && (key == SDLK_RETURN || key == SDLK_KP_ENTER))
                return 1;
        }
        SDL_Delay(10);
    }
    return 0;
}

static int SuspendUpdates(int suspended) {
    const int previous = screen_updates_suspended;
    screen_updates_suspended = suspended;
    return previous;
}

void SCR_InstallVideoHooks() {
    vid_hooks.process_events = [] { SDL_PumpEvents(); };
    vid_hooks.suspend_updates = SuspendUpdates;
    vid_hooks.ask_yes_no = SCR_AskYesNo;
}

void SCR_Init() {}
