// Client and user interface: input from the window system
#include "client/input.h"

#include <SDL.h>

#include <cstring>

#include "client/consolekeys.h"
#include "client/keys.h"
#include "core/clock.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/sys.h"

int in_initialised;

void IN_Shutdown() {
    in_initialised = 0;
}

// The least road from the keyboard to the console input line: typed text goes in at the
// cursor, Backspace takes the character before it, Enter runs the line.
static void TypeText(const char *text) {
    char *line = console_input.input_lines[console_input.input_edit_line];
    for (; *text; text++) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c < 32 || c > 126)
            continue;  // the console font has no glyphs for other text
        const size_t length = std::strlen(line);
        int &cursor = console_input.input_cursor;
        if (length + 1 >= sizeof(console_input.input_lines[0]) || cursor < 1 || static_cast<size_t>(cursor) > length)
            return;
        std::memmove(line + cursor + 1, line + cursor, length - static_cast<size_t>(cursor) + 1);
        line[cursor++] = static_cast<char>(c);
    }
}

static void PressKey(SDL_Keycode key) {
    char *line = console_input.input_lines[console_input.input_edit_line];
    int &cursor = console_input.input_cursor;
    if (key == SDLK_BACKSPACE && cursor > 1 && static_cast<size_t>(cursor) <= std::strlen(line)) {
        std::memmove(line + cursor - 1, line + cursor, std::strlen(line + cursor) + 1);
        cursor--;
    } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
        Cbuf_AddText(line + 1);
        Cbuf_AddText("\n");
        Con_WriteLine("%s", line);
        Con_ResetInputLine();
    }
}

int IN_TranslateEvent(const SDL_Event *event) {
    if (event->type == SDL_TEXTINPUT) {
        TypeText(event->text.text);
        return 1;
    }
    if (event->type == SDL_KEYDOWN) {
        PressKey(event->key.keysym.sym);
        return 1;
    }
    return 0;
}

void IN_ProcessEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event))
        if (System_HandleEvent(&event))
            System_ShutdownAndExit();
    Time_Sleep(1);
}

void IN_Init() {}

void IN_Frame() {}
