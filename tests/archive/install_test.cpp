// Archive tests: installing releases from zip archives, uninstalling them, and the dir listing
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/install.h"
#include "archive_fixture.h"
#include "core/files.h"
#include "core/hooks.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"

namespace {

// The stand-in download: copies the depot's file named by the address's last element.
struct StandIn {
    // Folder that plays the remote site. SetUp fills it in after resetting the record, because the
    // reset would wipe it.
    std::string depot;
    int calls = 0;
    std::string agent, url;
    // Zero makes the download report failure even though the whole file has been written, so a
    // test can tell a failed transfer from one that stopped early.
    int result = 1;
    bool escape = false;
} stand_in;

// Copies the depot file to path in growing pieces and reports each piece to the installer's own
// progress callback, so cancelling takes the same path as in a real transfer. The status is set
// only when every block has arrived; a cancelled run leaves it untouched.
int StandInDownload(const char *user_agent, const char *url, const char *path,
                    download_progress progress, download_second, unsigned int *size_target,
                    unsigned int *status_target) {
    stand_in.calls++;
    stand_in.agent = user_agent ? user_agent : "";
    stand_in.url = url;
    std::string data = ReadWholeFile(stand_in.depot + "/" + Path_GetFileName(url));
    *size_target = static_cast<unsigned int>(data.size());
    std::string written;
    for (size_t at = 0; at < data.size(); at += 16) {  // arrives in blocks, as over the network
        // The callback gets the byte count before and after this block. For a 40-byte file the
        // pairs are 0 and 16, 16 and 32, 32 and 40, since substr stops at the end of the data.
        unsigned int before = static_cast<unsigned int>(written.size());
        written = data.substr(0, at + 16);
        WriteWholeFile(path, written);
        // A non-zero answer means stop. The partial file stays at path, so clearing it away is
        // left to the installer.
        if (progress(0, before, static_cast<unsigned int>(written.size())))
            return 0;
    }
    *status_target = 200;
    // Empty data counts as a failure whatever result says, even though the status is already 200
    // by then.
    return stand_in.result && !data.empty();
}

// Shared by the two key hooks below. SetUp does not reset it, so a test that reads it must first
// run code that sets it.
int key_presses;
// 27 is the character code of Escape; 0 stands for no key.
int LastKey() {
    return stand_in.escape ? 27 : 0;
}

class InstallTest : public testing::Test {
protected:
    // Points the engine's global folders at temporary ones and replaces the network and the
    // keyboard with the functions above. These globals outlive a test, so whatever is changed here
    // has to be set again or put back for the next one.
    void SetUp() override {
        Core_Init("Pell", nullptr, nullptr);
        std::filesystem::create_directories(base.file("ul1"));
        String_Copy(fs_base_folder, base.path().c_str(), sizeof(fs_base_folder));
        String_Copy(fs_game_folder, base.file("ul1").c_str(), sizeof(fs_game_folder));
        String_Copy(fs_temp_folder, base.file("__tempfiles").c_str(), sizeof(fs_temp_folder));
        game_kind = 0;
        command_source = COMMAND_SOURCE_LOCAL;
        command_from_server = 0;
        // Only the pointer is swapped, straight in the variable's text, so TearDown has to put the
        // same pointer back.
        saved_depot = install_depot_source.text;
        install_depot_source.text = "http://127.0.0.1:9/releases";  // never contacted: the stand-in copies
        stand_in = StandIn{};
        stand_in.depot = depot.path();
        // Clearing the whole table first leaves every hook not named below unset, whatever an
        // earlier test put there.
        install_hooks = {};
        install_hooks.download_to_file = StandInDownload;
        install_hooks.last_key = LastKey;
        install_hooks.set_key_press_count = [](int count) { key_presses = count; };
        install_hooks.key_press_count = [] { return key_presses; };
    }
    void TearDown() override {
        install_depot_source.text = saved_depot;
        install_hooks = {};
        command_source = COMMAND_SOURCE_LOCAL;
        command_from_server = 0;
        fs_base_folder[0] = fs_game_folder[0] = fs_temp_folder[0] = 0;
    }
    // Calls the handler directly on the tokenized line and returns only what that call printed,
    // because the console text is cleared first. The line must begin with the command's name, as
    // it would when typed.
    static std::string Run(const std::string &line, command_handler handler) {
        TestConsole_Clear();
        Core_LineTokens *args = Core_TokenizeLine(line.c_str(), 0);
        handler(args);
        Core_FreeLineTokens(args);
        return TestConsole_Text();
    }
    // The argument is pasted in unquoted, so a blank in it makes two arguments.
    static std::string Install(const std::string &argument) { return Run("install " + argument, Install_Install_f); }
    static std::string Uninstall(const std::string &arguments) {
        return Run("uninstall " + arguments, Install_Uninstall_f);
    }
    std::string Library(const std::string &name) const { return base.file("ul1/_library/" + name); }
    TempDir base;
    TempDir depot;
    const char *saved_depot = nullptr;
};

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(InstallTest, AnInstalledFolderIsNotDownloadedAgain) {
    std::filesystem::create_directories(base.file("mymod"));
    std::string out = Install("mymod");
    EXPECT_TRUE(Has(out, "It looks like this may already be installed.")) << out;
    EXPECT_TRUE(Has(out, "Type 'folder' to explore contents."));
    EXPECT_EQ(stand_in.calls, 0);
    // A plain file in the place of the mod's folder also blocks the install, with a message of its
    // own.
    WriteWholeFile(base.file("afile"), "x");
    EXPECT_TRUE(Has(Install("afile"), "because a file by that name exists"));
}

TEST_F(InstallTest, AnArchiveInTheLibraryIsUsedWithoutADownload) {
    MakeZip(Library("mymod.zip"), {{"progs.dat", "PROGS"}, {"maps/a.bsp", "A"}});
    // The mixed case is deliberate: the archive is found as mymod.zip and the content lands in
    // mymod, so the name is lowered before both uses.
    std::string out = Install("MyMod");
    EXPECT_TRUE(Has(out, "This archive exists in the library, no download required")) << out;
    EXPECT_EQ(stand_in.calls, 0);
    EXPECT_EQ(ReadWholeFile(base.file("mymod/progs.dat")), "PROGS");
    EXPECT_EQ(ReadWholeFile(base.file("mymod/maps/a.bsp")), "A");
    EXPECT_TRUE(Has(out, "Extracted 001: progs.dat"));
}

TEST_F(InstallTest, DownloadsIntoTheLibraryAndPlacesTheContent) {
    struct Case {
        const char *release;
        ArchiveFiles files;
        // Paths relative to the base folder, checked after the install. The absent ones show where
        // content must not end up, or which entries must be dropped.
        std::vector<std::string> present, absent;
        std::string printed;
    };
    // Each row shows one placement rule. A map at the top level sends everything to ul1/maps. A
    // maps folder goes into ul1 and files beside it are dropped. A mod wrapped in one folder loses
    // that prefix and gets a folder named after the release, not after the prefix. Names in
    // capitals come out in lower case.
    const std::vector<Case> cases = {
        {"topmap", {{"mymap.bsp", "M"}, {"readme.txt", "R"}}, {"ul1/maps/mymap.bsp", "ul1/maps/readme.txt"},
         {"topmap", "ul1/readme.txt"}, "Extracted 002: readme.txt"},
        {"mapsfolder", {{"maps/", ""}, {"maps/other.bsp", "M"}, {"notes.txt", "R"}}, {"ul1/maps/other.bsp"},
         {"ul1/notes.txt", "ul1/maps/notes.txt", "mapsfolder"}, "Extracted 002: maps/other.bsp"},
        {"prefixed", {{"mymod/", ""}, {"mymod/progs.dat", "P"}, {"mymod/maps/a.bsp", "A"}},
         {"prefixed/progs.dat", "prefixed/maps/a.bsp"}, {"prefixed/mymod"}, "mymod/progs.dat ---> progs.dat"},
        {"pakrelease", {{"PAK0.PAK", "K"}, {"Docs/Read Me.TXT", "D"}}, {"pakrelease/pak0.pak", "pakrelease/docs/read me.txt"},
         {}, "Extracted 001: pak0.pak"},
    };
    // The rows share one base folder and one library, so the release names must differ: a repeated
    // name would find its archive or its folder already there and skip the download.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.release);
        MakeZip(depot.file(std::string(c.release) + ".zip"), c.files);
        std::string out = Install(c.release);
        EXPECT_TRUE(Has(out, "Download complete")) << out;
        EXPECT_TRUE(Has(out, c.printed)) << out;
        for (const std::string &path : c.present)
            EXPECT_TRUE(Exists(base.file(path))) << path << "\n" << out;
        for (const std::string &path : c.absent)
            EXPECT_FALSE(Exists(base.file(path))) << path;
        EXPECT_TRUE(Exists(Library(std::string(c.release) + ".zip")));
        // The archive must have been moved on to the library, with nothing left in the temporary
        // folder.
        EXPECT_EQ(Tree(base.file("__tempfiles")), std::vector<std::string>{});
        EXPECT_EQ(stand_in.url, "http://127.0.0.1:9/releases/" + std::string(c.release) + ".zip");
    }
    EXPECT_EQ(stand_in.agent, install_user_agent);
    EXPECT_TRUE(Has(install_user_agent, "installer"));
}

TEST_F(InstallTest, AnArchiveWithoutContentIsDeletedAgain) {
    // A text file and an empty folder are not content: there is no map, pak or progs.dat here.
    MakeZip(depot.file("empty.zip"), {{"readme.txt", "nothing to play"}, {"docs/", ""}});
    std::string out = Install("empty");
    EXPECT_TRUE(Has(out, "appears to have no playable content.")) << out;
    EXPECT_TRUE(Has(out, "removing the file from the library"));
    EXPECT_FALSE(Exists(Library("empty.zip")));
    EXPECT_FALSE(Exists(base.file("empty")));
    EXPECT_EQ(Tree(base.file("__tempfiles")), std::vector<std::string>{});
    // The difference from the case above is who put the archive there. One just downloaded is
    // removed again, while one that was already in the library is only reported.
    MakeZip(Library("kept.zip"), {{"readme.txt", "x"}});  // already in the library: kept, and named
    out = Install("kept");
    EXPECT_TRUE(Has(out, "File \"kept.zip\" should not be in the library")) << out;
    EXPECT_TRUE(Exists(Library("kept.zip")));
}

TEST_F(InstallTest, FailedAndCancelledDownloadsLeaveNothing) {
    MakeZip(depot.file("big.zip"), {{"progs.dat", std::string(4000, 'p')}});
    struct Case {
        bool escape;
        int result;
        const char *printed;
    };
    // In the first row the file is complete and result is 1, so only a non-zero answer from the
    // progress callback can end the download. In the second the whole file is written and then
    // reported as failed. Naming Case once gives the list its element type.
    for (const Case &c : {Case{true, 1, "download cancelled by user"}, {false, 0, "download failed or incomplete"}}) {
        stand_in.escape = c.escape;
        stand_in.result = c.result;
        std::string out = Install("big");
        EXPECT_TRUE(Has(out, c.printed)) << out;
        EXPECT_EQ(Tree(base.file("__tempfiles")), std::vector<std::string>{});
        EXPECT_FALSE(Exists(Library("big.zip")));
        EXPECT_FALSE(Exists(base.file("big")));
        // An empty name shows that the progress record was cleared, on the failure paths as well.
        EXPECT_EQ(install_progress.name[0], 0);
        EXPECT_EQ(key_presses, 0);
    }
    EXPECT_EQ(Install("missing-on-the-site").find("Download complete"), std::string::npos);
}

TEST_F(InstallTest, PlayersSettingsAndProgramsAreSkipped) {
    WriteWholeFile(base.file("ul1/config.cfg"), "my settings");
    // Only a map marks this as content, so it is placed in ul1, right where the player's own
    // config.cfg lies.
    MakeZip(depot.file("pack.zip"), {{"pack/maps/x.bsp", "X"}, {"pack/config.cfg", "theirs"},
                                     {"pack/autoexec.cfg", "exec"}, {"pack/setup.exe", "MZ"}});
    std::string out = Install("pack");
    EXPECT_TRUE(Has(out, "Warning:  Archive contained a config.cfg, but we are skipping that.")) << out;
    EXPECT_TRUE(Has(out, "Warning:  This mod has an autoexec.cfg!"));
    EXPECT_TRUE(Has(out, "Note: Skipping an .exe file contained in the archive."));
    EXPECT_EQ(ReadWholeFile(base.file("ul1/config.cfg")), "my settings");
    EXPECT_EQ(ReadWholeFile(base.file("ul1/maps/x.bsp")), "X");
    // Unlike config.cfg, the autoexec.cfg is extracted; the warning is all that sets it apart.
    EXPECT_TRUE(Exists(base.file("ul1/autoexec.cfg")));
    EXPECT_FALSE(Exists(base.file("ul1/setup.exe")));
}

TEST_F(InstallTest, HostileNamesAreNotExtracted) {
    // One entry climbs with forward slashes from inside the usual prefix, the other with a
    // backslash. The good entry shows that a refused name does not stop the rest.
    MakeZip(depot.file("hostile.zip"), {{"hostile/progs.dat", "P"}, {"hostile/../../escape.txt", "evil"},
                                        {"..\\escape2.txt", "evil"}});
    std::string out = Install("hostile");
    EXPECT_TRUE(Has(out, "(EXTRACTION FAILED)")) << out;
    EXPECT_TRUE(Exists(base.file("hostile/progs.dat")));
    EXPECT_FALSE(Exists(base.file("escape.txt")));
    EXPECT_FALSE(Exists(base.file("../escape.txt")));
    // Comparing the full listing also rules out that a refused entry was written inside the folder
    // under a changed name.
    EXPECT_EQ(Tree(base.file("hostile")), std::vector<std::string>{"progs.dat"});
}

TEST_F(InstallTest, RefusedArguments) {
    struct Case {
        std::string line;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"install", "Need the game to install or the entire URL with the http:// in it"},
        {"install a b", "The version of libcurl used does not support https:// at this time"},
        {"install http://127.0.0.1:9/file.txt", "Only .zip files are supported"},
        {"install ..", "Not a release archive name"},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(Has(Run(c.line, Install_Install_f), c.printed)) << c.line;
    install_depot_source.text = "";
    EXPECT_TRUE(Has(Install("mymod"), "set install_depot_source first"));
    // None of the refused lines above may get as far as the download.
    EXPECT_EQ(stand_in.calls, 0);
}

TEST_F(InstallTest, ServerTextAndRemoteClientsCannotInstallOrUninstall) {
    // The archive is available and the folder exists, so both commands would have work to do if
    // they were let through.
    MakeZip(depot.file("mymod.zip"), {{"progs.dat", "P"}});
    std::filesystem::create_directories(base.file("other"));
    // 0: stuffed by a server, 1: a connected client's command, 2: the remote console
    for (int source = 0; source < 3; source++) {
        command_from_server = source == 0;
        command_source = source == 1 ? COMMAND_SOURCE_CLIENT : COMMAND_SOURCE_LOCAL;
        // Each pass sets all three conditions, so exactly one of them holds. The plus sign turns
        // the lambda into a plain function pointer, which lets the other arm be nullptr.
        install_hooks.remote_console_active = source == 2 ? +[] { return 1; } : nullptr;
        // The refusal is silent: nothing at all is printed.
        EXPECT_EQ(Install("mymod"), "") << source;
        EXPECT_EQ(Uninstall("other full"), "") << source;
    }
    EXPECT_EQ(stand_in.calls, 0);
    EXPECT_FALSE(Exists(base.file("mymod")));
    EXPECT_TRUE(Exists(base.file("other")));
}

TEST_F(InstallTest, UninstallRefusesBadNames) {
    struct Case {
        const char *arguments;
        const char *printed;
    };
    // Two dots are refused anywhere, even inside a name such as a..b, and ul1 is protected in any
    // letter case. A second argument other than full brings up the usage text instead of a plain
    // uninstall.
    for (const Case &c : {Case{"../x", "uninstall: relative path not allowed"},
                          {"a..b", "uninstall: relative path not allowed"},
                          {"a/b", "uninstall: no path separators allowed"},
                          {"a\\b", "uninstall: no path separators allowed"},
                          {"UL1", "uninstall: can't remove ul1"},
                          {"a b c", "Example: uninstall <modname> [full]"},
                          {"a notfull", "Note: Using 'full' will also remove zip from library"}}) {
        EXPECT_TRUE(Has(Uninstall(c.arguments), c.printed)) << c.arguments;
    }
    EXPECT_TRUE(Exists(base.file("ul1")));
    String_Copy(fs_game_folder, base.file("mymod").c_str(), sizeof(fs_game_folder));
    EXPECT_TRUE(Has(Uninstall("x"), "Set \"game ul1\" first!  Currently in a gamedir"));
    // The folder is put back first, so that game_kind alone causes the next refusal.
    String_Copy(fs_game_folder, base.file("ul1").c_str(), sizeof(fs_game_folder));
    game_kind = 1;
    EXPECT_TRUE(Has(Uninstall("x"), "Set \"game ul1\" first!"));
    game_kind = 0;
}

TEST_F(InstallTest, UninstallFullRemovesTheFolderAndTheArchive) {
    WriteWholeFile(base.file("mymod/progs.dat"), "P");
    // Nested and empty folders make sure the removal works from the inside out, since a folder can
    // only be removed once it is empty.
    WriteWholeFile(base.file("mymod/maps/deep/er/a.bsp"), "A");
    std::filesystem::create_directories(base.file("mymod/empty/folder"));
    MakeZip(Library("mymod.zip"), {{"progs.dat", "P"}});
    WriteWholeFile(base.file("ul1/config.cfg"), "mine");
    std::string out = Uninstall("mymod FULL");
    EXPECT_TRUE(Has(out, "Removed base folder in mymod")) << out;
    EXPECT_TRUE(Has(out, "Deleting archive"));
    EXPECT_FALSE(Exists(base.file("mymod")));
    EXPECT_FALSE(Exists(Library("mymod.zip")));
    EXPECT_EQ(ReadWholeFile(base.file("ul1/config.cfg")), "mine");
    // With the folder gone, the archive is still looked for, so both messages appear.
    out = Uninstall("mymod full");
    EXPECT_TRUE(Has(out, "uninstall: folder \"" + base.file("mymod") + "\" does not exist")) << out;
    EXPECT_TRUE(Has(out, "archive not present"));
    WriteWholeFile(base.file("afile"), "x");
    EXPECT_TRUE(Has(Uninstall("afile"), "is a file, you might consider removing it."));
    EXPECT_TRUE(Exists(base.file("afile")));
}

TEST_F(InstallTest, UninstallNeverFollowsALinkOut) {
    TempDir outside;
    WriteWholeFile(outside.file("precious.txt"), "keep");
    WriteWholeFile(outside.file("folder/inner.txt"), "keep too");
    WriteWholeFile(base.file("mymod/progs.dat"), "P");
    // Three links are tried: to a file, to a folder, and one standing in for the mod's folder
    // itself. The first two must be removed as links, without touching what they point to.
    ASSERT_EQ(symlink(outside.file("precious.txt").c_str(), base.file("mymod/filelink").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("folder").c_str(), base.file("mymod/folderlink").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), base.file("linkmod").c_str()), 0);
    // A folder with an archive's name: it has to be reported and not deleted as a file.
    std::filesystem::create_directories(Library("linkarchive.zip"));
    std::string out = Uninstall("mymod");
    EXPECT_TRUE(Has(out, "Removed base folder in mymod")) << out;
    EXPECT_FALSE(Exists(base.file("mymod")));
    out = Uninstall("linkmod full");
    // A link to a folder is treated as a file here, so the command stops before it would list or
    // delete anything behind it.
    EXPECT_TRUE(Has(out, "is a file, you might consider removing it.")) << out;
    EXPECT_TRUE(Has(Uninstall("linkarchive full"), "is a folder!"));
    EXPECT_EQ(ReadWholeFile(outside.file("precious.txt")), "keep");
    EXPECT_EQ(ReadWholeFile(outside.file("folder/inner.txt")), "keep too");
}

TEST_F(InstallTest, DirListsTheGameFolder) {
    EXPECT_EQ(Run("dir", Install_Dir_f), "Sizes combined 0.000000\n");
    WriteWholeFile(base.file("ul1/b.cfg"), "12345");
    WriteWholeFile(base.file("ul1/maps/a.bsp"), "123");
    WriteWholeFile(base.file("ul1/.hidden"), "1");
    std::string gamedir = base.file("ul1");
    // The sum is 5 + 3 = 8: the hidden file is neither listed nor counted. The whole text is
    // compared, so the order of the lines matters too.
    EXPECT_EQ(Run("dir", Install_Dir_f),
              gamedir + "/b.cfg 5\n" + gamedir + "/maps/a.bsp 3\nSizes combined 8.000000\n");
    EXPECT_EQ(Run("dir *.cfg", Install_Dir_f), gamedir + "/b.cfg 5\nSizes combined 5.000000\n");
}

}  // namespace

namespace {

// At namespace scope because the hook below is a lambda without captures.
int refreshes;

TEST_F(InstallTest, ProgressRedrawsOnlyOnVisibleSteps) {
    install_hooks.refresh_screen = [] { refreshes++; };
    struct Case {
        int total;
        unsigned int received;
        float fraction;
        // Running total since the start of the test, not the redraws of this row.
        int refreshes;
    };
    // Each row runs after the ones above it, over the same record.
    const Case cases[] = {{1000, 3, 0.0f, 0}, {1000, 10, 0.01f, 1}, {1000, 12, 0.01f, 1}, {1000, 2000, 1.0f, 2},
                          {-1, 500, 1.0f, 2}};
    install_progress = {};
    refreshes = 0;
    for (const Case &c : cases) {
        install_progress.total_size = c.total;
        EXPECT_EQ(Install_OnProgress(0, 0, c.received), 0) << c.received;
        EXPECT_FLOAT_EQ(install_progress.fraction, c.fraction) << c.received;
        EXPECT_EQ(refreshes, c.refreshes) << c.received;
    }
    EXPECT_EQ(key_presses, -1);  // each redraw waits for a fresh key
    // The record is global, so it is emptied again for whatever runs next.
    install_progress = {};
}

}  // namespace
