// Engine foundation: system layer (file handles, fatal errors, exit, window events)
#pragma once

#include "core/common.h"

union SDL_Event;
struct SDL_WindowEvent;

// Numbered file handles for the pak and file loaders: 1..99 are handed out, -1 means none.
constexpr int SYSTEM_HANDLE_SLOTS = 100;

// Opens the path for reading into the first free handle: the file's size, or -1 with *handle -1.
int System_HandleOpenRead(const char *path, int *handle);
int System_HandleOpenWrite(const char *path);
int System_FindFreeHandle();
void System_HandleClose(int handle);
int System_HandleSeek(int handle, long position);
void System_HandleRead(int handle, void *buffer, int count);
int System_HandleWrite(int handle, const void *buffer, int count);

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

// Tests replace the exit path to observe fatal errors without ending the process;
// the hook must not return (a test's hook throws).
extern void (*system_error_test_hook)(const char *message);
// Tests replace the message box, which would wait for a click on a display nobody sees.
extern void (*system_message_box_test_hook)(const char *title, const char *message);
