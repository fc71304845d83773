// Tests of the background music: where tracks are looked for, the volume, and what a disk device hears
#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_mixer.h>

#include <chrono>
#include <string>
#include <thread>

#include "disk_output.h"
#include "sound/music.h"
#include "sound_fixture.h"

namespace {

// Checks the music player against real mp3 files that each test encodes for itself. MakeTrack puts
// a tone where a test wants a track to be found, StartMusic then starts the engine with the game
// folder "mod", and the tests read the result from the player's own state, from SDL_mixer or from
// the raw file of a disk device. The engine state is global, so TearDown shuts the music down and
// puts bgmvolume back to 1 for the next test.
class MusicTest : public SoundTest {
protected:
    void TearDown() override {
        Music_Shutdown();
        bgmvolume.value = 1;
        SoundTest::TearDown();
    }
    // A two-second tone made by the WAV maker, encoded by lame as the track.
    void MakeTrack(const std::string &relative) {
        const std::string wav = base.file("tone.wav");
        MakeWavFile(wav, {"--rate", "44100", "--channels", "2", "--wave", "sine", "--freq", "441", "--amplitude",
                          "0.5", "--seconds", "2"});
        std::filesystem::create_directories(std::filesystem::path(base.file(relative)).parent_path());
        const ProcessResult result = RunProcess({"/usr/bin/lame", "--quiet", "-b", "128", wav, base.file(relative)}, {});
        ASSERT_EQ(result.status, 0) << result.err;
    }
    void StartMusic() {
        std::filesystem::create_directories(base.file("mod"));
        // With -nosound the sound module opens no output, so the music device is the only one at
        // work.
        StartSound({"-nosound", "-game", "mod"});
        Music_Init();
    }
};

TEST_F(MusicTest, TracksAreLookedForInTheGameFolderThenInTheBaseGame) {
    MakeTrack("mod/music/track02.mp3");
    MakeTrack("ul1/music/track02.mp3");
    MakeTrack("ul1/music/track03.mp3");
    StartMusic();
    ASSERT_EQ(music_opened, 1) << Mix_GetError();
    const struct {
        int track;
        std::string path;
    } cases[] = {
        {2, base.file("mod/music/track02.mp3")},
        {3, base.file("ul1/music/track03.mp3")},
        {258, base.file("mod/music/track02.mp3")},  // the number is taken as a byte
        {4, ""},
    };
    for (const auto &c : cases) {
        // Track 2 plays first, so the missing track 4 also proves that a failed lookup stops the
        // old music. For track 258 the low byte is 258 - 256 = 2, hence the same path as track 2.
        Music_PlayTrack(2, 1);  // something to stop first
        Music_PlayTrack(c.track, 1);
        EXPECT_EQ(std::string(Music_TrackPath()), c.path) << c.track << " " << Mix_GetError();
        EXPECT_EQ(Music_Playing(), c.path.empty() ? 0 : 1) << c.track << ": a missing track is silence";
    }
}

TEST_F(MusicTest, VolumeFollowsTheSetting) {
    // The setting runs from 0 to 3 over the mixer's 0 to 128, with fractions cut: 1 gives 128 / 3
    // = 42.67, so 42, and 1.5 gives 64.
    const struct {
        float setting;
        int volume;
    } cases[] = {{1, 42}, {3, 128}, {0, 0}, {1.5f, 64}};
    for (const auto &c : cases)
        EXPECT_EQ(Music_VolumeFor(c.setting), c.volume) << c.setting;
    MakeTrack("ul1/music/track05.mp3");
    StartMusic();
    Music_PlayTrack(5, 0);
    // An argument of -1 asks SDL_mixer for the volume without changing it.
    EXPECT_EQ(Mix_VolumeMusic(-1), 42);
    bgmvolume.value = 3;
    Music_ApplyVolume();
    EXPECT_EQ(Mix_VolumeMusic(-1), 128);
    Music_Pause();
    EXPECT_EQ(Mix_PausedMusic(), 1);
    Music_Resume();
    EXPECT_EQ(Mix_PausedMusic(), 0);
    Music_Stop();
    EXPECT_EQ(Music_Playing(), 0);
}

TEST_F(MusicTest, ATrackReachesTheDiskDevice) {
    MakeTrack("ul1/music/track02.mp3");
    const std::string out = base.file("music.raw");
    {
        DiskDevice device(out);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);  // the driver is chosen when audio starts
        StartMusic();
        ASSERT_EQ(music_opened, 1) << Mix_GetError();
        bgmvolume.value = 3;
        Music_PlayTrack(2, 0);
        ASSERT_EQ(Music_Playing(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        Music_Shutdown();
        // Closing audio inside the block ends the writing before the file is read below.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    const std::vector<int16_t> samples = ReadDiskSamples(out);
    ASSERT_GT(samples.size(), 2u * 4096);
    EXPECT_GT(DiskLevel(samples, 4096), 1000) << "the tone is heard";
}

}  // namespace
