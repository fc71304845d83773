// Tests of sound in the whole program: the sample game started with its sounds, heard on a disk device
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disk_output.h"
#include "tests/support/sample_run.h"
#include "tests/support/support.h"

namespace {

// A copy of the sample game, so that its log and configuration are this test's own.
class SoundProgramTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
        ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
        std::filesystem::copy(sample, game.path(), std::filesystem::copy_options::recursive);
        std::filesystem::remove(game.file("ul1/config.cfg"));
        std::filesystem::remove(game.file("ul1/bconsole.log"));
    }
    // A plain start opens its window on the X server the tests run under; the graphics driver's
    // own leak at exit is not the engine's (the video tests look for the engine's).
    ProcessResult Run(std::vector<std::string> arguments, const std::vector<std::string> &audio) {
        EXPECT_NE(getenv("DISPLAY"), nullptr) << "these tests need the X server that make test starts";
        arguments.insert(arguments.begin(), {PELL_EXE, "-basedir", game.path(), "-window", "-width", "320", "-height", "240"});
        std::vector<std::string> env = {"LSAN_OPTIONS=detect_leaks=0"};
        env.insert(env.end(), audio.begin(), audio.end());
        return RunProcess(arguments, env, 60);
    }
    std::string Log() { return ReadWholeFile(game.file("ul1/bconsole.log")); }
    TempDir game;
};

TEST_F(SoundProgramTest, StartupReportsTheOutput) {
    struct start_case {
        std::vector<std::string> switches;
        const char *driver;
        std::vector<const char *> lines;
    };
    const start_case cases[] = {
        {{}, "dummy", {"Audio: 16 bit, stereo, 11025 Hz\n"}},
        {{"-sndspeed", "12345"}, "dummy", {"Audio: 16 bit, stereo, 11025 Hz\n"}},
        {{"-sndspeed", "44100"}, "dummy", {"Audio: 16 bit, stereo, 44100 Hz\n"}},
        {{"-simsound"}, "no-such-driver", {"Audio: 16 bit, stereo, 22050 Hz\n"}},
        {{}, "no-such-driver", {"Couldn't open SDL audio: ", "S_Startup: SNDDMA_Init failed.\n"}},
    };
    for (const start_case &c : cases) {
        std::vector<std::string> arguments = c.switches;
        arguments.insert(arguments.end(), {"+play", "misc/trigger", "+quit"});
        ProcessResult result = Run(arguments, {std::string("SDL_AUDIODRIVER=") + c.driver});
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string log = Log();
        for (const char *line : c.lines)
            EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
    }
}

TEST_F(SoundProgramTest, PlayIsHeardAtTheVolume) {
    const std::string raw = game.file("out.raw");
    // The command line is too short for the waits: the game's own autoexec.cfg runs them.
    std::string script = "volume 0.5\nplay misc/trigger\n";
    // About 4 s of frames before the quit: the disk device mixes the whole sound in a few
    // milliseconds of its own thread, which a loaded machine may not run for a good part of a second.
    for (int i = 0; i < 300; i++)
        script += "wait\n";
    WriteWholeFile(game.file("ul1/autoexec.cfg"), script + "quit\n");
    // On a loaded machine under the sanitizer the disk device's thread has twice written only two
    // or three of the sound's buffers before the quit. A second run tells such a stall from a
    // sound cut short, which fails both.
    size_t count = 0;
    double level = 0;
    for (int attempt = 0; attempt < 2 && count < 2000; attempt++) {
        std::filesystem::remove(raw);
        ProcessResult result = Run({}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw, "SDL_DISKAUDIODELAY=1"});
        ASSERT_EQ(result.status, 0) << result.err;
        level = DiskLevel(ReadDiskSamples(raw), 2000, &count);
    }
    ASSERT_EQ(count, 2000u) << "the trigger sound is 0.3 s of the sample game's own tone";
    const double expected = 0.5 * 32767 * 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(20 * std::log10(level / expected), 0, 1.0);
}

// The start map names track 2, which the sample game ships as its music: with the game's sound
// off, the music device alone writes the tune; without the track it stays silent. With -nosound
// the sound module's settings are not registered, so the music volume is the one the user set.
TEST_F(SoundProgramTest, TheStartMapPlaysTheSampleGamesMusic) {
    std::string script = "bgmvolume 1\nmap start\n";
    for (int i = 0; i < 60; i++)
        script += "wait\n";
    WriteWholeFile(game.file("ul1/autoexec.cfg"), script + "quit\n");
    for (const bool shipped : {true, false}) {
        SCOPED_TRACE(shipped ? "with the track" : "without it");
        if (!shipped)
            std::filesystem::remove(game.file("ul1/music/track02.mp3"));
        else
            ASSERT_TRUE(std::filesystem::exists(game.file("ul1/music/track02.mp3"))) << "the sample build needs lame";
        const std::string raw = game.file(shipped ? "music.raw" : "silence.raw");
        ProcessResult result = Run({"-nosound"}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw, "SDL_DISKAUDIODELAY=1"});
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(Log().find("Host_Error"), std::string::npos) << Log();
        const double level = DiskLevel(ReadDiskSamples(raw), 8192);
        if (shipped)
            EXPECT_GT(level, 300) << "the tune at a music volume of 1";
        else
            EXPECT_EQ(level, 0);
    }
}

// A noise maker 200 units to the right of the player's start: impulse 100 makes it play the
// trigger sound, once, as the game logic below has it.
const char *const kNoiseMaker = R"(
builtin 14 spawn()
builtin 2 setorigin(entity e, vector o)
global entity noise_maker

function MakeNoiseMaker()
    call spawn
    store_ent result, noise_maker
    call setorigin, noise_maker, '384 488 40'
end

function ImpulseNoise()
    local float wanted
    local pointer at
    indirect_f self, .impulse, wanted
    eq_f wanted, 100, wanted
    ifnot wanted, done
    address self, .impulse, at
    storep_f 0, at
    call sound, noise_maker, 0, TRIGGER_SOUND, 1, 1
done:
end
)";

// Root mean square of each channel over the frames that are not silent, and the right channel's
// peak. On a loaded machine the mixer may fall behind the device and lose part of the sound's quiet
// tail, which raises the mean of what is left; the peak, at the sound's start, does not move.
struct stereo_level {
    double left = 0, right = 0;
    int right_peak = 0;
};
stereo_level ChannelLevels(const std::vector<int16_t> &samples) {
    double sums[2] = {0, 0};
    size_t count = 0;
    int peak = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        if (samples[i] == 0 && samples[i + 1] == 0)
            continue;
        sums[0] += static_cast<double>(samples[i]) * samples[i];
        sums[1] += static_cast<double>(samples[i + 1]) * samples[i + 1];
        peak = std::max(peak, std::abs(static_cast<int>(samples[i + 1])));
        count++;
    }
    if (count == 0)
        return {};
    return {std::sqrt(sums[0] / static_cast<double>(count)), std::sqrt(sums[1] / static_cast<double>(count)), peak};
}

// The listener is where the player stands and faces: the start faces west, so the noise maker on
// the north side is on the right, and after a walk to the left (south) it is further away.
TEST_F(SoundProgramTest, AnEntitySoundIsPannedToItsSideAndFadesWithTheListenersDistance) {
    // An X server of its own: on the shared one another test's window may take the focus, which
    // lets go of the held move, and the walk away would not happen.
    PrivateXServer x_server;
    ASSERT_TRUE(x_server.ready());
    ChangeSampleProgs(game.path(),
                      {{"world.pas", "    store_v '0 0 0', start_angles\n", "    store_v '0 0 0', start_angles\n    call MakeNoiseMaker\n"},
                       {"client.pas", "function PlayerPreThink()\n    local float held\n    local pointer at\n",
                        "function PlayerPreThink()\n    local float held\n    local pointer at\n    call ImpulseNoise\n"}},
                      kNoiseMaker);
    stereo_level heard[2];
    for (const bool walked : {false, true}) {
        SCOPED_TRACE(walked ? "after a walk away" : "at the start");
        std::string script = "ambient_level 0\nbgmvolume 0\nvolume 1\nmap start\n";  // the noise maker alone
        for (int i = 0; i < 60; i++)
            script += "wait\n";
        if (walked) {
            script += "+moveleft\n";
            for (int i = 0; i < 60; i++)
                script += "wait\n";
            script += "-moveleft\n";
            for (int i = 0; i < 20; i++)
                script += "wait\n";
        }
        script += "impulse 100\n";
        for (int i = 0; i < 300; i++)
            script += "wait\n";
        WriteWholeFile(game.file("ul1/autoexec.cfg"), script + "quit\n");
        const std::string raw = game.file(walked ? "walked.raw" : "start.raw");
        ProcessResult result = Run({}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw, "SDL_DISKAUDIODELAY=1"});
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(Log().find("Host_Error"), std::string::npos) << Log();
        heard[walked] = ChannelLevels(ReadDiskSamples(raw));
        ASSERT_GT(heard[walked].right, 100) << "the noise maker is heard";
        EXPECT_GT(heard[walked].right, 2 * heard[walked].left) << "it is on the right";
    }
    EXPECT_LT(heard[1].right_peak, 0.8 * heard[0].right_peak) << "further away, quieter";
}

}  // namespace
