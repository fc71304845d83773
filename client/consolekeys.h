// Client and user interface: the console's keys and chat line, and the centre messages it logs
#pragma once

struct Core_LineTokens;
struct command_row;

extern const command_row consolekey_commands[];  // owned by Con_Init

void Con_ResetInputLine();
void Con_RecordCenterMessage(const char *text);

void Con_MessageMode_f(Core_LineTokens *args);
void Con_MessageMode2_f(Core_LineTokens *args);
void Con_ToggleConsole_f(Core_LineTokens *args);
