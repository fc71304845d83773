// Game tests: maps made by the project's map maker, a game folder to load them from, and a clean model table
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "game/server/server.h"
#include "tests/game/server/manifest_json.h"
#include "tests/engine/gamefolders.h"
#include "tests/support/support.h"

// Runs the map maker with these arguments; the test fails when it does.
inline void RunMapMaker(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/mapmaker.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult result = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"}, 300);
    ASSERT_EQ(result.status, 0) << result.err;
}

inline Json ReadManifest(const std::string &path) {
    return Json::Parse(ReadWholeFile(path));
}

// The versions as the maker names its files.
inline const char *const map_versions[] = {"29", "30", "bsp2", "2psb"};

// The model table, the level record and the names of the server's and client's maps, emptied.
inline void ResetModelTable() {
    Mod_ForgetAll();
    level = {};
    sv = {};
    cl = {};
}

// A base folder with ul1/maps, the file system over it and a clean model table. Host_Error
// abandons what it interrupts by throwing, as in a running host.
class MapTest : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        SetCommandLine({"-heapsize", "65536", "-zone", "2048"});  // room for the large maps
        ResetEngineState();
        Memory_Init();
        std::filesystem::create_directories(base.file("ul1/maps"));
        Start({});
        Mod_Init();
        host_initialized = 1;
        developer.value = 1;
        external_vis.value = 1;
        external_ents.value = 1;
        TestConsole_Clear();
    }
    void TearDown() override {
        host_initialized = 0;
        GameFolderTest::TearDown();
    }
    // Copies a made file into ul1/maps.
    void Install(const std::string &made, const std::string &as = "") {
        std::filesystem::path from(made);
        std::filesystem::copy_file(from, base.file("ul1/maps/" + (as.empty() ? from.filename().string() : as)),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Makes the map the one the server is on, so that its .vis and .ent files count.
    static void MakeCurrentMap(const std::string &map) {
        String_Copy(sv.name, map.c_str(), sizeof(sv.name));
        String_Format(sv.model_name, sizeof(sv.model_name), "maps/%s.bsp", map.c_str());
    }
    // Loads maps/<map>.bsp; a Host_Error gives null, and the console holds its text.
    static model *Load(const std::string &map) {
        try {
            return Mod_LoadByName(("maps/" + map + ".bsp").c_str(), 1);
        } catch (const Host_AbortFrame &) {
            return nullptr;
        }
    }
    // The text of the Host_Error the load gave, or "(loaded)".
    static std::string LoadError(const std::string &map) {
        TestConsole_Clear();
        if (Load(map))
            return "(loaded)";
        return TestConsole_Text();
    }
};

// Maps made once for a whole test program: the sample maps of every version with their
// companion files and damaged copies, in a folder of their own.
inline const std::string &MadeMaps() {
    static std::unique_ptr<TempDir> folder;
    if (!folder) {
        folder = std::make_unique<TempDir>();
        for (const char *description : {"start", "hall"})
            RunMapMaker({std::string(PELL_SOURCE_DIR) + "/sample/maps/" + description + ".json", "-v", "all", "-o",
                         folder->path(), "--damage", "all"});
    }
    return folder->path();
}

// Writes a map description and makes it in the given version into folder (no version suffix).
inline void MakeMap(const std::string &folder, const std::string &name, const std::string &description,
                    const char *version = "29", std::vector<std::string> extra = {}) {
    std::string path = folder + "/" + name + ".json.in";
    WriteWholeFile(path, description);
    std::vector<std::string> arguments = {path, "-v", version, "--name", name, "-o", folder};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    RunMapMaker(arguments);
}

// A lump's place in a made map, from its manifest.
struct LumpPlace {
    int offset, length;
};
inline LumpPlace LumpOf(const Json &manifest, const char *lump) {
    return {manifest["lumps"][lump]["offset"].integer(), manifest["lumps"][lump]["length"].integer()};
}

// Little-endian fields of a map's bytes.
inline void PutInt32(std::string &data, size_t at, int32_t value) {
    for (int i = 0; i < 4; i++)
        data.at(at + i) = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}
inline int32_t GetInt32(const std::string &data, size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++)
        value |= static_cast<uint32_t>(static_cast<uint8_t>(data.at(at + i))) << (8 * i);
    return static_cast<int32_t>(value);
}
