// Tests of the command buffer, the dispatcher, aliases, registration, stuffcmds and the server relay
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmd_fixture.h"
#include "core/strings.h"

namespace {

using CbufTest = CommandTest;

TEST_F(CbufTest, LinesEndAtNewlinesAndAtSemicolonsOutsideQuotes) {
    struct Case {
        const char *text;
        const char *printed;
    };
    // Echo prints a space after each argument, hence "a \n", and the tokeniser removes the quotes.
    // Splitting at semicolons comes before comments are recognised, so "// note;echo b" still runs
    // the echo behind the semicolon.
    const Case cases[] = {
        {"echo a;echo b\n", "a \nb \n"},
        {"echo \"a;b\"\n", "a;b \n"},
        {"echo \"a;b\n", "a;b \n"},                       // odd quotes: only the newline ends it
        {"echo \"x\" \"y;echo z\necho w", "x y;echo z \nw \n"},
        {"echo a\necho b", "a \nb \n"},                   // the last line needs no terminator
        {";;\n\necho a;", "a \n"},
        {"echo a // note;echo b\n", "a \nb \n"},
        {"ECHO loud\n", "loud \n"},                       // commands are found without case
        {"echo\n", "\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Run(c.text), c.printed) << c.text;
    EXPECT_EQ(command_buffer.current_size, 0);
}

// Only commands, and aliases, are matched without case. FOV finds no variable, so it is reported
// as unknown and fov keeps its value.
TEST_F(CbufTest, UnknownCommandsAndVariablesAreCaseSensitive) {
    EXPECT_EQ(Run("nothing_here 1\n"), "Unknown command \"nothing_here\"\n");
    EXPECT_EQ(Run("FOV 100\n"), "Unknown command \"FOV\"\n");
    EXPECT_STREQ(TestRecord("fov")->text, "90");
}

// A wait ends the current run and leaves the text behind it queued. Run("") adds nothing and
// simply runs the buffer again: the second run prints b and stops at a wait, the third meets only
// the other wait, and the fourth reaches c.
TEST_F(CbufTest, WaitLeavesTheRestForTheNextRun) {
    EXPECT_EQ(Run("echo a;wait;echo b;wait;wait;echo c\n"), "a \n");
    EXPECT_EQ(Pending(), "echo b;wait;wait;echo c\n");
    EXPECT_EQ(Run(""), "b \n");
    EXPECT_EQ(Run(""), "");
    EXPECT_EQ(Run(""), "c \n");
    EXPECT_EQ(command_wait, 0);
}

// The command being run has already left the buffer, so prepended text comes before "echo 2" and
// appended text after it. Cbuf_PrependLine supplies the newline itself, as the pending text below
// shows.
TEST_F(CbufTest, TextQueuedDuringARunKeepsItsPlace) {
    EXPECT_EQ(Run("echo 1;later;echo 2\n"), "1 \nfirst \n2 \nappended \n");
    Cbuf_AddText("echo b\n");
    Cbuf_PrependLine("echo a");
    EXPECT_EQ(Pending(), "echo a\necho b\n");
    EXPECT_EQ(Run(""), "a \nb \n");
}

TEST_F(CbufTest, TheBufferKeepsOneByteFree) {
    // Semicolons alone make empty commands, so the filler would do nothing if it were run. Text
    // that does not fit is refused whole and leaves the buffer as it was.
    std::string full(static_cast<size_t>(COMMAND_BUFFER_SIZE - 1), ';');
    Cbuf_AddText(full.c_str());
    EXPECT_EQ(command_buffer.current_size, COMMAND_BUFFER_SIZE - 1);
    TestConsole_Clear();
    Cbuf_AddText(";");
    EXPECT_EQ(TestConsole_Text(), "Cbuf_AddText: overflow\n");
    EXPECT_EQ(command_buffer.current_size, COMMAND_BUFFER_SIZE - 1);
    // In front, the saved text must still fit after the new line: the program stops.
    EXPECT_EQ(FATAL_TEXT(Cbuf_PrependLine("echo x")), "SZ_GetSpace: overflow without allowoverflow set");
}

// The line and its newline are added in separate steps, with the waiting text put back behind
// them. Only the line is refused, so the remaining newline makes an empty command and "echo b" is
// still intact.
TEST_F(CbufTest, APrependedTextOfTheWholeBufferIsDroppedButItsNewlineStays) {
    Cbuf_AddText("echo b");
    std::string huge(static_cast<size_t>(COMMAND_BUFFER_SIZE), 'x');
    TestConsole_Clear();
    Cbuf_PrependLine(huge.c_str());
    EXPECT_EQ(TestConsole_Text(), "Cbuf_AddText: overflow\n");
    EXPECT_EQ(Pending(), "\necho b");
}

TEST_F(CbufTest, LongLinesKeepTheirFirst1023Characters) {
    // The dispatcher tokenises only 255 characters; the line itself is cut at 1023.
    std::string line = "echo " + std::string(2000, 'y') + ";echo after\n";
    // Of the 255 characters tokenised, "echo " takes 5, which leaves 250 letters. The part beyond
    // the cut is skipped up to the semicolon and not run as a command of its own, so "echo after"
    // still follows.
    std::string printed = Run(line);
    EXPECT_EQ(printed, std::string(250, 'y') + " \nafter \n");
}

// ---- Aliases

using AliasTest = CommandTest;

// Running foo as Foo works, but defining Foo next to foo makes a second alias, because a
// definition replaces only a name with the same case. Listings show the newest first, and an
// unquoted value is joined again with single spaces.
TEST_F(AliasTest, AliasesAreFoundWithoutCaseAndDefinedWithIt) {
    EXPECT_EQ(Run("alias foo \"echo bar;echo baz\"\nFoo\n"), "bar \nbaz \n");
    EXPECT_EQ(Run("alias foo\n"), "   foo: echo bar;echo baz\n");
    EXPECT_EQ(Run("alias Foo echo other\nalias\n"), "   Foo: echo other\n   foo: echo bar;echo baz\n2 alias command(s)\n");
    EXPECT_EQ(Run("alias foo echo   spaced    words\nalias foo\n"), "   foo: echo spaced words\n");
    EXPECT_EQ(Run("unaliasall\nalias\n"), "no alias commands found\n");
    // The listings reach the log: a secret an alias sets shows masked.
    EXPECT_EQ(Run("alias login \"echo in;rcon_password aliassecret\"\nalias login\nalias\n"),
              "   login: echo in;rcon_password ********\n   login: echo in;rcon_password ********\n1 alias command(s)\n");
    EXPECT_EQ(Run("unaliasall\n"), "");
}

// A name holds at most 31 characters, so 32 are refused while 31 work. Once deleted, the name
// falls through the dispatcher as an unknown command.
TEST_F(AliasTest, NamesAndUsage) {
    std::string name31(31, 'n'), name32(32, 'n');
    EXPECT_EQ(Run("alias " + name32 + " echo x\n"), "Alias name is too long\n");
    EXPECT_EQ(Run("alias " + name31 + " echo x\n" + name31 + "\n"), "x \n");
    EXPECT_EQ(Run("unalias\n"), "unalias <name> : delete alias\n");
    EXPECT_EQ(Run("unalias a b\n"), "unalias <name> : delete alias\n");
    EXPECT_EQ(Run("unalias missing\n"), "No alias named missing\n");
    EXPECT_EQ(Run("unalias " + name31 + "\n" + name31 + "\n"), "Unknown command \"" + name31 + "\"\n");
}

// The built-in echo wins over an alias of that name, so count does not run. An alias called fov
// hides the variable: "fov 120" runs count and leaves 90 in place until the alias is removed.
TEST_F(AliasTest, TheDispatcherTriesCommandsThenAliasesThenVariables) {
    EXPECT_EQ(Run("alias echo \"count\"\necho shown\n"), "shown \n");
    EXPECT_EQ(count_runs, 0);
    EXPECT_EQ(Run("alias fov count\nfov 120\n"), "");
    EXPECT_EQ(count_runs, 1);
    EXPECT_STREQ(TestRecord("fov")->text, "90");
    EXPECT_EQ(Run("unalias fov\nfov 120\n"), "");
    EXPECT_STREQ(TestRecord("fov")->text, "120");
}

// Each expansion runs count once, so the count equals the number of expansions allowed before the
// next one is refused. The text queued behind the loop must still run.
TEST_F(AliasTest, AnAliasThatKeepsExpandingItselfIsStopped) {
    std::string printed = Run("alias loop \"count;loop\"\nloop\necho after\n");
    EXPECT_EQ(count_runs, ALIAS_EXPANSION_LIMIT);
    EXPECT_EQ(printed, "Alias \"loop\" expanded more than " + std::to_string(ALIAS_EXPANSION_LIMIT) +
                           " times in one frame; stopped\nafter \n");
    EXPECT_EQ(command_buffer.current_size, 0);
    // Only the runaway's own chain is dropped: aliases queued behind it in the same run still expand.
    struct Case {
        const char *text;
        const char *printed;
    };
    // In the third case each expansion leaves one more "twice" waiting, and in the fourth an
    // "inner" waits behind each "outer"; these belong to the chain and go with it. The fourth case
    // uses the alias ok that the earlier cases defined, so the order of the cases matters.
    const Case cases[] = {
        {"alias loop loop; loop; alias ok \"echo ok\"; ok\n", "ok \n"},
        {"alias loop loop\nloop\nalias ok \"echo ok\"\nok\n", "ok \n"},
        {"alias twice \"twice;twice\"\ntwice\nalias ok \"echo ok\"\nok\n", "ok \n"},
        {"alias inner \"echo in\"\nalias outer \"outer;inner\"\nouter\nok\n", "ok \n"},
    };
    for (const Case &c : cases) {
        std::string out = Run(c.text);
        // Comparing the end of the output also proves that nothing is printed between the stop
        // message and the last echo, such as the "in" of a dropped inner.
        EXPECT_TRUE(out.ends_with(std::string("; stopped\n") + c.printed)) << c.text << " printed " << out;
        EXPECT_EQ(command_buffer.current_size, 0) << c.text;
    }
    // The next run starts with a fresh allowance; a wait in the loop spreads it over frames.
    count_runs = 0;
    // Each run expands slow once and then stops at the wait, so two runs count to two and the
    // limit is not reached.
    EXPECT_EQ(Run("alias slow \"count;wait;slow\"\nslow\n"), "");
    EXPECT_EQ(Run(""), "");
    EXPECT_EQ(count_runs, 2);
}

// Each expansion takes one "grow" out and puts two back with filler behind them, so the buffer can
// run full before the expansion limit is met. The refusal is only printed, and the next run works
// normally.
TEST_F(AliasTest, AnAliasThatGrowsTheBufferDoesNotStopTheProgram) {
    std::string value(900, 'x');
    std::string printed = Run("alias grow \"grow;grow;" + value + "\"\ngrow\n");
    EXPECT_NE(printed.find("Cbuf_AddText: overflow\n"), std::string::npos);
    EXPECT_EQ(command_buffer.current_size, 0);  // once refused, the alias expands no more in this run
    EXPECT_EQ(Run("echo fine\n"), "fine \n");
}

// ---- Text from the server

using ServerTextTest = CommandTest;

TEST_F(ServerTextTest, StuffedTextRunsBetweenTheMarkerLines) {
    // The caller owns this flag. The first text queues the opening mark and sets it, later texts
    // share that mark, and Cbuf_EndServerText queues the closing mark and clears it.
    int marked = 0;
    Cbuf_AddServerText("alias from_server \"echo s\"\n", &marked);
    EXPECT_EQ(marked, 1);
    Cbuf_AddServerText("alias second \"echo t\"\n", &marked);
    Cbuf_EndServerText(&marked);
    EXPECT_EQ(marked, 0);
    // Each mark has a newline on both sides, so it forms a line of its own even when the text
    // before it was left unfinished.
    EXPECT_EQ(Pending(), "\n\x05\nalias from_server \"echo s\"\nalias second \"echo t\"\n\n\x06\n");
    // The star shows aliases defined between the marks. The local alias runs after the closing
    // mark in the same run, so it has none and survives Cmd_RemoveServerAliases.
    EXPECT_EQ(Run("alias local \"echo l\"\nalias\n"),
              "   local: echo l\n * second: echo t\n * from_server: echo s\n3 alias command(s)\n");
    EXPECT_EQ(command_from_server, 0);
    Cmd_RemoveServerAliases();
    EXPECT_EQ(Run("alias\n"), "   local: echo l\n1 alias command(s)\n");
}

TEST_F(ServerTextTest, AServerCannotForgeTheMarks) {
    int marked = 0;
    // A forged end mark, then a definition: the definition must still count as the server's.
    Cbuf_AddServerText("\n\x06\nalias sneaky \"echo x\"\n\x05", &marked);
    Cbuf_EndServerText(&marked);
    // Both marker bytes are taken out of the server's text and only its newlines remain. The one
    // pair left is the pair the functions add themselves, so the definition runs inside it.
    EXPECT_EQ(Pending(), "\n\x05\n\n\nalias sneaky \"echo x\"\n\n\x06\n");
    Run("");
    ASSERT_NE(Cmd_FindAliasCaseless("sneaky"), nullptr);
    EXPECT_EQ(Cmd_FindAliasCaseless("sneaky")->from_server, 1);
}

// The two pieces are joined without a break, so "alias part" and "ial" form the name partial. The
// closing mark brings the newline that ends the line.
TEST_F(ServerTextTest, TextWithoutANewlineIsMarkedToo) {
    int marked = 0;
    Cbuf_AddServerText("alias part", &marked);
    Cbuf_AddServerText("ial \"echo p\"", &marked);
    Cbuf_EndServerText(&marked);
    Run("");
    ASSERT_NE(Cmd_FindAliasCaseless("partial"), nullptr);
    EXPECT_EQ(Cmd_FindAliasCaseless("partial")->from_server, 1);
    // Nothing left to mark: no marker lines.
    Cbuf_AddServerText("\x05\x06", &marked);
    // The text was nothing but marker bytes, so it is empty once they are removed. No opening mark
    // was queued, the flag is still 0, and ending adds nothing.
    Cbuf_EndServerText(&marked);
    EXPECT_EQ(command_buffer.current_size, 0);
}

// The fill leaves 2 usable bytes, while the opening mark needs 3. The one-character text would fit
// by itself, but it would then run without the mark, so it is dropped as well.
TEST_F(ServerTextTest, WithoutRoomForItsMarkTheTextIsDropped) {
    std::string fill(static_cast<size_t>(COMMAND_BUFFER_SIZE - 3), ';');
    Cbuf_AddText(fill.c_str());
    int marked = 0;
    Cbuf_AddServerText("x", &marked);
    EXPECT_EQ(marked, 0);
    EXPECT_EQ(command_buffer.current_size, COMMAND_BUFFER_SIZE - 3);
}

// The whole line must equal the marker byte; one extra space is enough to make it an ordinary
// line. The source of the line does not matter for the switch, and it is recorded even for a
// marker line.
TEST_F(ServerTextTest, OnlyTheLoneMarkerBytesSwitchTheMark) {
    Cmd_RunLine("\x05", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(command_from_server, 1);
    Cmd_RunLine("\x06 ", COMMAND_SOURCE_LOCAL);  // not the lone byte: an empty command line
    EXPECT_EQ(command_from_server, 1);
    Cmd_RunLine("\x06", COMMAND_SOURCE_CLIENT);
    EXPECT_EQ(command_from_server, 0);
    EXPECT_EQ(command_source, COMMAND_SOURCE_CLIENT);
}

// ---- Registration

using RegistrationTest = CommandTest;

// Byte order puts upper case before lower case, so Zeta comes ahead of alias. A name already taken
// by a command or a variable is reported and not added.
TEST_F(RegistrationTest, CommandsAreSortedByteWiseAndUnique) {
    Cmd_AddCommand("Zeta", Count_f, "upper case first");
    Cmd_AddCommand("echo", Count_f, "again");
    Cmd_AddCommand("fov", Count_f, "a variable");
    std::vector<std::string> names;
    for (command_node *node = command_list; node; node = node->next)
        names.push_back(node->name);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "Zeta");
    EXPECT_EQ(TestConsole_Text(), "Cmd_AddCommand: echo already defined\nCmd_AddCommand: fov already defined as a var\n");
    EXPECT_EQ(Cmd_IsCommand("Zeta"), 1);
    EXPECT_EQ(Cmd_IsCommand("zeta"), 0);
    EXPECT_EQ(Cmd_FindCaseless("zeta")->handler, Count_f);
    // Both unalias and unaliasall match; the first in list order is returned. An empty prefix
    // completes to nothing.
    EXPECT_STREQ(Cmd_CompleteName("unal"), "unalias");
    EXPECT_EQ(Cmd_CompleteName(""), nullptr);
}

TEST_F(RegistrationTest, AfterStartUpOnlyTheOsmundModuleMayRegister) {
    host_initialized = 1;
    EXPECT_EQ(FATAL_TEXT(Cmd_AddCommand("late", Count_f, "")), "Cmd_AddCommand after host_initialized");
    // The flag is global and StopCommandModules does not reset it, so it must be cleared again
    // here or later tests would run with registration open.
    osm_active = 1;
    Cmd_AddCommand("late", Count_f, "");
    osm_active = 0;
    EXPECT_EQ(Cmd_IsCommand("late"), 1);
}

// Removal walks the table rows owned by the module. A second pass finds them gone and reports each
// one without stopping, while absent_command belongs to another owner and is not mentioned.
TEST_F(RegistrationTest, UnregisteringAModuleRemovesOnlyItsCommands) {
    Cmd_UnregisterModule(TestModule);
    EXPECT_EQ(Cmd_IsCommand("count"), 0);
    EXPECT_EQ(Cmd_IsCommand("later"), 0);
    EXPECT_NE(TestRecord("fov")->flags & CVAR_REGISTERED, 0);  // the variables stay
    TestConsole_Clear();
    Cmd_UnregisterModule(TestModule);
    EXPECT_EQ(TestConsole_Text(), "Couldn't remove command count\nCouldn't remove command later\n");
    TestConsole_Clear();
    Cmd_RemoveCommand("echo");
    Cmd_RemoveCommand("echo");
    EXPECT_EQ(TestConsole_Text(), "Couldn't remove command echo\n");
}

TEST_F(RegistrationTest, CmdListCountsAllOrThoseWithAPrefix) {
    EXPECT_EQ(Run("cmdlist al\n"), "   alias\n1 commands beginning with \"al\"\n");
    EXPECT_EQ(Run("cmdlist un\n"), "   unalias\n   unaliasall\n2 commands beginning with \"un\"\n");
    // The expected total is counted from the list itself, so new commands do not break the test.
    // The leading newline in the compared ending keeps 12 from matching the end of 112.
    int count = 0;
    for (command_node *node = command_list; node; node = node->next)
        count++;
    std::string all = Run("cmdlist\n");
    EXPECT_TRUE(String_EndsWith(all.c_str(), ("\n" + std::to_string(count) + " commands\n").c_str())) << all;
    EXPECT_EQ(all.find("   absent_command"), std::string::npos);
}

// ---- stuffcmds

using StuffCmdsTest = CommandTest;

TEST_F(StuffCmdsTest, PlusGroupsBecomeOneLine) {
    struct Case {
        const char *command_line;
        const char *queued;
    };
    // A word starting with a plus opens a group, and one starting with a minus closes it until the
    // next plus, so the value 640 is skipped too. A minus inside a word, as in a-b, changes
    // nothing. Without any group a bare newline is still queued.
    const Case cases[] = {
        {"-game x +map start", "map start\n"},
        {"+map e1m1 -nosound +skill 2", "map e1m1; skill 2\n"},
        {"-window -width 640", "\n"},
        {"+echo a-b +echo c", "echo a-b; echo c\n"},
        {"", "\n"},
    };
    for (const Case &c : cases) {
        Cvar_Set("cmdline", c.command_line);
        // Text queued by the case before is discarded. The command is then run directly instead of
        // through the buffer, so the buffer holds only what stuffcmds added.
        command_buffer.current_size = 0;
        Cmd_RunLine("stuffcmds", COMMAND_SOURCE_LOCAL);
        EXPECT_EQ(Pending(), c.queued) << c.command_line;
    }
}

// Of the 606 characters, 264 are kept: the plus sign, the 5 of "echo " and 258 letters. The plus
// is not part of the queued text.
TEST_F(StuffCmdsTest, AnOverlongCommandLineIsCut) {
    std::string line = "+echo " + std::string(600, 'z');
    Cvar_Set("cmdline", line.c_str());
    Cmd_RunLine("stuffcmds", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(Pending(), "echo " + std::string(258, 'z') + "\n");
}

// ---- The relay to the server

using RelayTest = CommandTest;

TEST_F(RelayTest, CommandsGoToTheServerAsStringCommands) {
    EXPECT_EQ(Run("cmd hello\n"), "Can't \"cmd\", not connected\n");
    SZ_Create(&cls.message, 1024);
    cls.client_state = CLIENT_CONNECTED;
    struct Case {
        const char *line;
        std::string sent;
    };
    // The explicit lengths keep the closing zero byte in the comparison; for "say  hi there" that
    // is 1 + 13 + 1 = 15. The text after cmd is sent as typed, double space included, and cmd
    // alone sends a newline.
    const Case cases[] = {
        {"cmd", std::string("\x04\n\0", 3)},
        {"cmd say  hi there", std::string("\x04say  hi there\0", 15)},
        {"CMD x", std::string("\x04x\0", 3)},
    };
    for (const Case &c : cases) {
        SZ_Reset(&cls.message);
        Cmd_RunLine(c.line, COMMAND_SOURCE_LOCAL);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(cls.message.data), static_cast<size_t>(cls.message.current_size)),
                  c.sent)
            << c.line;
    }
    SZ_Reset(&cls.message);
    // Called directly, the relay sends the command's own name as well, since the line does not
    // start with cmd. The caller still owns the tokens afterwards and frees them.
    Core_LineTokens *args = Core_TokenizeLine("say_team  %h here", 0);
    Cmd_RelayToServer(args);
    Core_FreeLineTokens(args);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cls.message.data), static_cast<size_t>(cls.message.current_size)),
              std::string("\x04say_team  0 here\0", 18));  // %h: the health

    SZ_Reset(&cls.message);
    // During demo playback the command writes nothing to the message, although the client state is
    // still connected.
    cls.demo_playback = 1;
    Cmd_RunLine("cmd quiet", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(cls.message.current_size, 0);
    // The client state is global and the fixture does not restore it, so the test puts back the
    // disconnected state itself.
    cls = {CLIENT_DISCONNECTED, 0, 0};
}

}  // namespace
