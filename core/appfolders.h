// Core library: application folders, desktop services and the clipboard
#pragma once

#include <cstdint>

struct SDL_Window;

// Folders; each result lives in a static buffer filled on first use.
const char *Platform_GetExecutablePath();
const char *Folder_GetExecutable();
const char *Platform_GetCachesFolder(const char *app_name);
const char *Folder_GetCaches();

// Desktop: open a file or folder with the desktop's opener, or show a file in its folder.
int Desktop_Open(const char *path);
int Desktop_ShowFile(const char *path);
int Desktop_ShowExecutable();
int Platform_OpenWithDesktop(const char *path);
int Platform_ShowInFolder(const char *path);

// The opener program run by Platform_OpenWithDesktop; tests point it at a stand-in.
extern const char *desktop_opener_path;

// Clipboard.
char *Clipboard_GetText();      // one line, in a static buffer
char *Clipboard_GetTextRaw();   // a new copy or null; release with Core_Free
int Clipboard_SetText(const char *text);
int Clipboard_SetImage(const void *pixels, int width, int height);
int Platform_SetClipboardImage(const void *pixels, int width, int height);

// Platform hooks of the window and input layers.
int Platform_GetWorkArea(int *x, int *y, int *width, int *height);
int Platform_GetWindowFrame(uint32_t style, int frame, int *left, int *top, int *extra_width, int *extra_height,
                            int *extra1, int *extra2);
int Platform_SetInputGrab(int engage, int from_mouse, int fullscreen);
int Platform_BeforeVideoInit(int unused);
int Platform_WindowCreated(SDL_Window *window);
