// Tests of the channels: picking, skew, the player's channel, static merging, ambient fading, commands
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "sound_fixture.h"

namespace {

// Plays sounds through the engine's own calls and console commands, then reads the global channels
// array to see which slot each sound got and with what volume, position and end. Slots below
// NUM_AMBIENTS hold the ambient sounds, those from there up to FIRST_STATIC_CHANNEL the dynamic
// ones, and the static sounds follow. The fixture makes its WAV files before it starts the
// simulated output, and its hook makes entity 1 the player in these tests. S_EmitSound fills a
// slot at once, while static and ambient volumes are read only after a Frame has worked them out.
int PlayerEntity() {
    return 1;
}

class SoundChannelTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        MakeSound("tone.wav", {"--rate", "22050", "--seconds", "1"});
        // At 22050 Hz this is about 1100 frames against the tone's 22050, so a blip has less time
        // left than a tone started with it. The test of the player's channel depends on that.
        MakeSound("blip.wav", {"--rate", "22050", "--seconds", "0.05"});
        // A loop from frame 0 repeats the whole sound. S_SpawnStaticSound refuses a sound without
        // a loop, so the torch needs one.
        MakeSound("torch.wav", {"--rate", "22050", "--seconds", "0.5", "--loop", "0"});
        MakeSound("ambience/water1.wav", {"--rate", "22050", "--seconds", "0.5", "--loop", "0"});
        MakeSound("ambience/wind2.wav", {"--rate", "22050", "--seconds", "0.5", "--loop", "0"});
        StartSound({"-simsound"});
        ASSERT_TRUE(sound_started);
        sound_hooks.view_entity = PlayerEntity;
    }
    // Counts dynamic slots only, so ambient and static sounds of the same name do not show up
    // here. A free slot has a null sound, which is tested before the name is read.
    static int Playing(const char *name) {
        int count = 0;
        for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++)
            count += channels[i].sound && std::strcmp(channels[i].sound->name, name) == 0;
        return count;
    }
    // Gives the lowest dynamic slot of the entity, or null. With two sounds on one entity the
    // other stays hidden, and ambient slots are passed over although they belong to entity 0 too.
    static const channel_slot *ChannelOf(int entity) {
        for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++)
            if (channels[i].sound && channels[i].entity == entity)
                return &channels[i];
        return nullptr;
    }
    static constexpr float here[3] = {0, 0, 0};
};

// The skew is random, so twenty seeds are tried. Both tones start before anything is painted, and
// the second begins up to 2204 frames into its data with its end drawn in by as much: a skew of
// 1000 leaves 22050 - 1000 = 21050 frames to play.
TEST_F(SoundChannelTest, SecondIdenticalSoundIsSkewed) {
    sfx_t *tone = S_FindName("tone.wav");
    const int length = S_LoadSamples(tone)->length;
    for (unsigned seed = 1; seed <= 20; seed++) {
        // Tones of the seed before would be further twins of the new ones, so each round starts
        // from an empty table.
        S_ResetChannels(0);
        std::srand(seed);
        S_EmitSound(10, 1, tone, here, 1, 1);
        S_EmitSound(11, 1, tone, here, 1, 1);
        const channel_slot *first = ChannelOf(10), *second = ChannelOf(11);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->position, 0);
        EXPECT_GE(second->position, 0);
        EXPECT_LT(second->position, 2205) << "at most 0.1 s";
        EXPECT_EQ(second->end, paint_time + length - second->position);
    }
    // Another sound, or the same one once it has begun playing, is not skewed.
    S_ResetChannels(0);
    S_EmitSound(10, 1, tone, here, 1, 1);
    S_PaintToTime(paint_time + 10);
    std::srand(1);
    S_EmitSound(11, 1, tone, here, 1, 1);
    EXPECT_EQ(ChannelOf(11)->position, 0);
}

TEST_F(SoundChannelTest, OthersNeverTakeThePlayersChannel) {
    sfx_t *blip = S_FindName("blip.wav"), *tone = S_FindName("tone.wav");
    S_EmitSound(PlayerEntity(), 1, blip, here, 1, 1);  // the least time left of all
    for (int entity = 100; entity < 100 + MAX_DYNAMIC_CHANNELS - 1; entity++)
        S_EmitSound(entity, 1, tone, here, 1, 1);
    // The table must be full here. With a free slot left, the next sound would take it and nothing
    // would be shown about who gets replaced.
    ASSERT_EQ(Playing("tone.wav"), MAX_DYNAMIC_CHANNELS - 1);
    S_EmitSound(500, 1, blip, here, 1, 1);
    ASSERT_NE(ChannelOf(PlayerEntity()), nullptr);
    EXPECT_EQ(ChannelOf(PlayerEntity())->sound, blip);
    EXPECT_NE(ChannelOf(500), nullptr) << "it took the tone with the least time left";
    // The same entity and channel replace the player's own sound; channel -1 matches any.
    S_EmitSound(PlayerEntity(), 1, tone, here, 1, 1);
    EXPECT_EQ(ChannelOf(PlayerEntity())->sound, tone);
    S_LocalSound("blip.wav");
    EXPECT_EQ(ChannelOf(PlayerEntity())->sound, blip);
    EXPECT_EQ(ChannelOf(PlayerEntity())->entity_channel, -1);
}

TEST_F(SoundChannelTest, SpatialisationPlacesBetweenTheEars) {
    sfx_t *tone = S_FindName("tone.wav");
    // S_EmitSound works out both volumes at once from the listener's last known place, so a frame
    // has to come before the first sound.
    Frame();  // the listener, with its right along -y
    const float right_of_listener[3] = {0, -500, 0};  // the listener's right is -y in Frame
    S_EmitSound(20, 1, tone, right_of_listener, 1, 1);
    const channel_slot *channel = ChannelOf(20);
    ASSERT_NE(channel, nullptr);
    // Distance 500 at attenuation 1 over a clip distance of 1000 halves the volume; all of it right.
    EXPECT_EQ(channel->right_volume, 255);
    // Fully to one side, that side's gain is 2 and the other's 0: right is 255 x 0.5 x 2 = 255,
    // left 255 x 0.5 x 0 = 0.
    EXPECT_EQ(channel->left_volume, 0);
    const float far_away[3] = {5000, 0, 0};
    S_EmitSound(21, 1, tone, far_away, 1, 1);
    EXPECT_EQ(ChannelOf(21), nullptr) << "an inaudible sound takes no channel";
    // A NaN coordinate makes the distance NaN, and comparing NaN with a limit is false either way,
    // so this case is checked apart from the distant one.
    const float nowhere[3] = {std::nanf(""), 0, 0};
    S_EmitSound(22, 1, tone, nowhere, 1, 1);
    EXPECT_EQ(ChannelOf(22), nullptr);
}

TEST_F(SoundChannelTest, IdenticalStaticSoundsMergeIntoOneChannel) {
    sfx_t *torch = S_FindName("torch.wav");
    const float origin[3] = {300, 0, 0};
    S_SpawnStaticSound(torch, origin, 100, 64);
    Frame();
    // One torch alone gives the reference. Ten of them must then put ten times these volumes on
    // the first static slot and leave the others silent, so that the sound is mixed once.
    const int single_left = channels[FIRST_STATIC_CHANNEL].left_volume;
    const int single_right = channels[FIRST_STATIC_CHANNEL].right_volume;
    ASSERT_GT(single_left, 0);
    for (int i = 1; i < 10; i++)
        S_SpawnStaticSound(torch, origin, 100, 64);
    Frame();
    EXPECT_EQ(total_channels, FIRST_STATIC_CHANNEL + 10);
    EXPECT_EQ(channels[FIRST_STATIC_CHANNEL].left_volume, 10 * single_left);
    EXPECT_EQ(channels[FIRST_STATIC_CHANNEL].right_volume, 10 * single_right);
    for (int i = 1; i < 10; i++)
        EXPECT_EQ(channels[FIRST_STATIC_CHANNEL + i].left_volume, 0) << i;

    TestConsole_Clear();
    S_SpawnStaticSound(S_FindName("tone.wav"), origin, 100, 64);
    EXPECT_EQ(TestConsole_Text(), "Sound tone.wav not looped\n");
    EXPECT_EQ(total_channels, FIRST_STATIC_CHANNEL + 11) << "counted even so";
    while (total_channels < MAX_CHANNELS)
        S_SpawnStaticSound(torch, origin, 100, 64);
    TestConsole_Clear();
    S_SpawnStaticSound(torch, origin, 100, 64);
    EXPECT_EQ(TestConsole_Text(), "total_channels == MAX_CHANNELS\n");
    // The table is now full, with the refused tone's slot in the middle, and a frame must still
    // get through it.
    Frame();
}

// A world of one leaf, whatever the point.
struct one_leaf_world {
    bsp_plane plane = {};
    bsp_leaf leaf = {};
    bsp_node node = {};
    model world = {};
    // The node and the world point into this same object, so it must stay where it was built: a
    // copy would still point at the first one. With both children the same leaf, either side of
    // the plane leads there.
    one_leaf_world() {
        plane.normal[2] = 1;
        // The walk down the tree stops at negative contents, which mark a leaf; the node's 0 sends
        // it on to a child.
        leaf.contents = -1;
        node.contents = 0;
        node.plane = &plane;
        node.children[0] = node.children[1] = &leaf;
        world.nodes = &node;
    }
};
// AmbientWorld takes no argument, so the test hands over its world here, before it installs the
// hook.
one_leaf_world *ambient_world;
model *AmbientWorld() {
    return &ambient_world->world;
}

TEST_F(SoundChannelTest, AmbientLevelsFadeInSteps) {
    one_leaf_world world;
    ambient_world = &world;
    world.leaf.ambient_level[0] = 200;  // water: 0.3 x 200 = 60
    world.leaf.ambient_level[1] = 20;   // wind: 6, below 8, so silent
    Frame();
    EXPECT_EQ(channels[0].sound, nullptr) << "not signed on";
    sound_hooks.signed_on_world = AmbientWorld;
    // Each frame of 0.05 s moves the level by 5, which is 100 a second. Step 12 reaches 60, and
    // steps 13 and 14 show that it stays there.
    for (int step = 1; step <= 14; step++) {
        Frame(0.05);
        ASSERT_EQ(channels[0].master_volume, std::min(5 * step, 60)) << step;
        EXPECT_EQ(channels[0].left_volume, channels[0].master_volume);
    }
    EXPECT_STREQ(channels[0].sound->name, "ambience/water1.wav");
    EXPECT_EQ(channels[1].master_volume, 0);
    world.leaf.ambient_level[0] = 100;  // down to 30
    Frame(0.05);
    EXPECT_EQ(channels[0].master_volume, 55);
    // Five frames go 50, 45, 40, 35, 30; the other five show that the fade stops at the new level.
    for (int i = 0; i < 10; i++)
        Frame(0.05);
    EXPECT_EQ(channels[0].master_volume, 30);
    Cvar_Set("ambient_level", "0");
    // Fading from 30 would take six frames, but with the cvar at 0 a single frame clears the
    // sound.
    Frame(0.05);
    EXPECT_EQ(channels[0].sound, nullptr);
}

TEST_F(SoundChannelTest, CommandsAndTheirUsage) {
    struct command_case {
        const char *line;
        const char *printed;  // null: anything
        int tones;            // tone channels afterwards
    };
    // The arguments of playvol come in pairs, and an incomplete last pair stops the whole command,
    // so "tone 0.5 blip" does not even play the tone. A volume of 1e30, far beyond an int, still
    // plays, while NaN plays nothing.
    const command_case cases[] = {
        {"play", "Usage: play <filename>\n", 0},
        {"play tone blip", "Usage: play <filename>\n", 0},
        {"play tone", "", 1},
        {"play tone.wav", "", 1},
        {"playvol", "Usage: playvol <filename> <volume> [<filename> <volume> ...]\n", 0},
        {"playvol tone", "Usage: playvol <filename> <volume> [<filename> <volume> ...]\n", 0},
        {"playvol tone 0.5 blip", "Usage: playvol <filename> <volume> [<filename> <volume> ...]\n", 0},
        {"playvol tone 0.5", "", 1},
        {"playvol tone 0.5 tone 1", "", 2},
        {"playvol tone 1e30", "", 1},
        {"playvol tone nan", "", 0},
        {"play missing", nullptr, 0},
    };
    for (const command_case &c : cases) {
        S_ResetChannels(0);
        const std::string printed = RunCommands(c.line);
        // A null text leaves the message open, but the count of tones is checked all the same.
        if (c.printed) {
            EXPECT_EQ(printed, c.printed) << c.line;
        }
        EXPECT_EQ(Playing("tone.wav"), c.tones) << c.line;
    }
    S_ResetChannels(0);
    RunCommands("playvol tone 0.5");
    // The command numbers its sounds itself, so there is no known entity to give ChannelOf. After
    // the reset, the one filled slot is the tone.
    const channel_slot *played = nullptr;
    for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++)
        if (channels[i].sound)
            played = &channels[i];
    ASSERT_NE(played, nullptr);
    // 0.5 x 255 = 127.5, cut to 127.
    EXPECT_EQ(played->master_volume, 127);
    // The cases above have already moved the number on, so only its lower bound is tested.
    EXPECT_GT(played->entity, 543) << "numbered on from 543";
    RunCommands("play tone; stopsound");
    EXPECT_EQ(Playing("tone.wav"), 0);
    Cvar_Set("nosound", "1");
    RunCommands("play tone");
    EXPECT_EQ(Playing("tone.wav"), 0);
}

TEST_F(SoundChannelTest, StoppingAnEntityChannel) {
    sfx_t *tone = S_FindName("tone.wav");
    S_EmitSound(30, 2, tone, here, 1, 1);
    S_EmitSound(30, 3, tone, here, 1, 1);
    // Entity and channel must both match: the tone on channel 3 of the same entity plays on.
    S_StopEntityChannel(30, 2);
    EXPECT_EQ(Playing("tone.wav"), 1);
    EXPECT_EQ(ChannelOf(30)->entity_channel, 3);
    // The world's sound on channel 0 stops; the ambient channels, also entity 0, play on.
    channels[0].sound = S_FindName("ambience/water1.wav");
    S_EmitSound(0, 0, tone, here, 1, 1);
    ASSERT_NE(ChannelOf(0), nullptr);
    S_StopEntityChannel(0, 0);
    EXPECT_EQ(ChannelOf(0), nullptr);
    EXPECT_NE(channels[0].sound, nullptr);
}

}  // namespace
