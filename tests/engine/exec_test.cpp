// Tests of exec: scripts from the search path, default.cfg's additions and config.cfg's per-user copy
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "script_fixture.h"

namespace {

using ExecTest = ScriptTest;

TEST_F(ExecTest, ScriptsRunInFrontOfTheRestAndLeaveTheHunkAsItWas) {
    // The last line has no newline, yet "echo a2" and the waiting "echo after" must come out as
    // two commands: joined to "echo a2echo after" they would print one wrong line.
    WriteWholeFile(GameFile("a.cfg"), "echo a1\nexec b.cfg\necho a2");
    WriteWholeFile(GameFile("b.cfg"), "echo b1;echo b2\n");
    int mark = Hunk_GetLowMark();
    // Order of the output: b.cfg's lines go ahead of "echo a2", and a.cfg's ahead of "echo after",
    // so a nested script finishes before its caller goes on.
    EXPECT_EQ(Run("exec a.cfg;echo after\n"), "execing a.cfg\na1 \nexecing b.cfg\nb1 \nb2 \na2 \nafter \n");
    EXPECT_EQ(Hunk_GetLowMark(), mark);
    EXPECT_EQ(Run("exec missing.cfg\n"), "couldn't exec missing.cfg\n");  // the search trace waits for developer
    EXPECT_EQ(Run("exec\n"), "exec <filename> : execute a script file\n");
    EXPECT_EQ(Run("exec a.cfg b.cfg\n"), "exec <filename> : execute a script file\n");
    EXPECT_EQ(Hunk_GetLowMark(), mark);
}

TEST_F(ExecTest, AScriptThatDoesNotFitInFrontIsDropped) {
    // The semicolons are empty commands that just take up room; the closing count would raise
    // count_runs if the script ran after all.
    WriteWholeFile(GameFile("big.cfg"), std::string(4000, ';') + "count\n");
    // A server could fill the buffer behind its exec request; that must not stop the program.
    std::string fill = "exec big.cfg\n" + std::string(static_cast<size_t>(COMMAND_BUFFER_SIZE - 3000), ';') + "count\n";
    // Once the exec line (13 characters) has been taken out, COMMAND_BUFFER_SIZE - 3000 + 6
    // characters are still waiting. The script adds 4006, which comes to COMMAND_BUFFER_SIZE +
    // 1012, so it cannot fit in front.
    EXPECT_EQ(Run(fill),
              "execing big.cfg\nCbuf_AddText: overflow\nexec big.cfg: the script does not fit in the command buffer; "
              "dropped\n");
    // Both texts end in count, so 2 here would mean that the dropped script ran as well.
    EXPECT_EQ(count_runs, 1);  // the rest of the buffer ran
}

// Scripts that run themselves again stop at the depth limit; the lines queued behind the runaway
// chain still run, also when the chain started inside another script.
TEST_F(ExecTest, ScriptsThatCallEachOtherStopAtTheDepthLimit) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> files;
        const char *first;
        const char *kept;  // printed after the stop
    };
    const Case cases[] = {
        {"itself at the end", {{"self.cfg", "count\nexec self.cfg"}}, "self.cfg", "after \n"},
        {"itself in the middle", {{"mid.cfg", "count\nexec mid.cfg\ncount\n"}}, "mid.cfg", "after \n"},
        {"each other", {{"a.cfg", "count;exec b.cfg\n"}, {"b.cfg", "exec a.cfg\n"}}, "a.cfg", "after \n"},
        {"each other inside an outer script",
         {{"outer.cfg", "exec c.cfg\necho outer rest\n"}, {"c.cfg", "count;exec d.cfg\n"}, {"d.cfg", "exec c.cfg\n"}},
         "outer.cfg",
         "outer rest \nafter \n"},
        {"a loop entered after a few plain scripts",
         {{"one.cfg", "exec two.cfg;echo one rest"}, {"two.cfg", "exec loop.cfg\necho two rest\n"},
          {"loop.cfg", "count;exec loop.cfg"}},
         "one.cfg",
         "two rest \none rest \nafter \n"},
    };
    for (const Case &c : cases) {
        for (const auto &[file, text] : c.files)
            WriteWholeFile(GameFile(file), text);
        count_runs = 0;
        int mark = Hunk_GetLowMark();
        std::string printed = Run(std::string("exec ") + c.first + "\necho after\n");
        // The message and the kept lines are searched for as one string: anything the dropped
        // chain printed between them would fail the match.
        EXPECT_NE(printed.find("scripts nested more than " + std::to_string(EXEC_DEPTH_LIMIT) +
                               " deep; the rest of this chain is dropped\n" + c.kept),
                  std::string::npos)
            << c.name << ": " << printed;
        EXPECT_GE(count_runs, 1) << c.name;
        // A range and not an exact number, because in the two-file loops just one of the files
        // counts. In mid.cfg the second count stands behind the nested exec, so it belongs to the
        // dropped chain and must not add to the total.
        EXPECT_LE(count_runs, EXEC_DEPTH_LIMIT) << c.name;
        EXPECT_EQ(Hunk_GetLowMark(), mark) << c.name;
        // An empty Run is one more frame with no new input, so anything it printed would come from
        // lines left in the buffer.
        EXPECT_EQ(Run(""), "") << c.name << ": nothing of the chain is left for the next frame";
    }
    // Nesting that stays within the limit runs whole, also from one frame to the next.
    WriteWholeFile(GameFile("later.cfg"), "count;wait;exec later.cfg\n");
    count_runs = 0;
    // The wait puts the nested exec off to the next frame, so the script runs once per frame: the
    // first frame gets the command, later ones get no text. The loop goes 4 frames past the limit,
    // where a depth carried over between frames would trip it.
    for (int frame = 0; frame < EXEC_DEPTH_LIMIT + 4; frame++)
        EXPECT_EQ(Run(frame ? "" : "exec later.cfg\n").find("nested"), std::string::npos);
    EXPECT_EQ(count_runs, EXEC_DEPTH_LIMIT + 4);
}

// The alias must match to the character, closing newline included. The waits spread the change
// over four steps: fov is multiplied by 0.7 four times, about 0.24 in all, before it is set to 10.
const char zoom_in[] =
    "valsave fov 1;valsave sensitivity 2;valsave r_viewmodel_fov 3;r_viewmodel_fov 0;mul fov 0.7;mul sensitivity "
    "0.5;wait;mul fov 0.7;mul sensitivity 0.5;wait;mul fov 0.7;mul sensitivity 0.5;wait;mul fov 0.7;mul "
    "sensitivity 0.5; fov 10\n";
// Four times 1.43 is about 4.18, which undoes 0.7 four times (0.24 * 4.18 is about 1) but not the
// 0.5 steps of sensitivity. The valload lines name the same slots 1 to 3 that zoom_in saves to, so
// the end values do not depend on the rounding.
const char zoom_out[] =
    "mul sensitivity 1.43;mul fov 1.43;wait;mul sensitivity 1.43;mul fov 1.43;wait;mul sensitivity 1.43;mul fov "
    "1.43;wait;mul sensitivity 1.43;mul fov 1.43;valload fov 1;valload sensitivity 2;valload r_viewmodel_fov 3\n";

TEST_F(ExecTest, DefaultCfgGetsTheZoomAliasesAfterItsOwnLines) {
    // The file defines +zoom_key itself. The additions run after it, so the check below finds
    // zoom_in and not "echo mine"; the uppercase name shows that the file is recognized in either
    // case.
    WriteWholeFile(GameFile("DEFAULT.CFG"), "alias +zoom_key \"echo mine\"\necho file\n");
    EXPECT_EQ(Run("exec DEFAULT.CFG\n"), "execing DEFAULT.CFG\nfile \n");
    EXPECT_EQ(AliasValue("+zoom_key"), zoom_in);
    EXPECT_EQ(AliasValue("-zoom_key"), zoom_out);
    EXPECT_EQ(AliasValue("+quickgrenade"), "(none)");  // a loose file is not the stock one
}

TEST_F(ExecTest, TheStockDefaultCfgAlsoGetsTheKeyChanges) {
    std::string text = "echo stock\n";
    // Pads the script to 1914 bytes with a comment line: 11 for the echo line, 2 slashes, 1900
    // dashes and a newline. The size is part of how the stock file is told apart, so a change to
    // the first line must keep the total.
    text += "//" + std::string(1914 - text.size() - 3, '-') + "\n";
    ASSERT_EQ(text.size(), 1914u);
    MakePak(GameFile("pak0.pak"), {{"default.cfg", text}});
    // The pak was written after the fixture had started the file system, so a restart is needed to
    // mount it.
    COM_Shutdown();
    StartFileSystem({});
    std::string printed = Run("exec default.cfg\n");
    EXPECT_TRUE(printed.starts_with("execing default.cfg\nstock \nNo alias named zoom_in\nNo alias named zoom_out\n"
                                    "Unknown command \"bind\"\nUnknown command \"unbind\"\n"))
        << printed;
    // 25 key changes, each refused until the keys module registers bind and unbind.
    size_t refused = 0;
    for (size_t at = printed.find("Unknown command \""); at != std::string::npos; at = printed.find("Unknown", at + 1))
        refused++;
    EXPECT_EQ(refused, 25u);
    EXPECT_EQ(AliasValue("+quickgrenade"), "-attack;wait;impulse 6;wait;+attack\n");
    EXPECT_EQ(AliasValue("-quickgrenade"), "-attack;wait;bestweapon 7 8 5 3 4 2 1\n");
    EXPECT_EQ(AliasValue("+zoom_key"), zoom_in);

    // Another size, or a dedicated server: none of the additions.
    Cmd_RunLine("unaliasall", COMMAND_SOURCE_LOCAL);
    COM_Shutdown();
    Start({"-dedicated"});
    StartCommandModules();
    EXPECT_EQ(Run("exec default.cfg\n"), "execing default.cfg\nstock \n");
    EXPECT_EQ(AliasValue("+zoom_key"), "(none)");
}

TEST_F(ExecTest, AConfigCfgOfAnotherProgramGivesWayToThePerUserCopy) {
    WriteWholeFile(GameFile("config.cfg"), "// Pell\necho ours\n");
    EXPECT_EQ(Run("exec config.cfg\n"), "execing config.cfg\nours \n");
    // This first line merely begins with the accepted one, so the comparison must cover the whole
    // line. No per-user copy exists yet, hence "couldn't exec" below.
    WriteWholeFile(GameFile("config.cfg"), "// Pellet\necho theirs\n");
    EXPECT_EQ(Run("exec config.cfg\n"), "couldn't exec config.cfg\n");
    std::filesystem::create_directories(UserFile(""));
    // The per-user copy has no such first line and runs all the same.
    WriteWholeFile(UserFile("config.cfg"), "echo per-user\n");
    int mark = Hunk_GetLowMark();
    EXPECT_EQ(Run("exec config.cfg\n"), "execing config.cfg\nper-user \n");
    EXPECT_EQ(Hunk_GetLowMark(), mark);
}

}  // namespace
