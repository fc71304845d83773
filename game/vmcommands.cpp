// Game simulation: the VM module's registration, its inspection commands and its settings
#include "game/vmcommands.h"

#include <cctype>
#include <cstring>

#include "core/linetokens.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "game/edict.h"
#include "game/interpreter.h"
#include "game/progs.h"
#include "game/server.h"
#include "game/vmfixes.h"

// The records start with their default's number so that a record read before registration
// (or on a dedicated server, where some owners never register) reads as its default.
#define VM_SETTING(name, text, flags, changed, description, number) \
    cvar name = {#name, text, CVAR_AVAILABLE_ALWAYS, flags, PR_Init, changed, description, number}

// Used by teamplay, fraglimit, timelimit and noexit, which are also the settings that pass
// Host_NoticeRuleChange; the others pass nullptr as their change routine.
constexpr int RULE = CVAR_SERVER | CVAR_RULE;

// The macro turns the identifier into the setting's name, so renaming the variable also renames
// what is typed at the console. The owner is filled in as PR_Init for every setting.
VM_SETTING(deathmatch, "0", 0, nullptr, "Deathmatch rules when not 0.", 0);
VM_SETTING(coop, "0", 0, nullptr, "Cooperative rules when not 0.", 0);
VM_SETTING(teamplay, "0", RULE, Host_NoticeRuleChange, "Team rules when not 0.", 0);
// The default is written twice, as text and as a number, and the two have to agree: "1" here goes
// with the closing 1. A mismatch would make the record read differently before registration.
VM_SETTING(skill, "1", 0, nullptr, "Difficulty, 0 to 3, taken when a map is spawned.", 1);
VM_SETTING(fraglimit, "0", RULE, Host_NoticeRuleChange, "Frags that end a deathmatch level.", 0);
VM_SETTING(timelimit, "0", RULE, Host_NoticeRuleChange, "Minutes that end a deathmatch level.", 0);
VM_SETTING(noexit, "0", RULE, Host_NoticeRuleChange, "Exits kill the player in deathmatch.", 0);
VM_SETTING(samelevel, "0", 0, nullptr, "Exits restart the same level.", 0);
VM_SETTING(nomonsters, "0", 0, nullptr, "Monsters are not spawned.", 0);
VM_SETTING(temp1, "0", 0, nullptr, "Free for the game logic.", 0);
VM_SETTING(scratch1, "0", 0, nullptr, "Free for the game logic.", 0);
VM_SETTING(scratch2, "0", 0, nullptr, "Free for the game logic.", 0);
VM_SETTING(scratch3, "0", 0, nullptr, "Free for the game logic.", 0);
VM_SETTING(scratch4, "0", 0, nullptr, "Free for the game logic.", 0);
VM_SETTING(gamecfg, "0", 0, nullptr, "Free for the game logic.", 0);
VM_SETTING(saved1, "0", CVAR_ARCHIVE, nullptr, "Free for the game logic, kept in config.cfg.", 0);
VM_SETTING(saved2, "0", CVAR_ARCHIVE, nullptr, "Free for the game logic, kept in config.cfg.", 0);
VM_SETTING(saved3, "0", CVAR_ARCHIVE, nullptr, "Free for the game logic, kept in config.cfg.", 0);
VM_SETTING(saved4, "0", CVAR_ARCHIVE, nullptr, "Free for the game logic, kept in config.cfg.", 0);
VM_SETTING(savedgamecfg, "0", CVAR_ARCHIVE, nullptr, "Free for the game logic, kept in config.cfg.", 0);
// On by default, so the closing number is 1 to match the text, as in the next two settings.
VM_SETTING(sv_coop_enhancements, "1", 0, nullptr,
           "Coop helpers: kill credit for monsters, spawn protection, keys that stay for others.", 1);
VM_SETTING(sv_gameplayfix_fish_count_bug_override, "1", 0, nullptr,
           "Correct the monster count of levels whose fish count themselves twice.", 1);
VM_SETTING(sv_gameplayfix_no_impulse12_override, "1", 0, nullptr,
           "Previous-weapon command (impulse 12) by the engine: 0 never, 1 when the game lacks it, 2 always.", 1);
// The default is a word rather than a number, so the closing number is simply 0; the setting's
// content is in its text.
VM_SETTING(sv_gameplayfix_no_impulse12_exceptions, "arena", 0, nullptr,
           "Game folders, separated by commas, that keep their own impulse 12.", 0);
VM_SETTING(sv_gameplayfix_flush_alias_exceptions, "osmund", 0, nullptr,
           "Modifications whose server-made aliases survive a disconnect.", 0);

#undef VM_SETTING

// Written by hand, not produced by VM_SETTING, so a setting added above has to be entered here
// too. The null pointer stays last as the end mark for readers that know no length.
cvar *const progs_cvars[] = {
    &deathmatch, &coop, &teamplay, &skill, &fraglimit, &timelimit, &noexit, &samelevel, &nomonsters,
    &temp1, &scratch1, &scratch2, &scratch3, &scratch4, &gamecfg,
    &saved1, &saved2, &saved3, &saved4, &savedgamecfg,
    &sv_coop_enhancements, &sv_gameplayfix_fish_count_bug_override, &sv_gameplayfix_no_impulse12_override,
    &sv_gameplayfix_no_impulse12_exceptions, &sv_gameplayfix_flush_alias_exceptions,
    nullptr,
};

// Each row gives the owner, the typed name, the handler and the help text. The handlers for bcexec
// and bcfuncs are defined below; the empty row ends the table.
const command_row progs_commands[] = {
    {PR_Init, "bcexec", PR_Exec_f, "Execute a BC function directly."},
    {PR_Init, "bcfuncs", PR_Funcs_f, "List BC functions."},
    {PR_Init, "edict", ED_Edict_f, "Display information about a game entity."},
    {PR_Init, "edictcount", ED_EdictCount_f, "Display the number of entities on the map."},
    {PR_Init, "edicts", ED_PrintAll, "Display information about all of the entities on the map."},
    {PR_Init, "profile", PR_Profile_f,
     "Display information about the amount of CPU cycles spend on processing game information."},
    {},
};

// The fix hooks and the entity printer are put in place before the module's commands are
// registered, so a command that reaches either one finds it set.
void PR_Init() {
    PR_InstallFixHooks();
    pr_entity_printer = ED_PrintOrFree;
    Cmd_RegisterModule(PR_Init);
}

// Runs any game function, so only the server's own console may use it: a client's line (one
// relayed by a connected player) is refused, and a listen server runs it for its local player.
void PR_Exec_f(Core_LineTokens *args) {
    // The count includes the command's own name, so 2 means one argument. On failure the usage
    // line repeats the name as it was typed, from item 0.
    if (args->count != 2 || !args->items[1][0]) {
        Con_WriteLine("Usage: %s <function name>", args->items[0]);
        return;
    }
    if (command_source != COMMAND_SOURCE_LOCAL) {
        Con_WriteLine("bcexec runs only from the server's own console");
        return;
    }
    // Keeps the function lookup and the write to the globals from running when no game is active.
    if (!sv.active) {
        Con_WriteLine("Not running local game");
        return;
    }
    if (developer.value == 0) {
        Con_WriteLine("Only available in developer mode");
        return;
    }
    // The lookup returns null for an unknown name, and that has to be caught before the
    // subtraction below, which needs a pointer into progs.functions.
    const progs_function *function = PR_LookupFunction(args->items[1]);
    if (!function) {
        Con_WriteLine("bad function");
        return;
    }
    // The tests run from left to right, so the address of slot 0 is formed only once the array is
    // known to exist and to hold a slot.
    const client_slot *local = !is_dedicated_server && svs.clients && svs.slot_count > 0 ? &svs.clients[0] : nullptr;
    const edict *player = local ? local->entity : nullptr;
    // Set before the program runs, because game code reads its subject from this global. Handle 0
    // is used when there is no local player, for example on a dedicated server.
    PR_Globals()->self = player ? ED_ToHandle(player) : 0;
    // PR_ExecuteProgram identifies functions by index: the pointer to the eleventh entry minus the
    // start of the array gives 10.
    PR_ExecuteProgram(static_cast<int>(function - progs.functions));
}

// Walks the whole function table in index order and prints by one of three filters: every
// function, class names of monsters and items, or names that begin with a capital.
void PR_Funcs_f(Core_LineTokens *args) {
    if (!sv.active) {
        Con_WriteLine("No active server");
        return;
    }
    const bool all = std::strcmp(args->items[1], "all") == 0;
    // At most one of the two flags can be true, since the same argument is compared with two
    // different words.
    const bool classnames = std::strcmp(args->items[1], "classnames") == 0;
    Con_WriteLine("BrintC Functions:");
    for (int i = 0; i < progs.num_functions; i++) {
        const char *name = PR_GetString(progs.functions[i].name);
        if (all) {
            Con_WriteLine("%05i: %s", i, name);
        } else if (classnames) {
            // Of these, only names that begin with "monster_" or "item_" are printed, and without
            // their index, so the output is a plain list of names.
            if (std::islower(static_cast<unsigned char>(name[0])) &&
                (std::strncmp(name, "monster_", 8) == 0 || std::strncmp(name, "item_", 5) == 0))
                Con_WriteLine("%s", name);
        } else if (std::isupper(static_cast<unsigned char>(name[0]))) {
            // The printed number is the index that PR_Exec_f works out for the same function;
            // index 7 appears as 00007.
            Con_WriteLine("%05i: %s", i, name);
        }
    }
}
