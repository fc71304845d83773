// Tests of the sound output: opening the device, the simulated output and what reaches a disk device
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "disk_output.h"
#include "engine/cache.h"
#include "sound_fixture.h"

namespace {

using SoundOutputTest = SoundTest;

// Checks the sound output from the choice of sample rate to the samples a device receives. The
// tests use three kinds of output: the simulated one, which nothing advances; an ordinary SDL
// device, whose callback some tests also call by hand; and SDL's disk driver, whose raw file is
// measured afterwards. The callback runs on SDL's thread while the main thread mixes ahead, so
// tests that read or set the shared position or channels hold sound_lock. SDL picks its driver
// when audio starts, so the environment has to be set before StartSound.
struct rate_case {
    std::vector<const char *> switches;
    const char *config;  // config.cfg text, or null
    const char *line;
};

TEST_F(SoundOutputTest, StartupPicksTheRate) {
    // A rate that is not accepted, such as 12345, 8000 or 22050x, falls back to 11025, as does a
    // switch without a value. The switch wins over config.cfg, and -simsound fixes the rate at
    // 22050 whatever -sndspeed says.
    const rate_case cases[] = {
        {{}, nullptr, "Audio: 16 bit, stereo, 11025 Hz"},
        {{"-sndspeed", "22050"}, nullptr, "Audio: 16 bit, stereo, 22050 Hz"},
        {{"-sndspeed", "44100"}, nullptr, "Audio: 16 bit, stereo, 44100 Hz"},
        {{"-sndspeed", "12345"}, nullptr, "Audio: 16 bit, stereo, 11025 Hz"},
        {{"-sndspeed", "22050x"}, nullptr, "Audio: 16 bit, stereo, 11025 Hz"},
        {{"-sndspeed"}, nullptr, "Audio: 16 bit, stereo, 11025 Hz"},
        {{}, "// Pell\nsndspeed \"22050\"\n", "Audio: 16 bit, stereo, 22050 Hz"},
        {{}, "// Pell\nsndspeed \"8000\"\n", "Audio: 16 bit, stereo, 11025 Hz"},
        {{"-sndspeed", "44100"}, "// Pell\nsndspeed \"22050\"\n", "Audio: 16 bit, stereo, 44100 Hz"},
        {{"-simsound"}, nullptr, "Audio: 16 bit, stereo, 22050 Hz"},
        {{"-simsound", "-sndspeed", "44100"}, nullptr, "Audio: 16 bit, stereo, 22050 Hz"},
    };
    for (const rate_case &c : cases) {
        SCOPED_TRACE(c.line + std::string(" from ") + (c.switches.empty() ? "" : c.switches[0]));
        // The file left by the previous case would otherwise set the rate of this one.
        std::filesystem::remove(base.file("ul1/config.cfg"));
        if (c.config)
            WriteWholeFile(base.file("ul1/config.cfg"), c.config);
        std::vector<const char *> arguments = {"-basedir", base.path().c_str()};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        SetArguments(arguments);
        // The engine is started by hand here, because each case needs a fresh state with its own
        // switches. Memory comes first and S_Init last, after COM_Init has set up the game
        // folders. Nothing here runs config.cfg as a script, so the rate in it has to be picked up
        // by the start-up calls themselves.
        ResetEngineState();
        Memory_Init();
        TestConsole_Clear();
        host_initialized = 0;
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        COM_Init();
        S_Init();
        EXPECT_NE(TestConsole_Text().find(c.line), std::string::npos) << TestConsole_Text();
        EXPECT_TRUE(sound_started);
        EXPECT_EQ(shm->speed, sound_sample_rate);
    }
}

TEST_F(SoundOutputTest, SimulatedOutputOpensNoDevice) {
    StartSound({"-simsound"});
    ASSERT_TRUE(sound_started);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_EQ(shm->samples, 32768);
    EXPECT_EQ(shm->speed, 22050);
    EXPECT_NE(TestConsole_Text().find("Sound sampling rate: 22050"), std::string::npos);
    MakeSound("tone.wav", {});
    RunCommands("play tone");
    // Playing a sound and running frames must not move the position: no callback exists to count
    // it up.
    for (int i = 0; i < 5; i++)
        Frame();
    EXPECT_EQ(S_OutputPosition(), 0) << "nothing advances a simulated device";
}

TEST_F(SoundOutputTest, FailedOpenLeavesTheGameSilent) {
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    StartSound({});
    const std::string text = TestConsole_Text();
    EXPECT_NE(text.find("Couldn't open SDL audio: "), std::string::npos) << text;
    EXPECT_NE(text.find("S_Startup: SNDDMA_Init failed."), std::string::npos) << text;
    EXPECT_FALSE(sound_started);
    EXPECT_EQ(shm, nullptr);
    MakeSound("tone.wav", {});
    EXPECT_EQ(RunCommands("play tone; soundinfo"), "sound system not started\n");
    // With shm null, these two calls pass simply by returning.
    Frame();
    S_LocalSound("tone.wav");
}

TEST_F(SoundOutputTest, NoSoundSwitchRegistersNothing) {
    StartSound({"-nosound"});
    EXPECT_FALSE(Cmd_IsCommand("play"));
    EXPECT_EQ(Cvar_Lookup("volume"), nullptr);
    EXPECT_FALSE(sound_started);
}

TEST_F(SoundOutputTest, CallbackCountsStereoFrames) {
    StartSound({});
    ASSERT_TRUE(sound_started);
    static uint8_t stream[2048];  // outlives the device, which may hold on to it
    {
        // Also keeps the device's own callback from moving the position between the two readings.
        sound_lock lock;  // as SDL holds it around its own calls
        const int before = S_OutputPosition();
        S_AudioCallback(nullptr, stream, sizeof(stream));
        // A stereo frame of 16-bit samples takes 4 bytes, so 2048 bytes are 512 frames.
        EXPECT_EQ(S_OutputPosition() - before, 512);
        // SDL plays the stream outside the lock: the main thread must not paint into it.
        std::memset(stream, 0x55, sizeof(stream));
        S_MixAhead();
        S_SilenceOutput();
        EXPECT_EQ(stream[0], 0x55);
        EXPECT_EQ(stream[sizeof(stream) - 1], 0x55);
    }
    // The block above has released the lock by now: closing the device waits for SDL's thread,
    // which may need it to finish a callback.
    S_Shutdown();
    EXPECT_EQ(shm, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST_F(SoundOutputTest, ClocksRestartWhenThePositionWraps) {
    StartSound({});
    ASSERT_TRUE(sound_started);
    static uint8_t stream[2048];
    sound_lock lock;
    // Starts 0x300 frames short of 2^31. The first callback of 0x200 frames reaches 0x7FFFFF00,
    // and the second would reach 0x80000100, which no longer fits a signed int, so the position
    // drops its top bit and becomes 0x100.
    shm->sample_position = paint_time = 0x7FFFFD00;
    S_AudioCallback(nullptr, stream, sizeof(stream));
    S_MixAhead();
    S_AudioCallback(nullptr, stream, sizeof(stream));
    EXPECT_EQ(S_OutputPosition(), 0x100) << "wrapped, never overflowed";
    S_MixAhead();
    EXPECT_EQ(paint_time, 512);
    EXPECT_EQ(total_channels, FIRST_STATIC_CHANNEL) << "the channels were reset";
    // The position goes from 256 to 768, and paint_time follows it there from its restart value of
    // 512.
    S_AudioCallback(nullptr, stream, sizeof(stream));
    EXPECT_EQ(paint_time, S_OutputPosition()) << "painting resumed";
}

TEST_F(SoundOutputTest, SamplesMayLeaveTheCacheWhileTheDevicePlays) {
    StartSound({});
    ASSERT_TRUE(sound_started);
    // The sound lasts only 0.2 s and the loop below at least as long, so it has to repeat for its
    // channel to stay in use.
    MakeSound("hum.wav", {"--seconds", "0.2", "--loop", "0"});
    RunCommands("play hum");
    // The entry outlives a flush; only its samples leave the cache, so this pointer serves for the
    // whole test.
    sfx_t *hum = S_FindName("hum.wav");
    for (int i = 0; i < 20; i++) {
        Cache_Flush_f();  // the callback may be reading the samples right now
        EXPECT_EQ(S_CachedSamples(hum), nullptr);
        Frame(0.01);  // loads them again for the callback
        EXPECT_NE(S_CachedSamples(hum), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Gone from the disk as well: refused once, and the channel is given up.
    std::filesystem::remove(base.file("ul1/sound/hum.wav"));
    Cache_Flush_f();
    TestConsole_Clear();
    Frame(0.01);
    // The second frame would repeat the message if the channel still asked for its samples.
    Frame(0.01);
    const std::string text = TestConsole_Text();
    const size_t first = text.find("Couldn't load sound/hum.wav\n");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Couldn't load", first + 1), std::string::npos) << text;
}

TEST_F(SoundOutputTest, SoundInfoDescribesTheOutput) {
    StartSound({"-simsound"});
    const std::string text = RunCommands("soundinfo");
    // Numbers are padded to five places, and the leading spaces are part of the match.
    for (const char *line : {"16 bit, stereo, 22050 Hz\n", "32768 samples\n", "    0 samplepos\n",
                             "   16 samplebits\n", "    1 submission_chunk\n", "22050 speed\n",
                             "  132 total_channels\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
}

class SoundDiskTest : public SoundTest {
protected:
    // Plays the tone on the disk device for about half a second and gives what it wrote.
    std::vector<int16_t> PlayToDisk(const std::string &commands) {
        const std::string path = base.file("out.raw");
        DiskDevice device(path);
        // A test may call this several times, so each run starts from a fresh engine.
        ResetEngineState();
        Memory_Init();
        StartSound({});
        EXPECT_TRUE(sound_started);
        // An ASSERT cannot be used in a function that returns a value, hence the separate check
        // and return.
        if (!sound_started)
            return {};
        RunCommands(commands);
        for (int i = 0; i < 45; i++) {
            Frame(0.01);
            S_MixBetweenFrames();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The device must be closed before the file is read, or its end could be missing.
        S_Shutdown();
        return ReadDiskSamples(path);
    }
};

TEST_F(SoundDiskTest, LevelFollowsVolume) {
    MakeSound("tone.wav", {"--wave", "sine", "--freq", "441", "--amplitude", "0.5", "--seconds", "1"});
    for (double volume : {1.0, 0.7, 0.25}) {
        SCOPED_TRACE(volume);
        const std::vector<int16_t> samples = PlayToDisk("volume " + std::to_string(volume) + "\nplay tone\n");
        ASSERT_GT(samples.size(), 2u * 3000);
        // The root mean square of a sine is its peak divided by the square root of 2: at volume 1
        // that is 16383.5 / 1.414, about 11585, and at 0.25 about 2896. The check below allows 1
        // dB, roughly 12 percent, either way.
        const double expected = 0.5 * 32767 * volume / std::sqrt(2.0);
        const double level = DiskLevel(samples, 3000);
        EXPECT_NEAR(20 * std::log10(level / expected), 0, 1.0) << level << " for " << expected;
    }
}

TEST_F(SoundDiskTest, ZeroVolumeAndMuteWriteSilence) {
    MakeSound("tone.wav", {"--wave", "sine", "--amplitude", "0.5", "--seconds", "1"});
    std::vector<int16_t> samples = PlayToDisk("volume 0\nplay tone\n");
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(DiskLevel(samples, samples.size()), 0);
    // PlayToDisk left the engine shut down, so the mute half of the test starts it anew.
    ResetEngineState();
    Memory_Init();

    const std::string path = base.file("out.raw");
    // Real time here: the muted channel must still be playing when the test looks at it.
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", path.c_str());
    StartSound({});
    ASSERT_TRUE(sound_started);
    TestConsole_Clear();
    S_ToggleMute();
    EXPECT_EQ(TestConsole_Text(), "Mute: ON  --- ALT-M to Toggle\n");
    RunCommands("play tone");
    for (int i = 0; i < 30; i++) {
        Frame(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int position = 0;
    {
        sound_lock lock;
        // The play command takes one of the channels between the ambient and the static ones;
        // which one does not matter here.
        for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++)
            if (channels[i].sound)
                position = channels[i].position;
    }
    EXPECT_GT(position, 1000) << "the muted channel keeps advancing";
    S_Shutdown();
    TestConsole_Clear();
    // The mute setting outlives S_Shutdown, so it is switched back here, or later tests in the
    // same process would be silent.
    S_ToggleMute();
    EXPECT_EQ(TestConsole_Text(), "Mute: OFF --- ALT-M to Toggle\n");
    samples = ReadDiskSamples(path);
    ASSERT_GT(samples.size(), 2000u);
    size_t loud = 0;
    for (int16_t s : samples)
        loud += s != 0;
    EXPECT_EQ(loud, 0u);
}

}  // namespace
