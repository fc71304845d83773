// Engine foundation: system layer
#include "engine/sys.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/strings.h"

void (*system_error_test_hook)(const char *message);

void System_Error(const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    String_FormatV(text, sizeof(text), format, args);
    va_end(args);
    if (system_error_test_hook)
        system_error_test_hook(text);
    std::fprintf(stderr, "\nSystem_Error: %s\n", text);
    std::exit(1);
}
