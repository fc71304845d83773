// Game simulation: the VM module's registration, its inspection commands and its settings
#include "game/vmcommands.h"

#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"

// The records start with their default's number so that a record read before registration
// (or on a dedicated server, where some owners never register) reads as its default.
#define VM_SETTING(name, text, flags, changed, description, number) \
    cvar name = {#name, text, CVAR_AVAILABLE_ALWAYS, flags, PR_Init, changed, description, number}

constexpr int RULE = CVAR_SERVER | CVAR_RULE;

VM_SETTING(deathmatch, "0", 0, nullptr, "Deathmatch rules when not 0.", 0);
VM_SETTING(coop, "0", 0, nullptr, "Cooperative rules when not 0.", 0);
VM_SETTING(teamplay, "0", RULE, Host_NoticeRuleChange, "Team rules when not 0.", 0);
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
VM_SETTING(sv_coop_enhancements, "1", 0, nullptr,
           "Coop helpers: kill credit for monsters, spawn protection, keys that stay for others.", 1);
VM_SETTING(sv_gameplayfix_fish_count_bug_override, "1", 0, nullptr,
           "Correct the monster count of levels whose fish count themselves twice.", 1);
VM_SETTING(sv_gameplayfix_no_impulse12_override, "1", 0, nullptr,
           "Previous-weapon command (impulse 12) by the engine: 0 never, 1 when the game lacks it, 2 always.", 1);
VM_SETTING(sv_gameplayfix_no_impulse12_exceptions, "arena", 0, nullptr,
           "Game folders, separated by commas, that keep their own impulse 12.", 0);
VM_SETTING(sv_gameplayfix_flush_alias_exceptions, "osmund", 0, nullptr,
           "Modifications whose server-made aliases survive a disconnect.", 0);

#undef VM_SETTING

cvar *const progs_cvars[] = {
    &deathmatch, &coop, &teamplay, &skill, &fraglimit, &timelimit, &noexit, &samelevel, &nomonsters,
    &temp1, &scratch1, &scratch2, &scratch3, &scratch4, &gamecfg,
    &saved1, &saved2, &saved3, &saved4, &savedgamecfg,
    &sv_coop_enhancements, &sv_gameplayfix_fish_count_bug_override, &sv_gameplayfix_no_impulse12_override,
    &sv_gameplayfix_no_impulse12_exceptions, &sv_gameplayfix_flush_alias_exceptions,
    nullptr,
};

void PR_Init() {
    Cmd_RegisterModule(PR_Init);
}
