// Tests of the console's tab completion over commands, aliases, variables and file lists
#include <gtest/gtest.h>

#include <string>

#include "core/strings.h"
#include "core/strlist.h"
#include "engine/completion.h"
#include "engine/filelists.h"
#include "tests/engine/cmd_fixture.h"

namespace {

// Holds one completion state across several Tab calls, so that a second Tab can step on through
// the candidates of the first.
class CompletionTest : public CommandTest {
protected:
    // One Tab on the text with the cursor at its end: the printed list and the new text.
    std::string Tab(std::string &text, int backwards = 0) {
        char buffer[256];
        String_Copy(buffer, text.c_str(), sizeof(buffer));
        TestConsole_Clear();
        const int change = Con_CompleteAtCursor(buffer, sizeof(buffer), static_cast<int>(text.size()), 1, &state,
                                                backwards);
        // The return value is the change in length, which a caller needs to move its cursor. It
        // must agree with the text really in the buffer.
        EXPECT_EQ(static_cast<int>(std::strlen(buffer)), static_cast<int>(text.size()) + change);
        text = buffer;
        return Printed();
    }
    // What was printed, without the developer lines.
    static std::string Printed() {
        std::string kept, text = TestConsole_Text();
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            // A last line without a newline is still taken; it gains one in the kept text.
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            // Searching backwards from position 0 can only match at the start of the line.
            if (line.rfind("Complete type is", 0) != 0)
                kept += line + "\n";
        }
        return kept;
    }
    // Assigning an empty state ends a running cycle, so that the next Tab starts afresh.
    completion_state state = {};
};

TEST_F(CompletionTest, APartialNameListsVariablesCommandsAndAliasesInByteOrder) {
    Run("alias couZ echo\nalias cou_z echo\n");
    std::string text = "cou";
    // In byte order "Z" comes before "_", and both come before the lowercase "n".
    EXPECT_EQ(Tab(text), "   couZ (alias)\n   cou_z (alias)\n   count (command)\n   counted (cvar)\n");
    EXPECT_EQ(text, "couZ ");
    // Further Tabs print nothing and step through the four names, wrapping after the last. The
    // fifth stops on cou_z, so one step backwards gives couZ.
    const char *cycle[] = {"cou_z ", "count ", "counted ", "couZ ", "cou_z "};
    for (const char *expected : cycle) {
        EXPECT_EQ(Tab(text), "");
        EXPECT_EQ(text, expected);
    }
    Tab(text, 1);
    EXPECT_EQ(text, "couZ ");
}

TEST_F(CompletionTest, PastThirtyTwoCandidatesTheRestAreCounted) {
    for (int i = 0; i < 40; i++)
        Run("alias qq" + std::to_string(100 + i) + " echo\n");
    // The word after the semicolon is completed as a command of its own and the text before it
    // stays. All forty names match, so 32 are listed, up to qq131, and 8 are counted.
    std::string text = "echo x; qq1";
    const std::string printed = Tab(text);
    EXPECT_EQ(text, "echo x; qq100 ");
    EXPECT_NE(printed.find("   qq131 (alias)\n   (8 more ...)\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("qq132"), std::string::npos);
}

TEST_F(CompletionTest, ArgumentsCompleteFromTheCommandsList) {
    // This list is global and not part of the fixture, so the test fills it and must free it at
    // the end.
    Core_ListNode *&maps = named_lists[LIST_MAPS].entries;
    List_AddSortedUnique(&maps, "start");
    List_AddSortedUnique(&maps, "e2m1");
    std::string text = "map ";
    EXPECT_EQ(Tab(text), "   e2m1\n   start\n");
    EXPECT_EQ(text, "map e2m1 ");
    state = {};
    text = "changelevel st";
    EXPECT_EQ(Tab(text), "   start\n");
    EXPECT_EQ(text, "changelevel start ");
    state = {};
    text = "map zz";
    EXPECT_EQ(Tab(text), "No map starting with zz in current gamedir\n");
    EXPECT_EQ(text, "map zz");
    // With no candidate there is nothing to cycle through, so the state must stay inactive.
    EXPECT_EQ(state.active, 0);
    List_Free(&maps);
}

TEST_F(CompletionTest, NothingChangesInsideAWordOrWithoutAWord) {
    // The cursor at 2 has letters on both sides, so there is no word end to complete.
    char text[256] = "count";
    EXPECT_EQ(Con_CompleteAtCursor(text, sizeof(text), 2, 1, &state, 0), 0);
    EXPECT_STREQ(text, "count");
    char empty[256] = "";
    EXPECT_EQ(Con_CompleteAtCursor(empty, sizeof(empty), 0, 0, &state, 0), 0);
    // Seven characters and the terminator fill this buffer. The second call also puts the cursor
    // far past its end, which must be refused without reading there.
    char full[8] = "abcdefg";
    EXPECT_EQ(Con_CompleteAtCursor(full, sizeof(full), 7, 1, &state, 0), 0);
    EXPECT_EQ(Con_CompleteAtCursor(full, sizeof(full), 40, 1, &state, 0), 0);
}

TEST_F(CompletionTest, AFullLineTakesWhatFits) {
    // The line has 254 characters and room for one more, so of "count " only the "n" is added.
    std::string text = std::string(250, 'x') + ";cou";
    Tab(text);
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.substr(250), ";coun");
}

}  // namespace
