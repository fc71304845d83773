// Tests of the console-variable commands: their output, stepping, cycling, resets and value slots
#include <gtest/gtest.h>

#include <string>

#include "client/keys.h"
#include "cmd_fixture.h"

namespace {

using CvarCommandTest = CommandTest;

TEST_F(CvarCommandTest, UsageLines) {
    struct Case {
        const char *line;
        const char *printed;
    };
    // The slot rows take one number past each end of the range 0 to 9. The last row has a valid
    // slot, so there the missing variable is what gets reported.
    const Case cases[] = {
        {"inc", "inc <cvar> [amount] : increment cvar\n"},
        {"inc a b c", "inc <cvar> [amount] : increment cvar\n"},
        {"dec", "dec <cvar> [amount] : decrement cvar\n"},
        {"mul fov", "Usage: mul <cvar> [amount] : multiply cvar\n"},
        {"toggle", "toggle <cvar> : toggle cvar\n"},
        {"cycle fov", "cycle <cvar> <value list>: cycle cvar through a list of values\n"},
        {"resetcvar", "reset <cvar> : reset cvar to default\n"},
        {"resetcvar nothing", "variable \"nothing\" not found\n"},
        {"find", "Usage: find <text> - find settings containing text in name or description\n"
                 "Type \"find all\" for everything\n"},
        {"help a b", "Usage: help <text> - describe help for command or console variable.\n"},
        {"apropos fov", "Use 'find' instead of apropos.  It is shorter.\n"},
        {"valsave fov 10", "Slotnum is invalid 10, must be 0 to 9\n"},
        {"valload fov -1", "Slotnum is invalid -1, must be 0 to 9\n"},
        {"valsave nothing 1", "Cvar nothing not found\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Run(std::string(c.line) + "\n"), c.printed) << c.line;
}

TEST_F(CvarCommandTest, SteppingIsInSinglePrecisionAndStoresTrimmedText) {
    struct Case {
        const char *start;
        const char *line;
        const char *text;
    };
    // "abc" counts as 0, so inc gives 1, and toggle turns any number other than 0 into 0. Cycle
    // finds "3.0" at the entry 3 by number and wraps round to 1. Entries that are not numbers
    // compare as text: "x" is not in the list and starts it at "a", while "a" moves on to "b c".
    const Case cases[] = {
        {"abc", "inc sensitivity", "1"},
        {"1", "inc sensitivity 0.5", "1.5"},
        {"1", "dec sensitivity", "0"},
        {"1", "dec sensitivity 0.25", "0.75"},
        {"3", "mul sensitivity 0.5", "1.5"},
        {"0.1", "mul sensitivity 3", "0.3"},
        {"0.5", "toggle sensitivity", "0"},
        {"0", "toggle sensitivity", "1"},
        {"-1", "toggle sensitivity", "0"},
        {"3", "cycle sensitivity 1 2 3", "1"},
        {"3.0", "cycle sensitivity 1 2 3", "1"},
        {"2", "cycle sensitivity 1 2 3", "3"},
        {"x", "cycle sensitivity a b", "a"},
        {"a", "cycle sensitivity a \"b c\"", "b c"},
    };
    for (const Case &c : cases) {
        // Each row sets its own start text, so no row depends on the result of the one before.
        Cvar_Set("sensitivity", c.start);
        EXPECT_EQ(Run(std::string(c.line) + "\n"), "") << c.line;
        EXPECT_STREQ(TestRecord("sensitivity")->text, c.text) << c.start << " / " << c.line;
    }
    // An absent variable reads as 0 (a developer line) and cannot be set.
    EXPECT_EQ(Run("toggle nothing\n"), "Cvar nothing not found\nCvar_Set: variable nothing not found\n");
    // Cycle does not read the variable through the number getter as toggle does, so only the
    // setter's message appears.
    EXPECT_EQ(Run("cycle nothing 1 2\n"), "Cvar_Set: variable nothing not found\n");
}

TEST_F(CvarCommandTest, ValueSlotsParkAndRestoreANumber) {
    // The slot keeps the 110 it was given while fov moves on to 80, and valload then writes it
    // back as the text.
    EXPECT_EQ(Run("fov 110\nvalsave fov 1\nfov 80\nvalload fov 1\n"), "");
    EXPECT_STREQ(TestRecord("fov")->text, "110");
    std::string listing = "Usage: valload <cvar> <slotnum 0 to 9>  : Set cvar value from slot value\n";
    // Builds the expected list of all ten slots. The number is padded to two places, hence the
    // double blank in "Slot  1", and a slot never saved shows 0.
    for (int i = 0; i < 10; i++)
        listing += std::string("Slot ") + " " + std::to_string(i) + ": " + (i == 1 ? "110" : "0") + "\n";
    EXPECT_EQ(Run("valload fov\n"), listing);
    // Valsave without arguments ends in the same list of slots. Only its usage and slot 0 are
    // compared.
    EXPECT_TRUE(Run("valsave\n").starts_with("Usage: valsave <cvar> <slotnum 0 to 9> : Save a cvar value to slot\nSlot  0: 0\n"));
}

TEST_F(CvarCommandTest, ResetsGiveDefaults) {
    Run("fov 120\nsensitivity 7\nsv_gravity 100\ncounted 1\n");
    EXPECT_EQ(Run("resetcvar fov\n"), "");
    EXPECT_STREQ(TestRecord("fov")->text, "90");
    Run("fov 120\n");
    // Resets archived variables only: fov and sensitivity go back, and sv_gravity waits for
    // resetall.
    Run("resetcfg\n");
    EXPECT_STREQ(TestRecord("fov")->text, "90");
    EXPECT_STREQ(TestRecord("sensitivity")->text, "3");
    EXPECT_STREQ(TestRecord("sv_gravity")->text, "100");  // not archived
    // Clears the count so that it covers resetall alone. The text of fov is already "90" by then
    // and causes no callback, while counted goes from "1" back to "5".
    cvar_changes = 0;
    Run("resetall\n");
    EXPECT_STREQ(TestRecord("sv_gravity")->text, "800");
    EXPECT_STREQ(TestRecord("counted")->text, "5");
    EXPECT_EQ(cvar_changes, 1);  // only counted changed among the records with a callback
}

TEST_F(CvarCommandTest, CvarListMarksArchiveAndServerVariables) {
    // The mark s does not depend on CVAR_RULE alone: sv_friction has it here, although the walk
    // over that flag in the variable tests does not return it.
    EXPECT_EQ(Run("cvarlist sv_\n"), " s sv_friction \"4\"\n s sv_gravity \"800\"\n2 cvars beginning with \"sv_\"\n");
    EXPECT_EQ(Run("cvarlist f\n"), "*  fov \"90\"\n1 cvars beginning with \"f\"\n");
    std::string all = Run("cvarlist\n");
    // The first line is 21 characters long. The other three are the marks of the next variable,
    // cfg_unbindall, which is archived too.
    EXPECT_EQ(all.substr(0, 24), "*  _cl_name \"player\"\n*  ");
    // The tail is 10 characters with both line ends. Without a prefix the closing line gives only
    // the count.
    EXPECT_EQ(all.substr(all.size() - 10), "\n13 cvars\n");
}

// A column of find: the text cut or padded to the width.
std::string Column(const std::string &text, size_t width) {
    // The cut comes first, so the subtraction in the next line cannot fall below zero.
    std::string column = text.substr(0, width);
    return column + std::string(width - column.size(), ' ');
}

std::string Bar(size_t width) {
    std::string bar(width, '\x1e');
    // A bar of width 0 has no first or last character, so the end marks may be set only when there
    // is at least one column.
    if (width) {
        bar.front() = '\x1d';
        bar.back() = '\x1f';
    }
    return bar;
}

// The expected row is 20 columns of name, 8 of value and then the help, with a blank between them,
// so it takes 30 columns plus the help width.
std::string FindRow(const char *name, const char *value, const char *help, size_t help_width) {
    std::string row = Column(name, 20);
    row += ' ';
    row += Column(value, 8);
    row += ' ';
    row += Column(help, help_width);
    row += '\n';
    return row;
}

// The headings are laid out as an ordinary row, so they line up with the matches, and the bars
// below use the same three widths.
std::string Header(size_t help_width) {
    std::string header = "\x02\n";
    header += FindRow("Name", "Value", "Help", help_width);
    header += Bar(20);
    header += ' ';
    header += Bar(8);
    header += ' ';
    header += Bar(help_width);
    header += '\n';
    return header;
}

TEST_F(CvarCommandTest, FindShowsHeadingsBarsAndMatches) {
    // Name, value and the two blanks take 30 of the 43 columns and one more stays free, which
    // leaves 43 - 31 = 12.
    console_state.width = 43;  // 12 columns of help
    std::string header = Header(12);
    auto footer = [](int count, const char *text) {
        std::string line = "\n";
        line += std::to_string(count);
        line += " matches related to \"";
        line += text;
        line += "\" -- type \"help <name>\" for full description.\n";
        return line;
    };
    EXPECT_EQ(Run("find zzz\n"), header + footer(0, "zzz"));
    // The search ignores case, but the closing line repeats the word as typed. The help text is
    // cut at 12 characters, in the middle of a word.
    EXPECT_EQ(Run("find GRAV\n"), header + FindRow("sv_gravity", "800", "World gravit", 12) + footer(1, "GRAV"));
    // The word matches in the full description, although the cut column does not reach it.
    // Commands show "command" where variables show their value.
    EXPECT_EQ(Run("find screen\n"), header + FindRow("help", "command", "Display the ", 12) + footer(1, "screen"));
    // Counts commands and variables together, because "all" in any case must match every entry of
    // both lists.
    int rows = 0;
    for (command_node *node = command_list; node; node = node->next)
        rows++;
    for (cvar *v = cvar_list; v; v = v->next)
        rows++;
    std::string all = Run("find ALL\n");
    EXPECT_TRUE(all.ends_with(footer(rows, "ALL"))) << all;
    EXPECT_NE(all.find(FindRow("alias", "command", "Used to crea", 12)), std::string::npos);
    // Without room the help column is empty, and so is its bar.
    console_state.width = 0;
    EXPECT_EQ(Run("find zzz\n"), Header(0) + footer(0, "zzz"));
}

TEST_F(CvarCommandTest, HelpDescribesCommandsAndVariables) {
    // The literal is split after \x02 because C is a hex digit: written in one piece, the escape
    // would read on into the word.
    EXPECT_EQ(Run("help ECHO\n"), "\x02" "Command: Print text on the console.\n");
    EXPECT_EQ(Run("help FOV\n"), "\x02" "Console variable: Field of view.\n");
    EXPECT_EQ(Run("help nothing\n"), "Command or console variable \"nothing\" not found\n");
    // Help without a name prints nothing and opens a menu. The test begins in the game so that the
    // change shows, and puts the shared key_dest back at its end.
    key_dest = KEY_GAME;
    EXPECT_EQ(Run("help\n"), "");
    EXPECT_EQ(key_dest, KEY_MENU);
    key_dest = KEY_GAME;
}

}  // namespace

namespace {

// Secret settings: every way of showing a value shows the mask, and the command line hides
// the value after a secret's switch.
TEST_F(CvarCommandTest, SecretsAreNeverShown) {
    // One record has no flags and the other is archived, so the masking has to follow from the
    // names and not from a flag.
    cvar rcon = Cvar_Make(TestModule, "rcon_password", "", 0, "Remote console password.");
    cvar join = Cvar_Make(TestModule, "hn_password", "", CVAR_ARCHIVE, "Join password.");
    Cvar_RegisterVariable(&rcon);
    Cvar_RegisterVariable(&join);
    Run("rcon_password hunter2\nhn_password opensesame\n");
    struct Case {
        const char *line;
        const char *printed_part;
    };
    // In the find row the name is padded to 20 columns and followed by a blank, hence 8 blanks
    // between the 13 letters and the mask.
    const Case cases[] = {
        {"rcon_password", "\"rcon_password\" is \"********\" [default: \"\"]\n"},
        {"hn_password", "\"hn_password\" is \"********\" [default: \"\"]\n"},
        {"cvarlist rcon", "   rcon_password \"********\"\n"},
        {"cvarlist hn_", "*  hn_password \"********\"\n"},
        {"find password", "rcon_password        ********"},
    };
    for (const Case &c : cases) {
        std::string printed = Run(std::string(c.line) + "\n");
        EXPECT_NE(printed.find(c.printed_part), std::string::npos) << c.line << " printed " << printed;
        // Both secrets are searched for in every output, so a line that shows the mask but also
        // lets a value through elsewhere still fails.
        EXPECT_EQ(printed.find("hunter2"), std::string::npos) << c.line;
        EXPECT_EQ(printed.find("opensesame"), std::string::npos) << c.line;
    }
    // Nor does a server's refused attempt to set one name the value it sent.
    TestConsole_Clear();
    Cvar_SetFromServer("rcon_password", "stolen");
    EXPECT_EQ(TestConsole_Text(), "Cvar_Set: Rejected request to set cvar rcon_password to \"********\"\n");
    // An empty secret shows as empty: there is nothing to hide.
    Run("rcon_password \"\"\n");
    EXPECT_EQ(Run("rcon_password\n"), "\"rcon_password\" is \"\" [default value]\n");
    // Masking takes place only in the text returned for display. Code that needs the secret reads
    // the text of the record.
    EXPECT_STREQ(Cvar_ShownText(&join), "********");
    EXPECT_STREQ(join.text, "opensesame") << "the value itself is kept";
    // Both records live on the stack and are linked into cvar_list, so they must leave it before
    // the test returns.
    Cvar_UnregisterVariable(&rcon);
    Cvar_UnregisterVariable(&join);
}

TEST(SecretNames, CommandLineValuesAfterASecretSwitchAreMasked) {
    struct Case {
        const char *line;
        const char *shown;
    };
    // One mask covers all words up to the next switch, so "two words" becomes a single one. A plus
    // inside a word also ends the value, as in "pw+map", but a minus does not, as in "x-y". The
    // mask has 8 characters whatever the length of the value, and a secret's name in the place of
    // a value, as in "+set name password", hides nothing.
    const Case cases[] = {
        {"-dedicated +rcon_password x +map start", "-dedicated +rcon_password ******** +map start"},
        {"+hn_password two words -game mod", "+hn_password ******** -game mod"},
        // A switch ends the command, as stuffcmds reads it: the secret gets no value here.
        {"+RCON_PASSWORD -dash +map e1m1", "+RCON_PASSWORD -dash +map e1m1"},
        {"+rcon_password", "+rcon_password"},
        {"+rcon_password +hn_password", "+rcon_password +hn_password"},
        {"+rcon_password +hn_password pw +map start", "+rcon_password +hn_password ******** +map start"},
        {"+set hn_password pw +seta rcon_password two words -port 1", "+set hn_password ******** +seta rcon_password ******** -port 1"},
        {"+SET Hn_Password pw+map start", "+SET Hn_Password ********+map start"},
        {"+set name password +set hn_password", "+set name password +set hn_password"},
        {"+set rcon_password x-y", "+set rcon_password ********"},
        {"+map start +password secret", "+map start +password ********"},
        {"+name passworder -port 26001", "+name passworder -port 26001"},
        {" -game mod +hn_password pw", " -game mod +hn_password ********"},
        {"", ""},
    };
    for (const Case &c : cases) {
        // The result can be longer than the line, as a value of one letter turns into 8
        // characters, so the buffer cannot be sized by the input.
        char shown[256];
        Cvar_MaskCommandLine(c.line, shown, sizeof(shown));
        EXPECT_STREQ(shown, c.shown) << c.line;
    }
    // The names that count as secret end in "password", in capitals or not. The word at the start
    // or in a longer ending is not enough.
    for (const char *name : {"rcon_password", "hn_password", "password", "sv_Password"})
        EXPECT_TRUE(Cvar_IsSecretName(name)) << name;
    for (const char *name : {"passwords", "password_hint", "", "name"})
        EXPECT_FALSE(Cvar_IsSecretName(name)) << name;
}

// Typed lines, scripts and remote-console lines: every command that sets a secret has its value
// masked, and nothing else changes.
TEST(SecretNames, CommandTextValuesOfSecretsAreMasked) {
    struct Case {
        const char *text;
        const char *shown;
    };
    // The mask replaces the quotes along with the value, and a semicolon inside quotes does not
    // end the command, so "a;b" is hidden whole. The prompt character, the blanks around the words
    // and the other commands come through unchanged. Only the bare name, set and seta count as
    // setting a secret, so echo and sett keep their arguments.
    const Case cases[] = {
        {"rcon_password x", "rcon_password ********"},
        {"]hn_password \"two words\"", "]hn_password ********"},
        {"set hn_password x", "set hn_password ********"},
        {"seta  RCON_PASSWORD  x  ", "seta  RCON_PASSWORD  ********  "},
        {"set \"hn_password\" x", "set \"hn_password\" ********"},
        {"echo a;rcon_password x;map start", "echo a;rcon_password ********;map start"},
        {"hn_password \"a;b\";echo after", "hn_password ********;echo after"},
        {"echo a\nrcon_password y\n", "echo a\nrcon_password ********\n"},
        {"rcon_password", "rcon_password"},
        {"rcon_password ;echo x", "rcon_password ;echo x"},
        {"set name password", "set name password"},
        {"echo rcon_password x", "echo rcon_password x"},
        {"sett hn_password x", "sett hn_password x"},
        {"rcon_password\x99x\x80", "rcon_password\x99********\x80"},  // the tokeniser's blanks
        {"", ""},
    };
    for (const Case &c : cases) {
        char shown[256];
        Cvar_MaskCommandText(c.text, shown, sizeof(shown));
        EXPECT_STREQ(shown, c.shown) << c.text;
    }
}

TEST_F(CvarCommandTest, TheCmdlineTextIsShownMasked) {
    // The name cmdline is not secret itself. Its text holds a command line, so only the part after
    // the secret's switch is masked.
    Cvar_SetDirect(TestRecord("cmdline"), "+rcon_password x +map start");
    EXPECT_STREQ(Cvar_ShownText(TestRecord("cmdline")), "+rcon_password ******** +map start");
    EXPECT_NE(Run("cmdline\n").find("\"cmdline\" is \"+rcon_password ******** +map start\""), std::string::npos);
    // The commands themselves still run from the whole text.
    cvar rcon = Cvar_Make(TestModule, "rcon_password", "", 0, "Remote console password.");
    // The variable must exist before stuffcmds runs, or the rcon_password line would print as an
    // unknown command too.
    Cvar_RegisterVariable(&rcon);
    // The switches run as commands in order. There is no map command in this fixture, so its
    // message shows that the second one was reached as well.
    EXPECT_EQ(Run("stuffcmds\n"), "Unknown command \"map\"\n");
    // The variable receives the real "x" and not the mask, so stuffcmds did not work from the
    // shown text.
    EXPECT_STREQ(rcon.text, "x");
    Cvar_UnregisterVariable(&rcon);
}

}  // namespace
