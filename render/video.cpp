// Software renderer and video output: the video module's window, frame and activation state
#include "render/video.h"

#include <SDL.h>

vid_frame_info vid_frame = {640, 480, 640, 480};
SDL_Window *vid_window;
const unsigned char *vid_base_palette;
int vid_active, vid_minimised, vid_hidden;  // no window yet: not active
int vid_resize_pending;
display_mode vid_current_mode;

// The mode settings come with the video module; until then there is nothing to store into.
void VID_SetModeCvars(const display_mode *) {}

void VID_UpdateActivation(int active, int minimised, int hidden) {
    vid_active = active;
    vid_minimised = minimised;
    vid_hidden = hidden;
}

void VID_NoteResize(int resized) {
    vid_resize_pending = resized;
}

void VID_Shutdown() {
    if (vid_window)
        SDL_DestroyWindow(vid_window);
    vid_window = nullptr;
}

// Video output is not built yet; the client's window counts as open and active from here on.
void VID_ModuleInit() {
    VID_UpdateActivation(1, 0, 0);
}
