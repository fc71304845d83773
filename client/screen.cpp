// Client and user interface: screen composition
#include "client/screen.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/chase.h"
#include "client/client.h"
#include "client/consoledraw.h"
#include "client/keys.h"
#include "client/menu.h"
#include "client/overlays.h"
#include "client/scoreboard.h"
#include "client/screenshot.h"
#include "client/statusbar.h"
#include "client/view.h"
#include "core/clock.h"
#include "core/strings.h"
#include "core/window.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "game/models/model.h"
#include "game/server/server.h"
#include "game/vm/vmcommands.h"
#include "render/draw.h"
#include "render/present.h"
#include "render/rlight.h"
#include "render/rmain.h"
#include "render/video.h"
#include "sound/music.h"
#include "sound/sound.h"

// Builds each screen frame and owns the settings and shared state that steer it. SCR_RefreshScreen
// decides whether a frame may be drawn, then SCR_ComposeFrame obtains the buffer, recomputes the
// view when a setting changed, slides the console, renders the 3-D view and lays the 2-D layers
// over it, later ones on top. Work that must reach several buffers is driven by counters: setting
// one back to 0 asks for buffer_count more repaints. The renderer gets copies of the client's
// entities and lights through r_scene, and pose state is copied back after the render. SCR_Init
// has to run before anything is drawn.
constexpr int ARCHIVE = CVAR_ARCHIVE;
constexpr int OVERRIDE = CVAR_OVERRIDABLE;

cvar scr_sbaralpha = Cvar_Make(SCR_Init, "scr_sbaralpha", "1", ARCHIVE,
                               "Below 1 the view takes the whole height and the status bar is drawn over it.");
cvar scr_originalbrint2d = Cvar_Make(SCR_Init, "scr_originalbrint2d", "0", ARCHIVE,
                                     "Classic placement of the centre print and the scoreboard.");
static cvar scr_weapon_crosshair = Cvar_Make(SCR_Init, "scr_weapon_crosshair", "1", ARCHIVE, "Registered; no effect.");
// The client owns these; the screen is what reads them.
cvar viewsize = Cvar_Make(CL_Init, "viewsize", "100", ARCHIVE | OVERRIDE, "View size in percent, 30 to 120.");
cvar scr_conspeed = Cvar_Make(CL_Init, "scr_conspeed", "300", ARCHIVE, "Console slide speed.");
cvar scr_centertime = Cvar_Make(CL_Init, "scr_centertime", "2", 0, "Seconds a centre print stays.");
cvar scr_printspeed = Cvar_Make(CL_Init, "scr_printspeed", "8", 0, "Characters per second revealed in finale texts.");
cvar showram = Cvar_Make(CL_Init, "showram", "1", 0, "Show the ram icon while the surface cache thrashes.");
cvar showturtle = Cvar_Make(CL_Init, "showturtle", "0", 0, "Show the turtle icon after slow frames.");
cvar showpause = Cvar_Make(CL_Init, "showpause", "1", 0, "Show the pause picture while paused.");
cvar crosshair = Cvar_Make(CL_Init, "crosshair", "0", ARCHIVE | OVERRIDE, "Crosshair: 0 none, 1 a cross, above 1 a dot.");
cvar scr_showfps = Cvar_Make(CL_Init, "scr_showfps", "0", ARCHIVE, "Show the frames per second.");
cvar scr_showspeed = Cvar_Make(CL_Init, "scr_showspeed", "0", 0, "Show the horizontal speed.");
cvar scr_showpos = Cvar_Make(CL_Init, "scr_showpos", "0", 0, "Show the view position.");
// The menu offers it; this screen keeps the status bar at one scale, so it has no effect here.
static cvar scr_scaleauto =
    Cvar_Make(CL_Init, "scr_scaleauto", "0", ARCHIVE, "Scale the status bar with the resolution.");

// The null pointer closes this list, as the empty row closes screen_commands, so new entries go
// before it.
cvar *const screen_cvars[] = {&scr_sbaralpha, &scr_originalbrint2d, &scr_weapon_crosshair, &viewsize, &scr_conspeed,
                              &scr_centertime, &scr_printspeed, &showram, &showturtle, &showpause, &crosshair,
                              &scr_showfps, &scr_showspeed, &scr_showpos, &scr_scaleauto, nullptr};

const command_row screen_commands[] = {
    {SCR_Init, "screenshot", SCR_ScreenShot_f, "Writes the screen as a PNG file, or \"copy\" to the clipboard."},
    {SCR_Init, "sizeup", SCR_SizeUp_f, "Makes the view larger."},
    {SCR_Init, "sizedown", SCR_SizeDown_f, "Makes the view smaller."},
    {},
};

int screen_updates_suspended;
float con_drop_height;
int screen_console_forced_up;
int screen_initialized;
int status_bar_lines;
int tile_clear_count;
// While set, SCR_ComposeFrame leaves the console height alone and draws the loading picture in
// place of the game's 2-D layers.
int plaque_shown;
int scr_prompt_shown;
const char *scr_prompt_text;
center_print_record center_print;
// Held as a pointer so that another clock can be put in its place. The suspension timeout and the
// frame rate both read it, so it has to keep running while client time stands still.
double (*scr_real_time)() = Time_Seconds;

static double suspended_since;
// The starting values differ from any the view accepts, since field of view and view size are held
// to at least 10 and 30, so the first composed frame computes the geometry.
static float remembered_sbaralpha = -1, remembered_fov, remembered_viewsize;
// Frames since the console panel or the notify lines were last drawn; DrawConsoleOrNotify sets
// them back to 0.
static int console_clear_count, notify_clear_count;
static int slow_frame_count;
static const lmp_pic *icon_ram, *icon_net, *icon_turtle;

// ---- The field of view and the view size

float SCR_AdaptFovToAspect(float fov_x, float width, float height) {
    // A view of exactly 4:3 keeps its angle. For others the tangent of the half angle is scaled by
    // 0.675 / ratio: at 16:9 the ratio is 0.5625, the factor 1.2, and 90 degrees widen to about
    // 100.4. The width must not be 0, which SCR_RecalcView checks.
    const float ratio = height / width;
    if (ratio == 0.75f)
        return fov_x;
    const double half = std::tan(fov_x / 360.0 * M_PI);
    return static_cast<float>(2 * std::atan(0.675 / ratio * half) * 180 / M_PI);
}

float SCR_CalcFovY(float fov_x, float width, float height) {
    // Keeps the half angle below 90 degrees, where the tangent has no finite value, and above 0,
    // where the division by t would fail.
    fov_x = std::clamp(fov_x, 1.0f, 179.0f);
    const double t = std::tan(fov_x / 360.0 * M_PI);
    // The vertical half tangent is the horizontal one times height / width: 90 degrees at 640 by
    // 480 gives 2 * atan(0.75), about 73.7 degrees.
    return static_cast<float>(2 * std::atan(height / (width / t)) * 180 / M_PI);
}

// A title demo ignores the user's view size and field of view, and hides the crosshair and the
// notify lines.
int SCR_TitleDemoPlays() {
    return cls.demo_playback && cls.title_demo;
}

// Brings the settings into range, then derives the fields of view and the view rectangle from
// them. Resetting tile_clear_count makes TileClear repaint the border, which may have moved.
void SCR_RecalcView() {
    view_recalc_request = 0;
    Sbar_Invalidate();
    tile_clear_count = 0;
    // Comparisons with nan are false and a clamp would pass it through, so it is tested by itself
    // and replaced by the default.
    if (viewsize.value < 30 || viewsize.value > 120 || std::isnan(viewsize.value))
        Cvar_SetDirectNumber(&viewsize, std::isnan(viewsize.value) ? 100 : std::clamp(viewsize.value, 30.0f, 120.0f));
    if (fov.value < 10 || fov.value > 170 || std::isnan(fov.value))
        Cvar_SetDirectNumber(&fov, std::isnan(fov.value) ? 90 : std::clamp(fov.value, 10.0f, 170.0f));
    const float size = viewsize.value;
    // Must come before the height below, since the view only gets the rows the status bar leaves.
    status_bar_lines = Sbar_StatusBarLines();
    const int height_left = screen_height - status_bar_lines;

    float width = static_cast<float>(screen_width), height = static_cast<float>(height_left);
    if (!SCR_TitleDemoPlays() && size < 100) {
        const float s = size / 100;
        const float scaled = static_cast<float>(screen_width) * s;
        width = scaled <= 96 ? 96 : static_cast<float>(static_cast<int>(scaled));
        // The share is taken of the whole screen height and then limited to the rows left: at 640
        // by 480 with a 48-row bar, size 80 gives 512 by 384, while size 95 would give 456 rows
        // and is held to 432.
        height = static_cast<float>(static_cast<int>(std::min(static_cast<float>(height_left), s * screen_height)));
    }
    float fov_x = SCR_TitleDemoPlays() ? 90 : fov.value;
    fov_x = std::clamp(fov_x, 1.0f, 179.0f);
    // With no rows left the aspect would be a division by zero, so the previous fields of view
    // stay.
    if (width > 0 && height > 0) {
        fov_x = SCR_AdaptFovToAspect(fov_x, width, height);
        r_view_setup.fov_x = fov_x;
        r_view_setup.fov_y = SCR_CalcFovY(fov_x, width, height);
    }
    // The fields of view follow the unrounded size above; the rectangle itself is the renderer's,
    // rounded to its spans (width to 8, height to 2), so the screen and the renderer agree on it.
    const pixel_rect screen = {0, 0, screen_width, screen_height};
    R_ComputeViewRect(screen, &screen_view_rect, status_bar_lines);
    R_UpdateViewGeometry(screen, status_bar_lines);
}

static void SizeBy(int step) {
    const float size = viewsize.value + static_cast<float>(step);
    // A command the server sent goes through the server's way of setting a variable, as text, and
    // is clamped here at once.
    if (command_from_server) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", static_cast<int>(std::clamp(size, 30.0f, 120.0f)));
        Cvar_SetFromServer("viewsize", text);
    } else {
        // May leave the range for a moment: 120 becomes 130, and SCR_RecalcView writes 120 back
        // when the next frame is composed.
        Cvar_SetDirectNumber(&viewsize, size);
    }
    view_recalc_request = 1;
}

void SCR_SizeUp_f(Core_LineTokens *) {
    SizeBy(10);
}

void SCR_SizeDown_f(Core_LineTokens *) {
    SizeBy(-10);
}

// ---- The console

static void SetUpConsole() {
    float &current = con_drop_height;
    // Without a world or before sign-on is complete there is no view to show, so the console fills
    // the screen at once without sliding.
    screen_console_forced_up = !(cl.world_model && cls.signon == CLIENT_SIGNON_DONE);
    if (!screen_console_forced_up) {
        float target = 0;
        if (key_dest == KEY_CONSOLE)
            target = std::clamp(console_state.height_fraction, 0.1f, 0.9f);
        if (current != target) {
            // Heights are fractions of the screen, so a speed of 300 moves 300 / 480 = 0.625 of
            // the height per second, and a half-height console takes 0.8 seconds. Below, the step
            // is limited at the target so it cannot overshoot and swing back.
            const float step = scr_conspeed.value / 480 * static_cast<float>(host_frame_interval);
            current = target < current ? std::max(current - step, target) : std::min(current + step, target);
            current = std::isnan(current) ? target : std::clamp(current, 0.0f, 1.0f);  // a speed of nan
        }
    } else {
        current = 1;
    }
    screen_console_lines = static_cast<int>(static_cast<float>(screen_height) * current);
    // Repaints the area under the console for buffer_count frames after it was last drawn, since
    // one repaint would reach only the buffer in use. This runs before DrawWorldView, so the 3-D
    // view covers the tiles again. The notify strip gets its turn once this count has run out.
    if (console_clear_count++ < buffer_count) {
        Sbar_Invalidate();
        present_above_bar = 1;
        Draw_TileBackground(0, screen_console_lines, screen_width, screen_height - screen_console_lines);
    } else if (notify_clear_count++ < buffer_count) {
        present_above_bar = 1;
        Draw_TileBackground(0, 0, screen_width, 4);
    }
}

// ---- The background, the icons and the centre print

static void TileClear() {
    if (tile_clear_count >= buffer_count) {
        // DrawCenterText sets erase_count back to 0 whenever it draws, so erase_lines is forgotten
        // only after the print has been gone for more than buffer_count frames.
        if (center_print.erase_count++ > buffer_count)
            center_print.erase_lines = 0;
        return;
    }
    present_whole_frame = 1;
    tile_clear_count++;
    Sbar_Invalidate();
    const pixel_rect &v = screen_view_rect;
    const int bottom = screen_height - status_bar_lines;
    // The side strips take the full height and the top and bottom strips only the view's width, so
    // no corner is painted twice. With a 512 by 384 view at 64, 24 above a 48-row bar on 640 by
    // 480, the sides are 64 wide and the other two strips 24 high.
    if (v.x > 0) {
        Draw_TileBackground(0, 0, v.x, bottom);
        Draw_TileBackground(v.x + v.width, 0, screen_width - v.x - v.width, bottom);
        present_above_bar = 1;
    }
    if (v.y > 0) {
        Draw_TileBackground(v.x, 0, v.width, v.y);
        Draw_TileBackground(v.x, v.y + v.height, v.width, bottom - v.y - v.height);
        present_above_bar = 1;
    }
}

void SCR_LoadIcons() {
    icon_ram = Draw_GetWadPic("ram");
    icon_net = Draw_GetWadPic("net");
    icon_turtle = Draw_GetWadPic("turtle");
}

// Starts the print's display time and the reveal that finale texts use. Lines are counted in the
// stored copy, one more than its newlines, so an empty text still counts as one line.
void SCR_SetCenterText(const char *text) {
    String_Copy(center_print.text, text, sizeof(center_print.text));
    center_print.start_time = static_cast<float>(cl.time);
    cl.center_end_time = static_cast<float>(cl.time) + scr_centertime.value;
    center_print.line_count = 1;
    for (const char *c = center_print.text; *c; c++)
        center_print.line_count += *c == '\n';
}

// Splits center_print.text into placed lines and returns how many were written, at most capacity.
// The lines point into that text, so they hold only until the next SCR_SetCenterText.
int SCR_LayoutCenterText(center_line *lines, int capacity) {
    const center_print_record &c = center_print;
    const bool intermission = cl.intermission != 0;
    // Large enough that nothing is held back outside an intermission.
    int remaining = 1 << 30;
    int y;
    if (intermission) {
        // The extra 1 shows the first character at once: at 8 characters per second, 2.5 seconds
        // reveal 20 + 1 = 21.
        remaining = R_ClampToInt((cl.time - c.start_time) * scr_printspeed.value, 0, 1 << 20) + 1;
        y = 46;
    } else if (scr_originalbrint2d.value == 0) {
        // Centres longer prints around the same spot by moving them up half their height. On 480
        // rows with a 48-row bar the start is 159, and six lines begin 24 higher, at 135.
        y = static_cast<int>((static_cast<float>(screen_height) - static_cast<float>(status_bar_lines) * 0.5f) * 0.35f);
        if (c.line_count > 4)
            y -= static_cast<int>(static_cast<float>(c.line_count) * 8 * 0.5f);
    } else {
        y = c.line_count > 4 ? 48 : static_cast<int>(static_cast<float>(screen_height) * 0.35f);
    }
    int count = 0;
    for (const char *line = c.text; count < capacity; y += 8) {
        int length = 0;
        while (line[length] && line[length] != '\n')
            length++;
        // A line longer than 40 characters is cut, not wrapped: the rest is skipped when moving on
        // to the next newline.
        const int shown = std::min(length, 40);
        const int x = intermission ? (40 - shown) * 4 : (screen_width - shown * 8) / 2;
        // The reveal budget runs across lines: with 21 left, lines of 15 and 10 characters show 15
        // and 6. After that it is negative, and later lines are still listed but with length 0.
        lines[count++] = {x, y, line, std::clamp(remaining, 0, shown)};
        remaining -= shown;
        // The last line ends at the terminator, and stepping over it would read past the text.
        if (!line[length])
            break;
        line += length + 1;
    }
    return count;
}

static void DrawCenterText() {
    // Has to agree with SCR_LayoutCenterText, which places intermission lines in 320-wide
    // coordinates and others in screen pixels.
    Draw_SetCanvas(cl.intermission ? CT_320x240_CENTRED : CT_WHOLE_SCREEN_TEXT);
    center_line lines[128];
    const int count = SCR_LayoutCenterText(lines, 128);
    for (int i = 0; i < count; i++)
        for (int j = 0; j < lines[i].length; j++)
            Con_DrawCharacter(lines[i].x + j * 8, lines[i].y, static_cast<unsigned char>(lines[i].text[j]));
    center_print.erase_count = 0;
}

void SCR_CheckDrawCenterText() {
    present_above_bar = 1;
    center_print.erase_lines = std::max(center_print.erase_lines, center_print.line_count);
    // An end time of 0 means no print is active. During an intermission the text is drawn
    // regardless, so a finale text outlasts scr_centertime.
    if (cl.center_end_time != 0 && cl.time > cl.center_end_time)
        cl.center_end_time = 0;
    if (cl.center_end_time == 0 && !cl.intermission)
        return;
    // the scoreboard held up over a game of several players takes the print's place
    const bool scores_over_it = Sbar_Deathmatch() || (cl.maxclients > 1 && sv_coop_enhancements.value != 0);
    if (sbar.show_scores && scores_over_it)
        return;
    DrawCenterText();
}

static void DrawIcon(const lmp_pic *pic, int x, int y) {
    if (!pic)
        return;
    Draw_SetCanvas(CT_WHOLE_SCREEN);
    Draw_Pic(x, y, pic);
}

static void DrawCentred320(const char *path) {
    const lmp_pic *pic = Draw_CachePic(path);
    int width, height;
    Draw_PicSize(pic, &width, &height);
    Draw_SetCanvas(CT_320_CENTRED);
    // Centres within 320 by 192: a picture of 128 by 24 lands at 96, 84.
    Draw_Pic((320 - width) / 2, (192 - height) / 2, pic);
}

static void DrawCrosshair() {
    if (crosshair.value == 0 || key_dest == KEY_MENU || SCR_TitleDemoPlays())
        return;
    Draw_SetCanvas(CT_VIEW_CENTRE);
    // A character cell is 8 by 8, so -4 puts its middle on the canvas origin.
    Con_DrawCharacter(-4, -4, crosshair.value > 1 ? 15 : 43);
}

// ---- Overlays

static double fps_estimate, fps_since_time;
// The frame serial at the start of the measuring span; it and fps_since_time must always be moved
// together.
static int fps_since_frames;

// Ends the text at column 39: an 11-character line starts at (39 - 11) * 8 = 224.
static void DrawRightAligned(int row, const char *text) {
    Draw_Text((39 - static_cast<int>(std::strlen(text))) * 8, row, text);
}

static void DrawOverlays() {
    const double now = scr_real_time();
    // If the clock or the frame serial went backwards, the difference would give a negative rate,
    // so the span starts afresh and the overlays skip this frame.
    if (now < fps_since_time || r_frame_serial < fps_since_frames) {
        fps_since_time = now;
        fps_since_frames = r_frame_serial;
        return;
    }
    // Averaging over more than 0.75 seconds keeps the number steady: 48 frames in 0.8 seconds read
    // as 60. This comes before the early returns below, so the estimate is current when the
    // display is switched on.
    if (now - fps_since_time > 0.75) {
        fps_estimate = (r_frame_serial - fps_since_frames) / (now - fps_since_time);
        fps_since_time = now;
        fps_since_frames = r_frame_serial;
    }
    if (!cl.world_model || viewsize.value < 100)
        return;
    if (scr_showfps.value == 0 && scr_showspeed.value == 0 && scr_showpos.value == 0)
        return;
    Draw_SetCanvas(CT_320_TOP_RIGHT);
    char text[96];
    // The row advances only when a line is drawn, so a switched-off display leaves no gap.
    int row = 12;
    const int viewer = cl.view_entity_number;
    if (scr_showpos.value != 0 && cl_entities && viewer >= 0 && viewer < CL_MAX_ENTITIES) {
        const float *o = cl_entities[viewer].origin;
        std::snprintf(text, sizeof(text), "@ %3.0f %3.0f %3.0f", o[0], o[1], o[2]);
        DrawRightAligned(row, text);
        row += 8;
    }
    if (scr_showspeed.value != 0) {
        std::snprintf(text, sizeof(text), "speed: %4.0f",
                      std::sqrt(cl.velocity[0] * cl.velocity[0] + cl.velocity[1] * cl.velocity[1]));
        DrawRightAligned(row, text);
        row += 8;
    }
    if (scr_showfps.value != 0) {
        std::snprintf(text, sizeof(text), "%4.0f", fps_estimate);
        DrawRightAligned(row, text);
    }
}

// The developer statistics against the standard limits; the rows no module counts yet read 0.
static void DrawDevStats() {
    static constexpr client_limit_count nothing = {};
    struct stats_row {
        const char *label;
        const client_limit_count *count;
    };
    const stats_row rows[] = {
        {"Edicts   ", &nothing},
        {"Packet   ", &nothing},
        {"Visedicts", &cl_limits.visible_entities},
        {"Efrags   ", &nothing},
        {"Dlights  ", &cl_limits.dynamic_lights},
        {"Beams    ", &cl_limits.beams},
        {"Tempents ", &cl_limits.temp_entities},
    };
    Draw_SetCanvas(CT_320_BOTTOM_LEFT);
    // Sized to the table: 19 characters of 8 pixels give 152, and two heading lines plus seven
    // rows give 72. Another row needs a taller rectangle.
    Draw_FillRect(0, 128, 152, 72, 0);  // opaque: the 2-D drawing has no blended fill
    Draw_Text(0, 128, "devstats |Curr Peak");
    Draw_Text(0, 136, "---------+---------");
    int y = 144;
    for (const stats_row &row : rows) {
        char text[32];
        std::snprintf(text, sizeof(text), "%s|%4d %4d", row.label, row.count->current, row.count->peak);
        Draw_Text(0, y, text);
        y += 8;
    }
}

static void DrawDownloadBar() {
    const cl_download_progress &d = cls.download;
    Draw_SetCanvas(CT_WHOLE_SCREEN_TEXT);
    Draw_FillRect(0, 0, screen_width, 32, 0);
    Draw_FillRect(16, 8, screen_width - 32, 4, 16);
    // Keeps the filled part within its track: on a 640-wide screen the track is 608 and a fraction
    // of 0.25 fills 152.
    const float fraction = std::clamp(d.fraction, 0.0f, 1.0f);
    Draw_FillRect(16, 8, static_cast<int>(static_cast<float>(screen_width - 32) * fraction), 4, 23);
    char size[16], text[160];
    // A total of -1 stands for an unknown size. Other totals are shown in whole kilobytes, rounded
    // down, so 1536 bytes read as 1.
    if (d.total_size == -1)
        std::snprintf(size, sizeof(size), "???");
    else
        std::snprintf(size, sizeof(size), "%d", d.total_size / 1024);
    std::snprintf(text, sizeof(text), "Downloading: \b%s\b - %s kb (\b%.1f\b%%)%s", d.name, size, 100.0 * fraction,
                  d.abort_hint ? "\n (ESC = abort)" : "");
    Draw_TextAltCharset(16, 16, text);
}

// What the renderer draws of a client entity; its pose and move state goes back after the view.
void SCR_ToRenderEntity(cl_entity *from, render_entity *to) {
    *to = {};
    to->brush = from->model;
    for (int i = 0; i < 3; i++) {
        to->origin[i] = from->origin[i];
        to->angles[i] = from->angles[i];
    }
    to->frame = from->frame;
    to->skin = from->skin;
    // An entity without its own colour map uses that of the current frame.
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
    to->move_start = from->move_start;
    std::memcpy(to->previous_origin, from->previous_origin, sizeof(to->previous_origin));
    std::memcpy(to->current_origin, from->current_origin, sizeof(to->current_origin));
    std::memcpy(to->previous_angles, from->previous_angles, sizeof(to->previous_angles));
    std::memcpy(to->current_angles, from->current_angles, sizeof(to->current_angles));
    // Lets KeepPoseState find the client entity again, so it must stay in place until the render
    // is over.
    to->owner = from;
}

// The renderer advances poses and moves in its own copy; without this the next frame would start
// again from the old ones. lerp_finish is not written back. A new state field has to be added here
// and in SCR_ToRenderEntity.
static void KeepPoseState(const render_entity &from) {
    auto *to = static_cast<cl_entity *>(from.owner);
    to->lerp_flags = from.lerp_flags;
    to->pose_start = from.pose_start;
    to->pose_interval = from.pose_interval;
    to->previous_pose = from.previous_pose;
    to->current_pose = from.current_pose;
    to->move_start = from.move_start;
    std::memcpy(to->previous_origin, from.previous_origin, sizeof(to->previous_origin));
    std::memcpy(to->current_origin, from.current_origin, sizeof(to->current_origin));
    std::memcpy(to->previous_angles, from.previous_angles, sizeof(to->previous_angles));
    std::memcpy(to->current_angles, from.current_angles, sizeof(to->current_angles));
}

// The visible-entity list and the weapon as the renderer takes them; the view calls these around
// its render.
static render_entity scr_entities[CL_MAX_VISIBLE];
// Static like the list above, because r_scene keeps pointers to both after SCR_FillSceneEntities
// returns.
static render_entity scr_weapon;

void SCR_FillSceneEntities() {
    // Null entries are skipped and the rest packed together, so the count can be lower than
    // cl.visible_entity_count.
    int count = 0;
    for (int i = 0; i < cl.visible_entity_count && i < CL_MAX_VISIBLE; i++)
        if (cl_entity *e = cl.visible_entities[i])
            SCR_ToRenderEntity(e, &scr_entities[count++]);
    r_scene.entities = scr_entities;
    r_scene.entity_count = count;

    cl_entity &gun = cl.view_model_entity;  // placed by the view module
    SCR_ToRenderEntity(&gun, &scr_weapon);
    // Relies on cl_entities being set, which DrawWorldView checks before it calls V_DrawView.
    // Entity 0 is no holder, so the weapon then keeps its own alpha.
    if (const int viewer = cl.view_entity_number; viewer > 0 && viewer < CL_MAX_ENTITIES)
        scr_weapon.alpha = cl_entities[viewer].alpha;  // the weapon is as translucent as its holder
    // Must follow SCR_ToRenderEntity, which clears the whole record first.
    scr_weapon.view_model = 1;
    r_scene.weapon = &scr_weapon;
    r_scene.health = cl.stats[STAT_HEALTH];
    r_scene.items = cl.items;
    r_scene.chase_active = chase_active.value != 0;
    view_model_settings &vs = r_scene.view_settings;
    vs.fov = fov.value;
    vs.viewmodel_fov = r_viewmodel_fov.value;
    vs.viewmodel_size = r_viewmodel_size.value;
    vs.draw = r_drawviewmodel.value != 0;
    vs.ring = r_viewmodel_ring.value != 0;
}

// Valid only after SCR_FillSceneEntities has set the owners and the count, and must run before
// r_scene is cleared for the next view.
void SCR_KeepSceneState() {
    for (int i = 0; i < r_scene.entity_count; i++)
        KeepPoseState(scr_entities[i]);
    KeepPoseState(scr_weapon);
}

// ---- The frame

// The client's light styles and dynamic lights as the renderer reads them.
static void FillSceneLights() {
    // Static because r_scene keeps pointers to these arrays after the function returns.
    static render_light_style styles[R_LIGHT_STYLES];
    static render_dlight lights[R_DYNAMIC_LIGHTS];
    static_assert(CL_MAX_LIGHTSTYLES == R_LIGHT_STYLES && CL_MAX_DLIGHTS == R_DYNAMIC_LIGHTS);
    for (int i = 0; i < R_LIGHT_STYLES; i++) {
        const lightstyle_slot &from = cl.lightstyles[i];
        styles[i].length = from.length;
        std::memcpy(styles[i].map, from.map, sizeof(styles[i].map));
        styles[i].average = from.average;
        styles[i].peak = from.peak;
    }
    for (int i = 0; i < R_DYNAMIC_LIGHTS; i++) {
        const dynamic_light &from = cl.dlights[i];
        render_dlight &to = lights[i];
        std::memcpy(to.origin, from.origin, sizeof(to.origin));
        to.radius = from.radius;
        to.die_time = from.die_time;
        to.decay = from.decay;
        to.min_light = from.min_light;
        to.key = from.key;
    }
    r_scene.light_styles = styles;
    r_scene.dlights = lights;
    r_scene.client_time = cl.time;
    r_scene.frame_seconds = static_cast<float>(cl.frame_seconds);
}

// The 3-D view from the player's eye once the client is in a level; false while there is none.
static bool DrawWorldView() {
    const int viewer = cl.view_entity_number;
    // Each of these would leave the renderer without a world or an eye to look from; the index
    // test also protects the later reads of cl_entities by this number.
    if (screen_console_forced_up || cls.signon != CLIENT_SIGNON_DONE || !cl.model_precache[1] || !cl_entities ||
        viewer < 0 || viewer >= CL_MAX_ENTITIES)
        return false;
    // Cleared for each view so that nothing from the previous one remains, which is why the lights
    // and entities are filled in afterwards.
    r_scene = {};
    r_scene.world = cl.model_precache[1];
    r_scene.time = cl.time;
    r_scene.max_clients = cl.maxclients;
    r_scene.local_server = sv.active;
    r_scene.connected = 1;
    r_scene.intermission = cl.intermission;
    r_scene.status_bar_lines = status_bar_lines;
    r_scene.waterwarp = r_waterwarp.value;
    // Only the bit of value 2 counts here, while the pause picture reacts to any non-zero
    // cl.paused.
    r_scene.demo_paused = cls.demo_playback && (cl.paused & 2);
    FillSceneLights();
    V_DrawView();
    return true;
}

static void DrawNormalLayers() {
    const pixel_rect &v = screen_view_rect;
    // The three icons sit 32 pixels apart, turtle, ram, net, so they can appear together.
    if (showram.value != 0 && r_counters.cache_thrash)
        DrawIcon(icon_ram, v.x + 32, v.y);
    const bool paused_locally = cl.paused && sv.active;
    // Shown after 0.3 seconds without a message. Demo playback and a paused local server are
    // excepted, since silence there does not mean a lost connection.
    if (host_clock - cl.last_received >= 0.3 && !cls.demo_playback && !paused_locally &&
        cls.client_state == CLIENT_CONNECTED)
        DrawIcon(icon_net, v.x + 64, v.y);
    if (showturtle.value != 0) {
        // Only the third slow frame in a row brings up the icon, and a single frame under 0.1
        // seconds starts the count again.
        if (host_frame_interval < 0.1)
            slow_frame_count = 0;
        else if (++slow_frame_count > 2)
            DrawIcon(icon_turtle, v.x, v.y);
    }
    if (cl.paused && showpause.value != 0)
        DrawCentred320("gfx/pause.lmp");
    SCR_CheckDrawCenterText();
    DrawCrosshair();
    Sbar_DrawStatus();
    if (devstats.value != 0)
        DrawDevStats();
    DrawOverlays();
}

static void DrawConsoleOrNotify() {
    if (con_drop_height != 0) {
        present_whole_frame = 1;
        Con_DrawPanel(1, 1);
        // Held at 0 while the panel is drawn, so SetUpConsole still has its full run of repaints
        // left once the panel is gone.
        console_clear_count = 0;
    } else if ((key_dest == KEY_GAME || key_dest == KEY_CHAT) && !SCR_TitleDemoPlays()) {
        Con_DrawNotifyArea();
        notify_clear_count = 0;
    }
}

void SCR_ComposeFrame() {
    int x, y, width, height;
    VID_BeginFrame(&x, &y, &width, &height);
    // Stored before anything else runs, because the view, console and text positions below are
    // computed from them.
    screen_width = width;
    screen_height = height;
    if (!vid_frame.buffer)
        return;
    if (scr_sbaralpha.value != remembered_sbaralpha)
        view_recalc_request = 1;
    if (fov.value != remembered_fov || viewsize.value != remembered_viewsize || view_recalc_request) {
        remembered_sbaralpha = scr_sbaralpha.value;
        remembered_fov = fov.value;
        remembered_viewsize = viewsize.value;
        SCR_RecalcView();
        // SCR_RecalcView may have changed the settings: if 130 stayed remembered after being
        // written back as 120, the next frame would see a difference and recompute for nothing.
        remembered_fov = fov.value;  // as written back
        remembered_viewsize = viewsize.value;
    }
    Con_FitToScreenWidth();
    if (!plaque_shown)
        SetUpConsole();
    DrawWorldView();
    Draw_ResetCanvas();
    TileClear();
    if (scr_prompt_shown) {
        // The status bar is drawn before the dimming so that it darkens with the rest, and the
        // prompt after it so that it stays bright.
        Sbar_DrawStatus();
        Draw_DimScreen();
        SCR_DrawModalText();
    } else if (plaque_shown) {
        DrawCentred320("gfx/loading.lmp");
        Sbar_DrawStatus();
        M_DrawCurrent();
    } else if (cl.intermission) {
        // Value 1 shows the level totals, 2 the finale picture with its text, and higher values
        // the text alone.
        if (cl.intermission == 1)
            Sbar_DrawIntermission();
        if (cl.intermission == 2)
            Sbar_DrawFinale();
        if (cl.intermission >= 2)
            SCR_CheckDrawCenterText();
        if (cl.paused && showpause.value != 0)
            DrawCentred320("gfx/pause.lmp");
        DrawConsoleOrNotify();
        M_DrawCurrent();
    } else {
        DrawNormalLayers();
        if (osm_active)
            Osm_DrawLmps();
        DrawConsoleOrNotify();
        // A non-empty name is the sign that a download is running.
        if (cls.download.name[0])
            DrawDownloadBar();
        M_DrawCurrent();
    }
    Draw_ResetCanvas();
    V_RefreshPalette();
    VID_EndFrame();
}

void SCR_RefreshScreen() {
    if (is_dedicated_server || !vid_window_state.window || !vid_window_state.ready ||
        vid_window_state.minimised || vid_window_state.hidden || screen_presentation_blocked)
        return;
    // The time limit keeps a load that never finishes from freezing the picture for good: after
    // more than 60 seconds, updates return with a message in the console.
    if (screen_updates_suspended) {
        if (scr_real_time() - suspended_since <= 60)
            return;
        screen_updates_suspended = 0;
        Con_WriteLine("load failed.");
    }
    if (screen_initialized && console_state.initialized)
        SCR_ComposeFrame();
}

void SCR_SilenceScreen() {
    S_StopAllChannels(1);
    Music_Stop();
    Con_ResetNotifyTimes();
    // Drops a centre print still on display, as 0 means none is active.
    cl.center_end_time = 0;
}

void SCR_SuspendUpdates() {
    SCR_SilenceScreen();
    screen_updates_suspended = 1;
    // Every call restarts the 60 seconds, even when updates were already suspended, unlike
    // SCR_HoldUpdates.
    suspended_since = scr_real_time();
}

void SCR_ResumeUpdates() {
    screen_updates_suspended = 0;
    // Has the border tiles repainted, since loading may have left other pictures there.
    tile_clear_count = 0;
    Con_ResetNotifyTimes();
}

// Returns the previous state so that the caller can put it back, which lets holds nest. The time
// is taken only when going from running to suspended, so an inner hold does not extend the limit.
// Sound, notify lines and the centre print are left alone.
int SCR_HoldUpdates(int suspended) {
    const int previous = screen_updates_suspended;
    screen_updates_suspended = suspended;
    if (suspended && !previous)
        suspended_since = scr_real_time();
    return previous;
}

void SCR_Init() {
    Cmd_RegisterModule(SCR_Init);
    SCR_LoadIcons();
    // Set last, since SCR_RefreshScreen composes no frame before it and the icons are loaded by
    // then.
    screen_initialized = 1;
}
