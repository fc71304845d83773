// Client and user interface: the map command, which starts the local server and connects to it
#pragma once

struct Core_LineTokens;
struct command_row;

extern const command_row localserver_commands[];  // owned by Host_Init

void Host_Map_f(Core_LineTokens *args);
