// Tests of the pictures a server shows and hides, and of the archaic fog commands
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/overlays.h"
#include "client_fixture.h"
#include "render/draw.h"
#include "sound/osmund.h"
#include "tests/render/render_fixture.h"

namespace {

// Appends the characters and then one zero byte, which is how a message carries a string. Empty
// text still adds the zero.
void PutString(std::vector<uint8_t> *bytes, const std::string &text) {
    for (char c : text)
        bytes->push_back(static_cast<uint8_t>(c));
    bytes->push_back(0);
}

// Lays the message out as code, slot name, picture name, x, y. Each coordinate goes out as a
// single byte, so only 0 to 255 arrive unchanged; 256 would be sent as 0.
std::vector<uint8_t> Show(const std::string &slot, const std::string &picture, int x, int y) {
    std::vector<uint8_t> bytes;
    bytes.reserve(slot.size() + picture.size() + 8);
    bytes.push_back(svc_showlmp);
    PutString(&bytes, slot);
    PutString(&bytes, picture);
    bytes.push_back(static_cast<uint8_t>(x));
    bytes.push_back(static_cast<uint8_t>(y));
    return bytes;
}

std::vector<uint8_t> Hide(const std::string &slot) {
    std::vector<uint8_t> bytes;
    bytes.reserve(slot.size() + 4);
    bytes.push_back(svc_hidelmp);
    PutString(&bytes, slot);
    return bytes;
}

// Sums the active fields instead of testing them, so the result is a count only while active is 0
// or 1.
int ActiveCount() {
    int count = 0;
    for (const shown_picture_slot &slot : shown_pictures)
        count += slot.active;
    return count;
}

// The shown pictures are global, so they are reset on both sides of a test: pictures left by other
// tests cannot take the low slots that these tests look at by index, and none are passed on. The
// reset comes after the base SetUp and before the base TearDown.
class OverlayTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        Osm_ResetLmps();
    }
    void TearDown() override {
        Osm_ResetLmps();
        ClientTest::TearDown();
    }
};

TEST_F(OverlayTest, TheSameSlotNameReplacesThePicture) {
    ASSERT_EQ(Parse(Show("score", "gfx/a.lmp", 10, 200)), "");
    ASSERT_EQ(Parse(Show("score", "gfx/b.lmp", 30, 40)), "");
    EXPECT_EQ(ActiveCount(), 1);
    EXPECT_STREQ(shown_pictures[0].picture_name, "gfx/b.lmp");
    EXPECT_FLOAT_EQ(shown_pictures[0].x, 30);
    EXPECT_FLOAT_EQ(shown_pictures[0].y, 40);
    ASSERT_EQ(Parse(Show("other", "gfx/c.lmp", 0, 0)), "");
    ASSERT_EQ(Parse(Hide("score")), "");
    // Hiding a name that is not shown is no error and leaves the other slots alone.
    ASSERT_EQ(Parse(Hide("never shown")), "");
    // Only "other" is left, in slot 1. Slot 0 was freed by the hide and is not filled by moving
    // later pictures down, which is why "third" lands there next.
    EXPECT_EQ(ActiveCount(), 1);
    EXPECT_EQ(shown_pictures[0].active, 0);
    ASSERT_EQ(Parse(Show("third", "gfx/d.lmp", 0, 0)), "");
    EXPECT_STREQ(shown_pictures[0].slot_name, "third") << "the first free slot is taken";
}

TEST_F(OverlayTest, WithEverySlotFullANewNameIsIgnored) {
    for (int i = 0; i < MAX_SHOWN_PICTURES; i++) {
        std::string name = "s";
        name += std::to_string(i);
        ASSERT_EQ(Parse(Show(name, "gfx/p.lmp", 0, 0)), "");
    }
    ASSERT_EQ(Parse(Show("one more", "gfx/q.lmp", 0, 0)), "");
    EXPECT_EQ(ActiveCount(), MAX_SHOWN_PICTURES);
    for (const shown_picture_slot &slot : shown_pictures)
        EXPECT_STRNE(slot.slot_name, "one more");
    // Names were given out in order from an empty table, so "s255" sits at index 255. A full table
    // refuses new names only; the search for a matching name still succeeds.
    ASSERT_EQ(Parse(Show("s255", "gfx/r.lmp", 1, 2)), "");
    EXPECT_STREQ(shown_pictures[255].picture_name, "gfx/r.lmp") << "a shown name is still replaced";
}

// Names of 300 characters keep their first 31 and 127 characters, which leaves room for the
// closing zero in 32 and 128 bytes. The empty error shows that cutting a name does not upset the
// reading of the message.
TEST_F(OverlayTest, LongNamesAreCutAndCutShortMessagesAreSafe) {
    const std::string slot(300, 's'), picture(300, 'p');
    ASSERT_EQ(Parse(Show(slot, picture, 1, 1)), "");
    EXPECT_EQ(std::string(shown_pictures[0].slot_name), std::string(31, 's'));
    EXPECT_EQ(std::string(shown_pictures[0].picture_name), std::string(127, 'p'));
    // The slot name has no closing zero, and the picture name and both coordinates are absent.
    EXPECT_NE(Parse({svc_showlmp, 'a'}), "") << "a message cut short is the block's error";
}

// Parsing accepts both names without an error. The failure shows up only in Osm_DrawLmps, which
// clears the slot, so the count falls from 2 to 0.
TEST_F(OverlayTest, AMissingPictureNamedByTheServerIsDroppedNotFatal) {
    ASSERT_EQ(Parse(Show("bad", "gfx/no_such_picture.lmp", 0, 0)), "");
    ASSERT_EQ(Parse(Show("worse", "../../etc/passwd", 0, 0)), "");
    Osm_DrawLmps();
    EXPECT_EQ(ActiveCount(), 0);
}

// A picture is drawn only if it fits whole. "edge" ends exactly at 200 + 120 = 320 and 180 + 20 =
// 200 and is drawn; "right" would reach 370 and "below" 210, so both are skipped.
TEST_F(OverlayTest, PicturesStandAtTheirScreenPlaceAndOnesPastTheEdgeAreSkipped) {
    GuardedFrame frame;
    frame.Set(320, 200, 200);
    // The checks below use whole-screen coordinates, so Osm_DrawLmps must not depend on the canvas
    // it finds in force.
    Draw_SetCanvas(CT_STATUS_BAR);  // as the bar leaves it
    // A built-in picture of 120 x 20 whose corners are the transparent index, copied as they are.
    const struct {
        const char *slot;
        int x, y;
        bool drawn;
    } cases[] = {{"in", 10, 20, true}, {"edge", 200, 180, true}, {"right", 250, 30, false}, {"below", 5, 190, false}};
    for (const auto &c : cases)
        ASSERT_EQ(Parse(Show(c.slot, "gfx/levels.lmp", c.x, c.y)), "") << c.slot;
    Osm_DrawLmps();
    const auto pixel = [&](int x, int y) { return vid_frame.buffer[y * vid_frame.row_bytes + x]; };
    for (const auto &c : cases) {
        // The corner holds index 255, copied although it is the transparent one; 200 is the
        // background that a skipped picture leaves untouched.
        EXPECT_EQ(pixel(c.x, c.y), c.drawn ? 255 : 200) << c.slot;
        EXPECT_EQ(pixel(c.x - 1, c.y), 200) << c.slot;
    }
    EXPECT_EQ(ActiveCount(), 4) << "a picture past the edge stays shown for another place";
    EXPECT_TRUE(frame.Intact());
    // vid_frame is global while frame is local, so it is cleared before frame goes out of scope.
    vid_frame = {};
    Draw_ResetCanvas();
}

struct FogCase {
    // The expected values after the line has run, in the order enable, density, red, green, blue.
    const char *line;
    archaic_fog after;
};

// Each step starts from the values the one before left, so their order matters. "gl_fogenable 2"
// stores 1, "gl_fogred" without an argument keeps 0.5, and "gl_fogenable" without one zeroes all
// five values.
TEST_F(OverlayTest, FogCommandsKeepTheirValuesAndEnableWithoutArgumentClears) {
    host_initialized = 0;
    Cmd_RegisterModule(Osm_Init);
    host_initialized = 1;
    fog_values = {};
    const FogCase steps[] = {
        {"gl_fogenable 2", {1, 0, 0, 0, 0}},       {"gl_fogdensity 0.25", {1, 1, 0, 0, 0}},
        {"gl_fogred 0.5", {1, 1, 0.5f, 0, 0}},     {"gl_foggreen 0.25", {1, 1, 0.5f, 0.25f, 0}},
        {"gl_fogblue 1", {1, 1, 0.5f, 0.25f, 1}},  {"gl_fogred", {1, 1, 0.5f, 0.25f, 1}},
        {"gl_fogenable", {0, 0, 0, 0, 0}},         {"gl_fogenable 0", {0, 0, 0, 0, 0}},
        {"gl_fogdensity 0", {0, 0, 0, 0, 0}},
    };
    for (const FogCase &c : steps) {
        Cmd_RunLine(c.line, COMMAND_SOURCE_LOCAL);
        const archaic_fog &f = fog_values;
        // Comparing the five values as one vector makes a failure print both whole sets, along
        // with the line that caused it.
        EXPECT_EQ((std::vector<float>{f.enable, f.density, f.red, f.green, f.blue}),
                  (std::vector<float>{c.after.enable, c.after.density, c.after.red, c.after.green, c.after.blue}))
            << c.line;
    }
    // Drops whatever the fog lines printed, so the empty text checked below speaks for these five
    // commands alone.
    TestConsole_Clear();
    for (const char *line : {"nextchase", "gl_notrans 1", "r_oldsky", "loadsky sky1", "r_nospr32 1"})
        Cmd_RunLine(line, COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(TestConsole_Text(), "") << "the archaic commands are accepted silently";
    Cmd_UnregisterModule(Osm_Init);
}

}  // namespace
