// Game simulation: the VM module's registration, its inspection commands and its settings
#include "game/vm/vmcommands.h"

#include <cctype>
#include <cstring>

#include "core/linetokens.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "game/vm/edict.h"
#include "game/vm/interpreter.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/vm/vmfixes.h"

// The records start with their default's number so that a record read before registration
// (or on a dedicated server, where some owners never register) reads as its default.
constexpr int RULE = CVAR_SERVER | CVAR_RULE;

// Every setting here names PR_Init as its owner, the same function pointer that the command rows
// carry and that PR_Init passes to Cmd_RegisterModule. A new setting also needs an entry in
// progs_cvars below and an extern line in the header.
cvar deathmatch = Cvar_Make(PR_Init, "deathmatch", "0", 0, "Deathmatch rules when not 0.");
cvar coop = Cvar_Make(PR_Init, "coop", "0", 0, "Cooperative rules when not 0.");
// RULE and Host_NoticeRuleChange go together: teamplay, fraglimit, timelimit and noexit have both,
// the other settings have neither. Giving a setting one without the other would break that
// pairing.
cvar teamplay = Cvar_Make(PR_Init, "teamplay", "0", RULE, "Team rules when not 0.", Host_NoticeRuleChange);
cvar skill = Cvar_Make(PR_Init, "skill", "1", 0, "Difficulty, 0 to 3, taken when a map is spawned.");
cvar fraglimit = Cvar_Make(PR_Init, "fraglimit", "0", RULE, "Frags that end a deathmatch level.",
                           Host_NoticeRuleChange);
cvar timelimit = Cvar_Make(PR_Init, "timelimit", "0", RULE, "Minutes that end a deathmatch level.",
                           Host_NoticeRuleChange);
cvar noexit = Cvar_Make(PR_Init, "noexit", "0", RULE, "Exits kill the player in deathmatch.", Host_NoticeRuleChange);
cvar samelevel = Cvar_Make(PR_Init, "samelevel", "0", 0, "Exits restart the same level.");
cvar nomonsters = Cvar_Make(PR_Init, "nomonsters", "0", 0, "Monsters are not spawned.");
cvar temp1 = Cvar_Make(PR_Init, "temp1", "0", 0, "Free for the game logic.");
cvar scratch1 = Cvar_Make(PR_Init, "scratch1", "0", 0, "Free for the game logic.");
cvar scratch2 = Cvar_Make(PR_Init, "scratch2", "0", 0, "Free for the game logic.");
cvar scratch3 = Cvar_Make(PR_Init, "scratch3", "0", 0, "Free for the game logic.");
cvar scratch4 = Cvar_Make(PR_Init, "scratch4", "0", 0, "Free for the game logic.");
cvar gamecfg = Cvar_Make(PR_Init, "gamecfg", "0", 0, "Free for the game logic.");
cvar saved1 = Cvar_Make(PR_Init, "saved1", "0", CVAR_ARCHIVE, "Free for the game logic, kept in config.cfg.");
cvar saved2 = Cvar_Make(PR_Init, "saved2", "0", CVAR_ARCHIVE, "Free for the game logic, kept in config.cfg.");
cvar saved3 = Cvar_Make(PR_Init, "saved3", "0", CVAR_ARCHIVE, "Free for the game logic, kept in config.cfg.");
cvar saved4 = Cvar_Make(PR_Init, "saved4", "0", CVAR_ARCHIVE, "Free for the game logic, kept in config.cfg.");
cvar savedgamecfg = Cvar_Make(PR_Init, "savedgamecfg", "0", CVAR_ARCHIVE,
                              "Free for the game logic, kept in config.cfg.");
// The coop hooks are chosen when a program is loaded, and only if this setting and coop are both
// nonzero at that moment. Changing it later does not alter the chosen functions until the next
// PR_DecideFixes.
cvar sv_coop_enhancements = Cvar_Make(PR_Init, "sv_coop_enhancements", "1", 0,
                                      "Coop helpers: kill credit for monsters, spawn protection, keys that stay for "
                                      "others.");
cvar sv_gameplayfix_fish_count_bug_override = Cvar_Make(PR_Init, "sv_gameplayfix_fish_count_bug_override", "1", 0,
                                                        "Correct the monster count of levels whose fish count "
                                                        "themselves twice.");
// A program that handles impulse 12 itself is overridden only from 2 upward. One that lacks it is
// left alone at 0, checked against the exception list below 2, and overridden without looking at
// the list at 2.
cvar sv_gameplayfix_no_impulse12_override = Cvar_Make(PR_Init, "sv_gameplayfix_no_impulse12_override", "1", 0,
                                                      "Previous-weapon command (impulse 12) by the engine: 0 never, "
                                                      "1 when the game lacks it, 2 always.");
// Used through its text, not its number, and consulted only when the program lacks impulse 12 and
// the override setting is neither 0 nor at least 2.
cvar sv_gameplayfix_no_impulse12_exceptions = Cvar_Make(PR_Init, "sv_gameplayfix_no_impulse12_exceptions", "arena", 0,
                                                        "Game folders, separated by commas, that keep their own "
                                                        "impulse 12.");
cvar sv_gameplayfix_flush_alias_exceptions = Cvar_Make(PR_Init, "sv_gameplayfix_flush_alias_exceptions", "osmund", 0,
                                                       "Modifications whose server-made aliases survive a disconnect.");

// The header declares this array without a size, so other files cannot take its length; the null
// pointer at the end marks where to stop and has to stay last. Being const, the array is visible
// outside this file only because the header declares it extern first.
cvar *const progs_cvars[] = {
    &deathmatch, &coop, &teamplay, &skill, &fraglimit, &timelimit, &noexit, &samelevel, &nomonsters,
    &temp1, &scratch1, &scratch2, &scratch3, &scratch4, &gamecfg,
    &saved1, &saved2, &saved3, &saved4, &savedgamecfg,
    &sv_coop_enhancements, &sv_gameplayfix_fish_count_bug_override, &sv_gameplayfix_no_impulse12_override,
    &sv_gameplayfix_no_impulse12_exceptions, &sv_gameplayfix_flush_alias_exceptions,
    nullptr,
};

// The empty row closes the table in the same way as the null pointer closes progs_cvars, so new
// rows go above it. Each row repeats PR_Init as its owner.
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

// PR_Init serves as both the start routine and the key of its module: it hands its own address to
// Cmd_RegisterModule, and that address is the owner in the rows and settings above.
void PR_Init() {
    pr_entity_printer = ED_PrintOrFree;
    Cmd_RegisterModule(PR_Init);
}

// Runs any game function, so only the server's own console may use it: a client's line (one
// relayed by a connected player) is refused, and a listen server runs it for its local player.
void PR_Exec_f(Core_LineTokens *args) {
    // Exactly one argument is accepted, and an empty one is refused here as well, so the lookup
    // below gets a name of at least one character.
    if (args->count != 2 || !args->items[1][0]) {
        Con_WriteLine("Usage: %s <function name>", args->items[0]);
        return;
    }
    if (command_source != COMMAND_SOURCE_LOCAL) {
        Con_WriteLine("bcexec runs only from the server's own console");
        return;
    }
    // The lookup, the globals and the execution below all work on the loaded program, so this test
    // has to come before them.
    if (!sv.active) {
        Con_WriteLine("Not running local game");
        return;
    }
    if (developer.value == 0) {
        Con_WriteLine("Only available in developer mode");
        return;
    }
    const progs_function *function = PR_LookupFunction(args->items[1]);
    if (!function) {
        Con_WriteLine("bad function");
        return;
    }
    // Slot 0 is taken as the local player only on a server that is not dedicated and has at least
    // one slot allocated. Its entity may still be null, which the next lines allow for.
    const client_slot *local = !is_dedicated_server && svs.clients && svs.slot_count > 0 ? &svs.clients[0] : nullptr;
    const edict *player = local ? local->entity : nullptr;
    // Game functions find their subject in the global self, so it is set before the call. Without
    // a local player it becomes handle 0, which is entity number 0 and no client, since clients
    // are numbered from 1.
    PR_Globals()->self = player ? ED_ToHandle(player) : 0;
    // The interpreter takes an index, not a pointer. The subtraction gives it because the function
    // lies inside progs.functions: the entry at progs.functions + 42 yields 42.
    PR_ExecuteProgram(static_cast<int>(function - progs.functions));
}

void PR_Funcs_f(Core_LineTokens *args) {
    if (!sv.active) {
        Con_WriteLine("No active server");
        return;
    }
    // Both words are compared exactly, case included, so "ALL" selects neither mode and gives the
    // default listing of capitalised names.
    const bool all = std::strcmp(args->items[1], "all") == 0;
    const bool classnames = std::strcmp(args->items[1], "classnames") == 0;
    Con_WriteLine("BrintC Functions:");
    for (int i = 0; i < progs.num_functions; i++) {
        const char *name = PR_GetString(progs.functions[i].name);
        if (all) {
            Con_WriteLine("%05i: %s", i, name);
        } else if (classnames) {
            // The prefix lengths 8 and 5 leave out the terminating zero, so any ending matches:
            // "item_key" passes, "items" does not. The cast to unsigned char is needed because the
            // ctype functions are undefined for negative char values.
            if (std::islower(static_cast<unsigned char>(name[0])) &&
                (std::strncmp(name, "monster_", 8) == 0 || std::strncmp(name, "item_", 5) == 0))
                Con_WriteLine("%s", name);
        } else if (std::isupper(static_cast<unsigned char>(name[0]))) {
            // The number is the index into progs.functions, padded to five digits, so function 42
            // prints as 00042. An empty name starts with the terminating zero, which is not upper
            // case, and so shows up only under "all".
            Con_WriteLine("%05i: %s", i, name);
        }
    }
}
