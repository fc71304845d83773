// Tests of the key names, the binding table and the bind commands
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/consolekeys.h"
#include "client/keys.h"
#include "render/video.h"
#include "tests/engine/cmd_fixture.h"

namespace {

// Null-terminated list of the command tables the tests run with. It sits at namespace scope
// because command_tables keeps pointing at it after SetUp returns.
const command_row *const key_test_commands[] = {cmd_commands, cvar_commands, key_commands, test_commands, nullptr};

// Fixture for the key tests: it puts the key commands beside the fixture's own, starts with bind
// protection off, and gives the tests two helpers, one to run text as the server's and one to read
// back what the bindings save as.
class KeysTest : public CommandTest {
protected:
    // The base set-up comes first so that the choice of tables made here is the one that stands.
    // With hn_bindprotect at 0, server binds are accepted unless a test raises it.
    void SetUp() override {
        CommandTest::SetUp();
        command_tables = key_test_commands;
        Key_Init();
        hn_bindprotect.value = 0;
    }
    // Both globals outlive the fixture object, so they are put back here; a test that stops early
    // on a failed ASSERT would otherwise leave its protection level, or the server mark, to the
    // next one.
    void TearDown() override {
        hn_bindprotect.value = 0;
        command_from_server = 0;
        CommandTest::TearDown();
    }
    // Runs the lines as text that a server stuffed (between the byte-5 and byte-6 marks).
    static std::string RunFromServer(const std::string &text) { return Run("\x05\n" + text + "\x06\n"); }
    // Returns the text that Key_SaveBindings writes, caught in a temporary file because the
    // function takes a FILE pointer.
    static std::string Saved() {
        FILE *file = std::tmpfile();
        Key_SaveBindings(file);
        // A stream open for both writing and reading must be repositioned between the two; without
        // this the read would also start at the end of the text.
        std::rewind(file);
        std::string text;
        // c is an int so that EOF stays distinct from the byte 0xFF.
        for (int c; (c = std::fgetc(file)) != EOF;)
            text += static_cast<char>(c);
        // Closing a tmpfile stream also deletes the file.
        std::fclose(file);
        return text;
    }
};

// The two directions are not exact inverses: BACKQUOTE and TILDE both give 96, while 96 is named
// by its own character.
TEST_F(KeysTest, NamesAndNumbers) {
    struct Case {
        const char *name;
        int key;
    };
    // A one-character name stands for its own byte, case kept: "a" is 97 and "A" is 65, while TAB
    // and tab are the same key. "\xe9" must give 233, which a signed char would turn into -23.
    // Numbered names count up from their first: F1 is 153, so F12 is 164, and F13 falls outside.
    const Case names[] = {
        {"a", 97},         {"A", 65},        {"TAB", 9},       {"tab", 9},          {"Space", 32},
        {"BACKQUOTE", 96}, {"TILDE", 96},    {"~", 126},       {"SEMICOLON", 59},   {"F1", 153},
        {"F12", 164},      {"KP_5", 182},    {"KP_SLASH", 192}, {"MOUSE5", 260},    {"MWHEELDOWN", 265},
        {"JOY4", 271},     {"AUX32", 303},   {"PAUSE", 140},   {"\xe9", 233},       {"", -1},
        {"F13", -1},       {"AUX33", -1},    {"mouse", -1},
    };
    for (const Case &c : names)
        EXPECT_EQ(Key_NumberForName(c.name), c.key) << c.name;
    // A null name gets the same answer as an empty or unknown one.
    EXPECT_EQ(Key_NumberForName(nullptr), -1);

    // 32 is named by its word, since a bare space would be unreadable in a listing, while 33 is
    // named by its character. 200 and 511 are key numbers without a name; -1, the failed lookup's
    // answer, has a text of its own.
    const Case numbers[] = {
        {"A", 65},     {"~", 126},       {"!", 33},         {"`", 96}, {"SPACE", 32}, {"ENTER", 13},
        {"F1", 153},   {"MOUSE1", 256},  {"AUX1", 272},     {"<UNKNOWN KEYNUM>", 200},
        {"<UNKNOWN KEYNUM>", 511},       {"<KEY NOT FOUND>", -1},
    };
    for (const Case &c : numbers)
        EXPECT_STREQ(Key_NameForNumber(c.key, 1), c.name) << c.key;
}

// The iterator keeps its place between calls, across tests too, and a null return ends the walk
// and rewinds it. Whoever stops halfway leaves the next caller in the middle of the table.
TEST_F(KeysTest, TheNameIteratorSkipsJoystickAndAuxiliaryKeysAndStartsOver) {
    while (Key_NextKeyName()) {
    }  // to the end of a walk that another test may have begun
    std::vector<std::string> names;
    for (const char *name; (name = Key_NextKeyName());)
        names.push_back(name);
    // Of the table's 94 names, 4 joystick and 32 auxiliary ones are skipped, which leaves 58. This
    // is an ASSERT because front() and back() below need a vector that isn't empty.
    ASSERT_EQ(names.size(), 94u - 4 - 32);
    EXPECT_EQ(names.front(), "TAB");
    EXPECT_EQ(names.back(), "TILDE");
    // rfind(prefix, 0) is 0 exactly when the name starts with the prefix, so both results being
    // nonzero means neither prefix is there.
    for (const std::string &name : names)
        EXPECT_TRUE(name.rfind("JOY", 0) && name.rfind("AUX", 0)) << name;
    EXPECT_STREQ(Key_NextKeyName(), "TAB");
}

TEST_F(KeysTest, BindShowsStoresAndRemoves) {
    struct Case {
        const char *line;
        const char *printed;
    };
    // The lines run in order on one binding table, so each expectation depends on the lines before
    // it. TILDE and ` are both key 96, which is why the binding stored under one name is shown
    // under the other and removed through BACKQUOTE.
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
        // The listings reach the log: a secret a binding sets shows masked.
        {"bind f2 \"rcon_password keysecret; echo x\"", ""},
        {"bind f2", "\"f2\" = \"rcon_password ********; echo x\" \n"},
        {"unbind f2", ""},
        {"unbindall", ""},
        {"bindlist", "0 bindings\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Run(std::string(c.line) + "\n"), c.printed) << c.line;
    // The console key still has its command after unbindall, although bindlist has just counted 0
    // bindings: neither command treats it as a user's binding.
    EXPECT_EQ(Key_GetBinding(KEY_TOGGLE_CONSOLE), std::string("toggleconsole"));
    EXPECT_EQ(Key_GetBinding(97), nullptr);
    // Clears the earlier output so that the message searched for below can only come from the call
    // with 600.
    TestConsole_Clear();
    // A valid key without a binding gives null, but a number outside the table gives an empty
    // string and a warning, so callers can meet both.
    EXPECT_STREQ(Key_GetBinding(600), "");
    EXPECT_NE(TestConsole_Text().find("Key_GetBinding: 'X' (600) is not a valid key"), std::string::npos)
        << TestConsole_Text();
}

// A server's binding hides the user's until the client disconnects, and only the user's is saved.
TEST_F(KeysTest, AServerBindingHidesTheUsersAndIsNeverSaved) {
    Run("bind w +forward\n");
    // w has a user binding underneath and q has none, which covers both forms of the listing
    // below.
    EXPECT_EQ(RunFromServer("bind w +back\nbind q kill\n"), "");
    EXPECT_EQ(Run("bind w\n"), "\"w\" = \"+back\" (User: \"+forward\")\n");
    EXPECT_EQ(Run("bindlist\n"), "   q            \"kill\" \n   w            \"+back\" (User: \"+forward\")\n"
                                 "2 bindings\n");
    // q is missing from the saved text because its one binding came from the server, and w is
    // saved with the hidden user command.
    EXPECT_EQ(Saved(), "unbindall\nbind \"w\" \"+forward\"\n");

    // Disconnecting drops the server's layer: w falls back to +forward, and q, with nothing
    // beneath, becomes unbound.
    CL_CloseConnection();
    EXPECT_EQ(Run("bind w\n"), "\"w\" = \"+forward\" \n");
    EXPECT_EQ(Key_GetBinding('q'), nullptr);

    RunFromServer("bind w +back\n");
    Run("bind w +jump\n");  // the user's own bind drops the server's
    EXPECT_EQ(Run("bind w\n"), "\"w\" = \"+jump\" \n");
}

// Level 0 lets server binds through, 1 drops them silently and 2 drops them with a message. A
// server's unbindall is refused even at level 0.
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
        // An empty expectation is compared exactly, since find("") succeeds on any text and would
        // let an unwanted message pass.
        if (c.printed[0])
            EXPECT_NE(printed.find(c.printed), std::string::npos) << c.text << printed;
        else
            EXPECT_EQ(printed, "") << c.text;
        // Run without the server marks reads the binding as the user does; a server binding that
        // slipped through would show as "(User: ...)".
        EXPECT_EQ(Run("bind w\n"), "\"w\" = \"+forward\" \n") << c.text;
    }
}

// The keys are bound out of order and saved by number: 32, 65, 97, 153, 200, 256. KP_5 (182),
// bound to an empty command, gets no line.
TEST_F(KeysTest, SavedBindingsUseTheTableNamesInKeyOrder) {
    Run("bind MOUSE1 +attack\nbind SPACE +jump\nbind a +moveleft\nbind A \"say hi\"\nbind KP_5 \"\"\n"
        "bind F1 help\n");
    // Key 200 has no name in the table, so its user slot is filled directly by number.
    key_bindings[200].user = Z_CopyString("echo odd");
    EXPECT_EQ(Saved(), "unbindall\n"
                       "bind \"SPACE\" \"+jump\"\n"
                       "bind \"A\" \"say hi\"\n"
                       "bind \"a\" \"+moveleft\"\n"
                       "bind \"F1\" \"help\"\n"
                       "bind \"<UNKNOWN KEYNUM>\" \"echo odd\"\n"
                       "bind \"MOUSE1\" \"+attack\"\n");
}

// A binding holding a double quote is written so that config.cfg gives it back and runs nothing
// else; one that no bind line can give back is left out with a warning.
TEST_F(KeysTest, BindingsWithDoubleQuotesReadBackAsTheSameSingleCommand) {
    struct Case {
        const char *binding;
        bool written;
    };
    // In the first binding the ';' lies between the two quotes, so a bare bind line stays one
    // command. In the second it follows the closing quote and would split the line, leaving count
    // to run by itself.
    const Case cases[] = {
        {"say\"hi;count\"", true},
        {"echo \"hi\";count", false},
        {"a\"b\"c;count", false},  // bare, its ';' falls outside the quotes
        {"count", true},
    };
    for (const Case &c : cases) {
        Run("unbindall\n");
        // Stored directly, since a typed bind line would be subject to the same quoting limits
        // that are under test.
        Key_StoreBinding('x', c.binding);
        const std::string saved = Saved();
        EXPECT_EQ(saved.find("bind \"x\"") != std::string::npos, c.written) << c.binding << saved;
        // Empties the table so that whatever is found afterwards can only come from the saved
        // text.
        Run("unbindall\n");
        // Zeroed just before the saved text runs: a count that broke out of its binding would show
        // up here as a run.
        count_runs = 0;
        Run(saved);
        EXPECT_EQ(count_runs, 0) << c.binding << saved;
        const char *back = Key_GetBinding('x');
        // A binding left out of the file reads back as null, which is compared as an empty string.
        EXPECT_STREQ(back ? back : "", c.written ? c.binding : "") << saved;
    }
}

// The number a key event reaches the dispatcher with.
int MappedNumber(int key) {
    // The second key of each pair is folded onto the first, so 131, the right alt, arrives as 130.
    // Letters are folded to lower case, 'A' (65) to 97, and numbers from 256 up pass unchanged.
    if (key == 129 || key == 131 || key == 133)
        return key - 1;
    return key < 256 ? std::tolower(key) : key;
}

// Key events by destination; "queued" is what the command buffer holds afterwards.
TEST_F(KeysTest, KeyEventsReachTheirDestination) {
    // Negative numbers that no key has, marking steps that change the engine's state instead of
    // sending an event.
    constexpr int OPEN_CONSOLE = -1, WAIT = -2;
    struct Step {
        int key, down;
    };
    struct Case {
        const char *title;
        int dest, signon;
        std::vector<Step> steps;
        const char *queued;
        const char *line;  // the console input line after the steps, or null
        int toggles, dest_after;
        int keymap = 0;  // in_keymap: 1 takes printable keys as the characters that follow them
    };
    // A "+" binding is queued with its key's number, and the release queues the matching "-" line
    // with the same one: 'w' is 119, so "+forward 119" and "-forward 119". The expected input line
    // includes its "]" prompt.
    const Case cases[] = {
        {"a held key still releases after the console opens", KEY_GAME, 4,
         {{'w', 1}, {OPEN_CONSOLE, 0}, {'w', 0}}, "+forward 119\n-forward 119\n", "]", 0, KEY_CONSOLE},
        {"a press during a wait runs nothing", KEY_GAME, 4, {{WAIT, 0}, {'w', 1}, {'w', 0}}, "", "]", 0, KEY_GAME},
        {"alt+enter toggles once and swallows its release", KEY_GAME, 4,
         {{K_ALT, 1}, {K_ENTER, 1}, {K_ENTER, 0}, {K_ALT, 0}}, "", "]", 1, KEY_GAME},
        {"alt released before enter", KEY_GAME, 4, {{K_ALT, 1}, {K_ENTER, 1}, {K_ALT, 0}, {K_ENTER, 0}}, "", "]", 1,
         KEY_GAME},
        {"enter alone runs its binding", KEY_GAME, 4, {{K_ENTER, 1}, {K_ENTER, 0}}, "echo enter\n", "]", 0, KEY_GAME},
        {"right alt counts as alt", KEY_GAME, 4, {{131, 1}, {K_ENTER, 1}, {K_ENTER, 0}}, "", "]", 1, KEY_GAME},
        {"repeats in the game are dropped", KEY_GAME, 4, {{'t', 1}, {'t', 1}, {'t', 0}}, "echo t\n", "]", 0, KEY_GAME},
        {"repeats in the console type again", KEY_CONSOLE, 4, {{'t', 1}, {'t', 1}}, "", "]tt", 0, KEY_CONSOLE},
        {"the console runs the bindings of keys it does not use", KEY_CONSOLE, 4,
         {{K_MOUSE1, 1}, {K_MOUSE1, 0}, {K_F1, 1}}, "+attack 256\n-attack 256\nhelp\n", "]", 0, KEY_CONSOLE},
        {"a console over the whole screen takes typing in the game", KEY_GAME, 0, {{'w', 1}, {'w', 0}}, "", "]w", 0,
         KEY_GAME},
        {"letters arrive lower-case, so a binding of A never runs", KEY_GAME, 4, {{'A', 1}}, "", "]", 0, KEY_GAME},
        {"shift+escape opens the console", KEY_GAME, 4, {{K_SHIFT, 1}, {K_ESCAPE, 1}}, "", "]", 0, KEY_CONSOLE},
        {"the chat line takes every key and escape closes it", KEY_CHAT, 4, {{'w', 1}, {K_F1, 1}, {K_ESCAPE, 1}}, "",
         "]", 0, KEY_GAME},
        // A step of key 0 is a character event with the character in its second field.
        {"by layout, a key is typed once, as its character", KEY_CONSOLE, 4, {{'t', 1}, {0, 'T'}, {'t', 0}}, "", "]T",
         0, KEY_CONSOLE, 1},
        {"by layout, arrows and Enter still come as keys", KEY_CONSOLE, 4,
         {{0, 'a'}, {0, 'b'}, {K_LEFTARROW, 1}, {0, 'c'}, {K_ENTER, 1}}, "acb\n", "]", 0, KEY_CONSOLE, 1},
        {"by layout, a bound key in the game runs its binding and types nothing", KEY_GAME, 4,
         {{'t', 1}, {0, 't'}, {'t', 0}}, "echo t\n", "]", 0, KEY_GAME, 1},
        {"by layout, the console's own characters stay out", KEY_CONSOLE, 4, {{0, '`'}, {0, '~'}, {0, 1}}, "", "]",
         0, KEY_CONSOLE, 1},
    };
    // Static, because registration hands out a pointer to it and a failed ASSERT below would
    // return before it is unregistered.
    static cvar keymap;
    keymap = Cvar_Make(nullptr, "in_keymap", "0", 0, "The layout's characters.");
    Cvar_RegisterVariable(&keymap);
    static int toggles;
    // Counts the calls instead of changing the video mode. toggles is static so that the lambda
    // can use it without a capture.
    key_toggle_fullscreen = [] { toggles++; };
    Run("bind w +forward\nbind ENTER \"echo enter\"\nbind t \"echo t\"\nbind MOUSE1 +attack\nbind F1 help\n"
        "bind A \"echo A\"\n");
    cls.client_state = CLIENT_CONNECTED;
    // Everything a case can change is set again first; the wait case, for one, leaves
    // key_press_count at -1, which would swallow the next case's presses. Queued text is compared,
    // not run, so it is discarded here.
    for (const Case &c : cases) {
        key_dest = c.dest;
        cls.signon = c.signon;
        toggles = 0;
        key_press_count = 0;
        Con_ResetInputLine();
        command_buffer.current_size = 0;
        keymap.value = static_cast<float>(c.keymap);
        for (const Step &step : c.steps) {
            if (step.key == 0) {
                Key_ReceiveInput(0, 1, step.down);
            } else if (step.key == OPEN_CONSOLE) {
                Key_SetTarget(KEY_CONSOLE);
            } else if (step.key == WAIT) {
                key_press_count = -1;
            } else {
                // Cleared before each event so that a number left by the previous step can't pass
                // for this one's.
                key_last_pressed = 0;
                Key_ReceiveInput(step.key, step.down, 0);
                // In cases that toggle, the alt events still report their number while the
                // swallowed Enter leaves 0, so either is accepted. In the others expected is the
                // mapped number, and 0 fails.
                const int expected = c.toggles ? 0 : MappedNumber(step.key);  // alt swallows its Enter whole
                EXPECT_TRUE(key_last_pressed == expected || key_last_pressed == MappedNumber(step.key)) << c.title;
            }
        }
        EXPECT_EQ(Pending(), c.queued) << c.title;
        EXPECT_STREQ(console_input.input_lines[console_input.input_edit_line], c.line) << c.title;
        EXPECT_EQ(toggles, c.toggles) << c.title;
        EXPECT_EQ(key_dest, c.dest_after) << c.title;
        // Some cases end with keys still down, such as shift+escape. This comes after the checks
        // on the queue, since releasing keys may queue text of its own, and every key must then
        // read as up.
        Key_ReleaseHeldKeys();
        for (int key = 0; key < KEY_COUNT; key++)
            ASSERT_EQ(key_is_down[key], 0) << c.title << " key " << key;
        EXPECT_STREQ(console_input.chat_text, "") << c.title;
    }
    Cvar_UnregisterVariable(&keymap);
    // The real function and the disconnected game state go back in place for the tests that follow
    // in the same process.
    key_toggle_fullscreen = VID_ToggleFullscreen;
    key_dest = KEY_GAME;
    cls = {CLIENT_DISCONNECTED, 0, 0};
}

}  // namespace
