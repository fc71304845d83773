// Client and user interface: screen composition
#include "client/screen.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "client/client.h"
#include "client/input.h"
#include "client/keys.h"
#include "client/overlays.h"
#include "core/clock.h"
#include "core/window.h"
#include "engine/console.h"
#include "engine/cmd.h"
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

// The console over the whole screen: its text from the newest line up, the input line below.
static void DrawConsole() {
    screen_console_lines = vid_frame.height;
    Draw_ConsoleBackdrop();
    Draw_SetCanvas(CT_CONSOLE);
    const console_record &con = console_state;
    const int height = vid_frame.height;
    const int input_y = height - 16;
    if (con.text && con.width > 0 && con.total_lines > 0) {
        for (int row = 0, y = input_y - 8; y > -8 && row < con.total_lines; row++, y -= 8) {
            const int line = con.current_line - con.backscroll - row;
            const int index = ((line % con.total_lines) + con.total_lines) % con.total_lines;
            const uint8_t *text = con.text + static_cast<ptrdiff_t>(index) * con.width;
            for (int x = 0; x < con.width; x++)
                if (text[x] != ' ')
                    Con_DrawCharacter((x + 1) * 8, y, text[x]);
        }
    }
    const char *input = console_input.input_lines[console_input.input_edit_line];
    const int limit = std::min(vid_frame.width / 8 - 2, static_cast<int>(sizeof(console_input.input_lines[0])));
    for (int x = 0; x < limit && input[x]; x++)
        Con_DrawCharacter((x + 1) * 8, input_y, static_cast<unsigned char>(input[x]));
    if ((static_cast<int>(Time_Seconds() * 4) & 1) == 0 && console_input.input_cursor < limit)
        Con_DrawCharacter((console_input.input_cursor + 1) * 8, input_y, 11);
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
    r_scene.time = cl.time;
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
    R_RenderView();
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
        DrawConsole();
    else if (osm_active)
        Osm_DrawLmps();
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
