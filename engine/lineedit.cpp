// Engine foundation: chat macros, the console input line's history file and undo
#include "engine/lineedit.h"

#include "core/strings.h"

// The input history is not kept yet; there is nothing to write.
void LineEdit_SaveHistory() {}

void LineEdit_ShutdownHistory() {
    LineEdit_SaveHistory();
}

const char *Chat_ExpandMacros(const char *text) {
    static char expanded[256];
    String_Copy(expanded, text, sizeof(expanded));
    return expanded;
}
