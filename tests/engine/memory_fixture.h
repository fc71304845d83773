// Engine tests: starting the hunk, zone and cache over with a given command line
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "engine/memory.h"
#include "tests/support/support.h"

inline void SetCommandLine(std::initializer_list<const char *> arguments) {
    SetTestCommandLine(arguments);
}

// A small hunk (1 MB) with a 64 KB zone unless a test asks for other switches.
class MemoryTest : public testing::Test {
protected:
    void SetUp() override { StartMemory({"-heapsize", "1024", "-zone", "64"}); }
    void StartMemory(std::initializer_list<const char *> arguments) {
        SetCommandLine(arguments);
        ResetEngineState();
        Memory_Init();
        TestConsole_Clear();
    }
    CatchSystemError catch_errors;
};

// Runs a statement that must stop the program and returns the fatal text.
#define FATAL_TEXT(statement)                         \
    [&]() -> std::string {                            \
        try {                                         \
            statement;                                \
        } catch (const SystemErrorThrown &error) {    \
            return error.message;                     \
        }                                             \
        return "(no fatal error)";                    \
    }()
