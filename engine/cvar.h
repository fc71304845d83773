// Engine foundation: console variables
#pragma once

#include <cstdio>

#include "engine/cmd.h"

constexpr int CVAR_ARCHIVE = 0x1;        // written to config.cfg
constexpr int CVAR_SERVER = 0x2;
constexpr int CVAR_RULE = 0x4;           // answered to server-rule queries
constexpr int CVAR_OVERRIDABLE = 0x10;   // a server or the game logic may set a temporary value
constexpr int CVAR_OVERRIDDEN = 0x20;    // a temporary value is in force
constexpr int CVAR_REGISTERED = 0x400;
constexpr int CVAR_COURTESY = 0x800;     // placeholder of a record that no module registered
constexpr int CVAR_TEXT_VALUED = 0x1000; // the configuration pre-read sets it by its text

// Availability classes, tested when the owner registers.
constexpr int CVAR_AVAILABLE_ALWAYS = 0;
constexpr int CVAR_AVAILABLE_CAPTURE = 1;     // the video-capture capability
constexpr int CVAR_AVAILABLE_HARDWARE = 2;    // renderer kind 1
constexpr int CVAR_AVAILABLE_SOFTWARE = 4;    // renderer kind 0
constexpr int CVAR_AVAILABLE_PLATFORM = 32;   // the platform flag of the command-line set-up
constexpr int CVAR_AVAILABLE_NEVER = 128;

struct cvar;
using cvar_callback = void (*)(cvar *variable);

// A console variable. Modules define their records statically with the first seven fields;
// registration fills the rest.
struct cvar {
    const char *name;
    const char *text;  // the static default before registration, then a zone copy
    int availability;
    int flags;
    module_init owner;  // null for records registered directly
    cvar_callback changed;
    const char *description;
    float value = 0;       // the text as a number, or a temporary override
    float user_value = 0;  // restored when an override ends
    const char *default_text = nullptr;  // zone copy of the static default
    cvar *next = nullptr;
    const char *static_text = nullptr;   // the text the first registration started from
};

// The number a default text reads as, worked out when the program is compiled the way
// strtod reads it at run time (leading blanks, a sign, digits, a fraction, an exponent; the rest
// is ignored), so that a record read before registration reads as its default.
constexpr float Cvar_TextNumber(const char *text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        text++;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    unsigned long long mantissa = 0;
    int scale = 0;  // power of ten applied to the mantissa
    bool digits = false;
    for (; *text >= '0' && *text <= '9'; text++, digits = true) {
        if (mantissa < 900000000000000ULL)
            mantissa = mantissa * 10 + static_cast<unsigned>(*text - '0');
        else
            scale++;
    }
    if (*text == '.')
        for (text++; *text >= '0' && *text <= '9'; text++, digits = true)
            if (mantissa < 900000000000000ULL) {
                mantissa = mantissa * 10 + static_cast<unsigned>(*text - '0');
                scale--;
            }
    if (!digits)
        return 0;
    if (*text == 'e' || *text == 'E') {
        const char *at = text + 1;
        bool down = false;
        if (*at == '+' || *at == '-')
            down = *at++ == '-';
        if (*at >= '0' && *at <= '9') {
            int exponent = 0;
            for (; *at >= '0' && *at <= '9'; at++)
                if (exponent < 1000)
                    exponent = exponent * 10 + (*at - '0');
            scale += down ? -exponent : exponent;
        }
    }
    double power = 1;
    for (int i = 0; i < (scale < 0 ? -scale : scale) && i < 400; i++)
        power *= 10;
    double number = static_cast<double>(mantissa);
    number = scale < 0 ? number / power : number * power;
    return static_cast<float>(negative ? -number : number);
}

// The one form of a settings record: owner, name, default text, flags and help text; the number
// comes from the default text.
constexpr cvar Cvar_Make(module_init owner, const char *name, const char *text, int flags,
                         const char *description, cvar_callback changed = nullptr,
                         int availability = CVAR_AVAILABLE_ALWAYS) {
    const float number = Cvar_TextNumber(text);
    return cvar{name, text, availability, flags, owner, changed, description, number, number};
}

extern cvar *cvar_list;  // sorted ascending by name in plain byte order

// Every module's records: a null-terminated list of null-terminated lists of record pointers, in
// start-up order. The program points it at its list at start-up (the engine's own records until
// then); tests point it at lists of their own.
extern cvar *const *const *cvar_tables;
extern const command_row cvar_commands[];  // owned by Cvar_Init

extern int cvar_capture_capability;  // never set in this system

void Cvar_Init();
void Cvar_RegisterOwned(module_init owner);
void Cvar_RegisterVariable(cvar *variable);
void Cvar_InsertRecord(cvar *variable);
void Cvar_RegisterCourtesyVariables();
void Cvar_UnregisterVariable(cvar *variable);
// Forgets every registration, for a restart of memory that takes the zone texts with it: the list
// empties and every record of the tables is unregistered with the text it was first registered
// from. Records registered directly are their callers' to start over.
void Cvar_ForgetAll();

cvar *Cvar_Lookup(const char *name);
cvar *Cvar_NextWithFlags(const char *name, int mask);
float Cvar_GetNumber(const char *name);
const char *Cvar_GetText(const char *name);
const char *Cvar_CompleteName(const char *text);

// The core setter: a changed text becomes the record's zone copy and its number, then the change
// callback runs (not for placeholders).
void Cvar_Store(cvar *variable, const char *text);
void Cvar_Set(const char *name, const char *text);
void Cvar_SetNumber(const char *name, float number);
void Cvar_SetDirect(cvar *variable, const char *text);
void Cvar_SetDirectNumber(cvar *variable, float number);
void Cvar_RestoreDefault(cvar *variable);
void Cvar_ResetByName(const char *name);

void Cvar_SetFromServer(const char *name, const char *text);
int Cvar_CutsceneOverride(const char *name, const char *text);
void Cvar_CutsceneViewOverride();
void Cvar_ClearOverrides();
int Cvar_AllowsServerOverride(const char *name);

void Cvar_RunAsCommand(int from_server, cvar *variable, Core_LineTokens *args);
void Cvar_WriteArchived(FILE *file);

// Handler of help (a row of the menus' table).
void Cvar_Help_f(Core_LineTokens *args);
