// Engine foundation: console text ring, print family and log
#include "engine/console.h"

#include <cstdarg>
#include <string>

#include "core/strings.h"

// Until the console ring exists, prints are kept here (tests read it).
std::string con_stub_text;

PELL_PRINTF(1, 0) static void Append(const char *format, va_list args, const char *suffix) {
    char text[4096];
    String_FormatV(text, sizeof(text), format, args);
    con_stub_text += text;
    con_stub_text += suffix;
}

void Con_Write(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Append(format, args, "");
    va_end(args);
}

void Con_WriteLine(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Append(format, args, "\n");
    va_end(args);
}

void Con_WriteWarning(const char *prefix, const char *format, ...) {
    con_stub_text += prefix;
    con_stub_text += "Warning: ";
    va_list args;
    va_start(args, format);
    Append(format, args, "\n");
    va_end(args);
}

void Con_WriteDev(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Append(format, args, "");
    va_end(args);
}

int Con_WriteDevLine(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Append(format, args, "\n");
    va_end(args);
    return 0;
}

void Con_WriteQuietLine(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Append(format, args, "\n");
    va_end(args);
}

void Con_WriteTraceF(const char *format, ...) {
    con_stub_text += "Warning: ";
    va_list args;
    va_start(args, format);
    Append(format, args, "\n");
    va_end(args);
}
