// Fuzz targets: a small program made by the project's assembler and an empty map's entity array over it
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cmdline.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "game/vm/edict.h"
#include "game/vm/progs.h"
#include "game/server/server.h"

// The program file of source, assembled by tools/progsasm.py in a folder of its own.
inline std::string Fuzz_AssembleProgram(const char *source_text, const char *tag) {
    const std::string tools = std::string(PELL_SOURCE_DIR) + "/tools/progsasm.py";
    std::string folder = "/tmp/pell-fuzz-" + std::string(tag) + "-XXXXXX";
    if (!mkdtemp(folder.data()))
        std::abort();
    const std::string source = folder + "/program.pas", out = folder + "/progs.dat";
    FILE *file = std::fopen(source.c_str(), "w");
    std::fputs(source_text, file);
    std::fclose(file);
    const std::string command = "PYTHONDONTWRITEBYTECODE=1 python3 '" + tools + "' '" + out + "' '" + source + "'";
    if (std::system(command.c_str()) != 0)
        std::abort();
    std::string data;
    file = std::fopen(out.c_str(), "rb");
    for (int c; (c = std::fgetc(file)) != EOF;)
        data += static_cast<char>(c);
    std::fclose(file);
    std::remove(source.c_str());
    std::remove(out.c_str());
    rmdir(folder.c_str());
    return data;
}

// Fresh memory, the program loaded, and an entity array of max_edicts with the world and the players in use.
inline void Fuzz_StartMap(const std::string &program, int max_edicts) {
    static const char *arguments[] = {"", "-heapsize", "4096", "-zone", "512"};
    COM_SetupArgs(5, arguments);
    Memory_Init();
    progs = {};
    auto *copy = static_cast<uint8_t *>(Hunk_Alloc(static_cast<int>(program.size()), "progs.dat"));
    std::memcpy(copy, program.data(), program.size());
    PR_LoadProgsFromMemory("progs.dat", copy, static_cast<int>(program.size()));
    sv = server_state{};
    sv.max_edicts = max_edicts;
    sv.edicts = static_cast<edict *>(Hunk_Alloc(max_edicts * progs.edict_size, "edicts"));
    sv.num_edicts = svs.max_players + 1;
    sv.time = 1;
}
