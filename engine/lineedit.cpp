// Engine foundation: the console input line's history file and undo
#include "engine/lineedit.h"

void LineEdit_SaveHistory() {}
