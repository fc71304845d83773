// Tests of config.cfg: its layout, both copies, reading it back, safe values, replacement, the pre-read
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/config.h"
#include "engine/memory.h"
#include "script_fixture.h"

namespace {

class ConfigTest : public ScriptTest {
protected:
    // Stores a copy of the command straight in the key table. No command line is parsed on the
    // way, so quotes and line breaks reach the writer as they are.
    static void Bind(int key, const char *command) { key_bindings[key].user = Z_CopyString(command); }
};

TEST_F(ConfigTest, TheFileHoldsTheNameLineBindingsAndArchivedVariablesInNameOrder) {
    Cvar_RegisterCourtesyVariables();
    Run("gl_hardware 0\nsv_gravity 100\n");  // a placeholder with a text is kept; sv_gravity is not archived
    Bind('A', "+attack");
    // Key 200 has no name of its own, so its line shows the text for an unknown key.
    Bind(200, "toggleconsole");
    Host_WriteConfigFile();
    // Bindings come in key order, 65 for A before 200. Variables are in byte order, which puts the
    // underscore of _cl_name before the letters. The unbindall line is there because cfg_unbindall
    // is 1.
    const std::string expected =
        "// Pell\n"
        "unbindall\n"
        "bind \"A\" \"+attack\"\n"
        "bind \"<UNKNOWN KEYNUM>\" \"toggleconsole\"\n"
        "_cl_name \"player\"\n"
        "cfg_unbindall \"1\"\n"
        "con_verbose \"0\"\n"
        "crosshair \"1\"\n"
        "fov \"90\"\n"
        "gl_hardware \"0\"\n"
        "sensitivity \"3\"\n"
        "viewsize \"100\"\n";
    EXPECT_EQ(ReadWholeFile(GameFile("config.cfg")), expected);
    EXPECT_EQ(ReadWholeFile(UserFile("config.cfg")), expected);
    // The text is written under the .tmp name first, and neither folder may keep that file after a
    // successful write.
    EXPECT_FALSE(std::filesystem::exists(GameFile("config.cfg.tmp")));
    EXPECT_FALSE(std::filesystem::exists(UserFile("config.cfg.tmp")));
    EXPECT_EQ(com_open_file_count, 0);

    Run("cfg_unbindall 0\n");
    Host_WriteConfigFile();
    // The variable's own line does not match this search, because its name is followed by a value
    // and not by a newline.
    EXPECT_EQ(ReadWholeFile(GameFile("config.cfg")).find("unbindall\n"), std::string::npos);
}

TEST_F(ConfigTest, ReadingTheFileBackGivesTheSameValues) {
    Run("fov 105.5\n_cl_name \"A Long Name\"\nsensitivity 0.125\ncrosshair 0\n");
    Bind('k', "say hello there");
    Host_WriteConfigFile();
    // Back to the defaults, so the values checked after exec can only have come from the file.
    Run("resetall\n");
    EXPECT_STREQ(TestRecord("fov")->text, "90");
    EXPECT_EQ(Run("exec config.cfg\n").substr(0, 19), "execing config.cfg\n");
    EXPECT_STREQ(TestRecord("fov")->text, "105.5");
    EXPECT_STREQ(TestRecord("_cl_name")->text, "A Long Name");
    EXPECT_STREQ(TestRecord("sensitivity")->text, "0.125");
    EXPECT_STREQ(TestRecord("crosshair")->text, "0");
    // The bind line reads back as the key and the command.
    std::string text = ReadWholeFile(GameFile("config.cfg"));
    // The space in the search text skips the unbindall line, which also contains "bind".
    size_t at = text.find("bind ");
    ASSERT_NE(at, std::string::npos);
    Core_LineTokens *args = Core_TokenizeLine(text.substr(at, text.find('\n', at) - at).c_str(), 0);
    // The quotes make the whole command one token, so the line has three: bind, the key and the
    // command.
    ASSERT_EQ(args->count, 3);
    EXPECT_STREQ(args->items[1], "k");
    EXPECT_STREQ(args->items[2], "say hello there");
    Core_FreeLineTokens(args);
}

TEST_F(ConfigTest, AValueCannotRunACommandWhenTheFileIsRead) {
    struct Case {
        const char *value;
        const char *read_back;
    };
    // Quotes and control characters are dropped when the file is written. A semicolon may stay,
    // because inside the quotes it does not separate commands. If the quote in the first value
    // were written as it is, it would close the string early and count would run. Bytes above 0x7F
    // are kept.
    const Case cases[] = {
        {"x\";count;\"", "x;count;"},
        {"a;count", "a;count"},
        {"one\ncount", "onecount"},
        {"two\r\ncount\r", "twocount"},
        {"\"\"\";count", ";count"},
        {"tab\tbell\a\x1f;count", "tabbell;count"},
        {"\x05\ncount\x06", "count"},
        {"high\xe9", "high\xe9"},
    };
    for (const Case &c : cases) {
        Cvar_Set("_cl_name", c.value);
        // Bindings of earlier rows are cleared, so only this row's value is in the file.
        for (key_binding_slot &slot : key_bindings)
            slot = {};
        // The same value goes in as a binding, because variables and bindings are written as
        // separate lines and both must hold it.
        Bind('q', c.value);
        Host_WriteConfigFile();
        Run("resetall\n");
        // The counter is cleared just before the file is read, so only a run started by the file
        // is counted.
        count_runs = 0;
        Run("exec config.cfg\n");
        EXPECT_EQ(count_runs, 0) << c.value;
        EXPECT_STREQ(TestRecord("_cl_name")->text, c.read_back) << c.value;
    }
}

TEST_F(ConfigTest, AFailedWriteKeepsTheOldFileAndTheOtherCopy) {
    WriteWholeFile(GameFile("config.cfg"), "// Pell\nfov \"80\"\n");
    std::filesystem::create_directories(GameFile("config.cfg.tmp"));  // the temporary file cannot be made
    Host_WriteConfigFile();
    // The message appears once: the copy in the game folder fails while the per-user copy is still
    // written.
    EXPECT_EQ(TestConsole_Text(), "Couldn't write config.cfg.\n");
    EXPECT_EQ(ReadWholeFile(GameFile("config.cfg")), "// Pell\nfov \"80\"\n");
    EXPECT_NE(ReadWholeFile(UserFile("config.cfg")).find("fov \"90\"\n"), std::string::npos);
}

// Whatever lies at the temporary name (a stale file, a link to a file or to nowhere) is
// replaced, and nothing is written through a link.
TEST_F(ConfigTest, TheTemporaryFileIsNeverWrittenThroughALink) {
    TempDir outside;
    const std::string target = outside.file("victim");
    struct Case {
        const char *name;
        bool link;
        bool target_exists;
    };
    // The three rows differ in what a careless open would do: reuse old contents, overwrite the
    // linked file, or create the file that the link names.
    const Case cases[] = {
        {"stale file", false, false},
        {"link to a file", true, true},
        {"link to nowhere", true, false},
    };
    for (const Case &c : cases) {
        // Removing a path that is a link takes away the link only, so the target is removed
        // separately.
        std::filesystem::remove(GameFile("config.cfg.tmp"));
        std::filesystem::remove(target);
        if (c.target_exists)
            WriteWholeFile(target, "keep me");
        if (c.link)
            std::filesystem::create_symlink(target, GameFile("config.cfg.tmp"));
        else
            WriteWholeFile(GameFile("config.cfg.tmp"), "stale");
        TestConsole_Clear();
        Host_WriteConfigFile();
        EXPECT_EQ(TestConsole_Text(), "") << c.name;
        EXPECT_NE(ReadWholeFile(GameFile("config.cfg")).find("fov \"90\"\n"), std::string::npos) << c.name;
        // symlink_status looks at the link itself. A plain existence test follows it and would
        // report a leftover link to nowhere as absent.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(GameFile("config.cfg.tmp")))) << c.name;
        // For the link to nowhere this checks that no file was created at the far end.
        EXPECT_EQ(std::filesystem::exists(target), c.target_exists) << c.name;
        if (c.target_exists) {
            EXPECT_EQ(ReadWholeFile(target), "keep me") << c.name;
        }
    }
}

TEST_F(ConfigTest, ACrashWhileWritingLeavesTheOldFile) {
    WriteWholeFile(GameFile("config.cfg"), "// Pell\nfov \"80\"\n");
    // The address 16 is not readable, so the process dies when the writer reaches this binding,
    // before the new text is complete.
    key_bindings['A'].user = reinterpret_cast<char *>(16);  // the writer dies on this binding
    // The child must write into this test's folders, so it is forked without starting over.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_DEATH(Host_WriteConfigFile(), "");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parent still has the bad pointer, since only the child died, and the next write would
    // crash on it.
    key_bindings['A'].user = nullptr;
    EXPECT_EQ(ReadWholeFile(GameFile("config.cfg")), "// Pell\nfov \"80\"\n");
    // Whatever the dead child left at the temporary name must not block the next write.
    Host_WriteConfigFile();
    EXPECT_NE(ReadWholeFile(GameFile("config.cfg")).find("fov \"90\"\n"), std::string::npos);
}

// ---- The pre-read

class PreloadTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        gamma = {"gamma", "1", 0, CVAR_ARCHIVE, nullptr, nullptr, "Gamma."};
        folder = {"_hd_folder", "hd", 0, CVAR_ARCHIVE | CVAR_TEXT_VALUED, nullptr, nullptr, "Content folders."};
        Cvar_RegisterVariable(&gamma);
        Cvar_RegisterVariable(&folder);
    }
    int Preload(const char *name) {
        // The list has no count; the null entry ends it.
        cvar *list[] = {&gamma, &folder, nullptr};
        return Host_PreloadConfigVars(name, list);
    }
    cvar gamma{}, folder{};
};

TEST_F(PreloadTest, ValuesAreFoundAtTheStartOfLaterLines) {
    struct Case {
        const char *text;
        int result;
        const char *gamma;
        const char *folder;
    };
    // A name counts only right after a line break, so the first line is never searched and an
    // indented name is missed. The result is 1 or 0 and not a count: the row that sets both
    // variables also gives 1. Quotes around a value are optional, and the program's name line may
    // differ in case and end in a carriage return.
    const Case cases[] = {
        {"// Pell\ngamma \"1.2\"\n", 1, "1.2", "hd"},
        {"// Pell\ngamma 1.2\n", 1, "1.2", "hd"},
        {"// Pell\n  gamma 1.2\n", 0, "1", "hd"},
        {"gamma 1.2\n", 0, "1", "hd"},
        {"// Pell\ngammax 5\n", 1, "0", "hd"},
        {"// Pell\n_hd_folder \"hd,extra\"\ngamma 2\n", 1, "2", "hd,extra"},
        {"// pell\r\ngamma 0.5\r\n", 1, "0.5", "hd"},
    };
    for (const Case &c : cases) {
        // A row that finds nothing leaves the variables as they are, so both are put back to their
        // defaults first.
        Cvar_SetDirect(&gamma, "1");
        Cvar_SetDirect(&folder, "hd");
        WriteWholeFile(GameFile("config.cfg"), c.text);
        EXPECT_EQ(Preload("config.cfg"), c.result) << c.text;
        EXPECT_STREQ(gamma.text, c.gamma) << c.text;
        EXPECT_STREQ(folder.text, c.folder) << c.text;
    }
    EXPECT_EQ(com_open_file_count, 0);
}

TEST_F(PreloadTest, AutoexecComesSecondAndWins) {
    WriteWholeFile(GameFile("config.cfg"), "// Pell\ngamma 1.2\n");
    WriteWholeFile(GameFile("autoexec.cfg"), "// mine\ngamma 1.4\n");
    // Each call sets the variables at once, so the order of the two calls decides which value
    // stays.
    EXPECT_EQ(Preload("config.cfg"), 1);
    EXPECT_EQ(Preload("autoexec.cfg"), 1);  // another program's first line is fine here
    EXPECT_STREQ(gamma.text, "1.4");
    EXPECT_EQ(Preload("missing.cfg"), 0);
}

TEST_F(PreloadTest, AGameFolderConfigOfAnotherProgramGivesWayToThePerUserCopy) {
    WriteWholeFile(GameFile("config.cfg"), "// Other\ngamma 1.5\n");
    // There is no per-user copy yet, so refusing the game folder's file leaves nothing to read and
    // the default stands.
    EXPECT_EQ(Preload("config.cfg"), 0);
    EXPECT_STREQ(gamma.text, "1");
    std::filesystem::create_directories(UserFile(""));
    WriteWholeFile(UserFile("config.cfg"), "// Pell\ngamma 0.8\n");
    EXPECT_EQ(Preload("config.cfg"), 1);
    EXPECT_STREQ(gamma.text, "0.8");
}

TEST_F(PreloadTest, OnlyTheFileItselfIsRead) {
    // Far down a long file, or in the pak entry after a short one: not part of the text.
    WriteWholeFile(GameFile("config.cfg"), "// Pell\n" + std::string(8000, '\n') + "gamma 3\n");
    EXPECT_EQ(Preload("config.cfg"), 0);
    // The loose file has to go so that the one in the pak is found.
    std::filesystem::remove(GameFile("config.cfg"));
    // The second entry begins with a newline, so a read running past the first entry's 8 bytes
    // would see gamma at the start of a line and accept it.
    MakePak(GameFile("pak0.pak"), {{"config.cfg", "// Pell\n"}, {"next.cfg", "\ngamma 3\n"}});
    COM_Shutdown();
    // The pak was made after the folders were mounted, so the file system is started again to pick
    // it up, and both variables are then registered anew.
    StartFileSystem({});
    Cvar_RegisterVariable(&gamma);
    Cvar_RegisterVariable(&folder);
    EXPECT_EQ(Preload("config.cfg"), 0);
    EXPECT_STREQ(gamma.text, "1");
}

}  // namespace
