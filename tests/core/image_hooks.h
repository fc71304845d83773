// Test hooks for the image and rectangle tests: prints are collected, closes counted, fatal errors thrown
#pragma once

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

#include "core/hooks.h"
#include "core_capture.h"

inline std::string &CapturedPrints() {
    static std::string text;
    return text;
}

inline int &CapturedCloses() {
    static int count;
    return count;
}

inline int CapturePrint(const char *format, ...) PELL_PRINTF(1, 2);
inline int CapturePrint(const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    CapturedPrints() += text;
    CapturedPrints() += "\n";
    return n;
}

inline int CountingClose(FILE *stream) {
    CapturedCloses()++;
    return std::fclose(stream);
}

// For its scope: prints are collected one per line, stream closes counted and fatal errors
// thrown as FatalThrown; the hooks before it are put back afterwards.
class CoreCapture {
public:
    CoreCapture() : saved_(core_hooks) {
        Core_Hooks hooks = core_hooks;
        hooks.print = CapturePrint;
        hooks.fclose = CountingClose;
        Core_Init(core_app_name, &hooks, core_user_pointer);
        fatal_.emplace();
        Clear();
    }
    ~CoreCapture() {
        fatal_.reset();
        Core_Init(core_app_name, &saved_, core_user_pointer);
    }
    CoreCapture(const CoreCapture &) = delete;
    CoreCapture &operator=(const CoreCapture &) = delete;
    std::string Prints() const { return CapturedPrints(); }
    int Closes() const { return CapturedCloses(); }
    void Clear() {
        CapturedPrints().clear();
        CapturedCloses() = 0;
    }

private:
    Core_Hooks saved_;
    std::optional<FatalCapture> fatal_;
};

// The message of the fatal error that running f raises, or "(no fatal error)".
template <typename F>
std::string FatalOf(F f) {
    try {
        f();
    } catch (const FatalThrown &e) {
        return e.message;
    }
    return "(no fatal error)";
}
