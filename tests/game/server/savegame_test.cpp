// Game tests: save games written from the spawn room, read back, refused and rotated
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/console.h"
#include "engine/showfile.h"
#include "game/server/savegame.h"
#include "game/server/svframe.h"
#include "game/world/world.h"
#include "tests/game/server/spawn_fixture.h"

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so two missing files would compare equal.
std::string FileText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An existing file is emptied first. The temporary stream closes at the end of the statement, so
// the whole text can be read back on return.
void WriteFile(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The text from the globals block on: the entity blocks of a save.
std::string Blocks(const std::string &save) {
    // The header before the first brace at a line end is dropped. Without such a brace the result
    // is empty, which a caller comparing two saves has to rule out first.
    const size_t at = save.find("{\n");
    return at == std::string::npos ? "" : save.substr(at);
}

// The fixture drives the save and load commands against a spawned room with one attached client.
// The hooks into the client side are global, so they are cleared for a test and put back
// afterwards.
class SaveGameTest : public SpawnTest {
protected:
    // The hooks are kept before the first assertion that can end SetUp, because TearDown runs even
    // then and would otherwise restore empty ones. Health 100 keeps the save command from refusing
    // a dead player, and 42 is a spawn parameter the tests can recognise in a file.
    void SetUp() override {
        SpawnTest::SetUp();
        installed_hooks = sv_hooks;
        sv_hooks = SV_Hooks{};  // no client: the server's side alone
        ASSERT_TRUE(Spawn("spawnroom")) << TestConsole_Text();
        Attach(0);
        ED_Fields(svs.clients[0].entity)->health = 100;
        svs.clients[0].spawn_parameters[0] = 42;
    }
    // The tests replace single hooks with their own lambdas; putting the old set back first means
    // the base class shuts down with the hooks it started with.
    void TearDown() override {
        sv_hooks = installed_hooks;
        SpawnTest::TearDown();
    }
    SV_Hooks installed_hooks{};
    std::filesystem::path Saved(const char *name) { return base.file(std::string("ul1/") + name); }
    std::string Save(const char *line) { return Run(Host_Save_f, line); }
    // An exception that escapes the load becomes a test failure with the console text. The empty
    // string returned then would pass a check that no ERROR was printed, so it is the recorded
    // failure that counts.
    std::string Load(const char *line) {
        try {
            return Run(Host_Load_f, line);
        } catch (const Host_AbortFrame &) {
            ADD_FAILURE() << "load stopped: " << TestConsole_Text();
        } catch (const SystemErrorThrown &error) {
            ADD_FAILURE() << "load stopped: " << error.message << "\n" << TestConsole_Text();
        }
        return "";
    }
};

// The title fills 22 characters, cut or padded, and the kills part takes 17: "kills:", three
// places, a slash, three places and four fillers. Spaces and control characters turn into
// underscores, so the comment stays one word on one line of the save.
TEST(SaveComment, TitleAndKillsMakeOneWordOf39Characters) {
    struct Case {
        const char *title;
        int killed, total;
        const char *comment;
    } cases[] = {
        {"Spawn Room", 5, 20, "Spawn_Room____________kills:__5/_20____"},
        {"A title of thirty characters!!", 0, 0, "A_title_of_thirty_charkills:__0/__0____"},
        {"", 123, 456, "______________________kills:123/456____"},
        {"tab\nline\x1a", 1, 2, "tab_line______________kills:__1/__2____"},
    };
    for (const Case &c : cases) {
        const std::string comment = Host_SaveComment(c.title, c.killed, c.total);
        EXPECT_EQ(comment.size(), 39u) << c.title;
        EXPECT_EQ(comment, std::string(c.comment).substr(0, 39)) << c.title;
    }
}

TEST_F(SaveGameTest, SinglePlayerWritesVersion5AndCoopVersion6WithItsSettings) {
    ASSERT_NE(Host_WriteSaveFile("plain", 0), nullptr);
    const std::string plain = FileText(Saved("plain.sav"));
    EXPECT_EQ(plain.substr(0, 2), "5\n");
    // The version line takes 2 bytes and the comment 39 plus its newline, so the next line begins
    // at 42. "42.000000" and its newline are the 10 characters compared.
    EXPECT_EQ(plain.substr(2 + 40, 10), "42.000000\n") << "the first spawn parameter follows the comment";

    // Setting the game program's own coop global is enough to get version 6 and "coop 1" in the
    // settings line.
    PR_Globals()->coop = 1;
    ASSERT_NE(Host_WriteSaveFile("coop", 0), nullptr);
    const std::string coop = FileText(Saved("coop.sav"));
    EXPECT_EQ(coop.substr(0, 2), "6\n");
    // In version 6 the settings line stands at offset 42, where version 5 has its first spawn
    // parameter. With its newline it is 64 characters long.
    EXPECT_EQ(coop.substr(42, 64), "sv_progs progs.dat;maxplayers 1;coop 1;deathmatch 0;teamplay 0;\n");
}

TEST_F(SaveGameTest, NamesGetTheirEndingOnlyWhereTheyNeedIt) {
    struct Case {
        const char *line;
        // Another ending does not count as one: baz.txt still gets .sav added, while bar.sav is
        // left alone.
        const char *file;
    } saves[] = {{"save foo", "foo.sav"}, {"save bar.sav", "bar.sav"}, {"save baz.txt", "baz.txt.sav"}};
    for (const Case &c : saves) {
        EXPECT_NE(Save(c.line).find("done."), std::string::npos) << c.line;
        EXPECT_TRUE(std::filesystem::exists(Saved(c.file))) << c.line;
        EXPECT_EQ(std::string(showfile_recent), Saved(c.file).string()) << c.line;
    }
    // There is a foo.txt but no foo.txt.sav, so load has to take the name as typed, although save
    // would have added an ending to it.
    std::filesystem::copy_file(Saved("foo.sav"), Saved("foo.txt"));
    struct Read {
        const char *line;
        const char *file;
    } loads[] = {{"load foo", "foo.sav"}, {"load foo.txt", "foo.txt"}};
    for (const Read &c : loads) {
        const std::string printed = Load(c.line);
        EXPECT_NE(printed.find("Loading game from " + Saved(c.file).string() + "..."), std::string::npos) << printed;
        EXPECT_EQ(printed.find("ERROR"), std::string::npos) << printed;
    }
}

// Several cases break more than one condition at once, and the reply shows which check comes
// first. "save a b" with no active game and a dead player, for example, must complain about the
// game and not about the arguments or the player.
TEST_F(SaveGameTest, SaveRefusalsComeInTheirOrder) {
    struct Case {
        const char *line;
        bool active, dead;
        const char *reply;
    } cases[] = {
        {"save a b", false, true, "Not playing a local game."},
        {"save a b", true, true, "save <savename> : save a game"},
        {"save ../a", true, true, "Relative pathnames are not allowed."},
        {"save /tmp/a", true, false, "Absolute pathnames are not allowed."},
        {"save \\a", true, false, "Absolute pathnames are not allowed."},
        {"save c:a", true, false, "Absolute pathnames are not allowed."},
        {"save a", true, true, "Can't savegame with a dead player"},
    };
    for (const Case &c : cases) {
        sv.active = c.active;
        ED_Fields(svs.clients[0].entity)->health = c.dead ? 0 : 100;
        // The whole output is compared, so a refusal may print its one line and nothing else.
        EXPECT_EQ(Save(c.line), std::string(c.reply) + "\n") << c.line;
    }
    sv.active = 1;
    // Health is still 0 from the last case, so this reply also shows that the intermission is
    // checked before the dead player.
    sv_hooks.local_client_in_intermission = [] { return 1; };
    EXPECT_EQ(Save("save a"), "Can't save in intermission.\n");
    EXPECT_FALSE(std::filesystem::exists(Saved("a.sav")));
}

TEST_F(SaveGameTest, LoadRefusesBadNamesVersionsAndSlotCounts) {
    ASSERT_NE(Host_WriteSaveFile("good", 0), nullptr);
    const std::string good = FileText(Saved("good.sav"));
    std::string seven = good;
    // The version is the first character of the file, so replacing it leaves everything else a
    // valid save.
    seven[0] = '7';
    WriteFile(Saved("seven.sav"), seven);
    WriteFile(Saved("words.sav"), "five\n");
    // The version, the comment and the first spawn parameter end at byte 52, so a cut at 60 stops
    // the file soon after them, long before any entity.
    WriteFile(Saved("cut.sav"), good.substr(0, 60));
    // This file ends after its settings line; the slot count in that line must be enough to refuse
    // it.
    WriteFile(Saved("multi.sav"), "6\ncomment\nmaxplayers 16;\n");
    struct Case {
        const char *line;
        const char *reply;
    } cases[] = {
        {"load", "load <savename> : load a game"},
        {"load ../good", "Relative pathnames are not allowed."},
        {"load /etc/passwd", "Absolute pathnames are not allowed."},
        {"load missing", "ERROR: couldn't open load file for reading."},
        {"load seven", "Savegame is version 7, not 5"},
        {"load words", "Savegame is version -1, not 5"},
        {"load cut", "is damaged."},
        {"load multi",
         "Multi-player load requires server started with correct maxplayers and all participants connected.\n"
         "1) Disconnect and set \"maxplayers 16\".\n2) Then start a map get all particpants connected.\n"
         "3) Then load this game!"},
    };
    // Load reports an escaped exception as a failure, so these refusals must come as printed
    // replies. The text is searched and not compared whole, because other lines may stand around
    // it.
    for (const Case &c : cases)
        EXPECT_NE(Load(c.line).find(c.reply), std::string::npos) << c.line << "\n" << TestConsole_Text();

    // This comes last, since it changes the slot count the cases above rely on. The save was made
    // with 1 slot and now meets a server with 16.
    UseClientSlots(1, 16);
    EXPECT_NE(Load("load good").find("is for 1 player slots, this server has 16."), std::string::npos)
        << TestConsole_Text();
}

TEST_F(SaveGameTest, SavingLoadingAndSavingAgainGivesTheSameBlocks) {
    // The frame and the light style are changed after the spawn, so a load that merely spawned the
    // map again would not match.
    ED_Fields(EDICT_NUM(3))->frame = 7;
    sv.lightstyles[5] = "abc";
    // Linking works out an entity's bounds from its origin, and the loader links them all. Without
    // this pass the first save could hold bounds that differ from those in the second.
    for (int i = 1; i < sv.num_edicts; i++)  // as the first physics frame leaves them
        if (!EDICT_NUM(i)->free)
            SV_AreaLinkEdict(EDICT_NUM(i), 0);
    ASSERT_NE(Host_WriteSaveFile("first", 0), nullptr);
    const int entities = sv.num_edicts;
    EXPECT_EQ(Load("load first").find("ERROR"), std::string::npos);
    ASSERT_TRUE(sv.active);
    EXPECT_TRUE(sv.paused);
    EXPECT_TRUE(sv.load_game);
    EXPECT_EQ(sv.num_edicts, entities);
    EXPECT_STREQ(sv.lightstyles[5], "abc");
    // Style 6 was not set by the test and comes back as "m", so a style without a text of its own
    // still has one after loading.
    EXPECT_STREQ(sv.lightstyles[6], "m");
    EXPECT_EQ(svs.clients[0].spawn_parameters[0], 42);
    ASSERT_NE(Host_WriteSaveFile("second", 0), nullptr);
    const std::string first = FileText(Saved("first.sav")), second = FileText(Saved("second.sav"));
    // Two saves without any blocks would also compare equal, so this has to hold before the
    // comparison means anything.
    EXPECT_FALSE(Blocks(first).empty());
    EXPECT_EQ(Blocks(first), Blocks(second));
    EXPECT_EQ(first, second);
}

TEST_F(SaveGameTest, TheSettingsLineSetsOnlyTheGameSettings) {
    ASSERT_NE(Host_WriteSaveFile("good", 0), nullptr);
    std::string text = FileText(Saved("good.sav"));
    // The search starts after the two bytes of the version line, finds the newline that ends the
    // comment and steps past it, to where a version 6 file keeps its settings.
    const size_t line = text.find('\n', 2) + 1;
    text.insert(line, "developer 7;coop 1;sv_progs ../x.dat;teamplay 2;\n");
    text[0] = '6';
    WriteFile(Saved("settings.sav"), text);
    Load("load settings");
    // The line asks for developer 7 and another program file, but neither is a game setting, so
    // both must keep the values they had.
    EXPECT_EQ(developer.value, 1);
    EXPECT_EQ(coop.value, 1);
    EXPECT_EQ(teamplay.value, 2);
    EXPECT_STREQ(sv_progs.text, "progs.dat");
}

TEST_F(SaveGameTest, DamagedBlocksAreRecoverableErrors) {
    ASSERT_NE(Host_WriteSaveFile("good", 0), nullptr);
    const std::string good = FileText(Saved("good.sav"));
    std::string many = good;
    // The loop adds max_edicts + 1 empty blocks, so they exceed the limit by themselves, whatever
    // number of entities the good save holds.
    for (int i = 0; i <= sv.max_edicts; i++)
        many += "{\n}\n";
    const std::string blocks = Blocks(good);
    // "brace" puts a stray x where the first block should begin, "long" has a string of 40000
    // characters, and "few" keeps the header with a single empty block, which stands for the
    // globals and leaves no entity.
    struct Case {
        const char *name;
        std::string text;
        const char *error;
    } cases[] = {
        {"many", many, "holds more than"},
        {"brace", good.substr(0, good.size() - blocks.size()) + "x" + blocks, "First token isn't a brace"},
        {"long", good + "{\n\"message\" \"" + std::string(40000, 'a') + "\"\n}\n", "Loadgame buffer overflow"},
        {"few", good.substr(0, good.size() - blocks.size()) + "{\n}\n", "holds no entities"},
    };
    for (const Case &c : cases) {
        WriteFile(Saved((std::string(c.name) + ".sav").c_str()), c.text);
        const std::string error = SpawnErrorOf([&] { Host_LoadSaveFile(c.name); });
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // A failed load may have replaced the running game, so the map is spawned and the client
        // attached again before the next case.
        ASSERT_TRUE(Spawn("spawnroom"));
        Attach(0);
    }
}

TEST_F(SaveGameTest, AWriterKilledMidWayLeavesTheOldSaveWhole) {
    ASSERT_EQ(Save("save keep").find("ERROR"), std::string::npos);
    const std::string before = FileText(Saved("keep.sav"));
    // The child starts with a copy of the running server, so it can save for real and die without
    // harming the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The comment is asked for after the new file was opened: the writer dies inside it.
        sv_hooks.local_level_title = []() -> const char * {
            // SIGKILL cannot be caught, so no destructor or cleanup runs and the partial file
            // stays as it was at that moment.
            std::raise(SIGKILL);
            return "";
        };
        Host_WriteSaveFile("keep", 0);
        // Reached only if the save came back without the hook being called. _exit keeps the child
        // from running the rest of the test program, and the parent then fails on WIFSIGNALED.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(FileText(Saved("keep.sav")), before);
    // With another frame the next save must differ from the old text, which proves that it really
    // replaced the file.
    ED_Fields(EDICT_NUM(3))->frame = 9;
    ASSERT_NE(Host_WriteSaveFile("keep", 0), nullptr) << "a leftover partial file does not block the next save";
    EXPECT_NE(FileText(Saved("keep.sav")), before);
    EXPECT_FALSE(std::filesystem::exists(Saved("keep.sav.part")));
}

TEST_F(SaveGameTest, ALinkAtTheSaveIsReplacedNotWrittenThrough) {
    const std::filesystem::path outside = base.file("outside.txt");
    WriteFile(outside, "untouched");
    std::filesystem::create_symlink(outside, Saved("linked.sav"));
    // The partial name is linked too, because opening it without removing the link would write
    // into the outside file before any rename.
    std::filesystem::create_symlink(outside, Saved("linked.sav.part"));
    ASSERT_NE(Host_WriteSaveFile("linked", 0), nullptr);
    EXPECT_EQ(FileText(outside), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(Saved("linked.sav")));
    EXPECT_EQ(FileText(Saved("linked.sav")).substr(0, 2), "5\n");
}

TEST_F(SaveGameTest, AutoSavesRotateThroughThreeFiles) {
    // The first round has no earlier autosaves and the second has all three, so a missing file
    // must not stop the rotation or leave an invented one behind.
    for (int existing : {0, 3}) {
        // The first round leaves its own auto_save_0.sav behind, so the files are cleared before a
        // round sets up its start.
        for (int i = 0; i < 3; i++)
            std::filesystem::remove(Saved(("auto_save_" + std::to_string(i) + ".sav").c_str()));
        for (int i = 0; i < existing; i++)
            WriteFile(Saved(("auto_save_" + std::to_string(i) + ".sav").c_str()), "old " + std::to_string(i));
        // 125.5 seconds is 2 minutes and 5 whole seconds, printed as 2:05. The next autosave is
        // then due 90 seconds later, at 215.5.
        sv.time = 125.5;
        TestConsole_Clear();
        SV_AutoSaveRotate();
        EXPECT_NE(TestConsole_Text().find("Autosaved 2:05"), std::string::npos) << TestConsole_Text();
        EXPECT_EQ(sv.next_autosave, 125.5 + 90);
        EXPECT_EQ(FileText(Saved("auto_save_0.sav")).substr(0, 2), "5\n");
        if (existing == 0) {
            EXPECT_FALSE(std::filesystem::exists(Saved("auto_save_1.sav")));
            EXPECT_FALSE(std::filesystem::exists(Saved("auto_save_2.sav")));
        } else {
            // Each old file moves up by one: 0 becomes 1 and 1 becomes 2, so the text "old 2" is
            // the one that drops out.
            EXPECT_EQ(FileText(Saved("auto_save_1.sav")), "old 0");
            EXPECT_EQ(FileText(Saved("auto_save_2.sav")), "old 1");
        }
    }
}

TEST_F(SaveGameTest, AutoSavesWaitForTheirConditions) {
    EXPECT_EQ(sv.next_autosave, 1 + 120) << "the first is due two minutes after the spawn";
    struct Case {
        const char *what;
        float setting;
        int players, connected, intermission, health;
        // An offset from the current time. 0 means due at this very moment, and the first case
        // expects that to count already.
        double due;
        int expected;
    } cases[] = {
        {"all hold", 1, 1, 1, 0, 100, 0, 1},
        {"setting off", 0, 1, 1, 0, 100, 0, 0},
        {"multiplayer", 1, 2, 1, 0, 100, 0, 0},
        {"not connected", 1, 1, 0, 0, 100, 0, 0},
        {"not yet due", 1, 1, 1, 0, 100, 1, 0},
        {"intermission", 1, 1, 1, 1, 100, 0, 0},
        {"dead", 1, 1, 1, 0, 0, 0, 0},
    };
    // Static, so the lambdas below can read them without a capture, as a conversion to a plain
    // function pointer requires.
    static int connected, intermission;
    sv_hooks.local_client_connected = [] { return connected; };
    sv_hooks.local_client_in_intermission = [] { return intermission; };
    // The first case meets all conditions, and the others break one apiece, so a wrong answer
    // points at a single condition.
    for (const Case &c : cases) {
        sv_autosave.value = c.setting;
        svs.max_players = c.players;
        connected = c.connected;
        intermission = c.intermission;
        ED_Fields(svs.clients[0].entity)->health = static_cast<float>(c.health);
        sv.next_autosave = sv.time + c.due;
        EXPECT_EQ(SV_AutoSaveIsDue(), c.expected) << c.what;
    }
    // The last case left health at 0, so the conditions are all set again before a real frame is
    // run.
    sv_autosave.value = 1;
    svs.max_players = 1;
    connected = 1;
    intermission = 0;
    ED_Fields(svs.clients[0].entity)->health = 100;
    sv.next_autosave = sv.time;
    svs.clients[0].active = 0;  // no connection to send to in this fixture
    // SV_AutoSaveIsDue was asked directly above; this shows that a server frame does the asking
    // itself and writes the file.
    SV_RunFrame(0.1);
    EXPECT_TRUE(std::filesystem::exists(Saved("auto_save_0.sav"))) << TestConsole_Text();
}

}  // namespace
