// Game tests: a game folder with the spawn tests' program, maps and models, and a host around the server
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "core/linetokens.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "game/vm/edict.h"
#include "game/vm/interpreter.h"
#include "game/vm/progs.h"
#include "game/server/protocol.h"
#include "game/server/server.h"
#include "game/server/spawn.h"
#include "game/vm/vmcommands.h"
#include "tests/game/models/map_fixture.h"
#include "tests/game/server/message_decoder.h"
#include "net/net.h"

// The spawn tests' room: a door (brush model *1), a player start, a translucent torch, a lamp
// with a frame beyond a byte, a thing without a model and an entity of no class the program
// knows.
inline constexpr const char *kSpawnRoom = R"({
  "name": "spawnroom",
  "bounds": [[-64, -64, -64], [576, 576, 256]],
  "boxes": [{"min": [-64, -64, -64], "max": [576, 576, 0], "texture": "floor"}],
  "models": [{"entity": {"classname": "func_door", "modelindex": 2},
              "boxes": [{"min": [100, 100, 0], "max": [164, 116, 128], "texture": "door"}]}],
  "entities": [
    {"classname": "worldspawn", "message": "Spawn Room", "sounds": 7},
    {"classname": "info_player_start", "origin": [64, 64, 24], "angle": 90},
    {"classname": "light_torch", "origin": [200, 200, 64], "angle": 45, "model": "progs/torch.mdl",
     "modelindex": 4, "frame": 2, "skin": 1, "alpha": 0.5},
    {"classname": "lamp", "origin": [300, 300, 64], "model": "progs/player.mdl", "modelindex": 3,
     "frame": 300},
    {"classname": "info_thing", "origin": [10, 10, 10]},
    {"classname": "no_such_class"}
  ]
})";

// A map whose world has 257 brush models, one past what protocol 15 can name.
inline std::string ManyModelsDescription() {
    std::string models;
    for (int i = 0; i < 256; i++)
        models += std::string(i ? "," : "") + "{\"entity\": {\"classname\": \"func_wall\"}, \"boxes\": [{\"min\": [" +
                  std::to_string(i * 8) + ", 0, 0], \"max\": [" + std::to_string(i * 8 + 4) +
                  ", 4, 4], \"texture\": \"wall\"}]}";
    return R"({"name": "many", "bounds": [[-16, -16, -16], [2064, 80, 128]],
               "boxes": [{"min": [-16, -16, -16], "max": [2064, 80, 0], "texture": "floor"}],
               "models": [)" +
           models + "]}";
}

// The files of the spawn tests' game folder, made once for the whole test program.
struct SpawnGameFiles {
    std::vector<std::pair<std::string, std::string>> files;  // path in ul1, made file
};

inline void RunModelMaker(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/aliasmodel.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult result = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"});
    ASSERT_EQ(result.status, 0) << result.err;
}

inline const SpawnGameFiles &MadeSpawnGame() {
    static std::unique_ptr<TempDir> folder;
    static SpawnGameFiles made;
    if (folder)
        return made;
    folder = std::make_unique<TempDir>();
    const std::string out = folder->path();
    MakeMap(out, "spawnroom", kSpawnRoom, "29", {"--no-extras"});
    MakeMap(out, "many", ManyModelsDescription(), "29", {"--no-extras"});
    RunModelMaker({folder->file("player.mdl"), "--skins", "1", "--frames", "1"});
    RunModelMaker({folder->file("torch.mdl"), "--skins", "1", "--frames", "1,1,1"});
    ProcessResult assembled =
        RunProcess({"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/progsasm.py", folder->file("progs.dat"),
                    std::string(PELL_SOURCE_DIR) + "/tests/game/spawn.pas"},
                   {"PYTHONDONTWRITEBYTECODE=1"});
    EXPECT_EQ(assembled.status, 0) << assembled.err;
    made.files = {{"maps/spawnroom.bsp", folder->file("spawnroom.bsp")},
                  {"maps/many.bsp", folder->file("many.bsp")},
                  {"progs/player.mdl", folder->file("player.mdl")},
                  {"progs/torch.mdl", folder->file("torch.mdl")},
                  {"progs.dat", folder->file("progs.dat")}};
    return made;
}

// The text of the recoverable error that the body raised, "(no error)" when it returned.
template <typename Body>
std::string SpawnErrorOf(Body body) {
    TestConsole_Clear();
    try {
        body();
    } catch (const Host_AbortFrame &) {
        const std::string printed = TestConsole_Text();
        const size_t at = printed.rfind("Host_Error: ");
        if (at == std::string::npos)
            return "(error without its line)";
        const size_t end = printed.find('\n', at);
        return printed.substr(at + 12, end == std::string::npos ? end : end - at - 12);
    }
    return "(no error)";
}

// A host with a hunk large enough for 8192 entities, the game folder over the made files, the
// client slots, and no network: Spawn runs the server's spawn and reports whether a map runs.
class SpawnTest : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        SetCommandLine({"-heapsize", "98304", "-zone", "2048"});
        ResetEngineState();  // the folder fixture's state lay in the hunk about to be replaced
        Memory_Init();
        for (const auto &[name, made] : GameFiles()) {
            const std::filesystem::path target = base.file("ul1/" + name);
            std::filesystem::create_directories(target.parent_path());
            std::filesystem::copy_file(made, target, std::filesystem::copy_options::overwrite_existing);
        }
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Start({});
        Cmd_RegisterModule(PR_Init);  // the settings the spawn reads, as the host's start-up registers them
        Cmd_RegisterModule(SV_Init);
        ResetModelTable();
        progs = {};
        PR_ResetInterpreter();
        pr_entity_printer = ED_PrintOrFree;

        svs = server_persist{};
        svs.clients = static_cast<client_slot *>(Hunk_Alloc(16 * static_cast<int>(sizeof(client_slot)), "clients"));
        UseClientSlots(1, 1);
        Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
        host_hunk_level = Hunk_GetLowMark();
        host_initialized = 1;
        is_dedicated_server = 0;
        sv_protocol = PROTOCOL_EXTENDED;
        developer.value = 1;
        TestConsole_Clear();
    }
    void TearDown() override {
        host_initialized = 0;
        is_dedicated_server = 0;
        sv_protocol = PROTOCOL_EXTENDED;
        developer.value = 0;
        svs = server_persist{};
        host_client = nullptr;
        ResetModelTable();
        progs = {};  // its engine-string table lay in this test's zone
        PR_ResetInterpreter();
        GameFolderTest::TearDown();
    }

    // The files of the game folder: path in ul1, made file.
    virtual std::vector<std::pair<std::string, std::string>> GameFiles() { return MadeSpawnGame().files; }
    // The slot records lie in the hunk below the host's mark, as the host's start-up makes them.
    static void UseClientSlots(int max_players, int slot_count) {
        svs.max_players = max_players;
        svs.slot_count = slot_count;
        svs.slot_capacity = 16;
    }

    bool Spawn(const char *map) {
        TestConsole_Clear();
        SV_SpawnServer(map);
        return sv.active != 0;
    }
    static std::string SpawnError(const char *map) {
        return SpawnErrorOf([map] { SV_SpawnServer(map); });
    }

    // Attaches slot i as the server frame does for a new connection (no network: no connection).
    static client_slot *Attach(int slot) {
        svs.clients[slot].connection = nullptr;
        SV_AttachClient(slot);
        return &svs.clients[slot];
    }

    // What a console command prints.
    static std::string Run(command_handler handler, const char *line) { return TestConsole_Run(handler, line); }

    static float Global(const char *name) {
        const progs_def *def = ED_FindGlobalDef(name);
        EXPECT_NE(def, nullptr) << name;
        return def ? progs.globals[def->offset] : -1;
    }
    static void SetGlobal(const char *name, float value) {
        const progs_def *def = ED_FindGlobalDef(name);
        ASSERT_NE(def, nullptr) << name;
        progs.globals[def->offset] = value;
    }

};
