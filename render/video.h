// Software renderer and video output: video modes, the window and its activation
#pragma once

#include <cstdint>

struct SDL_Window;
struct cvar;
struct command_row;

// The 8-bit frame everything is drawn into.
struct vid_frame_info {
    int width, height;        // pixels
    int row_bytes;            // always the width
    float scale_x, scale_y;   // window pixels per frame pixel: the integer stretch factor
    float aspect;             // (width / height) x 4/3
    uint8_t *buffer;          // width x height palette indices, rows top first
    const uint8_t *palette;   // gfx/palette.lmp: the base palette, 256 RGB triples
    const uint8_t *colormap;  // gfx/colormap.lmp
    int colormap_size;        // its bytes: lighting reads no row past them
    int console_width, console_height;  // the console canvas: the frame's size
};
extern vid_frame_info vid_frame;

// A window size and kind.
struct display_mode {
    int kind;  // 0 windowed, 1 fullscreen
    int width, height;
    int bits_per_pixel;
};

inline constexpr int VID_MAX_MODES = 600;

// Entry 0 is the windowed mode, the others the fullscreen modes of display 0.
struct display_mode_list {
    display_mode entries[VID_MAX_MODES];
    int count;
};
extern display_mode_list vid_modes;
extern display_mode vid_current_mode;  // the mode in use; a window resize changes its size
extern display_mode vid_desktop_mode;

// The window and how the window system left it.
struct vid_window_record {
    SDL_Window *window;  // null while there is none
    void *context;       // the held GL context
    int active, hidden, minimised;
    int ready;                   // 0 while a mode switch runs
    int fullscreen_deactivated;  // a fullscreen window lost activation while ready
    int sound_paused;            // this module held the sound and paused the music
    int initialised;             // the mode list was built
    int enhanced_keys;
    int mouse_disabled;
    int window_width, window_height;  // as last read from the window
};
extern vid_window_record vid_window_state;

// Output state kept with the frame.
extern int vid_resize_pending;
extern int vid_mode_index, vid_confirmed_mode_index;
extern int vid_stretch_applied;  // integer part of vid_stretch the frame was set up with
extern int buffer_count;         // frames the screen and status bar draw for after a switch
extern int view_recalc_request;  // the screen recomputes its view size and clears it

// A rectangle of the frame.
struct pixel_rect {
    int x, y, width, height;
};

// The screen module's layout, read by the presentation and the 2-D drawing.
extern int screen_width, screen_height;  // the frame size the last screen update began with
extern pixel_rect screen_view_rect;
extern int screen_console_lines;        // the console's current height in rows
extern int screen_status_bar_at_left;   // game type 1 without scr_sbarcentered
extern int present_whole_frame, present_above_bar;
extern int screen_presentation_blocked;

// What the video module needs of the modules above it; each may be null.
struct VID_Hooks {
    void (*hold_sound)();     // hold the mixer, stop every channel, pause the music
    void (*release_sound)();  // the reverse
    void (*focus_lost)();     // release the input and held keys
    void (*release_keys)();   // release the held keys (the keyboard is read another way)
    void (*refresh_input)();
    void (*process_events)();
    int (*suspend_updates)(int suspended);  // returns the previous state
    void (*invalidate_status_bar)();
    void (*pictures_reloaded)();  // gfx.wad was loaded again: pictures kept from it are fetched anew
    void (*palette_loaded)();  // the view rebuilds its palette
    // 1 for yes, 0 for no, Escape or the time-out.
    int (*ask_yes_no)(const char *question, int enter_accepted, double timeout_seconds);
};
extern VID_Hooks vid_hooks;

extern cvar vid_width, vid_height, vid_fullscreen, vid_stretch;
extern cvar vid_gamma, vid_contrast;  // the settings gamma and contrast
extern cvar *const vid_cvars[];
extern const command_row vid_commands[];

void VID_ModuleInit();  // video and palette start-up: opens the window
const char *VID_HDFolders();  // _hd_folder: the content folders, separated by commas; null before the module registers it
void VID_CheckSDLVersion();
void VID_InitSDLVideo();
display_mode VID_GetDesktopMode();
void VID_BuildModeList();
int VID_ModeListed(const display_mode *mode, int *index);
int VID_FindFullscreenMode(int width, int height);
display_mode VID_RequestedMode();
int VID_SetModeFromSettings(int keep_confirmed);
void VID_SetModeCvars(const display_mode *mode);
int VID_SwitchMode(int index);
int VID_Init(int index);
void VID_ToggleFullscreen();
void VID_UpdateActivation(int active, int minimised, int hidden);
void VID_NoteResize(int resized);
void VID_ReadWindowGeometry();
void VID_Shutdown();
void VID_ReleaseWindow();
void VID_SetWindowTitle(const char *text);
void VID_DeactivateHook(int deactivated);
void VID_ModeSwitchedHook();
