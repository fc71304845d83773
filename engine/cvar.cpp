// Engine foundation: console variables
#include "engine/cvar.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/strings.h"
#include "core/textrules.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"

// Keeps named settings as records in one list sorted by name, each with its text in zone memory
// and the number parsed from it. Registration links a record and stores its first text; later sets
// end in Cvar_Store, which replaces the text, refreshes the numbers, runs the change callback and
// may echo to a remote caller. A server's number for an overridable record changes the live value
// but not the text, until Cvar_ClearOverrides puts the user's number back. Masking helpers hide
// password values in shown text. Owned variables must register before the courtesy pass, which
// fills the unused names with placeholders.
cvar *cvar_list;
// Zero at start, so capture variables are left out of registration until this is set.
int cvar_capture_capability;

// Without the program's list, the engine's own modules' records.
static cvar *const *const engine_cvar_tables[] = {com_cvars, host_cvars, nullptr};
// A null ends the outer list and each table in it; the loops below rely on both.
cvar *const *const *cvar_tables = engine_cvar_tables;

// Reads a leading number and ignores what follows: "12abc" gives 12, and text without a number
// gives 0.
static float Cvar_ParseNumber(const char *text) {
    return static_cast<float>(std::strtod(text, nullptr));
}

// Any record of that name, placeholders included at all times.
static cvar *Cvar_FindAny(const char *name) {
    for (cvar *variable = cvar_list; variable; variable = variable->next)
        if (std::strcmp(variable->name, name) == 0)
            return variable;
    return nullptr;
}

// Placeholders can be found, and so set, only while host_post_initialized is zero; afterwards they
// count as missing.
cvar *Cvar_Lookup(const char *name) {
    for (cvar *variable = cvar_list; variable; variable = variable->next)
        if (std::strcmp(variable->name, name) == 0) {
            if (host_post_initialized && (variable->flags & CVAR_COURTESY))
                continue;
            return variable;
        }
    return nullptr;
}

// A class without a case here counts as available.
static bool Cvar_ClassAvailable(int availability) {
    switch (availability) {
    case CVAR_AVAILABLE_CAPTURE:
        return cvar_capture_capability != 0;
    case CVAR_AVAILABLE_HARDWARE:
        return cvar_renderer_kind == 1;
    case CVAR_AVAILABLE_SOFTWARE:
        return cvar_renderer_kind == 0;
    case CVAR_AVAILABLE_PLATFORM:
        return cvar_platform_flag != 0;
    case CVAR_AVAILABLE_NEVER:
        return false;
    default:
        return true;
    }
}

// The caller must have checked that the name is free. A first registration and one after
// Cvar_UnregisterVariable both pass through here.
void Cvar_InsertRecord(cvar *variable) {
    cvar **link = &cvar_list;
    // Walking the links rather than the records lets an insert at the head work like any other.
    while (*link && std::strcmp((*link)->name, variable->name) < 0)
        link = &(*link)->next;
    variable->next = *link;
    *link = variable;
    variable->flags |= CVAR_REGISTERED;

    char initial[512];
    // Copied out first, because after an unregistration text and default_text are the same block,
    // which is freed just below.
    String_Copy(initial, variable->text ? variable->text : "", sizeof(initial));
    if (variable->default_text)  // registered before and unregistered since
        Z_Free(const_cast<char *>(variable->default_text));
    else
        variable->static_text = variable->text;
    variable->default_text = Z_CopyString(initial);
    // With null here, Cvar_Store can neither take the text for unchanged nor free a literal or the
    // block already freed.
    variable->text = nullptr;
    // The record is linked and flagged by now, so a change callback that looks the variable up
    // finds it.
    Cvar_Store(variable, initial);
}

void Cvar_RegisterVariable(cvar *variable) {
    // Placeholders count too: a second record of one name would corrupt the list.
    if (Cvar_FindAny(variable->name)) {
        Con_WriteQuietLine("Can't register variable %s, already defined", variable->name);
        return;
    }
    if (Cmd_IsCommand(variable->name)) {
        Con_WriteQuietLine("Cvar_RegisterVariable: %s is a command", variable->name);
        return;
    }
    Cvar_InsertRecord(variable);
}

// Called with a module's init function, it registers that module's records from the tables,
// leaving out classes that are not available.
void Cvar_RegisterOwned(module_init owner) {
    for (cvar *const *const *table = cvar_tables; *table; table++)
        for (cvar *const *entry = *table; *entry; entry++)
            if ((*entry)->owner == owner && Cvar_ClassAvailable((*entry)->availability))
                Cvar_RegisterVariable(*entry);
}

// Must follow the Cvar_RegisterOwned calls: a placeholder takes its name, and a real registration
// after it would be refused.
void Cvar_RegisterCourtesyVariables() {
    for (cvar *const *const *table = cvar_tables; *table; table++)
        for (cvar *const *entry = *table; *entry; entry++) {
            cvar *variable = *entry;
            if (Cvar_FindAny(variable->name))
                continue;
            // The archive flag lets a value set on a placeholder be written out again by
            // Cvar_WriteArchived, although the variable is not in use.
            variable->flags |= CVAR_COURTESY | CVAR_ARCHIVE;
            variable->text = "";
            Cvar_RegisterVariable(variable);
        }
}

// The match is by name, so the record taken out is the one in the list, even if the caller passes
// another record of that name.
void Cvar_UnregisterVariable(cvar *variable) {
    for (cvar **link = &cvar_list; *link; link = &(*link)->next) {
        cvar *found = *link;
        if (std::strcmp(found->name, variable->name) != 0)
            continue;
        *link = found->next;
        found->next = nullptr;
        found->flags &= ~CVAR_REGISTERED;
        // Guards the default, which is kept: freeing text when both pointers are equal would leave
        // default_text dangling.
        if (found->text != found->default_text)
            Z_Free(const_cast<char *>(found->text));
        found->text = found->default_text;  // a later registration starts from the default again
        return;
    }
    Con_WriteLine("Cvar_UnregisterVariable: Couldn't find variable %s", variable->name);
}

// Returns the table records to their state before registration. The zone copies are dropped
// without being freed, and the list is simply emptied.
void Cvar_ForgetAll() {
    cvar_list = nullptr;
    for (cvar *const *const *table = cvar_tables; *table; table++)
        for (cvar *const *entry = *table; *entry; entry++) {
            cvar *variable = *entry;
            if (!variable->default_text)
                continue;  // never registered, or forgotten already
            variable->text = variable->static_text;
            // Null makes the next Cvar_InsertRecord treat the record as new, so it saves
            // static_text again instead of freeing an old default.
            variable->default_text = nullptr;
            variable->flags &= ~(CVAR_REGISTERED | CVAR_OVERRIDDEN);
            variable->next = nullptr;
        }
}

// Steps through the list by name: "" starts at the head, and each returned name gives the next
// call its place. A mask of 0 accepts any flags; an unknown name ends the walk.
cvar *Cvar_NextWithFlags(const char *name, int mask) {
    cvar *variable = cvar_list;
    if (name[0]) {
        cvar *named = Cvar_FindAny(name);
        if (!named)
            return nullptr;
        variable = named->next;
    }
    for (; variable; variable = variable->next)
        if (!(variable->flags & CVAR_COURTESY) && (!mask || (variable->flags & mask)))
            return variable;
    return nullptr;
}

// Parses the text, not the value field, so a temporary server override does not show in the
// result.
float Cvar_GetNumber(const char *name) {
    const cvar *variable = Cvar_Lookup(name);
    if (!variable) {
        Con_WriteDevLine("Cvar %s not found", name);
        return 0;
    }
    return Cvar_ParseNumber(variable->text);
}

// The pointer is the variable's own storage: a later set may overwrite it in place or free it, so
// copy the text to keep it.
const char *Cvar_GetText(const char *name) {
    const cvar *variable = Cvar_Lookup(name);
    return variable ? variable->text : "";
}

// The list is sorted, so the first match is also the first in strcmp order. Empty input completes
// to nothing rather than to the first variable.
const char *Cvar_CompleteName(const char *text) {
    size_t length = std::strlen(text);
    if (!length)
        return nullptr;
    for (const cvar *variable = cvar_list; variable; variable = variable->next)
        if (!(variable->flags & CVAR_COURTESY) && std::strncmp(variable->name, text, length) == 0)
            return variable->name;
    return nullptr;
}

// Expects text to be null or a zone block separate from default_text, since it overwrites or frees
// it. Unchanged text returns at once, with no callback and no echo.
void Cvar_Store(cvar *variable, const char *text) {
    if (variable->text && std::strcmp(variable->text, text) == 0)
        return;
    size_t length = std::strlen(text);
    if (variable->text && std::strlen(variable->text) == length) {
        // Equal lengths reuse the block and its terminator; memmove because the new text may be
        // the old block itself.
        std::memmove(const_cast<char *>(variable->text), text, length);
    } else {
        char *copy = Z_CopyString(text);  // before the free: text may lie in the old copy
        if (variable->text)
            Z_Free(const_cast<char *>(variable->text));
        variable->text = copy;
    }
    variable->value = variable->user_value = Cvar_ParseNumber(variable->text);
    // Placeholders keep the text but run no callback and send no echo.
    if (variable->flags & CVAR_COURTESY)
        return;
    if (variable->changed)
        variable->changed(variable);
    if (rcon_active) {
        // Signed arithmetic lets the room go negative for long texts instead of wrapping. With a
        // maximum of 1000, a 4-letter name and 3 characters of text, the echo is added only below
        // 929 bytes; the 64 covers the fixed words and the terminator.
        long room = static_cast<long>(rcon_reply.maximum_size) - static_cast<long>(std::strlen(variable->name)) -
                    static_cast<long>(length) - 64;
        if (rcon_reply.current_size < room) {
            std::string echo = std::string("\"") + variable->name + "\" set to \"" + Cvar_ShownText(variable) + "\"\n";
            SZ_AppendString(&rcon_reply, echo.c_str());
        }
    }
}

// Tests the ending without regard to case, so "password" alone and "HN_PASSWORD" both match. A
// null name is not secret.
bool Cvar_IsSecretName(const char *name) {
    constexpr char secret_ending[] = "password";
    constexpr size_t ending_length = sizeof(secret_ending) - 1;
    size_t length = name ? std::strlen(name) : 0;
    return length >= ending_length && String_EqualCaseless(name + length - ending_length, secret_ending);
}

// As the line tokeniser reads them: the bytes 0x80..0xFF count as blanks too.
static bool IsBlank(char c) {
    return c && static_cast<signed char>(c) <= ' ';
}

// The end of the word at text (a quoted word runs to its closing quote), within the command's end.
static const char *WordEnd(const char *text, const char *end) {
    if (text < end && *text == '"') {
        const char *close = static_cast<const char *>(std::memchr(text + 1, '"', static_cast<size_t>(end - text - 1)));
        // An unclosed quote takes the rest of the command as its word.
        return close ? close + 1 : end;
    }
    while (text < end && !IsBlank(*text))
        text++;
    return text;
}

static const char *SkipBlanks(const char *text, const char *end) {
    while (text < end && IsBlank(*text))
        text++;
    return text;
}

// The length test comes first, so the copy never reads past the word; the copy supplies the
// terminator that a word inside a line lacks.
static bool WordIs(const char *word, const char *word_end, const char *name) {
    const size_t length = std::strlen(name);
    return static_cast<size_t>(word_end - word) == length && String_EqualCaseless(std::string(word, length).c_str(), name);
}

// Finds the value as offsets into command: "rcon_password abc" gives 14 and 17, "set rcon_password
// abc" gives 18 and 21. Returns 0, leaving the offsets untouched, if the name is not secret. A
// name without a value returns 1 with equal offsets.
int Cvar_SecretValueSpan(const char *command, size_t length, size_t *value_start, size_t *value_end) {
    const char *end = command + length;
    const char *word = SkipBlanks(command, end);
    const char *word_end = WordEnd(word, end);
    if (WordIs(word, word_end, "set") || WordIs(word, word_end, "seta")) {
        word = SkipBlanks(word_end, end);
        word_end = WordEnd(word, end);
    }
    std::string name(word, static_cast<size_t>(word_end - word));
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    if (!Cvar_IsSecretName(name.c_str()))
        return 0;
    const char *value = SkipBlanks(word_end, end);
    // The value runs to the end of the command, less trailing blanks, so a secret of several words
    // is covered whole.
    const char *value_stop = end;
    while (value_stop > value && IsBlank(value_stop[-1]))
        value_stop--;
    *value_start = static_cast<size_t>(value - command);
    *value_end = static_cast<size_t>(value_stop - command);
    return 1;
}

// Appends the command with its secret value, if any, masked.
static void AppendMaskedCommand(std::string *shown, const char *command, size_t length) {
    size_t value_start = 0, value_end = 0;
    // The second test leaves a bare name as it is, rather than adding a mask where no value
    // stands.
    if (Cvar_SecretValueSpan(command, length, &value_start, &value_end) && value_end > value_start) {
        shown->append(command, value_start);
        *shown += CVAR_MASK;
        shown->append(command + value_end, length - value_end);
    } else {
        shown->append(command, length);
    }
}

// Text outside the '+' groups is copied unchanged. In "-x +rcon_password abc -y" the group is
// "rcon_password abc ", so only abc is masked and the space before -y stays.
void Cvar_MaskCommandLine(const char *line, char *out, size_t size) {
    // The groups that stuffcmds makes commands of: each from a '+' to the next '+' or to a '-'
    // after a space.
    std::string shown;
    const char *c = line;
    while (*c) {
        if (*c != '+') {
            shown += *c++;
            continue;
        }
        shown += *c++;
        const char *group = c;
        // Reading c[-1] is in bounds, as a '+' always precedes the group.
        while (*c && *c != '+' && !(*c == '-' && c[-1] == ' '))
            c++;
        AppendMaskedCommand(&shown, group, static_cast<size_t>(c - group));
    }
    String_Copy(out, shown.c_str(), size);
}

// In rcon_password "a;b";map x the first ';' is inside quotes and belongs to the value, while the
// second ends the command. Returning out lets the call stand as a print argument.
const char *Cvar_MaskCommandText(const char *text, char *out, size_t size) {
    // Commands end at a line end, or at a ';' outside quotes, as the command buffer splits them.
    std::string shown;
    const char *c = text;
    while (*c) {
        const char *command = c;
        int quotes = 0;
        // A line end stops the command even inside an open quote, and the quote count starts
        // afresh for the next one.
        while (*c && *c != '\n' && !(*c == ';' && !(quotes & 1))) {
            if (*c == '"')
                quotes++;
            c++;
        }
        AppendMaskedCommand(&shown, command, static_cast<size_t>(c - command));
        if (*c)
            shown += *c++;
    }
    String_Copy(out, shown.c_str(), size);
    return out;
}

// An empty secret shows as empty, so one can tell whether it is set. For "cmdline" the result lies
// in a static buffer that the next such call overwrites.
const char *Cvar_ShownText(const cvar *variable) {
    if (Cvar_IsSecretName(variable->name))
        return variable->text[0] ? CVAR_MASK : "";
    if (std::strcmp(variable->name, "cmdline") == 0) {
        static char masked[1024];
        Cvar_MaskCommandLine(variable->text, masked, sizeof(masked));
        return masked;
    }
    return variable->text;
}

// Settings that name hosts, passwords, masters or download sites: what a server sends never
// changes them, so it cannot point this program elsewhere or learn or replace a secret.
constexpr const char *cvar_server_refused[] = {
    "rcon_password", "rcon_server", "net_masters", "hn_password", "hn_download_http_url", "install_depot_source",
    nullptr,
};

// The table is needed beside the ending test for names such as rcon_server that do not end in
// "password".
int Cvar_RefusedToServers(const char *name) {
    if (Cvar_IsSecretName(name))
        return 1;
    for (const char *const *refused = cvar_server_refused; *refused; refused++)
        if (String_EqualCaseless(name, *refused))
            return 1;
    return 0;
}

static void Cvar_RejectServerRequest(const char *name, const char *text) {
    Con_WriteLine("Cvar_Set: Rejected request to set cvar %s to \"%s\"", name,
                  Cvar_IsSecretName(name) ? CVAR_MASK : text);
}

// The refusal comes before the lookup, so a server gets the same answer whether or not the
// variable exists.
void Cvar_Set(const char *name, const char *text) {
    if (command_from_server && Cvar_RefusedToServers(name)) {
        Cvar_RejectServerRequest(name, text);
        return;
    }
    cvar *variable = Cvar_Lookup(name);
    if (!variable) {
        Con_WriteQuietLine("Cvar_Set: variable %s not found", name);
        return;
    }
    Cvar_SetDirect(variable, text);
}

// The number as a variable's text: "%f" without trailing zeros and point. The buffer holds the
// whole "%f" text of any float.
static const char *Cvar_NumberText(char (&buffer)[64], float number) {
    return String_FormatFloat(buffer, sizeof(buffer), number);
}

void Cvar_SetNumber(const char *name, float number) {
    char buffer[64];
    Cvar_Set(name, Cvar_NumberText(buffer, number));
}

// An unregistered record is left alone: its text may be a literal or its own default, which
// Cvar_Store must not overwrite or free.
void Cvar_SetDirect(cvar *variable, const char *text) {
    if (variable->flags & CVAR_REGISTERED)
        Cvar_Store(variable, text);
}

void Cvar_SetDirectNumber(cvar *variable, float number) {
    char buffer[64];
    Cvar_SetDirect(variable, Cvar_NumberText(buffer, number));
}

// Goes through Cvar_Store, so the callback runs if the text really changes; default_text itself is
// copied, not shared.
void Cvar_RestoreDefault(cvar *variable) {
    if (variable->flags & CVAR_COURTESY)
        System_Error("Tried to reset courtesy variable");
    if (variable->flags & CVAR_REGISTERED)
        Cvar_Store(variable, variable->default_text);
}

void Cvar_ResetByName(const char *name) {
    if (cvar *variable = Cvar_Lookup(name))
        Cvar_RestoreDefault(variable);
}

// Server overrides

// A server's number for a variable: a temporary value for an overridable record, else its text.
static void Cvar_ApplyServerNumber(const char *name, float number) {
    cvar *variable = Cvar_Lookup(name);
    if (!variable) {
        Con_WriteLine("Cvar_Set: variable %s not found", name);
        return;
    }
    if (variable->flags & CVAR_OVERRIDABLE) {
        // Only the first override saves the user's number. With a value of 110 overridden by 90
        // and then 100, user_value stays 110; saving again would lose it to 90.
        if (!(variable->flags & CVAR_OVERRIDDEN))
            variable->user_value = variable->value;
        variable->value = number;
        variable->flags |= CVAR_OVERRIDDEN;
        return;
    }
    Cvar_SetDirectNumber(variable, number);
}

// Accepts numbers only: "abc" parses to 0 without a leading digit and is rejected, while "0", "-5"
// and empty text pass.
void Cvar_SetFromServer(const char *name, const char *text) {
    float number = Cvar_ParseNumber(text);
    if ((number == 0 && text[0] && !(text[0] >= '0' && text[0] <= '9')) || Cvar_RefusedToServers(name)) {
        Cvar_RejectServerRequest(name, text);
        return;
    }
    Cvar_ApplyServerNumber(name, number);
}

// Records that are not overridable get these numbers as their text instead, and
// Cvar_ClearOverrides does not undo that.
void Cvar_CutsceneViewOverride() {
    Cvar_ApplyServerNumber("crosshair", 0);
    Cvar_ApplyServerNumber("fov", 90);
}

// One setting whose return to normal, as sent by a server, ends the overrides.
struct cutscene_row {
    const char *name;
    float normal;
};

// The 0.02 is narrowed from double just as Cvar_ParseNumber does, so the exact comparison with a
// parsed "0.02" holds.
constexpr cutscene_row cutscene_table[] = {
    {"cl_bob", static_cast<float>(0.02)},
    {"crosshair", 1},
    {"fov", 206},
    {"r_drawviewmodel", 1},
    {"viewsize", 100},
};

// Returns 1 when the request has been dealt with and must not be applied. "viewsize 120" starts
// the view override yet returns 0, so the caller still applies it; "crosshair 1" clears the
// overrides and returns 1, leaving the user's own setting in force.
int Cvar_CutsceneOverride(const char *name, const char *text) {
    float number = Cvar_ParseNumber(text);
    if (std::strcmp(name, "viewsize") == 0 && number == 120) {
        Cvar_CutsceneViewOverride();
        return 0;
    }
    for (const cutscene_row &row : cutscene_table)
        if (std::strcmp(name, row.name) == 0 && (number == row.normal || number == 206)) {
            Cvar_ClearOverrides();
            return 1;
        }
    return 0;
}

// Clears every overridden record, not just those of the cutscene table. No callback runs, since
// the text never changed.
void Cvar_ClearOverrides() {
    for (cvar *variable = cvar_list; variable; variable = variable->next)
        if (variable->flags & CVAR_OVERRIDDEN) {
            variable->value = variable->user_value;
            variable->flags &= ~CVAR_OVERRIDDEN;
        }
}

int Cvar_AllowsServerOverride(const char *name) {
    const cvar *variable = Cvar_Lookup(name);
    return variable && (variable->flags & CVAR_OVERRIDABLE) ? 1 : 0;
}

// A line that names a variable: show it, or set it.
void Cvar_RunAsCommand(int from_server, cvar *variable, Core_LineTokens *args) {
    if (args->count == 1) {
        const bool secret = Cvar_IsSecretName(variable->name);
        // Secrets skip this branch because it prints the live value as a number, which no mask
        // covers.
        if ((variable->flags & CVAR_OVERRIDDEN) && variable->value != variable->user_value && !secret) {
            Con_WriteLine("\"%s\" is \"%g\" (altered!)", variable->name, static_cast<double>(variable->value));
            Con_WriteLine("user preference is \"%s\"", Cvar_ShownText(variable));
            return;
        }
        Con_Write("\"%s\" is \"%s\" ", variable->name, Cvar_ShownText(variable));
        if (std::strcmp(variable->text, variable->default_text) != 0)
            Con_WriteLine("[default: \"%s\"]", secret && variable->default_text[0] ? CVAR_MASK : variable->default_text);
        else
            Con_WriteLine("[default value]");
        if (console_hooks.verbose())
            Con_WriteLine("info: %s", variable->description ? variable->description : "");
        return;
    }
    // Only the first word after the name is used; further words are ignored.
    const char *text = args->items[1];
    if (from_server) {
        // A server's line tries the cutscene rules first, since a plain set would store the normal
        // value over the user's preference.
        if (!Cvar_CutsceneOverride(variable->name, text))
            Cvar_SetFromServer(variable->name, text);
        return;
    }
    Cvar_SetDirect(variable, text);
}

// Writes the text rather than the value, so a temporary override never reaches the file.
void Cvar_WriteArchived(FILE *file) {
    for (const cvar *variable = cvar_list; variable; variable = variable->next) {
        if (!(variable->flags & CVAR_ARCHIVE))
            continue;
        // A placeholder that was given no text is left out, so that an empty setting is not read
        // back later as a chosen one.
        if ((variable->flags & CVAR_COURTESY) && !variable->text[0])
            continue;
        std::fprintf(file, "%s ", variable->name);
        Host_WriteConfigText(file, variable->text);
        std::fputc('\n', file);
    }
}
