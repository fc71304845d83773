// Test support: catching the core library's message boxes and fatal errors
#include "core_capture.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "core/hooks.h"

namespace {

// Turns message boxes and fatal errors into text that tests can check. The two SDL box functions
// are redefined here: during a capture Record stores the box and SDL is not called, otherwise the
// call goes on to the real function found through dlsym. FatalCapture replaces the fatal hook with
// one that throws and puts the saved record back at its end. The state is held in single globals,
// so captures of one kind must not be nested.
bool capturing;
bool echoing;
// Outlives the capture and is emptied when the next AlertCapture starts.
std::vector<std::string> captured;

bool Record(const char *title, const char *message) {
    if (!capturing)
        return false;
    std::string box = std::string(title ? title : "") + "|" + (message ? message : "");
    captured.push_back(box);
    if (echoing)
        std::fprintf(stderr, "%s\n", box.c_str());
    return true;
}

Core_Hooks saved_hooks;

void ThrowFatal(const char *format, ...) PELL_PRINTF(1, 2);
void ThrowFatal(const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Throwing keeps control from returning to the code that reported the error. The text is
    // copied into the exception, so the local buffer may go.
    throw FatalThrown{text};
}

template <typename F>
F RealSdl(const char *name) {
    // RTLD_NEXT searches the libraries loaded after this program. An ordinary lookup could find
    // the replacement itself and call it without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The test program's own definitions take the place of SDL's for the engine code linked into it;
// outside a capture they hand over to the real ones.
extern "C" int SDL_ShowSimpleMessageBox(Uint32 flags, const char *title, const char *message, SDL_Window *window) {
    if (Record(title, message))
        return 0;
    using Real = int (*)(Uint32, const char *, const char *, SDL_Window *);
    return RealSdl<Real>("SDL_ShowSimpleMessageBox")(flags, title, message, window);
}

extern "C" int SDL_ShowMessageBox(const SDL_MessageBoxData *data, int *button) {
    if (Record(data->title, data->message)) {
        // Answers as if the first button had been pressed, or -1 when the box has none.
        if (button)
            *button = data->numbuttons > 0 ? data->buttons[0].buttonid : -1;
        return 0;
    }
    using Real = int (*)(const SDL_MessageBoxData *, int *);
    return RealSdl<Real>("SDL_ShowMessageBox")(data, button);
}

AlertCapture::AlertCapture(bool echo) {
    captured.clear();
    capturing = true;
    echoing = echo;
}

AlertCapture::~AlertCapture() {
    capturing = false;
    echoing = false;
}

const std::vector<std::string> &AlertCapture::boxes() const {
    return captured;
}

FatalCapture::FatalCapture() {
    // Saved before the change, because Core_Init below replaces the global record.
    saved_hooks = core_hooks;
    Core_Hooks hooks = core_hooks;
    hooks.fatal = ThrowFatal;
    Core_Init(core_app_name, &hooks, core_user_pointer);
}

FatalCapture::~FatalCapture() {
    Core_Init(core_app_name, &saved_hooks, core_user_pointer);
}

std::string RegexLiteral(const std::string &text) {
    std::string pattern;
    for (char c : text) {
        if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}
