// Engine foundation: the host commands that need no server or client (quit, version, the end of start-up)
#include "engine/cmdline.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/host.h"
#include "engine/sys.h"

// Ties four console commands to their handlers; an empty row closes the table. Quitting goes in a
// fixed order: the connection, the server, then the process. The command that ends start-up sets a
// flag, which later decides whether a changed setting is announced.
const command_row host_commands[] = {
    {Host_Init, "quit", Host_Quit_f, "Quit the game."},
    {Host_Init, "version", Host_Version_f, "Display the version."},
    {Host_Init, "_host_post_initialized", Host_PostInitialized_f, ""},
    {Host_Init, "sv_freezenonclients", Host_FreezeNonClients_f, ""},
    {},
};

void Host_ExitProgram() {
    host_hooks.close_connection();
    host_hooks.shutdown_server();
    System_ShutdownAndExit();
}

void Host_Quit_f(Core_LineTokens *) {
    // A quit sent by the server only gives a warning, so a server cannot close the player's game.
    if (command_from_server) {
        Con_WriteWarning("Server send us a \"quit\" command.  Ignoring ...");
        return;
    }
    Host_ExitProgram();
}

void Host_FreezeNonClients_f(Core_LineTokens *) {
    Con_WriteLine("Use 'freezeall' instead of sv_freezenonclients.  It is shorter.");
}

void Host_Version_f(Core_LineTokens *) {
    Host_PrintVersion(Con_WriteLine);
}

void Host_PostInitialized_f(Core_LineTokens *) {
    host_post_initialized = 1;
}

void Host_Apropos_f(Core_LineTokens *) {
    Con_WriteLine("Use 'find' instead of apropos.  It is shorter.");
}

void Host_NoticeChangeOnMapRestart(cvar *variable) {
    // Silent until start-up has ended, so settings applied while starting print nothing.
    if (host_post_initialized)
        Con_WriteLine("%s change takes effect on map restart/change.", variable->name);
}
