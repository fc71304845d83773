// Game tests: polygon models and sprites written by the project's makers into a game folder, loaded by name
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/host.h"
#include "game/models/model.h"
#include "tests/game/models/map_fixture.h"
#include "render/video.h"

// Runs a maker under tools/ with its arguments; an empty output means it failed.
inline std::string RunMaker(const std::string &tool, const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/" + tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult result = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"});
    EXPECT_EQ(result.status, 0) << tool << ": " << result.err;
    return result.out;
}

// The names of a maker's damage kinds, as --damage-kinds lists them.
inline std::vector<std::string> DamageKinds(const std::string &tool) {
    std::vector<std::string> kinds;
    const std::string listing = RunMaker(tool, {"--damage-kinds"});
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(at, end - at);
        if (!line.empty())
            kinds.push_back(line.substr(0, line.find(':')));
        at = end + 1;
    }
    return kinds;
}

// The game palette, as the maker of pictures writes it.
inline unsigned char *GamePalette() {
    static std::string palette;
    if (palette.empty()) {
        TempDir folder;
        RunMaker("pictures.py", {"palette", folder.file("palette.lmp")});
        palette = ReadWholeFile(folder.file("palette.lmp"));
    }
    EXPECT_EQ(palette.size(), 768u);
    return reinterpret_cast<unsigned char *>(palette.data());
}

// A base folder with an empty model table; files are made into ul1/progs/ and loaded by name.
class ModelFileTest : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        std::filesystem::create_directories(base.file("ul1/progs"));
        Start({});
        host_initialized = 1;  // a Host_Error now abandons the frame instead of stopping the program
        vid_frame.palette = GamePalette();
    }
    void TearDown() override {
        host_initialized = 0;
        vid_frame.palette = nullptr;
        GameFolderTest::TearDown();
    }

    // Makes progs/<name> with the maker and gives its manifest.
    Json Make(const std::string &tool, const std::string &name, std::vector<std::string> arguments) {
        const std::string path = base.file("ul1/progs/" + name);
        const std::string manifest = path + ".json";
        arguments.insert(arguments.begin(), path);
        arguments.insert(arguments.end(), {"--manifest", manifest});
        RunMaker(tool, arguments);
        return ReadManifest(manifest);
    }
    // Makes a damaged progs/<name>; there is no manifest for it.
    void MakeDamaged(const std::string &tool, const std::string &name, std::vector<std::string> arguments,
                     const std::string &damage) {
        arguments.insert(arguments.begin(), base.file("ul1/progs/" + name));
        arguments.insert(arguments.end(), {"--damage", damage});
        RunMaker(tool, arguments);
    }

    // Loads progs/<name>; the slot, or null after a Host_Error whose text goes into error.
    model *Load(const std::string &name, std::string *error = nullptr) {
        TestConsole_Clear();
        try {
            return Mod_LoadByName((std::string("progs/") + name).c_str(), 1);
        } catch (const Host_AbortFrame &) {
            if (error)
                *error = ErrorText();
            return nullptr;
        }
    }
    // The message of the last Host_Error on the console, without its line end.
    static std::string ErrorText() {
        const std::string text = TestConsole_Text();
        const size_t at = text.rfind("Host_Error: ");
        if (at == std::string::npos)
            return "(no Host_Error)";
        std::string message = text.substr(at + 12);
        return message.substr(0, message.find('\n'));
    }
};

// An expected error text with @ replaced by the file's name.
inline std::string WithName(std::string text, const std::string &name) {
    const size_t at = text.find('@');
    return at == std::string::npos ? text : text.replace(at, 1, name);
}

inline void ExpectVector(const float *got, const Json &want, const char *what) {
    for (int axis = 0; axis < 3; axis++)
        EXPECT_EQ(got[axis], want[axis].real()) << what << " axis " << axis;
}
