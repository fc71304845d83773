// Engine foundation: command buffer, commands, aliases and module registration
#pragma once

#include "core/common.h"
#include "core/linetokens.h"
#include "engine/message.h"

// A module's init routine; command rows and variable records name theirs as owner.
using module_init = void (*)();
using command_handler = void (*)(Core_LineTokens *args);

// One row of a module's static command table; a table ends with a row whose owner is null.
struct command_row {
    module_init owner;
    const char *name;
    command_handler handler;
    const char *description;
};

// A registered command: a low-hunk block, kept in one list sorted by name (plain byte order).
struct command_node {
    command_node *next;
    const char *name;  // the row's text, not copied
    command_handler handler;
    const char *description;
};

inline constexpr int ALIAS_NAME_CHARS = 32;

// An alias: a zone block; the newest is at the front of the list.
struct alias_entry {
    alias_entry *next;
    char name[ALIAS_NAME_CHARS];
    char *value;      // zone text, always ending with a newline
    int from_server;  // defined by text that a server stuffed
};

inline constexpr int COMMAND_BUFFER_SIZE = 0x40000;
inline constexpr int COMMAND_SOURCE_CLIENT = 0;  // a connected client's string command, run on the server
inline constexpr int COMMAND_SOURCE_LOCAL = 1;

// Alias expansions allowed in one run of the buffer; beyond it an alias that keeps expanding
// itself (without a wait) is cut off instead of hanging the frame.
inline constexpr int ALIAS_EXPANSION_LIMIT = 10000;
inline constexpr int EXEC_DEPTH_LIMIT = 32;  // scripts that exec scripts, within one run of the buffer

extern sizebuf command_buffer;
extern int command_wait;         // set by wait: ends the current run of the buffer
extern int command_source;       // COMMAND_SOURCE_LOCAL or COMMAND_SOURCE_CLIENT
extern int command_from_server;  // on between the byte-5 and byte-6 marker lines
extern command_node *command_list;
extern alias_entry *alias_list;

// Every module's command table, a null-terminated list in start-up order. The program points it
// at its list at start-up (the engine's own tables until then); tests point it at tables of their own.
extern const command_row *const *command_tables;

// What the command modules call in the layers above them; the program sets the record at start-up.
struct Cmd_Hooks {
    int (*relay_to_server)(Core_LineTokens *args);  // queues the line for the server; 0 when not connected
    void (*open_help)();                            // "help" alone opens the help screen
};
extern Cmd_Hooks cmd_hooks;
extern const Cmd_Hooks cmd_default_hooks;

// Set while the module player adds its commands after start-up.
extern int osm_active;
extern const command_row cmd_commands[];  // owned by Cmd_Init

void Cbuf_Init();
void Cbuf_AddText(const char *text);
void Cbuf_AddFormattedLine(const char *format, ...) PELL_PRINTF(1, 2);
void Cbuf_AddLine(const char *text);
void Cbuf_PrependLine(const char *text);
void Cbuf_Run();

// Text that a server stuffed, for the client's message parser. Bytes 5 and 6 are removed, so the
// text cannot forge the from-server marks, and the first text of a read is preceded by the byte-5
// line; *marked notes that. Cbuf_EndServerText closes the read with the byte-6 line.
void Cbuf_AddServerText(const char *text, int *marked);
void Cbuf_EndServerText(int *marked);

void Cmd_Init();
void Cmd_RegisterModule(module_init owner);
void Cmd_UnregisterModule(module_init owner);
void Cmd_AddCommand(const char *name, command_handler handler, const char *description);
void Cmd_RemoveCommand(const char *name);
int Cmd_IsCommand(const char *name);
const char *Cmd_CompleteName(const char *text);
command_node *Cmd_FindCaseless(const char *name);
alias_entry *Cmd_FindAliasCaseless(const char *name);
void Cmd_RunLine(const char *line, int source);
// Runs the line only when its first word names a registered command (no alias, no variable);
// 0 when it names none. The source is local again afterwards.
int Cmd_RunCommandOnly(const char *line, int source);
void Cmd_RelayToServer(Core_LineTokens *args);
void Cmd_RemoveServerAliases();
// Drops the commands, the aliases and the buffered text without freeing them, for a restart of
// memory: they lie in the hunk and zone that it replaces.
void Cmd_ForgetAll();

void Cmd_NoOp_f(Core_LineTokens *args);
