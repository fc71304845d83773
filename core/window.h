// Core library: window, input-state and OpenGL layer over SDL2
#pragma once

#include <cstdint>

#include "core/common.h"

struct SDL_Window;
union SDL_Event;

// A window of this layer and its OpenGL context.
struct Window_Record {
    uint32_t style;      // style flags, see Window_SdlStyle
    int frame;           // frame flag handed to the frame routine
    SDL_Window *window;
    void *device;        // passed along to the GL routines, never used
    void *context;       // SDL_GLContext
};

// Modifier mask of Window_GetModifiers.
inline constexpr int WINDOW_MOD_SHIFT = 1, WINDOW_MOD_CONTROL = 2, WINDOW_MOD_ALT = 4;
// Mouse-button mask of Window_ReadMouseEvent (not SDL's order: SDL counts middle before right).
inline constexpr int WINDOW_BUTTON_LEFT = 1, WINDOW_BUTTON_RIGHT = 2, WINDOW_BUTTON_MIDDLE = 4,
              WINDOW_BUTTON_EXTRA1 = 8, WINDOW_BUTTON_EXTRA2 = 16;

// Style bits: 0x10 chooses this layer's own window kind, 8 then makes it borderless (and adds a frame).
inline constexpr uint32_t WINDOW_STYLE_OWN = 0x10, WINDOW_STYLE_TITLED = 8;

// Stops with a fatal error unless the SDL library loaded at run time is SDL 2 and no older
// than the headers the program was built with; returns 1.
int Window_CheckSdlVersion();

// The engine's running clock: seconds since SDL started, from the 64-bit millisecond counter.
double Time_Seconds();
// Tests replace the tick counter (milliseconds) to see the clock past 32 bits; null uses SDL's.
extern uint64_t (*time_ticks_test_hook)();

void *Window_GetGLProcAddress(const char *name);
int Window_GetModifiers(const SDL_Event *event);
void Window_ReadMouseEvent(const SDL_Event *event, int *buttons, int *modifiers, int *x, int *y);

int Window_SetClipboardText(const char *text);
char *Window_GetClipboardText();  // release with Core_Free

int Window_ShowMessageBox(const char *title, const char *message);

// Desktop display mode of display 0; each output may be null.
int Vid_Display_Properties_Get(int *x, int *y, int *width, int *height, int *bits);
// index -1: number of modes of display 0; else that mode (1), or 0 past the last.
int Window_DisplayMode(int index, int *width, int *height, int *bits);

uint32_t Window_SdlStyle(uint32_t style);
SDL_Window *Window_Create(void *owner, const char *title, int x, int y, int width, int height, uint32_t style,
                          int frame, void **handle_out, void **context_out);
SDL_Window *Window_CreateCentered(const char *title, int width, int height, void **handle_out, void **context_out);
int Window_Destroy(SDL_Window *window, void **handle_out, void **context);
void Window_QueryRect(SDL_Window *window, int *x, int *y, int *width, int *height, int *right, int *bottom);
int Window_GLMakeCurrent(SDL_Window *window, void *device, void *context);
void Window_GLSwap(SDL_Window *window, void *device, void *context);
void *Window_CurrentContext();
void Window_SetMinSize(SDL_Window *window, int width, int height);
void Window_SetMinSizeToo(SDL_Window *window, int width, int height);
void Window_Place(SDL_Window *window, uint32_t style, int frame, int x, int y, int width, int height);
void Window_HideWindow(SDL_Window *window);
void Window_ShowWindow(SDL_Window *window);
void Window_RaiseWindow(SDL_Window *window);
void Window_SetWindowTitle(SDL_Window *window, const char *title);
void Window_SetTitleFormat(SDL_Window *window, const char *format, ...) PELL_PRINTF(2, 3);

// The same services for a Window_Record.
void Window_SetTitle(Window_Record *record, const char *format, ...) PELL_PRINTF(2, 3);
void Window_GetRect(Window_Record *record, int *x, int *y, int *width, int *height);
void Window_GetRectEx(Window_Record *record, int *x, int *y, int *width, int *height, int *right, int *bottom);
void Window_AddFrame(uint32_t style, int frame, int *x, int *y, int *width, int *height);
void Window_AddFrameOf(Window_Record *record, int *x, int *y, int *width, int *height);
void Window_Hide(Window_Record *record);
void Window_Show(Window_Record *record);
void Window_Raise(Window_Record *record);
void Window_SetRect(Window_Record *record, int x, int y, int width, int height);
void Window_SetMinimumSize(Window_Record *record, int width, int height);
void Window_SetMinimumSizeToo(Window_Record *record, int width, int height);
void Window_Swap(Window_Record *record);
void Window_MakeCurrent(Window_Record *record);

// Asks the user to put a text on the clipboard and returns a copy of it (release with Core_Free), or null.
char *Window_PromptClipboard(void *owner, const char *title, const char *default_text);

int Window_WaitEvent(double seconds);
// Hands every pending event but quit to the handler; 0 at a quit event, 1 once the queue is empty.
int Window_PumpEvents(void (*handler)(SDL_Event *event));

void Window_NotifyBackend(Window_Record *record);
void Window_Stub();
void Window_Nothing();
int Window_Zero();
