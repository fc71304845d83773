// Tests of the Osmund support over a stand-in module library: loading it, the module player and shutdown
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>

#include "engine/cmdline.h"
#include "engine/memory.h"
#include "sound/osmund.h"
#include "sound_fixture.h"
#include "tests/engine/memory_fixture.h"

namespace {

const std::string kStandIns = MODULE_STANDIN_DIR;
// Both paths are built from kStandIns, so they must stay below it: strings at this level in one
// file are constructed in the order they are written.
const std::string kWhole = kStandIns + "/whole/libfmod-3.73.so";
const std::string kPartial = kStandIns + "/partial/libfmod-3.73.so";

class OsmundTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        WriteWholeFile(base.file("osmund/maps/osm1m4.bsp"), "map");
        WriteWholeFile(base.file("osmund/music/song.mod"), "SONG and its patterns");
        WriteWholeFile(base.file("osmund/music/noise.mod"), "not a song");
        // The test's own handle keeps the stand-in, and its log, past the engine's dlclose.
        standin = dlopen(kWhole.c_str(), RTLD_NOW);
        ASSERT_NE(standin, nullptr) << dlerror();
        calls = reinterpret_cast<const char *(*)()>(dlsym(standin, "StandIn_Calls"));
        reset = reinterpret_cast<void (*)()>(dlsym(standin, "StandIn_Reset"));
        // The log lives in the library, not in the fixture, so each test begins by emptying it.
        reset();
        StartSound({"-game", "osmund"});
        game_kind = 4;
        osm_library_name = kWhole.c_str();
    }
    // Runs even when SetUp stopped at a failed assertion, so standin may still be null here. The
    // song is freed before the library goes, and the test's own handle is closed after the engine
    // has let go of its one.
    void TearDown() override {
        Osm_FreeMod();
        Osm_Shutdown();
        osm_library_name = "libfmod-3.73.so";
        game_kind = 0;
        if (standin)
            dlclose(standin);
        SoundTest::TearDown();
    }
    // Clears the console first, so the returned text belongs to this one call. That lets a test
    // call it twice and look at the second answer alone.
    std::string Init() {
        TestConsole_Clear();
        Osm_Init();
        return TestConsole_Text();
    }
    void *standin = nullptr;
    const char *(*calls)() = nullptr;
    void (*reset)() = nullptr;
};

struct LibraryCase {
    const char *name;
    std::string library;
    const char *message;
    int loaded;
};

// A library with one entry point short is treated like a missing one: osm_fmod_loaded stays 0, no
// call is logged and playmod starts nothing. The support itself is active in all three cases,
// since osm_active does not depend on the library.
TEST_F(OsmundTest, TheLibraryCountsOnlyWithAllItsEntryPoints) {
    const LibraryCase cases[] = {
        {"Missing", kStandIns + "/none/libfmod-3.73.so", "FMOD module not found ( osmund/fmod.dll )", 0},
        {"OneEntryPointShort", kPartial, "FMOD module not initialized", 0},
        {"Whole", kWhole, "FMOD module initialized", 1},
    };
    for (const LibraryCase &c : cases) {
        osm_library_name = c.library.c_str();
        reset();
        const std::string text = Init();
        EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(osm_fmod_loaded, c.loaded) << c.name;
        EXPECT_EQ(osm_active, 1) << c.name;
        EXPECT_EQ(std::string(calls()), c.loaded ? "FSOUND_Init 11025 32 0;" : "") << c.name;
        TestConsole_Clear();
        Cbuf_AddText("playmod music/song.mod\n");
        Cbuf_Run();
        EXPECT_EQ(osm_mod_playing, c.loaded) << c.name;
        if (!c.loaded) {
            EXPECT_EQ(TestConsole_Text(), "") << c.name << ": without the library playmod is silent";
        }
        // Each round must end shut down, or the next Init would be refused as recursive.
        Osm_FreeMod();
        Osm_Shutdown();
        EXPECT_EQ(osm_active, 0) << c.name;
    }
}

TEST_F(OsmundTest, ASecondInitIsRefusedAndShutdownRemovesTheCommands) {
    Init();
    EXPECT_NE(Init().find("Recursive Osmund Init!"), std::string::npos);
    EXPECT_TRUE(Cmd_IsCommand("playmod"));
    EXPECT_TRUE(Cmd_IsCommand("gl_fogenable"));
    EXPECT_NE(Cvar_Lookup("osmx19"), nullptr);
    TestConsole_Clear();
    Osm_Shutdown();
    EXPECT_NE(TestConsole_Text().find("FMOD Shutdown."), std::string::npos);
    EXPECT_FALSE(Cmd_IsCommand("playmod"));
    EXPECT_EQ(Cvar_Lookup("osmx00"), nullptr);
}

TEST_F(OsmundTest, WithoutItsMapTheGameFolderIsRefused) {
    // SetUp wrote this map, and its absence alone makes Osm_Init give up, although -game names the
    // right folder.
    std::filesystem::remove(base.file("osmund/maps/osm1m4.bsp"));
    CatchSystemError guard;
    EXPECT_EQ(FATAL_TEXT(Osm_Init()), "You must specify the Osmund game directory in -game!");
}

TEST_F(OsmundTest, PlaymodReportsItsFailures) {
    Init();
    // The file none.mod does not exist, so opening it fails; noise.mod exists but holds no song,
    // so the failure comes later, when its contents are loaded.
    const struct {
        const char *line, *shown;
    } cases[] = {
        {"playmod ab", "Usage: ab <filename.ext>\n"},
        {"playmod music/none.mod", "ERROR: Couldn't open music/none.mod\n"},
        {"playmod music/noise.mod", "Unknown file format\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RunCommands(std::string(c.line) + "\n"), c.shown) << c.line;
        EXPECT_EQ(osm_mod_playing, 0) << c.line;
    }
}

struct VolumeCase {
    float volume, bgmvolume;
    int expected;
};

// The product of the two settings is scaled by 255 and cut to a whole number, then held between 0
// and 256: 0.5 x 1 gives 127.5, so 127, while 2 x 1 would be 510 and becomes 256. A negative
// product gives 0.
TEST_F(OsmundTest, VolumeMapsTheProductOfBothSettings) {
    const VolumeCase cases[] = {{1, 1, 255}, {2, 1, 256}, {0.5f, 1, 127}, {1, 0, 0}, {-1, 1, 0}, {1, 3, 256}};
    for (const VolumeCase &c : cases)
        EXPECT_EQ(Osm_VolumeFor(c.volume, c.bgmvolume), c.expected) << c.volume << " x " << c.bgmvolume;
}

TEST_F(OsmundTest, AVolumeChangePausesSetsAndUnpauses) {
    Init();
    s_volume.value = 1;
    bgmvolume.value = 1;
    reset();
    RunCommands("playmod music/song.mod\n");
    // The 21 is the length of the text SetUp wrote to song.mod. The volume is set before
    // FMUSIC_PlaySong, so the song never starts at another level.
    EXPECT_EQ(std::string(calls()),
              "FMUSIC_LoadSongEx 0 21 0x8000;FMUSIC_SetPaused 1;FMUSIC_SetMasterVolume 255;FMUSIC_SetPaused 0;"
              "FMUSIC_PlaySong;");
    reset();
    Osm_UpdateModVolume(0);
    EXPECT_EQ(std::string(calls()), "") << "unchanged settings call nothing";
    bgmvolume.value = 0.5f;
    Osm_UpdateModVolume(0);
    EXPECT_EQ(std::string(calls()), "FMUSIC_SetPaused 1;FMUSIC_SetMasterVolume 127;FMUSIC_SetPaused 0;");
    reset();
    Osm_PauseMod();
    Osm_ResumeMod();
    RunCommands("stopmod\n");
    // The song is gone after stopmod, so this pause must add nothing: the expected log ends with
    // FMUSIC_FreeSong.
    Osm_PauseMod();
    EXPECT_EQ(std::string(calls()), "FMUSIC_SetPaused 1;FMUSIC_SetPaused 0;FMUSIC_FreeSong;");
}

TEST_F(OsmundTest, NoSongIsUsedAfterTheLibraryIsUnloaded) {
    Init();
    RunCommands("playmod music/song.mod\n");
    ASSERT_EQ(osm_mod_playing, 1);
    reset();
    Osm_Shutdown();
    EXPECT_EQ(std::string(calls()), "FMUSIC_FreeSong;FSOUND_Close;");
    // A changed setting gives Osm_UpdateModVolume a reason to call the library, which makes the
    // unchanged log below mean something.
    bgmvolume.value = 0.25f;
    Osm_UpdateModVolume(1);
    Osm_PauseMod();
    Osm_ResumeMod();
    Osm_FreeMod();  // the disconnect after a game-folder switch
    EXPECT_EQ(std::string(calls()), "FMUSIC_FreeSong;FSOUND_Close;");
    EXPECT_EQ(osm_mod_playing, 0);
}

}  // namespace

namespace {

// Run by its own CTest entry with the stand-in's folder on the library path: the library is found
// by its plain name, as on a player's machine.
class OsmundLibraryPath : public OsmundTest {};

TEST_F(OsmundLibraryPath, ThePlainNameIsFoundOnTheLibraryPath) {
    // The loader reads LD_LIBRARY_PATH when the program starts, so the test cannot set it for
    // itself and is skipped in an ordinary run.
    if (!std::getenv("PELL_MODULE_ON_PATH"))
        GTEST_SKIP() << "needs the stand-in's folder on LD_LIBRARY_PATH (its own CTest entry)";
    // Replaces the full path that SetUp chose, so that the loader has to search for the file.
    osm_library_name = "libfmod-3.73.so";
    EXPECT_NE(Init().find("FMOD module initialized"), std::string::npos);
    EXPECT_EQ(std::string(calls()), "FSOUND_Init 11025 32 0;") << "the library the test holds is the one loaded";
}

}  // namespace
