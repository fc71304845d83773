// Tests of the file system: file types, the search path, pak archives, finding and loading files
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/strlist.h"
#include "engine/cache.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "gamefolders.h"

namespace {

// The index packs both classes into one number, with 24 endings per folder class:
// gfx/env/skyrt.tga gives 5 + 24 * 5 = 125. A name that matches nothing gets the last class of
// both kinds, 23 + 24 * 11 = 287.
TEST(FileTypes, EndingAndFolderClasses) {
    struct Case {
        const char *name;
        int ending;
        int folder;
    };
    const Case cases[] = {
        {"gfx/env/skyrt.tga", 5, 5},  // not the gfx/ class 8
        {"textures/exmy/x.tga", 5, 0},
        {"textures/w1/x.tga", 5, 1},
        {"textures/x.tga", 5, 2},
        {"textures/x_glow.tga", 1, 2},  // the first ending that matches
        {"maps/e1m1.bsp", 10, 3},
        {"progs/player.mdl", 7, 4},
        {"gfx/particles/p.pcx", 4, 6},
        {"gfx/crosshairs/c_luma.pcx", 2, 7},
        {"gfx/conback.lmp", 6, 8},
        {"sound/a.WAV", 23, 9},  // endings compare case-sensitively
        {"music/track02.mp3", 14, 10},
        {"Maps/e1m1.bsp", 10, 11},  // and so do folders
        {"brint.rc", 22, 11},
        {"readme", 23, 11},
        {"", 23, 11},
    };
    for (const Case &c : cases)
        EXPECT_EQ(COM_FileTypeIndex(c.name), c.ending + 24 * c.folder) << c.name;
}

class SearchPathTest : public GameFolderTest {
protected:
    // ul1: pak0, pak1 and loose files; mod: pak0 and loose files.
    void SetUp() override {
        GameFolderTest::SetUp();
        // The same names are put in several places on purpose, and most texts say where they lie,
        // so a loaded text tells which place won. The files must exist before a test calls Start,
        // which mounts the paks it finds.
        MakePak(base.file("ul1/pak0.pak"), {{"a.txt", "ul1 pak0"}, {"b.txt", "ul1 pak0"}, {"f.txt", "lower"},
                                            {"progs/flame.mdl", "flame"}, {"maps/start.bsp", "start"}});
        MakePak(base.file("ul1/pak1.pak"), {{"a.txt", "ul1 pak1"}, {"c.txt", "ul1 pak1"}});
        WriteWholeFile(base.file("ul1/e.txt"), "ul1 loose");
        WriteWholeFile(base.file("ul1/c.txt"), "ul1 loose");
        MakePak(base.file("mod/pak0.pak"), {{"d.txt", "mod pak0"}});
        WriteWholeFile(base.file("mod/c.txt"), "mod loose");
        WriteWholeFile(base.file("mod/d.txt"), "mod loose");
        WriteWholeFile(base.file("mod/maps/a..b.bsp"), "dots in a name");
    }
};

TEST_F(SearchPathTest, PathListsPaksHighestFirstAboveTheirFolder) {
    Start({"-game", "mod"});
    // Drops what Start printed, so that the text compared below is the listing alone.
    TestConsole_Clear();
    COM_Path_f(nullptr);
    const std::string b = base.path();
    // The listing runs from the place searched first to the one searched last.
    EXPECT_EQ(TestConsole_Text(), "Current search path:\n" + b + "/mod/pak0.pak (1 files)\n" + b + "/mod\n" + b +
                                      "/ul1/pak1.pak (2 files)\n" + b + "/ul1/pak0.pak (5 files)\n" + b + "/ul1\n");
    EXPECT_EQ(std::string(fs_game_folder), b + "/mod");
    EXPECT_EQ(std::string(fs_config_folder), b + "/mod");
    EXPECT_EQ(std::string(COM_GameDirName()), "mod");
}

TEST_F(SearchPathTest, LaterPlacesHideEarlierOnes) {
    Start({"-game", "mod"});
    const std::string b = base.path();
    struct Case {
        const char *name;
        const char *text;
        // As the cases show: 0 for a loose file, 1 for a pak, 2 for the pak right above the last
        // entry, 3 for the flame model out of that pak. mod/pak0.pak gives 1 although it is a pak0
        // too, so the position decides and not the number in the name.
        int origin;
        std::string place;
    };
    const Case cases[] = {
        {"a.txt", "ul1 pak1", 1, b + "/ul1/pak1.pak"},  // pak1 above pak0
        {"b.txt", "ul1 pak0", 2, b + "/ul1/pak0.pak"},  // the pak right above the last entry
        {"c.txt", "mod loose", 0, b + "/mod"},          // the game folder above the base paks
        {"d.txt", "mod pak0", 1, b + "/mod/pak0.pak"},  // a folder's pak above its own loose files
        {"e.txt", "ul1 loose", 0, b + "/ul1"},
        {"maps/a..b.bsp", "dots in a name", 0, b + "/mod"},
        {"progs/flame.mdl", "flame", 3, b + "/ul1/pak0.pak"},  // the stock flame model
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Loaded(c.name), c.text) << c.name;
        // The fs_found_ variables describe the latest search, so they have to be read before the
        // next file is looked up.
        EXPECT_EQ(fs_found_origin, c.origin) << c.name;
        EXPECT_EQ(fs_found_place, c.place) << c.name;
        EXPECT_EQ(fs_found_size, static_cast<int>(std::strlen(c.text))) << c.name;
    }
    EXPECT_EQ(HandlesInUse(), 3) << "only the three paks keep a handle";
}

TEST_F(SearchPathTest, NamesInPaksCompareWithCaseFoldersWithout) {
    Start({"-game", "mod"});
    EXPECT_EQ(Loaded("F.TXT"), "(none)") << "pak names compare case-sensitively";
    // A miss resets the results of the search: the size and origin become -1 and the place an
    // empty string, not null, so a caller never reads the values of an earlier hit.
    EXPECT_EQ(fs_found_size, -1);
    EXPECT_EQ(fs_found_origin, -1);
    EXPECT_STREQ(fs_found_place, "");
    EXPECT_EQ(COM_FileInPath("F.TXT"), 0);
    EXPECT_EQ(COM_FileInPath("f.txt"), 1);

    // Mounting compares folder paths without regard to case.
    COM_MountGameDir("MOD", 1);
    COM_MountGameDir("UL1", 0);
    TestConsole_Clear();
    COM_Path_f(nullptr);
    EXPECT_EQ(TestConsole_Text().find("MOD"), std::string::npos) << TestConsole_Text();
    EXPECT_EQ(TestConsole_Text().find("UL1"), std::string::npos);
}

TEST_F(SearchPathTest, NamesFromOutsideStayInsideTheGameFolders) {
    // This file lies beside the game folders, so "../secret.txt" would really reach it if the name
    // were simply joined to a folder. A refusal can thus be told from a plain miss.
    WriteWholeFile(base.file("secret.txt"), "secret");
    TempDir elsewhere;
    WriteWholeFile(elsewhere.file("x.txt"), "elsewhere");
    Start({"-game", "mod"});
    const std::string outside = elsewhere.file("x.txt");
    // "maps/../../secret.txt" goes down one level and up two. "../ul1/e.txt" ends in a game folder
    // again but is refused for leaving on the way. The absolute path leads to a file that does
    // exist.
    for (const char *name : {"../secret.txt", "maps/../../secret.txt", "../ul1/e.txt", "..", "maps/..",
                             outside.c_str(), "/etc/passwd", ""}) {
        EXPECT_EQ(Loaded(name), "(none)") << name;
        EXPECT_EQ(COM_FileInPath(name), 0) << name;
        EXPECT_EQ(COM_LocateLooseFile(name), nullptr) << name;
        // Starts as a pointer that is not null, so the check below proves that a failed open
        // clears the caller's stream.
        FILE *file = reinterpret_cast<FILE *>(1);
        EXPECT_EQ(COM_OpenAsFile(name, &file), -1) << name;
        EXPECT_EQ(file, nullptr);
    }
    // mod/maps does exist, and on Linux fopen succeeds on a folder, so the loader has to look at
    // the type and not just at whether the open worked.
    EXPECT_EQ(Loaded("maps"), "(none)") << "a folder is no file";
    EXPECT_EQ(HandlesInUse(), 3);
    // The program's own count must agree with the handles really in use: a failed open may leave
    // neither behind.
    EXPECT_EQ(com_open_file_count, 3);
}

// A refused name says why; a missing one is a file trace, shown when developer asks for it.
TEST_F(SearchPathTest, RefusedNamesSayWhy) {
    Start({"-game", "mod"});
    struct Case {
        const char *name;
        const char *said;
    };
    const Case cases[] = {
        {"../secret.txt",
         "\x02Warning: FindFile: refused the name \"../secret.txt\": it starts at the root or climbs out of the game "
         "folder\n"},
        {"/etc/passwd",
         "\x02Warning: FindFile: refused the name \"/etc/passwd\": it starts at the root or climbs out of the game "
         "folder\n"},
        {"", "\x02Warning: FindFile: refused the name \"\": it is empty\n"},
        {"missing.txt", ""},
    };
    for (const Case &c : cases) {
        TestConsole_Clear();
        EXPECT_EQ(Loaded(c.name), "(none)");
        EXPECT_EQ(TestConsole_Text(), c.said) << c.name;
    }
    const char *saved = developer.text;
    // The letter F in the variable's text turns the file trace on. The variable is global, so the
    // old text is put back at the end of the test.
    developer.text = "F";
    TestConsole_Clear();
    Loaded("missing.txt");
    EXPECT_EQ(TestConsole_Text(), "\x02Warning: FindFile: can't find missing.txt\n");
    developer.text = saved;
}

// A FIFO or device named like a pak or a script would block the read: it is refused by name.
TEST_F(SearchPathTest, NamesThatAreNotRegularFilesAreRefused) {
    // pak2 is the next number after the two real paks, so mounting does get to it. The mode lets
    // the owner read and write, so the refusal cannot come from missing permission.
    ASSERT_EQ(mkfifo(base.file("ul1/pak2.pak").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(base.file("mod/fifo.cfg").c_str(), 0600), 0);
    Start({"-game", "mod"});
    // The console is not cleared after Start here, because the warning is printed during mounting.
    EXPECT_EQ(TestConsole_Text(), "\x02Warning: " + base.file("ul1/pak2.pak") + " is not a regular file; refused\n");
    EXPECT_EQ(HandlesInUse(), 3);
    TestConsole_Clear();
    EXPECT_EQ(Loaded("fifo.cfg"), "(none)");
    EXPECT_EQ(TestConsole_Text(), "\x02Warning: " + base.file("mod/fifo.cfg") + " is not a regular file; refused\n");
    // A refusal does not harm the search: the other files of the same folder still load.
    EXPECT_EQ(Loaded("c.txt"), "mod loose");
}

TEST_F(SearchPathTest, StopEntryEndsTheSearchBelowItsFolder) {
    Start({"-game", "mod"});
    const std::string b = base.path();
    // The stop is compared as text with the place of an entry, so these strings must be spelled as
    // the search path holds them: the folder, or the folder and the pak's name.
    const std::string ul1_pak1 = b + "/ul1/pak1.pak", mod = b + "/mod", mod_pak0 = b + "/mod/pak0.pak";
    struct Case {
        const char *name;
        const std::string *stop;
        int size;
    };
    // The order is mod/pak0, mod, ul1/pak1, ul1/pak0, ul1. The stop entry itself is still
    // searched, and if it is a pak, so are the loose files of its folder. With ul1/pak1.pak as the
    // stop, pak0 is passed over (b.txt gives -1) while e.txt, which comes after pak0 in the order,
    // is found with its 9 bytes.
    const Case cases[] = {
        {"b.txt", &ul1_pak1, -1},  // only in the pak below the stop pak
        {"e.txt", &ul1_pak1, 9},   // loose in the folder that holds the stop pak
        {"a.txt", &ul1_pak1, 8},   // in the stop pak itself
        {"c.txt", &mod, 9},
        {"e.txt", &mod, -1},
        {"e.txt", &mod_pak0, -1},  // the folder of the stop pak is the last place
        {"d.txt", &mod_pak0, 8},
    };
    for (const Case &c : cases) {
        int handle = 0;
        EXPECT_EQ(COM_OpenAsHandleUpTo(c.name, &handle, c.stop->c_str()), c.size) << c.name << " down to " << *c.stop;
        // Runs after misses as well, with whatever value the failed open left in handle.
        COM_CloseHandle(handle);
    }
    // Closing a file that lies in a pak must leave the pak itself open, or later loads from it
    // would fail.
    EXPECT_EQ(HandlesInUse(), 3);
}

TEST_F(SearchPathTest, StreamsAreOpenedAtTheEntry) {
    Start({"-game", "mod"});
    FILE *file = nullptr;
    ASSERT_EQ(COM_OpenAsFile("c.txt", &file), 9);
    char text[16] = {};
    // Reads exactly the 9 bytes of the entry. The rest of the array is zero, so the text ends
    // there for the comparison.
    std::fread(text, 1, 9, file);
    EXPECT_STREQ(text, "mod loose");
    COM_FileClose(file);
    // A null stop sets no limit to the search. In a pak the stream has to start at the entry's
    // position, since the start of the file is the pak's header.
    ASSERT_EQ(COM_OpenAsFileUpTo("a.txt", &file, nullptr), 8);
    std::memset(text, 0, sizeof(text));
    std::fread(text, 1, 8, file);
    EXPECT_STREQ(text, "ul1 pak1") << "a fresh stream seeked into the pak";
    COM_FileClose(file);
    EXPECT_EQ(com_open_file_count, 3);
}

TEST_F(SearchPathTest, FindFileNeedsExactlyOneOutput) {
    Start({});
    // Neither output is given a value, because the call has to stop on its arguments before it
    // uses them. The file a.txt exists, so the arguments are the sole reason to stop.
    int handle;
    FILE *file;
    EXPECT_EQ(FATAL_TEXT(COM_FindFile("a.txt", &handle, &file, nullptr)), "COM_FindFile: both handle and file set");
    EXPECT_EQ(FATAL_TEXT(COM_FindFile("a.txt", nullptr, nullptr, nullptr)),
              "COM_FindFile: neither handle or file set");
}

TEST_F(SearchPathTest, LoadFileMemoryChoices) {
    Start({});
    // Zone, hunk and temporary blocks hold the data and a NUL after it.
    for (int mode : {LOAD_ZONE, LOAD_HUNK, LOAD_TEMP}) {
        char *data = static_cast<char *>(COM_LoadFileAs("e.txt", mode));
        ASSERT_NE(data, nullptr) << mode;
        EXPECT_STREQ(data, "ul1 loose") << mode;
        // Just the zone block is given back one by one. Hunk and temporary memory are not released
        // through Z_Free.
        if (mode == LOAD_ZONE)
            Z_Free(data);
    }
    // A new low hunk block starts where the used part ended, so this offset is where the block's
    // header will lie. It has to be taken before the load.
    int low = hunk_low_used;
    COM_LoadToHunk("maps/start.bsp");
    EXPECT_GT(hunk_low_used, low);
    EXPECT_STREQ(reinterpret_cast<hunk_header *>(hunk_base + low)->name, "start") << "named after the base name";
    low = hunk_low_used;
    COM_LoadToHunk("a.txt");
    // The base name here is the single letter "a", and such a short name is replaced by a
    // placeholder.
    EXPECT_STREQ(reinterpret_cast<hunk_header *>(hunk_base + low)->name, "?model?");

    // Has to start out zeroed, since an empty handle means that nothing is cached for this user
    // yet. The load fills in data, and the pointer it returns is the same one.
    cache_handle user{};
    char *cached = static_cast<char *>(COM_LoadToCache("maps/start.bsp", &user));
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached, user.data);
    EXPECT_STREQ(cached, "start");
    EXPECT_EQ(FATAL_TEXT(COM_LoadFileAs("a.txt", LOAD_CACHE)), "COM_LoadFile: bad usehunk") << "no cache user";

    // The caller's buffer only when it has room for the NUL as well.
    char buffer[16];
    // Fills the array with something other than zero, so the text below can end correctly just if
    // the loader wrote the NUL itself.
    std::memset(buffer, 'x', sizeof(buffer));
    char exact[9];
    EXPECT_EQ(COM_LoadToBuffer("e.txt", buffer, sizeof(buffer)), buffer);
    EXPECT_STREQ(buffer, "ul1 loose");
    // The data needs 9 + 1 = 10 bytes and the array has 9, so the loader returns other memory.
    // Callers must use the returned pointer and not assume that it is their buffer.
    void *elsewhere = COM_LoadToBuffer("e.txt", exact, sizeof(exact));
    EXPECT_NE(elsewhere, exact) << "9 bytes for 9 characters leave no room for the NUL";
    EXPECT_STREQ(static_cast<char *>(elsewhere), "ul1 loose");

    // Both sides of the range of modes are tried, and the file exists, so the mode is what stops
    // the call.
    EXPECT_EQ(FATAL_TEXT(COM_LoadFileAs("a.txt", 6)), "COM_LoadFile: bad usehunk");
    EXPECT_EQ(FATAL_TEXT(COM_LoadFileAs("a.txt", -1)), "COM_LoadFile: bad usehunk");
    EXPECT_EQ(COM_LoadToHunk("missing.txt"), nullptr);
    EXPECT_EQ(HandlesInUse(), 2) << "loose files are closed after loading, paks stay open";
}

TEST_F(SearchPathTest, ReleaseKeepsOnlyTheBaseGame) {
    Start({"-game", "mod"});
    // Leaves an extra folder mounted as well, so the release has to take away entries above the
    // game folder and not just the game folder.
    COM_MountGameDir("extra", 1);
    EXPECT_EQ(fs_extra_count, 1);
    TestConsole_Clear();
    COM_ReleaseGameDirs();
    const std::string b = base.path();
    // Paks are named as they are released; the loose folders mod and extra go without a line.
    EXPECT_EQ(TestConsole_Text(), "Releasing " + b + "/mod/pak0.pak ...\nRelease complete.\n\n");
    // The entries of the base game are the end of the list, so releasing means dropping what lies
    // in front of them until the two pointers meet.
    EXPECT_EQ(fs_search_path, fs_base_entries);
    EXPECT_EQ(std::string(fs_game_folder), b + "/ul1");
    EXPECT_EQ(HandlesInUse(), 2);
    EXPECT_EQ(Loaded("d.txt"), "(none)");
    // With mod gone, the copy in ul1's pak1 is visible again.
    EXPECT_EQ(Loaded("c.txt"), "ul1 pak1");
}

TEST_F(SearchPathTest, ExtraFoldersGoAboveEverything) {
    WriteWholeFile(base.file("extra/c.txt"), "extra");
    MakePak(base.file("extra/pak0.pak"), {{"c.txt", "not mounted"}});
    Start({"-game", "mod"});
    COM_MountGameDir("extra", 1);
    COM_MountGameDir("extra", 1);
    EXPECT_EQ(fs_extra_count, 2) << "counted even when already mounted";
    EXPECT_EQ(Loaded("c.txt"), "extra") << "an extra folder brings no paks";
    // An extra folder comes first in the search but does not become the game folder, which remains
    // mod.
    EXPECT_EQ(std::string(fs_game_folder), base.path() + "/mod");
}

TEST_F(SearchPathTest, MountingStopsAtTheFirstMissingPakNumber) {
    // With pak0, pak1 and pak3 present, number 2 is missing, so pak3 is never opened and two
    // handles remain.
    MakePak(base.file("ul1/pak3.pak"), {{"g.txt", "pak3"}});
    Start({});
    EXPECT_EQ(Loaded("g.txt"), "(none)");
    EXPECT_EQ(HandlesInUse(), 2);
}

TEST_F(SearchPathTest, ShutDownClosesEveryHandleAndStream) {
    Start({"-game", "mod"});
    int handle;
    COM_OpenAsHandle("c.txt", &handle);  // a loose file left open by its caller
    FILE *file;
    COM_OpenAsFile("a.txt", &file);
    // Three paks, one loose handle and one stream. The file in the pak adds to the count because a
    // stream is opened anew and does not share the pak's handle.
    EXPECT_EQ(com_open_file_count, 5);
    COM_Shutdown();
    EXPECT_EQ(com_open_file_count, 0);
    EXPECT_EQ(HandlesInUse(), 0);
    EXPECT_EQ(fs_search_path, nullptr);
}

TEST_F(SearchPathTest, UppercaseNamesAreReported) {
    // The check is on the last part of the name: the uppercase P in the folder passes, the one in
    // "Player.mdl" is reported.
    COM_WarnUppercaseName("Progs/player.mdl");
    EXPECT_EQ(TestConsole_Text(), "");
    COM_WarnUppercaseName("progs/Player.mdl");
    EXPECT_EQ(TestConsole_Text(), "\x02Warning: Compatibility: filename \"Player.mdl\" contains uppercase\n");
}

// ---- Damaged paks

class DamagedPakTest : public GameFolderTest {};

TEST_F(DamagedPakTest, RefusedWithTheirFileNamed) {
    struct Case {
        const char *damage;
        const char *message;  // after the pak's path
    };
    // The undamaged pak has a 12 byte header, 8 + 7 bytes of contents, a directory at 27 and two
    // entries of 64 bytes, 155 bytes in all. So position 12 with length 144 ends at 156, a single
    // byte too far. In the overflow case both numbers are positive, but their sum wraps to -32 in
    // 32 bits and would pass a plain comparison with the size.
    const Case cases[] = {
        {"bad-magic", " is not a packfile"},
        {"short-header", " is not a packfile"},
        {"too-many-files", " has 2049 files"},
        {"dir-offset-past-end", " has its directory outside the file"},
        {"dir-offset-negative", " has its directory outside the file (offset -64, length 128)"},
        {"dir-length-past-end", " has its directory outside the file"},
        {"dir-length-negative", " has its directory outside the file (offset 27, length -64)"},
        {"truncated", " has its directory outside the file"},
        {"entry-past-end", ": \"a.txt\" (position 12, length 144) lies outside the file"},
        {"entry-offset-negative", ": \"a.txt\" (position -1, length 8) lies outside the file"},
        {"entry-length-negative", ": \"a.txt\" (position 12, length -1) lies outside the file"},
        {"entry-overflow", ": \"a.txt\" (position 2147483632, length 2147483632) lies outside the file"},
    };
    for (const Case &c : cases) {
        std::string path = base.file(std::string("paks/") + c.damage + ".pak");
        MakePak(path, {{"a.txt", "contents"}, {"b.txt", "bbbbbbb"}}, c.damage);
        std::string message = FATAL_TEXT(COM_OpenPack(path.c_str()));
        // Tests that the message starts with the path and the text. Where the case leaves out the
        // offset and length, whatever follows is not compared.
        EXPECT_EQ(message.rfind(path + c.message, 0), 0u) << c.damage << ": " << message;
        // The pak was opened before its contents could be judged, so the failing path has to close
        // it and take it off the count.
        EXPECT_EQ(HandlesInUse(), 0) << c.damage;
        EXPECT_EQ(com_open_file_count, 0) << c.damage;
    }
}

TEST_F(DamagedPakTest, TolerableOddities) {
    // A directory length 2 bytes over a multiple of 64: the rest is ignored.
    MakePak(base.file("remainder.pak"), {{"a.txt", "x"}, {"b.txt", "y"}}, "dir-length-remainder");
    packfile *pack = COM_OpenPack(base.file("remainder.pak").c_str());
    ASSERT_NE(pack, nullptr);
    // Two entries make 128 bytes and the damage makes it 130; 130 / 64 is still 2.
    EXPECT_EQ(pack->file_count, 2);
    // A pack opened directly is not on the search path, so the test closes its handle itself.
    System_HandleClose(pack->handle);

    // A name that fills its field ends with the field.
    MakePak(base.file("name.pak"), {{"a.txt", "x"}}, "name-unterminated");
    pack = COM_OpenPack(base.file("name.pak").c_str());
    ASSERT_NE(pack, nullptr);
    // The name field is 56 bytes: 5 for "a.txt" and 51 for the filler. With no NUL inside it, a
    // reader that did not stop at the field's end would run on into the position and length.
    EXPECT_EQ(std::string(pack->files[0].name), "a.txt" + std::string(51, 'x'));
    System_HandleClose(pack->handle);

    // A missing pak is no error: the result is null and nothing is printed, which is how mounting
    // can tell that the numbers have ended.
    EXPECT_EQ(COM_OpenPack(base.file("missing.pak").c_str()), nullptr);
    EXPECT_EQ(TestConsole_Text(), "");
}

TEST_F(DamagedPakTest, MountingADamagedPakStopsTheProgram) {
    MakePak(base.file("ul1/pak0.pak"), {{"a.txt", "fine"}});
    MakePak(base.file("ul1/pak1.pak"), {{"a.txt", "bad"}}, "entry-past-end");
    std::string message = FATAL_TEXT(Start({}));
    // The temporary folder stands in front of this part of the path, so it is searched for and not
    // compared from the start.
    EXPECT_NE(message.find("/ul1/pak1.pak: \"a.txt\""), std::string::npos) << message;
    EXPECT_EQ(HandlesInUse(), 1) << "the sound pak stays mounted until shut-down";
}

TEST_F(DamagedPakTest, TypeRangesSpanFirstToLastOfEachType) {
    MakePak(base.file("types.pak"), {{"maps/a.bsp", "1"}, {"x.cfg", "2"}, {"maps/b.bsp", "3"}});
    packfile *pack = COM_OpenPack(base.file("types.pak").c_str());
    ASSERT_NE(pack, nullptr);
    // first and last are positions in the pak's directory. The range 0 to 2 also takes in x.cfg at
    // 1, so a search through it still has to compare names.
    const pack_type_range &maps = pack->types[COM_FileTypeIndex("maps/a.bsp")];
    EXPECT_EQ(maps.present, 1);
    EXPECT_EQ(maps.first, 0);
    EXPECT_EQ(maps.last, 2);
    const pack_type_range &none = pack->types[COM_FileTypeIndex("sound/a.wav")];
    // For an absent type the range reads -1 to 0, which is not empty when walked as a loop.
    // present has to be looked at first, or the walk would start before the array.
    EXPECT_EQ(none.present, 0);
    EXPECT_EQ(none.first, -1);
    EXPECT_EQ(none.last, 0);
    System_HandleClose(pack->handle);
}

// ---- Listings

class ListFilesTest : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        // Exactly the minimum the map listings below ask for, so a file of this size must still be
        // listed.
        const std::string big(32768, 'm');
        MakePak(base.file("ul1/pak0.pak"), {{"maps/e1m1.bsp", big}, {"maps/tiny.bsp", "t"}, {"intro.dem", "d"},
                                            {"maps/deep/x.bsp", big}});
        WriteWholeFile(base.file("ul1/maps/loose.bsp"), "small is fine when loose");
        WriteWholeFile(base.file("ul1/intro.kz"), "k");
        WriteWholeFile(base.file("ul1/default.cfg"), "c");
        WriteWholeFile(base.file("mod/maps/Mine.bsp"), "m");
        WriteWholeFile(base.file("ul1/gfx/env/cloudrt.tga"), "s");
    }
    // Lists the names in one string, separated by commas. COM_ListFiles builds the list and the
    // caller owns it, as it does the joined text, so both are freed here. An empty list may give a
    // null text, which becomes "".
    std::string List(const char *subfolder, const char *ending, int minimum, int flags, int expected_result = 0) {
        Core_ListNode *list = nullptr;
        EXPECT_EQ(COM_ListFiles(&list, subfolder, ending, minimum, flags), expected_result);
        char *joined = List_Join(list, ",", nullptr);
        std::string text = joined ? joined : "";
        std::free(joined);
        List_Free(&list);
        return text;
    }
};

TEST_F(ListFilesTest, FlagsChooseWhereAndHowNamesAreListed) {
    Start({"-game", "mod"});
    // tiny.bsp has 1 byte and is left out, while the loose file is listed despite its size: the
    // minimum applies to files in paks. Names come out sorted, in lowercase and without folder, so
    // maps/deep/x.bsp is just "x".
    EXPECT_EQ(List("/maps", ".bsp", 32768, 64), "e1m1,loose,mine,x");
    // The prefix tells where a map lies: 0 for loose in the current game, 1 for loose in the base
    // folder, q for a pak. It also leads the sorting.
    EXPECT_EQ(List("/maps", ".bsp", 32768, 32), "0:mine,1:loose,q:e1m1,q:x");
    // Flag 8 lists the same map as flag 16 here, but reports with the result 1 that the current
    // game has its own.
    EXPECT_EQ(List("/maps", ".bsp", 32768, 8, 1), "mine") << "the current game has maps of its own";
    EXPECT_EQ(List("/maps", ".bsp", 32768, 16), "mine");
    // The mod has no demos, so the same flag lists the base game's here and returns 0.
    EXPECT_EQ(List("", ".dem", 0, 8), "intro,intro.kz") << "demo archives keep their ending";
    EXPECT_EQ(List("", ".cfg", 0, 2), "default.cfg");
    // The whole ending is cut off, so cloudrt.tga becomes the name of the sky and not of one of
    // its sides.
    EXPECT_EQ(List("/gfx/env", "rt.tga", 0, 4), "cloud");
}

}  // namespace
