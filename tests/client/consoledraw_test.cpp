// Tests of the console panel, its input line and the notify area, index by index in the frame
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/consoledraw.h"
#include "client/consolekeys.h"
#include "client/keys.h"
#include "core/strings.h"
#include "engine/console.h"
#include "engine/host.h"
#include "tests/render/render_fixture.h"

namespace {

// Thirty-eight columns of 8 pixels starting at x = 8 end at 312, which leaves one blank column on
// either side of the 320-pixel frame.
constexpr int kWidth = 38, kLines = 10;

// Each test draws with the console code and copies the frame, then clears it and builds the
// expected picture with Glyphs and Bar. The two frames are compared whole, so a stray pixel
// anywhere fails the test.
class ConsoleDrawTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        text.assign(kWidth * kLines, ' ');
        // The console works directly on this vector's memory; TearDown clears console_state so
        // that it does not keep the pointer.
        console_state.text = text.data();
        console_state.width = kWidth;
        console_state.total_lines = kLines;
        console_state.current_line = 5;
        for (int line = 0; line <= 5; line++) {
            const std::string words = "line " + std::to_string(line);
            std::copy(words.begin(), words.end(), text.begin() + line * kWidth);
        }
        host_clock = 100;
        console_input = {};
        String_Copy(console_input.input_lines[0], "]map", INPUT_LINE_CHARS);
        console_input.input_cursor = 4;
        console_input.input_insert = 1;
        console_input.input_blink_base = 100;  // the cursor shows
        Key_ResetCompletion();
    }
    void TearDown() override {
        console_state = {};
        console_input = {};
        key_dest = KEY_GAME;
        screen_console_lines = 0;
        FrameTest::TearDown();
    }
    std::vector<uint8_t> Frame() const { return {vid_frame.buffer, vid_frame.buffer + 320 * 200}; }
    void Clear() { std::memset(vid_frame.buffer, kBlank, 320 * 200); draw_canvas_kind = 0; Draw_ResetCanvas(); }
    // The reference: glyphs placed by hand, in frame coordinates.
    static void Glyphs(int x, int y, const std::string &s, bool alternate = false) {
        // Spaces are skipped and leave the background as it is. The alternate form adds 128 to the
        // character code, so 'l' (108) becomes 236.
        for (size_t i = 0; i < s.size(); i++)
            if (s[i] != ' ')
                Con_DrawCharacter(x + static_cast<int>(i) * 8, y, static_cast<unsigned char>(s[i]) | (alternate ? 128 : 0));
    }
    // Fills a rectangle with colour index 254, which serves for both the cursor and the selection.
    // The text cursor at x = 40, y = 184 begins at byte 184 * 320 + 40 = 58920.
    static void Bar(int x, int y, int width, int height) {
        for (int row = y; row < y + height; row++)
            std::memset(vid_frame.buffer + row * 320 + x, 254, static_cast<size_t>(width));
    }
    std::vector<uint8_t> text;
};

TEST_F(ConsoleDrawTest, ThePanelShowsTheNewestLinesTheInputLineAndTheVersion) {
    struct Case {
        const char *title;
        int backscroll, selection, insert;
    };
    const Case cases[] = {
        {"at the newest text", 0, 0, 1},
        {"scrolled back one line", 1, 0, 1},
        {"a selection, overwrite mode", 0, 2, 0},
    };
    for (const Case &c : cases) {
        screen_console_lines = 200;
        console_state.backscroll = c.backscroll;
        console_input.input_selection = c.selection;
        console_input.input_insert = c.insert;
        Clear();
        Con_DrawPanel(1, 1);
        const std::vector<uint8_t> drawn = Frame();

        Clear();
        Draw_ConsoleBackdrop();
        Draw_ResetCanvas();
        // 25 rows: lines 0 .. 5 end three rows above the bottom; scrolled back, two rows less
        // and each row one line older.
        const int last = c.backscroll ? 3 : 5;
        for (int row = c.backscroll; row <= last; row++)
            Glyphs(8, (row + 17) * 8, "line " + std::to_string(row - c.backscroll));
        if (c.backscroll)
            for (int x = 8; x < 8 + kWidth * 8; x += 32)
                Glyphs(x, 176, "^");
        // The cursor is at 4 and the selection is 2, so its far end is 4 - 2 = 2 and the bar
        // covers columns 2 and 3. It is drawn before the text, which must stay visible on top.
        if (c.selection)
            Bar(8 + 2 * 8, 184, 16, 9);
        Glyphs(8, 184, "]map");
        // The cursor is a 2-pixel bar when inserting and a full 8-pixel cell when overwriting.
        Bar(8 + 4 * 8, 184, c.insert ? 2 : 8, 8);
        Glyphs(144, 192, "DurArizo Pell SDL 1.38");  // its last character in column 39
        EXPECT_TRUE(drawn == Frame()) << c.title;
    }
}

TEST_F(ConsoleDrawTest, TheCompletedWordIsDrawnInTheAlternateCharactersAndTheCursorBlinks) {
    screen_console_lines = 200;
    String_Copy(console_input.input_lines[0], "]map e1m1 ", INPUT_LINE_CHARS);
    console_input.input_cursor = 10;
    key_completion.active = 1;
    // Start and end count from after the prompt character. Start 4 is therefore column 5 of the
    // line, at x = 8 + 5 * 8 = 48, where the alternate glyphs begin.
    key_completion.start = 4;
    key_completion.end = 9;
    console_input.input_blink_base = 99.8;  // (int)(0.2 * 4) = 0: shown
    host_clock = 100.1;                     // (int)(0.3 * 4) = 1: hidden
    Clear();
    Con_DrawInputLine();
    const std::vector<uint8_t> drawn = Frame();
    Clear();
    Glyphs(8, 184, "]map ");
    Glyphs(48, 184, "e1m1 ", true);
    EXPECT_TRUE(drawn == Frame());
    Key_ResetCompletion();
}

TEST_F(ConsoleDrawTest, TheInputLineScrollsToKeepTheCursorInView) {
    Clear();
    // Five columns are available and the cursor is at 11, so the first character shown is 11 - 5 +
    // 1 = 7, the 'g'. The cursor takes the fifth column, at x = 40.
    Con_DrawInputText("]abcdefghij", 11, 0, -1, -1, 2, 8, 184, 5);
    const std::vector<uint8_t> drawn = Frame();
    Clear();
    Glyphs(8, 184, "ghij");
    Bar(8 + 4 * 8, 184, 2, 8);
    EXPECT_TRUE(drawn == Frame());
}

TEST_F(ConsoleDrawTest, TheNotifyAreaShowsRecentLinesAndTheChatLine) {
    const std::string long_chat(40, 'c');
    struct Case {
        const char *title;
        int dest, team;
        std::string chat;
    };
    const Case cases[] = {
        {"notify lines only", KEY_GAME, 0, ""},
        {"chat to everyone", KEY_CHAT, 0, "hello"},
        {"team chat shows the end of a long text", KEY_CHAT, 1, long_chat},
    };
    for (const Case &c : cases) {
        screen_console_lines = 0;
        for (float &t : console_state.notify_times)
            t = 0;
        console_state.notify_times[5 & 3] = 99;   // shown
        console_state.notify_times[4 & 3] = 98;   // shown
        console_state.notify_times[3 & 3] = 96;   // older than three seconds
        key_dest = c.dest;
        console_state.chat_team = c.team;
        String_Copy(console_input.chat_text, c.chat.c_str(), sizeof(console_input.chat_text));
        Clear();
        Con_DrawNotifyArea();
        const std::vector<uint8_t> drawn = Frame();
        Clear();
        Glyphs(8, 0, "line 4");
        Glyphs(8, 8, "line 5");
        if (c.dest == KEY_CHAT) {
            Glyphs(8, 16, c.team ? "(say_team):" : "say:");
            // The team prompt puts the text at column 12, which leaves 38 - 12 = 26 characters
            // before the cursor. Of the 40 typed, the last 26 are shown and the cursor stands at x
            // = 96 + 26 * 8 = 304.
            const std::string shown = c.team ? c.chat.substr(c.chat.size() - (kWidth - 12)) : c.chat;
            Glyphs(c.team ? 96 : 40, 16, shown);
            Bar((c.team ? 96 : 40) + static_cast<int>(shown.size()) * 8, 16, 2, 8);
        }
        EXPECT_TRUE(drawn == Frame()) << c.title;
    }
}

}  // namespace
