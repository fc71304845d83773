// Sprites: every type, both versions and frame groups hold what the maker's manifest says; damage is refused
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "game/models/sprite.h"
#include "tests/game/models/modelfiles_fixture.h"

namespace {

// Has the project's Python maker write sprite files, loads them through the engine and compares
// the result with the manifest the maker wrote beside each file. The comparison goes from the
// model slot to the sprite header, then through its frames and groups down to single images, whose
// pixels are turned into hex text because the manifest stores them that way. The last test feeds
// in damaged files instead, which have no manifest, and expects an exact error message for each
// kind of damage.
std::string Hex(const uint8_t *bytes, int count) {
    std::string out;
    char two[3];
    for (int i = 0; i < count; i++) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        out += two;
    }
    return out;
}

void ExpectImage(sprite_frame *frame, const Json &want) {
    // A failed ASSERT leaves only this function, so the caller still goes on to the remaining
    // images.
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, want["width"].integer());
    EXPECT_EQ(frame->height, want["height"].integer());
    EXPECT_EQ(frame->up, want["up"].real());
    EXPECT_EQ(frame->down, want["down"].real());
    EXPECT_EQ(frame->left, want["left"].real());
    EXPECT_EQ(frame->right, want["right"].real());
    // One byte per pixel is compared for both sprite versions, so a version 32 image must have
    // become one byte per pixel by the time it is loaded.
    EXPECT_EQ(Hex(Mod_SpritePixels(frame), frame->width * frame->height), want["pixels"].text);
}

void ExpectMatches(model *slot, const Json &want) {
    EXPECT_EQ(slot->type, MODEL_SPRITE);
    EXPECT_EQ(slot->frame_count, want["frame_count"].integer());
    EXPECT_EQ(slot->sync_type, want["sync_type"].integer());
    ExpectVector(slot->mins, want["mins"], "mins");
    ExpectVector(slot->maxs, want["maxs"], "maxs");

    // A sprite's data pointer leads straight to its header, and the frames are reached from there.
    auto *header = static_cast<sprite_header *>(slot->data.data);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->version, want["version"].integer());
    EXPECT_EQ(header->type, want["type"].integer());
    EXPECT_EQ(header->max_width, want["max_width"].integer());
    EXPECT_EQ(header->max_height, want["max_height"].integer());
    EXPECT_EQ(header->frame_count, want["frame_count"].integer());
    EXPECT_EQ(header->beam_length, want["beam_length"].real());
    for (int f = 0; f < header->frame_count; f++) {
        SCOPED_TRACE(std::string("frame ") + std::to_string(f));
        const sprite_frame_entry &entry = Mod_SpriteFrames(header)[f];
        const Json &frame = want["frames"][static_cast<size_t>(f)];
        EXPECT_EQ(entry.type, frame["type"].integer());
        // The type says what entry.frame points to: 0 means a single image, any other value a
        // group. The cast must follow it, as the pointer itself carries no type.
        if (entry.type == 0) {
            ExpectImage(static_cast<sprite_frame *>(entry.frame), frame["images"][0]);
            continue;
        }
        auto *group = static_cast<sprite_group *>(entry.frame);
        // This has to stop on a mismatch, because the loop below uses the group's count to index
        // the manifest's images and intervals.
        ASSERT_EQ(group->count, static_cast<int>(frame["images"].size()));
        for (int k = 0; k < group->count; k++) {
            EXPECT_EQ(group->intervals[k], frame["intervals"][static_cast<size_t>(k)].real());
            ExpectImage(Mod_SpriteGroupFrames(group)[k], frame["images"][static_cast<size_t>(k)]);
        }
    }
}

// Adds nothing of its own; the folder, the palette and the Make and Load helpers come from
// ModelFileTest, and each test gets them fresh.
class SpriteTest : public ModelFileTest {};

TEST_F(SpriteTest, EveryTypeVersionAndLayoutHoldsWhatItsManifestSays) {
    // Gives each of the 2 * 5 * 4 = 40 files its own name, so no load can be answered by a sprite
    // already in the table.
    int number = 0;
    for (const char *version : {"1", "32"}) {
        for (const char *type : {"0", "1", "2", "3", "4"}) {
            // A plain 1 is a single image and gN a group of N, so these cover single frames alone,
            // a group between single frames, groups alone and several single frames.
            for (const char *frames : {"1", "1,g3,1", "g2,g1", "1,1,1"}) {
                SCOPED_TRACE(std::string("version ") + version + ", type " + type + ", frames " + frames);
                const std::string name = std::string("s") + std::to_string(number++) + ".spr";
                // The counter has already moved on when it is used here: s0.spr gets sync 1 and
                // beam 1.5, s1.spr sync 0 and beam 3. Multiples of 1.5 this small are exact in a
                // float, so the beam length can be compared for equality.
                const Json want = Make("sprite.py", name,
                                            {"--version", version, "--type", type, "--frames", frames, "--sync",
                                             std::to_string(number % 2), "--beam", std::to_string(number * 1.5)});
                std::string error;
                model *slot = Load(name, &error);
                ASSERT_NE(slot, nullptr) << error;
                ExpectMatches(slot, want);
            }
        }
    }
}

TEST_F(SpriteTest, GroupTypesAndBoundsFollowTheHeader) {
    struct Case {
        const char *label;
        std::vector<std::string> arguments;
        // Written out by hand, so the bounds are checked against fixed numbers as well as against
        // the maker's manifest.
        float mins[3], maxs[3];
    };
    // The first two axes span half the width and the third half the height. For 33 by 17 that is
    // 16 and 8, and the lower bounds are -16 and -8; rounding down would give -17 and -9.
    const Case cases[] = {
        {"a negative frame type makes a group", {"--frames", "g2", "--group-type", "-1"}, {-5, -5, -3}, {5, 5, 3}},
        {"a group type of 7", {"--frames", "1,g2", "--group-type", "7"}, {-6, -6, -4}, {6, 6, 4}},
        {"odd sizes halve toward zero", {"--frames", "1", "--width", "33", "--height", "17"}, {-16, -16, -8},
         {16, 16, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The loop variable is a reference into the array, so subtracting the array's start gives
        // the case's index for the file name.
        const std::string name = std::string("b") + std::to_string(&c - cases) + ".spr";
        const Json want = Make("sprite.py", name, c.arguments);
        model *slot = Load(name);
        ASSERT_NE(slot, nullptr);
        ExpectMatches(slot, want);
        for (int axis = 0; axis < 3; axis++) {
            EXPECT_EQ(slot->mins[axis], c.mins[axis]);
            EXPECT_EQ(slot->maxs[axis], c.maxs[axis]);
        }
    }
}

// A dedicated server has no palette: the 32-bit images load with their sizes, their pixels left 0.
TEST_F(SpriteTest, TrueColourImagesLoadWithoutAPalette) {
    // Has to come before the load, since the fixture's SetUp has already installed a palette.
    vid_frame.palette = nullptr;
    Make("sprite.py", "d.spr", {"--version", "32", "--frames", "1,g2"});
    model *slot = Load("d.spr");
    ASSERT_NE(slot, nullptr);
    auto *header = static_cast<sprite_header *>(slot->data.data);
    // The first frame of "1,g2" is a single image, so the cast needs no check of the entry's type.
    auto *frame = static_cast<sprite_frame *>(Mod_SpriteFrames(header)[0].frame);
    EXPECT_EQ(frame->width, 8);
    EXPECT_EQ(Hex(Mod_SpritePixels(frame), 4), "00000000");
}

struct DamageCase {
    const char *kind;
    const char *error;  // @ stands for the file's name
};

// Counts and sizes that promise more than the file holds all end in the "is truncated" message,
// while values that are wrong in themselves, such as a negative count or size, have messages that
// quote them.
const DamageCase sprite_damage_cases[] = {
    {"wrong-version", "Mod_LoadSpriteModel: @ has wrong version number (2 should be 1 or 32)"},
    {"no-frames", "Mod_LoadSpriteModel: Invalid # of frames 0 in @"},
    {"negative-frames", "Mod_LoadSpriteModel: Invalid # of frames -1 in @"},
    {"bad-type", "Mod_LoadSpriteModel: sprite @ has a bad type (5)"},
    {"frame-count-past-end", "Mod_LoadSpriteModel: sprite @ is truncated"},
    {"group-count-negative", "Mod_LoadSpriteModel: sprite @ has a frame group of -1 images"},
    {"group-count-huge", "Mod_LoadSpriteModel: sprite @ is truncated"},
    {"interval-zero", "Mod_LoadSpriteGroup: interval 0.000000 <= 0 in @"},
    {"interval-negative", "Mod_LoadSpriteGroup: interval -0.500000 <= 0 in @"},
    {"image-size-negative", "Mod_LoadSpriteModel: sprite @ has an image of bad size (-1 x 6)"},
    {"image-too-large", "Mod_LoadSpriteModel: sprite @ is truncated"},
    {"image-past-end", "Mod_LoadSpriteModel: sprite @ is truncated"},
    {"truncated", "Mod_LoadSpriteModel: sprite @ is truncated"},
    {"truncated-header", "Mod_LoadSpriteModel: sprite @ is truncated"},
    {"truncated-last-image", "Mod_LoadSpriteModel: sprite @ is truncated"},
};

TEST_F(SpriteTest, EveryDamageKindIsRefusedWithItsError) {
    std::set<std::string> listed, covered;
    for (const std::string &kind : DamageKinds("sprite.py"))
        listed.insert(kind);
    for (const DamageCase &c : sprite_damage_cases)
        covered.insert(c.kind);
    // Comparing the sets catches both directions: a kind the maker offers without a case here, and
    // a case whose kind the maker no longer knows.
    EXPECT_EQ(covered, listed);

    for (const char *version : {"1", "32"}) {
        for (const DamageCase &c : sprite_damage_cases) {
            SCOPED_TRACE(std::string("version ") + version + ": " + c.kind);
            const std::string name = std::string(c.kind) + "-" + version + ".spr";
            // The layout holds a single image and a group, so damage to either has something to
            // act on.
            MakeDamaged("sprite.py", name, {"--version", version, "--frames", "1,g2"}, c.kind);
            // A load may take hunk memory before it finds the damage. Going back to this mark
            // after each file keeps the 30 refused loads from adding up.
            const int mark = Hunk_GetLowMark();
            std::string error;
            EXPECT_EQ(Load(name, &error), nullptr);
            EXPECT_EQ(error, WithName(c.error, std::string("progs/") + name));
            Hunk_FreeToLowMark(mark);  // as the next map's memory clear does
        }
    }
}

}  // namespace
