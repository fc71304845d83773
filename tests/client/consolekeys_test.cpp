// Tests of the console input line, its history and completion, and the chat line
#include <gtest/gtest.h>
#include <SDL.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "client/consolekeys.h"
#include "client/keys.h"
#include "core/strings.h"
#include "core/strlist.h"
#include "engine/filelists.h"
#include "tests/engine/cmd_fixture.h"

namespace {

// The command tables that the entered lines and their completion draw on. The null pointer ends
// the list, so a further table must go before it.
const command_row *const line_test_commands[] = {cmd_commands, cvar_commands, key_commands, consolekey_commands,
                                                 test_commands, nullptr};

// Modifiers held with a key of a sequence.
constexpr int C = 0x1000, S = 0x2000;

class ConsoleLineTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        command_tables = line_test_commands;
        Key_Init();
        Cmd_RegisterModule(Con_Init);
        Con_ResetInputLine();
    }
    void TearDown() override {
        key_is_down[K_CTRL] = key_is_down[K_SHIFT] = 0;
        Con_ResetInputLine();
        key_dest = KEY_GAME;
        cls = {CLIENT_DISCONNECTED, 0, 0};
        CommandTest::TearDown();
    }
    // Splits a key of a sequence into its modifiers and the key proper: C | S | 'z' is 0x307a,
    // which presses both modifiers and passes 0x7a. The modifiers are released afterwards, so none
    // carries over to the next key.
    static void Press(int key) {
        key_is_down[K_CTRL] = (key & C) != 0;
        key_is_down[K_SHIFT] = (key & S) != 0;
        Key_ConsoleLineKey(key & 0xfff);
        key_is_down[K_CTRL] = key_is_down[K_SHIFT] = 0;
    }
    static void Type(const std::string &text) {
        // The cast matters for characters above 127: a negative char would widen to an int with
        // the modifier bits set, and Press would take it as a key held with both.
        for (char c : text)
            Press(static_cast<unsigned char>(c));
    }
    // The line returned includes the prompt character at index 0, so cursor position 1 is the
    // start of the typed text.
    static std::string Line() { return console_input.input_lines[console_input.input_edit_line]; }
    // A negative cursor means the end of the line, counted with the prompt: "abc" gives 4. Undo
    // and completion are cleared too, so that what a test then presses cannot reach back to an
    // earlier line.
    static void SetLine(const std::string &text, int cursor) {
        String_Copy(console_input.input_lines[console_input.input_edit_line], ("]" + text).c_str(), INPUT_LINE_CHARS);
        console_input.input_cursor = cursor < 0 ? static_cast<int>(text.size()) + 1 : cursor;
        console_input.input_selection = 0;
        Key_ClearUndo();
        Key_ResetCompletion();
    }
};

// Key sequences from a starting line to the text, cursor and selection they leave.
TEST_F(ConsoleLineTest, KeySequencesEditTheLine) {
    // With the prompt this makes 255 characters, the fullest line, and its end is cursor position
    // 255.
    const std::string full(254, 'x');
    struct Case {
        const char *title;
        std::string text;
        int cursor;  // -1: at the end
        std::vector<int> keys;
        std::string result;
        // The selection is signed: the cursor minus the far end. From the end of "abcdef", at 7,
        // three steps left and one right put the cursor at 5, so the selection is 5 - 7 = -2.
        // Selecting all of "abc" leaves the cursor at 4 and the far end at 1, which gives 3.
        int result_cursor, selection;
        std::vector<std::string> entered = {};  // lines entered first, oldest first
    };
    const std::vector<std::string> history = {"map e1m1", "echo hi"};
    // Some rows depend on each other's rules. In word moves the underscore belongs to the word and
    // the plus sign is a stop of its own, so two moves right from 1 stop at 5 and then 12. After
    // typing "ab cd", three undos leave "ab", a fourth leaves the empty line and a fifth changes
    // nothing; a redo after four brings back "ab".
    const Case cases[] = {
        {"typing at the end", "abc", -1, {'d'}, "]abcd", 5, 0},
        {"typing inside inserts", "abc", 2, {'X'}, "]aXbc", 3, 0},
        {"overwrite replaces", "abc", 2, {K_INS, 'X', K_INS}, "]aXc", 3, 0},
        {"overwrite at the end appends", "ab", -1, {K_INS, 'c', K_INS}, "]abc", 4, 0},
        {"a full line takes nothing at its end", full, -1, {'y'}, "]" + full, 255, 0},
        {"inserting in a full line drops its last character", full.substr(1) + "z", 1, {'y'},
         "]y" + full.substr(1), 2, 0},
        {"backspace", "abc", -1, {K_BACKSPACE}, "]ab", 3, 0},
        {"backspace at the start does nothing", "abc", 1, {K_BACKSPACE}, "]abc", 1, 0},
        {"delete at the cursor", "abc", 2, {K_DEL}, "]ac", 2, 0},
        {"delete at the end does nothing", "abc", -1, {K_DEL}, "]abc", 4, 0},
        {"shift-left thrice, shift-right once: the far end stays", "abcdef", -1,
         {S | K_LEFTARROW, S | K_LEFTARROW, S | K_LEFTARROW, S | K_RIGHTARROW}, "]abcdef", 5, -2},
        {"typing replaces the selection", "abcdef", -1, {S | K_LEFTARROW, S | K_LEFTARROW, 'Z'}, "]abcdZ", 6, 0},
        {"backspace deletes the selection", "abcdef", -1, {S | K_HOME, K_BACKSPACE}, "]", 1, 0},
        {"ctrl-a selects all and typing replaces it", "abc", -1, {C | 'a', 'z'}, "]z", 2, 0},
        {"ctrl-a", "abc", 2, {C | 'a'}, "]abc", 4, 3},
        {"ctrl-c with nothing selected types nothing", "abc", -1, {C | 'c', C | 'x'}, "]abc", 4, 0},
        {"cut", "abcdef", -1, {S | K_LEFTARROW, S | K_LEFTARROW, C | 'x'}, "]abcd", 5, 0},
        {"shift-delete cuts", "abcdef", 1, {S | K_END, S | K_DEL}, "]", 1, 0},
        {"home and end", "abc", 2, {K_HOME, 'Q', K_END, 'E'}, "]QabcE", 6, 0},
        {"word left", "foo bar_baz+qux", -1, {C | K_LEFTARROW}, "]foo bar_baz+qux", 13, 0},
        {"word left thrice", "foo bar_baz+qux", -1, {C | K_LEFTARROW, C | K_LEFTARROW, C | K_LEFTARROW},
         "]foo bar_baz+qux", 5, 0},
        {"word left to the start", "foo bar", 5, {C | K_LEFTARROW}, "]foo bar", 1, 0},
        {"word right twice", "foo bar_baz+qux", 1, {C | K_RIGHTARROW, C | K_RIGHTARROW}, "]foo bar_baz+qux", 12, 0},
        {"word right past the last word", "foo bar", 5, {C | K_RIGHTARROW}, "]foo bar", 8, 0},
        {"shift with a word move selects", "foo bar", -1, {C | S | K_LEFTARROW}, "]foo bar", 5, -3},
        {"undo goes back over a typed word at once", "", -1, {'a', 'b', ' ', 'c', 'd', C | 'z', C | 'z', C | 'z'},
         "]ab", 3, 0},
        {"undo to the empty line and no further", "", -1,
         {'a', 'b', ' ', 'c', 'd', C | 'z', C | 'z', C | 'z', C | 'z', C | 'z'}, "]", 1, 0},
        {"redo after undoing to the start", "", -1,
         {'a', 'b', ' ', 'c', 'd', C | 'z', C | 'z', C | 'z', C | 'z', C | S | 'z'}, "]ab", 3, 0},
        {"redo after the first undo gives the saved text", "", -1, {'a', 'b', ' ', 'c', 'd', C | 'z', C | S | 'z'},
         "]ab cd", 6, 0},
        {"redo with nothing undone", "ab", -1, {C | S | 'z'}, "]ab", 3, 0},
        {"undo of a deletion, one character a step", "abc", -1, {K_BACKSPACE, K_BACKSPACE, C | 'z'}, "]ab", 3, 0},
        {"keys that mean nothing", "abc", 2, {1, 14, 200, K_F1}, "]abc", 2, 0},
        {"up shows the last line entered", "half", 3, {K_UPARROW}, "]echo hi", 8, 0, history},
        {"up past the oldest line stays on it", "", -1, {K_UPARROW, K_UPARROW, K_UPARROW}, "]map e1m1", 9, 0,
         history},
        {"up twice and down twice give back the half-typed line", "half", 3,
         {K_UPARROW, K_UPARROW, K_DOWNARROW, K_DOWNARROW}, "]half", 5, 0, history},
        {"down without browsing does nothing", "half", 3, {K_DOWNARROW}, "]half", 3, 0, history},
        {"an edit after up is undone to the line shown", "half", -1, {K_UPARROW, 'x', C | 'z'}, "]echo hi", 8, 0,
         history},
    };
    for (const Case &c : cases) {
        console_input_state &in = console_input;
        // Each history line goes back to the bare prompt and both indices to 0, so that up arrow
        // cannot reach lines entered by an earlier case.
        for (auto &line : in.input_lines)
            String_Copy(line, "]", INPUT_LINE_CHARS);
        in.input_edit_line = in.input_history_line = 0;
        for (const std::string &line : c.entered) {
            SetLine(line, -1);
            Press(K_ENTER);
        }
        // Enter queued the history lines as commands. They serve only as history here, so they are
        // dropped without being run.
        command_buffer.current_size = 0;
        // This must follow the history lines, because SetLine writes to the current edit line and
        // entering a line moves that on.
        SetLine(c.text, c.cursor);
        // Insert mode outlasts a line, so it is set for each case; a row that presses the insert
        // key once would otherwise affect the rows after it.
        console_input.input_insert = 1;
        for (int key : c.keys)
            Press(key);
        EXPECT_EQ(Line(), c.result) << c.title;
        EXPECT_EQ(console_input.input_cursor, c.result_cursor) << c.title;
        EXPECT_EQ(console_input.input_selection, c.selection) << c.title;
    }
}

TEST_F(ConsoleLineTest, EnterQueuesTheLineAndKeepsOneHistoryEntryForRepeats) {
    for (const char *line : {"map e1m1", "echo hi", "echo hi"}) {
        Type(line);
        Press(K_ENTER);
    }
    // The repeated line is queued both times, although the history keeps it once: below, the
    // second up arrow goes straight from "echo hi" to "map e1m1".
    EXPECT_EQ(Pending(), "map e1m1\necho hi\necho hi\n");
    EXPECT_NE(TestConsole_Text().find("]echo hi\n"), std::string::npos);
    EXPECT_EQ(Line(), "]");
    // At the end of the line, right arrow takes the last line's next character.
    Type("ec");
    // The cursor stands at 3 after "]ec", and index 3 of the last line "]echo hi" is 'h'; the
    // second press takes the 'o' at index 4.
    Press(K_RIGHTARROW);
    Press(K_RIGHTARROW);
    EXPECT_EQ(Line(), "]echo");

    SetLine("ha", -1);
    struct Step {
        int key;
        const char *line;
    };
    // The history stops at both ends: a third up stays on the oldest line, and a third down stays
    // on the half-typed "ha", which browsing has kept.
    const Step steps[] = {
        {K_UPARROW, "]echo hi"}, {K_UPARROW, "]map e1m1"}, {K_UPARROW, "]map e1m1"},
        {K_DOWNARROW, "]echo hi"}, {K_DOWNARROW, "]ha"}, {K_DOWNARROW, "]ha"},
    };
    for (const Step &step : steps) {
        Press(step.key);
        EXPECT_EQ(Line(), step.line) << step.key;
        EXPECT_EQ(console_input.input_cursor, static_cast<int>(Line().size()));
    }
}

TEST_F(ConsoleLineTest, TabListsTheMapsThenCyclesThroughThem) {
    // A reference to the list head itself, since adding a first or smaller name changes the head.
    // The names are added out of order, and the listing must still come out sorted.
    Core_ListNode *&maps = named_lists[LIST_MAPS].entries;
    List_AddSortedUnique(&maps, "start");
    List_AddSortedUnique(&maps, "e1m1");
    Type("map ");
    TestConsole_Clear();
    // The first tab both prints the candidates and puts in the first of them, followed by a space.
    // Later tabs only step through the names.
    Press(K_TAB);
    EXPECT_NE(TestConsole_Text().find("   e1m1\n   start\n"), std::string::npos) << TestConsole_Text();
    EXPECT_EQ(Line(), "]map e1m1 ");
    const struct {
        int key;
        const char *line;
    } steps[] = {{K_TAB, "]map start "}, {K_TAB, "]map e1m1 "}, {S | K_TAB, "]map start "}};
    // With two maps the cycle wraps: tab goes from "start" back to "e1m1", and shift-tab from
    // "e1m1" wraps the other way to "start".
    for (const auto &step : steps) {
        Press(step.key);
        EXPECT_EQ(Line(), step.line);
        EXPECT_EQ(console_input.input_cursor, static_cast<int>(Line().size()));
    }
    // The map list is global and outlives the fixture. The checks above do not stop the test when
    // they fail, so this is reached in either case.
    List_Free(&maps);
}

TEST_F(ConsoleLineTest, ATabAfterTheWordWasEditedStartsOver) {
    for (int i = 0; i < 3; i++)
        Run("alias qq" + std::to_string(i) + " echo\n");
    Type("qq");
    Press(K_TAB);
    EXPECT_EQ(Line(), "]qq0 ");
    // The first backspace removes the space that completion added and the second removes the 0, so
    // typing 2 makes the word "qq2". Had the old cycle gone on, the next tab would have given
    // "qq1".
    Press(K_BACKSPACE);
    Press(K_BACKSPACE);
    Type("2");
    // Cleared so that the text checked below comes from the second completion alone; the first
    // one's listing had "qq0" in it.
    TestConsole_Clear();
    Press(K_TAB);
    EXPECT_EQ(Line(), "]qq2 ");
    EXPECT_NE(TestConsole_Text().find("   qq2 (alias)\n"), std::string::npos) << TestConsole_Text();
    EXPECT_EQ(TestConsole_Text().find("qq0"), std::string::npos) << TestConsole_Text();
    Press(K_TAB);  // one candidate: the cycle stays on it
    EXPECT_EQ(Line(), "]qq2 ");
    SetLine("qq1", 2);  // the cursor inside a word
    Press(K_TAB);
    EXPECT_EQ(Line(), "]qq1");
}

class ChatLineTest : public ConsoleLineTest {
protected:
    void SetUp() override {
        ConsoleLineTest::SetUp();
        cls.client_state = CLIENT_CONNECTED;
        cls.signon = CLIENT_SIGNON_DONE;
    }
    // The command opens the chat line, and the text then goes straight to the chat key handler,
    // bypassing Press and with it the modifier bits.
    static void Chat(const char *command, const std::string &text) {
        Run(std::string(command) + "\n");
        for (char c : text)
            Key_ChatLineKey(static_cast<unsigned char>(c));
    }
};

TEST_F(ChatLineTest, EnterSendsOneSayCommandWithinTheLimit) {
    struct Case {
        const char *command;
        std::string typed;
        std::string queued;
    };
    const std::string long_text(50, 'a');
    // Text beyond the limit is dropped, and the limit for team chat is a separate one. A typed
    // double quote becomes an apostrophe, so it cannot close the quoted argument and the semicolon
    // stays part of the message.
    const Case cases[] = {
        {"messagemode", "hello", "say \"hello\"\n"},
        {"messagemode", long_text, "say \"" + long_text.substr(0, CHAT_LIMIT) + "\"\n"},
        {"messagemode2", long_text, "say_team \"" + long_text.substr(0, CHAT_TEAM_LIMIT) + "\"\n"},
        {"messagemode", "ab\bc", "say \"ac\"\n"},
        {"messagemode", "\";quit", "say \"';quit\"\n"},
    };
    for (const Case &c : cases) {
        Chat(c.command, c.typed);
        EXPECT_EQ(key_dest, KEY_CHAT) << c.typed;
        // Emptied after the chat line is opened, so that what is pending below comes from the
        // enter key alone.
        command_buffer.current_size = 0;
        Key_ChatLineKey(K_ENTER);
        EXPECT_EQ(Pending(), c.queued) << c.typed;
        EXPECT_EQ(key_dest, KEY_GAME);
        EXPECT_STREQ(console_input.chat_text, "");
    }
}

// Whatever the chat text holds, the command buffer runs one say command and nothing after it.
TEST_F(ChatLineTest, ChatTextCannotRunASecondCommand) {
    for (const char *text : {"\";count", "hi\ncount", "\"\";count;\"", "x\" ; count ; \""}) {
        Run("messagemode\n");
        // The text is put in directly, past the replacement that typing applies to quotes, so this
        // tests what the enter key does with it. The length is kept apart from the text and has to
        // be set to match.
        String_Copy(console_input.chat_text, text, sizeof(console_input.chat_text));
        console_input.chat_length = static_cast<int>(std::strlen(console_input.chat_text));
        command_buffer.current_size = 0;
        Key_ChatLineKey(K_ENTER);
        // Zeroed right before the buffer runs, so any run counted comes from the chat text.
        count_runs = 0;
        Cbuf_Run();
        EXPECT_EQ(count_runs, 0) << text;
    }
}

// Control-V appends the clipboard's line up to one character below the limit; a full line takes
// nothing, and what is pasted goes out as one say command like typed text.
TEST_F(ChatLineTest, APasteFillsTheLineToOneBelowItsLimit) {
    // SDL's clipboard functions need the video subsystem to be running.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const std::string long_text(60, 'p');
    struct Case {
        const char *command;
        std::string typed, clipboard, queued;
    };
    const Case cases[] = {
        {"messagemode", "ab", long_text, "say \"ab" + long_text.substr(0, CHAT_LIMIT - 3) + "\"\n"},
        {"messagemode2", "", long_text, "say_team \"" + long_text.substr(0, CHAT_TEAM_LIMIT - 1) + "\"\n"},
        {"messagemode", std::string(CHAT_LIMIT, 'f'), "more", "say \"" + std::string(CHAT_LIMIT, 'f') + "\"\n"},
        {"messagemode", "x", "\";quit\nwait", "say \"x';quit\"\n"},  // the clipboard's first line only
    };
    for (const Case &c : cases) {
        ASSERT_EQ(SDL_SetClipboardText(c.clipboard.c_str()), 0) << SDL_GetError();
        Chat(c.command, c.typed);
        // The control key is held by hand, because the chat helper does not go through Press;
        // without it the 'v' would be typed as a letter.
        key_is_down[K_CTRL] = 1;
        Key_ChatLineKey('v');
        key_is_down[K_CTRL] = 0;
        command_buffer.current_size = 0;
        Key_ChatLineKey(K_ENTER);
        EXPECT_EQ(Pending(), c.queued) << c.typed;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(ChatLineTest, EscapeClosesWithoutSending) {
    Chat("messagemode", "secret");
    command_buffer.current_size = 0;
    Key_ChatLineKey(K_ESCAPE);
    // Nothing is queued and the text is gone as well, so the next chat line does not open with
    // what was abandoned.
    EXPECT_EQ(Pending(), "");
    EXPECT_EQ(key_dest, KEY_GAME);
    EXPECT_STREQ(console_input.chat_text, "");
}

}  // namespace
