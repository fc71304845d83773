// Software renderer and video output: video modes, the window and its activation
#include "render/video.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/clock.h"
#include "core/files.h"
#include "core/heapstring.h"
#include "core/strings.h"
#include "core/window.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/mathlib.h"
#include "engine/sys.h"
#include "render/present.h"

// Picks a display mode, opens an SDL window with a GL context for it, and tracks that window
// through focus changes, resizes and shut-down. Start-up reads the desktop mode first, because the
// mode list is filtered by its colour depth, then merges settings with the command line and enters
// VID_SwitchMode, which quiets sound and input around VID_Init. Later changes go through the
// settings: vid_test and the fullscreen toggle write them back, and VID_SetModeFromSettings
// compares them with the mode in use before it reaches the same VID_SwitchMode. Modes travel as
// indices into vid_modes, whose entry 0 is rewritten for a windowed request. Other modules are
// told of all this through vid_hooks.
vid_frame_info vid_frame;
display_mode_list vid_modes;
display_mode vid_current_mode;
display_mode vid_desktop_mode;
vid_window_record vid_window_state;

int vid_resize_pending;
int vid_mode_index, vid_confirmed_mode_index;
int vid_stretch_applied;
int buffer_count;
int view_recalc_request;

int screen_width, screen_height;
pixel_rect screen_view_rect;
int screen_console_lines;
int screen_status_bar_at_left;
int present_whole_frame, present_above_bar;
int screen_presentation_blocked;

VID_Hooks vid_hooks;

constexpr const char *WINDOW_TITLE = "DurArizo Pell SDL";

// Stands where in_keymap passes KeymapChanged, so a change of vid_vsync does nothing at once.
static void NoOpSetting(cvar *) {}

// VID_SwitchMode replaces the -1 here and in vid_height with the size of the mode it entered.
cvar vid_width = Cvar_Make(VID_ModuleInit, "vid_width", "-1", CVAR_ARCHIVE, "Requested video mode width.");
cvar vid_height = Cvar_Make(VID_ModuleInit, "vid_height", "-1", CVAR_ARCHIVE, "Requested video mode height.");
cvar vid_fullscreen = Cvar_Make(VID_ModuleInit, "vid_fullscreen", "1", CVAR_ARCHIVE,
                                "Set fullscreen preference. Requires vid_restart.");
cvar vid_stretch = Cvar_Make(
    VID_ModuleInit, "vid_stretch", "1", CVAR_ARCHIVE,
    "Stretch simulates lower resoluton (2: 320 x 240 1:640 x 480 0: off) as close as possible.  Requires "
    "vid_restart. Provide lower resolution appearance on displays without low resolution modes available.");
cvar vid_gamma = Cvar_Make(VID_ModuleInit, "gamma", "1", CVAR_ARCHIVE, "Screen gamma correction level.");
cvar vid_contrast = Cvar_Make(VID_ModuleInit, "contrast", "1", CVAR_ARCHIVE, "Screen contrast correction level.");
static cvar vid_vsync = Cvar_Make(VID_ModuleInit, "vid_vsync", "1", CVAR_ARCHIVE,
                                  "Toggle use of vsync to eliminate tearing.", NoOpSetting);
static cvar vid_refreshrate = Cvar_Make(VID_ModuleInit, "vid_refreshrate", "60", CVAR_ARCHIVE,
                                        "Requested video mode refresh rate. (TODO: This isn't used.  Remove?)");
static cvar vid_sound_thread = Cvar_Make(VID_ModuleInit, "vid_sound_thread", "1", CVAR_ARCHIVE, "(TODO: Unused)");
static cvar hd_folder = Cvar_Make(VID_ModuleInit, "_hd_folder", "hd", CVAR_ARCHIVE | CVAR_TEXT_VALUED,
                                  "Internal use for hd_folder command.");
static cvar nomouse = Cvar_Make(VID_ModuleInit, "nomouse", "0", CVAR_ARCHIVE, "Toggle use of the mouse.");
static cvar in_system_enhanced_keys = Cvar_Make(VID_ModuleInit, "in_system_enhanced_keys", "1", CVAR_ARCHIVE,
                                                "Use the system's enhanced keys.");
// Keys held under one way of reading the keyboard are released before the other takes over.
static void KeymapChanged(cvar *) {
    if (vid_hooks.release_keys)
        vid_hooks.release_keys();
}
static cvar in_keymap = Cvar_Make(VID_ModuleInit, "in_keymap", "1", CVAR_ARCHIVE,
                                  "Use the system keyboard layout's characters.", KeymapChanged);
// Settings of the other renderer: this program never registers their class, so they stay placeholders.
static cvar vid_multisample = Cvar_Make(VID_ModuleInit, "vid_multisample", "0", CVAR_ARCHIVE,
                                        "Not used by this program.", nullptr, CVAR_AVAILABLE_NEVER);
static cvar vid_hardwaregamma = Cvar_Make(VID_ModuleInit, "vid_hardwaregamma", "0", CVAR_ARCHIVE,
                                          "Not used by this program.", nullptr, CVAR_AVAILABLE_NEVER);

// The null ends the list: the header declares the array without a length, so a reader has to stop
// there.
cvar *const vid_cvars[] = {
    &vid_width,   &vid_height,      &vid_fullscreen, &vid_stretch, &vid_gamma,
    &vid_contrast, &vid_vsync,      &vid_refreshrate, &vid_sound_thread, &hd_folder,
    &nomouse,     &in_system_enhanced_keys, &in_keymap, &vid_multisample, &vid_hardwaregamma, nullptr,
};

static void VID_Restart_f(Core_LineTokens *);
static void VID_Test_f(Core_LineTokens *);

// The empty row marks the end of the table.
const command_row vid_commands[] = {
    {VID_ModuleInit, "vid_restart", VID_Restart_f, "Restart video mode."},
    {VID_ModuleInit, "vid_test", VID_Test_f, "Test video mode."},
    {},
};

// ---- Sound, input and screen through the hooks

static void HoldSound() {
    // Holds are not counted. A mode switch and a lost focus may both ask for one; the second does
    // nothing, and the first release ends the hold.
    if (vid_window_state.sound_paused)
        return;
    if (vid_hooks.hold_sound)
        vid_hooks.hold_sound();
    vid_window_state.sound_paused = 1;
}

static void ReleaseSound() {
    // Activation calls this even when nothing was held. The flag keeps the release hook from
    // running without a hold before it.
    if (!vid_window_state.sound_paused)
        return;
    if (vid_hooks.release_sound)
        vid_hooks.release_sound();
    vid_window_state.sound_paused = 0;
}

static void Call(void (*hook)()) {
    if (hook)
        hook();
}

// ---- Start-up

// SDL counts its initialisations; shut-down takes back each one made here.
static int video_subsystem_inits;

static void InitVideoSubsystem() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0)
        System_Error("Could not initialize SDL Video");
    // Start-up comes here twice, through VID_CheckSDLVersion and VID_InitSDLVideo, so the count
    // reaches 2 and VID_ReleaseWindow must quit the subsystem twice. A single quit would leave SDL
    // video running.
    video_subsystem_inits++;
}

void VID_CheckSDLVersion() {
    SDL_version found;
    // SDL_GetVersion reports the library loaded at run time, which may differ from the headers
    // compiled against. 2.0.3 is refused; 2.0.4 and 2.1.0 pass.
    SDL_GetVersion(&found);
    Con_WriteLogLine("SDL version: %d.%d.%d", found.major, found.minor, found.patch);
    if (found.major < 2 || (found.major == 2 && found.minor == 0 && found.patch < 4))
        System_Error("SDL %d.%d.%d is minimum required version but SDL version is %d.%d.%d.  Please update your SDL2.",
                     2, 0, 4, found.major, found.minor, found.patch);
    // Video has to be running before this function returns, since VID_ModuleInit asks for the
    // desktop mode next and SDL cannot answer without it.
    InitVideoSubsystem();
    GL_StartUp();
    VID_LoadPaletteFiles();
}

void VID_InitSDLVideo() {
    InitVideoSubsystem();
}

display_mode VID_GetDesktopMode() {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
        System_Error("Could not get desktop display mode");
    // SDL_BITSPERPIXEL gives the bits that carry colour, so a 32-bit pixel with 8 unused bits
    // counts as 24. VID_BuildModeList uses the same macro, which makes the two depths comparable.
    return {1, mode.w, mode.h, static_cast<int>(SDL_BITSPERPIXEL(mode.format))};
}

// Compares size and kind but not depth. The index may be null and is written only on a match.
// Entry 0 is searched too, but its kind is 0, so a fullscreen request cannot match it.
int VID_ModeListed(const display_mode *mode, int *index) {
    for (int i = 0; i < vid_modes.count; i++) {
        const display_mode &entry = vid_modes.entries[i];
        if (entry.width == mode->width && entry.height == mode->height && entry.kind == mode->kind) {
            if (index)
                *index = i;
            return 1;
        }
    }
    return 0;
}

// Appends to the list, so the caller must have filled entry 0, set the count to 1 and read
// vid_desktop_mode. If SDL reports an error, its negative count skips the loop and no fullscreen
// mode is added.
void VID_BuildModeList() {
    const int modes = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < modes && vid_modes.count < VID_MAX_MODES; i++) {
        SDL_DisplayMode sdl;
        if (SDL_GetDisplayMode(0, i, &sdl) != 0)
            System_Error("Couldn't get display mode");
        const display_mode mode = {1, sdl.w, sdl.h, static_cast<int>(SDL_BITSPERPIXEL(sdl.format))};
        // 640 x 400 just passes; 640 x 350 and 320 x 240 do not.
        if (mode.width < 640 || mode.width > 10000 || mode.height < 400 || mode.height > 10000)
            continue;
        // SDL lists a size once for each refresh rate. The duplicate test keeps the first, so 1920
        // x 1080 at 60 and at 144 Hz becomes one entry.
        if (mode.bits_per_pixel != vid_desktop_mode.bits_per_pixel || VID_ModeListed(&mode, nullptr))
            continue;
        vid_modes.entries[vid_modes.count++] = mode;
    }
}

// Tries three things in turn: the exact size, the first mode about as large as the desktop, then a
// large mode from the list. A size that is not listed therefore still gives an index of 1 or more.
int VID_FindFullscreenMode(int width, int height) {
    // Entry 0 is the window, so a count below 2 means there is no fullscreen mode at all.
    if (vid_modes.count < 2)
        System_Error("Couldn't find suitable video mode");
    for (int i = 1; i < vid_modes.count; i++)
        if (vid_modes.entries[i].width == width && vid_modes.entries[i].height == height)
            return i;
    // The 7 pixels of slack let a slightly smaller mode stand for the desktop: on a 1366 x 768
    // desktop the least width is 1359, so 1360 x 768 is taken.
    for (int i = 1; i < vid_modes.count; i++)
        if (vid_modes.entries[i].width >= vid_desktop_mode.width - 7 &&
            vid_modes.entries[i].height >= vid_desktop_mode.height - 7)
            return i;
    int best = 1;
    for (int i = 2; i < vid_modes.count; i++) {
        const display_mode &entry = vid_modes.entries[i], &candidate = vid_modes.entries[best];
        // A later entry wins unless it is smaller in both directions. 1024 x 768 replaces 1280 x
        // 720 because it is taller, while 800 x 600 does not replace 1024 x 768.
        if (!(entry.width < candidate.width && entry.height < candidate.height))
            best = i;
    }
    return best;
}

display_mode VID_RequestedMode() {
    display_mode mode = {vid_fullscreen.value != 0 ? 1 : 0, SaturateToInt32(vid_width.value),
                         SaturateToInt32(vid_height.value), vid_desktop_mode.bits_per_pixel};
    // Only a window is clamped; a fullscreen size must match a listed mode and stays as asked. On
    // a 1920 x 1080 desktop a window of 100 x 5000 becomes 320 x 1080.
    if (mode.kind == 0) {
        mode.width = mode.width < 320 ? 320 : std::min(mode.width, vid_desktop_mode.width);
        mode.height = mode.height < 200 ? 200 : std::min(mode.height, vid_desktop_mode.height);
    }
    return mode;
}

// Counts the depth as well, unlike VID_ModeListed.
static bool SameMode(const display_mode &a, const display_mode &b) {
    return a.kind == b.kind && a.width == b.width && a.height == b.height && a.bits_per_pixel == b.bits_per_pixel;
}

// Makes the settings name the given mode. The fullscreen toggle writes its target here, and
// VID_SetModeFromSettings then reads it back as the request.
void VID_SetModeCvars(const display_mode *mode) {
    Cvar_SetDirectNumber(&vid_width, static_cast<float>(mode->width));
    Cvar_SetDirectNumber(&vid_height, static_cast<float>(mode->height));
    Cvar_SetDirectNumber(&vid_fullscreen, mode->kind == 1 ? 1 : 0);
}

// Returns 1 after a switch, and 0 when the request equals the current mode or names an unlisted
// fullscreen mode. In both of those cases window and settings stay as they were.
int VID_SetModeFromSettings(int keep_confirmed) {
    const display_mode requested = VID_RequestedMode();
    // The stretch is compared by its whole part, so going from 1 to 2 reopens a window of
    // unchanged size, while 1 to 1.5 does not.
    if (SameMode(requested, vid_current_mode) && vid_stretch_applied == SaturateToInt32(vid_stretch.value)) {
        Con_WriteQuietLine("Video mode request is same as current mode.");
        return 0;
    }
    int index = 0;
    if (requested.kind == 0) {
        // The index stays 0, so the switch below opens the size just stored here.
        vid_modes.entries[0] = requested;
    } else if (!VID_ModeListed(&requested, &index) || index == 0) {
        Con_WriteQuietLine("%d x %d (%d) is not a valid fullscreen mode", SaturateToInt32(vid_width.value),
                           SaturateToInt32(vid_height.value), SaturateToInt32(vid_fullscreen.value));
        return 0;
    }
    VID_SwitchMode(index);
    // The toggle passes 1, which leaves the mode it came from as the confirmed one, to be returned
    // to by the next toggle. vid_restart passes 0 and confirms the new mode.
    if (!keep_confirmed)
        vid_confirmed_mode_index = vid_mode_index;
    return 1;
}

static void VID_Restart_f(Core_LineTokens *) {
    VID_SetModeFromSettings(0);
}

static void VID_Test_f(Core_LineTokens *) {
    if (SameMode(VID_RequestedMode(), vid_current_mode))
        return;
    // Copied before the switch, which overwrites both vid_current_mode and the settings.
    const display_mode old = vid_current_mode;
    VID_SetModeFromSettings(0);
    // The question times out after 5 seconds, and a time-out counts as no, so a mode that shows no
    // picture undoes itself. Without the hook the answer is also no.
    const int kept = vid_hooks.ask_yes_no
                         ? vid_hooks.ask_yes_no("Would you like to keep this\nvideo mode? (y/n)", 0, 5.0)
                         : 0;
    if (kept)
        return;
    Cvar_SetDirectNumber(&vid_width, static_cast<float>(old.width));
    Cvar_SetDirectNumber(&vid_height, static_cast<float>(old.height));
    Cvar_SetDirectNumber(&vid_fullscreen, static_cast<float>(old.kind));
    VID_SetModeFromSettings(0);
}

// ---- Switching modes

int VID_SwitchMode(int index) {
    // The earlier state is put back at the end, so a switch begun while updates were already
    // suspended leaves them suspended.
    const int suspended = vid_hooks.suspend_updates ? vid_hooks.suspend_updates(1) : 0;
    // VID_Init handles events while the window is half made. With ready at 0, VID_UpdateActivation
    // skips its fullscreen handling for focus changes among them.
    vid_window_state.ready = 0;
    HoldSound();
    Call(vid_hooks.focus_lost);

    VID_Init(index);

    vid_mode_index = index;
    vid_current_mode = vid_modes.entries[index];
    // The settings may have asked for something else: at start-up an unlisted fullscreen size
    // falls back to another mode. Writing them back makes them name the mode entered.
    VID_SetModeCvars(&vid_current_mode);

    VID_BuildPalette32(vid_applied_palette);
    buffer_count = 1;
    Call(vid_hooks.invalidate_status_bar);
    view_recalc_request = 1;
    // The new window has a new context, which inherits no state from the old one, so this has to
    // be redone after each switch.
    GL_ProbeFeatures();
    GL_ApplyFixedState();
    VID_ModeSwitchedHook();

    ReleaseSound();
    Call(vid_hooks.refresh_input);
    if (vid_hooks.suspend_updates)
        vid_hooks.suspend_updates(suspended);
    vid_window_state.ready = 1;
#if defined(__GLIBC__)
    // The old window's buffers, freed by the graphics driver, lie among blocks that live on; the C
    // library keeps such pages unless asked, and each new window would add its own.
    malloc_trim(0);
#endif
    return 1;
}

// Unbinds the context before deleting it, and destroys the window last because the context was
// made on it. Both pointers end null, which VID_Init reads as no window. The one call that passes
// false comes when no context was made.
static void DestroyWindowAndContext(bool delete_context) {
    vid_window_record &state = vid_window_state;
    SDL_GL_MakeCurrent(nullptr, nullptr);
    if (delete_context && state.context)
        SDL_GL_DeleteContext(state.context);
    state.context = nullptr;
    if (state.window) {
        SDL_DestroyWindow(state.window);
        state.window = nullptr;
    }
}

// Decides only whether the hint about a missing display is printed before the error.
static bool DisplayNamed() {
    const char *x11 = std::getenv("DISPLAY"), *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *driver = SDL_GetCurrentVideoDriver();
    // These SDL drivers show nothing on a screen, so DISPLAY being set means nothing under them.
    if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0))
        return false;
    return (x11 && x11[0]) || (wayland && wayland[0]);
}

// The index must lie within vid_modes. Failures end in System_Error, after the window made so far
// is destroyed.
int VID_Init(int index) {
    vid_window_record &state = vid_window_state;
    const display_mode m = vid_modes.entries[index];
    // Read before the old window is destroyed, since that clears the pointer. Only a window opened
    // where none stood is cleared and presented below.
    const bool first_window = state.window == nullptr;
    // Every window gets a context of its own: the old one goes with its window.
    if (state.window)
        DestroyWindowAndContext(true);

    // Both kinds are created hidden and shown once a context exists.
    if (m.kind == 1)
        state.window = SDL_CreateWindow(WINDOW_TITLE, 0, 0, m.width, m.height,
                                        SDL_WINDOW_FULLSCREEN | SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    else
        state.window = SDL_CreateWindow(WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, m.width,
                                        m.height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    state.context = state.window ? SDL_GL_CreateContext(state.window) : nullptr;
    // A failed window leaves the context null too, so this one test covers both failures.
    if (!state.context) {
        DestroyWindowAndContext(false);
        if (!DisplayNamed())
            Con_WriteLine("There is no display to open a window on; a dedicated server needs none: pell -dedicated");
        System_Error("Couldn't create context %d x %d @ %d bpp", m.width, m.height, m.bits_per_pixel);
    }

    SDL_SetWindowMinimumSize(state.window, 320, 240);
    SDL_ShowWindow(state.window);
    SDL_RaiseWindow(state.window);
    if (m.kind == 1) {
        SDL_SetWindowPosition(state.window, 0, 0);
        SDL_SetWindowSize(state.window, m.width, m.height);
    } else {
        SDL_SetWindowPosition(state.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }

    // Showing, moving and resizing are requests that the window system answers with events. Three
    // short rounds give those answers time to arrive before GL is used.
    for (int i = 0; i < 3; i++) {
        if (vid_hooks.process_events)
            vid_hooks.process_events();
        else
            SDL_PumpEvents();
        SDL_Delay(1);
    }

    // SDL_GL_CreateContext also makes the context current, so one should be bound here.
    if (!SDL_GL_GetCurrentContext()) {
        DestroyWindowAndContext(true);
        System_Error("There was no context created");
    }
    if (SDL_GL_MakeCurrent(state.window, state.context) < 0) {
        DestroyWindowAndContext(true);
        System_Error("VID_Init: SDL_GL_MakeCurrent failed");
    }

    if (first_window) {
        VID_ClearWindow(0);
        VID_PresentFrame();
    }
    VID_SetupFrame(&m);
    return 0;
}

void VID_ToggleFullscreen() {
    static double last_toggle = -1;
    const double now = Time_Seconds();
    // Ignores a repeat within 0.75 seconds. An ignored press does not restart the wait: after a
    // toggle at 0, a press at 0.5 is dropped and one at 0.8 works.
    if (last_toggle >= 0 && now - last_toggle < 0.75)
        return;
    last_toggle = now;
    // Away from the confirmed mode, a toggle goes back to it. Starting in window 0, the first
    // toggle enters, say, mode 3 and leaves 0 confirmed; the second finds 3 unequal to 0 and
    // returns to the window.
    if (vid_mode_index != vid_confirmed_mode_index) {
        VID_SetModeCvars(&vid_modes.entries[vid_confirmed_mode_index]);
        VID_SetModeFromSettings(0);
    } else if (vid_current_mode.kind == 1) {
        VID_SetModeCvars(&vid_modes.entries[0]);
        VID_SetModeFromSettings(1);
    } else {
        // Looks for a fullscreen mode of the window's own size, and accepts the fallbacks of
        // VID_FindFullscreenMode when there is none.
        VID_SetModeCvars(&vid_modes.entries[VID_FindFullscreenMode(vid_modes.entries[0].width,
                                                                     vid_modes.entries[0].height)]);
        VID_SetModeFromSettings(1);
    }
}

// ---- Activation and resizes

void VID_UpdateActivation(int active, int minimised, int hidden) {
    vid_window_record &state = vid_window_state;
    state.active = active;
    state.minimised = minimised;
    state.hidden = hidden;
    if (active) {
        ReleaseSound();
        Call(vid_hooks.refresh_input);
        // The flag records that the hook was called with 1, so the call with 0 is made once for
        // it, and not for an activation that followed no such loss.
        if (vid_current_mode.kind == 1 && state.ready && state.fullscreen_deactivated) {
            VID_DeactivateHook(0);
            state.fullscreen_deactivated = 0;
        }
        return;
    }
    // During a mode switch ready is 0, so this step is skipped, but sound and input are still let
    // go below.
    if (vid_current_mode.kind == 1 && state.ready) {
        VID_DeactivateHook(1);
        state.fullscreen_deactivated = 1;
    }
    HoldSound();
    Call(vid_hooks.focus_lost);
}

// Only leaves marks and measures nothing; the new size is taken in VID_ReadWindowGeometry. The
// view is recomputed even when the argument is 0.
void VID_NoteResize(int resized) {
    vid_resize_pending = resized;
    view_recalc_request = 1;
}

void VID_ReadWindowGeometry() {
    vid_window_record &state = vid_window_state;
    int x, y;
    SDL_GetWindowPosition(state.window, &x, &y);
    SDL_GetWindowSize(state.window, &state.window_width, &state.window_height);
    // Only the mode in use takes the new size, before the frame is set up from it. The settings
    // and entry 0 keep the old one, so vid_restart after dragging the window's edge sees a
    // difference and reopens it at the set size.
    vid_current_mode.width = state.window_width;
    vid_current_mode.height = state.window_height;
    VID_SetupFrame(&vid_current_mode);
    VID_ClearWindow(1);
}

// ---- Shut-down and the small services

void VID_ReleaseWindow() {
    vid_window_record &state = vid_window_state;
    if (SDL_GL_GetCurrentContext()) {
        SDL_GL_MakeCurrent(nullptr, nullptr);
        if (state.context)
            SDL_GL_DeleteContext(state.context);
    }
    state.context = nullptr;
    if (state.window)
        SDL_DestroyWindow(state.window);
    state.window = nullptr;
    // Takes back each counted initialisation and ends at 0, so a second call quits nothing.
    for (; video_subsystem_inits > 0; video_subsystem_inits--)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void VID_Shutdown() {
    // Makes a second call do nothing, as does a call before the mode list was built.
    if (!vid_window_state.initialised)
        return;
    VID_ReleaseWindow();
    vid_window_state.ready = 0;
    vid_window_state.initialised = 0;
}

// A null text brings back the default title. Without a window the call has no effect.
void VID_SetWindowTitle(const char *text) {
    if (vid_window_state.window)
        SDL_SetWindowTitle(vid_window_state.window, text ? text : WINDOW_TITLE);
}

// Both hooks are empty, so losing a fullscreen window's focus changes just the flags, the sound
// and the input.
void VID_DeactivateHook(int) {}
void VID_ModeSwitchedHook() {}

const char *VID_HDFolders() {
    return hd_folder.flags & CVAR_REGISTERED ? hd_folder.text : nullptr;
}

// A list of folder names for _hd_folder: each a plain name inside the base folder.
static bool ValidFolderList(const char *list) {
    // One bad character rejects the whole list, not just the name that holds it: "hd,extra"
    // passes, "hd,a/b" mounts nothing. Two dots in a row are refused anywhere, even in "a..b".
    for (const char *c = list; *c; c++)
        if (*c == '/' || *c == '\\' || *c == ':' || static_cast<unsigned char>(*c) < 32)
            return false;
    return std::strstr(list, "..") == nullptr;
}

static void MountHighResolutionFolders() {
    fs_extra_count = 0;
    if (is_dedicated_server || !hd_folder.text[0] || !ValidFolderList(hd_folder.text))
        return;
    char name[64];
    for (const char *at = hd_folder.text; at && *at;) {
        at = String_NextField(at, ",", name, sizeof(name));
        // An empty name, as between the commas of "hd,,extra", would otherwise stand for the base
        // folder itself.
        if (!name[0])
            continue;
        char path[1024];
        COM_BaseDirPath(path, sizeof(path), name);
        if (Folder_Exists(path))
            COM_MountGameDir(name, 1);
    }
}

// Its address also serves as the key that ties the settings and commands above to this module,
// which is what Cmd_RegisterModule receives below.
void VID_ModuleInit() {
    vid_window_record &state = vid_window_state;
    if (COM_ArgIndex("-nomouse"))
        state.mouse_disabled = 1;
    VID_CheckSDLVersion();
    vid_desktop_mode = VID_GetDesktopMode();
    Cmd_RegisterModule(VID_ModuleInit);

    // These are read ahead from the config files because this function already needs them to mount
    // folders and open the window. autoexec.cfg is read second, so its value stands where both
    // files set one.
    cvar *const early[] = {&vid_gamma, &vid_contrast, &in_system_enhanced_keys, &vid_stretch, &hd_folder, nullptr};
    Host_PreloadConfigVars("config.cfg", early);
    Host_PreloadConfigVars("autoexec.cfg", early);
    // Any of these options keeps the saved mode from being read at all. With "-width 800" alone,
    // the height stays at its default of -1 and fullscreen at 1, so VID_FindFullscreenMode finds
    // no exact match and falls back.
    if (!COM_ArgIndex("-window") && !COM_ArgIndex("-width") && !COM_ArgIndex("-height") &&
        !COM_ArgIndex("-current")) {
        cvar *const mode[] = {&vid_fullscreen, &vid_width, &vid_height, nullptr};
        Host_PreloadConfigVars("config.cfg", mode);
        Host_PreloadConfigVars("autoexec.cfg", mode);
    }
    MountHighResolutionFolders();
    state.enhanced_keys = in_system_enhanced_keys.value != 0;

    for (auto [name, setting] : {std::pair{"-width", &vid_width}, std::pair{"-height", &vid_height}}) {
        const int at = COM_ArgIndex(name);
        // An option given last, with no value after it, is ignored; a value that is not a number
        // gives 0.
        if (at && at + 1 < com_argc)
            Cvar_SetDirectNumber(setting, static_cast<float>(std::strtol(com_argv[at + 1], nullptr, 10)));
    }
    // Comes after -width and -height and so overrides them. -window comes later still: given
    // together with -current, it yields a window of the desktop's size.
    if (COM_ArgIndex("-current")) {
        Cvar_SetDirectNumber(&vid_width, static_cast<float>(vid_desktop_mode.width));
        Cvar_SetDirectNumber(&vid_height, static_cast<float>(vid_desktop_mode.height));
        Cvar_SetDirectNumber(&vid_fullscreen, 1);
    }
    if (COM_ArgIndex("-window"))
        Cvar_SetDirectNumber(&vid_fullscreen, 0);

    VID_InitSDLVideo();
    vid_modes.entries[0] = {0, 640, 480, vid_desktop_mode.bits_per_pixel};
    // A size never set (the default -1) keeps the 640 x 480 window.
    if (SaturateToInt32(vid_fullscreen.value) == 0 && vid_width.value >= 1 && vid_height.value >= 1) {
        // Both sizes are needed: "-window -width 800" leaves the height at -1, so the window stays
        // 640 x 480.
        vid_modes.entries[0].width = SaturateToInt32(vid_width.value);
        vid_modes.entries[0].height = SaturateToInt32(vid_height.value);
    }
    // Counts the windowed entry just filled in, so that VID_BuildModeList appends behind it.
    vid_modes.count = 1;
    VID_BuildModeList();
    // Set before the first switch, so that a VID_Shutdown during it releases the window instead of
    // returning early.
    state.initialised = 1;

    const int index = vid_fullscreen.value == 0
                          ? 0
                          : VID_FindFullscreenMode(SaturateToInt32(vid_width.value), SaturateToInt32(vid_height.value));
    VID_SwitchMode(index);

    screen_width = vid_current_mode.width;
    screen_height = vid_current_mode.height;
    // The mode entered at start-up counts as confirmed, so the first toggle leaves it and the
    // second comes back.
    vid_confirmed_mode_index = vid_mode_index;
    VID_SetModeCvars(&vid_current_mode);
}
