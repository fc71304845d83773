// Benchmarks of the console line: tab completion over a large vocabulary, and key events dispatched
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <string>

#include "client/client.h"
#include "client/consolekeys.h"
#include "client/keys.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/completion.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/memory.h"

namespace {

constexpr int kNames = 2000;  // commands, variables and aliases in all
std::deque<std::string> names;
std::deque<cvar> variables;
cvar bench_keymap = Cvar_Make(nullptr, "in_keymap", "0", 0, "Key numbers only, as a program with in_keymap 0.");

// Memory and the command modules with about 700 commands, 650 variables and 650 aliases, all
// beginning "b_".
void StartVocabulary() {
    static bool started;
    if (started)
        return;
    started = true;
    Core_Init("Pell", nullptr, nullptr);
    static const char *arguments[] = {"", "-heapsize", "32768", "-zone", "8192"};
    COM_SetupArgs(5, arguments);
    Memory_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    std::string aliases;
    for (int i = 0; i < kNames; i++) {
        const std::string name = String_FormatTemp("b_%s_%04d", i % 3 == 0 ? "cmd" : i % 3 == 1 ? "var" : "alias", i);
        names.push_back(name);
        if (i % 3 == 0) {
            Cmd_AddCommand(names.back().c_str(), Cmd_NoOp_f, "Does nothing.");
        } else if (i % 3 == 1) {
            variables.push_back(Cvar_Make(nullptr, names.back().c_str(), "0", 0, "A variable."));
            Cvar_RegisterVariable(&variables.back());
        } else {
            aliases += "alias " + name + " noop\n";
        }
    }
    Cvar_RegisterVariable(&bench_keymap);
    Cbuf_AddText(aliases.c_str());
    Cbuf_Run();
    Key_Init();
}

// One first Tab: every candidate gathered, sorted and the first inserted.
void BM_CompleteFirstTab(benchmark::State &state) {
    StartVocabulary();
    const char *word = state.range(0) ? "b_" : "b_var_01";
    for (auto _ : state) {
        char text[256];
        String_Copy(text, word, sizeof(text));
        completion_state completion = {};
        benchmark::DoNotOptimize(Con_CompleteAtCursor(text, sizeof(text), static_cast<int>(std::strlen(text)), 1,
                                                      &completion, 0));
    }
}
BENCHMARK(BM_CompleteFirstTab)->Arg(1)->Arg(0);

// Tabs that cycle through the candidates of a cycle in progress.
void BM_CompleteCycle(benchmark::State &state) {
    StartVocabulary();
    char text[256] = "b_";
    completion_state completion = {};
    int cursor = 2;
    for (auto _ : state)
        cursor += Con_CompleteAtCursor(text, sizeof(text), cursor, 1, &completion, 0);
    benchmark::DoNotOptimize(cursor);
}
BENCHMARK(BM_CompleteCycle);

// Baseline: one walk of the three lists comparing each name with the word, the least any
// completion does.
void BM_BaselineScanNames(benchmark::State &state) {
    StartVocabulary();
    for (auto _ : state) {
        int found = 0;
        for (const cvar *v = cvar_list; v; v = v->next)
            found += std::strncmp(v->name, "b_", 2) == 0;
        for (const command_node *c = command_list; c; c = c->next)
            found += std::strncmp(c->name, "b_", 2) == 0;
        for (const alias_entry *a = alias_list; a; a = a->next)
            found += std::strncmp(a->name, "b_", 2) == 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_BaselineScanNames);

// A press and a release of a key bound to a "+" command, in the game.
void BM_KeyEventsToBindings(benchmark::State &state) {
    StartVocabulary();
    Key_StoreBinding('w', "+forward");
    key_dest = KEY_GAME;
    cls.signon = CLIENT_SIGNON_DONE;  // in a level: keys run their bindings
    for (auto _ : state) {
        Key_ReceiveInput('w', 1, 0);
        Key_ReceiveInput('w', 0, 0);
        if (command_buffer.current_size > COMMAND_BUFFER_SIZE / 2)
            command_buffer.current_size = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_KeyEventsToBindings);

// Characters typed into the console line and taken back; Enter would empty the undo list, so the
// list is emptied every 64 keys.
void BM_KeyEventsToConsoleLine(benchmark::State &state) {
    StartVocabulary();
    key_dest = KEY_CONSOLE;
    int keys = 0;
    for (auto _ : state) {
        Key_ReceiveInput('x', 1, 0);
        Key_ReceiveInput('x', 0, 0);
        Key_ReceiveInput(K_BACKSPACE, 1, 0);
        Key_ReceiveInput(K_BACKSPACE, 0, 0);
        if (++keys % 32 == 0)
            Key_ClearUndo();
    }
    key_dest = KEY_GAME;
    Key_ClearUndo();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_KeyEventsToConsoleLine);

// Baseline: the command lines a bound key's press and release queue, added directly.
void BM_BaselineQueueLines(benchmark::State &state) {
    StartVocabulary();
    for (auto _ : state) {
        Cbuf_AddLine("+forward 119");
        Cbuf_AddLine("-forward 119");
        if (command_buffer.current_size > COMMAND_BUFFER_SIZE / 2)
            command_buffer.current_size = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_BaselineQueueLines);

}  // namespace
