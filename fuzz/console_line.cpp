// Fuzz target: history.txt read into the console line, keys typed into it, and bindings written back
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/consolekeys.h"
#include "client/keys.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/lineedit.h"
#include "fuzz/fuzz_engine.h"

static std::string base;

// The line state every key must leave: a terminated line with its prompt, cursor and selection in it.
static void CheckLine() {
    const console_input_state &in = console_input;
    Fuzz_Check(in.input_edit_line >= 0 && in.input_edit_line < INPUT_LINES);
    const char *line = in.input_lines[in.input_edit_line];
    const size_t length = strnlen(line, INPUT_LINE_CHARS);
    Fuzz_Check(length < INPUT_LINE_CHARS && line[0] == ']');
    Fuzz_Check(in.input_cursor >= 1 && in.input_cursor <= static_cast<int>(length));
    const int other_end = in.input_cursor - in.input_selection;
    Fuzz_Check(other_end >= 1 && other_end <= static_cast<int>(length));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started;
    if (!started) {
        started = true;
        base = Fuzz_StartGameFolder("line");
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Key_Init();
    }
    // The input: history text, a 0 byte, then keys (two bytes each: modifiers and key).
    const uint8_t *split = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t history = split ? static_cast<size_t>(split - data) : size;
    if (FILE *file = std::fopen((base + "/history.txt").c_str(), "wb")) {
        std::fwrite(data, 1, history, file);
        std::fclose(file);
    }
    LineEdit_LoadHistory();
    Key_ClearUndo();
    Key_ResetCompletion();
    CheckLine();
    for (size_t i = history + 1; i + 1 < size; i += 2) {
        key_is_down[K_CTRL] = data[i] & 1;
        key_is_down[K_SHIFT] = (data[i] >> 1) & 1;
        Key_ConsoleLineKey(data[i + 1] | ((data[i] & 4) ? 128 : 0));
        CheckLine();
    }
    key_is_down[K_CTRL] = key_is_down[K_SHIFT] = 0;
    command_buffer.current_size = 0;

    // The edited text as a binding: written back, it is the same single command or left out.
    const std::string binding = console_input.input_lines[console_input.input_edit_line] + 1;
    Cbuf_AddText("unbindall\n");
    Cbuf_Run();
    Key_StoreBinding('k', binding.c_str());
    std::string saved;
    if (FILE *file = std::tmpfile()) {
        Key_SaveBindings(file);
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;)
            saved += static_cast<char>(c);
        std::fclose(file);
    }
    Cbuf_AddText("unbindall\n");
    Cbuf_Run();
    Cbuf_AddText(saved.c_str());
    Cbuf_Run();
    const char *back = Key_GetBinding('k');
    Fuzz_Check(!back || binding == back);
    Con_ResetInputLine();
    return 0;
}
