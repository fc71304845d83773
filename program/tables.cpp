// Program: every module's command table, variable records and init, in start-up order
#include "program/program.h"

#include "archive/install.h"
#include "client/chase.h"
#include "client/client.h"
#include "client/consoledraw.h"
#include "client/consolekeys.h"
#include "client/demo.h"
#include "client/extensions.h"
#include "client/input.h"
#include "client/keys.h"
#include "client/localserver.h"
#include "client/menu.h"
#include "client/movecmd.h"
#include "client/overlays.h"
#include "client/screen.h"
#include "client/statusbar.h"
#include "client/view.h"
#include "engine/cmd.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filelists.h"
#include "engine/gamedir.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/parser.h"
#include "engine/placeholders.h"
#include "engine/showfile.h"
#include "engine/wad.h"
#include "game/models/model.h"
#include "game/server/playercmds.h"
#include "game/vm/progs.h"
#include "game/server/savegame.h"
#include "game/server/server.h"
#include "game/server/svclient.h"
#include "game/vm/vmcommands.h"
#include "net/datagram.h"
#include "net/net.h"
#include "net/rcon.h"
#include "net/serverlist.h"
#include "render/draw.h"
#include "render/dspans.h"
#include "render/ralias.h"
#include "render/render.h"
#include "render/rlight.h"
#include "render/rpart.h"
#include "render/rsettings.h"
#include "render/rsky.h"
#include "render/rsurf.h"
#include "render/video.h"
#include "sound/music.h"
#include "sound/osmund.h"
#include "sound/sound.h"

// Each entry is a table that ends itself with an empty row, and the null pointer ends the list. A
// new table has to go before it, as anything after it is never reached. Commands in a table left
// out of this list are not found through command_tables.
constexpr const command_row *all_command_tables[] = {
    cmd_commands,
    cvar_commands,
    com_commands,
    con_commands,
    consolekey_commands,
    model_commands,
    net_commands,
    datagram_commands,
    serverlist_commands,
    rcon_commands,
    svclient_commands,
    host_commands,
    localserver_commands,
    key_commands,
    input_commands,
    client_commands,
    sbar_commands,
    demo_commands,
    extension_commands,
    overlay_commands,
    osmund_commands,
    movecmd_commands,
    menu_commands,
    screen_commands,
    view_commands,
    chase_commands,
    memory_commands,
    music_commands,
    progs_commands,
    server_commands,
    sound_commands,
    install_commands,
    vid_commands,
    r_commands,
    particle_commands,
    sky_commands,
    savegame_commands,
    player_commands,
    gamedir_commands,
    lists_commands,
    showfile_commands,
    program_commands,
    nullptr,
};

// One level deeper than the commands: each entry is a list of pointers to variables, so the
// variables stay in their own modules and only their addresses are gathered here. The null pointer
// ends the list, and new lists go above the placeholders.
static cvar *const *const all_cvar_tables[] = {
    com_cvars,
    progs_cvars,
    host_cvars,
    model_cvars,
    net_cvars,
    server_cvars,
    client_cvars,
    sbar_cvars,
    demo_cvars,
    movecmd_cvars,
    input_cvars,
    consoledraw_cvars,
    screen_cvars,
    view_cvars,
    chase_cvars,
    sound_cvars,
    install_cvars,
    vid_cvars,
    r_cvars,
    r_light_cvars,
    r_surf_cvars,
    d_cvars,
    alias_cvars,
    placeholder_cvars,  // last: rows that no module of this build registers
    nullptr,
};

// The order matters. The command buffer, commands and variables come first because later inits
// build on them; video stands before input, drawing and the screen; and the courtesy variables are
// registered after every module has had its turn. ShutdownClient takes video, input, sound and
// music down in the reverse order. Unlike the two lists above, this one has no closing row, as its
// length is part of the array's type.
constexpr host_module_row program_modules[] = {
    {Cbuf_Init, 0},
    {Cmd_Init, 0},
    {Cvar_Init, 0},
    {COM_InitByteOrder, 0},
    {COM_Init, 0},
    {Con_Init, 0},
    {PR_Init, 0},
    {Host_InitModule, 0},
    {Host_InitClientSlots, 0},
    {W_LoadWadFile, 0},
    {Mod_Init, 0},
    {NET_Init, 0},
    {SV_Init, 1},
    {Key_Init, 0},
    {V_Init, 0},
    {Chase_Init, 0},
    {M_Init, 0},
    {Lists_Init, 0},
    {VID_ModuleInit, 0},
    {IN_Init, 0},
    {Draw_Init, 0},
    {SCR_Init, 0},
    {R_Init, 0},
    {S_Init, 0},
    {Music_Init, 0},
    {Sbar_Init, 0},
    {CL_Init, 0},
    {ShowFile_Init, 0},
    {Install_Init, 0},
    {Cvar_RegisterCourtesyVariables, 0},
};

// Stores references to arrays that live as long as the program, and copies no rows. It also writes
// to host_hooks, so Program_Install calls it after the defaults are saved, and it has to be done
// before start-up runs the modules.
void Program_InstallTables() {
    command_tables = all_command_tables;
    cvar_tables = all_cvar_tables;
    host_hooks.modules = program_modules;
}
