// Engine tests: switching game folders, the high-resolution folders, the named lists and the folder commands
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <fstream>
#include <string>
#include <thread>

#include "core/appfolders.h"
#include "core/linetokens.h"
#include "core/strlist.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/filelists.h"
#include "engine/gamedir.h"
#include "engine/host.h"
#include "engine/showfile.h"
#include "gamefolders.h"

namespace {

// Makes the missing folders on the way first, since an ofstream does not create them and would
// fail without a word.
void Touch(const std::filesystem::path &path, size_t size = 4) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

class GameDirTest : public GameFolderTest {
protected:
    // The folders and maps must be in place before Start and Lists_RefreshAll read them, and the
    // variables are registered after Cvar_Init. The console is cleared last, so a test sees just
    // the output of its own commands.
    void SetUp() override {
        GameFolderTest::SetUp();
        for (const char *folder : {"ul1", "mymod", "hd", "extra"})
            std::filesystem::create_directories(base.file(folder));
        Touch(base.file("ul1/maps/start.bsp"));
        Touch(base.file("ul1/maps/e1m1.bsp"));
        Touch(base.file("mymod/maps/mymap.bsp"));
        Cvar_Init();
        Start({});
        hd_folder = Cvar_Make(nullptr, "_hd_folder", "", 0, "");
        sv_progs_record = Cvar_Make(nullptr, "sv_progs", "progs.dat", 0, "");
        Cvar_RegisterVariable(&hd_folder);
        Cvar_RegisterVariable(&sv_progs_record);
        installed_hooks = gamedir_hooks;
        gamedir_hooks = Gamedir_Hooks{};  // no client or renderer to tell
        // Looks the variable up at each call, so a test that unregisters it makes the hook return
        // null, which is different from the empty text of a list that is set to none.
        gamedir_hooks.hd_folder = [] {  // the stand-in above, while it is registered
            const cvar *list = Cvar_Lookup("_hd_folder");
            return list ? list->text : nullptr;
        };
        host_initialized = 1;
        game_kind = 0;
        developer.value = 0;  // the replies alone
        ShowFile_Clear();
        Lists_RefreshAll();
        TestConsole_Clear();
    }
    void TearDown() override {
        host_initialized = 0;
        is_dedicated_server = 0;
        game_kind = 0;
        // The hooks are global, so they go back to what was installed before the next test runs.
        gamedir_hooks = installed_hooks;
        Lists_Shutdown();
        // The registered variables are members of this fixture and are destroyed with it, so the
        // registry has to let go of them before that.
        Cvar_ForgetAll();
        GameFolderTest::TearDown();
    }
    static std::string Run(command_handler handler, const char *line) { return TestConsole_Run(handler, line); }
    std::string Path() { return ShownPath(); }
    // The list's names in their stored order with a space between them, so that one comparison
    // checks both contents and order.
    static std::string Entries(int list) {
        std::string text;
        for (const Core_ListNode *n = named_lists[list].entries; n; n = n->next)
        {
            if (!text.empty())
                text += ' ';
            text += n->text;
        }
        return text;
    }
    cvar hd_folder{}, sv_progs_record{};
    Gamedir_Hooks installed_hooks{};
};

TEST_F(GameDirTest, RefusalsOfTheGameCommand) {
    // Folder names and switches are matched in either case, as "UL1" and "-OSMUND" show. mymod
    // exists, so its two refusals are about the switch, and /tmp is refused for its form before
    // anyone asks whether it is a game. The backslash case is a name that starts with two
    // backslashes.
    struct Case {
        const char *line;
        const char *reply;
    } cases[] = {
        {"game ul1", "Game already set!"},
        {"game UL1", "Game already set!"},
        {"game mymod -tessel", "Tessel is not installed."},
        {"game mymod -OSMUND", "Osmund is not installed."},
        {"game ../mymod", "Relative pathnames are not allowed."},
        {"game /tmp", "Relative pathnames are not allowed."},
        {"game \\\\mymod", "Relative pathnames are not allowed."},
        {"game missing", "Game not installed."},
    };
    const std::string before = Path();
    for (const Case &c : cases) {
        EXPECT_EQ(Run(Host_Game_f, c.line), std::string(c.reply) + "\n") << c.line;
        // A refused switch must not leave its kind behind, even though it was named on the line.
        EXPECT_EQ(game_kind, 0) << c.line;
    }
    EXPECT_EQ(Path(), before) << "nothing is mounted on a refusal";
}

TEST_F(GameDirTest, ASwitchRemountsSavesTheOldConfigAndRebuildsTheLists) {
    int closed = 0;
    // The hook is a plain function pointer, and a lambda can become one just if it captures
    // nothing. The counter is therefore reached through a static pointer, set anew in each run.
    static int *closed_count;
    closed_count = &closed;
    gamedir_hooks.disconnect = [] { ++*closed_count; };
    // Gives the switch something to clear: a file of the old game must not be offered as the
    // recent one in the new game.
    ShowFile_SetRecent("/somewhere/old.sav");
    EXPECT_EQ(Entries(LIST_MAPS), "e1m1 start");
    EXPECT_STREQ(lists_start_map, "start");

    const std::string reply = Run(Host_Game_f, "game mymod");
    // Compares the end of the reply, since the steps before it, such as saving the settings, may
    // print lines of their own.
    EXPECT_TRUE(reply.ends_with("\n\"game\" changed to \"mymod\"\n")) << reply;
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(std::filesystem::exists(base.file("ul1/config.cfg"))) << "the folder left keeps its settings";
    const std::string path = Path();
    // A smaller position in the listing means searched earlier, so the new game lies above the
    // base folder.
    EXPECT_LT(path.find("B/mymod"), path.find("B/ul1")) << path;
    EXPECT_STREQ(COM_GameDirName(), "mymod");
    EXPECT_EQ(Entries(LIST_MAPS), "mymap") << "the game's own maps only";
    EXPECT_EQ(Entries(LIST_ALL_MAPS), "e1m1 mymap start");
    // The start map is chosen again from the new game's own maps, although the base game's "start"
    // can still be reached.
    EXPECT_STREQ(lists_start_map, "mymap");
    EXPECT_STREQ(showfile_recent, "");

    EXPECT_EQ(Run(Host_Game_f, "game"), "\"game\" is \"mymod\"\nStart map is mymap\n");
    Cvar_Set("_hd_folder", "hd");
    // Three arguments are no switch, so the command shows the state as if it had none. The HD line
    // appears now that the variable has text; in the reply before, it was left out.
    EXPECT_EQ(Run(Host_Game_f, "game a b c"), "\"game\" is \"mymod\"\nHD Folder = \"hd\"\nStart map is mymap\n");
}

TEST_F(GameDirTest, HDFoldersMountWhatExistsAndReportTheRest) {
    // The missing folder in the middle is reported and does not keep "extra" behind it from being
    // mounted.
    const std::string printed = Run(Host_HDFolder_f, "hdfolder hd,missing,extra");
    EXPECT_NE(printed.find("HD folder set to \"hd,missing,extra\"."), std::string::npos);
    EXPECT_NE(printed.find("Folder \"" + base.file("missing") + "\" does not exist."), std::string::npos)
        << printed;
    const std::string path = Path();
    EXPECT_NE(path.find("B/hd"), std::string::npos) << path;
    EXPECT_NE(path.find("B/extra"), std::string::npos) << path;

    // The order matters: the empty list comes last, and the checks after the loop rely on the
    // state it leaves. A single backslash is accepted because it is turned into a slash before the
    // check.
    struct Case {
        const char *line;
        bool refused;
    } cases[] = {{"hdfolder hd//extra", true}, {"hdfolder hd;rm", true}, {"hdfolder \"a b\"", true},
                 {"hdfolder hd\\extra", false}, {"hdfolder \"\"", false}};
    for (const Case &c : cases) {
        const std::string reply = Run(Host_HDFolder_f, c.line);
        EXPECT_EQ(reply.find("contains illegal characters.") != std::string::npos, c.refused) << c.line << reply;
    }
    EXPECT_STREQ(hd_folder.text, "");
    EXPECT_EQ(Path().find("B/hd"), std::string::npos) << "an empty list mounts none";
    // The marker in front of "Current" is written as an octal escape. A hexadecimal one would take
    // the letter C as another digit and change the text.
    EXPECT_EQ(Run(Host_HDFolder_f, "hdfolder"),
              "Set high content resolution folder.  Set to \"\" for none.\n"
              "Pak files in a hd folder will not be read, only free standing files will.\n\n"
              "\2Current HD folder is set to \"\".\n");
}

// Without the video module (a dedicated server) there is no list to set or show.
TEST_F(GameDirTest, WithoutTheVideoModuleThereIsNoHDFolder) {
    // Takes away the variable that the fixture registered, so the hook returns null. The command
    // must treat that as having no list at all, whether it is asked to set or to show.
    Cvar_UnregisterVariable(&hd_folder);
    const std::string before = Path();
    for (const char *line : {"hdfolder hd,extra", "hdfolder"})
        EXPECT_EQ(Run(Host_HDFolder_f, line), "HD folders are not used on a dedicated server.\n") << line;
    EXPECT_EQ(Path(), before) << "the search path stays as it was";
}

TEST(FolderLists, OnlyLettersDigitsCommasSlashesAndUnderscores) {
    // Backslashes become slashes first and the result is then judged: "a", two backslashes and "b"
    // become "a//b", which is refused for its double slash. The text stays changed even when it is
    // refused.
    struct Case {
        const char *text;
        int valid;
        const char *after;
    } cases[] = {{"", 1, ""},           {"hd,extra", 1, "hd,extra"}, {"a\\b", 1, "a/b"},   {"a//b", 0, "a//b"},
                 {"a\\\\b", 0, "a//b"}, {"a b", 0, "a b"},           {"a.b", 0, "a.b"},    {"hd_2/x", 1, "hd_2/x"}};
    for (const Case &c : cases) {
        char text[64];
        // The check rewrites its argument in place, so it gets a copy in an array and never the
        // literal.
        std::strcpy(text, c.text);
        EXPECT_EQ(Host_ValidFolderList(text), c.valid) << c.text;
        EXPECT_STREQ(text, c.after);
    }
}

TEST_F(GameDirTest, GameFoldersAreFoldersWithGameContent) {
    std::filesystem::create_directories(base.file("configonly"));
    Touch(base.file("configonly/autoexec.cfg"));
    Touch(base.file("progsonly/PROGS.DAT"));
    Touch(base.file("pakonly/pak0.pak"));
    std::filesystem::create_directories(base.file("soundonly/sound"));
    Touch(base.file("afile"));
    // Five folders qualify. An empty sound folder is enough and PROGS.DAT counts in uppercase, but
    // a lone .cfg does not make a game, nor does an empty folder such as hd, and afile is no
    // folder. Nothing is refreshed after the folders are made, so the command has to read them
    // itself.
    EXPECT_EQ(Run(Lists_Games_f, "games"),
              "   mymod\n   pakonly\n   progsonly\n   soundonly\n   ul1\n5 game(s)\n");
}

TEST_F(GameDirTest, StartMapsByRank) {
    // Each case sets a name against one of the next lower rank: "start", then "intro", then a name
    // like "mystart", then "ul1base". With none of these the first in the alphabet wins, so "aaa"
    // beats "bbb" although it was made later.
    struct Case {
        std::vector<const char *> maps;
        const char *start;
    } cases[] = {
        {{"start", "intro"}, "start"},
        {{"intro", "mystart"}, "intro"},
        {{"mystart", "ul1base"}, "mystart"},
        {{"aaa", "ul1base"}, "ul1base"},
        {{"bbb", "aaa"}, "aaa"},
    };
    for (const Case &c : cases) {
        // Removes the maps of the case before, whose higher rank would otherwise win again.
        std::filesystem::remove_all(base.file("ul1/maps"));
        for (const char *map : c.maps)
            Touch(base.file(std::string("ul1/maps/") + map + ".bsp"));
        Lists_RefreshMaps();
        EXPECT_STREQ(lists_start_map, c.start) << c.maps[0];
    }
    // Still the two maps of the last case.
    EXPECT_EQ(Run(Lists_Maps_f, "maps"), "   aaa\n   bbb\n2 map(s)\n");
    std::filesystem::remove_all(base.file("ul1/maps"));
    Lists_RefreshMaps();
    EXPECT_EQ(Run(Lists_Maps_f, "maps"), "no maps found\n");
}

TEST_F(GameDirTest, ListsFeedCompletionAndFollowNewFiles) {
    // Several commands may share one list: load and save both complete saves, and hdfolder offers
    // the same folders as game.
    struct Case {
        const char *command;
        int list;
    } cases[] = {{"load", LIST_SAVES}, {"save", LIST_SAVES},    {"map", LIST_MAPS},
                 {"game", LIST_GAMES}, {"hdfolder", LIST_GAMES}, {"exec", LIST_CONFIGS}};
    for (const Case &c : cases) {
        const named_list *list = Lists_ForCommand(c.command);
        ASSERT_NE(list, nullptr) << c.command;
        EXPECT_EQ(list->number, c.list) << c.command;
    }
    EXPECT_EQ(Lists_ForCommand("quit"), nullptr);
    EXPECT_EQ(Run(Lists_Saves_f, "saves"), "no save games found\n");
    Touch(base.file("ul1/one.sav"));
    // A new file does not show up by itself; the list holds what the last refresh found.
    Lists_RefreshSaves();
    EXPECT_EQ(Run(Lists_Saves_f, "saves"), "   one\n1 save game(s)\n");
    // One side image is enough to make a sky. The "rt.tga" is cut off, which leaves "redsun".
    Touch(base.file("ul1/gfx/env/redsunrt.tga"));
    Lists_RefreshAll();
    EXPECT_EQ(Run(Lists_Skys_f, "skys"), "   redsun\n1 sky(s)\nLocated in gfx/env folder\n");
}

// The fixed word lists: each iterator walks its words once, says null, and starts over; the named
// lists hold the same words, so install, give and game complete them.
TEST_F(GameDirTest, FixedWordsCompleteTheirCommands) {
    struct Case {
        const char *(*next)();
        int list;
        const char *command;
        // A count of 0 means that the number of words is not checked.
        size_t count;
    } cases[] = {{Lists_NextGameSwitch, LIST_GAME_SWITCHES, nullptr, 4},
                 {Lists_NextGiveItem, LIST_GIVE_ITEMS, "give", 12},
                 {Lists_NextRelease, LIST_RELEASES, "install", 0}};
    Lists_FillFixedWords();
    for (const Case &c : cases) {
        std::vector<std::string> words;
        while (const char *word = c.next())
            words.push_back(word);
        ASSERT_FALSE(words.empty());
        if (c.count) {
            EXPECT_EQ(words.size(), c.count);
        }
        std::vector<std::string> again;
        // No call resets the iterator in between. The null that ended the first walk must have
        // done so, which means that a walk broken off early would leave the next one in the
        // middle.
        for (const char *word = c.next(); word; word = c.next())
            again.push_back(word);
        EXPECT_EQ(again, words) << "a second walk starts from the first word";
        std::vector<std::string> listed;
        for (const Core_ListNode *n = named_lists[c.list].entries; n; n = n->next)
            listed.push_back(n->text);
        // The iterator gives the words in its own order and the named list keeps them sorted, so a
        // sorted copy is compared. A word entered twice would make the lengths differ.
        std::vector<std::string> sorted = words;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(listed, sorted) << "the list holds each word once, in order";
        // The switches belong to no command of their own here, since the list found for "game" is
        // the one of game folders.
        if (c.command) {
            const named_list *list = Lists_ForCommand(c.command);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->number, c.list);
        }
    }
}

TEST_F(GameDirTest, KeyAndSoundNamesComeFromTheLayersAbove) {
    const Lists_Hooks installed = lists_hooks;
    // Static because the two hooks are plain function pointers and cannot capture a local.
    static int calls;
    calls = 0;
    lists_hooks.next_key_name = []() -> const char * {
        static const char *const names[] = {"TAB", "enter", nullptr};
        // The null after the two names ends the walk, and the remainder starts it over.
        return names[calls++ % 3];
    };
    lists_hooks.next_cached_sound = []() -> const char * { return calls++ % 2 ? nullptr : "misc/Talk.wav"; };
    Lists_RefreshKeys();
    // The key walk leaves calls at 3. The sound hook returns null on odd numbers, so without this
    // reset it would end at once and the sound list would be empty.
    calls = 0;
    Lists_RefreshSounds();
    // Names are put into lowercase and sorted, so "TAB" comes out as "tab" behind "enter".
    EXPECT_EQ(Run(Lists_Keys_f, "keys"), "   enter\n   tab\n2 key(s)\n");
    EXPECT_EQ(Run(Lists_Sounds_f, "sounds"),
              "   misc/talk.wav\n1 sound(s)\nThese are cached sounds only -- loaded in memory\n");
    lists_hooks = installed;
}

// The desktop opener replaced by a script that logs its arguments.
class FolderCommandTest : public GameDirTest {
protected:
    void SetUp() override {
        GameDirTest::SetUp();
        opener = base.file("opener.sh");
        log = base.file("opener.log");
        // The script appends, so the log keeps one line per run and a test can wait for a number
        // of lines.
        std::ofstream(opener) << "#!/bin/sh\necho \"$@\" >> '" << log << "'\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        // The global keeps a pointer into this string. That is why opener is a member and why
        // TearDown sets the path back before the string is destroyed.
        desktop_opener_path = opener.c_str();
    }
    void TearDown() override {
        desktop_opener_path = "/usr/bin/xdg-open";
        GameDirTest::TearDown();
    }
    // The log's lines once the opener has run the expected number of times.
    std::string Opened(size_t lines) {
        std::string text;
        // The opener is a process of its own and may write after the command has returned, so the
        // log is read again every 10 ms. After 200 tries, about 2 seconds of waiting, whatever is
        // there is returned and the caller's comparison fails with that text.
        for (int i = 0; i < 200; i++) {
            std::ifstream in(log);
            text.assign(std::istreambuf_iterator<char>(in), {});
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }
    std::string opener, log;
};

TEST_F(FolderCommandTest, OpensTheGameFolderOrTheLastWrittenFile) {
    EXPECT_EQ(Run(ShowFile_ShowFile_f, "folder"), "Explorer opening folder ...\n");
    EXPECT_EQ(Opened(1), base.file("ul1") + "\n");

    Touch(base.file("ul1/game.sav"));
    ShowFile_SetRecent(base.file("ul1/game.sav").c_str());
    EXPECT_EQ(Run(ShowFile_ShowFile_f, "showfile"), "Explorer opening folder ...\n");
    const std::string second = Opened(2);
    // The search starts at the end of the first line, which holds the same folder from the run
    // before and would otherwise satisfy the check.
    EXPECT_NE(second.find(base.file("ul1"), second.find('\n')), std::string::npos) << second;

    // With no HD folder set, the command says so and still opens the game folder.
    EXPECT_EQ(Run(ShowFile_ShowFile_f, "folder hd"), "No HD folder is in use.\nExplorer opening folder ...\n");
    int (*const installed)() = showfile_fullscreen_hook;
    // Pretends to be in fullscreen mode, where the command refuses and prints no line about
    // opening. The installed hook is kept and put back because it is global.
    showfile_fullscreen_hook = [] { return 1; };
    EXPECT_EQ(Run(ShowFile_ShowFile_f, "folder"),
              "'showfile' command only works in windowed mode\nalt-enter and try again?\n");
    showfile_fullscreen_hook = installed;
}

}  // namespace
