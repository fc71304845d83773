// Engine foundation: chat macros, the console input line's history file and undo
#pragma once

// Writes the console line history to history.txt.
void LineEdit_SaveHistory();
// The host's shut-down: the history is saved one last time.
void LineEdit_ShutdownHistory();

// A chat line with its macros expanded, in a static buffer.
const char *Chat_ExpandMacros(const char *text);
