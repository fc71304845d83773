// Client and user interface: the local server's client slots at start-up and the map command
#pragma once

struct Core_LineTokens;
struct command_row;

extern const command_row localserver_commands[];  // owned by Host_Init

// The slot block and player count from -dedicated and -listen, and the client's state to match.
void Host_InitClientSlots();
void Host_Map_f(Core_LineTokens *args);
