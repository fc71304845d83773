// Software renderer and video output: the video module's window, frame and activation state
#pragma once

struct SDL_Window;

// The 8-bit frame and the console canvas laid over it.
struct vid_frame_info {
    int width, height;                  // screen, in pixels
    int console_width, console_height;  // console canvas, in virtual pixels
};
extern vid_frame_info vid_frame;

extern SDL_Window *vid_window;  // null while there is no window

// The game palette, 256 RGB triples; null until the video module loaded it.
extern const unsigned char *vid_base_palette;

// The window's activation state, as the window events leave it.
extern int vid_active, vid_minimised, vid_hidden;
extern int vid_resize_pending;

// A video mode: kind 0 windowed, 1 fullscreen.
struct display_mode {
    int kind;
    int width, height;
    int bits_per_pixel;
};
extern display_mode vid_current_mode;  // the mode in use

// Stores the mode into vid_width, vid_height and vid_fullscreen.
void VID_SetModeCvars(const display_mode *mode);

void VID_UpdateActivation(int active, int minimised, int hidden);
void VID_NoteResize(int resized);
void VID_Shutdown();

void VID_ModuleInit();  // video and palette start-up
