// Core library: window, input-state and OpenGL layer over SDL2
#include "core/window.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>

#include "core/appfolders.h"
#include "core/heapstring.h"
#include "core/hooks.h"

// Wraps SDL2 windows, their OpenGL contexts, input state, the clipboard and the clock behind plain
// functions. Window_Create builds a hidden window together with its context, Window_ShowWindow or
// Window_Show brings it up, and Window_Destroy takes both down. The functions taking a
// Window_Record unpack its fields and forward to SDL or to the functions taking an SDL_Window.
// Event handling reads SDL's live keyboard and mouse state, so it depends on events being pumped.
// Frame sizes come from Platform_GetWindowFrame, which links outer rectangles to the client
// rectangles SDL works with.
uint64_t (*time_ticks_test_hook)();

// The major version must match exactly, because a different SDL major has another binary
// interface. Within it a newer library is accepted: built against 2.26.0, a loaded 2.28.5 passes
// and 2.24.0 stops the program.
int Window_CheckSdlVersion() {
    SDL_version built, linked;
    SDL_VERSION(&built);
    SDL_GetVersion(&linked);
    if (linked.major != built.major ||
        SDL_VERSIONNUM(linked.major, linked.minor, linked.patch) < SDL_VERSIONNUM(built.major, built.minor, built.patch))
        Core_Fatal("Window_CheckSdlVersion: SDL %d.%d.%d found, SDL %d.%d.%d or a newer SDL %d needed", linked.major,
                   linked.minor, linked.patch, built.major, built.minor, built.patch, built.major);
    return 1;
}

double Time_Seconds() {
    // 64-bit ticks: the 32-bit counter wraps after 49.7 days
    uint64_t ticks = time_ticks_test_hook ? time_ticks_test_hook() : SDL_GetTicks64();
    // Dividing as double keeps the milliseconds: 1500 ticks give 1.5.
    return static_cast<double>(ticks) / 1000.0;
}

void *Window_GetGLProcAddress(const char *name) {
    return SDL_GL_GetProcAddress(name);
}

// Ignores the event and reads the keyboard as SDL last saw it, so the mask describes the present
// and not the moment the event was queued. Left and right keys share one bit.
int Window_GetModifiers(const SDL_Event *) {
    int count = 0;
    const Uint8 *state = SDL_GetKeyboardState(&count);
    // SDL reports the length of its state array; the bound check keeps a scancode past the end
    // from being read.
    auto down = [&](SDL_Scancode code) { return code < count && state[code]; };
    int mask = 0;
    if (down(SDL_SCANCODE_LSHIFT) || down(SDL_SCANCODE_RSHIFT))
        mask |= WINDOW_MOD_SHIFT;
    if (down(SDL_SCANCODE_LCTRL) || down(SDL_SCANCODE_RCTRL))
        mask |= WINDOW_MOD_CONTROL;
    if (down(SDL_SCANCODE_LALT) || down(SDL_SCANCODE_RALT))
        mask |= WINDOW_MOD_ALT;
    return mask;
}

// Meant for button and motion events: the position is read through event->button, and SDL2 stores
// x and y of both event kinds at the same offsets. All four outputs are written without a null
// check.
void Window_ReadMouseEvent(const SDL_Event *event, int *buttons, int *modifiers, int *x, int *y) {
    static constexpr struct { Uint32 sdl; int ours; } button_map[] = {
        {SDL_BUTTON_LMASK, WINDOW_BUTTON_LEFT},     {SDL_BUTTON_RMASK, WINDOW_BUTTON_RIGHT},
        {SDL_BUTTON_MMASK, WINDOW_BUTTON_MIDDLE},   {SDL_BUTTON_X1MASK, WINDOW_BUTTON_EXTRA1},
        {SDL_BUTTON_X2MASK, WINDOW_BUTTON_EXTRA2},
    };
    Uint32 state = SDL_GetMouseState(nullptr, nullptr);
    // The state is SDL's at the time of reading, which may already be past this event (a tap's
    // press and release arrive in one batch): the event's own button keeps the state it carries.
    if ((event->type == SDL_MOUSEBUTTONDOWN || event->type == SDL_MOUSEBUTTONUP) && event->button.button >= 1 &&
        event->button.button <= 32) {
        // SDL_BUTTON shifts 1 by button - 1, so the 1 to 32 test keeps the shift within 32 bits. A
        // right-button press (number 3) sets bit 4 here, and the table below turns that into
        // WINDOW_BUTTON_RIGHT, 2.
        const Uint32 bit = SDL_BUTTON(event->button.button);
        state = event->button.state == SDL_PRESSED ? state | bit : state & ~bit;
    }
    int mask = 0;
    for (const auto &row : button_map)
        if (state & row.sdl)
            mask |= row.ours;
    *buttons = mask;
    *modifiers = Window_GetModifiers(event);
    *x = event->button.x;
    *y = event->button.y;
}

// Turns SDL's 0 for success into 1, and a failure into 0.
int Window_SetClipboardText(const char *text) {
    return SDL_SetClipboardText(text) == 0 ? 1 : 0;
}

char *Window_GetClipboardText() {
    char *sdl_text = SDL_GetClipboardText();
    if (!sdl_text)
        return nullptr;
    // SDL's string must go back through SDL_free, while callers release theirs with Core_Free, so
    // the text is copied to the core heap before SDL's is freed.
    char *copy = core_hooks.strdup(sdl_text);
    SDL_free(sdl_text);
    return copy;
}

// Null texts become empty strings because the fallback prints them with %s, where null is
// undefined. The result is 0 whether or not the box could be shown.
int Window_ShowMessageBox(const char *title, const char *message) {
    if (!title)
        title = "";
    if (!message)
        message = "";
    // Without a desktop to show it on, the message still reaches whoever started the program.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, message, nullptr) != 0)
        std::fprintf(stderr, "%s: %s\n", title, message);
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
    // This is the colour depth of the pixel format, not its storage size: a 32-bit format with an
    // unused byte, such as SDL_PIXELFORMAT_RGB888, reports 24.
    if (bits) *bits = SDL_BITSPERPIXEL(mode.format);
    return 1;
}

int Window_DisplayMode(int index, int *width, int *height, int *bits) {
    int count = SDL_GetNumDisplayModes(0);
    if (count < 0)
        Core_Fatal("EnumDisplaySettings failed on %d", index);
    // Has to come before the range test, which would reject -1 as out of range.
    if (index == -1)
        return count;
    // Lets a caller count upwards from 0 and stop at the first 0 result; the outputs are left
    // untouched then.
    if (index < 0 || index >= count)
        return 0;
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(0, index, &mode) != 0)
        Core_Fatal("EnumDisplaySettings failed on %d", index);
    if (width) *width = mode.w;
    if (height) *height = mode.h;
    if (bits) *bits = SDL_BITSPERPIXEL(mode.format);
    return 1;
}

// Without WINDOW_STYLE_OWN the bits pass through as SDL flags, less the resizable one. With it,
// the other style bits are dropped: 0x10 gives a resizable window, 0x18 a borderless one.
uint32_t Window_SdlStyle(uint32_t style) {
    if (!(style & WINDOW_STYLE_OWN))
        return style & ~uint32_t{SDL_WINDOW_RESIZABLE};
    return (style & WINDOW_STYLE_TITLED) ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE;
}

// Takes an outer rectangle and shrinks it by the frame to get the client area for SDL. A null
// result means no window; a window can also come back with a null context, so callers need to
// check both.
SDL_Window *Window_Create(void *owner, const char *title, int x, int y, int width, int height, uint32_t style,
                          int frame, void **handle_out, void **context_out) {
    int left = 0, top = 0, right = 0, bottom = 0;
    Platform_GetWindowFrame(style, frame, &left, &top, &right, &bottom, nullptr, nullptr);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | Window_SdlStyle(style);
    SDL_Window *window = SDL_CreateWindow(title, x + left, y + top, width - right, height - bottom, flags);
    SDL_GLContext context = nullptr;
    if (window) {
        // Attaches the owner to the window under this key, from which SDL_GetWindowData can fetch
        // it again.
        SDL_SetWindowData(window, "GWLP_USERDATA", owner);
        context = SDL_GL_CreateContext(window);
        if (context)
            SDL_GL_MakeCurrent(window, context);
    }
    // No native handle is produced in this layer, so the output is cleared.
    if (handle_out)
        *handle_out = nullptr;
    if (context_out)
        *context_out = context;
    return window;
}

// Adds the frame before centring, and Window_Create subtracts it again, so the client area ends up
// width x height. With a frame of 16 x 39, an 800 x 600 client is 816 x 639 outside; in a 1920 x
// 1040 work area at 0, 0 it goes to 552, 200.
SDL_Window *Window_CreateCentered(const char *title, int width, int height, void **handle_out, void **context_out) {
    int right = 0, bottom = 0;
    Platform_GetWindowFrame(WINDOW_STYLE_OWN, 0, nullptr, nullptr, &right, &bottom, nullptr, nullptr);
    int outer_width = width + right, outer_height = height + bottom;
    int area_x = 0, area_y = 0, area_width = 0, area_height = 0;
    Platform_GetWorkArea(&area_x, &area_y, &area_width, &area_height);
    int x = area_x + (area_width - outer_width) / 2;
    int y = area_y + (area_height - outer_height) / 2;
    return Window_Create(nullptr, title, x, y, outer_width, outer_height, WINDOW_STYLE_OWN, 0, handle_out, context_out);
}

int Window_Destroy(SDL_Window *window, void **handle_out, void **context) {
    if (handle_out)
        *handle_out = nullptr;
    // The context goes before the window it was created for, and the caller's pointer is cleared
    // so that it cannot be deleted twice.
    if (context) {
        if (*context)
            SDL_GL_DeleteContext(*context);
        *context = nullptr;
    }
    if (window)
        SDL_DestroyWindow(window);
    return 0;
}

// Right and bottom are exclusive edges: x 100 and width 640 give right 740. Any output may be
// null.
void Window_QueryRect(SDL_Window *window, int *x, int *y, int *width, int *height, int *right, int *bottom) {
    int wx = 0, wy = 0, ww = 0, wh = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    SDL_GetWindowSize(window, &ww, &wh);
    if (x) *x = wx;
    if (y) *y = wy;
    if (width) *width = ww;
    if (height) *height = wh;
    if (right) *right = wx + ww;
    if (bottom) *bottom = wy + wh;
}

int Window_GLMakeCurrent(SDL_Window *window, void *, void *context) {
    int result = SDL_GL_MakeCurrent(window, context);
    if (result < 0)
        Core_Fatal("SDL_GL_MakeCurrent failed");
    return result;
}

void Window_GLSwap(SDL_Window *window, void *, void *) {
    SDL_GL_SwapWindow(window);
}

void *Window_CurrentContext() {
    return SDL_GL_GetCurrentContext();
}

void Window_SetMinSize(SDL_Window *window, int width, int height) {
    SDL_SetWindowMinimumSize(window, width, height);
}

void Window_SetMinSizeToo(SDL_Window *window, int width, int height) {
    SDL_SetWindowMinimumSize(window, width, height);
}

// The rectangle is handed on unchanged, with style and frame ignored, so the size is that of the
// client area.
void Window_Place(SDL_Window *window, uint32_t, int, int x, int y, int width, int height) {
    SDL_SetWindowPosition(window, x, y);
    SDL_SetWindowSize(window, width, height);
}

void Window_HideWindow(SDL_Window *window) {
    SDL_HideWindow(window);
}

void Window_ShowWindow(SDL_Window *window) {
    SDL_ShowWindow(window);
}

void Window_RaiseWindow(SDL_Window *window) {
    SDL_RaiseWindow(window);
}

void Window_SetWindowTitle(SDL_Window *window, const char *title) {
    SDL_SetWindowTitle(window, title);
}

static void SetTitleV(SDL_Window *window, const char *format, va_list args) PELL_PRINTF(2, 0);
// Shared by both formatted title setters, which keep ownership of args and call va_end themselves.
// A null window or a failed format leaves the title as it was.
static void SetTitleV(SDL_Window *window, const char *format, va_list args) {
    if (!window)
        return;
    char *title = String_FormatAllocV(0, nullptr, nullptr, format, args);
    if (!title)
        return;
    SDL_SetWindowTitle(window, title);
    Core_Free(title);
}

void Window_SetTitleFormat(SDL_Window *window, const char *format, ...) {
    va_list args;
    va_start(args, format);
    SetTitleV(window, format, args);
    va_end(args);
}

void Window_SetTitle(Window_Record *record, const char *format, ...) {
    // Returning before va_start keeps every va_start paired with a va_end.
    if (!record)
        return;
    va_list args;
    va_start(args, format);
    SetTitleV(record->window, format, args);
    va_end(args);
}

void Window_GetRect(Window_Record *record, int *x, int *y, int *width, int *height) {
    Window_QueryRect(record->window, x, y, width, height, nullptr, nullptr);
}

void Window_GetRectEx(Window_Record *record, int *x, int *y, int *width, int *height, int *right, int *bottom) {
    Window_QueryRect(record->window, x, y, width, height, right, bottom);
}

// Grows a client rectangle to the outer one, the reverse of the step in Window_Create. With left
// 8, top 31, right 16 and bottom 39, the rectangle 100, 100, 800 x 600 becomes 92, 69, 816 x 639.
// Right and bottom therefore count the whole extra width and height, not one edge.
void Window_AddFrame(uint32_t style, int frame, int *x, int *y, int *width, int *height) {
    int left = 0, top = 0, right = 0, bottom = 0;
    Platform_GetWindowFrame(style, frame, &left, &top, &right, &bottom, nullptr, nullptr);
    *x -= left;
    *y -= top;
    *width += right;
    *height += bottom;
}

void Window_AddFrameOf(Window_Record *record, int *x, int *y, int *width, int *height) {
    Window_AddFrame(record->style, record->frame, x, y, width, height);
}

void Window_Hide(Window_Record *record) {
    SDL_HideWindow(record->window);
}

void Window_Show(Window_Record *record) {
    SDL_ShowWindow(record->window);
}

void Window_Raise(Window_Record *record) {
    SDL_RaiseWindow(record->window);
}

void Window_SetRect(Window_Record *record, int x, int y, int width, int height) {
    Window_Place(record->window, record->style, record->frame, x, y, width, height);
}

void Window_SetMinimumSize(Window_Record *record, int width, int height) {
    Window_SetMinSize(record->window, width, height);
}

void Window_SetMinimumSizeToo(Window_Record *record, int width, int height) {
    Window_SetMinSizeToo(record->window, width, height);
}

void Window_Swap(Window_Record *record) {
    Window_GLSwap(record->window, record->device, record->context);
}

void Window_MakeCurrent(Window_Record *record) {
    // Skips a needless context switch. Only contexts are compared, which relies on each window
    // having its own, as Window_Create arranges.
    if (record->context != Window_CurrentContext())
        Window_GLMakeCurrent(record->window, record->device, record->context);
}

// The default text is only shown in the prompt; the caller gets whatever the clipboard holds and
// must apply the default itself.
char *Window_PromptClipboard(void *, const char *title, const char *default_text) {
    Core_MessageBox(title, "Paste text to clipboard and click ok.  Default will be \"%s\"",
                    default_text ? default_text : "");
    return Clipboard_GetTextRaw();
}

// Passing a null event leaves the one that arrived in the queue for Window_PumpEvents. 0.25 waits
// up to 250 ms, and fractions of a millisecond are cut off, so 0.0005 only polls.
int Window_WaitEvent(double seconds) {
    double milliseconds = seconds * 1000;
    if (!(milliseconds < 2147483647.0))  // also NaN: a cast out of range is undefined
        milliseconds = 2147483647.0;
    // SDL takes -1 as waiting without a limit, so longer negative times are brought to that value.
    if (milliseconds < -1)
        milliseconds = -1;
    return SDL_WaitEventTimeout(nullptr, static_cast<int>(milliseconds));
}

int Window_PumpEvents(void (*handler)(SDL_Event *event)) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        // Returns at once, leaving events queued behind the quit event for a later call. A null
        // handler simply discards the others.
        if (event.type == SDL_QUIT)
            return 0;
        if (handler)
            handler(&event);
    }
    return 1;
}

// Does nothing and does not look at the record, so null is fine.
void Window_NotifyBackend(Window_Record *) {}
void Window_Stub() {}
void Window_Nothing() {}
int Window_Zero() {
    return 0;
}
