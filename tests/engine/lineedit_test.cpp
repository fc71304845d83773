// Tests of the chat macros, the input history file and the line undo list
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/strings.h"
#include "engine/filesystem.h"
#include "engine/lineedit.h"
#include "tests/engine/cmd_fixture.h"
#include "tests/support/support.h"

namespace {

// What the macros read: statistics, item bits, time and places.
int macro_stats[32];
// The hook lambdas capture nothing, so the values they answer with live here at namespace scope,
// where a test sets them before it expands a text.
int macro_items;
double macro_time;

// Puts answers of its own behind the chat hooks, so macros can be expanded without a running game.
// The values behind the hooks are not reset between tests, so each test sets the ones its macros
// read.
class ChatMacroTest : public testing::Test {
protected:
    void SetUp() override {
        // The location hook gives a different place for a nonzero argument, which lets one text
        // tell %l from %d.
        chat_hooks = {.stat = [](int i) { return macro_stats[i]; },
                      .items = [] { return macro_items; },
                      .time = [] { return macro_time; },
                      .location = [](int death) { return death ? "the pit" : "the hall"; }};
    }
    // The hook record is global, so the lambdas would otherwise stay in place for later tests.
    void TearDown() override { chat_hooks = chat_default_hooks; }
};

TEST_F(ChatMacroTest, MacrosExpandAndOtherTextStays) {
    // The four numbers differ, so a macro that reads the wrong slot shows up: %h takes slot 0, %a
    // slot 4, %r slot 8 and %c slot 9.
    macro_stats[0] = 57;
    macro_stats[4] = 150;
    macro_stats[8] = 12;
    macro_stats[9] = 80;
    struct Case {
        const char *text;
        int items;
        double time;
        const char *expanded;
    };
    // Time drops its fraction: 125.7 becomes 125 seconds, or 2:05. Minute 512 wraps to 0, leaving
    // 0:03. In %w, bit 1 gives no name of its own, and bit 2 is named beside bit 4 but not beside
    // bit 32. Every weapon or powerup name brings its own trailing space, so %p with no bits set
    // vanishes entirely. An unknown macro, a doubled percent sign and a lone one at the end stay
    // as typed.
    const Case cases[] = {
        {"have %h health", 0, 0, "have 57 health"},
        {"%a/%r/%c", 0, 0, "150/12/80"},
        {"100%", 0, 0, "100%"},
        {"%x stays %%", 0, 0, "%x stays %%"},
        {"at %t", 0, 125.7, "at 2:05"},
        {"%t", 0, 59.99, "0:59"},
        {"%t", 0, 512 * 60 + 3, "0:03"},  // minutes kept to 9 bits
        {"%w", 1 | 4, 0, "(NG )"},  // shotgun and nailgun
        {"%w", 2 | 4, 0, "(SSG NG )"},
        {"%w", 8 | 4, 0, "(SNG NG )"},
        {"%w", 32 | 2, 0, "(RL )"},
        {"%w", 32 | 16 | 64, 0, "(RL GL LG )"},
        {"%w", 1, 0, "(none)"},
        {"%p", 524288 | 1048576 | 4194304, 0, "[QUAD] [PENT] [RING] "},
        {"%pgo", 0, 0, "go"},
        {"I am at %l, died at %d", 0, 0, "I am at the hall, died at the pit"},
    };
    for (const Case &c : cases) {
        macro_items = c.items;
        macro_time = c.time;
        EXPECT_STREQ(Chat_ExpandMacros(c.text), c.expanded) << c.text;
    }
}

// Plain text is cut at exactly 100 characters: 99 letters and the b fit, the c does not.
TEST_F(ChatMacroTest, ExpansionStopsAtAHundredCharactersAndNeverPassesTheBuffer) {
    const std::string text(99, 'a');
    EXPECT_EQ(std::string(Chat_ExpandMacros((text + "bc").c_str())), text + "b");
    // With these three bits each %p grows to 21 characters, so forty of them would need 840. Only
    // bounds are checked, because a macro that starts below 100 characters may end above it.
    macro_items = 524288 | 1048576 | 4194304;
    std::string many;
    for (int i = 0; i < 40; i++)
        many += "%p";
    const std::string expanded = Chat_ExpandMacros(many.c_str());
    EXPECT_GE(expanded.size(), 100u);
    EXPECT_LE(expanded.size(), 255u);
}

class HistoryTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        String_Copy(fs_base_folder, base.path().c_str(), sizeof(fs_base_folder));
        console_input = {};
    }
    // Undoes the set-up in reverse order, clearing the folder path before the fixture's own folder
    // object is destroyed.
    void TearDown() override {
        fs_base_folder[0] = 0;
        console_input = {};
        CommandTest::TearDown();
    }
    // The ring's lines with text, oldest first, as history browsing meets them in reverse.
    static std::vector<std::string> RingTexts() {
        std::vector<std::string> texts;
        const console_input_state &in = console_input;
        // Starts one past the edit line, which is the oldest slot of the ring, and leaves out the
        // edit line itself, so at most INPUT_LINES - 1 texts come back.
        for (int i = 1; i < INPUT_LINES; i++) {
            const char *line = in.input_lines[(in.input_edit_line + i) % INPUT_LINES];
            // Character 0 is the "]" prompt, so a zero at index 1 means a line with nothing typed.
            if (line[1])
                texts.push_back(line + 1);
        }
        return texts;
    }
    TempDir base;
};

TEST_F(HistoryTest, LoadingKeepsTheLastLinesAndSkipsBlankOnes) {
    std::string file;
    for (int i = 0; i < 70; i++)
        file += "line " + std::to_string(i) + (i % 10 == 0 ? "\r\n\n\n" : "\n");
    WriteWholeFile(base.file("history.txt"), file);
    LineEdit_LoadHistory();
    const std::vector<std::string> texts = RingTexts();
    ASSERT_EQ(texts.size(), 63u);
    EXPECT_EQ(texts.front(), "line 7");
    EXPECT_EQ(texts.back(), "line 69");
    EXPECT_STREQ(console_input.input_lines[console_input.input_edit_line], "]");
    // Browsing starts from the edit line, and the cursor stands just after the prompt.
    EXPECT_EQ(console_input.input_history_line, console_input.input_edit_line);
    EXPECT_EQ(console_input.input_cursor, 1);
}

TEST_F(HistoryTest, ALongLineIsSplitAndALastLineWithoutItsEndIsDropped) {
    // The 300 characters come back as 254 and 46; 254 with the prompt and a terminator makes 256.
    WriteWholeFile(base.file("history.txt"), std::string(300, 'x') + "\nfirst\nunfinished");
    LineEdit_LoadHistory();
    const std::vector<std::string> texts = RingTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], std::string(254, 'x'));
    EXPECT_EQ(texts[1], std::string(46, 'x'));
    EXPECT_EQ(texts[2], "first");
}

TEST_F(HistoryTest, AMissingFileLeavesEmptyLines) {
    LineEdit_LoadHistory();
    EXPECT_TRUE(RingTexts().empty());
    // SetUp zeroed the slots, so finding the prompt in each one shows that loading writes it even
    // with nothing to read.
    for (const auto &line : console_input.input_lines)
        EXPECT_STREQ(line, "]");
}

TEST_F(HistoryTest, SavingDropsRepeatsQuitAndSecrets) {
    LineEdit_LoadHistory();
    // Repeats are compared without case and only with the line kept before, so the second "map
    // e1m1" survives after "echo a". "Quitter" goes along with "quit". A password variable counts
    // in any command of the line, even after a semicolon, but not as a mere argument of echo.
    const char *entered[] = {"map e1m1", "MAP E1M1", "quit", "Quitter", "rcon_password hunter2", "echo a",
                             "set hn_password x", "echo b; rcon_password y", "map e1m1", "echo password"};
    console_input_state &in = console_input;
    for (const char *line : entered) {
        // Mimics entering a line: the text goes behind the prompt in the edit slot, then the edit
        // line moves on round the ring.
        String_Copy(in.input_lines[in.input_edit_line], (std::string("]") + line).c_str(), INPUT_LINE_CHARS);
        in.input_edit_line = (in.input_edit_line + 1) % INPUT_LINES;
    }
    LineEdit_SaveHistory();
    EXPECT_EQ(ReadWholeFile(base.file("history.txt")), "map e1m1\necho a\nmap e1m1\necho password\n");
    EXPECT_TRUE(LineEdit_KeepsOutOfHistory("seta rcon_password x"));
    EXPECT_FALSE(LineEdit_KeepsOutOfHistory("echo rcon_password"));

    // Sixty-four and more lines go round the ring; the file keeps what the ring holds.
    for (int i = 0; i < 100; i++) {
        String_Copy(in.input_lines[in.input_edit_line], ("]echo " + std::to_string(i)).c_str(), INPUT_LINE_CHARS);
        in.input_edit_line = (in.input_edit_line + 1) % INPUT_LINES;
    }
    // After 100 lines the edit slot still holds "echo 36" from the round before. Emptying it
    // leaves 63 lines, "echo 37" to "echo 99".
    String_Copy(in.input_lines[in.input_edit_line], "]", INPUT_LINE_CHARS);
    LineEdit_SaveHistory();
    LineEdit_LoadHistory();
    const std::vector<std::string> texts = RingTexts();
    ASSERT_EQ(texts.size(), 63u);
    EXPECT_EQ(texts.front(), "echo 37");
    EXPECT_EQ(texts.back(), "echo 99");
}

// Undo snapshots, newest first, as their texts.
std::vector<std::string> Texts(const undo_list &list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.count; i++)
        texts.push_back(list.entries[i].text);
    return texts;
}

// The first push of the run stays as "]a" with its kind set to 0, while "]abc" takes the place of
// "]ab", so a long run costs two entries.
TEST(UndoListTest, ARunOfOneKindCollapsesToTheStateBeforeIt) {
    undo_list list = {};
    LineEdit_PushUndo(&list, "]", 1, 0, 0, 0);
    LineEdit_PushUndo(&list, "]a", 2, 0, 1, 1);
    LineEdit_PushUndo(&list, "]ab", 3, 0, 1, 1);
    LineEdit_PushUndo(&list, "]abc", 4, 0, 1, 1);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"]abc", "]a", "]"}));
    EXPECT_EQ(list.entries[1].kind, 0);
    LineEdit_PushUndo(&list, "]abc", 2, 1, 0, 0);  // the same text: only its cursor and selection
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.entries[0].cursor, 2);
    EXPECT_EQ(list.entries[0].kind, 0);
    LineEdit_ClearUndo(&list);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.entries, nullptr);
}

// The first step back has to remember the line being edited, as "]ab" and its cursor 3 return when
// stepping forward past "]a". At either end the result is null and the cursor stays as it was.
TEST(UndoListTest, StepsBackAndForthAndAPushDropsTheUndoneStates) {
    undo_list list = {};
    int cursor = 0, selection = 0;
    EXPECT_EQ(LineEdit_StepUndo(&list, 1, "]x", &cursor, &selection), nullptr);
    LineEdit_PushUndo(&list, "]", 1, 0, 0, 0);
    LineEdit_PushUndo(&list, "]a", 2, 0, 0, 0);
    cursor = 3;
    struct Step {
        int step;
        const char *text;
        int cursor;
    };
    const Step steps[] = {{1, "]a", 2}, {1, "]", 1}, {1, nullptr, 1}, {-1, "]a", 2}, {-1, "]ab", 3}, {-1, nullptr, 3}};
    for (const Step &s : steps) {
        const char *text = LineEdit_StepUndo(&list, s.step, "]ab", &cursor, &selection);
        EXPECT_STREQ(text ? text : "(null)", s.text ? s.text : "(null)") << s.step;
        EXPECT_EQ(cursor, s.cursor);
    }
    LineEdit_StepUndo(&list, 1, "]ab", &cursor, &selection);
    LineEdit_StepUndo(&list, 1, "]ab", &cursor, &selection);  // shows "]"
    // Pushing while "]" is shown discards the newer "]a" and "]ab", and level 0 means that nothing
    // is undone any more.
    LineEdit_PushUndo(&list, "]z", 2, 0, 0, 0);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"]z", "]"}));
    EXPECT_EQ(list.level, 0);
    LineEdit_ClearUndo(&list);
}

}  // namespace
