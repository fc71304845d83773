// Engine foundation: system layer (fatal errors, exit, window events; the file handles are in handles.h)
#pragma once

#include "core/common.h"

union SDL_Event;
struct SDL_WindowEvent;

// Fatal error: logs the message, closes the window, shows it in a message box when there is a
// display, shuts the host down and exits with status 1.
[[noreturn]] void System_Error(const char *format, ...) PELL_PRINTF(1, 2);
// Normal exit with status 0.
[[noreturn]] void System_ShutdownAndExit();

// One window-system event on behalf of the input module; 1 only for a quit event.
int System_HandleEvent(const SDL_Event *event);
// The window-event table shared with the main loop.
void System_HandleWindowEvent(const SDL_WindowEvent *event);
void System_ProcessEvents();

void System_Init();
const char *System_ReadTerminalLine();  // a dedicated server's typed line; none in this build
void System_Nothing();
int System_Zero();  // 0, for the hooks whose default answers no

// What the system layer calls in the input, video and sound modules; the program sets the record
// at start-up, and the defaults stand for a program without a window.
struct System_Hooks {
    void (*release_input)();                          // on a fatal error, before the message box
    void (*destroy_window)();
    void (*before_exit)();                            // the module player lets go
    int (*translate_event)(const SDL_Event *event);   // 1 when the input module took the event
    void (*process_events)();
    void (*set_activation)(int active, int minimised, int hidden);
    void (*note_resize)();
    int (*window_shown)();                            // active, not minimised and not hidden
};
extern System_Hooks system_hooks;
extern const System_Hooks system_default_hooks;

// Tests replace the exit path to observe fatal errors without ending the process;
// the hook must not return (a test's hook throws).
extern void (*system_error_test_hook)(const char *message);
// Tests replace the message box, which would wait for a click on a display nobody sees.
extern void (*system_message_box_test_hook)(const char *title, const char *message);
