// Tests of the mixer: clamping and scaling, 8- and 16-bit painting, loops and long blocks
#include <gtest/gtest.h>

#include <climits>

#include "sound_fixture.h"

namespace {

// Checks the arithmetic from a channel's volumes to the 16-bit output, first on single values
// given to S_ClampBlockStereo16, then on whole painted blocks. Place fills a channel by hand,
// which leaves out channel picking and spatialisation, so a test sets the exact volumes.
// S_PaintToTime takes an absolute frame and mixes from paint_time up to it, so a second call
// carries on where the first ended. MakeSound must come before Place, which loads the samples, and
// constant or ramp waves make the value of each output frame predictable.
TEST(SoundMixerClamp, ScalesAndClampsEachValue) {
    struct clamp_case {
        int value, volume, expected;
    };
    // The result is value x volume / 256, held to 16 bits: 1000 x 128 / 256 = 500. INT_MAX at
    // 65536 x 256 gives a product near 2 to the 55th, which needs 64-bit arithmetic before the
    // clamp.
    const clamp_case cases[] = {
        {40000, 256, 32767},  {-40000, 256, -32768}, {1000, 128, 500},         {-1000, 128, -500},
        {1000, 0, 0},         {32767, 256, 32767},   {INT_MAX, 256, 32767},     {INT_MIN, 256, -32768},
        {INT_MAX, 65536 * 256, 32767}, {INT_MIN, 65536 * 256, -32768}, {1, 256, 1},  {-1, 128, -1},  // the shift rounds down
    };
    for (const clamp_case &c : cases) {
        paint_frame in = {c.value, c.value};
        // No case expects 7, so an output that was never written fails the test.
        int16_t out[2] = {7, 7};
        S_ClampBlockStereo16(out, &in, 1, c.volume);
        EXPECT_EQ(out[0], c.expected) << c.value << " at " << c.volume;
        EXPECT_EQ(out[1], c.expected) << c.value << " at " << c.volume;
    }
}

// The simulated output at 22050 Hz, with the output volume at unity.
class SoundMixerTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        StartSound({"-simsound"});
        ASSERT_TRUE(sound_started);
        Cvar_Set("volume", "1");
    }
    // Puts the sound on dynamic channel i at these volumes, from the current paint time.
    static channel_slot &Place(int i, const char *name, int left, int right) {
        sfx_t *sound = S_FindName(name);
        const sfx_samples *samples = S_LoadSamples(sound);
        // An ASSERT may only stand in a function that returns void, so a failed load is recorded
        // and the channel gets an end equal to paint_time.
        EXPECT_NE(samples, nullptr) << name;
        channel_slot &channel = channels[NUM_AMBIENTS + i];
        // Clears what an earlier sound left, so that playing starts at position 0.
        channel = {};
        channel.sound = sound;
        channel.left_volume = left;
        channel.right_volume = right;
        channel.end = paint_time + (samples ? samples->length : 0);
        return channel;
    }
};

TEST_F(SoundMixerTest, EightBitVolumesAboveTheTableAreCut) {
    MakeSound("flat8.wav", {"--rate", "22050", "--bits", "8", "--wave", "const", "--value", "100", "--frames", "64"});
    channel_slot &channel = Place(0, "flat8.wav", 300, 255);
    S_PaintToTime(32);
    // The volume picks a table row in steps of 8: 255 / 8 is cut to 31, and 100 x 31 x 8 = 24800.
    // An uncut 300 would ask for row 37.
    EXPECT_EQ(OutputLeft(0), 100 * 31 * 8);
    EXPECT_EQ(OutputLeft(31), OutputRight(31));
    EXPECT_EQ(channel.left_volume, 255) << "kept at the cut";
    EXPECT_EQ(channel.position, 32);
}

TEST_F(SoundMixerTest, OutputVolumeScales) {
    MakeSound("flat16.wav", {"--rate", "22050", "--wave", "const", "--value", "1000", "--frames", "64"});
    Place(0, "flat16.wav", 256, 128);
    S_PaintToTime(16);
    EXPECT_EQ(OutputLeft(0), 1000);
    EXPECT_EQ(OutputRight(0), 500);
    Cvar_Set("volume", "0.5");
    // The new volume applies from this paint on: frames 0 to 15 are already written at 1, and
    // frames 16 to 31 come out at half.
    S_PaintToTime(32);
    EXPECT_EQ(OutputLeft(16), 500);
    EXPECT_EQ(OutputRight(16), 250);
}

TEST_F(SoundMixerTest, LoopContinuesInsideTheBlock) {
    // A cue without a marked length loops from the cue to the end of the data.
    MakeSound("loop.wav", {"--rate", "22050", "--wave", "ramp", "--frames", "100", "--loop", "50"});
    channel_slot &channel = Place(0, "loop.wav", 256, 256);
    S_PaintToTime(300);
    for (int frame = 0; frame < 300; frame++) {
        // Frames 100 to 149 repeat samples 50 to 99, and frame 150 is sample 50 again.
        const int expected = frame < 100 ? frame : 50 + (frame - 100) % 50;
        ASSERT_EQ(OutputLeft(frame), expected) << frame;
    }
    EXPECT_EQ(channel.sound, S_FindName("loop.wav")) << "still playing";
    // The first end is 100 and each round adds 50, so it is reached at 300 too. The loop restarts
    // there at once, which leaves position 50 and an end of 300 + 50.
    EXPECT_EQ(channel.end, 350);
    EXPECT_EQ(channel.position, 50);
}

TEST_F(SoundMixerTest, SoundWithoutLoopLeavesItsChannel) {
    MakeSound("short.wav", {"--rate", "22050", "--wave", "const", "--value", "9", "--frames", "40"});
    channel_slot &channel = Place(0, "short.wav", 256, 256);
    // The sound ends at frame 40, inside the block, so the rest of the block must be silent.
    S_PaintToTime(100);
    EXPECT_EQ(OutputLeft(39), 9);
    EXPECT_EQ(OutputLeft(40), 0);
    EXPECT_EQ(channel.sound, nullptr);
}

TEST_F(SoundMixerTest, LongBlocksArePaintedInPasses) {
    MakeSound("ramp.wav", {"--rate", "22050", "--wave", "ramp", "--frames", "6000"});
    Place(0, "ramp.wav", 256, 256);
    S_PaintToTime(5000);
    EXPECT_EQ(paint_time, 5000);
    // Each frame of the ramp has its own value, so a frame lost, repeated or mixed twice where two
    // passes meet shows up at its number.
    for (int frame = 0; frame < 5000; frame++)
        ASSERT_EQ(OutputLeft(frame), frame) << frame;
}

TEST_F(SoundMixerTest, LoudSumsSaturate) {
    // Merged static sounds may carry volumes far above 255; the sums must not wrap.
    MakeSound("loud.wav", {"--rate", "22050", "--wave", "const", "--value", "32767", "--frames", "64"});
    // After the shift by 8 each channel adds 32767 x 4096 = 134213632, so in 32 bits the sum would
    // pass INT_MAX at the 17th of the hundred.
    for (int i = 0; i < 100; i++)
        Place(i, "loud.wav", 1 << 20, 1 << 20);
    S_PaintToTime(64);
    EXPECT_EQ(OutputLeft(10), 32767);
    // A negative volume turns the sum round to reach the lower limit. The first hundred sounds
    // ended at frame 64, so they are placed again.
    Cvar_Set("volume", "-1");
    for (int i = 0; i < 100; i++)
        Place(i, "loud.wav", 1 << 20, 1 << 20);
    S_PaintToTime(128);
    EXPECT_EQ(OutputLeft(70), -32768);
}

TEST_F(SoundMixerTest, MuteWritesSilenceWhileChannelsAdvance) {
    MakeSound("flat16.wav", {"--rate", "22050", "--wave", "const", "--value", "1000", "--frames", "400", "--loop", "0"});
    channel_slot &channel = Place(0, "flat16.wav", 256, 256);
    S_ToggleMute();
    S_PaintToTime(100);
    EXPECT_EQ(OutputLeft(50), 0);
    EXPECT_EQ(channel.position, 100);
    // The sound comes back at position 100, where it would be without the mute.
    S_ToggleMute();
    S_PaintToTime(200);
    EXPECT_EQ(OutputLeft(150), 1000);
    EXPECT_EQ(channel.position, 200);
}

TEST_F(SoundMixerTest, MixAheadFollowsTheDevicePosition) {
    MakeSound("flat16.wav", {"--rate", "22050", "--wave", "const", "--value", "1000", "--frames", "400", "--loop", "0"});
    Place(0, "flat16.wav", 256, 256);
    S_MixAhead();
    // _snd_mixahead 0.1 s ahead of the device.
    EXPECT_EQ(paint_time, 2205);
    // sample_position counts left and right samples separately, hence two for each frame.
    shm->sample_position = 10000 * 2;  // as if the device had played on
    S_MixAhead();
    EXPECT_EQ(sound_time, 10000);
    // Painting had stopped at 2205, behind the device, so it starts again at 10000 and goes 2205
    // frames on from there.
    EXPECT_EQ(paint_time, 10000 + 2205) << "what was not painted in time is skipped";
}

}  // namespace
