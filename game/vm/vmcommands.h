// Game simulation: the VM module's registration, its inspection commands and its settings
#pragma once

struct Core_LineTokens;
struct command_row;
struct cvar;

// Game rules the server and the game logic read (owner PR_Init).
extern cvar deathmatch, coop, teamplay, skill, fraglimit, timelimit, noexit, samelevel, nomonsters;
// Free for the game logic; the saved ones are archived.
extern cvar temp1, scratch1, scratch2, scratch3, scratch4, gamecfg;
extern cvar saved1, saved2, saved3, saved4, savedgamecfg;
// Switches of the compatibility fixes.
extern cvar sv_coop_enhancements;
extern cvar sv_gameplayfix_fish_count_bug_override;
extern cvar sv_gameplayfix_no_impulse12_override;
extern cvar sv_gameplayfix_no_impulse12_exceptions;  // comma list of game folders
extern cvar sv_gameplayfix_flush_alias_exceptions;   // read by the client's disconnect
extern cvar *const progs_cvars[];
extern const command_row progs_commands[];

void PR_Init();

void PR_Exec_f(Core_LineTokens *args);
void PR_Funcs_f(Core_LineTokens *args);
