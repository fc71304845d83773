// Tests of the key names, the binding table and the bind commands
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/keys.h"
#include "tests/engine/cmd_fixture.h"

namespace {

const command_row *const key_test_commands[] = {cmd_commands, cvar_commands, key_commands, test_commands, nullptr};

class KeysTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        command_tables = key_test_commands;
        Key_Init();
        hn_bindprotect.value = 0;
    }
    void TearDown() override {
        hn_bindprotect.value = 0;
        command_from_server = 0;
        CommandTest::TearDown();
    }
    // Runs the lines as text that a server stuffed (between the byte-5 and byte-6 marks).
    static std::string RunFromServer(const std::string &text) { return Run("\x05\n" + text + "\x06\n"); }
    static std::string Saved() {
        FILE *file = std::tmpfile();
        Key_SaveBindings(file);
        std::rewind(file);
        std::string text;
        for (int c; (c = std::fgetc(file)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(file);
        return text;
    }
};

TEST_F(KeysTest, NamesAndNumbers) {
    struct Case {
        const char *name;
        int key;
    };
    const Case names[] = {
        {"a", 97},         {"A", 65},        {"TAB", 9},       {"tab", 9},          {"Space", 32},
        {"BACKQUOTE", 96}, {"TILDE", 96},    {"~", 126},       {"SEMICOLON", 59},   {"F1", 153},
        {"F12", 164},      {"KP_5", 182},    {"KP_SLASH", 192}, {"MOUSE5", 260},    {"MWHEELDOWN", 265},
        {"JOY4", 271},     {"AUX32", 303},   {"PAUSE", 140},   {"\xe9", 233},       {"", -1},
        {"F13", -1},       {"AUX33", -1},    {"mouse", -1},
    };
    for (const Case &c : names)
        EXPECT_EQ(Key_NumberForName(c.name), c.key) << c.name;
    EXPECT_EQ(Key_NumberForName(nullptr), -1);

    const Case numbers[] = {
        {"A", 65},     {"~", 126},       {"!", 33},         {"`", 96}, {"SPACE", 32}, {"ENTER", 13},
        {"F1", 153},   {"MOUSE1", 256},  {"AUX1", 272},     {"<UNKNOWN KEYNUM>", 200},
        {"<UNKNOWN KEYNUM>", 511},       {"<KEY NOT FOUND>", -1},
    };
    for (const Case &c : numbers)
        EXPECT_STREQ(Key_NameForNumber(c.key, 1), c.name) << c.key;
}

TEST_F(KeysTest, TheNameIteratorSkipsJoystickAndAuxiliaryKeysAndStartsOver) {
    while (Key_NextKeyName()) {
    }  // to the end of a walk that another test may have begun
    std::vector<std::string> names;
    for (const char *name; (name = Key_NextKeyName());)
        names.push_back(name);
    ASSERT_EQ(names.size(), 94u - 4 - 32);
    EXPECT_EQ(names.front(), "TAB");
    EXPECT_EQ(names.back(), "TILDE");
    for (const std::string &name : names)
        EXPECT_TRUE(name.rfind("JOY", 0) && name.rfind("AUX", 0)) << name;
    EXPECT_STREQ(Key_NextKeyName(), "TAB");
}

TEST_F(KeysTest, BindShowsStoresAndRemoves) {
    struct Case {
        const char *line;
        const char *printed;
    };
    const Case cases[] = {
        {"bind", "bind <key> [command] : attach a command to a key\n"},
        {"bind a b c", "bind <key> [command] : attach a command to a key\n"},
        {"bind F13 x", "\"F13\" isn't a valid key\n"},
        {"bind f1", "\"f1\" is not bound\n"},
        {"bind f1 \"echo one; echo two\"", ""},
        {"bind f1", "\"f1\" = \"echo one; echo two\" \n"},
        {"bind TILDE +jump", ""},
        {"bind ` ", "\"`\" = \"+jump\" \n"},
        {"unbind", "unbind <key> : remove commands from a key\n"},
        {"unbind nokey", "\"nokey\" isn't a valid key\n"},
        {"unbind BACKQUOTE", ""},
        {"bind TILDE", "\"TILDE\" is not bound\n"},
        {"bind A +attack", ""},
        {"bind a", "\"a\" is not bound\n"},  // one-character names are not folded
        {"bindlist", "   A            \"+attack\" \n   F1           \"echo one; echo two\" \n2 bindings\n"},
        {"unbindall", ""},
        {"bindlist", "0 bindings\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Run(std::string(c.line) + "\n"), c.printed) << c.line;
    EXPECT_EQ(Key_GetBinding(KEY_TOGGLE_CONSOLE), std::string("toggleconsole"));
    EXPECT_EQ(Key_GetBinding(97), nullptr);
}

// A server's binding hides the user's until the client disconnects, and only the user's is saved.
TEST_F(KeysTest, AServerBindingHidesTheUsersAndIsNeverSaved) {
    Run("bind w +forward\n");
    EXPECT_EQ(RunFromServer("bind w +back\nbind q kill\n"), "");
    EXPECT_EQ(Run("bind w\n"), "\"w\" = \"+back\" (User: \"+forward\")\n");
    EXPECT_EQ(Run("bindlist\n"), "   q            \"kill\" \n   w            \"+back\" (User: \"+forward\")\n"
                                 "2 bindings\n");
    EXPECT_EQ(Saved(), "unbindall\nbind \"w\" \"+forward\"\n");

    CL_CloseConnection();
    EXPECT_EQ(Run("bind w\n"), "\"w\" = \"+forward\" \n");
    EXPECT_EQ(Key_GetBinding('q'), nullptr);

    RunFromServer("bind w +back\n");
    Run("bind w +jump\n");  // the user's own bind drops the server's
    EXPECT_EQ(Run("bind w\n"), "\"w\" = \"+jump\" \n");
}

TEST_F(KeysTest, ProtectionRefusesServerBindsAndUnbindallAlways) {
    Run("bind w +forward\n");
    struct Case {
        int protect;
        const char *text;
        const char *printed;
    };
    const Case cases[] = {
        {1, "bind w +back\n", ""},
        {1, "unbind w\n", ""},
        {2, "bind w +back\n", "Server key bind, ignoring: [bind w +back]"},
        {2, "unbind w\n", "Server sent key unbind attempt, ignored: [unbind w]"},
        {0, "unbindall\n", "Server sent unbindall command.  Ignoring."},
    };
    for (const Case &c : cases) {
        hn_bindprotect.value = static_cast<float>(c.protect);
        const std::string printed = RunFromServer(c.text);
        if (c.printed[0])
            EXPECT_NE(printed.find(c.printed), std::string::npos) << c.text << printed;
        else
            EXPECT_EQ(printed, "") << c.text;
        EXPECT_EQ(Run("bind w\n"), "\"w\" = \"+forward\" \n") << c.text;
    }
}

TEST_F(KeysTest, SavedBindingsUseTheTableNamesInKeyOrder) {
    Run("bind MOUSE1 +attack\nbind SPACE +jump\nbind a +moveleft\nbind A \"say hi\"\nbind KP_5 \"\"\n"
        "bind F1 help\n");
    key_bindings[200].user = Z_CopyString("echo odd");
    EXPECT_EQ(Saved(), "unbindall\n"
                       "bind \"SPACE\" \"+jump\"\n"
                       "bind \"A\" \"say hi\"\n"
                       "bind \"a\" \"+moveleft\"\n"
                       "bind \"F1\" \"help\"\n"
                       "bind \"<UNKNOWN KEYNUM>\" \"echo odd\"\n"
                       "bind \"MOUSE1\" \"+attack\"\n");
}

}  // namespace
