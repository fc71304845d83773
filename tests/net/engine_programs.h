// Network tests: engines started as programs on copies of the sample game, on loopback addresses
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.h"

// A client with a window on the tests' X server; the graphics driver's own leak at exit is not
// the engine's.
inline const std::vector<std::string> kWindowedClient = {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"};
inline const std::vector<std::string> kHeadless = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=dummy",
                                                   "SDL_AUDIODRIVER=dummy"};

// A copy of the sample game with a script of the given lines in its game folder.
struct GameCopy {
    GameCopy(const std::string &script_name, const std::vector<std::string> &lines) {
        std::filesystem::copy(std::string(PELL_BINARY_DIR) + "/sample", folder.path(),
                              std::filesystem::copy_options::recursive);
        std::string text;
        for (const std::string &line : lines)
            text += line + "\n";
        WriteWholeFile(folder.file("ul1/" + script_name), text);
    }
    // The console log of the engine that ran on the port.
    std::string Log(int port) const {
        return ReadWholeFile(folder.file("ul1/bconsole_port_" + std::to_string(port) + ".log"));
    }
    TempDir folder;
};

// Lines that let that many frames pass at 10 frames a second, then the others.
inline std::vector<std::string> Frames(int count, std::vector<std::string> then) {
    std::vector<std::string> lines(static_cast<size_t>(count), "wait");
    lines.insert(lines.end(), then.begin(), then.end());
    return lines;
}

// The engine's command line on the game copy, its sockets on the loopback addresses and the port.
inline std::vector<std::string> Engine(const GameCopy &game, int port, std::vector<std::string> rest) {
    std::vector<std::string> argv = {PELL_EXE, "-basedir", game.folder.path()};
    for (const std::string &word : LoopbackSwitches(port))
        argv.push_back(word);
    argv.insert(argv.end(), {"+host_maxfps", "10"});
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}
