// Benchmarks: a program of the project's assembler, made from source text in a temporary folder
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline std::vector<uint8_t> BenchAssemble(const char *text) {
    const std::string root = PELL_SOURCE_DIR;
    // mkdtemp writes the unique name over the X characters, so this must be a writable array.
    char folder[] = "/tmp/pell-bench-progs-XXXXXX";
    if (!mkdtemp(folder))
        std::abort();
    const std::string source = std::string(folder) + "/source.pas", out = std::string(folder) + "/progs.dat";
    FILE *file = std::fopen(source.c_str(), "w");
    std::fputs(text, file);
    std::fclose(file);
    // The variable stops Python from leaving bytecode files in the source tree.
    const std::string command = "PYTHONDONTWRITEBYTECODE=1 python3 " + root + "/tools/progsasm.py " + out + " " + source;
    if (std::system(command.c_str()) != 0)
        std::abort();
    std::vector<uint8_t> bytes;
    file = std::fopen(out.c_str(), "rb");
    // An int, so that EOF stays distinct from a data byte of 255.
    for (int c; (c = std::fgetc(file)) != EOF;)
        bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    std::remove(source.c_str());
    std::remove(out.c_str());
    // Goes last, since remove deletes a folder only when it is empty.
    std::remove(folder);
    return bytes;
}
