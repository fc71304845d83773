// Engine tests: game folders with pak archives written by the project's pak maker
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/hooks.h"
#include "engine/common.h"
#include "engine/filesystem.h"
#include "engine/handles.h"
#include "engine/openfiles.h"
#include "memory_fixture.h"

using PakFiles = std::vector<std::pair<std::string, std::string>>;  // name, contents

// Writes a pak with tools/pak.py; damage is one of its damage kinds or null.
inline void MakePak(const std::string &path, const PakFiles &files, const char *damage = nullptr) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/pak.py", path};
    if (damage)
        argv.insert(argv.end(), {"--damage", damage});
    for (const auto &[name, text] : files)
        argv.insert(argv.end(), {"--text", name + "=" + text});
    ProcessResult result = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"});
    ASSERT_EQ(result.status, 0) << result.err;
}

// A base folder of its own, a small hunk, and the caches folder inside the base folder (the
// tests run in it); everything is unmounted and closed at the end.
class GameFolderTest : public testing::Test {
protected:
    void SetUp() override {
        Core_Init("Pell", nullptr, nullptr);
        previous_folder = std::filesystem::current_path();
        std::filesystem::current_path(base.path());
        SetCommandLine({"-heapsize", "8192", "-zone", "2048"});
        ResetEngineState();
        Memory_Init();
        TestConsole_Clear();
    }
    void TearDown() override {
        COM_Shutdown();
        std::filesystem::current_path(previous_folder);
    }
    // Starts the file system with these switches after -basedir.
    void Start(std::initializer_list<const char *> switches) {
        std::vector<const char *> arguments = {"-heapsize", "8192", "-zone", "2048", "-basedir", base.path().c_str()};
        arguments.insert(arguments.end(), switches);
        SetArguments(arguments);
        COM_Init();
    }
    static void SetArguments(const std::vector<const char *> &arguments) { SetTestCommandLine(arguments); }
    std::string Loaded(const char *name) {
        char *data = static_cast<char *>(COM_LoadToMalloc(name));
        std::string text = data ? data : "(none)";
        std::free(data);
        return text;
    }
    // The search path as the path command shows it, with the base folder as B.
    std::string ShownPath() {
        TestConsole_Clear();
        COM_Path_f(nullptr);
        const std::string text = TestConsole_Text(), &b = base.path();
        std::string shown;
        for (size_t at = 0, next; at < text.size(); at = next + b.size()) {
            next = text.find(b, at);
            if (next == std::string::npos) {
                shown.append(text, at);
                break;
            }
            shown.append(text, at, next - at).push_back('B');
        }
        return shown;
    }
    static int HandlesInUse() {
        int count = 0;
        for (FILE *stream : system_handles)
            count += stream != nullptr;
        return count;
    }
    TempDir base;
    std::filesystem::path previous_folder;
    CatchSystemError catch_errors;
};
