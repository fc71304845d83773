// Engine tests: the console's print family, text ring, log file and commands
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include <SDL.h>

#include "client/client.h"
#include "client/consolekeys.h"
#include "client/keys.h"
#include "console_fixture.h"
#include "engine/cmd.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/message.h"
#include "core/appfolders.h"
#include "core/hooks.h"
#include "core/linetokens.h"
#include "engine/showfile.h"
#include "game/server/server.h"
#include "net/net.h"
#include "render/video.h"

namespace {

namespace fs = std::filesystem;

// The iteration order of directory_iterator is unspecified, so compare the result only with an
// empty list or a single name, or sort it first. A folder that does not exist makes it throw.
std::vector<std::string> FilesIn(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Each row starts the console anew and derives the expected path from the folder and file name. A
// plain name gets ".log" added unless it already ends so in either case: "mylog.txt" becomes
// "mylog.txt.log" while "game.LOG" stays. An argument that begins with + or -, or a path leading
// out of the folder, falls back to the default name. A port suffix appears with -port or
// -dedicated, and a missing or zero port counts as 26000.
TEST_F(ConsoleTest, LogFileIsNamedByTheSwitches) {
    struct Case {
        std::vector<const char *> switches;
        const char *file;
    };
    const Case cases[] = {
        {{}, "bconsole.log"},
        {{"-condebug"}, "bconsole.log"},
        {{"-condebug", "mylog.txt"}, "mylog.txt.log"},
        {{"-condebug", "game.LOG"}, "game.LOG"},
        {{"-condebug", "+map"}, "bconsole.log"},
        {{"-condebug", "-nocondebug"}, "bconsole.log"},
        {{"-nocondebug", "-condebug"}, "bconsole.log"},
        {{"-condebug", "../outside"}, "bconsole.log"},
        {{"-condebug", "/tmp/outside"}, "bconsole.log"},
        {{"-port", "26001"}, "bconsole_port_26001.log"},
        {{"-port", "0"}, "bconsole_port_26000.log"},
        {{"-port"}, "bconsole_port_26000.log"},
        {{"-dedicated"}, "bconsole_port_26000.log"},
        {{"-dedicated", "-port", "26001"}, "bconsole_port_26001.log"},
        {{"-condebug", "mine", "-dedicated"}, "mine_port_26000.log"},
    };
    for (const Case &c : cases) {
        // A folder per row lets the check below demand exactly one file; a shared folder would
        // still hold the logs of earlier rows.
        TempDir folder;
        StartConsole(folder.path(), c.switches);
        const std::string path = folder.file(c.file);
        EXPECT_EQ(console_state.log_path, path);
        Con_WriteLine("probe");
        // The whole listing is compared, so a second log under another name would fail here even
        // if the right one was also written.
        EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{c.file});
        std::string log = ReadWholeFile(path);
        EXPECT_TRUE(Contains(log, "Log file: " + path + "\n")) << log;
        EXPECT_TRUE(log.ends_with("probe\n")) << log;
        ResetConsole();
    }
}

TEST_F(ConsoleTest, StartUpRegistersTheCommandsWithTheirDescriptions) {
    const std::pair<const char *, const char *> rows[] = {
        {"clear", "Clears the console screen of any text."},
        {"condump", "Writes the console buffer to condump.txt."},
        {"copy", "Copies console to clipboard.  \"copy ents\" will copy .bsp entities to clipboard."},
        {"messagemode", "Display the text line for sending messages to other players."},
        {"messagemode2", "Display the text line for sending messages to players only on your team."},
        {"toggleconsole", "Lower or raise the console screen."},
    };
    // Walks the linked command list and compares names exactly, case included. It returns nullptr
    // at the end of the list, which the dedicated check below relies on.
    auto find = [](const char *name) -> const command_node * {
        for (const command_node *node = command_list; node; node = node->next)
            if (std::string(node->name) == name)
                return node;
        return nullptr;
    };
    Start();
    for (const auto &[name, description] : rows) {
        const command_node *node = find(name);
        // This has to be an ASSERT, because the next line reads through node.
        ASSERT_NE(node, nullptr) << name;
        EXPECT_STREQ(node->description, description);
    }
    TestConsole_Clear();
    // Running the command by name shows that the registered entry leads to its handler, which the
    // description alone would not.
    Cmd_RunLine("condump", COMMAND_SOURCE_LOCAL);
    EXPECT_TRUE(TestConsole_Text().starts_with("Dumped console text to ")) << TestConsole_Text();

    ResetConsole();
    Start({"-dedicated"});
    EXPECT_EQ(find("condump"), nullptr) << "a dedicated server has no console commands";
}

TEST_F(ConsoleTest, LogIsRemovedAtStartUpAndAppendedToByEveryPrint) {
    // The old file must be in place before Start, since it is the start-up that removes it.
    WriteWholeFile(game.file("bconsole.log"), "left from the last run\n");
    Start();
    std::string log = Log();
    EXPECT_FALSE(Contains(log, "left from the last run"));
    // The switches in this line come from StartConsole, which puts its heap and zone sizes ahead
    // of those a test passes.
    EXPECT_TRUE(log.starts_with("Console initialized.\nCommand line: [ -heapsize 2048 -zone 64 ]\nLog file: ")) << log;
    EXPECT_TRUE(Contains(log, "\nDurArizo Pell SDL Linux (Build: 1038)\n")) << log;
    EXPECT_TRUE(Contains(log, "\nExe: 19:40:16 Jun 29 2022\n")) << log;

    // The start-up lines vary with the folder's path, so the log is compared from this byte offset
    // on.
    size_t before = log.size();
    Con_Write("a");
    Con_WriteLine("b%d", 1);
    Con_WriteWarning("w");
    Con_WriteNewLine();
    Con_WriteQuiet("q");
    Con_AppendToLog("only in the log");
    // Con_Write leaves its line open, so "a" and "b1" join to "ab1". The warning keeps its leading
    // \x02 byte in the log, the lone newline gives the empty line, and the log-only text follows
    // straight after "q".
    EXPECT_EQ(Log().substr(before), "ab1\n\x02Warning: w\n\nqonly in the log");
    // A trailing newline takes effect in the ring only when the next text arrives, so the last
    // printed line is still Line(0). Counting back from "q" gives the empty line, the warning and
    // "ab1"; the log-only text takes up no row.
    EXPECT_EQ(Line(3), "ab1");
    EXPECT_EQ(Line(2), Alternate("Warning: w"));
    EXPECT_EQ(Line(1), "") << "the empty line";
    EXPECT_EQ(Line(0), "q");
    EXPECT_EQ(TestConsole_Text(), "ab1\n\x02Warning: w\n\nq");
}

TEST_F(ConsoleTest, NoCondebugTurnsTheLogOff) {
    Start({"-nocondebug"});
    EXPECT_EQ(console_state.log_enabled, 0);
    EXPECT_STREQ(console_state.log_path, "");
    Con_WriteLine("not logged");
    Con_AppendToLog("not logged");
    Con_WriteLogLine("not logged");
    EXPECT_TRUE(FilesIn(game.path()).empty());
    EXPECT_EQ(Line(0), "not logged");

    // A client's start-up lines go only to the log; a dedicated server prints them.
    ResetConsole();
    // The next two starts are done by hand because StartConsole clears the captured text at its
    // end, and here the text printed during Con_Init is what matters.
    TestConsole_Clear();
    SetConsoleArguments({"-nocondebug"});
    Memory_Init();
    String_Copy(fs_game_folder, game.path().c_str(), sizeof(fs_game_folder));
    // Con_Init must find a zeroed state, or the log settings and ring of the previous start would
    // still be there.
    console_state = {};
    Con_Init();
    EXPECT_EQ(TestConsole_Text(), "Console initialized.\n");

    ResetConsole();
    TestConsole_Clear();
    SetConsoleArguments({"-nocondebug", "-dedicated"});
    String_Copy(fs_game_folder, game.path().c_str(), sizeof(fs_game_folder));
    console_state = {};
    Con_Init();
    EXPECT_TRUE(Contains(TestConsole_Text(), "Log file: (Logging disabled)\n")) << TestConsole_Text();
    EXPECT_FALSE(Contains(TestConsole_Text(), "Console initialized."));
    EXPECT_EQ(console_state.text, nullptr) << "a dedicated server keeps no text ring";
    EXPECT_TRUE(FilesIn(game.path()).empty());
}

TEST_F(ConsoleTest, TheCommandLineLineHidesSecretValues) {
    Start({"+rcon_password", "hunter2", "+map", "start"});
    // The value after +rcon_password is replaced by eight asterisks although it has seven
    // characters, so the mask does not give away its length. The value after +map stays readable.
    EXPECT_TRUE(Contains(Log(), "Command line: [ -heapsize 2048 -zone 64 +rcon_password ******** +map start ]\n"))
        << Log();
    EXPECT_FALSE(Contains(Log(), "hunter2"));
}

// A log that cannot be opened is said once on the console; the prints go on without it.
TEST_F(ConsoleTest, ALogThatCannotBeOpenedIsSaidOnce) {
    Start();
    // The log file already exists from the start-up, and a directory cannot be created under its
    // name until it is gone.
    std::filesystem::remove(console_state.log_path);
    std::filesystem::create_directory(console_state.log_path);  // no file can be opened there
    TestConsole_Clear();
    Con_WriteLine("one");
    Con_WriteLine("two");
    // The order matters: the text "one" comes out before the failed log write is reported, and
    // "two" follows with no second report.
    EXPECT_EQ(TestConsole_Text(), "one\nCouldn't open the log file " + std::string(console_state.log_path) +
                                      "; console text is not logged\ntwo\n");
}

// Which print appears at which developer level, and in which form.
TEST_F(ConsoleTest, DeveloperPrintsAppearOnlyAtTheirLevels) {
    // The lambdas give the printf-like functions one signature. They pass the text through "%s",
    // so a percent sign in it would not be taken as a format.
    struct Row {
        const char *name;
        std::function<void(const char *)> print;
        int level;           // the lowest developer level that shows it
        const char *shown;   // what it prints for the text "text"
    };
    const Row rows[] = {
        {"Quiet", [](const char *t) { Con_WriteQuiet("%s", t); }, 0, "text"},
        {"QuietLine", [](const char *t) { Con_WriteQuietLine("%s", t); }, 0, "text\n"},
        {"Warning", [](const char *t) { Con_WriteWarning("%s", t); }, 0, "\x02Warning: text\n"},
        {"Dev", [](const char *t) { Con_WriteDev("%s", t); }, 1, "text"},
        {"DevLine", [](const char *t) { Con_WriteDevLine("%s", t); }, 1, "text\n"},
        {"DevNotice", [](const char *t) { Con_WriteDevNotice("%s", t); }, 1, "text\n"},
        {"VerboseWarning", [](const char *t) { Con_WriteVerboseWarning("%s", t); }, 2, "\x02Warning: text\n"},
        {"TraceN", [](const char *t) { Con_WriteTraceN("%s", t); }, 2, "\x02Warning: text\n"},
        {"TraceF", [](const char *t) { Con_WriteTraceF("%s", t); }, 2, "\x02Warning: text\n"},
        {"TraceS", [](const char *t) { Con_WriteTraceS("%s", t); }, 2, "\x02Warning: text"},
    };
    Start();
    // The value -1 separates the two rules: level 1 prints appear at any value other than 0, level
    // 2 prints only from 2 upwards.
    for (int level : {0, 1, 2, -1}) {
        developer.value = static_cast<float>(level);
        for (const Row &row : rows) {
            TestConsole_Clear();
            // Measured anew for each row, because the prints that are shown make the log longer.
            size_t before = Log().size();
            row.print("text");
            // At -1, for example, Dev is expected since -1 is not 0, while TraceN is not since -1
            // is below 2.
            bool expected = row.level == 0 || (row.level == 1 ? level != 0 : level >= 2);
            EXPECT_EQ(TestConsole_Text(), expected ? row.shown : "") << row.name << " at " << level;
            EXPECT_EQ(Log().substr(before), expected ? row.shown : "") << row.name << " at " << level;
        }
    }

    // A trace category also shows when the developer text begins with its letter; the
    // message's own first letter does not matter.
    struct Category {
        const char *developer_text;
        const char *shown;
    };
    const Category categories[] = {
        {"0", ""},
        {"N", "\x02Warning: FindFile n\n"},
        {"n", "\x02Warning: FindFile n\n"},
        {"F", "\x02Warning: Nf\n"},
        {"files", "\x02Warning: Nf\n"},
        {"S", "\x02Warning: s"},
        {"X", ""},
        {"", ""},
    };
    // The rows below point developer.text straight at string literals, so the original pointer is
    // kept and put back before anything else uses the variable.
    const char *saved_text = developer.text;
    // With the number at 0 the level rule shows nothing, so whatever appears is due to the text's
    // first letter. The two fields are set apart from each other here: "files" leaves the value at
    // 0 and still shows the F category.
    developer.value = 0;
    for (const Category &category : categories) {
        developer.text = category.developer_text;
        TestConsole_Clear();
        // The messages begin with the wrong letter on purpose. If the message were examined
        // instead of the category, "N" would show "Nf" and hide "FindFile n".
        Con_WriteTraceN("FindFile n");
        Con_WriteTraceF("Nf");
        Con_WriteTraceS("s");
        EXPECT_EQ(TestConsole_Text(), category.shown) << "developer \"" << category.developer_text << "\"";
    }
    developer.text = saved_text;

    // Before the console starts, only the plain prints do anything.
    console_state = {};
    // At 2 every row would pass its level rule, so the silence that follows comes from the zeroed
    // console state alone. That includes the Quiet and Warning prints, which need no level.
    developer.value = 2;
    TestConsole_Clear();
    for (const Row &row : rows)
        row.print("Nothing");
    EXPECT_EQ(TestConsole_Text(), "");
    Con_WriteLine("plain");
    EXPECT_EQ(TestConsole_Text(), "plain\n");
}

TEST_F(ConsoleTest, DedicatedWarningsHaveNoPrefix) {
    Start({"-dedicated"});
    Con_WriteWarning("careful");
    // The newline in the expected ending rules out a \x02 byte before "Warning", which the same
    // print writes when the console is not dedicated.
    EXPECT_TRUE(Log().ends_with("\nWarning: careful\n")) << Log();
}

// Runs the statement with standard output sent to a file and returns what was written there.
std::string StandardOutputOf(const std::function<void()> &statement) {
    TempDir folder;
    // Text already buffered in stdout would otherwise be flushed into the file later and be
    // counted as the statement's output.
    std::fflush(stdout);
    // Keeps a second descriptor for the real standard output; without it there would be no way
    // back after dup2 replaces descriptor 1.
    int saved = dup(1);
    int file = open(folder.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Redirecting the descriptor rather than the FILE object also catches output written directly
    // to descriptor 1. The extra descriptor can be closed at once, as 1 now refers to the same
    // open file.
    dup2(file, 1);
    close(file);
    statement();
    // Must come before the descriptor is restored, or buffered output of the statement would go to
    // the real standard output and be missed.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return ReadWholeFile(folder.file("out"));
}

TEST_F(ConsoleTest, NothingGoesToStandardOutput) {
    // The developer value is set inside the lambda because each Start puts it back to 0, which
    // would silence the developer and trace prints.
    auto every_print = [] {
        developer.value = 2;
        Con_Write("w");
        Con_WriteLine("l");
        Con_WriteNewLine();
        Con_WriteQuiet("q");
        Con_WriteQuietLine("ql");
        Con_WriteQuietNewLine();
        Con_WriteWarning("warn");
        Con_WriteDev("d");
        Con_WriteDevLine("dl");
        Con_WriteDevNotice("dn");
        Con_WriteVerboseWarning("vw");
        Con_WriteTraceN("n");
        Con_WriteTraceF("f");
        Con_WriteTraceS("s");
        Con_AppendToLog("a");
        Con_WriteLogLine("ll");
        Con_WriteDedicated("ded");
        Con_WriteDedicatedLine("dedl");
        Con_WriteCentered(40, "centre");
    };
    std::string out = StandardOutputOf([&] {
        Start();
        every_print();
        ResetConsole();
        Start({"-dedicated"});
        every_print();
        ResetConsole();
        // No ResetConsole follows this last run, so its ring is still there for the final check.
        Start({"-nocondebug"});
        every_print();
    });
    EXPECT_EQ(out, "");
    // Without this check the empty output above could also mean that the prints did nothing at
    // all.
    EXPECT_NE(Line(0), "") << "the prints did reach the ring";
}

// The ring is 78 columns wide after Start, and the lengths below are chosen around that number.
TEST_F(ConsoleTest, WordsWrapAtTheLineEnd) {
    Start();
    // "ab " takes 3 columns, leaving 75 for the first x characters; the other 25 of the 100 go to
    // the next line. A word longer than a whole line is not moved down first.
    Con_Write("ab %s", std::string(100, 'x').c_str());
    EXPECT_EQ(Line(1), "ab " + std::string(75, 'x')) << "a word longer than the line fills it";
    EXPECT_EQ(Line(0), std::string(25, 'x')) << "and goes on on the next";

    // The 75 letters and the blank take 76 columns, leaving 2, and "bcd" needs 3. The leading
    // newline ends the line of x characters left open above.
    Con_Write("\n%s bcd", std::string(75, 'a').c_str());
    EXPECT_EQ(Line(1), std::string(75, 'a'));
    EXPECT_EQ(Line(0), "bcd") << "a word that does not fit moves to the next line";

    // Here 77 letters and the blank make exactly 78, so the line is full without a newline and "d"
    // starts the next one.
    Con_Write("\n%s%s", std::string(77, 'c').c_str(), " d");
    EXPECT_EQ(Line(1), std::string(77, 'c')) << "the blank filled the last column";
    EXPECT_EQ(Line(0), "d");
}

TEST_F(ConsoleTest, CarriageReturnOverwritesTheLineOnlyWhenKept) {
    Start();
    hn_remove_cr.value = 0;
    Con_Write("first\nabc\rxy\n");
    // The carriage return goes back to the first column and blanks the line too: overwriting alone
    // would have left "xyc". "first" directly above shows that no extra line was started.
    EXPECT_EQ(Line(0), "xy");
    EXPECT_EQ(Line(1), "first");

    hn_remove_cr.value = 1;
    Con_Write("abc\rxy\n");
    // With hn_remove_cr set the byte is dropped from the text before it is placed, so the two
    // halves join.
    EXPECT_EQ(Line(0), "abcxy");
    EXPECT_EQ(Line(1), "xy");
}

TEST_F(ConsoleTest, LeadingBytesSelectTheAlternateCharacters) {
    Start();
    Con_Write("\x01" "talk\n");
    EXPECT_EQ(Line(0), Alternate("talk"));
    // The literal is split because b is a hexadecimal digit: written together, \x02b would be read
    // as one escape. The leading byte itself takes no column in the ring.
    Con_Write("\x02" "bold\n");
    EXPECT_EQ(Line(0), Alternate("bold"));
    Con_Write("plain\x02\n");
    EXPECT_EQ(Line(0), "plain\x02") << "only a leading byte counts";
}

TEST_F(ConsoleTest, NewLinesRecordTheirTimeAndKeepABackscrolledView) {
    Start();
    host_clock = 12.5;
    Con_Write("one\n");
    // Only the two lowest bits of the line number index the times, so the array holds those of the
    // four newest lines, and each new line replaces the oldest.
    EXPECT_FLOAT_EQ(console_state.notify_times[console_state.current_line & 3], 12.5f);

    console_state.backscroll = 1;
    // Each line started while the view is scrolled back adds one to backscroll, so the same text
    // stays in sight: two lines take it from 1 to 3.
    Con_Write("two\nthree\n");
    EXPECT_EQ(console_state.backscroll, 3);
    // The furthest scroll position is the ring's line count less the rows of 8 that fit the frame
    // height and one more. At that limit a new line no longer raises backscroll.
    int limit = console_state.total_lines - vid_frame.height / 8 - 1;
    console_state.backscroll = limit;
    Con_Write("four\n");
    EXPECT_EQ(console_state.backscroll, limit);
    console_state.backscroll = 0;
    // A view that is not scrolled back stays at 0 and so follows the newest text.
    Con_Write("five\n");
    EXPECT_EQ(console_state.backscroll, 0);
    host_clock = 0;
}

TEST_F(ConsoleTest, ConsizeSetsTheRingSize) {
    struct Case {
        // The switch counts in units of 1024 bytes: 64 gives 65536. Smaller or negative values are
        // raised to 16384, and a switch without a value keeps the default of 262144. The line
        // count is the size divided by the width of 78, rounded down, as in 65536 / 78 = 840.
        std::vector<const char *> switches;
        int size, lines;
    };
    const Case cases[] = {
        {{}, 262144, 3360},
        {{"-consize", "8"}, 16384, 210},
        {{"-consize", "64"}, 65536, 840},
        {{"-consize", "-5"}, 16384, 210},
        {{"-consize"}, 262144, 3360},
    };
    for (const Case &c : cases) {
        StartConsole(game.path(), c.switches);
        EXPECT_EQ(console_state.size, c.size);
        EXPECT_EQ(console_state.width, 78);
        EXPECT_EQ(console_state.total_lines, c.lines);
        // The current line number is not wrapped when it reaches the ring's size; the modulo in
        // Line does that, so this value refers to row 0.
        EXPECT_EQ(console_state.current_line, c.lines) << "one line was started";
        EXPECT_EQ(Line(0), "Console initialized.");
        ResetConsole();
    }
}

TEST_F(ConsoleTest, FittingToTheScreenKeepsTheNewestLines) {
    Start({"-consize", "16"});
    for (int i = 0; i < 300; i++)
        Con_WriteLine("line %d %s", i, std::string(50, 'z').c_str());
    // Backscroll and a notify time get values other than 0 so that their reset by the refit can be
    // seen.
    console_state.backscroll = 5;
    console_state.notify_times[0] = 1;
    // The frame is shared by the whole program, so the test keeps a copy and puts it back at its
    // end.
    vid_frame_info saved = vid_frame;

    // The console's width is the frame width divided by 8, less 2 columns: 336 / 8 - 2 = 40.
    vid_frame.console_width = 8 * (40 + 2);
    Con_FitToScreenWidth();
    EXPECT_EQ(console_state.width, 40);
    // The buffer keeps its size and is only divided differently: 16384 / 40 gives 409 lines, more
    // than the old 210.
    EXPECT_EQ(console_state.total_lines, 16384 / 40);
    EXPECT_EQ(console_state.current_line, 16384 / 40 - 1);
    EXPECT_EQ(console_state.backscroll, 0);
    EXPECT_EQ(console_state.notify_times[0], 0);
    EXPECT_EQ(Line(0), "line 299 " + std::string(31, 'z')) << "cut to the new width";
    EXPECT_EQ(Line(1), "line 298 " + std::string(31, 'z'));
    EXPECT_EQ(Line(209), "line 90 " + std::string(32, 'z')) << "as many lines as the old ring held";
    EXPECT_EQ(Line(210), "");
    Con_WriteLine("after");
    EXPECT_EQ(Line(0), "after");

    vid_frame.console_width = 8 * (100 + 2);
    Con_FitToScreenWidth();
    EXPECT_EQ(console_state.width, 100);
    // At 100 columns only 16384 / 100 = 163 lines fit, fewer than before, so the oldest are
    // dropped and the newest carried over.
    EXPECT_EQ(console_state.total_lines, 163);
    EXPECT_EQ(Line(0), "after");
    EXPECT_EQ(Line(1), "line 299 " + std::string(31, 'z')) << "a cut line stays cut";

    int lines = console_state.total_lines;
    Con_FitToScreenWidth();
    EXPECT_EQ(console_state.total_lines, lines) << "the same width changes nothing";
    vid_frame = saved;
}

// The current line may already reach past a narrower width: what follows must stay in the ring.
TEST_F(ConsoleTest, NarrowingInTheMiddleOfALineGoesOnOnTheNext) {
    Start({"-consize", "16"});
    vid_frame_info saved = vid_frame;
    // No newline here: the line stays open at column 70, which is outside the 40 columns set next.
    Con_Write("%s", std::string(70, 'p').c_str());
    vid_frame.console_width = 8 * (40 + 2);
    Con_FitToScreenWidth();
    // The column is where the next character is stored, so a value of 40 or more would write past
    // the row.
    EXPECT_LT(console_state.column, console_state.width);
    Con_Write("more");
    EXPECT_EQ(Line(1), std::string(40, 'p'));
    EXPECT_EQ(Line(0), "more");
    vid_frame = saved;
}

TEST_F(ConsoleTest, CondumpWritesThePlainTrimmedLines) {
    Start();
    // Removes the start-up lines, which would otherwise be in the dump as well.
    Con_Clear_f(nullptr);
    Con_Write("first   \n\n");
    Con_Write("\x02" "Alt\n");
    // Without their high bit these bytes are 0x12 and 0x13, which are control codes, so the dump
    // has to map them to the digits 0 and 1 and not just clear the bit.
    Con_Write("digits \x92\x93\n");
    Con_Condump_f(nullptr);
    const std::string path = game.file("condump.txt");
    // The dump begins at the first line with text, so the blank rows left by the clear are
    // skipped, while the empty line between two texts is kept. Trailing blanks are cut and
    // alternate characters made plain.
    EXPECT_EQ(ReadWholeFile(path), "first\n\nAlt\ndigits 01\n");
    EXPECT_STREQ(showfile_recent, path.c_str());
    EXPECT_TRUE(TestConsole_Text().ends_with("Dumped console text to " + path + ".\n"));

    // An ordinary file stands where the game folder should be, so no path below it can be opened
    // and the dump has to report the failure.
    WriteWholeFile(game.file("plain"), "");
    String_Copy(fs_game_folder, game.file("plain").c_str(), sizeof(fs_game_folder));
    TestConsole_Clear();
    Con_Condump_f(nullptr);
    EXPECT_EQ(TestConsole_Text(), "ERROR: couldn't open file " + game.file("plain") + "/condump.txt.\n");
}

// A link at condump.txt (to a file or to nowhere) is refused, never written through.
TEST_F(ConsoleTest, CondumpRefusesALink) {
    Start();
    TempDir outside;
    const std::string target = outside.file("victim.txt");
    for (bool target_exists : {true, false}) {
        // Removing a symbolic link takes away the link and not its target, so the target is
        // removed separately for each round.
        std::filesystem::remove(game.file("condump.txt"));
        std::filesystem::remove(target);
        if (target_exists)
            WriteWholeFile(target, "keep me");
        std::filesystem::create_symlink(target, game.file("condump.txt"));
        TestConsole_Clear();
        Con_Condump_f(nullptr);
        EXPECT_EQ(TestConsole_Text(), "ERROR: couldn't open file " + game.file("condump.txt") + ".\n");
        // In the round with a link to nowhere, opening it for writing could create the target, so
        // the file must still be absent afterwards.
        EXPECT_EQ(std::filesystem::exists(target), target_exists);
        if (target_exists) {
            EXPECT_EQ(ReadWholeFile(target), "keep me");
        }
    }
}

// Runs the console command line as the command buffer would hand it over.
void RunCopy(const char *line) {
    // The tokens belong to this helper, which frees them only after the handler has returned.
    Core_LineTokens *args = Core_TokenizeLine(line, 0);
    Con_Copy_f(args);
    Core_FreeLineTokens(args);
}

std::string ClipboardText() {
    char *raw = Clipboard_GetTextRaw();
    // The text is copied into the string before the raw buffer is freed. The word "(none)" keeps a
    // missing text apart from an empty one.
    std::string text = raw ? raw : "(none)";
    Core_Free(raw);
    return text;
}

TEST_F(ConsoleTest, CopyPutsTheConsoleOrAnEntityTextOnTheClipboard) {
    // SDL's clipboard functions need the video subsystem, so the test stops here if it cannot be
    // started.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    Start();
    Con_Clear_f(nullptr);
    Con_Write("one   \n");
    Con_Write("\x02" "two\n");
    TestConsole_Clear();
    RunCopy("copy");
    // Clipboard lines end in \r\n, unlike those of condump, and the text is likewise trimmed and
    // made plain.
    EXPECT_EQ(ClipboardText(), "one\r\ntwo\r\n");
    EXPECT_EQ(TestConsole_Text(), "Copied console to clipboard\n");

    TestConsole_Clear();
    RunCopy("copy ents");
    EXPECT_EQ(TestConsole_Text(), "copy ents: Not running a server or no entities\n");
    sv.active = 1;
    sv.map_entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    TestConsole_Clear();
    RunCopy("copy ents");
    EXPECT_EQ(ClipboardText(), sv.map_entities);
    // The count leaves out the terminating zero: 2 bytes for the opening brace line, 25 for the
    // classname line and 2 for the closing one make 29.
    EXPECT_EQ(TestConsole_Text(), "Entities copied to the clipboard (29 bytes)\n");
    // Clears the server state set by hand above, so that no running server with this entity text
    // is left behind.
    sv = {};

    cvar variable = Cvar_Make(nullptr, "copied_setting", "its text", 0, "");
    Cvar_RegisterVariable(&variable);
    TestConsole_Clear();
    RunCopy("copy copied_setting");
    EXPECT_EQ(ClipboardText(), "its text");
    EXPECT_EQ(TestConsole_Text(), "Cvar copied_setting string copied to clipboard\n");
    Cvar_UnregisterVariable(&variable);

    TestConsole_Clear();
    RunCopy("copy Copied_Setting");
    EXPECT_TRUE(TestConsole_Text().starts_with("Usage: copy ")) << "variables are looked up by their exact name";

    TestConsole_Clear();
    RunCopy("copy nothing_by_that_name");
    EXPECT_EQ(TestConsole_Text(),
              "Usage: copy [ents | screen | <cvar name>]: copies console to clipboard\n"
              "\"copy ents\" copies map entities to clipboard.\n"
              "\"copy screen\" copies screen to clipboard.\n");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(ConsoleTest, ClearBlanksTheRing) {
    Start();
    Con_WriteLine("something");
    console_state.backscroll = 2;
    Con_Clear_f(nullptr);
    EXPECT_EQ(console_state.backscroll, 0);
    // Going back from 0 to total_lines - 1 visits each row of the ring once. ASSERT stops at the
    // first bad row instead of reporting thousands.
    for (int i = 0; i < console_state.total_lines; i++)
        ASSERT_EQ(Line(i), "") << i;
}

TEST_F(ConsoleTest, ToggleConsoleSwitchesTheKeyTarget) {
    struct Case {
        int from, state, to;
    };
    const Case cases[] = {
        {KEY_CONSOLE, CLIENT_CONNECTED, KEY_GAME},
        {KEY_CONSOLE, CLIENT_DISCONNECTED, KEY_MENU},
        {KEY_GAME, CLIENT_CONNECTED, KEY_CONSOLE},
        {KEY_MENU, CLIENT_DISCONNECTED, KEY_CONSOLE},
    };
    Start();
    for (const Case &c : cases) {
        key_dest = c.from;
        cls.client_state = c.state;
        // The sign-on stage has to agree with the connection state, since a connected client goes
        // back to the game only in the rows where both are set.
        cls.signon = c.state == CLIENT_CONNECTED ? CLIENT_SIGNON_DONE : 0;
        String_Copy(console_input.input_lines[3], "]typed", 256);
        console_input.input_edit_line = 3;
        // Any value other than 0 will do; it makes the clearing of the notify times visible after
        // the toggle.
        console_state.notify_times[2] = 5;
        Con_ToggleConsole_f(nullptr);
        EXPECT_EQ(key_dest, c.to) << c.from << " " << c.state;
        EXPECT_EQ(console_state.notify_times[2], 0);
        // Leaving the console resets its line, and so does any change while it covers the screen.
        const bool reset = c.from == KEY_CONSOLE || c.state == CLIENT_DISCONNECTED;
        // Only the row that opens the console from a connected game keeps the typed text; the
        // other three leave just the prompt character.
        EXPECT_STREQ(console_input.input_lines[3], reset ? "]" : "]typed");
    }
    key_dest = KEY_GAME;
    cls.client_state = CLIENT_DISCONNECTED;
    cls.signon = 0;
}

TEST_F(ConsoleTest, MessageModeNeedsAConnectionAndNoDemo) {
    Start();
    struct Case {
        int state, demo, command, target, team;
    };
    const Case cases[] = {
        {CLIENT_CONNECTED, 0, 1, KEY_CHAT, 0},
        {CLIENT_CONNECTED, 0, 2, KEY_CHAT, 1},
        {CLIENT_DISCONNECTED, 0, 2, KEY_GAME, -1},
        {CLIENT_CONNECTED, 1, 1, KEY_GAME, -1},
    };
    for (const Case &c : cases) {
        key_dest = KEY_GAME;
        // Neither command stores -1, so finding it afterwards means that the refused command left
        // the team setting alone.
        console_state.chat_team = -1;
        cls.client_state = c.state;
        cls.demo_playback = c.demo;
        (c.command == 1 ? Con_MessageMode_f : Con_MessageMode2_f)(nullptr);
        EXPECT_EQ(key_dest, c.target);
        EXPECT_EQ(console_state.chat_team, c.team);
    }
    key_dest = KEY_GAME;
    cls = {CLIENT_DISCONNECTED, 0, 0};
}

// A dedicated server's prints are answered to a remote console while one runs.
TEST_F(ConsoleTest, DedicatedPrintsFillTheRemoteConsoleReply) {
    Start({"-dedicated"});
    uint8_t storage[128];
    // The reply writes into the local array, so rcon_reply must be emptied before the test
    // returns.
    rcon_reply = {0, 0, storage, static_cast<int>(sizeof(storage)), 0};
    // The header is 4 bytes for the long, 1 for the letter and 1 for the empty string's zero. Text
    // starts at offset 5, on top of that zero, and each further print likewise overwrites the last
    // terminator.
    MSG_PutLong(&rcon_reply, -1);
    MSG_PutByte(&rcon_reply, 'l');
    MSG_PutString(&rcon_reply, "");
    rcon_active = 1;
    Con_WriteLine("one");
    Con_Write("two \x92");
    Con_WriteDedicatedLine("three");
    std::string reply(reinterpret_cast<char *>(storage) + 5, static_cast<size_t>(rcon_reply.current_size - 5));
    // The length of 16 is 4 for "one\n", 5 for "two 0", 6 for "three\n" and 1 for the terminating
    // zero, which shows that there is just one at the end.
    EXPECT_EQ(reply, std::string("one\ntwo 0three\n", 16)) << "one text, made plain";

    Con_WriteLine("%s", std::string(60, 'x').c_str());
    // The 61 characters would raise the size from 21 to 82 and leave 46 of 128 bytes, below 64, so
    // nothing is added. The 10 characters that follow leave 97 and are accepted.
    EXPECT_EQ(rcon_reply.current_size, 21) << "a text that leaves less than 64 bytes free is dropped";
    Con_Write("%s", std::string(10, 'y').c_str());
    EXPECT_EQ(rcon_reply.current_size, 31);

    rcon_active = 0;
    Con_WriteLine("not answered");
    EXPECT_EQ(rcon_reply.current_size, 31);

    hn_dedicated_debrint.value = 0;
    rcon_active = 1;
    // Rewinds the reply to its 6-byte header with an empty string, so the next text lands at
    // offset 5 again.
    rcon_reply.current_size = 6;
    storage[5] = 0;
    Con_Write("\x92");
    EXPECT_EQ(storage[5], 0x92) << "kept as console text";
    rcon_active = 0;
    rcon_reply = {};
}

TEST_F(ConsoleTest, SeparatorBarsAndCentredLines) {
    Start();
    struct Case {
        int width;
        size_t length;
    };
    // The bar is capped at 40 characters, so 100 gives 40. At a width of 2 only the two end
    // characters remain and the middle is empty.
    for (Case c : {Case{40, 40}, Case{100, 40}, Case{3, 3}, Case{2, 2}}) {
        std::string bar = Con_SeparatorBar(c.width);
        ASSERT_EQ(bar.size(), c.length) << c.width;
        EXPECT_EQ(bar.front(), '\x1D');
        EXPECT_EQ(bar.back(), '\x1F');
        EXPECT_EQ(bar.substr(1, c.length - 2), std::string(c.length - 2, '\x1E'));
    }
    Con_WriteCentered(40, "ab\n%s", std::string(45, 'w').c_str());
    // Each line is centred by itself after formatting: "ab" gets (40 - 2) / 2 = 19 blanks, while
    // 45 characters exceed the width and get none.
    EXPECT_EQ(TestConsole_Text(), std::string(19, ' ') + "ab\n" + std::string(45, 'w') + "\n");
}

TEST_F(ConsoleTest, CentreMessagesAreLoggedOnce) {
    Start();
    const std::string bar = Con_SeparatorBar(40);
    Con_RecordCenterMessage("Hello");
    // The 5 letters are indented by 35 / 2, rounded down to 17, between two bars of the full 40.
    EXPECT_EQ(TestConsole_Text(), bar + "\n" + std::string(17, ' ') + "Hello\n" + bar + "\n");
    TestConsole_Clear();
    Con_RecordCenterMessage("Hello");
    EXPECT_EQ(TestConsole_Text(), "") << "the same message again";

    cl.client_game_type = 1;
    Con_RecordCenterMessage("Frag");
    EXPECT_EQ(TestConsole_Text(), "") << "deathmatch logs only at 2";
    con_logcenterprint.value = 2;
    // The same text is shown now although it was passed before, so the refused message was not
    // remembered; otherwise it would be dropped here as a repeat.
    Con_RecordCenterMessage("Frag");
    EXPECT_TRUE(Contains(TestConsole_Text(), "Frag"));
    cl.client_game_type = 0;

    TestConsole_Clear();
    con_logcenterprint.value = 0;
    Con_RecordCenterMessage("Quiet");
    EXPECT_EQ(TestConsole_Text(), "");
    // With the setting at 0 nothing is printed, yet the message is still remembered, unlike the
    // one refused in deathmatch.
    EXPECT_STREQ(console_state.last_center_message, "Quiet");
}

}  // namespace
