// Test hooks for the core library: prints are collected, fatal errors are thrown, closes are counted
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/hooks.h"

struct FatalThrown {
    std::string message;
};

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

[[noreturn]] inline void ThrowFatal(const char *format, ...) PELL_PRINTF(1, 2);
inline void ThrowFatal(const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    throw FatalThrown{text};
}

inline int CountingClose(FILE *stream) {
    CapturedCloses()++;
    return std::fclose(stream);
}

// Installs the hooks above for its scope and puts the defaults back afterwards.
class CoreCapture {
public:
    CoreCapture() {
        Core_Hooks hooks = Core_DefaultHooks;
        hooks.print = CapturePrint;
        hooks.fatal = ThrowFatal;
        hooks.fclose = CountingClose;
        Core_Init("PellTest", &hooks, nullptr);
        CapturedPrints().clear();
        CapturedCloses() = 0;
    }
    ~CoreCapture() { Core_Init("PellTest", nullptr, nullptr); }
    CoreCapture(const CoreCapture &) = delete;
    CoreCapture &operator=(const CoreCapture &) = delete;
    std::string Prints() const { return CapturedPrints(); }
    int Closes() const { return CapturedCloses(); }
    void Clear() {
        CapturedPrints().clear();
        CapturedCloses() = 0;
    }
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
