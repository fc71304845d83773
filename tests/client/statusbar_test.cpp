// Status bar and scoreboard tests: frames drawn from stats the tests set, probed against the pictures of gfx.wad
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/scoreboard.h"
#include "client/screen.h"
#include "client/statusbar.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/wad.h"
#include "render/draw.h"
#include "render/video.h"
#include "tests/engine/gamefolders.h"
#include "tests/render/render_fixture.h"

namespace {

// Draws the status bar and score screens into a guarded frame of palette bytes from client state
// set by hand, then compares single pixels with the pictures and glyphs they should come from.
// Prepare builds a game folder with generated pictures, starts the engine parts in order and
// resets the globals; a test then changes cl, sbar or a setting and calls Render or one of the
// drawing functions. The probes build on one another, from Pixel through picture and glyph to
// number and text. Tests share state through globals, so TearDown puts these back and also checks
// the guards around the frame.
class SbarTest : public GameFolderTest {
protected:
    // Fill value that the tests read as "nothing was drawn here". It differs from 255, the
    // transparent index, so a skipped pixel and a 255 written by an opaque draw can be told apart.
    static constexpr uint8_t kBlank = 200;
    void SetUp() override { Prepare({}); }
    // Takes the names of pictures to leave out. The files must exist before the engine parts
    // start, and the wad must be loaded before the graphics are looked up in it.
    void Prepare(const std::vector<std::string> &without) {
        GameFolderTest::SetUp();
        const std::string game = base.path() + "/ul1";
        std::filesystem::create_directories(game + "/gfx");
        std::vector<std::string> wad = {std::string(PELL_TOOLS_DIR) + "/sbarpics.py", game + "/gfx.wad"};
        // A name goes to the maker as a pair of arguments, and one that is not in the wad list may
        // still name one of the text pictures below.
        for (const std::string &name : without)
            wad.insert(wad.end(), {"--without", name});
        RunTool(wad);
        // These four are files of their own under gfx, not lumps of the wad. Skipping the tool for
        // a name leaves no file, so a later load of it fails.
        for (const char *name : {"ranking", "complete", "inter", "finale"})
            if (std::find(without.begin(), without.end(), name) == without.end())
                RunTool({std::string(PELL_TOOLS_DIR) + "/pictures.py", "text", game + "/gfx/" + name + ".lmp", name});
        Start({});
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cmd_RegisterModule(Sbar_Init);  // loads the pictures too
        Cvar_RegisterOwned(SCR_Init);   // scr_sbaralpha
        Cvar_RegisterOwned(CL_Init);    // viewsize
        W_LoadWadFile();
        Draw_Init();
        // From here on the console holds only what loading the graphics says, which the test of
        // missing pictures searches.
        TestConsole_Clear();
        Sbar_LoadGraphics();
        // Must come before the assignments below, which would otherwise be wiped. Anything a test
        // does not set is therefore zero.
        std::memset(static_cast<void *>(&cl), 0, sizeof(cl));
        // With 255 minutes the clock shows the level time, as the first case of the match timer
        // test expects.
        cl.match_minutes = 255;
        cl.maxclients = 1;
        cl.time = 100;
        cl.stats[STAT_HEALTH] = 100;
        // Storage for every slot the client may index. cl.scores only borrows it, so the vector
        // must not be resized while a test runs, and TearDown drops the pointer.
        scores.assign(CL_MAX_SCOREBOARD, score_slot{});
        cl.scores = scores.data();
        // Replaces the whole record, its message buffer included, so the buffer can only be
        // created after it.
        cls = client_persist{CLIENT_CONNECTED, CLIENT_SIGNON_DONE, 0};
        SZ_Create(&cls.message, 1024);
        sbar = {};
        // With one buffer a single drawn frame is enough: once drawn_frames has reached 1, an
        // unchanged opaque bar is left alone.
        buffer_count = 1;
        SetFrame(320, 200);
    }
    // The guards are checked first, while the frame still stands. The cached and loaded pictures
    // are dropped before the wad is freed, so no reference to them carries over into the next
    // test.
    void TearDown() override {
        EXPECT_TRUE(GuardsIntact()) << "a drawing wrote outside the frame";
        Draw_ForgetCachedPics();
        sbar_pics = {};
        cl.scores = nullptr;
        screen_status_bar_at_left = 0;
        vid_frame = {};
        W_FreeWadFile();
        GameFolderTest::TearDown();
    }
    void SetFrame(int width, int height) {
        frame.Set(width, height, kBlank);
        screen_console_lines = 0;
    }
    // Fills the frame as one run of width * height bytes, which relies on rows lying without gaps;
    // Pixel steps by row_bytes instead.
    void Clear() { std::memset(vid_frame.buffer, kBlank, static_cast<size_t>(vid_frame.width * vid_frame.height)); }
    bool GuardsIntact() const { return frame.Intact(); }
    static void Set(const char *name, const char *value) { Cvar_Set(name, value); }
    // One frame of the bar from a fresh count.
    void Render() {
        Clear();
        // A count of zero makes the bar count as not yet drawn. A test that wants to see whether a
        // redraw is skipped calls Sbar_DrawStatus itself instead of Render.
        sbar.drawn_frames = 0;
        // Forgets the canvas of the previous drawing, so that the first draw of this frame has to
        // choose its own.
        draw_canvas_kind = 0;
        Sbar_DrawStatus();
    }
    // Does no range check: the caller keeps x and y inside the frame.
    uint8_t Pixel(int x, int y) const { return vid_frame.buffer[y * vid_frame.row_bytes + x]; }
    // The bar's canvas origin in the frame.
    int BarX() const { return screen_status_bar_at_left ? 0 : (vid_frame.width - 320) / 2; }
    // The bar is two rows of 24, the inventory at 0 and the main row at 24. In a frame 200 high it
    // starts at 152 and its main row at 176.
    int BarY() const { return vid_frame.height - 48; }
    // Every opaque pixel of the picture stands at the place (frame coordinates).
    bool PicAtFrame(int x, int y, const char *name) const { return PicPixelsAtFrame(x, y, Draw_GetWadPic(name)); }
    // Compares opaque pixels only, since whatever lies under a transparent one may show through. A
    // null picture gives false.
    bool PicPixelsAtFrame(int x, int y, const lmp_pic *pic) const {
        if (!pic)
            return false;
        int width, height;
        Draw_PicSize(pic, &width, &height);
        int opaque = 0;
        for (int row = 0; row < height; row++)
            for (int column = 0; column < width; column++) {
                const uint8_t source = pic->data[row * width + column];
                if (source == 255)
                    continue;
                opaque++;
                if (Pixel(x + column, y + row) != source)
                    return false;
            }
        // A picture with no opaque pixel would match anywhere, so it counts as not shown.
        return opaque > 0;
    }
    // Takes bar coordinates, so a test need not know whether the bar is centred or at the left
    // edge.
    bool PicAt(int x, int y, const char *name) const { return PicAtFrame(BarX() + x, BarY() + y, name); }
    // A background picture drawn at the bar's row shows at a place nothing else covers.
    bool BackgroundShows(const char *name, int row) const {
        // One sample pixel stands for the whole background. In a 320 x 200 frame it is (104, 172)
        // for row 0 and (104, 182) for row 24, compared with the same place in the picture.
        const lmp_pic *pic = Draw_GetWadPic(name);
        if (!pic)
            return false;
        int width, height;
        Draw_PicSize(pic, &width, &height);
        const int x = 104, y = row == 0 ? 20 : 6;  // clear of numbers, weapons and text
        return Pixel(BarX() + x, BarY() + row + y) == pic->data[y * width + x];
    }
    // The big digits of the text in the colour's set, one per 24 columns from x, at row 24.
    bool NumberAt(int x, const char *text, int colour) const {
        // Builds a picture name per character: "-5" in colour 1 looks for anum_minus at x and
        // anum_5 at x + 24. The first digit that does not match ends the search.
        for (int i = 0; text[i]; i++) {
            const std::string name = std::string(colour ? "anum_" : "num_") +
                                     (text[i] == '-' ? std::string("minus") : std::string(1, text[i]));
            if (!PicAt(x + 24 * i, 24, name.c_str()))
                return false;
        }
        return true;
    }
    // Every lit pixel of the console glyph stands at the place (frame coordinates).
    bool GlyphAtFrame(int x, int y, int character) const {
        // The font lump is read as bare pixels, 128 to a row and 16 glyphs across, with no size in
        // front. Character 240, which is 'p' + 128, starts at pixel row 15 * 8 = 120 and column 0.
        const auto *chars = static_cast<const uint8_t *>(W_FindLumpData("conchars"));
        const uint8_t *glyph = chars + (character >> 4) * 8 * 128 + (character & 15) * 8;
        for (int row = 0; row < 8; row++)
            for (int column = 0; column < 8; column++)
                if (glyph[row * 128 + column] && Pixel(x + column, y + row) != glyph[row * 128 + column])
                    return false;
        return true;
    }
    // Spaces are not probed, so leading ones only move the rest to the right. The alternate bits
    // are ORed into each code: with 0x80, 'p' (112) becomes 240. The cast keeps codes above 127
    // from turning negative.
    bool TextAt(int x, int y, const char *text, int alternate = 0) const {
        for (int i = 0; text[i]; i++)
            if (text[i] != ' ' && !GlyphAtFrame(BarX() + x + 8 * i, BarY() + y, static_cast<unsigned char>(text[i]) | alternate))
                return false;
        return true;
    }
    // Fills a slot but leaves cl.maxclients to the test. The low four bits of colours are the
    // bottom colour that the list tests probe. A name too long for the slot is cut and still
    // terminated.
    void AddPlayer(int slot, const char *name, int frags, int colours = 0x4C) {
        std::snprintf(scores[static_cast<size_t>(slot)].name, sizeof(scores[0].name), "%s", name);
        scores[static_cast<size_t>(slot)].frags = frags;
        scores[static_cast<size_t>(slot)].colors = colours;
    }
    GuardedFrame frame;
    // Owned here for the length of a test; AddPlayer writes to it and the client reads it through
    // cl.scores.
    std::vector<score_slot> scores;
};

// ---- Numbers of the main row

struct NumberCase {
    const char *name;
    // stat is an index into cl.stats, and x is the left edge of that number's field of three
    // digits: 24 for armour, 136 for health, 248 for ammo.
    int stat, value, x;
    const char *shown;  // right-aligned in three places
    // 1 for the anum_ pictures, 0 for the num_ pictures.
    int colour;
};

class SbarNumberTest : public SbarTest, public testing::WithParamInterface<NumberCase> {};

TEST_P(SbarNumberTest, ShowsTheValueRightAlignedInItsColour) {
    const NumberCase &c = GetParam();
    // Armour and ammo get a plain 50, then the case overwrites the stat it is about, which may be
    // one of these two.
    cl.stats[STAT_ARMOR] = 50;
    cl.stats[STAT_AMMO] = 50;
    cl.stats[c.stat] = c.value;
    cl.items = 0x100;
    Render();
    // Two characters leave one empty place: "25" in the health field starts at 136 + 24 = 160,
    // with its second digit at 184.
    const int offset = (3 - static_cast<int>(std::strlen(c.shown))) * 24;
    EXPECT_TRUE(NumberAt(c.x + offset, c.shown, c.colour)) << c.name;
    // The same digits of the other set must not match, or a wrong colour would go unnoticed.
    EXPECT_FALSE(NumberAt(c.x + offset, c.shown, !c.colour)) << c.name;
}

// The values sit on both sides of each change of colour: 25 and 26 for health, 10 and 11 for ammo.
// 1234 does not fit in three places and shows as 999, and a negative value keeps its sign within
// the field.
INSTANTIATE_TEST_SUITE_P(
    Stats, SbarNumberTest,
    testing::Values(NumberCase{"Health25", STAT_HEALTH, 25, 136, "25", 1},
                    NumberCase{"Health26", STAT_HEALTH, 26, 136, "26", 0},
                    NumberCase{"ArmourMinus5", STAT_ARMOR, -5, 24, "-5", 1},
                    NumberCase{"Ammo10", STAT_AMMO, 10, 248, "10", 1},
                    NumberCase{"Ammo11", STAT_AMMO, 11, 248, "11", 0},
                    NumberCase{"Armour1234", STAT_ARMOR, 1234, 24, "999", 0},
                    NumberCase{"Armour25", STAT_ARMOR, 25, 24, "25", 1}),
    [](const testing::TestParamInfo<NumberCase> &info) { return std::string(info.param.name); });

// ---- Inventory, background and redraws

TEST_F(SbarTest, APickedUpWeaponFlashesItsRowsThenSettles) {
    cl.items = 0x1 | 0x2;
    cl.stats[STAT_ACTIVEWEAPON] = 0x2;
    // Entry 0 belongs to item bit 0x1. An age of 0.35 seconds is three full tenths, the 3 of the
    // sum below, and lies in the middle of a tenth so that rounding to float cannot shift it.
    cl.item_gain_times[0] = static_cast<float>(cl.time - 0.35);
    Render();
    EXPECT_TRUE(PicAt(0, 8, "inva4_shotgun"));  // 3 mod 5 + 2 = row 5
    EXPECT_TRUE(PicAt(24, 8, "inv2_sshotgun")) << "the active weapon long held";
    EXPECT_EQ(sbar.drawn_frames, 0) << "a flash keeps the bar redrawing";
    // The pickup is now 1.35 seconds old and the flash is over, so the weapon shows its plain
    // picture and the bar may count the frame as drawn.
    cl.time += 1;
    Render();
    EXPECT_TRUE(PicAt(0, 8, "inv_shotgun"));
    EXPECT_EQ(sbar.drawn_frames, 1);
    // Selecting a weapon swaps inv_ for inv2_ without another pickup, so no flash comes with it.
    cl.stats[STAT_ACTIVEWEAPON] = 0x1;
    Render();
    EXPECT_TRUE(PicAt(0, 8, "inv2_shotgun"));
}

TEST_F(SbarTest, ATranslucentBarDrawsNoBackgroundAndRedrawsEveryFrame) {
    Render();
    EXPECT_TRUE(BackgroundShows("ibar", 0));
    // The frame is wiped but the count stays at 1, so a bar that drew again would show at the
    // probed place.
    Clear();
    Sbar_DrawStatus();
    EXPECT_EQ(Pixel(100, BarY() + 30), kBlank) << "an unchanged opaque bar is not drawn again";

    // Below full opacity both backgrounds are left out while the digits are still drawn.
    Set("scr_sbaralpha", "0.5");
    Render();
    EXPECT_FALSE(BackgroundShows("ibar", 0));
    EXPECT_FALSE(BackgroundShows("sbar", 24));
    EXPECT_EQ(Pixel(100, BarY() + 30), kBlank);
    EXPECT_TRUE(NumberAt(136, "100", 0));
    // The same wipe and direct call as above now has to bring the digits back, because a
    // translucent bar cannot rely on what the last frame left.
    Clear();
    Sbar_DrawStatus();
    EXPECT_TRUE(NumberAt(136, "100", 0)) << "drawn again on the next frame";

    // The scoreboard's bar takes the place of sbar in the main row, and it follows the same rule
    // of opacity.
    sbar.show_scores = 1;
    Render();
    EXPECT_FALSE(BackgroundShows("scorebar", 24));
    Set("scr_sbaralpha", "1");
    Render();
    EXPECT_TRUE(BackgroundShows("scorebar", 24));
}

TEST_F(SbarTest, TheViewSizeTakesTheRowsAway) {
    // At 110 only the inventory row goes; at 120 the main row goes too, with its numbers.
    Set("viewsize", "110");
    Render();
    EXPECT_FALSE(BackgroundShows("ibar", 0));
    EXPECT_TRUE(BackgroundShows("sbar", 24));
    Set("viewsize", "120");
    Render();
    EXPECT_FALSE(BackgroundShows("sbar", 24));
    EXPECT_FALSE(NumberAt(136, "100", 0));
}

struct GrenadeSlotCase {
    const char *name;
    // Both are item bits: 0x10 for the grenade launcher and 0x10000 for the proximity launcher
    // that shares its slot.
    int items, active;
    const char *picture;  // at (96, 8)
};

class SbarGrenadeSlotTest : public SbarTest, public testing::WithParamInterface<GrenadeSlotCase> {
protected:
    // game_kind is a global outside the fixture, so it is put back to 0 or the next test would
    // draw the bar of this game kind.
    void TearDown() override {
        game_kind = 0;
        SbarTest::TearDown();
    }
};

TEST_P(SbarGrenadeSlotTest, TheSecondMissionPackSharesTheGrenadeSlot) {
    const GrenadeSlotCase &c = GetParam();
    // Must be set before the graphics are loaded again, since Prepare loaded them before this test
    // chose its kind.
    game_kind = 2;
    Sbar_LoadGraphics();
    cl.items = c.items | 0x800000 | 0x80 | 0x20000;  // with the laser, the hammer and key 1
    cl.stats[STAT_ACTIVEWEAPON] = c.active;
    Render();
    EXPECT_TRUE(PicAt(96, 8, c.picture)) << c.name;
    // The laser is the active weapon in one of the cases, so its expected picture follows the
    // case.
    EXPECT_TRUE(PicAt(176, 8, c.active == 0x800000 ? "inv2_laser" : "inv_laser")) << c.name;
    EXPECT_TRUE(PicAt(200, 8, "inv_mjolnir")) << c.name;
    EXPECT_TRUE(PicAt(209, 27, "sb_key1")) << "the keys move to the main row";
    // The hammer and the laser have slots at 200 and 176, which leaves no room for a key at 192.
    EXPECT_FALSE(PicAt(192, 8, "sb_key1"));
}

// With both launchers held, the picture's name starts with the active one: gren_prox for grenades,
// prox_gren for proximity. With neither active it is the plain inv_prox_gren. One launcher alone
// has a picture of its own.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SbarGrenadeSlotTest,
    testing::Values(GrenadeSlotCase{"BothGrenadesActive", 0x10010, 0x10, "inv2_gren_prox"},
                    GrenadeSlotCase{"BothProximityActive", 0x10010, 0x10000, "inv2_prox_gren"},
                    GrenadeSlotCase{"BothNeitherActive", 0x10010, 0x800000, "inv_prox_gren"},
                    GrenadeSlotCase{"ProximityOnly", 0x10000, 0x10000, "inv2_prox"},
                    GrenadeSlotCase{"GrenadesOnly", 0x10, 0x10, "inv2_rlaunch"}),
    [](const testing::TestParamInfo<GrenadeSlotCase> &info) { return std::string(info.param.name); });

struct FaceCase {
    const char *name;
    int health, items;
    float pain_for;  // seconds the pain face still shows
    const char *face;
};

class SbarFaceTest : public SbarTest, public testing::WithParamInterface<FaceCase> {};

TEST_P(SbarFaceTest, ShowsTheFaceOfHealthAndItems) {
    const FaceCase &c = GetParam();
    cl.stats[STAT_HEALTH] = c.health;
    cl.items = c.items;
    // -1 puts the end of the pain a second into the past, so the calm face is due; 0.5 leaves it
    // half a second to run.
    cl.face_anim_time = static_cast<float>(cl.time + c.pain_for);
    Render();
    EXPECT_TRUE(PicAt(112, 24, c.face)) << c.name;
}

// Health 45 gives face3 when calm and face_p3 in pain, so pain changes the set and not the step.
// 100000 must not index past the table and shows face1. Item bits win over health, and 0x180000
// holds two of them, 0x80000 and 0x100000, which share one face.
INSTANTIATE_TEST_SUITE_P(
    Faces, SbarFaceTest,
    testing::Values(FaceCase{"Full", 100, 0, -1, "face1"}, FaceCase{"Hurt", 45, 0, -1, "face3"},
                    FaceCase{"Low", 1, 0, -1, "face5"}, FaceCase{"InPain", 45, 0, 0.5f, "face_p3"},
                    FaceCase{"Huge", 100000, 0, -1, "face1"}, FaceCase{"Quad", 100, 0x400000, -1, "face_quad"},
                    FaceCase{"InvisibleInvulnerable", 100, 0x180000, -1, "face_inv2"}),
    [](const testing::TestParamInfo<FaceCase> &info) { return std::string(info.param.name); });

// ---- The clock

struct ClockCase {
    const char *name;
    const char *setting;
    int deathmatch;
    bool shown;
};

class SbarClockTest : public SbarTest, public testing::WithParamInterface<ClockCase> {};

// 125.9 seconds are 2 * 60 + 5 with the fraction dropped, hence 2:05. Four characters of 8 pixels
// end at x = 309. The comparison with c.shown also checks that the clock is absent when it should
// be.
TEST_P(SbarClockTest, ShowsTheLevelTimeWhereTheSettingSays) {
    const ClockCase &c = GetParam();
    Set("scr_clock", c.setting);
    cl.client_game_type = c.deathmatch;
    cl.anim_time = 125.9;
    cl.time = 30;  // the view clock is shown, not the client time
    Render();
    EXPECT_EQ(TextAt(309 - 32, 0, "2:05"), c.shown) << c.name;
}

// 0 hides the clock even in deathmatch, 1 shows it even alone, and -1 ties it to deathmatch.
INSTANTIATE_TEST_SUITE_P(
    Settings, SbarClockTest,
    testing::Values(ClockCase{"NeverInDeathmatch", "0", 1, false}, ClockCase{"DefaultInDeathmatch", "-1", 1, true},
                    ClockCase{"DefaultAlone", "-1", 0, false}, ClockCase{"Always", "1", 0, true}),
    [](const testing::TestParamInfo<ClockCase> &info) { return std::string(info.param.name); });

TEST_F(SbarTest, TheMatchTimerCountsDownAndWarns) {
    struct Case {
        int minutes, seconds;
        float start, pause;
        const char *text;
        int alternate;
    };
    const Case cases[] = {
        {255, 0, 0, 0, "1:40", 0},      // no match: the level time
        {254, 0, 0, 0, "    SD", 1},    // sudden death
        {0, 0, 0, 0, "  1:40", 0},      // no limit: the client time
        {0, 130, 0, 0, " -0:02", 0},    // the count-down before the start
        {2, 0, 90, 0, "  1:50", 0},     // 120 - (100 - 90)
        {1, 0, 90, 0, "  0:50", 1},     // under a minute left
        {1, 0, 50, 80, "  0:30", 1},    // paused at 80
    };
    // Allows the match clock. The first case shows that the level time still stands when there is
    // no match.
    Set("hn_timer", "1");
    for (const Case &c : cases) {
        // The cases count from cl.time = 100, which Prepare set. In the last one the pause stops
        // the clock at 80: 60 - (80 - 50) = 30 seconds left, where the running time would leave
        // 10.
        cl.match_minutes = c.minutes;
        cl.match_seconds = c.seconds;
        cl.match_clock_start = c.start;
        cl.match_pause_start = c.pause;
        cl.anim_time = 100.5;
        char text[32];
        int alternate;
        // Asks for the text without drawing, so the leading spaces of each form are compared too.
        Sbar_ClockText(text, sizeof(text), &alternate);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(alternate, c.alternate) << c.text;
    }
}

// ---- Outside values

// The clocks read the server's time, which may be anything: each mode still gives a short text
// (the sanitizer build sees the conversions).
TEST_F(SbarTest, ClocksOfAnyServerTimeStayShortTexts) {
    // None of these fits in a 32-bit int, even 3e9, and converting such a value straight to int is
    // undefined in C++.
    const double times[] = {NAN, INFINITY, -INFINITY, 1e30, -1e30, 3e9};
    // One mode for each source of the clock: the level time, the client time and the count-down of
    // a two-minute match.
    const struct {
        int minutes, seconds;
    } modes[] = {{255, 0}, {0, 0}, {2, 0}};
    Set("hn_timer", "1");
    for (const double time : times)
        for (const auto &mode : modes) {
            // Both clocks get the value because the modes do not all read the same one.
            cl.time = cl.anim_time = time;
            cl.match_minutes = mode.minutes;
            cl.match_seconds = mode.seconds;
            cl.match_clock_start = 0;
            cl.match_pause_start = 0;
            char text[32] = {};
            int alternate = -1;
            Sbar_ClockText(text, sizeof(text), &alternate);
            // The text must not be empty, and its limit of 15 characters is well inside the
            // buffer.
            EXPECT_GT(std::strlen(text), 0u) << time << " " << mode.minutes;
            EXPECT_LT(std::strlen(text), 16u) << time << " " << mode.minutes;
        }
}

TEST_F(SbarTest, ServerValuesOutsideTheTablesDrawNothingOutside) {
    // The extremes of int are here because INT_MIN has no positive counterpart: negating it to
    // print a minus sign would overflow.
    const int values[] = {INT_MIN, -20, -1, 0, 9999, INT_MAX};
    for (const int value : values) {
        for (int &stat : cl.stats)
            stat = value;
        // The upper item bits stay set for every value, even 0, so the code that draws items runs
        // in each round.
        cl.items = value | static_cast<int>(0xFFFF0000u);
        cl.view_entity_number = value;
        for (float &gained : cl.item_gain_times)
            gained = static_cast<float>(value);
        cl.face_anim_time = static_cast<float>(value);
        // Each value goes through both the plain bar and the scoreboard, since they read different
        // tables.
        for (const int shown : {0, 1}) {
            sbar.show_scores = shown;
            Render();
        }
    }
    EXPECT_TRUE(GuardsIntact());
}

class SbarMissingTest : public SbarTest {
protected:
    // Empty on purpose: the test calls Prepare itself with the names to leave out. The inherited
    // TearDown still runs, so a test of this class has to call Prepare.
    void SetUp() override {}
};

TEST_F(SbarMissingTest, MissingPicturesAreNamedAndTheBarGoesOn) {
    Prepare({"sbar", "num_3", "face1", "ranking", "finale"});
    Sbar_LoadGraphics();
    const std::string text = TestConsole_Text();
    for (const char *name : {"sbar", "num_3", "face1"})
        EXPECT_NE(text.find(std::string("W_GetLumpinfo: ") + name + " not found"), std::string::npos) << name;
    // 33 needs the missing num_3 twice and picks face4, which was made.
    cl.stats[STAT_HEALTH] = 33;
    Render();
    EXPECT_FALSE(BackgroundShows("sbar", 24));
    EXPECT_TRUE(BackgroundShows("ibar", 0));
    EXPECT_FALSE(NumberAt(160, "33", 0)) << "no picture for the missing digit";
    EXPECT_TRUE(PicAt(112, 24, "face4"));

    cl.maxclients = 2;
    AddPlayer(0, "a", 1);
    Sbar_DrawRanking();
    Sbar_DrawFinale();
    // 61 seconds are 1:01, so the tens of the seconds, at x = 240, are a 0 that has a picture.
    cl.completed_time = 61;
    Sbar_DrawIntermission();
    EXPECT_TRUE(PicAtFrame(240, 64, "num_0")) << "the pictures that stand are drawn";
    // These two are loaded when their screen is drawn, so the console is read again here; the copy
    // in text was taken before that.
    for (const char *path : {"gfx/ranking.lmp", "gfx/finale.lmp"})
        EXPECT_NE(TestConsole_Text().find(std::string("Draw_CachePic: failed to load ") + path), std::string::npos)
            << path;
}

// ---- Scoreboards

TEST_F(SbarTest, PlayersSortByFragsAndTiesKeepSlotOrder) {
    cl.maxclients = 3;
    // Slots 0 and 2 tie at 10 frags, so slot 0 must come first. The sorted entries are slot
    // numbers, not frags.
    AddPlayer(2, "c", 10);
    AddPlayer(0, "a", 10);
    AddPlayer(1, "b", 5);
    Sbar_SortFrags();
    ASSERT_EQ(sbar_sorted.count, 3);
    EXPECT_EQ(sbar_sorted.entries[0], 0);
    EXPECT_EQ(sbar_sorted.entries[1], 2);
    EXPECT_EQ(sbar_sorted.entries[2], 1);

    // Sorting teams replaces the player list in the same sbar_sorted. Team 7 has 9 frags and comes
    // before team 3 with 2; the teams left at zero are not counted.
    cl.team_scores[3] = {0x44, 2};
    cl.team_scores[7] = {0x22, 9};
    Sbar_SortTeams();
    ASSERT_EQ(sbar_sorted.count, 2);
    EXPECT_EQ(sbar_sorted.entries[0], 7);
    EXPECT_EQ(sbar_sorted.entries[1], 3);
}

TEST_F(SbarTest, TheSideListStartsAroundTheViewer) {
    SetFrame(640, 480);
    cl.maxclients = 9;
    cl.client_game_type = 1;
    // Frags fall from 90 to 10 with the slot number, so sorted order equals slot order, and the
    // bottom colour i tells which slot a row shows.
    for (int i = 0; i < 9; i++)
        AddPlayer(i, "p", 90 - 10 * i, 0x40 | i);
    cl.view_entity_number = 8;  // slot 7, eighth by frags
    Sbar_SortFrags();
    // Entity numbers are one above slot numbers. A start of 3 lets six rows reach slots 3 to 8,
    // the end of the nine players.
    EXPECT_EQ(Sbar_SideListStart(7, 3), 3);
    cl.view_entity_number = 1;
    EXPECT_EQ(Sbar_SideListStart(7, 3), 0) << "the leader";
    cl.view_entity_number = 12;
    EXPECT_EQ(Sbar_SideListStart(7, 3), 0) << "a viewer not in the list";

    cl.view_entity_number = 8;
    Render();
    // The rows below are probed right of a 320-wide bar at the left edge, so their places hold
    // only if the bar moved there.
    ASSERT_EQ(BarX(), 0);
    for (int row = 0; row < 6; row++) {  // the seventh row would fall below the frame
        const int bottom = (3 + row) * 16 + 8;  // bottom colours of slots 3..8
        EXPECT_EQ(Pixel(330, BarY() + 8 * row + 5), bottom) << "row " << row;
    }
    // The viewer in slot 7 stands in row 7 - 3 = 4 of the list.
    EXPECT_TRUE(GlyphAtFrame(322, BarY() + 8 * 4, 16)) << "the viewer's row is bracketed";
}

TEST_F(SbarTest, TheFragRowShowsFourEntriesOrTwoBesideTheClock) {
    cl.maxclients = 4;
    cl.client_game_type = 1;
    for (int i = 0; i < 4; i++)
        AddPlayer(i, "p", 10 - i, 0x30 | (i + 1));
    // In deathmatch -1 turns the clock on, and it needs the right end of the row where the last
    // entries would stand.
    for (const auto &[setting, shown] : {std::pair{"0", 4}, std::pair{"-1", 2}}) {
        Set("scr_clock", setting);
        Render();
        for (int n = 0; n < 4; n++) {
            const int bottom = (n + 1) * 16 + 8;
            // The probes lie at 195, 227, 259 and 291, one per entry 32 pixels apart. Comparing
            // the match with n < shown requires the first entries and rules out the rest.
            EXPECT_EQ(Pixel(BarX() + 216 + 32 * n - 21, BarY() + 6) == bottom, n < shown) << setting << " entry " << n;
        }
    }
}

TEST_F(SbarTest, TheRankingAsksForPingsAtMostEveryFiveSeconds) {
    cl.maxclients = 4;
    cl.client_game_type = 1;
    AddPlayer(0, "a", 3);
    AddPlayer(1, "b", 1);
    // One whole request: the byte 4, then the text with its newline and closing zero, seven bytes.
    const std::vector<uint8_t> request = {4, 'p', 'i', 'n', 'g', '\n', 0};
    // Tries every offset of the buffer, and the bound keeps a comparison from reading past its
    // end.
    auto requests = [&] {
        int count = 0;
        for (int i = 0; i + 7 <= cls.message.current_size; i++)
            count += std::memcmp(cls.message.data + i, request.data(), 7) == 0;
        return count;
    };
    // The gap must be more than five seconds: 15 is exactly five after 10 and sends nothing, 15.2
    // does, and 21 is 5.8 after that. The expected counts are running totals, as the buffer is not
    // emptied in between.
    const double times[] = {10, 12, 15, 15.2, 21};
    const int expected[] = {1, 1, 1, 2, 3};
    cl.ping_request_time = 0;
    cl.time = 3;
    Sbar_DrawRanking();
    EXPECT_EQ(requests(), 0) << "within five seconds of the level's start";
    for (size_t i = 0; i < std::size(times); i++) {
        cl.time = times[i];
        Sbar_DrawRanking();
        EXPECT_EQ(requests(), expected[i]) << "at " << times[i];
    }
    EXPECT_TRUE(cl.ping_reply_expected);
    EXPECT_TRUE(GlyphAtFrame(20, 20, 'p' + 128));

    Set("scr_scoreboardpings", "0");
    SZ_Reset(&cls.message);
    Clear();
    // Long after the last request at 21, so only the setting can keep a new one from being sent.
    cl.time = 100;
    Sbar_DrawRanking();
    EXPECT_EQ(cls.message.current_size, 0);
    EXPECT_FALSE(GlyphAtFrame(20, 20, 'p' + 128));
}

TEST_F(SbarTest, TheSoloScoreboardShowsKillsSecretsSkillAndWhatIsLeftOfADemo) {
    // Entries 14 and 12 are the kills and their total, 13 and 11 the secrets and theirs.
    cl.stats[14] = 3, cl.stats[12] = 9, cl.stats[13] = 1, cl.stats[11] = 4;
    std::snprintf(cl.level_title, sizeof(cl.level_title), "The Hall");
    cl.skill_hint = 4;
    cls.demo_playback = 1;
    cls.demo_data_start = 100;
    cls.demo_file_length = 1000;
    // 350 - 100 = 250 bytes are read out of a length of 1000, so the length does not include the
    // start offset, and 75% is left.
    cls.demo_message_pos = 350;  // a quarter played
    sbar.show_scores = 1;
    Render();
    EXPECT_TRUE(TextAt(8, 36, "Kills: 3/9"));
    // Twelve characters end at column 39, so the text is aligned to the right; the skill on the
    // next line is centred, at (320 - 9 * 8) / 2 = 124.
    EXPECT_TRUE(TextAt((39 - 12) * 8, 36, "Secrets: 1/4"));
    EXPECT_TRUE(TextAt((40 - 9) * 4, 36, "nightmare"));
    EXPECT_TRUE(TextAt((39 - 4) * 8, 28, "-75%", 0x80));
    EXPECT_TRUE(TextAt(8, 28, "The Hall"));
    cl.skill_hint = 0;
    cls.demo_playback = 0;
    Render();
    EXPECT_TRUE(TextAt((40 - 9) * 4, 36, "skill ???"));
    // Without a demo there is no percentage to leave room for, and the title moves from the left
    // edge to the centre.
    EXPECT_TRUE(TextAt((40 - 8) * 4, 28, "The Hall"));
}

TEST_F(SbarTest, TheScoreScreensPlaceTheirPictures) {
    struct Case {
        const char *path;
        void (*draw)();
        int x, y;  // x -1: centred
        bool transparent;
    };
    const Case cases[] = {
        {"gfx/ranking.lmp", Sbar_DrawRanking, -1, 4, false},
        {"gfx/complete.lmp", Sbar_DrawIntermission, 64, 24, false},
        {"gfx/inter.lmp", Sbar_DrawIntermission, 0, 56, true},
        {"gfx/finale.lmp", Sbar_DrawFinale, -1, 16, true},
    };
    for (const Case &c : cases) {
        Clear();
        // These screens are called without Render, so the canvas has to be reset here.
        draw_canvas_kind = 0;
        c.draw();
        const lmp_pic *pic = Draw_CachePic(c.path);
        int width, height;
        Draw_PicSize(pic, &width, &height);
        const int x = c.x < 0 ? (320 - width) / 2 : c.x;  // the 320-wide canvases sit at the frame's origin
        EXPECT_TRUE(PicPixelsAtFrame(x, c.y, pic)) << c.path;
        // The next check needs a transparent corner: a transparent draw leaves the fill of 200
        // there, an opaque one writes 255.
        ASSERT_EQ(pic->data[0], 255) << "the maker leaves a transparent margin";
        EXPECT_EQ(Pixel(x, c.y), c.transparent ? kBlank : 255) << c.path;
    }
}

TEST_F(SbarTest, TheIntermissionShowsTheCompletionTime) {
    // 125 seconds are 2:05. The minutes have a field of three digits from x = 152, so a single
    // digit lands at 152 + 48, and the seconds keep their leading 0.
    cl.completed_time = 125;
    cl.stats[13] = 2;
    cl.stats[11] = 7;
    cl.intermission = 1;
    Sbar_DrawIntermission();
    // The 320-wide canvas sits at the frame's origin.
    EXPECT_TRUE(PicAtFrame(152 + 48, 64, "num_2"));
    EXPECT_TRUE(PicAtFrame(224, 64, "num_colon"));
    EXPECT_TRUE(PicAtFrame(240, 64, "num_0"));
    EXPECT_TRUE(PicAtFrame(264, 64, "num_5"));
    EXPECT_TRUE(PicAtFrame(152 + 48, 104, "num_2"));
    EXPECT_TRUE(PicAtFrame(224, 104, "num_slash"));
    EXPECT_TRUE(PicAtFrame(240 + 48, 104, "num_7"));
    Clear();
    // With cl.intermission set the bar must leave the frame alone; (160, 180) is inside its main
    // row.
    Sbar_DrawStatus();
    EXPECT_EQ(Pixel(160, 180), kBlank) << "no bar in the intermission";
}

}  // namespace
