// Benchmarks: a hidden window with its GL context and a frame of its size, as the game presents
#pragma once

#include <SDL.h>

#include <cstdint>

#include "engine/cvar.h"
#include "render/present.h"
#include "render/video.h"

// Needs a display; ready stays false without one.
struct BenchWindow {
    bool ready = false;
    BenchWindow(int width, int height) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return;
        vid_window_state.window = SDL_CreateWindow("bench", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!vid_window_state.window)
            return;
        vid_window_state.context = SDL_GL_CreateContext(vid_window_state.window);
        if (!vid_window_state.context)
            return;
        GL_StartUp();
        vid_stretch.value = 0;  // one frame pixel per window pixel
        vid_current_mode = {0, width, height, 24};
        VID_SetupFrame(&vid_current_mode);
        for (int i = 0; i < width * height; i++)
            vid_frame.buffer[i] = static_cast<uint8_t>((i * 7 + i / width) & 255);
        uint8_t palette[768];
        for (int i = 0; i < 768; i++)
            palette[i] = static_cast<uint8_t>(i * 13);
        VID_ApplyPalette(palette);
        ready = vid_frame.width == width && vid_frame.height == height;
    }
};
