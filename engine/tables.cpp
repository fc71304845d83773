// Engine foundation: every module's command table and variable records, in start-up order
#include "client/client.h"
#include "client/keys.h"
#include "client/menu.h"
#include "engine/cmd.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/pendingcvars.h"
#include "game/model.h"
#include "game/progs.h"
#include "game/vmcommands.h"
#include "engine/memory.h"
#include "game/server.h"
#include "sound/music.h"
#include "sound/sound.h"
#include "net/net.h"
#include "render/dspans.h"
#include "render/rsettings.h"
#include "render/video.h"

// Gathers the modules' command tables and variable tables into two lists, reached from outside
// through command_tables and cvar_tables. Each list ends in a null pointer instead of carrying a
// count, so a new table has to go before it.
static const command_row *const all_command_tables[] = {
    cmd_commands,
    cvar_commands,
    com_commands,
    con_commands,
    model_commands,
    net_commands,
    host_commands,
    key_commands,
    menu_commands,
    memory_commands,
    music_commands,
    progs_commands,
    server_commands,
    sound_commands,
    vid_commands,
    r_commands,
    nullptr,
};
const command_row *const *command_tables = all_command_tables;

// Every entry is itself a list of record pointers, so a reader walks two levels: the tables here,
// then the records of one table.
static cvar *const *const all_cvar_tables[] = {
    com_cvars,
    progs_cvars,
    host_cvars,
    model_cvars,
    net_cvars,
    server_cvars,
    client_cvars,
    sound_cvars,
    vid_cvars,
    r_cvars,
    d_cvars,
    pending_cvars,  // last: rows of modules not built yet
    nullptr,
};
cvar *const *const *cvar_tables = all_cvar_tables;
