// Tests of what the server asks of its local client, in the running program: the save comment,
// the single-player clock under the console or a menu, and the entity count
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "tests/support/sample_run.h"
#include "tests/support/support.h"

namespace {

// The server time a save file records: the line after the map's name.
double SavedTime(const std::string &save) {
    const size_t at = save.find("\nstart\n");
    return at == std::string::npos ? -1 : std::strtod(save.c_str() + at + 7, nullptr);
}

std::string SecondLine(const std::string &text) {
    const size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// The level counts three monsters and one killed; the comment carries those and the level title.
TEST(LocalClientProgram, ASaveCommentNamesTheLevelAndItsKills) {
    TempDir game;
    CopySampleGame(game.path());
    ChangeSampleProgs(game.path(), {{"world.pas", "    store_f 0, start_spots\n",
                                     "    store_f 0, start_spots\n    store_f 3, total_monsters\n"
                                     "    store_f 1, killed_monsters\n"}});
    const SampleRun run = RunSampleScript(game.path(), "map start\n" + Frames(30) + "save named\n" + Frames(2));
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string comment = SecondLine(ReadWholeFile(game.file("ul1/named.sav")));
    ASSERT_EQ(comment.size(), 39u) << comment << "\n" << run.log;
    EXPECT_EQ(comment.substr(0, 10), "The_Start_");
    EXPECT_EQ(comment.substr(22), "kills:__1/__3____");
}

// In single play the server's clock stands while the keys go to the console or a menu; with the
// keys in the game it runs.
TEST(LocalClientProgram, TheSinglePlayerClockStandsUnderTheConsoleOrAMenu) {
    struct clock_case {
        const char *name;
        const char *open, *close;
        bool runs;
    };
    const clock_case cases[] = {
        {"console", "toggleconsole", "toggleconsole", false},
        {"menu", "menu_main", "togglemenu", false},
        {"game", "", "", true},
    };
    for (const clock_case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir game;
        CopySampleGame(game.path());
        const std::string script = "map start\n" + Frames(30) + "save before\n" + c.open + "\n" + Frames(40) +
                                   "save after\n" + c.close + "\n" + Frames(2);
        const SampleRun run = RunSampleScript(game.path(), script);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        const double before = SavedTime(ReadWholeFile(game.file("ul1/before.sav")));
        const double after = SavedTime(ReadWholeFile(game.file("ul1/after.sav")));
        ASSERT_GT(before, 0) << run.log;
        if (c.runs)
            EXPECT_GT(after, before + 0.2) << "forty frames of play";
        else
            EXPECT_EQ(after, before);
    }
}

// 700 more entities than the map's own pass the standard limit of 600 once the local client is
// signed on; the map alone does not.
TEST(LocalClientProgram, TheEntityCountWarnsPastTheStandardLimit) {
    const char *const kSpawner = R"(
builtin 14 spawn()

function SpawnMany()
    local float made
    local float more
    store_f 0, made
again:
    call spawn
    add_f made, 1, made
    lt made, 700, more
    if more, again
end
)";
    for (const bool many : {false, true}) {
        SCOPED_TRACE(many ? "700 spawned" : "the map alone");
        TempDir game;
        CopySampleGame(game.path());
        if (many)
            ChangeSampleProgs(game.path(),
                              {{"world.pas", "    store_f 0, start_spots\n", "    store_f 0, start_spots\n    call SpawnMany\n"}},
                              kSpawner);
        const SampleRun run = RunSampleScript(game.path(), "map start\n" + Frames(20));
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        ASSERT_NE(run.log.find("start"), std::string::npos);
        std::smatch found;
        const bool warned = std::regex_search(run.log, found, std::regex("([0-9]+) edicts exceeds standard limit of 600\\."));
        ASSERT_EQ(warned, many) << run.log;
        if (many) {
            const int count = std::stoi(found[1]);
            EXPECT_GT(count, 700);
            EXPECT_LT(count, 720) << "the map's few entities and the player besides";
            EXPECT_EQ(run.log.find("edicts exceeds", found.position(0) + found.length(0)), std::string::npos) << "said once";
        }
    }
}

}  // namespace
