// Engine foundation: console variables
#pragma once

#include <cstddef>

#include <cstdio>
#include <limits>

#include "engine/cmd.h"

inline constexpr int CVAR_ARCHIVE = 0x1;        // written to config.cfg
inline constexpr int CVAR_SERVER = 0x2;
inline constexpr int CVAR_RULE = 0x4;           // answered to server-rule queries
inline constexpr int CVAR_OVERRIDABLE = 0x10;   // a server or the game logic may set a temporary value
inline constexpr int CVAR_OVERRIDDEN = 0x20;    // a temporary value is in force
inline constexpr int CVAR_REGISTERED = 0x400;
inline constexpr int CVAR_COURTESY = 0x800;     // placeholder of a record that no module registered
inline constexpr int CVAR_TEXT_VALUED = 0x1000; // the configuration pre-read sets it by its text

// Availability classes, tested when the owner registers.
inline constexpr int CVAR_AVAILABLE_ALWAYS = 0;
inline constexpr int CVAR_AVAILABLE_CAPTURE = 1;     // the video-capture capability
inline constexpr int CVAR_AVAILABLE_HARDWARE = 2;    // renderer kind 1
inline constexpr int CVAR_AVAILABLE_SOFTWARE = 4;    // renderer kind 0
inline constexpr int CVAR_AVAILABLE_PLATFORM = 32;   // the platform flag of the command-line set-up
inline constexpr int CVAR_AVAILABLE_NEVER = 128;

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

// Helpers of Cvar_TextNumber.
constexpr bool Cvar_IsDigit(char c, bool hex) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

constexpr int Cvar_DigitValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The length of word (lower case) at the start of text, compared without case; 0 when absent.
constexpr int Cvar_WordAt(const char *text, const char *word) {
    int length = 0;
    for (; word[length]; length++)
        if ((text[length] | 0x20) != word[length])
            return 0;
    return length;
}

// The number a default text reads as, worked out when the program is compiled the way strtod
// reads it at run time (leading blanks, a sign, decimal or 0x hexadecimal digits with a fraction
// and an exponent, inf, infinity and nan; the rest is ignored), so that a record read before
// registration reads as its default.
constexpr float Cvar_TextNumber(const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        text++;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    const float sign = negative ? -1.0f : 1.0f;
    if (Cvar_WordAt(text, "inf"))
        return sign * std::numeric_limits<float>::infinity();
    if (Cvar_WordAt(text, "nan"))
        return std::numeric_limits<float>::quiet_NaN();

    const bool hex = text[0] == '0' && (text[1] | 0x20) == 'x' &&
                     (Cvar_IsDigit(text[2], true) || (text[2] == '.' && Cvar_IsDigit(text[3], true)));
    if (hex)
        text += 2;
    const unsigned long long base = hex ? 16 : 10;
    const unsigned long long limit = hex ? (1ULL << 56) : 900000000000000ULL;  // digits kept
    unsigned long long mantissa = 0;
    int scale = 0;  // power of the base (of two for hexadecimal) applied to the mantissa
    const int digit_scale = hex ? 4 : 1;
    bool digits = false;
    for (; Cvar_IsDigit(*text, hex); text++, digits = true) {
        if (mantissa < limit)
            mantissa = mantissa * base + static_cast<unsigned>(Cvar_DigitValue(*text));
        else
            scale += digit_scale;
    }
    if (*text == '.')
        for (text++; Cvar_IsDigit(*text, hex); text++, digits = true)
            if (mantissa < limit) {
                mantissa = mantissa * base + static_cast<unsigned>(Cvar_DigitValue(*text));
                scale -= digit_scale;
            }
    if (!digits)
        return 0;
    if ((*text | 0x20) == (hex ? 'p' : 'e')) {
        const char *at = text + 1;
        bool down = false;
        if (*at == '+' || *at == '-')
            down = *at++ == '-';
        if (*at >= '0' && *at <= '9') {
            int exponent = 0;
            for (; *at >= '0' && *at <= '9'; at++)
                if (exponent < 100000)
                    exponent = exponent * 10 + (*at - '0');
            scale += down ? -exponent : exponent;
        }
    }
    double power = 1;
    const double step = hex ? 2 : 10;
    for (int i = 0; i < (scale < 0 ? -scale : scale) && i < 2000 && power < 1e300; i++)
        power *= step;
    double number = static_cast<double>(mantissa);
    number = scale < 0 ? number / power : number * power;
    // Halfway between the largest float and the next power of two: from there on strtod's float
    // is infinite (a plain conversion would be undefined).
    if (number >= 3.4028235677973366e38)
        return sign * std::numeric_limits<float>::infinity();
    return sign * static_cast<float>(number);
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

// Secrets (every setting whose name ends in "password") are never shown, listed, logged or
// answered: whatever displays a value takes it from Cvar_ShownText, which masks a secret's
// text and the secrets' values in the cmdline text.
inline constexpr const char *CVAR_MASK = "********";
bool Cvar_IsSecretName(const char *name);
const char *Cvar_ShownText(const cvar *variable);
// Whether the command (length bytes: "<secret> value" or "set"/"seta" "<secret> value") names a
// secret, and where its value lies (an empty span when it has none).
int Cvar_SecretValueSpan(const char *command, size_t length, size_t *value_start, size_t *value_end);
// The joined command line with the value of each "+<secret>", "+set <secret>" and "+seta <secret>"
// command masked, cut to the buffer.
void Cvar_MaskCommandLine(const char *line, char *out, size_t size);
// Command text (a typed line, a script, an alias or binding, a remote-console line) with each
// secret's value masked, into out, which it returns.
const char *Cvar_MaskCommandText(const char *text, char *out, size_t size);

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
// 1 for the settings that a server may never change (hosts, passwords, masters, download sites).
int Cvar_RefusedToServers(const char *name);
int Cvar_CutsceneOverride(const char *name, const char *text);
void Cvar_CutsceneViewOverride();
void Cvar_ClearOverrides();
int Cvar_AllowsServerOverride(const char *name);

void Cvar_RunAsCommand(int from_server, cvar *variable, Core_LineTokens *args);
void Cvar_WriteArchived(FILE *file);

// Handler of help (a row of the menus' table).
void Cvar_Help_f(Core_LineTokens *args);
