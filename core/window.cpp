// Core library: window, input-state and OpenGL layer over SDL2
#include "core/window.h"

#include <SDL.h>

#include "core/hooks.h"

int Window_ShowMessageBox(const char *title, const char *message) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message, nullptr);
    return 0;
}

int Vid_Display_Properties_Get(int *x, int *y, int *width, int *height, int *bits) {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
        Core_Fatal("%s: Failed", "Vid_Display_Properties_Get");
    if (x) *x = 0;
    if (y) *y = 0;
    if (width) *width = mode.w;
    if (height) *height = mode.h;
    if (bits) *bits = SDL_BITSPERPIXEL(mode.format);
    return 1;
}
