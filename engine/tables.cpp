// Engine foundation: every module's command table and variable records, in start-up order
#include "client/menu.h"
#include "engine/cmd.h"
#include "engine/cvar.h"

static const command_row *const all_command_tables[] = {
    cmd_commands,
    cvar_commands,
    menu_commands,
    nullptr,
};
const command_row *const *command_tables = all_command_tables;

static cvar *const *const all_cvar_tables[] = {
    nullptr,
};
cvar *const *const *cvar_tables = all_cvar_tables;
