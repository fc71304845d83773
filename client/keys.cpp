// Client and user interface: key targets and the console input line
#include "client/keys.h"

#include "core/strings.h"
#include "engine/config.h"
#include "engine/cvar.h"

int key_dest = KEY_GAME;
console_input_state console_input;
key_binding_slot key_bindings[KEY_COUNT];

void Key_SetTarget(int target) {
    key_dest = target;
}

void Key_PlaceLineCursor(int mode, int) {
    if (mode == 0) {
        console_input.input_cursor = 1;
        console_input.input_selection = 0;
    }
}

void Key_ResetCompletion() {}

void Key_ClearUndo() {}

void Key_Init() {
    // Every line of the input ring starts with the prompt.
    for (char *line : console_input.input_lines)
        if (!line[0])
            String_Copy(line, "]", sizeof(console_input.input_lines[0]));
    console_input.input_cursor = 1;
}

// Until the key-name table lands only the printable keys have names.
static const char *Key_NameOf(int key) {
    static char single[2];
    if (key >= 33 && key <= 126) {
        single[0] = static_cast<char>(key);
        return single;
    }
    return "<UNKNOWN KEYNUM>";
}

void Key_SaveBindings(FILE *file) {
    const cvar *unbind_all = Cvar_Lookup("cfg_unbindall");
    if (unbind_all && unbind_all->value != 0)
        std::fputs("unbindall\n", file);
    for (int key = 0; key < KEY_COUNT; key++) {
        const char *binding = key_bindings[key].user;
        if (!binding || !binding[0])
            continue;
        std::fputs("bind ", file);
        Host_WriteConfigText(file, Key_NameOf(key));
        std::fputc(' ', file);
        Host_WriteConfigText(file, binding);
        std::fputc('\n', file);
    }
}
