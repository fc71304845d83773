// Tests of WAV loading: resampling to the output rate, loop points, refused and damaged files
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sound_fixture.h"

namespace {

// Checks what the sound module makes of WAV files that each test generates on the spot. Most tests
// start the module, make a file under ul1/sound, then go through Load, which finds the name and
// loads its samples. The start has to come before Load, because its switches decide the output
// rate that the expected lengths and loop points are scaled to. The test of cut files works
// without the module and hands bytes in memory straight to S_ReadWavInfo.
class SoundWavTest : public SoundTest {};

TEST_F(SoundWavTest, EightBitAtTwiceTheRateRepeatsEachByte) {
    StartSound({"-simsound"});
    MakeSound("ramp8.wav", {"--rate", "11025", "--bits", "8", "--wave", "ramp", "--frames", "100"});
    const sfx_samples *samples = Load("ramp8.wav");
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples->length, 200);
    EXPECT_EQ(samples->width, 1);
    EXPECT_EQ(samples->speed, 22050);
    EXPECT_EQ(samples->loop_start, -1);
    // Going from 11025 to 22050 Hz doubles 100 frames to 200, so outputs 6 and 7 both hold ramp
    // value 3.
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(static_cast<int8_t>(samples->data[i]), i / 2) << i;
}

TEST_F(SoundWavTest, SameRateEightBitIsMadeSigned) {
    StartSound({"-simsound"});
    MakeSound("flat.wav", {"--rate", "22050", "--bits", "8", "--wave", "const", "--value", "-100", "--frames", "10"});
    const sfx_samples *samples = Load("flat.wav");
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples->length, 10);
    // WAV keeps 8-bit samples unsigned around 128, so -100 is the byte 28 in the file and the
    // loader has to take 128 away. Index 9 is the last frame.
    EXPECT_EQ(static_cast<int8_t>(samples->data[9]), -100);
}

TEST_F(SoundWavTest, HalfTheRateTakesEverySecondSample) {
    StartSound({});  // the dummy device at 11025 Hz
    // The lengths below hold only at this output rate, so the test stops here when the device runs
    // at another.
    ASSERT_EQ(shm->speed, 11025);
    MakeSound("ramp16.wav", {"--rate", "22050", "--wave", "ramp", "--frames", "101", "--loop", "11"});
    const sfx_samples *samples = Load("ramp16.wav");
    ASSERT_NE(samples, nullptr);
    // Halving rounds down: 101 frames give 50, and the loop start 11 becomes 5.
    EXPECT_EQ(samples->length, 50);
    EXPECT_EQ(samples->loop_start, 5);
    for (int i = 0; i < 50; i++) {
        int16_t value;
        // The data is a byte array, so each 16-bit sample is copied out rather than read through a
        // cast pointer. Output 7 lies at byte 14 and holds the value of source frame 14.
        std::memcpy(&value, samples->data + 2 * i, 2);
        ASSERT_EQ(value, 2 * i);
    }
}

TEST_F(SoundWavTest, LoopPointsAndTheSoundList) {
    StartSound({"-simsound"});
    // All three files have the output rate, so frames and loop points come through unscaled.
    MakeSound("whole.wav", {"--rate", "22050", "--frames", "300", "--loop", "40"});
    MakeSound("marked.wav", {"--rate", "22050", "--frames", "300", "--loop", "40", "--loop-length", "100"});
    MakeSound("once.wav", {"--rate", "22050", "--bits", "8", "--frames", "300"});
    const sfx_samples *whole = Load("whole.wav");
    const sfx_samples *marked = Load("marked.wav");
    // Also loads once.wav, which the list and the walk below need as their third entry.
    ASSERT_TRUE(whole && marked && Load("once.wav"));
    EXPECT_EQ(whole->loop_start, 40);
    EXPECT_EQ(whole->length, 300) << "a cue without a mark loops over the whole data";
    EXPECT_EQ(marked->loop_start, 40);
    // Loop start 40 plus loop length 100; the remaining 160 frames are dropped.
    EXPECT_EQ(marked->length, 140) << "the sound ends at the loop's end";
    // Sizes are in bytes: 300 and 140 frames of two bytes make 600 and 280, 300 frames of one byte
    // make 300, together 1180. The L marks a sound with a loop.
    EXPECT_EQ(RunCommands("soundlist"),
              "L(16b)    600 : whole.wav\n"
              "L(16b)    280 : marked.wav\n"
              " ( 8b)    300 : once.wav\n"
              "3 sounds, 1180 bytes\n");
    // The walk keeps its place between calls, so the order of these checks matters: null ends one
    // round and the call after it begins the next.
    EXPECT_STREQ(S_NextCachedSound(), "whole.wav");
    EXPECT_STREQ(S_NextCachedSound(), "marked.wav");
    EXPECT_STREQ(S_NextCachedSound(), "once.wav");
    EXPECT_EQ(S_NextCachedSound(), nullptr);
    EXPECT_STREQ(S_NextCachedSound(), "whole.wav") << "and over again";
}

TEST_F(SoundWavTest, RefusedFilesSayWhy) {
    StartSound({"-simsound"});
    struct refusal_case {
        const char *damage;
        const char *line;  // %s is the sound's name
    };
    const refusal_case cases[] = {
        {"no-riff", "%s missing RIFF/WAVE chunks"},
        {"not-wave", "%s missing RIFF/WAVE chunks"},
        {"no-fmt", "%s is missing fmt chunk"},
        {"short-fmt", "%s is missing fmt chunk"},
        {"not-pcm", "%s is not Microsoft PCM format"},
        {"stereo", "%s is a stereo sample"},
        {"bits-24", "%s is not 8 or 16 bit"},
        {"no-data", "%s is missing data chunk"},
        {"negative-length", "%s is missing data chunk"},
        {"zero-rate", "%s has zero samples"},
        {"loop-past-data", "%s has a bad loop length"},
        {"loop-overflow", "%s has a bad loop length"},
        {"cue-past-data", "%s has a bad loop length"},
    };
    for (const refusal_case &c : cases) {
        // The damage also names the file, so each case loads a sound of its own instead of finding
        // an earlier one.
        const std::string name = std::string(c.damage) + ".wav";
        MakeSound(name, {"--frames", "200", "--damage", c.damage});
        // Without this, the message of an earlier case could satisfy a later one with the same
        // wording.
        TestConsole_Clear();
        EXPECT_EQ(Load(name.c_str()), nullptr) << c.damage;
        std::string line = c.line;
        line.replace(line.find("%s"), 2, name);
        EXPECT_NE(TestConsole_Text().find(line + "\n"), std::string::npos) << c.damage << ": " << TestConsole_Text();
    }
    TestConsole_Clear();
    // A file that is not there is refused in the same way, with its path under sound/ in the
    // message.
    EXPECT_EQ(Load("missing.wav"), nullptr);
    EXPECT_NE(TestConsole_Text().find("Couldn't load sound/missing.wav\n"), std::string::npos);
}

TEST_F(SoundWavTest, DataPastTheEndCountsWhatIsThere) {
    StartSound({"-simsound"});
    MakeSound("cut.wav", {"--rate", "22050", "--frames", "200", "--damage", "data-past-end"});
    const sfx_samples *samples = Load("cut.wav");
    ASSERT_NE(samples, nullptr);
    // The header claims more data than the file holds; the length comes from the 200 frames
    // present.
    EXPECT_EQ(samples->length, 200);
}

TEST_F(SoundWavTest, EveryCutOfAFileIsReadSafely) {
    // Every prefix of a file with all the chunks: no read past the end, whatever is refused.
    MakeSound("full.wav", {"--rate", "11025", "--frames", "20", "--loop", "2", "--loop-length", "10"});
    const std::string file = ReadWholeFile(base.file("ul1/sound/full.wav"));
    for (size_t size = 0; size <= file.size(); size++) {
        // The copy is exactly as long as the cut, so a memory checker can notice a read even one
        // byte past it.
        std::vector<uint8_t> copy(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        const wav_info info = S_ReadWavInfo("cut", copy.data(), static_cast<int>(size));
        // A refused prefix reports no samples and has no range to check.
        if (info.samples > 0) {
            // Computed in 64 bits, so a huge sample count cannot wrap round and pass.
            EXPECT_LE(info.data_offset + int64_t{info.samples} * info.width, static_cast<int64_t>(size)) << size;
        }
    }
    const wav_info info = S_ReadWavInfo("full", reinterpret_cast<const uint8_t *>(file.data()),
                                        static_cast<int>(file.size()));
    EXPECT_EQ(info.rate, 11025);
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.loop_start, 2);
    // The loop end, 2 + 10, and not the 20 frames of the data.
    EXPECT_EQ(info.samples, 12);
    // The 20 frames of two bytes are the last 40 bytes of the file.
    EXPECT_EQ(info.data_offset, static_cast<int>(file.size()) - 40);
}

TEST_F(SoundWavTest, NamesThatCannotBeKeptAreRefused) {
    StartSound({"-simsound"});
    // 63 characters is the longest name accepted, 64 the shortest refused.
    const std::string longest(63, 'a'), too_long(64, 'a');
    EXPECT_NE(S_FindName(longest.c_str()), nullptr);
    TestConsole_Clear();
    EXPECT_EQ(S_FindName(too_long.c_str()), nullptr);
    EXPECT_EQ(TestConsole_Text(), "Sound name too long: " + too_long + "\n");
    // The play command adds .wav before the length is checked, so the message shows the longer
    // name.
    EXPECT_EQ(RunCommands("play " + too_long), "Sound name too long: " + too_long + ".wav\n");

    EXPECT_EQ(S_FindName("first"), S_FindName("first")) << "found again";
    // Each name is built from the current count and so is new; the loop ends because each call
    // adds one entry.
    while (known_sfx_count < MAX_SFX)
        S_FindName(("s" + std::to_string(known_sfx_count)).c_str());
    TestConsole_Clear();
    EXPECT_EQ(S_FindName("one more"), nullptr);
    EXPECT_EQ(TestConsole_Text(), "S_FindName: out of sfx_t\n");
    // A full table refuses only new names; known ones are still found.
    EXPECT_NE(S_FindName("first"), nullptr);
}

}  // namespace
