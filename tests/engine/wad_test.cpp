// Tests of the gfx.wad lumps: names, picture headers, lump numbers and damaged files
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/cmdline.h"
#include "engine/wad.h"
#include "gamefolders.h"

namespace {

// Builds small gfx.wad files with the project's Python tools, loads them through the engine's wad
// code and checks the lumps, or the fatal message when a file is damaged or missing. The fixture
// first writes a palette, a character set and a text picture into the base folder; MakeWad then
// packs them into ul1, whole or with a named kind of damage, and the tests compare loaded lumps
// with those source files. The loaded wad is global state, so it is freed after each test, before
// the folders are torn down.
void RunTool(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/python3");
    ProcessResult result = RunProcess(argv, {"PYTHONDONTWRITEBYTECODE=1"});
    ASSERT_EQ(result.status, 0) << result.err;
}

class WadTest : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        const std::string tools = PELL_TOOLS_DIR;
        RunTool({tools + "/pictures.py", "palette", base.file("palette.lmp")});
        RunTool({tools + "/pictures.py", "conchars", base.file("conchars")});
        RunTool({tools + "/pictures.py", "text", base.file("disc.lmp"), "Hi"});
        // MakeWad writes gfx.wad into this folder, so it must exist before the first call.
        std::filesystem::create_directories(base.file("ul1"));
    }
    void TearDown() override {
        W_FreeWadFile();
        GameFolderTest::TearDown();
    }
    // gfx.wad in ul1, with the three pictures and a lump of a 16-character name.
    void MakeWad(const char *damage = nullptr) {
        // The order fixes the lump numbers: disc is 0, PALETTE 1, CONCHARS 2 and the long name 3,
        // which LumpNumbers relies on. The long-named lump holds the palette again, so its
        // contents can be checked against the same file.
        std::vector<std::string> argv = {
            std::string(PELL_TOOLS_DIR) + "/wad.py", base.file("ul1/gfx.wad"),
            "--pic", "disc=" + base.file("disc.lmp"),
            "--table", "PALETTE=" + base.file("palette.lmp"),
            "--raw", "CONCHARS=" + base.file("conchars"),
            "--raw", "ABCDEFGHIJKLMNOP=" + base.file("palette.lmp"),
        };
        if (damage)
            argv.insert(argv.end(), {"--damage", damage});
        RunTool(argv);
    }
    // Compares as many bytes as the source file has; a lump that was not found gives null and
    // counts as different.
    static bool SameBytes(const void *data, const std::string &file) {
        return data && std::memcmp(data, file.data(), file.size()) == 0;
    }
};

TEST_F(WadTest, LumpsAreFoundByNameWithoutRegardToCase) {
    MakeWad();
    Start({"-dedicated"});
    W_LoadWadFile();
    ASSERT_EQ(wad_lump_count, 4);
    const std::string palette = ReadWholeFile(base.file("palette.lmp"));
    EXPECT_TRUE(SameBytes(W_FindLumpData("palette"), palette)) << "stored as PALETTE";
    EXPECT_TRUE(SameBytes(W_FindLumpData("conchars"), ReadWholeFile(base.file("conchars"))));
    EXPECT_TRUE(SameBytes(W_FindLumpData("DISC"), ReadWholeFile(base.file("disc.lmp")))) << "stored as disc";
    EXPECT_TRUE(SameBytes(W_FindLumpData("abcdefghijklmnop"), palette)) << "a name that fills its field";
    EXPECT_TRUE(SameBytes(W_FindLumpData("ABCDEFGHIJKLMNOPQ"), palette)) << "only 16 characters count";
    // The wad stores this name in capitals, but the loaded directory holds it in lower case.
    EXPECT_STREQ(W_GetLumpinfo("Conchars")->name, "conchars");

    // The console is emptied so that it holds just the two failed searches below, which print one
    // line each and return null.
    TestConsole_Clear();
    EXPECT_EQ(W_FindLumpData("ABCDEFGHIJKLMNO"), nullptr) << "15 of the 16 characters are not the name";
    EXPECT_EQ(W_GetLumpinfo("missing"), nullptr);
    EXPECT_EQ(TestConsole_Text(), "W_GetLumpinfo: ABCDEFGHIJKLMNO not found\nW_GetLumpinfo: missing not found\n");
}

TEST_F(WadTest, PictureHeadersAreInHostOrder) {
    MakeWad();
    Start({"-dedicated"});
    W_LoadWadFile();
    const std::string disc = ReadWholeFile(base.file("disc.lmp"));
    int32_t width = 0, height = 0;
    std::memcpy(&width, disc.data(), 4);  // the test host is little-endian, as the file
    std::memcpy(&height, disc.data() + 4, 4);
    const auto *picture = static_cast<const wad_picture *>(W_FindLumpData("disc"));
    ASSERT_NE(picture, nullptr);
    // Guards the comparisons below, which two zeros would also pass.
    EXPECT_GT(width, 0);
    EXPECT_EQ(picture->width, width);
    EXPECT_EQ(picture->height, height);
    // Two 4-byte numbers come first, then one byte per pixel: a picture of 16 by 8 would fill 8 +
    // 128 = 136 bytes.
    EXPECT_EQ(static_cast<int>(disc.size()), 8 + width * height);
}

TEST_F(WadTest, LumpNumbers) {
    MakeWad();
    Start({"-dedicated"});
    W_LoadWadFile();
    EXPECT_EQ(W_GetLumpNum(0), W_FindLumpData("disc"));
    EXPECT_EQ(W_GetLumpNum(3), W_FindLumpData("abcdefghijklmnop"));
    // With four lumps the valid numbers run from 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(FATAL_TEXT(W_GetLumpNum(4)), "W_GetLumpNum: bad number: 4");
    EXPECT_EQ(FATAL_TEXT(W_GetLumpNum(-1)), "W_GetLumpNum: bad number: -1");
    W_LoadWadFile();  // a reload replaces the file
    EXPECT_EQ(wad_lump_count, 4);
}

TEST_F(WadTest, DamagedFilesAreRefused) {
    struct Case {
        const char *damage;
        const char *message;
    };
    // The messages follow the order of the checks: the id, the directory's place, each lump's
    // place, then the picture's size. Those that stop after "lumps at " leave out the offset,
    // which depends on the sizes of the packed lumps.
    const Case cases[] = {
        {"bad-magic", "Wad file gfx.wad doesn't have WAD2 id"},
        {"short-header", "Wad file gfx.wad doesn't have WAD2 id"},
        {"lump-count-negative", "Wad file gfx.wad has its directory outside the file (-1 lumps at "},
        {"lump-count-past-end", "Wad file gfx.wad has its directory outside the file (1004 lumps at "},
        {"dir-offset-past-end", "Wad file gfx.wad has its directory outside the file (4 lumps at "},
        {"dir-offset-negative", "Wad file gfx.wad has its directory outside the file (4 lumps at -32)"},
        {"truncated", "Wad file gfx.wad has its directory outside the file"},
        {"lump-past-end", "Wad file gfx.wad: lump \"disc\" lies outside the file"},
        {"lump-offset-negative", "Wad file gfx.wad: lump \"disc\" lies outside the file"},
        {"lump-size-negative", "Wad file gfx.wad: lump \"disc\" lies outside the file"},
        {"lump-overflow", "Wad file gfx.wad: lump \"disc\" lies outside the file"},
        {"picture-short", "Wad file gfx.wad: lump \"disc\" is too short for a picture"},
        {"picture-too-large", "Wad file gfx.wad: lump \"disc\" has a picture size its lump does not hold"},
        {"picture-size-negative", "Wad file gfx.wad: lump \"disc\" has a picture size its lump does not hold"},
        {"picture-size-overflow", "Wad file gfx.wad: lump \"disc\" has a picture size its lump does not hold"},
    };
    Start({"-dedicated"});
    for (const Case &c : cases) {
        MakeWad(c.damage);
        std::string message = FATAL_TEXT(W_LoadWadFile());
        // Searching backwards from position 0 can match only at the start, so this tests whether
        // the message begins with the expected text.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.damage << ": " << message;
        // A refused file leaves nothing loaded, neither its data nor a lump count.
        EXPECT_EQ(wad_base, nullptr) << c.damage;
        EXPECT_EQ(wad_lump_count, 0) << c.damage;
    }
    // The picture's name becomes "disc" and twelve x, which leaves no room for a closing zero. It
    // also shows that a good file loads after a row of refused ones.
    MakeWad("name-unterminated");  // a name of 16 characters is a whole name
    W_LoadWadFile();
    EXPECT_NE(W_FindLumpData("discxxxxxxxxxxxx"), nullptr);
}

TEST_F(WadTest, MissingFileStopsWithDirections) {
    // MakeWad is not called, so ul1 is there but holds no gfx.wad.
    Start({"-dedicated"});
    EXPECT_EQ(FATAL_TEXT(W_LoadWadFile()),
              "W_LoadWadFile: couldn't load gfx.wad\n\nGame data files are required to run; usually this means you "
              "need Brint shareware or registered version.\n\nIs Pell in the proper folder?\n\n(" +
                  base.path() + ")");
}

}  // namespace
