// Tests of the sample game's sounds: its water sounds from the map's leaf levels, its trigger sound loads
#include <gtest/gtest.h>

#include <filesystem>

#include "game/models/model.h"
#include "sound_fixture.h"

namespace {

// Runs the sound code over the built sample game, with its real start map and sounds. SetUp copies
// the game into the test's base folder, restarts the engine with more memory, loads the map and
// hands it to the sound module through a hook that reads sample_world at each call. FrameAt then
// places the listener, and the map leaf at that point decides how loud the water is.
model *sample_world;
model *SampleWorld() {
    return sample_world;
}

// The built sample game as the base folder, its start map loaded as the world.
class SoundSampleTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        const std::string sample = std::string(PELL_BINARY_DIR) + "/sample";
        ASSERT_TRUE(std::filesystem::exists(sample + "/ul1/pak0.pak"));
        std::filesystem::copy(sample, base.path(),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        // Set before Memory_Init, so that the restarted engine has these sizes when it sets up its
        // memory.
        SetArguments({"-heapsize", "65536", "-zone", "2048"});
        ResetEngineState();
        Memory_Init();
        StartSound({"-simsound"});
        ASSERT_TRUE(sound_started);
        // A fatal engine error arrives as an exception here and is reported with its own message.
        try {
            host_initialized = 0;  // commands are added only during start-up
            Mod_Init();
            host_initialized = 1;
            sample_world = Mod_LoadByName("maps/start.bsp", 1);
        } catch (const SystemErrorThrown &error) {
            FAIL() << error.message;
        }
        ASSERT_NE(sample_world, nullptr);
        sound_hooks.signed_on_world = SampleWorld;
    }
    void TearDown() override {
        // Cleared first, so the hook cannot hand out a model of an engine that is being taken
        // down.
        sample_world = nullptr;
        SoundTest::TearDown();
    }
    static void FrameAt(float x, float y, float z) {
        // The listener faces along x; with z up, its right is then negative y.
        const float origin[3] = {x, y, z}, forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
        sound_frame_seconds = 0.05;
        S_Frame(origin, forward, right, up);
    }
};

TEST_F(SoundSampleTest, WaterSoundsInThePool) {
    ASSERT_NE(S_FindName("ambience/water1.wav")->cache.data, nullptr) << "found and loaded at start-up";
    FrameAt(384, 288, 40);  // the start point, on dry land
    EXPECT_EQ(channels[0].master_volume, 0);
    // Twenty frames of 0.05 s give the water one second to rise to its full level.
    for (int i = 0; i < 20; i++)
        FrameAt(128, 128, -20);  // in the pool
    // The expected volume is 0.3 of the leaf's level with the fraction cut: a level of 255 would
    // give 76.
    const int level = static_cast<int>(0.3f * Mod_PointInLeaf(listener.origin, sample_world)->ambient_level[0]);
    // Rules out a silent leaf, for which the comparison below would prove nothing.
    ASSERT_GE(level, 8);
    EXPECT_EQ(channels[0].master_volume, level);
    EXPECT_STREQ(channels[0].sound->name, "ambience/water1.wav");
    const int before = paint_time;
    // Paints 100 frames past the current end and looks at one in their middle.
    S_PaintToTime(before + 100);
    EXPECT_NE(OutputLeft(before + 50), 0) << "and heard";
}

TEST_F(SoundSampleTest, ShippedSoundsLoad) {
    for (const char *name : {"misc/trigger.wav", "misc/talk.wav", "ambience/wind2.wav"}) {
        const sfx_samples *samples = Load(name);
        ASSERT_NE(samples, nullptr) << name;
        EXPECT_GT(samples->length, 0);
    }
    EXPECT_GE(Load("ambience/wind2.wav")->loop_start, 0);
}

}  // namespace
