// Engine foundation: console-variable commands (listing, searching, explaining, stepping, slots)
#include <cstdlib>
#include <cstring>

#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"

constexpr int CVAR_VALUE_SLOTS = 10;
// Slots hold numbers, not texts, so a setting whose text is no number is saved as 0. They last
// until Cvar_Init clears them.
static float cvar_value_slots[CVAR_VALUE_SLOTS];

// Records that no module registered stay in cvar_list, so walks that list, reset or explain
// settings have to leave them out with this test.
static bool Cvar_IsPlaceholder(const cvar *variable) {
    return (variable->flags & CVAR_COURTESY) != 0;
}

// strtod reads the longest number at the start and ignores the rest: "12x" gives 12 and "abc"
// gives 0, without an error.
static float Cvar_ArgumentNumber(const char *text) {
    return static_cast<float>(std::strtod(text, nullptr));
}

// Without an amount the step is 1. With a setting at 2, "inc name 0.5" stores 2.5, and a negative
// amount lowers it.
static void Cvar_Inc_f(Core_LineTokens *args) {
    if (args->count != 2 && args->count != 3) {
        Con_WriteLine("inc <cvar> [amount] : increment cvar");
        return;
    }
    float amount = args->count == 3 ? Cvar_ArgumentNumber(args->items[2]) : 1.0f;
    Cvar_SetNumber(args->items[1], Cvar_GetNumber(args->items[1]) + amount);
}

static void Cvar_Dec_f(Core_LineTokens *args) {
    if (args->count != 2 && args->count != 3) {
        Con_WriteLine("dec <cvar> [amount] : decrement cvar");
        return;
    }
    float amount = args->count == 3 ? Cvar_ArgumentNumber(args->items[2]) : 1.0f;
    Cvar_SetNumber(args->items[1], Cvar_GetNumber(args->items[1]) - amount);
}

// Unlike inc and dec there is no default amount. A word that is not a number reads as 0, which
// turns any finite value into 0.
static void Cvar_Mul_f(Core_LineTokens *args) {
    if (args->count != 3) {
        Con_WriteLine("Usage: %s <cvar> [amount] : multiply cvar", args->items[0]);
        return;
    }
    Cvar_SetNumber(args->items[1], Cvar_GetNumber(args->items[1]) * Cvar_ArgumentNumber(args->items[2]));
}

// Any value other than 0 counts as on, so 0.5 goes to 0 and then to 1; the earlier 0.5 does not
// come back.
static void Cvar_Toggle_f(Core_LineTokens *args) {
    if (args->count != 2) {
        Con_WriteLine("toggle <cvar> : toggle cvar");
        return;
    }
    Cvar_SetNumber(args->items[1], Cvar_GetNumber(args->items[1]) != 0 ? 0.0f : 1.0f);
}

// Finds the current text in the list and stores the one after it, wrapping at the end. For "cycle
// name 0 1 2" the count is 5; text "2" matches at index 4, index 5 is past the end, so "0"
// follows.
static void Cvar_Cycle_f(Core_LineTokens *args) {
    if (args->count < 3) {
        Con_WriteLine("cycle <cvar> <value list>: cycle cvar through a list of values");
        return;
    }
    const cvar *variable = Cvar_Lookup(args->items[1]);
    const char *text = variable ? variable->text : "";
    // Stays the choice when the current text is not in the list. Texts are compared exactly, so
    // "1.0" does not match "1" and the cycle starts over.
    const char *next = args->items[2];
    // The first match wins, so the values should differ: in "0 1 0 2" the text "0" always leads to
    // "1" and "2" is never reached.
    for (int i = 2; i < args->count; i++)
        if (std::strcmp(text, args->items[i]) == 0) {
            next = i + 1 < args->count ? args->items[i + 1] : args->items[2];
            break;
        }
    Cvar_Set(args->items[1], next);
}

static void Cvar_ResetCvar_f(Core_LineTokens *args) {
    if (args->count != 2) {
        Con_WriteLine("reset <cvar> : reset cvar to default");
        return;
    }
    cvar *variable = Cvar_Lookup(args->items[1]);
    // A placeholder is answered like an unknown name, since no module has registered it.
    if (!variable || Cvar_IsPlaceholder(variable)) {
        Con_WriteLine("variable \"%s\" not found", args->items[1]);
        return;
    }
    Cvar_SetDirect(variable, variable->default_text);
}

// A mask of 0 takes every registered setting; otherwise one shared flag bit is enough. The next
// link is read after the setter returns, so the record must still be in the list by then.
static void Cvar_ResetMatching(int mask) {
    for (cvar *variable = cvar_list; variable; variable = variable->next)
        if (!Cvar_IsPlaceholder(variable) && (!mask || (variable->flags & mask)))
            Cvar_SetDirect(variable, variable->default_text);
}

static void Cvar_ResetAll_f(Core_LineTokens *) {
    Cvar_ResetMatching(0);
}

static void Cvar_ResetCfg_f(Core_LineTokens *) {
    Cvar_ResetMatching(CVAR_ARCHIVE);
}

// The checks shared by valsave and valload; the slot number, or -1 when the command stops here.
static int Cvar_SlotArgument(Core_LineTokens *args, bool loading) {
    // Typing the command alone is also the way to see what the slots hold, as the usage text is
    // followed by their contents.
    if (args->count != 3) {
        if (loading)
            Con_WriteLine("Usage: %s <cvar> <slotnum 0 to %d>  : Set cvar value from slot value", args->items[0],
                          CVAR_VALUE_SLOTS - 1);
        else
            Con_WriteLine("Usage: %s <cvar> <slotnum 0 to %d> : Save a cvar value to slot", args->items[0],
                          CVAR_VALUE_SLOTS - 1);
        for (int i = 0; i < CVAR_VALUE_SLOTS; i++)
            Con_WriteLine("Slot %2d: %g", i, static_cast<double>(cvar_value_slots[i]));
        return -1;
    }
    // Text without digits reads as slot 0, and a number too large for a long is held at the limit
    // of the type, which the range test refuses.
    long slot = std::strtol(args->items[2], nullptr, 10);
    // The test is made on the long, before the cast to int, so a large number cannot wrap round
    // into the valid range.
    if (slot < 0 || slot >= CVAR_VALUE_SLOTS) {
        Con_WriteLine("Slotnum is invalid %d, must be 0 to %d", static_cast<int>(slot), CVAR_VALUE_SLOTS - 1);
        return -1;
    }
    // Cvar_ValSave_f uses the result of its own lookup without a null test and relies on this
    // check.
    if (!Cvar_Lookup(args->items[1])) {
        Con_WriteLine("Cvar %s not found", args->items[1]);
        return -1;
    }
    return static_cast<int>(slot);
}

// Reads the record's text and not its value field, which may hold a temporary override; the slot
// gets the number that was really set.
static void Cvar_ValSave_f(Core_LineTokens *args) {
    int slot = Cvar_SlotArgument(args, false);
    if (slot >= 0)
        cvar_value_slots[slot] = Cvar_ArgumentNumber(Cvar_Lookup(args->items[1])->text);
}

// A slot that was never saved to holds 0, so loading it sets the variable to 0.
static void Cvar_ValLoad_f(Core_LineTokens *args) {
    int slot = Cvar_SlotArgument(args, true);
    if (slot >= 0)
        Cvar_SetNumber(args->items[1], cvar_value_slots[slot]);
}

// The optional prefix is matched with case. In the output "*" marks archived settings and "s"
// those with the server flag.
static void Cvar_CvarList_f(Core_LineTokens *args) {
    const char *prefix = args->count > 1 ? args->items[1] : nullptr;
    size_t length = prefix ? std::strlen(prefix) : 0;
    int count = 0;
    for (const cvar *variable = cvar_list; variable; variable = variable->next) {
        if (Cvar_IsPlaceholder(variable) || (prefix && std::strncmp(variable->name, prefix, length) != 0))
            continue;
        // The value comes from Cvar_ShownText so that a secret appears masked.
        Con_WriteQuietLine("%s%s %s \"%s\"", variable->flags & CVAR_ARCHIVE ? "*" : " ",
                           variable->flags & CVAR_SERVER ? "s" : " ", variable->name, Cvar_ShownText(variable));
        count++;
    }
    Con_WriteQuiet("%d cvars", count);
    if (prefix)
        Con_WriteQuiet(" beginning with \"%s\"", prefix);
    Con_WriteQuietNewLine();
}

// A bar of the console font's pieces: its left end, the middle, its right end at the last place.
static void Cvar_Bar(char *bar, int width) {
    // The last place is tested before the first, so width 1 gives just the right end and width 4
    // gives 29, 30, 30, 31. Width 0 leaves an empty string; the buffer needs width + 1 bytes.
    for (int i = 0; i < width; i++)
        bar[i] = i == width - 1 ? 31 : i == 0 ? 29 : 30;
    bar[width] = 0;
}

// Looks for the text anywhere in the name or description, without case. Only the description may
// be null.
static bool Cvar_Mentions(const char *name, const char *description, const char *text) {
    return String_FindCaseless(name, text) || (description && String_FindCaseless(description, text));
}

static void Cvar_Find_f(Core_LineTokens *args) {
    if (args->count != 2) {
        Con_WriteLine("Usage: %s <text> - find settings containing text in name or description", args->items[0]);
        Con_WriteLine("Type \"find all\" for everything");
        return;
    }
    constexpr int name_width = 20, value_width = 8;
    // The name and value columns with a space after each take 20 + 1 + 8 + 1 = 30 places, so a
    // console 80 wide leaves 49 for the help text.
    int help_width = console_state.width - 31;
    // 255 is the most that help_bar can hold beside its terminator. A negative width must not get
    // through: Cvar_Bar would write its terminator in front of the buffer.
    help_width = help_width < 0 ? 0 : help_width > 255 ? 255 : help_width;
    char name_bar[name_width + 1], value_bar[value_width + 1], help_bar[256];
    Cvar_Bar(name_bar, name_width);
    Cvar_Bar(value_bar, value_width);
    Cvar_Bar(help_bar, help_width);
    // Each column passes its width twice, as padding and as precision, so short texts are filled
    // up and long ones cut, and the columns stay aligned.
    Con_WriteQuietLine("%c\n%-*.*s %-*.*s %-*.*s", 2, name_width, name_width, "Name", value_width, value_width,
                       "Value", help_width, help_width, "Help");
    Con_WriteQuietLine("%s %s %s", name_bar, value_bar, help_bar);

    const char *text = args->items[1];
    bool all = String_EqualCaseless(text, "all");
    int count = 0;
    // Commands come first and settings after them, each in the order of its own list; both add to
    // the same count.
    for (const command_node *node = command_list; node; node = node->next)
        if (all || Cvar_Mentions(node->name, node->description, text)) {
            Con_WriteQuietLine("%-*.*s %-*.*s %-*.*s", name_width, name_width, node->name, value_width, value_width,
                               "command", help_width, help_width, node->description ? node->description : "");
            count++;
        }
    for (const cvar *variable = cvar_list; variable; variable = variable->next)
        if (!Cvar_IsPlaceholder(variable) && (all || Cvar_Mentions(variable->name, variable->description, text))) {
            Con_WriteQuietLine("%-*.*s %-*.*s %-*.*s", name_width, name_width, variable->name, value_width,
                               value_width, Cvar_ShownText(variable), help_width, help_width,
                               variable->description ? variable->description : "");
            count++;
        }
    Con_WriteQuietLine("\n%d matches related to \"%s\" -- type \"help <name>\" for full description.", count, text);
}

// Without a name the open_help hook is called with no test, so it must be set before this command
// can run.
void Cvar_Help_f(Core_LineTokens *args) {
    if (args->count == 1) {
        cmd_hooks.open_help();
        return;
    }
    if (args->count > 2) {
        Con_WriteLine("Usage: %s <text> - describe help for command or console variable.", args->items[0]);
        return;
    }
    const char *name = args->items[1];
    // Commands are tried first, so a setting that shares its name with a command is not described
    // here.
    if (const command_node *node = Cmd_FindCaseless(name)) {
        Con_Write("%cCommand:", 2);
        Con_WriteLine(" %s", node->description ? node->description : "");
        return;
    }
    for (const cvar *variable = cvar_list; variable; variable = variable->next)
        if (!Cvar_IsPlaceholder(variable) && String_EqualCaseless(variable->name, name)) {
            Con_Write("%cConsole variable:", 2);
            Con_WriteLine(" %s", variable->description ? variable->description : "");
            return;
        }
    Con_WriteLine("Command or console variable \"%s\" not found", name);
}

// The empty row ends the table, so new rows go above it.
const command_row cvar_commands[] = {
    {Cvar_Init, "cvarlist", Cvar_CvarList_f, "List of console variables."},
    {Cvar_Init, "find", Cvar_Find_f, "List of console variables containing text."},
    {Cvar_Init, "apropos", Host_Apropos_f, "List of console variables containing text."},
    {Cvar_Init, "cycle", Cvar_Cycle_f, "Cycle a console variable through a list of values."},
    {Cvar_Init, "dec", Cvar_Dec_f, "Decrease the value of a console variable."},
    {Cvar_Init, "resetall", Cvar_ResetAll_f, "Reset all console variables to default values."},
    {Cvar_Init, "resetcfg", Cvar_ResetCfg_f, "Reset all console variables that write to config.cfg to default value."},
    {Cvar_Init, "resetcvar", Cvar_ResetCvar_f, "Reset a console variable to default value."},
    {Cvar_Init, "toggle", Cvar_Toggle_f, "Toggle the value of a console variable between 0 and 1."},
    {Cvar_Init, "inc", Cvar_Inc_f, "Increase the value of a console variable."},
    {Cvar_Init, "valsave", Cvar_ValSave_f, "Save a floating point value of a console variable to a slot."},
    {Cvar_Init, "valload", Cvar_ValLoad_f, "Set console variable to value of saved slot."},
    {Cvar_Init, "mul", Cvar_Mul_f, "Multiply the console variable times a certain value.."},
    {},
};

// Must run before any setting is registered: the list head is simply cleared, which drops records
// already linked without freeing their texts.
void Cvar_Init() {
    cvar_list = nullptr;
    for (float &slot : cvar_value_slots)
        slot = 0;
    Cmd_RegisterModule(Cvar_Init);
}
