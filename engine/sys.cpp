// Engine foundation: system layer (fatal errors, exit, window events; the file handles are in handles.cpp)
#include "engine/sys.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/input.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/host.h"
#include "render/video.h"
#include "sound/osmund.h"

void (*system_error_test_hook)(const char *message);
void (*system_message_box_test_hook)(const char *title, const char *message);

static int system_error_entered;

// A message box waits for a click, so it is shown only where someone can see it: SDL's video
// is running, or the environment names a display. A dedicated server has no one at the screen
// even when a display exists; it and a headless run report on standard error.
static bool DisplayExists() {
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return true;
    const char *x11 = std::getenv("DISPLAY"), *wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && x11[0]) || (wayland && wayland[0]);
}

static void ShowErrorBox(const char *title, const char *message) {
    if (is_dedicated_server || !DisplayExists())
        std::fprintf(stderr, "%s: %s\n", title, message);
    else if (system_message_box_test_hook)
        system_message_box_test_hook(title, message);
    else
        Core_MessageBox(title, "%s", message);
}

static void DestroyWindow() {
    if (!vid_window_state.window)
        return;
    SDL_DestroyWindow(vid_window_state.window);
    vid_window_state.window = nullptr;
}

void System_Error(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    if (system_error_test_hook)
        system_error_test_hook(text);

    Con_WriteLogLine("\n%s: %s", "System_Error", text);
    bool reentered = system_error_entered;
    system_error_entered = 1;
    if (!reentered) {
        IN_Shutdown();
        DestroyWindow();
        ShowErrorBox("Brint Error", text);
    } else {
        DestroyWindow();
        ShowErrorBox("Recursive Double Brint Error", text);
    }
    Host_ShutdownAll();
    std::exit(1);
}

void System_ShutdownAndExit() {
    Host_ShutdownAll();
    Osm_Shutdown();
    std::exit(0);
}

void System_HandleWindowEvent(const SDL_WindowEvent *event) {
    switch (event->event) {
    case SDL_WINDOWEVENT_HIDDEN: VID_UpdateActivation(0, 0, 1); break;
    case SDL_WINDOWEVENT_MINIMIZED: VID_UpdateActivation(0, 1, 0); break;
    case SDL_WINDOWEVENT_RESTORED: VID_UpdateActivation(1, 0, 0); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: VID_UpdateActivation(1, 0, 0); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: VID_UpdateActivation(0, 0, 0); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: VID_NoteResize(1); break;
    case SDL_WINDOWEVENT_MAXIMIZED: VID_NoteResize(1); break;
    case SDL_WINDOWEVENT_RESIZED:
        if (vid_window_state.active && !vid_window_state.minimised && !vid_window_state.hidden)
            VID_NoteResize(1);
        break;
    case SDL_WINDOWEVENT_CLOSE: {
        SDL_Event empty;
        std::memset(&empty, 0, sizeof(empty));
        SDL_PushEvent(&empty);
        break;
    }
    default: break;
    }
}

int System_HandleEvent(const SDL_Event *event) {
    if (IN_TranslateEvent(event))
        return 0;
    if (event->type == SDL_QUIT)
        return 1;
    if (event->type == SDL_WINDOWEVENT)
        System_HandleWindowEvent(&event->window);
    return 0;
}

void System_ProcessEvents() {
    IN_ProcessEvents();
}

void System_Init() {}

const char *System_ReadTerminalLine() {
    return nullptr;
}

void System_Nothing() {}
