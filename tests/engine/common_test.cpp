// Tests of the common start-up and the small file services: game folders from the switches, the
// temporary folder, console text to plain ASCII, entity keys, line files and masked addresses
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/strlist.h"
#include "engine/cmdline.h"
#include "gamefolders.h"

namespace {

// Gives each test a base folder with the standard game folder ul1 and three more that switches can
// name. In the expected listings B stands for the base folder.
class CommonStartTest : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        // "up" and "mymod" both exist, so up/../mymod leads to a real folder. Its refusal below
        // therefore comes from the form of the name and not from a missing folder.
        for (const char *folder : {"ul1", "tessel", "mymod", "up"})
            std::filesystem::create_directories(base.file(folder));
    }
    std::string Path() { return ShownPath(); }
};

TEST_F(CommonStartTest, GameFoldersFromTheSwitches) {
    struct Case {
        std::initializer_list<const char *> switches;
        const char *path;
        const char *game_folder;
    };
    // The listing runs from the folder searched first to the one searched last: the -game folder,
    // then the -tessel folder, then ul1. The first line of the list is also the game folder and
    // the config folder. When -game is given twice, the first one counts.
    const Case cases[] = {
        {{}, "Current search path:\nB/ul1\n", "/ul1"},
        {{"-game", "mymod"}, "Current search path:\nB/mymod\nB/ul1\n", "/mymod"},
        {{"-game", "mymod", "-tessel"}, "Current search path:\nB/mymod\nB/tessel\nB/ul1\n", "/mymod"},
        {{"-game"}, "Current search path:\nB/ul1\n", "/ul1"},  // no value: ignored
        {{"-game", "mymod", "-game", "tessel"}, "Current search path:\nB/mymod\nB/ul1\n", "/mymod"},
        {{"-game", "up/../mymod"}, "Current search path:\nB/ul1\n", "/ul1"},  // refused: start-up goes on
        {{"-tessel", "-game", "mymod/../up"}, "Current search path:\nB/tessel\nB/ul1\n", "/tessel"},
    };
    for (const Case &c : cases) {
        // Folders mounted for the previous row must go first, or they would show up in this row's
        // listing.
        COM_UnmountAll();
        Start(c.switches);
        EXPECT_EQ(Path(), c.path);
        EXPECT_EQ(std::string(fs_game_folder), base.path() + c.game_folder);
        EXPECT_EQ(std::string(fs_config_folder), base.path() + c.game_folder);
        EXPECT_NE(fs_base_entries, nullptr);
    }
}

TEST_F(CommonStartTest, BaseFolderLosesOneTrailingSlash) {
    // The slash is taken off because the path builders put their own between folder and name.
    std::string with_slash = base.path() + "/";
    SetArguments({"-basedir", with_slash.c_str()});
    COM_Init();
    EXPECT_EQ(std::string(fs_base_folder), base.path());
    COM_UnmountAll();
    // The record's folder goes through the same trimming as the switch value, so /data/game/
    // becomes /data/game.
    com_startup_base_folder = "/data/game/";
    SetArguments({"-basedir"});  // no value: the start-up record's folder
    COM_Init();
    EXPECT_STREQ(fs_base_folder, "/data/game");
    // This global outlives the fixture, so it is put back for the tests that follow.
    com_startup_base_folder = ".";
}

TEST_F(CommonStartTest, MissingGameFolderIsFatal) {
    // Unlike a name with ".." in it, which is ignored, a well-formed name of a folder that does
    // not exist stops the start-up.
    EXPECT_EQ(FATAL_TEXT(Start({"-game", "nothere"})), "Folder " + base.path() + "/nothere does not exist");
}

TEST_F(CommonStartTest, TemporaryFolderIsEmptiedUnlessDedicated) {
    WriteWholeFile(base.file("_caches/__tempfiles/old.dem"), "x");
    Start({"-dedicated"});
    // A dedicated server leaves the folder's old files alone. The same file then serves to show
    // that an ordinary start deletes it.
    EXPECT_TRUE(std::filesystem::exists(base.file("_caches/__tempfiles/old.dem")));
    EXPECT_STREQ(fs_temp_folder, "./_caches/__tempfiles");
    COM_UnmountAll();
    Start({});
    EXPECT_FALSE(std::filesystem::exists(base.file("_caches/__tempfiles/old.dem")));
    // Only the contents go; the folder itself must still be there for new temporary files.
    EXPECT_TRUE(std::filesystem::is_directory(base.file("_caches/__tempfiles")));
}

// A link in the temporary folder's place leads nowhere: the files it points at stay.
TEST_F(CommonStartTest, ALinkedTemporaryFolderIsNotEmptied) {
    TempDir elsewhere;
    WriteWholeFile(elsewhere.file("precious.txt"), "x");
    std::filesystem::create_directories(base.file("_caches"));
    // Emptying through this link would delete files outside the game's folders, so the start-up
    // has to notice the link before it deletes anything.
    std::filesystem::create_directory_symlink(elsewhere.path(), base.file("_caches/__tempfiles"));
    Start({});
    EXPECT_TRUE(std::filesystem::exists(elsewhere.file("precious.txt")));
    EXPECT_NE(TestConsole_Text().find("__tempfiles is not a folder; its files are not deleted"), std::string::npos)
        << TestConsole_Text();
}

TEST_F(CommonStartTest, PathBuilders) {
    Start({"-game", "mymod"});
    char buffer[1024];
    // Both calls fill the same buffer, so each result is copied into a string and checked before
    // the next call overwrites it.
    EXPECT_EQ(std::string(COM_GameDirPath(buffer, sizeof(buffer), "config.cfg")), base.path() + "/mymod/config.cfg");
    EXPECT_EQ(std::string(COM_BaseDirPath(buffer, sizeof(buffer), "history.txt")), base.path() + "/history.txt");
    EXPECT_EQ(std::string(COM_GameDirPathTemp("a")), base.path() + "/mymod/a");
    EXPECT_EQ(std::string(COM_BaseDirPathTemp("b")), base.path() + "/b");
    // The library folder lies under ul1 even while mymod is the game folder.
    EXPECT_EQ(std::string(COM_LibraryPath("x.zip")), base.path() + "/ul1/_library/x.zip");
    EXPECT_STREQ(COM_GameDirName(), "mymod");
}

TEST(ConsoleText, EveryByteBecomesPlain) {
    struct Case {
        const char *console;
        const char *plain;
    };
    // The high bit is not simply dropped: 0x11 becomes "]" while 0x91 becomes "#". Newline and
    // carriage return pass through unchanged.
    const Case cases[] = {
        {"\x92\x93", "01"},
        {"\xC1", "A"},
        {"\x01\x05\x0E\x0F\x1C", "....."},
        {"\x02\x03\x04\x06\x07\x08\x09\x0B\x0C\x7F\xFF", "###########"},
        {"a\nb\rc", "a\nb\rc"},
        {"\x10x\x11", "[x]"},
        {"\x12\x1B", "09"},
        {"\x1D\x1E\x1F", "<->"},
        {"\x80\x81\x82\x83", "(=)*"},
        {"\x84\x8C\x8D\x8E\x91", "##>##"},
        {"\x9B\x9C\x9E\x9F", "9##>"},
        {"\xA0\xFE", " ~"},
    };
    for (const Case &c : cases) {
        char text[64];
        // The conversion writes over its argument, so the literal is first copied into an array
        // that may be changed.
        std::strcpy(text, c.console);
        EXPECT_STREQ(COM_ConsoleTextToPlain(text), c.plain) << c.plain;
    }
    // The sweep starts at 1 because 0 ends the string. It checks the range of the result for every
    // other byte, including those the table above leaves out.
    for (int byte = 1; byte < 256; byte++) {
        char text[2] = {static_cast<char>(byte), 0};
        COM_ConsoleTextToPlain(text);
        // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
        unsigned char plain = static_cast<unsigned char>(text[0]);
        EXPECT_TRUE(plain == '\n' || plain == '\r' || (plain >= 0x20 && plain < 0x7F)) << byte;
    }
    // The line variant also turns newline and carriage return into spaces, so the result fits on
    // one line.
    char line[] = "a\nb\r\x92";
    EXPECT_STREQ(COM_ConsoleTextToPlainLine(line), "a b 0");
}

TEST(EntityText, WorldspawnKeys) {
    const char *text = "{\n\"classname\" \"worldspawn\"\n\"_sky\" \"cloudy\"\n\"Wad\" \"gfx/base.wad\"\n}\n"
                       "{\n\"classname\" \"light\"\n\"message\" \"later\"\n}";
    struct Case {
        const char *key;
        const char *value;
    };
    // Keys match without regard to case, and a leading underscore in the text is ignored, so "sky"
    // finds "_sky". "message" stands only in the second entity, which is not searched, and gives
    // null.
    const Case cases[] = {
        {"sky", "cloudy"}, {"WAD", "gfx/base.wad"}, {"classname", "worldspawn"}, {"message", nullptr},
    };
    for (const Case &c : cases) {
        const char *value = COM_WorldspawnValue(text, c.key);
        EXPECT_EQ(value ? std::string(value) : "(null)", c.value ? c.value : "(null)") << c.key;
    }
    EXPECT_EQ(COM_WorldspawnValue(nullptr, "sky"), nullptr);
    EXPECT_EQ(COM_WorldspawnValue("\"sky\" \"x\"", "sky"), nullptr) << "must open with {";
    EXPECT_EQ(COM_WorldspawnValue("{ \"sky\"", "sky"), nullptr) << "a key without a value";
}

TEST(LineFiles, LoadStopsAtTheFirstEmptyLine) {
    TempDir dir;
    // Lines are trimmed and lowercased and a tab becomes a space. The empty line ends the reading,
    // so "after" never enters the list.
    WriteWholeFile(dir.file("lines.txt"), "  First Line\r\nsecond\tline \n" + std::string(1500, 'x') + "\n\nafter");
    Core_ListNode *list = COM_LoadLineList(dir.file("lines.txt").c_str());
    ASSERT_EQ(List_Count(list), 4);
    EXPECT_STREQ(list->text, "first line");
    EXPECT_STREQ(list->next->text, "second line");
    EXPECT_EQ(std::strlen(list->next->next->text), 1023u) << "a long line is split";
    // The 1500 characters come back as two entries, 1023 + 477, which is why the list counts four
    // entries for three lines.
    EXPECT_EQ(std::strlen(list->next->next->next->text), 477u);
    COM_SaveLineList(dir.file("saved.txt").c_str(), list);
    // The first two lines take 11 and 12 characters with their newlines, so the 24th is the first
    // x.
    EXPECT_EQ(ReadWholeFile(dir.file("saved.txt")).substr(0, 24), "first line\nsecond line\nx");
    List_Free(&list);
    EXPECT_EQ(COM_LoadLineList(dir.file("missing").c_str()), nullptr);
    COM_SaveLineList(dir.file("empty.txt").c_str(), nullptr);
    // An empty list writes nothing at all, not even an empty file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.txt")));
    // Every file opened above must be closed again, and the failed open must not be counted.
    EXPECT_EQ(com_open_file_count, 0);
}

TEST(MaskedAddresses, OnlyPublicIPv4AddressesAreMasked) {
    struct Case {
        const char *address;
        const char *masked;
    };
    // Three numbers are enough for a mask, two are not. A number outside 0 to 255, a first number
    // of 0, and the private, loopback and link-local ranges all give null.
    const Case cases[] = {
        {"8.8.4.4", "8.8.4.xxx"}, {"255.255.255.1", "255.255.255.xxx"}, {"1.2.3", "1.2.3.xxx"},
        {"10.0.0.1", nullptr},    {"127.0.0.1", nullptr},              {"169.254.1.1", nullptr},
        {"192.168.1.1", nullptr}, {"0.1.2.3", nullptr},                {"256.1.2.3", nullptr},
        {"8.256.1.1", nullptr},   {"8.1.-1.1", nullptr},               {"8.8", nullptr},
        {"name", nullptr},
    };
    for (const Case &c : cases) {
        // The longest result, 255.255.255.xxx, is 15 characters and fills these 16 bytes with its
        // terminator.
        char buffer[16];
        const char *masked = COM_MaskAddress(buffer, sizeof(buffer), c.address);
        EXPECT_EQ(masked ? std::string(masked) : "(null)", c.masked ? c.masked : "(null)") << c.address;
    }
    // One byte less is refused even though 8.8.4.xxx needs only ten: the size is held against the
    // longest result, not the actual one.
    char small[15];
    EXPECT_EQ(COM_MaskAddress(small, sizeof(small), "8.8.4.4"), nullptr);

    Core_ListNode *list = COM_MaskAddressesFromText("9.9.9.9\n127.0.0.1\n8.8.4.4\n8.8.4.5\n");
    EXPECT_EQ(List_Count(list), 2);
    EXPECT_STREQ(list->text, "8.8.4.xxx");
    // The address is compared in its masked form, so a last number that was never in the text
    // still matches.
    EXPECT_EQ(COM_MaskedAddressInList(list, "8.8.4.200"), 1);
    EXPECT_EQ(COM_MaskedAddressInList(list, "8.8.5.1"), 0);
    List_Free(&list);
}

}  // namespace
