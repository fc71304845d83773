// Core library: window, input-state and OpenGL layer over SDL2
#include "core/window.h"

#include <SDL.h>

int Window_ShowMessageBox(const char *title, const char *message) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message, nullptr);
    return 0;
}
