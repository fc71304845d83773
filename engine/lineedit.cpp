// Engine foundation: the console input line's history file and undo
#include "engine/lineedit.h"

// The input history is not kept yet; there is nothing to write.
void LineEdit_SaveHistory() {}

void LineEdit_ShutdownHistory() {
    LineEdit_SaveHistory();
}
