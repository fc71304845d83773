// Tests of the 2-D drawing and canvases, index by index against the pictures of the project's makers
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "core/strings.h"
#include "engine/cache.h"
#include "render/draw.h"
#include "render_fixture.h"

namespace {

// Where a glyph lands: the frame rows it covers and whether the off-frame line is printed.
struct CharacterCase {
    // Becomes the last part of the test's name, so it must be unique in its list and hold only
    // letters, digits and underscores.
    const char *name;
    // The top left corner of the 8 x 8 cell; it may lie outside the frame.
    int x, y;
    int first_row, rows;  // frame rows drawn (rows 0: nothing)
    // A glyph wholly above the frame is dropped silently, as y -8 shows, while one pixel too far
    // at another edge prints the line: x 313 would end at 321 in a frame 320 wide.
    bool message;
};

class CharacterTest : public FrameTest, public testing::WithParamInterface<CharacterCase> {};

// Every pixel of the frame is compared, so a stray write far from the glyph's cell fails as surely
// as a wrong pixel within it.
TEST_P(CharacterTest, DrawsTheGlyphClippedAtTheTopAndRefusedAtTheOtherEdges) {
    const CharacterCase &c = GetParam();
    const int code = 11;  // a glyph with pixels in every row
    TestConsole_Clear();
    Con_DrawCharacter(c.x, c.y, code);
    // The glyph sheet is 128 pixels wide, with 16 glyphs of 8 x 8 in a row. Code 11 is in sheet
    // row 0, column 11, and starts at byte 88; each further glyph row is 128 bytes on.
    const uint8_t *glyph = Conchars() + (code >> 4) * 8 * 128 + (code & 15) * 8;
    int drawn = 0;
    for (int y = 0; y < vid_frame.height; y++)
        for (int x = 0; x < vid_frame.width; x++) {
            // Counted from the unclipped corner, so a glyph cut at the top loses its upper rows:
            // with y -3, frame row 0 shows glyph row 3.
            const int gx = x - c.x, gy = y - c.y;
            const bool inside = c.rows > 0 && gx >= 0 && gx < 8 && y >= c.first_row && y < c.first_row + c.rows;
            // The glyph is read only for pixels inside the cell, as gy and gx could point outside
            // the sheet elsewhere.
            const uint8_t source = inside ? glyph[gy * 128 + gx] : 0;
            // Index 0 in the glyph sheet is see-through and leaves the frame as it was.
            const uint8_t expected = inside && source != 0 ? source : kBlank;
            ASSERT_EQ(Pixel(x, y), expected) << c.name << " at " << x << "," << y;
            drawn += Pixel(x, y) != kBlank;
        }
    // The pixel loop alone would accept a glyph of nothing but zeros; this makes sure that the
    // visible cases really drew something.
    EXPECT_EQ(c.rows > 0, drawn > 0) << c.name;
    // Only the fixed start of the line is searched for, since the coordinates after it differ from
    // case to case.
    const bool printed = TestConsole_Text().find("Con_DrawCharacter: (") != std::string::npos;
    EXPECT_EQ(printed, c.message) << c.name << ": " << TestConsole_Text();
}

// The frame is 320 x 200.
INSTANTIATE_TEST_SUITE_P(
    Edges, CharacterTest,
    testing::Values(CharacterCase{"TopLeft", 0, 0, 0, 8, false}, CharacterCase{"ClippedAtTop", 10, -3, 0, 5, false},
                    CharacterCase{"OneRowLeft", 10, -7, 0, 1, false}, CharacterCase{"AboveTheFrame", 10, -8, 0, 0, false},
                    CharacterCase{"LastColumn", 312, 50, 50, 8, false},
                    CharacterCase{"PastTheRight", 313, 50, 0, 0, true}, CharacterCase{"PastTheLeft", -1, 50, 0, 0, true},
                    CharacterCase{"LastRow", 40, 192, 192, 8, false},
                    CharacterCase{"PastTheBottom", 40, 193, 0, 0, true},
                    CharacterCase{"FarOutside", 100000, 100000, 0, 0, true}),
    [](const testing::TestParamInfo<CharacterCase> &info) { return std::string(info.param.name); });

TEST_F(FrameTest, TextSkipsSpacesButKeepsTheirCells) {
    Draw_Text(8, 16, "A B");
    // Copied out because the comparison drawing below goes into the same vid_frame.
    std::vector<uint8_t> drawn(vid_frame.buffer, vid_frame.buffer + 320 * 200);
    SetFrame(320, 200);
    // Three characters from x 8 take the cells at 8, 16 and 24, so B belongs at 24 although
    // nothing is drawn at 16.
    Con_DrawCharacter(8, 16, 'A');
    Con_DrawCharacter(24, 16, 'B');
    EXPECT_EQ(std::vector<uint8_t>(vid_frame.buffer, vid_frame.buffer + 320 * 200), drawn);
    for (int y = 16; y < 24; y++)
        for (int x = 16; x < 24; x++)
            EXPECT_EQ(Pixel(x, y), kBlank) << "the space's cell stays empty";
}

TEST_F(FrameTest, TheAlternateSetTogglesOnByteEightAndShowsItsSpace) {
    // The literal is split because a hex escape takes in every hex digit that follows: "\x08a"
    // would be the single byte 0x8a. Byte 8 itself uses no cell, which leaves four characters at x
    // 0, 8, 16 and 24.
    Draw_TextAltCharset(0, 0, "a\x08" "a \x08" "a");
    std::vector<uint8_t> drawn(vid_frame.buffer, vid_frame.buffer + 320 * 200);
    SetFrame(320, 200);
    Con_DrawCharacter(0, 0, 'a');
    Con_DrawCharacter(8, 0, 'a' + 128);
    Con_DrawCharacter(16, 0, ' ' + 128);  // glyph 160
    Con_DrawCharacter(24, 0, 'a');
    EXPECT_EQ(std::vector<uint8_t>(vid_frame.buffer, vid_frame.buffer + 320 * 200), drawn);
    // Two blank frames would also be equal, so something must have been drawn.
    EXPECT_GT(CountNot(kBlank), 0);
}

TEST_F(FrameTest, TextAboveTheFrameDrawsNothing) {
    // The last check wants the console text to be empty, so whatever was printed earlier has to go
    // first.
    TestConsole_Clear();
    Draw_Text(0, -8, "AAAA");
    Draw_TextAltCharset(0, -8, "AAAA");
    EXPECT_EQ(CountNot(kBlank), 0);
    EXPECT_EQ(TestConsole_Text(), "");
}

// ---- Pictures

TEST_F(FrameTest, PicturesCopyOpaqueTransparentAndRemapped) {
    const LoadedPic hello = LoadPic("gfx/hello.lmp");
    // A width of 0 would make the expected frame blank throughout, and a drawer that did nothing
    // would pass.
    ASSERT_GT(hello.width, 0);
    const lmp_pic *pic = Draw_GetWadPic("hello");
    ASSERT_NE(pic, nullptr);
    // The table reverses the palette, so no index maps to itself; any opaque pixel drawn without
    // it is noticed.
    uint8_t translation[256];
    for (int i = 0; i < 256; i++)
        translation[i] = static_cast<uint8_t>(255 - i);

    struct mode_row {
        const char *name;
        // One signature for all three drawers; the first two lambdas ignore the table. Lambdas
        // without captures convert to plain function pointers.
        void (*draw)(int, int, const lmp_pic *, const uint8_t *);
    };
    const mode_row modes[] = {
        {"opaque", [](int x, int y, const lmp_pic *p, const uint8_t *) { Draw_Pic(x, y, p); }},
        {"transparent", [](int x, int y, const lmp_pic *p, const uint8_t *) { Draw_TransPic(x, y, p); }},
        {"remapped", [](int x, int y, const lmp_pic *p, const uint8_t *t) { Draw_TransPicRemapped(x, y, p, t); }},
    };
    // The expected colours below go by this index, so the order of the rows in modes matters.
    for (int m = 0; m < 3; m++) {
        SetFrame(320, 200);
        modes[m].draw(30, 40, pic, translation);
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) {
                uint8_t expected = kBlank;
                if (x >= 30 && x < 30 + hello.width && y >= 40 && y < 40 + hello.height) {
                    // Transparency is decided by the source index, before the table is applied. In
                    // the remapped mode source 0 turns into 255 and is still drawn, whereas source
                    // 255 is skipped. The opaque mode copies 255 like any other index.
                    const uint8_t source = hello.at(x - 30, y - 40);
                    if (m == 0)
                        expected = source;
                    else if (source != 255)
                        expected = m == 1 ? source : translation[source];
                }
                ASSERT_EQ(Pixel(x, y), expected) << modes[m].name << " at " << x << "," << y;
            }
    }
}

// Positions at and past each edge: inside is drawn, one pixel out is the fatal text.
struct PicturePlace {
    const char *name;
    int x, y;
    // True only if all 13 x 9 pixels fit: at x 307 the picture ends exactly at 320, and at 308 it
    // is refused. Pictures are not clipped the way fills are.
    bool inside;
};

class PicturePlaceTest : public FrameTest, public testing::WithParamInterface<PicturePlace> {};

TEST_P(PicturePlaceTest, APictureMustLieInsideTheFrame) {
    const PicturePlace &c = GetParam();
    const lmp_pic *pic = Draw_CachePic("gfx/pattern.lmp");  // 13 x 9
    const LoadedPic pattern = LoadPic("gfx/pattern.lmp");
    const int x = c.x, y = c.y;
    struct drawer_row {
        void (*draw)(int, int, const lmp_pic *);
        const char *text;
    };
    // Each drawer is paired with its own message, so a refusal that names the wrong function
    // fails.
    for (auto [draw, text] : {drawer_row{Draw_Pic, "Draw_Pic: bad coordinates"},
                              drawer_row{Draw_TransPic, "Draw_TransPic: bad coordinates"}}) {
        SetFrame(320, 200);
        // FATAL_TEXT gives the fatal message, or "(no fatal error)" when the call comes back
        // normally.
        const std::string fatal = FATAL_TEXT(draw(x, y, pic));
        if (!c.inside) {
            EXPECT_EQ(fatal, text) << c.name;
            // The refusal has to come before the first pixel is written, so the frame must still
            // be blank.
            EXPECT_EQ(CountNot(kBlank), 0) << c.name;
            continue;
        }
        EXPECT_EQ(fatal, "(no fatal error)") << c.name;
        // Both drawers share this comparison, which counts on the pattern having no index 255,
        // since Draw_TransPic would skip it.
        for (int py = 0; py < 9; py++)
            for (int px = 0; px < 13; px++)
                ASSERT_EQ(Pixel(x + px, y + py), pattern.at(px, py)) << c.name;
    }
    SetFrame(320, 200);
    uint8_t identity[256];
    for (int i = 0; i < 256; i++)
        identity[i] = static_cast<uint8_t>(i);
    // With the identity table no colour changes. Just the acceptance or refusal is tested here,
    // not the wording of the message or the pixels.
    const std::string remapped = FATAL_TEXT(Draw_TransPicRemapped(x, y, pic, identity));
    EXPECT_EQ(remapped == "(no fatal error)", c.inside) << c.name << ": " << remapped;
}

// The pattern is 13 x 9 in a 320 x 200 frame.
INSTANTIATE_TEST_SUITE_P(Edges, PicturePlaceTest,
                         testing::Values(PicturePlace{"Origin", 0, 0, true}, PicturePlace{"RightEdge", 307, 5, true},
                                         PicturePlace{"PastRight", 308, 5, false},
                                         PicturePlace{"BottomEdge", 5, 191, true},
                                         PicturePlace{"PastBottom", 5, 192, false},
                                         PicturePlace{"PastLeft", -1, 5, false}, PicturePlace{"PastTop", 5, -1, false},
                                         PicturePlace{"FarOut", 2000000000, 2000000000, false}),
                         [](const testing::TestParamInfo<PicturePlace> &info) { return std::string(info.param.name); });

TEST_F(FrameTest, APictureAsWideAsTheFrameFitsAtTheLeft) {
    SetFrame(320, 200);
    const lmp_pic *conback = Draw_CachePic("gfx/conback.lmp");  // 320 x 200
    EXPECT_EQ(FATAL_TEXT(Draw_Pic(0, 0, conback)), "(no fatal error)");
    // The picture fills the whole width, so a shift of one pixel already puts its right edge
    // outside.
    EXPECT_EQ(FATAL_TEXT(Draw_Pic(1, 0, conback)), "Draw_Pic: bad coordinates");
}

// ---- Fills and the tiled backdrop, clipped at every edge

struct RectCase {
    const char *name;
    // Width and height may be zero or negative, which covers nothing, and x + width may go beyond
    // the range of int.
    int x, y, width, height;
};

// In "Huge" the far edge is 2147483000 + 2147483000 = 4294966000, more than a 32-bit int holds, so
// clipping that adds the two as ints would overflow.
const RectCase kRects[] = {
    {"Inside", 10, 20, 30, 40},     {"Whole", 0, 0, 320, 200},       {"PastLeft", -5, 10, 20, 20},
    {"PastTop", 10, -5, 20, 20},    {"PastRight", 310, 10, 20, 20},  {"PastBottom", 10, 190, 20, 20},
    {"AllAround", -50, -50, 1000, 1000}, {"Outside", 400, 300, 20, 20}, {"Empty", 10, 10, 0, 5},
    {"Negative", 10, 10, -4, 5},    {"Huge", 2147483000, 2147483000, 2147483000, 2147483000},
};

class RectTest : public FrameTest, public testing::WithParamInterface<RectCase> {
protected:
    // The expected coverage for both rectangle tests, taken from the unclipped rectangle; the
    // callers only ask about pixels of the frame. The sums are made in 64 bits so that the "Huge"
    // case does not overflow here. "PastLeft", x -5 and width 20, covers columns 0 to 14.
    static bool Covers(const RectCase &c, int x, int y) {
        return c.width > 0 && c.height > 0 && x >= c.x && y >= c.y && static_cast<long long>(x) < static_cast<long long>(c.x) + c.width &&
               static_cast<long long>(y) < static_cast<long long>(c.y) + c.height;
    }
};

TEST_P(RectTest, FillsOnlyWhatLiesInTheFrame) {
    const RectCase &c = GetParam();
    Draw_FillRect(c.x, c.y, c.width, c.height, 77);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            ASSERT_EQ(Pixel(x, y), Covers(c, x, y) ? 77 : kBlank) << c.name << " at " << x << "," << y;
}

TEST_P(RectTest, TilesAlignedToTheFrameOrigin) {
    const RectCase &c = GetParam();
    // The pattern is anchored to the frame and not to the rectangle, so neighbouring fills join
    // without a seam. In "Inside" the corner pixel (10, 20) is tile pixel (10, 4): 70 + 52 = 122.
    Draw_TileBackground(c.x, c.y, c.width, c.height);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) {
            // The wad's backtile is the 16 x 8 pattern, colour (7x + 13y) mod 255.
            const uint8_t expected = Covers(c, x, y) ? static_cast<uint8_t>(((x % 16) * 7 + (y % 8) * 13) % 255) : kBlank;
            ASSERT_EQ(Pixel(x, y), expected) << c.name << " at " << x << "," << y;
        }
}

// Every rectangle goes through both tests, the fill and the tiles.
INSTANTIATE_TEST_SUITE_P(Edges, RectTest, testing::ValuesIn(kRects),
                         [](const testing::TestParamInfo<RectCase> &info) { return std::string(info.param.name); });

TEST_F(FrameTest, RectFromBufferSkipsTheTransparentIndexAndClips) {
    uint8_t source[4 * 3] = {1, 255, 3, 4, 5, 6, 255, 8, 9, 10, 11, 12};
    // Only the left two columns and upper two rows of the source lie in the frame, which are 1,
    // 255, 5 and 6. The last argument turns on the skipping of 255, so three pixels change.
    Draw_RectFromBuffer({318, 198, 4, 3}, 4, source, 1);
    EXPECT_EQ(Pixel(318, 198), 1);
    EXPECT_EQ(Pixel(319, 198), kBlank);  // 255 skipped
    EXPECT_EQ(Pixel(318, 199), 5);
    EXPECT_EQ(Pixel(319, 199), 6);
    EXPECT_EQ(CountNot(kBlank), 3);
    // Drawn into the same frame, at the opposite corner. Two columns and one row are cut off, so
    // frame pixel (0, 0) comes from source[1 * 4 + 2].
    Draw_RectFromBuffer({-2, -1, 4, 3}, 4, source, 0);
    EXPECT_EQ(Pixel(0, 0), 255);  // source column 2 of row 1, copied as it is without the flag
    EXPECT_EQ(Pixel(1, 0), 8);
    EXPECT_EQ(Pixel(0, 1), 11);
    EXPECT_EQ(Pixel(1, 1), 12);
    // The rectangle ends at -2 + 4 = 2, so column 2 is the first one left alone.
    EXPECT_EQ(Pixel(2, 0), kBlank);
}

// ---- The console backdrop and the dimmed screen

TEST_F(FrameTest, TheConsoleBackdropShowsThePictureBottomAtItsEdge) {
    const LoadedPic conback = LoadPic("gfx/conback.lmp");
    for (int width : {320, 480, 640}) {
        const int height = 200, lines = 120;
        SetFrame(width, height);
        screen_console_lines = lines;
        Draw_ConsoleBackdrop();
        // The horizontal step in 16.16 fixed point, rounded down: 65536 at width 320, 43690 at 480
        // and 32768 at 640. Rounding down keeps the last column inside the picture: at 480, x 479
        // gives source column 319.
        const int step = 320 * 65536 / width;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                // With 120 console lines, row 0 shows picture row 80 and row 119 shows picture row
                // 199, so the picture's last row always meets the console's lower edge.
                const uint8_t expected =
                    y < lines ? conback.at((x * step) >> 16, ((height + y - lines) * 200) / height) : kBlank;
                ASSERT_EQ(Pixel(x, y), expected) << width << " wide at " << x << "," << y;
            }
    }
    // A global that outlives the test, so it is put back for those that follow.
    screen_console_lines = 0;
}

TEST_F(FrameTest, TheDimmedScreenKeepsOnePixelInFour) {
    Draw_DimScreen();
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            ASSERT_EQ(Pixel(x, y), (x & 3) == ((2 * y) & 2) ? kBlank : 0) << x << "," << y;
    // Four pixels written out by hand, so that the pattern is not pinned by the formula alone.
    EXPECT_EQ(Pixel(0, 0), kBlank);
    EXPECT_EQ(Pixel(2, 1), kBlank);
    EXPECT_EQ(Pixel(1, 0), 0);
    EXPECT_EQ(Pixel(0, 1), 0);
    EXPECT_EQ(present_whole_frame, 1);
    present_whole_frame = 0;
}

// ---- Canvases

struct CanvasCase {
    int kind;
    bool sbar_left;
    // Only x, y, width and height are compared; the last two values of each row are not.
    canvas_rect rect;
};

TEST_F(FrameTest, EachCanvasKindPlacesItsRectangle) {
    SetFrame(640, 480);
    screen_console_lines = 100;
    screen_view_rect = {20, 10, 600, 400};
    const CanvasCase cases[] = {
        {CT_WHOLE_SCREEN, false, {0, 0, 640, 480, 1, 1}},
        {CT_WHOLE_SCREEN_TEXT, false, {0, 0, 640, 480, 1, 1}},
        {CT_CONSOLE, false, {0, 100 - 480, 640, 480, 1, 1}},
        {CT_320_TOP, false, {160, 4, 320, 200, 1, 1}},
        {CT_320_CENTRED, false, {160, 140, 320, 200, 1, 1}},
        {CT_320x240_CENTRED, false, {160, 140, 320, 240, 1, 1}},
        {CT_STATUS_BAR, false, {160, 432, 320, 48, 1, 1}},
        {CT_STATUS_BAR, true, {0, 432, 320, 48, 1, 1}},
        {CT_VIEW_CENTRE, false, {320, 210, 600, 400, 1, 1}},
        {CT_320_BOTTOM_LEFT, false, {0, 280, 320, 200, 1, 1}},
        {CT_320_TOP_RIGHT, false, {320, 0, 320, 200, 1, 1}},
        {CT_320_TOP_LEFT, false, {0, 0, 320, 200, 1, 1}},
    };
    for (const CanvasCase &c : cases) {
        screen_status_bar_at_left = c.sbar_left;
        // 0 is no valid kind, so each row starts with none selected. The two status bar rows share
        // a kind and differ only in the flag, and the second must not be judged by the first one's
        // rectangle.
        draw_canvas_kind = 0;
        Draw_SetCanvas(c.kind);
        EXPECT_EQ(draw_canvas.x, c.rect.x) << c.kind;
        EXPECT_EQ(draw_canvas.y, c.rect.y) << c.kind;
        EXPECT_EQ(draw_canvas.width, c.rect.width) << c.kind;
        EXPECT_EQ(draw_canvas.height, c.rect.height) << c.kind;
    }
    screen_status_bar_at_left = 0;
    screen_console_lines = 0;

    // Drawing follows the canvas offset.
    draw_canvas_kind = 0;
    Draw_SetCanvas(CT_320_CENTRED);
    SetFrame(640, 480);
    // Selected again after SetFrame, so that this canvas is the one in force when the fill is
    // made.
    Draw_SetCanvas(CT_320_CENTRED);
    Draw_FillRect(0, 0, 1, 1, 9);
    EXPECT_EQ(Pixel(160, 140), 9);
    // Just one pixel may differ, which also rules out a second write at the frame's own origin.
    EXPECT_EQ(CountNot(kBlank), 1);
}

TEST_F(FrameTest, UnknownCanvasKindsAreFatal) {
    for (int kind : {0, 8, 11, 14, -1})
        EXPECT_EQ(FATAL_TEXT(Draw_SetCanvas(kind)), "Draw_SetCanvas: bad canvas type") << kind;
}

// ---- The picture cache

TEST_F(DrawGameTest, TheTitlePicturesAreBuiltIn) {
    struct row {
        const char *path;
        int width, height;
    };
    for (const row &r : {row{"gfx/levels.lmp", 120, 20}, row{"gfx/demos.lmp", 100, 16}}) {
        const lmp_pic *pic = Draw_CachePic(r.path);  // no such file exists
        int width, height;
        Draw_PicSize(pic, &width, &height);
        EXPECT_EQ(width, r.width) << r.path;
        EXPECT_EQ(height, r.height) << r.path;
        // Counted to bound it on both sides: some pixels must be see-through and some must belong
        // to the word.
        int transparent = 0;
        for (int i = 0; i < width * height; i++)
            transparent += pic->data[i] == 255;
        EXPECT_GT(transparent, 0) << r.path;
        EXPECT_LT(transparent, width * height) << r.path << ": the word is drawn";
    }
}

// A path takes its slot before its file is read, so missing files fill the cache too.
TEST_F(DrawGameTest, TheHundredAndTwentyNinthPathIsFatal) {
    // The failed load uses up the first slot and hello the second, which is why the loop starts at
    // 2.
    EXPECT_EQ(FATAL_TEXT(Draw_CachePic("gfx/missing.lmp")), "Draw_CachePic: failed to load gfx/missing.lmp");
    EXPECT_EQ(FATAL_TEXT(Draw_CachePic("gfx/hello.lmp")), "(no fatal error)");
    // These loads are meant to fail, so their messages are dropped; each path still takes a slot
    // until all DRAW_MAX_CACHED_PICS are used.
    for (int i = 2; i < DRAW_MAX_CACHED_PICS; i++)
        FATAL_TEXT(Draw_CachePic(String_FormatTemp("gfx/missing%d.lmp", i)));
    EXPECT_EQ(FATAL_TEXT(Draw_CachePic("gfx/hello.lmp")), "(no fatal error)") << "a cached path takes no new slot";
    // The pattern file exists, so the refusal comes from the full cache and not from the load.
    EXPECT_EQ(FATAL_TEXT(Draw_CachePic("gfx/pattern.lmp")), "menu_numcachepics == MAX_CACHED_PICS");
}

TEST_F(DrawGameTest, AnEvictedPictureIsLoadedAgain) {
    const LoadedPic hello = LoadPic("gfx/hello.lmp");
    // The returned pointer is not kept, because the flush below may take away the memory behind
    // it.
    Draw_CachePic("gfx/hello.lmp");
    Cache_Flush_f();
    const lmp_pic *again = Draw_CachePic("gfx/hello.lmp");
    int width, height;
    Draw_PicSize(again, &width, &height);
    EXPECT_EQ(width, hello.width);
    EXPECT_EQ(std::vector<uint8_t>(again->data, again->data + width * height), hello.pixels);
}

TEST_F(DrawGameTest, APictureFileWhoseSizeItDoesNotHoldIsRefusedByName) {
    // Written loose into the game folder.
    std::filesystem::create_directories(base.file("ul1/gfx"));
    struct damaged_row {
        const char *name;
        // A std::string, since the data holds zero bytes that would end a plain C string.
        std::string bytes;
    };
    const LoadedPic hello = LoadPic("gfx/hello.lmp");
    // The file starts with width and height, four bytes each, followed by one byte per pixel.
    std::string whole(8, '\0');
    std::memcpy(whole.data(), &hello.width, 4);
    std::memcpy(whole.data() + 4, &hello.height, 4);
    whole.append(hello.pixels.begin(), hello.pixels.end());
    // The damage in turn: the header is cut off after 5 bytes; one pixel is missing; the width is
    // -1; and 65536 x 65536 is 2 to the 32nd, which becomes 0 in 32 bits and would seem to fit any
    // file. The explicit length 8 is needed because the headers contain zero bytes.
    const damaged_row rows[] = {
        {"gfx/short.lmp", whole.substr(0, 5)},
        {"gfx/truncated.lmp", whole.substr(0, whole.size() - 1)},
        {"gfx/negative.lmp", std::string("\xff\xff\xff\xff\x02\x00\x00\x00", 8) + "ab"},
        {"gfx/overflow.lmp", std::string("\x00\x00\x01\x00\x00\x00\x01\x00", 8) + "ab"},
    };
    for (const damaged_row &row : rows) {
        WriteWholeFile(base.file("ul1/") + row.name, row.bytes);
        const std::string fatal = FATAL_TEXT(Draw_CachePic(row.name));
        // The message must name the file and give the reason; the rest of its wording is left
        // open.
        EXPECT_NE(fatal.find(row.name), std::string::npos) << fatal;
        EXPECT_NE(fatal.find("is not a picture"), std::string::npos) << fatal;
    }
}

}  // namespace
