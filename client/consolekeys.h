// Client and user interface: the console's keys and chat line, and the centre messages it logs
#pragma once

#include "engine/completion.h"
#include "engine/lineedit.h"

struct Core_LineTokens;
struct command_row;

extern const command_row consolekey_commands[];  // owned by Con_Init

extern completion_state key_completion;  // the Tab cycle of the console line
extern undo_list key_undo;               // the console line's undo list

inline constexpr int CHAT_LIMIT = 44, CHAT_TEAM_LIMIT = 39;

void Con_ResetInputLine();
void Con_RecordCenterMessage(const char *text);

// One key for the console input line, or for the chat line.
void Key_ConsoleLineKey(int key);
void Key_ChatLineKey(int key);
// Leaves the chat line without sending; its text is emptied.
void Key_CloseChat();
void Key_ResetCompletion();
void Key_ClearUndo();
// Cursor and selection: mode 0 cursor 1, no selection; 1 cursor n; 2 cursor moved by n;
// 3 cursor and selection moved by n; 4 the first n characters selected.
void Key_PlaceLineCursor(int n, int mode);

void Con_MessageMode_f(Core_LineTokens *args);
void Con_MessageMode2_f(Core_LineTokens *args);
void Con_ToggleConsole_f(Core_LineTokens *args);
