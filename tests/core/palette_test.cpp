// Tests of the palette mapping, the colour cache and the gamma and contrast table
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "core/palette.h"
#include "image_hooks.h"

namespace {

using Palette = std::vector<unsigned char>;

Palette RandomPalette(unsigned seed) {
    std::mt19937 random(seed);
    Palette p(768);
    for (unsigned char &c : p)
        c = static_cast<unsigned char>(random());
    return p;
}

// The search as a reader of the rule would write it: smallest squared distance, first of equals.
int BruteNearest(uint32_t color, const Palette &p, int count) {
    int r = color & 255, g = color >> 8 & 255, b = color >> 16 & 255;
    int best = -1;
    long best_distance = 0;
    for (int i = 0; i < count; i++) {
        long d = long(r - p[i * 3]) * (r - p[i * 3]) + long(g - p[i * 3 + 1]) * (g - p[i * 3 + 1]) +
                 long(b - p[i * 3 + 2]) * (b - p[i * 3 + 2]);
        if (best < 0 || d < best_distance)
            best = i, best_distance = d;
    }
    return best;
}

// Random colours, with each palette colour and its near neighbours mixed in, and black.
std::vector<uint32_t> TestColours(const Palette &p, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint32_t> colours = {0, 0xFF000000, 0x00FFFFFF};
    for (int i = 0; i < 256; i++) {
        uint32_t c = p[i * 3] | p[i * 3 + 1] << 8 | p[i * 3 + 2] << 16;
        colours.push_back(c | uint32_t(random()) << 24);
        colours.push_back((c ^ 1) | 0xFF000000u);
    }
    for (int i = 0; i < 20000; i++)
        colours.push_back(random());
    return colours;
}

TEST(PaletteNearest, AgreesWithBruteForce) {
    Image_PaletteCacheFree();
    for (unsigned seed : {1u, 2u, 3u}) {
        Palette p = RandomPalette(seed);
        p[100 * 3] = p[7 * 3], p[100 * 3 + 1] = p[7 * 3 + 1], p[100 * 3 + 2] = p[7 * 3 + 2];  // a repeated colour
        for (int count : {1, 2, 224, 255, 256})
            for (uint32_t c : TestColours(p, seed))
                ASSERT_EQ(Image_NearestColor(c, p.data(), count), BruteNearest(c, p, count))
                    << std::hex << c << std::dec << " over " << count;
        uint32_t seventh = p[21] | p[22] << 8 | p[23] << 16;
        EXPECT_EQ(Image_NearestColor(seventh, p.data(), 256), 7);
    }
    Palette p = RandomPalette(9);
    EXPECT_EQ(Image_NearestColor(0x123456, p.data(), 0), -1);
    EXPECT_EQ(Image_NearestColor(0x123456, p.data(), -3), -1);
}

// The cache gives the uncached answers, for the texture count (224) and the sprite count (255),
// each in its own batch as the callers use it.
TEST(PaletteCache, GivesTheUncachedAnswers) {
    Palette p = RandomPalette(11);
    p[0] = p[1] = p[2] = 0;  // black at index 0 makes some answers 0, which are never stored
    for (int count : {224, 255}) {
        std::vector<uint32_t> colours = TestColours(p, 40 + count);
        std::vector<int> uncached;
        Image_PaletteCacheFree();
        for (uint32_t c : colours)
            uncached.push_back(Image_NearestColor(c, p.data(), count));
        Image_PaletteCacheCreate(Image_NearestColor(0, p.data(), count));
        for (int pass = 0; pass < 2; pass++)
            for (size_t i = 0; i < colours.size(); i++)
                ASSERT_EQ(Image_NearestColor(colours[i], p.data(), count), uncached[i])
                    << std::hex << colours[i] << std::dec << " over " << count << " pass " << pass;
        Image_PaletteCacheFree();
    }
}

TEST(PaletteCache, KeyedByColourOnly) {
    Palette a(768, 255), b(768, 255);  // white, but for the colours placed here
    a[5 * 3] = 200, a[5 * 3 + 1] = a[5 * 3 + 2] = 0;  // red 200 at index 5 of a
    b[9 * 3] = 200, b[9 * 3 + 1] = b[9 * 3 + 2] = 0;  // and at index 9 of b
    a[0] = a[1] = a[2] = 0;                           // a's black is index 0
    b[11 * 3] = b[11 * 3 + 2] = 0, b[11 * 3 + 1] = 1;  // b's nearest to black is index 11
    Image_PaletteCacheCreate(42);
    EXPECT_EQ(Image_NearestColor(0xFF0000C8, a.data(), 256), 5);
    EXPECT_EQ(Image_NearestColor(0x000000C8, b.data(), 256), 5);  // the same 24 bits: a's answer
    // Black's answer is index 0, stored as "not known", so it is searched every time.
    EXPECT_EQ(Image_NearestColor(0xFF000000, a.data(), 256), 0);
    EXPECT_EQ(Image_NearestColor(0xFF000000, b.data(), 256), 11);
    // Once black is cached as non-zero, the colour value 0 gives the black index.
    EXPECT_EQ(Image_NearestColor(0, b.data(), 256), 42);
    EXPECT_EQ(Image_NearestColor(0xFF000000, b.data(), 256), 11);
    Image_PaletteCacheFree();
    EXPECT_EQ(Image_NearestColor(0x000000C8, b.data(), 256), 9);
}

// A 255-colour search and a texture remap of the same colour in one batch: each keeps its own
// answer, whichever comes first, so a remap never gives the full-bright index 240.
TEST(PaletteCache, EachKindOfSearchKeepsItsOwnAnswers) {
    Palette target(768, 0), source(768, 0);
    const unsigned char fire[3] = {250, 120, 10};
    for (int k = 0; k < 3; k++) {
        target[240 * 3 + k] = fire[k];                           // full-bright: the exact match
        target[17 * 3 + k] = static_cast<unsigned char>(fire[k] - 6);  // the nearest of the first 224
        source[10 * 3 + k] = fire[k];
    }
    const uint32_t colour = fire[0] | fire[1] << 8 | fire[2] << 16 | 0xFF000000u;
    for (bool remap_first : {false, true}) {
        Image_PaletteCacheCreate(0);
        unsigned char pixels[2] = {10, 10};
        for (int step = 0; step < 2; step++) {
            if ((step == 0) != remap_first) {
                EXPECT_EQ(Image_NearestColor(colour, target.data(), 255), 240) << "remap first " << remap_first;
            } else {
                Image_RemapToPalette(pixels, 1, source.data(), target.data());
                EXPECT_EQ(pixels[0], 17) << "remap first " << remap_first;
            }
        }
        // Asked again, both kinds answer from their caches as they did the first time.
        EXPECT_EQ(Image_NearestColor(colour, target.data(), 255), 240);
        Image_RemapToPalette(pixels + 1, 1, source.data(), target.data());
        EXPECT_EQ(pixels[1], 17);
        Image_PaletteCacheFree();
    }
}

TEST(PaletteRemap, NearestOfTheFirst224AndTransparentStays) {
    Palette source = RandomPalette(21), target = RandomPalette(22);
    // Source colour 255 is exactly target colour 3, and source colour 10 exactly target colour 230.
    for (int k = 0; k < 3; k++) {
        source[255 * 3 + k] = target[3 * 3 + k];
        source[10 * 3 + k] = target[230 * 3 + k];
    }
    std::vector<unsigned char> pixels(256 * 3);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<unsigned char>(i * 7);
    for (bool cached : {false, true}) {
        if (cached)
            Image_PaletteCacheCreate(BruteNearest(0, target, 224));
        std::vector<unsigned char> out = pixels;
        Image_RemapToPalette(out.data(), int(out.size()), source.data(), target.data());
        for (size_t i = 0; i < out.size(); i++) {
            int j = pixels[i];
            uint32_t c = source[j * 3] | source[j * 3 + 1] << 8 | source[j * 3 + 2] << 16;
            int want = j == 255 ? 255 : BruteNearest(c, target, 224);
            ASSERT_EQ(out[i], want) << "index " << j << (cached ? " cached" : "");
        }
        Image_PaletteCacheFree();
    }
}

TEST(PaletteRgba, ToIndexedOverThe255FirstColours) {
    Palette p = RandomPalette(31);
    for (int k = 0; k < 3; k++)
        p[255 * 3 + k] = 77;  // only index 255 holds this colour
    const unsigned char pixels[] = {
        77, 77, 77, 255,  // nearest among the first 255, never 255 itself
        p[12], p[13], p[14], 1,
        p[12], p[13], p[14], 0,  // at the threshold: transparent
        9, 9, 9, 128,
    };
    unsigned char *out = Image_RGBAToIndexed(pixels, 2, 2, p.data(), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], BruteNearest(0x4D4D4D, p, 255));
    EXPECT_NE(out[0], 255);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out[3], BruteNearest(0x090909, p, 255));
    std::free(out);
    out = Image_RGBAToIndexed(pixels, 2, 2, p.data(), 200);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[3], 255);
    std::free(out);
}

TEST(PaletteGamma, Tables) {
    unsigned char table[256], other[256];
    Image_BuildGammaTable(table, 1, 1);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(table[i], i);

    struct Case {
        float gamma, contrast;
        int entries[7];  // of 0, 1, 64, 128, 200, 254, 255
    };
    const Case cases[] = {
        {2, 1, {0, 0, 16, 65, 157, 253, 255}},     {0.5f, 1.5f, {14, 24, 157, 221, 255, 255, 255}},
        {1, 2, {1, 3, 129, 255, 255, 255, 255}},   {3, 3, {0, 0, 111, 255, 255, 255, 255}},
        {0.3f, 1, {39, 55, 169, 207, 237, 255, 255}}, {1, 1.0001f, {0, 1, 64, 128, 200, 254, 255}},
    };
    const int at[7] = {0, 1, 64, 128, 200, 254, 255};
    for (const Case &c : cases) {
        Image_BuildGammaTable(table, c.gamma, c.contrast);
        for (int k = 0; k < 7; k++)
            EXPECT_EQ(table[at[k]], c.entries[k]) << c.gamma << " " << c.contrast << " at " << at[k];
    }

    struct Clamp {
        float gamma, contrast, same_gamma, same_contrast;
    };
    const Clamp clamps[] = {{0.1f, 1.5f, 0.3f, 1.5f}, {9, 1.5f, 3, 1.5f},  {2, 5, 2, 3},
                            {2, 0.2f, 2, 1},          {-1, -1, 0.3f, 1}, {std::nanf(""), 2, 0.3f, 2}};
    for (const Clamp &c : clamps) {
        Image_BuildGammaTable(table, c.gamma, c.contrast);
        Image_BuildGammaTable(other, c.same_gamma, c.same_contrast);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(table[i], other[i]) << c.gamma << " " << c.contrast << " at " << i;
    }
}

TEST(PaletteQuick, CreateOverAnOpenOneWarns) {
    CoreCapture capture;
    uint32_t *first = Image_QuickPaletteCreate();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[(1 << 24) - 1], 0u);
    EXPECT_EQ(capture.Prints(), "");
    ASSERT_NE(Image_QuickPaletteCreate(), nullptr);
    EXPECT_EQ(capture.Prints(), "Quick palette wasn't closed. Freeing ...\n");
    Image_QuickPaletteFree();
}

}  // namespace
