// Engine tests: the command buffer, commands and variables started over with tables of the tests' own
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "client/client.h"
#include "client/keys.h"
#include "client/menu.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "memory_fixture.h"
#include "sound/osmund.h"

// Owners of the test records: one that registers, one that never does.
inline void TestModule() {}
inline void AbsentModule() {}

// Change callbacks seen since the last reset.
inline int cvar_changes;
inline std::string cvar_last_change;
inline void CountChange(cvar *variable) {
    cvar_changes++;
    cvar_last_change = variable->text;
}

// Runs of the count command: a script that injects a command shows here.
inline int count_runs;
inline void Count_f(Core_LineTokens *) {
    count_runs++;
}

// Queues text at both ends of the buffer while the buffer runs.
inline void Later_f(Core_LineTokens *) {
    Cbuf_AddText("echo appended\n");
    Cbuf_PrependLine("echo first");
}

inline const command_row test_commands[] = {
    {TestModule, "count", Count_f, "Count the runs."},
    {TestModule, "later", Later_f, "Queue text at both ends."},
    {AbsentModule, "absent_command", Count_f, "Never registered."},
    {},
};

inline const cvar test_templates[] = {
    {"_cl_name", "player", 0, CVAR_ARCHIVE, TestModule, nullptr, "Player name."},
    {"cfg_unbindall", "1", 0, CVAR_ARCHIVE, TestModule, nullptr, "Write unbindall first."},
    {"cmdline", "", 0, CVAR_RULE, TestModule, nullptr, "The command line."},
    {"con_verbose", "0", 0, CVAR_ARCHIVE, TestModule, nullptr, "Describe variables when shown."},
    {"counted", "5", 0, 0, TestModule, CountChange, "Counts its changes."},
    {"crosshair", "1", 0, CVAR_ARCHIVE | CVAR_OVERRIDABLE, TestModule, nullptr, "Crosshair."},
    {"fov", "90", 0, CVAR_ARCHIVE | CVAR_OVERRIDABLE, TestModule, CountChange, "Field of view."},
    {"gl_hardware", "1", CVAR_AVAILABLE_HARDWARE, CVAR_ARCHIVE, TestModule, nullptr, "Hardware only."},
    {"hn_rbrint", "0", 0, 0, AbsentModule, CountChange, "Keep skill inhibits in deathmatch."},
    {"never_class", "1", CVAR_AVAILABLE_NEVER, 0, TestModule, nullptr, "Never registered."},
    {"capture_class", "1", CVAR_AVAILABLE_CAPTURE, 0, TestModule, nullptr, "Video capture only."},
    {"platform_class", "1", CVAR_AVAILABLE_PLATFORM, 0, TestModule, nullptr, "Platform flag."},
    {"sensitivity", "3", 0, CVAR_ARCHIVE, TestModule, nullptr, "Mouse speed."},
    {"software_class", "1", CVAR_AVAILABLE_SOFTWARE, 0, TestModule, nullptr, "Software renderer."},
    {"sv_friction", "4", 64, CVAR_SERVER, TestModule, nullptr, "Ground friction."},
    {"sv_gravity", "800", 16, CVAR_SERVER | CVAR_RULE, TestModule, nullptr, "World gravity."},
    {"viewsize", "100", 0, CVAR_ARCHIVE | CVAR_OVERRIDABLE, TestModule, nullptr, "View size."},
};
constexpr int TEST_RECORDS = static_cast<int>(std::size(test_templates));
inline cvar test_records[TEST_RECORDS];
inline cvar *test_pointers[TEST_RECORDS + 1];
inline cvar *const *test_cvar_tables[] = {test_pointers, nullptr};
inline const command_row *const test_command_tables[] = {cmd_commands, cvar_commands, menu_commands,
                                                         test_commands, nullptr};

inline cvar *TestRecord(const char *name) {
    for (cvar &record : test_records)
        if (std::strcmp(record.name, name) == 0)
            return &record;
    return nullptr;
}

// The buffer, the command and variable modules and the test module, over the hunk and zone in
// place; the tables are the tests' own until StopCommandModules.
inline const command_row *const *saved_command_tables;
inline cvar *const *const *saved_cvar_tables;

inline void StartCommandModules() {
    for (int i = 0; i < TEST_RECORDS; i++) {
        test_records[i] = test_templates[i];
        test_pointers[i] = &test_records[i];
    }
    test_pointers[TEST_RECORDS] = nullptr;
    if (command_tables != test_command_tables) {
        saved_command_tables = command_tables;
        saved_cvar_tables = cvar_tables;
    }
    command_tables = test_command_tables;
    cvar_tables = test_cvar_tables;
    host_initialized = host_post_initialized = 0;
    command_from_server = command_wait = 0;
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    M_Init();
    Cmd_RegisterModule(TestModule);
    console_hooks.verbose = [] { return Cvar_TextNumber(TestRecord("con_verbose")->text) != 0 ? 1 : 0; };
    cvar_changes = count_runs = 0;
    TestConsole_Clear();
}

inline void StopCommandModules() {
    command_tables = saved_command_tables;
    cvar_tables = saved_cvar_tables;
    host_initialized = host_post_initialized = 0;
    command_from_server = 0;
    for (key_binding_slot &slot : key_bindings)
        slot = {};
}

// Queues the text, runs the buffer once and returns what was printed.
inline std::string RunCommands(const std::string &text) {
    TestConsole_Clear();
    Cbuf_AddText(text.c_str());
    Cbuf_Run();
    return TestConsole_Text();
}

// What the buffer holds, outside a run.
inline std::string PendingCommands() {
    return std::string(reinterpret_cast<const char *>(command_buffer.data),
                       static_cast<size_t>(command_buffer.current_size));
}

// A fresh hunk and zone with the command modules started.
class CommandTest : public testing::Test {
protected:
    void SetUp() override {
        SetCommandLine({"-heapsize", "8192", "-zone", "2048"});
        ResetEngineState();
        Memory_Init();
        StartCommandModules();
    }
    void TearDown() override { StopCommandModules(); }
    static std::string Run(const std::string &text) { return RunCommands(text); }
    static std::string Pending() { return PendingCommands(); }
    // The registration pass that ends start-up, and the end of start-up itself.
    static void FinishStartup() {
        Cvar_RegisterCourtesyVariables();
        host_initialized = 1;
        host_post_initialized = 1;
    }
    CatchSystemError catch_errors;
};
