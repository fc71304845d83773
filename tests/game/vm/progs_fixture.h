// Game tests: programs written by the project's assembler, loaded into a fresh hunk with entities
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/host.h"
#include "engine/memory.h"
#include "game/vm/interpreter.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "tests/engine/memory_fixture.h"
#include "tests/support/support.h"

// An assembled program file and the numbers of its manifest, flattened to paths such as
// "functions/main/number", "globals/speed/offset", "fields/mass/offset" or "damage/statement".
struct AssembledProgram {
    std::string bytes;
    std::map<std::string, long long> facts;
    std::string error;  // the assembler's complaint, empty on success

    long long Fact(const std::string &path) const {
        auto found = facts.find(path);
        EXPECT_NE(found, facts.end()) << "the manifest has no " << path;
        return found == facts.end() ? -1 : found->second;
    }
};

// Numbers of a JSON manifest as "path value" lines.
inline constexpr const char *kFlattenManifest = R"(
import json, sys
def walk(prefix, value):
    if isinstance(value, dict):
        for key, item in value.items():
            walk(prefix + "/" + str(key) if prefix else str(key), item)
    elif isinstance(value, list):
        for index, item in enumerate(value):
            walk(prefix + "/" + str(index), item)
    elif isinstance(value, bool):
        print(prefix, int(value))
    elif isinstance(value, int):
        print(prefix, value)
walk("", json.load(open(sys.argv[1])))
)";

inline AssembledProgram Assemble(const std::string &source, const char *damage = nullptr,
                                 const char *target = nullptr) {
    TempDir work;
    WriteWholeFile(work.file("test.pas"), source);
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/progsasm.py",
                                     work.file("progs.dat"), work.file("test.pas"), "--manifest",
                                     work.file("progs.json")};
    if (damage)
        argv.insert(argv.end(), {"--damage", damage});
    if (target)
        argv.insert(argv.end(), {"--target", target});
    AssembledProgram program;
    ProcessResult made = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"});
    if (made.status != 0) {
        program.error = made.err;
        return program;
    }
    program.bytes = ReadWholeFile(work.file("progs.dat"));
    ProcessResult flat = RunProcess({"/usr/bin/python3", "-c", kFlattenManifest, work.file("progs.json")});
    std::istringstream lines(flat.out);
    std::string path;
    long long value;
    while (lines >> path >> value)
        program.facts[path] = value;
    return program;
}

// Runs a statement; the message of the recoverable error it raised, or "".
template <typename Body>
std::string HostErrorOf(Body body) {
    TestConsole_Clear();
    try {
        body();
    } catch (const Host_AbortFrame &) {
        const std::string text = TestConsole_Text();
        const std::string mark = "Host_Error: ";
        const size_t at = text.rfind(mark);
        if (at == std::string::npos)
            return "(no message)";
        std::string message = text.substr(at + mark.size());
        message.erase(message.find_last_not_of('\n') + 1);
        return message;
    }
    return "";
}

// A fresh hunk and zone, a host that turns recoverable errors into a thrown Host_AbortFrame,
// and no server.
class ProgsTest : public testing::Test {
protected:
    void SetUp() override {
        SetCommandLine({"-heapsize", "32768", "-zone", "1024"});
        ResetEngineState();
        Memory_Init();
        host_initialized = 1;
        TestConsole_Clear();
    }
    void TearDown() override { host_initialized = 0; }

    // Loads the program from a copy of the file's exact size, so that a read past its end is
    // seen; the text of the recoverable error, or "".
    std::string Load(const AssembledProgram &program, const char *name = "progs.dat") {
        EXPECT_EQ(program.error, "");
        file_copy.assign(program.bytes.begin(), program.bytes.end());
        return Catch([&] { PR_LoadProgsFromMemory(name, file_copy.data(), static_cast<int>(file_copy.size())); });
    }

    // Entity records 0 .. count - 1, all live and zero.
    void MakeEntities(int count) {
        sv.edicts = static_cast<edict *>(Hunk_Alloc(count * progs.edict_size, "edicts"));
        sv.num_edicts = sv.max_edicts = count;
    }
    edict *Entity(int number) { return PR_EdictOfHandle(sv.edicts, number * progs.edict_size); }

    template <typename Body>
    static std::string Catch(Body body) {
        return HostErrorOf(body);
    }
    std::vector<uint8_t> file_copy;
    CatchSystemError catch_errors;
};
