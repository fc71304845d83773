// Game tests: programs made by the project's assembler, loaded into a fresh hunk beside an entity array
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "game/edict.h"
#include "game/interpreter.h"
#include "game/progs.h"
#include "game/server.h"
#include "game/vmcommands.h"
#include "game/vmfixes.h"
#include "tests/support/support.h"

// A program file and its manifest, flattened to "path.to.value" -> text.
struct AssembledProgram {
    // The raw bytes of the program file. They may include zeros, so take the length from size()
    // and not from a C string.
    std::string data;
    // The assembler's JSON with each nested key joined by dots: {"fields": {"frags": {"offset":
    // 7}}} becomes "fields.frags.offset" with the text "7".
    std::map<std::string, std::string> manifest;

    // An unknown path records a test failure and returns -1 without stopping the test, so a caller
    // that uses the result as an index must not go on with it. A value that does not start with a
    // number makes std::stoi throw.
    int Number(const std::string &path) const {
        auto found = manifest.find(path);
        if (found == manifest.end()) {
            ADD_FAILURE() << "the manifest has no " << path;
            return -1;
        }
        return std::stoi(found->second);
    }
    // The offset counts 32-bit words, which is the index that Word and FloatField of VmTest take.
    int Field(const std::string &name) const { return Number("fields." + name + ".offset"); }
    int Global(const std::string &name) const { return Number("globals." + name + ".offset"); }
    int Function(const std::string &name) const { return Number("functions." + name + ".number"); }
};

inline std::string GameTestSource(const std::string &name) {
    return std::string(PELL_SOURCE_DIR) + "/tests/game/" + name;
}

// Sources are paths, or "name.pas=text" for a source written into the folder first.
inline AssembledProgram AssembleProgram(const TempDir &folder, const std::vector<std::string> &sources,
                                        const char *damage = nullptr) {
    // Both outputs have fixed names in the test's folder, so assembling again in the same folder
    // overwrites the earlier program and manifest.
    const std::string out = folder.file("progs.dat"), manifest = folder.file("progs.json");
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/progsasm.py", out};
    for (const std::string &source : sources) {
        // Only the first '=' separates name and text, so the source text may contain more of them.
        // For the same reason a plain path must not contain one.
        const size_t equals = source.find('=');
        if (equals == std::string::npos) {
            argv.push_back(source);
            continue;
        }
        const std::string path = folder.file(source.substr(0, equals));
        WriteWholeFile(path, source.substr(equals + 1));
        argv.push_back(path);
    }
    argv.insert(argv.end(), {"--manifest", manifest});
    if (damage)
        argv.insert(argv.end(), {"--damage", damage});
    // The environment entry keeps Python from leaving bytecode caches beside the tools. A failed
    // run is recorded with its error output, but the function carries on to the next step.
    ProcessResult made = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"});
    EXPECT_EQ(made.status, 0) << made.err;

    // Walks the JSON in Python, so that the C++ side needs no parser. List items get their index
    // as the key, and each leaf is printed as its path, a blank and the value.
    static const char *flatten =
        "import json, sys\n"
        "def walk(path, value):\n"
        "    if isinstance(value, dict):\n"
        "        for key, item in value.items(): walk(path + [str(key)], item)\n"
        "    elif isinstance(value, list):\n"
        "        for index, item in enumerate(value): walk(path + [str(index)], item)\n"
        "    else: print('.'.join(path), value)\n"
        "walk([], json.load(open(sys.argv[1])))\n";
    ProcessResult flat = RunProcess({"/usr/bin/python3", "-c", flatten, manifest});
    EXPECT_EQ(flat.status, 0) << flat.err;

    AssembledProgram program;
    program.data = ReadWholeFile(out);
    std::istringstream lines(flat.out);
    std::string line;
    while (std::getline(lines, line)) {
        // The first blank ends the path, so values may contain blanks but keys must not. Lines
        // without a blank are dropped.
        const size_t blank = line.find(' ');
        if (blank != std::string::npos)
            program.manifest[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return program;
}

// The settings the VM reads, put back as the test found them.
class SettingsGuard {
public:
    // Copies whole records, not just their values. The list of the VM's settings ends with a null
    // pointer; the three named below it are added by hand, and a further setting changed by tests
    // needs to be added likewise.
    SettingsGuard() {
        for (cvar *const *entry = progs_cvars; *entry; entry++)
            saved_.emplace_back(*entry, **entry);
        for (cvar *record : {&hn_rbrint, &sv_gameplayfix_func_train_angles, &developer})
            saved_.emplace_back(record, *record);
    }
    // Restores by plain assignment to the same records, without going through the cvar functions.
    // As a member of VmTest the guard is destroyed after TearDown, so changes made there would be
    // undone too.
    ~SettingsGuard() {
        for (auto &[record, copy] : saved_)
            *record = copy;
    }

private:
    std::vector<std::pair<cvar *, cvar>> saved_;
};

// The text of a recoverable error that the statement raises, "(no error)" when it returns.
#define HOST_ERROR_TEXT(statement)                                                 \
    [&]() -> std::string {                                                         \
        TestConsole_Clear();                                                       \
        try {                                                                      \
            statement;                                                             \
        } catch (const Host_AbortFrame &) {                                        \
            const std::string printed = TestConsole_Text();                        \
            const size_t at = printed.rfind("Host_Error: ");                       \
            if (at == std::string::npos)                                           \
                return "(error without its line) " + printed;                      \
            const size_t start = at + 12, end = printed.find('\n', start);         \
            return printed.substr(start, end == std::string::npos ? end : end - start); \
        }                                                                          \
        return "(no error)";                                                       \
    }()

// A fresh hunk and command modules; Load assembles and loads a program and makes the entity
// array: max_edicts records, the world and the client records in use.
class VmTest : public testing::Test {
protected:
    void SetUp() override {
        // The order matters: the command line holds the memory sizes and must stand before
        // Memory_Init, and the command and cvar modules must be ready before the commands are
        // added.
        SetCommandLineForVm();
        Memory_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        // The table ends at the row whose owner is null.
        for (const command_row *row = progs_commands; row->owner; row++)
            Cmd_AddCommand(row->name, row->handler, row->description);
        PR_InstallFixHooks();
        pr_entity_printer = ED_PrintOrFree;
        host_initialized = 1;
        is_dedicated_server = 0;
        command_source = COMMAND_SOURCE_LOCAL;
        sv = server_state{};
        svs = server_persist{};
        // MakeEntities derives the number of entities in use from this, so it must be set before
        // Load.
        svs.max_players = 1;
        // Developer lines are printed from here on, and tests can look for them in the console
        // text.
        developer.value = 1;
        TestConsole_Clear();
    }
    // The server records hold pointers into the hunk that the next SetUp makes anew, so they are
    // cleared rather than left dangling between tests.
    void TearDown() override {
        host_initialized = 0;
        sv = server_state{};
        svs = server_persist{};
        host_client = nullptr;
        command_source = COMMAND_SOURCE_LOCAL;
    }

    void Load(const std::vector<std::string> &sources = {GameTestSource("entities.pas")}, int max_edicts = 16) {
        program = AssembleProgram(folder, sources);
        // The program is loaded from a copy on the hunk, apart from program.data, which stays as
        // the assembler wrote it. The entities come last because their record size is known only
        // after the load.
        uint8_t *copy = static_cast<uint8_t *>(Hunk_Alloc(static_cast<int>(program.data.size()), "progs.dat"));
        std::memcpy(copy, program.data.data(), program.data.size());
        PR_LoadProgsFromMemory("progs.dat", copy, static_cast<int>(program.data.size()));
        MakeEntities(max_edicts);
    }
    static void MakeEntities(int max_edicts) {
        sv.max_edicts = max_edicts;
        sv.edicts = static_cast<edict *>(Hunk_Alloc(max_edicts * progs.edict_size, "edicts"));
        // The world is entity 0 and the clients follow, so one player gives 2 entities in use; the
        // rest of the array is room for spawning.
        sv.num_edicts = svs.max_players + 1;
    }
    // Client slots for the hooks that look at them.
    static void MakeClientSlots(int players) {
        // Needs the entity array, so call it after Load. There are 16 slots whatever the number of
        // players. Slot i gets entity i + 1 while the array has one: with 16 records, slot 14 gets
        // entity 15 and slot 15 gets null.
        svs.max_players = players;
        svs.slot_count = svs.slot_capacity = 16;
        svs.clients = static_cast<client_slot *>(Hunk_Alloc(16 * static_cast<int>(sizeof(client_slot)), "clients"));
        for (int i = 0; i < 16; i++)
            svs.clients[i].entity = i + 1 < sv.max_edicts ? EDICT_NUM(i + 1) : nullptr;
        if (sv.num_edicts < players + 1)
            sv.num_edicts = players + 1;
    }

    static edict_fields *V(int number) { return ED_Fields(EDICT_NUM(number)); }
    // The same storage as FloatField, read as an integer. Use it for handles and other words that
    // are not floats, since no conversion takes place.
    static int32_t &Word(int number, int field) { return ED_FieldWords(EDICT_NUM(number))[field]; }
    static float &FloatField(int number, int field) {
        return reinterpret_cast<float *>(ED_FieldWords(EDICT_NUM(number)))[field];
    }
    static float &GlobalFloat(int index) { return progs.globals[index]; }
    static int32_t &GlobalWord(int index) { return PR_GlobalWords()[index]; }
    static std::string Text(PR_StringHandle handle) { return PR_GetString(handle); }

    // What one console line prints.
    static std::string Command(const std::string &line) {
        TestConsole_Clear();
        Cmd_RunLine(line.c_str(), command_source);
        return TestConsole_Text();
    }
    // What a writer puts into a file.
    template <typename Writer>
    static std::string Written(Writer write) {
        // The file is rewound between writing and reading, as both use one position. The temporary
        // file disappears when it is closed.
        FILE *file = std::tmpfile();
        write(file);
        std::string text;
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(file);
        return text;
    }

    static void SetCommandLineForVm() {
        // The first entry takes the place of the program's name. The array is static so that the
        // pointers stay valid after the call, and the count passed must match its length.
        static const char *arguments[] = {"", "-heapsize", "16384", "-zone", "1024"};
        COM_SetupArgs(5, arguments);
    }

    TempDir folder;
    AssembledProgram program;
    SettingsGuard settings;
    CatchSystemError catch_errors;
};
