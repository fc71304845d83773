// Game tests: the entity program loaded beside an entity array, with the VM's commands and settings
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "game/vm/edict.h"
#include "game/vm/vmcommands.h"
#include "game/vm/vmfixes.h"
#include "tests/game/vm/progs_fixture.h"

inline std::string EntityProgramSource() {
    return ReadWholeFile(std::string(PELL_SOURCE_DIR) + "/tests/game/entities.pas");
}

// The settings the VM reads, put back as the test found them.
class SettingsGuard {
public:
    SettingsGuard() {
        for (cvar *const *entry = progs_cvars; *entry; entry++)
            saved_.emplace_back(*entry, **entry);
        for (cvar *record : {&hn_rbrint, &sv_gameplayfix_func_train_angles, &developer})
            saved_.emplace_back(record, *record);
    }
    ~SettingsGuard() {
        for (auto &[record, copy] : saved_)
            *record = copy;
    }

private:
    std::vector<std::pair<cvar *, cvar>> saved_;
};

// The command modules with the VM's commands, one player slot, and Load for the entity program
// (or another) with an array of max_edicts records of which the world and the players are in use.
class EntityTest : public ProgsTest {
protected:
    void SetUp() override {
        ProgsTest::SetUp();
        host_initialized = 0;  // commands are added only during start-up
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        for (const command_row *row = progs_commands; row->owner; row++)
            Cmd_AddCommand(row->name, row->handler, row->description);
        progs_fix_hooks = pr_fix_routines;
        pr_entity_printer = ED_PrintOrFree;
        host_initialized = 1;
        is_dedicated_server = 0;
        command_source = COMMAND_SOURCE_LOCAL;
        svs = server_persist{};
        svs.max_players = 1;
        developer.value = 1;
        fs_game_folder[0] = 0;
        TestConsole_Clear();
    }
    void TearDown() override {
        ProgsTest::TearDown();
        svs = server_persist{};
        host_client = nullptr;
        command_source = COMMAND_SOURCE_LOCAL;
        fs_game_folder[0] = 0;
    }

    void LoadProgram(const std::string &source, int max_edicts = 16) {
        program = Assemble(source);
        ASSERT_EQ(Load(program), "");
        sv.max_edicts = max_edicts;
        sv.edicts = static_cast<edict *>(Hunk_Alloc(max_edicts * progs.edict_size, "edicts"));
        sv.num_edicts = svs.max_players + 1;
    }
    void LoadEntities(const std::string &more_source = "", int max_edicts = 16) {
        LoadProgram(EntityProgramSource() + more_source, max_edicts);
    }
    // Client slots for the commands and hooks that look at them.
    void MakeClientSlots(int players) {
        svs.max_players = players;
        svs.slot_count = svs.slot_capacity = 16;
        svs.clients = static_cast<client_slot *>(Hunk_Alloc(16 * static_cast<int>(sizeof(client_slot)), "clients"));
        for (int i = 0; i < players; i++)
            svs.clients[i].entity = EDICT_NUM(i + 1);
        if (sv.num_edicts < players + 1)
            sv.num_edicts = players + 1;
    }

    int FieldWord(const std::string &name) const { return static_cast<int>(program.Fact("fields/" + name + "/offset")); }
    int GlobalWord(const std::string &name) const { return static_cast<int>(program.Fact("globals/" + name + "/offset")); }
    int FunctionNumber(const std::string &name) const {
        return static_cast<int>(program.Fact("functions/" + name + "/number"));
    }

    static edict_fields *V(int number) { return ED_Fields(EDICT_NUM(number)); }
    static int32_t &Word(int number, int field) { return ED_FieldWords(EDICT_NUM(number))[field]; }
    static float &Float(int number, int field) { return reinterpret_cast<float *>(ED_FieldWords(EDICT_NUM(number)))[field]; }
    static float &GlobalFloat(int index) { return progs.globals[index]; }
    static int32_t &Global(int index) { return PR_GlobalWords()[index]; }
    static std::string Text(PR_StringHandle handle) { return PR_GetString(handle); }
    static int Handle(int number) { return number * progs.edict_size; }

    // What one console line prints.
    static std::string Command(const std::string &line) {
        TestConsole_Clear();
        Cmd_RunLine(line.c_str(), command_source);
        return TestConsole_Text();
    }
    // What a writer puts into a file.
    template <typename Writer>
    static std::string Written(Writer write) {
        FILE *file = std::tmpfile();
        write(file);
        std::string text;
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(file);
        return text;
    }
    // Parses one block (after its "{") into the entity; the recoverable error, or "".
    std::string Parse(int number, const std::string &text, int *had_angle = nullptr) {
        int flag = 0;
        parse_text = text;
        std::string error = Catch([&] { ED_ParseEdict(parse_text.c_str(), EDICT_NUM(number), &flag); });
        if (had_angle)
            *had_angle = flag;
        return error;
    }

    AssembledProgram program;
    std::string parse_text;
    SettingsGuard settings;
};
