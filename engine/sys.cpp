// Engine foundation: system layer (fatal errors, exit, window events; the file handles are in handles.cpp)
#include "engine/sys.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/hooks.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/host.h"

// Ends the program on a fatal error or a normal exit, and turns SDL events into calls on the
// system_hooks record. Events enter through System_HandleEvent, which offers each one to
// translate_event before looking at it itself. Both exits run Host_ShutdownAll before std::exit,
// and a first fatal error releases input and closes the window before that. The hooks are called
// without a null test, so every field of the record must hold a function.
void (*system_error_test_hook)(const char *message);
void (*system_message_box_test_hook)(const char *title, const char *message);

static int system_error_entered;

// A message box waits for a click, so it is shown only where someone can see it: SDL's video
// is running, or the environment names a display. A dedicated server has no one at the screen
// even when a display exists; it and a headless run report on standard error.
static bool DisplayExists() {
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return true;
    // A variable that is set but empty counts as no display.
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

static int TakeNoEvent(const SDL_Event *) {
    return 0;
}
static void IgnoreActivation(int, int, int) {}

const System_Hooks system_default_hooks = {
    .release_input = System_Nothing,
    .destroy_window = System_Nothing,
    .before_exit = System_Nothing,
    .translate_event = TakeNoEvent,
    .process_events = System_Nothing,
    .set_activation = IgnoreActivation,
    .note_resize = System_Nothing,
    .window_shown = System_Zero,
};
// This is a copy, so replacing a field leaves the defaults intact.
System_Hooks system_hooks = system_default_hooks;

void System_Error(const char *format, ...) {
    char text[1024];
    PELL_FORWARD_ARGS(format, String_FormatV, text, sizeof(text), format);
    if (system_error_test_hook)
        system_error_test_hook(text);

    Con_WriteLogLine("\n%s: %s", "System_Error", text);
    // The flag is raised before the hooks run, so an error raised by a hook, the message box or
    // the shutdown takes the second branch, which does not release input again.
    bool reentered = system_error_entered;
    system_error_entered = 1;
    if (!reentered) {
        system_hooks.release_input();
        system_hooks.destroy_window();
        ShowErrorBox("Brint Error", text);
    } else {
        system_hooks.destroy_window();
        ShowErrorBox("Recursive Double Brint Error", text);
    }
    Host_ShutdownAll();
    std::exit(1);
}

void System_ShutdownAndExit() {
    Host_ShutdownAll();
    system_hooks.before_exit();
    std::exit(0);
}

void System_HandleWindowEvent(const SDL_WindowEvent *event) {
    switch (event->event) {
    case SDL_WINDOWEVENT_HIDDEN: system_hooks.set_activation(0, 0, 1); break;
    case SDL_WINDOWEVENT_MINIMIZED: system_hooks.set_activation(0, 1, 0); break;
    case SDL_WINDOWEVENT_RESTORED: system_hooks.set_activation(1, 0, 0); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: system_hooks.set_activation(1, 0, 0); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: system_hooks.set_activation(0, 0, 0); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: system_hooks.note_resize(); break;
    case SDL_WINDOWEVENT_MAXIMIZED: system_hooks.note_resize(); break;
    // Unlike the two size cases above, this one is dropped unless window_shown answers yes.
    case SDL_WINDOWEVENT_RESIZED:
        if (system_hooks.window_shown())
            system_hooks.note_resize();
        break;
    case SDL_WINDOWEVENT_CLOSE: {
        // The zeroed event has type 0, which is neither a quit nor a window event, so a close
        // event does not by itself make System_HandleEvent return 1.
        SDL_Event empty;
        std::memset(&empty, 0, sizeof(empty));
        SDL_PushEvent(&empty);
        break;
    }
    default: break;
    }
}

int System_HandleEvent(const SDL_Event *event) {
    // An event the hook takes ends here, even a quit, so 1 is returned only for a quit that the
    // hook left alone.
    if (system_hooks.translate_event(event))
        return 0;
    if (event->type == SDL_QUIT)
        return 1;
    if (event->type == SDL_WINDOWEVENT)
        System_HandleWindowEvent(&event->window);
    return 0;
}

void System_ProcessEvents() {
    system_hooks.process_events();
}

void System_Init() {}

const char *System_ReadTerminalLine() {
    return nullptr;
}

void System_Nothing() {}

int System_Zero() {
    return 0;
}
