// Engine tests: starting the console over with a command line, in a game folder of its own
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "core/strings.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/host.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "game/server/server.h"
#include "tests/support/support.h"

inline void SetConsoleArguments(const std::vector<const char *> &arguments) {
    SetTestCommandLine(arguments);
}

// Puts the console and the settings it reads back as the test programs' entry left them.
inline void ResetConsole() {
    ResetEngineState();
    hn_remove_cr.value = 1;
    hn_dedicated_debrint.value = 1;
    con_logcenterprint.value = 1;
    SetConsoleArguments({});
}

// Starts memory and the console with the given switches; the game folder is a fresh folder.
inline void StartConsole(const std::string &game_folder, std::vector<const char *> switches) {
    std::vector<const char *> arguments = {"-heapsize", "2048", "-zone", "64"};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    SetConsoleArguments(arguments);
    ResetEngineState();
    Memory_Init();
    String_Copy(fs_game_folder, game_folder.c_str(), sizeof(fs_game_folder));
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    console_state = {};
    developer.value = 0;
    Con_Init();
    TestConsole_Clear();
}

class ConsoleTest : public testing::Test {
protected:
    void TearDown() override { ResetConsole(); }
    void Start(std::vector<const char *> switches = {}) { StartConsole(game.path(), switches); }
    std::string Log() const { return ReadWholeFile(console_state.log_path); }
    // The ring's line that lies back lines before the current one, trailing blanks removed.
    static std::string Line(int back) {
        const console_record &con = console_state;
        int row = (con.current_line - back) % con.total_lines;
        std::string text(reinterpret_cast<const char *>(con.text) + static_cast<size_t>(row) * con.width,
                         static_cast<size_t>(con.width));
        return text.erase(text.find_last_not_of(' ') + 1);
    }
    // The text as the alternate character set stores it.
    static std::string Alternate(std::string text) {
        for (char &c : text)
            c = static_cast<char>(c | 0x80);
        return text;
    }
    TempDir game;
};
