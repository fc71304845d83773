// Engine tests: the command modules over a mounted base game, for scripts and config.cfg
#pragma once

#include <filesystem>
#include <string>

#include "cmd_fixture.h"
#include "gamefolders.h"

// A base folder with ul1, the file system started and the command modules over it. The tests
// run inside the base folder, so the per-user copies lie in ./_caches/ul1.
class ScriptTest : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        std::filesystem::create_directories(base.file("ul1"));
        StartFileSystem({});
    }
    void TearDown() override {
        StopCommandModules();
        GameFolderTest::TearDown();
    }
    void StartFileSystem(std::initializer_list<const char *> switches) {
        Start(switches);
        StartCommandModules();
    }
    static std::string Run(const std::string &text) { return RunCommands(text); }
    std::string GameFile(const std::string &name) const { return base.file("ul1/" + name); }
    std::string UserFile(const std::string &name) const { return base.file("_caches/ul1/" + name); }
    static std::string AliasValue(const char *name) {
        const alias_entry *alias = Cmd_FindAliasCaseless(name);
        return alias ? alias->value : "(none)";
    }
};
