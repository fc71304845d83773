// Client and user interface: key targets and the console input line
#include "client/keys.h"

int key_dest = KEY_GAME;
console_input_state console_input;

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

void Key_Init() {}
