// Engine foundation: the console input line's history file and undo
#pragma once

// Writes the console line history to history.txt.
void LineEdit_SaveHistory();
