// Tests of the operations on pixel buffers
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/pixels.h"
#include "image_hooks.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Byte i is i * 13 + 1 modulo 256 (1, 14, 27 and so on). As 13 is odd, no value repeats within 256
// bytes, and the buffers made here are far shorter, so a byte that ends up in the wrong place
// shows.
Bytes Sequence(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>(i * 13 + 1);
    return b;
}

// The index counts whole 4-byte pixels, not bytes. The copy avoids reading through a cast pointer.
// The expected numbers below are for a little-endian machine: bytes 1, 2, 3, 4 read as 0x04030201.
uint32_t Pixel32(const Bytes &b, size_t index) {
    uint32_t v;
    std::memcpy(&v, &b[index * 4], 4);
    return v;
}

TEST(Pixels, FlipVertical) {
    struct Case {
        int width, height, bytes;
    };
    // A single row has nothing to exchange, heights 3 and 7 have a middle row that must stay, and
    // height 4 has none. The pixel sizes 4, 1 and 2 change only the length of a row.
    const Case cases[] = {{3, 1, 4}, {3, 3, 4}, {5, 4, 1}, {2, 7, 2}};
    for (const Case &c : cases) {
        size_t row = size_t(c.width) * c.bytes;
        Bytes before = Sequence(row * c.height), after = before;
        Image_FlipVertical(after.data(), c.width, c.height, c.bytes);
        for (int y = 0; y < c.height; y++)
            EXPECT_EQ(0, std::memcmp(&after[y * row], &before[(c.height - 1 - y) * row], row))
                << c.width << "x" << c.height << " row " << y;
    }
}

TEST(Pixels, ChannelSwapsAndTables) {
    Bytes b = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Image_SwapRedBlue(b.data(), b.size());  // the two bytes past the last whole pixel stay
    EXPECT_EQ(b, (Bytes{3, 2, 1, 4, 7, 6, 5, 8, 9, 10}));
    // The second swap brings red and blue back to their first order, so the two alpha bytes, 4 and
    // 8, are the only ones that end up different. The length is in bytes, so 8 covers both pixels.
    Image_SwapRedBlueOpaque(b.data(), 8);
    EXPECT_EQ(b, (Bytes{1, 2, 3, 255, 5, 6, 7, 255, 9, 10}));

    unsigned char table[256];
    for (int i = 0; i < 256; i++)
        table[i] = static_cast<unsigned char>(i + 100);
    Bytes p = {1, 2, 3, 4, 5, 6, 7, 8};
    // The alphas 4 and 8 would become 104 and 108 if they went through the table, so their staying
    // shows that only the colour channels are looked up.
    Image_ApplyTable(p.data(), 2, 1, table);
    EXPECT_EQ(p, (Bytes{101, 102, 103, 4, 105, 106, 107, 8}));
}

TEST(Pixels, ResampleAndHalve) {
    // 2 x 2 to 4 x 4: steps of 1/4, so every new pixel mixes the four corners.
    Bytes corners = {0, 0, 0, 9, 100, 0, 0, 9, 0, 100, 0, 9, 100, 100, 200, 9};
    // Red is 100 only in the right column, green only in the bottom row and blue is 200 only in
    // the bottom right corner. Each channel thus checks one direction, and blue checks both
    // together. The source alpha of 9 is not mixed in: the result is opaque.
    unsigned char *out = Image_ResampleBilinear(corners.data(), 2, 2, 4, 4);
    ASSERT_NE(out, nullptr);
    auto at = [&](int x, int y, int c) { return out[(y * 4 + x) * 4 + c]; };
    EXPECT_EQ(at(0, 0, 0), 0);
    EXPECT_EQ(at(2, 0, 0), 50);   // u = 0.5
    EXPECT_EQ(at(0, 2, 1), 50);   // v = 0.5
    EXPECT_EQ(at(3, 3, 2), 112);  // 200 * 0.75 * 0.75 = 112.5, truncated
    EXPECT_EQ(at(1, 1, 3), 255);
    std::free(out);
    // A source one pixel wide and a target of zero width are both refused with null, so there is
    // nothing to free here.
    EXPECT_EQ(Image_ResampleBilinear(corners.data(), 1, 4, 4, 4), nullptr);
    EXPECT_EQ(Image_ResampleBilinear(corners.data(), 2, 2, 0, 4), nullptr);

    Bytes wide = {10, 20, 30, 40, 11, 21, 31, 41, 0, 0, 0, 0, 255, 255, 255, 255};
    // Neighbours are averaged in place and the half is dropped: (10 + 11) / 2 = 10.5 gives 10, and
    // (0 + 255) / 2 = 127.5 gives 127. The four pixels become two at the front of the buffer, so
    // only those 8 bytes are compared.
    Image_HalveWidth(wide.data(), 4, 1);
    EXPECT_EQ(Bytes(wide.begin(), wide.begin() + 8), (Bytes{10, 20, 30, 40, 127, 127, 127, 127}));

    Bytes tall = {10, 20, 30, 40, 0, 0, 0, 0, 11, 21, 31, 41, 255, 255, 255, 255, 7, 7, 7, 7, 8, 8, 8, 8};
    Image_HalveHeight(tall.data(), 2, 3);  // one pair of rows; the third row stays
    EXPECT_EQ(tall, (Bytes{10, 20, 30, 40, 127, 127, 127, 127, 11, 21, 31, 41, 255, 255, 255, 255, 7, 7, 7, 7, 8,
                           8, 8, 8}));
}

TEST(Pixels, NewCopiesAndCanvases) {
    size_t size = 0;
    // The size comes back in bytes, 3 * 2 * 4 = 24. The 12 passed to Image_GetPixel below is the
    // length of a row in bytes, while x and y count pixels.
    unsigned char *p = Image_New(3, 2, 4, &size, 0x11223344);
    EXPECT_EQ(size, 24u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(Image_GetPixel(p, 12, 4, i % 3, i / 3), 0x11223344u);
    unsigned char *copy = static_cast<unsigned char *>(Image_Dup(p, 3, 2, 4));
    EXPECT_EQ(0, std::memcmp(copy, p, 24));
    // The copy has its own memory and is freed apart from the original. Image_Free returns null,
    // so a caller can free and clear a pointer in one assignment.
    EXPECT_EQ(Image_Free(copy), nullptr);
    Image_Free(p);
    // The size pointer may be null when the caller does not need the size.
    p = Image_New(5, 1, 1, nullptr, 0);
    EXPECT_EQ(0, std::memcmp(p, "\0\0\0\0\0", 5));
    Image_Free(p);

    // A 1 x 1 picture centred on 4 x 4: offsets of 1.5 round away from zero to 2.
    const Bytes one = {1, 2, 3, 4};
    // The last argument chooses centring: (4 - 1) / 2 = 1.5 becomes 2 on both axes. With 0, as in
    // the next canvas, the picture sits at the top left. The background colour fills the rest.
    unsigned char *canvas = Image_NewCanvas(one.data(), 1, 1, 4, 4, 4, 0xFF000000, 1);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(Image_GetPixel(canvas, 16, 4, 2, 2), 0x04030201u);
    EXPECT_EQ(Image_GetPixel(canvas, 16, 4, 1, 1), 0xFF000000u);
    Image_Free(canvas);
    canvas = Image_NewCanvas(one.data(), 1, 1, 4, 3, 2, 0, 0);
    EXPECT_EQ(Image_GetPixel(canvas, 12, 4, 0, 0), 0x04030201u);
    EXPECT_EQ(Image_GetPixel(canvas, 12, 4, 1, 0), 0u);
    Image_Free(canvas);
    // A picture wider than its canvas is refused, not cropped.
    EXPECT_EQ(Image_NewCanvas(one.data(), 2, 1, 4, 1, 1, 0, 0), nullptr);

    Bytes source = Sequence(5 * 4);  // 5 x 4 of 1-byte pixels
    // The part starts at x 1, y 2, so its first byte is 2 * 5 + 1 = 11 and its second row starts
    // at 16. The result is packed, with 3 bytes to a row and no gap.
    unsigned char *part = Image_CopyOut(1, source.data(), 5, 1, 2, 3, 2);
    EXPECT_EQ(Bytes(part, part + 6), (Bytes{source[11], source[12], source[13], source[16], source[17], source[18]}));
    Image_Free(part);
}

TEST(Pixels, FillsAndPixelSizes) {
    CoreCapture capture;
    Bytes b(16, 0);
    // With 1-byte pixels only the low byte of the colour, 0x34, is stored. The byte after the four
    // pixels must stay 0.
    Image_Fill(b.data(), 2, 2, 1, 0x1234);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), Bytes(4, 0x34));
    EXPECT_EQ(b[4], 0);
    // Image_Fill rejects 2-byte pixels, although the pixel and rectangle functions below accept
    // them.
    EXPECT_EQ(FatalOf([&] { Image_Fill(b.data(), 2, 2, 2, 1); }), "Invalid pixel_bytes");
    EXPECT_EQ(FatalOf([&] { Image_GetPixel(b.data(), 4, 3, 0, 0); }), "Invalid pixel_bytes");
    EXPECT_EQ(FatalOf([&] { Image_SetPixel(b.data(), 4, 8, 0, 0, 1); }), "Invalid pixel_bytes");

    // A 2 x 2 rectangle at (1, 1) of 2-byte pixels in a 4 x 3 buffer.
    Bytes r(24, 0);
    Image_FillRect(r.data(), 8, 1, 1, 2, 2, 2, 0xABCD);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(Image_GetPixel(r.data(), 8, 2, x, y), (x >= 1 && x <= 2 && y >= 1) ? 0xABCDu : 0u)
                << x << "," << y;
    // The return value is the whole colour passed in, 0x1FF, while the buffer keeps only its low
    // byte.
    EXPECT_EQ(Image_SetPixel(r.data(), 8, 1, 3, 2, 0x1FF), 0x1FFu);
    EXPECT_EQ(r[2 * 8 + 3], 0xFF);

    // Spans: ends exchanged, x, count and row rounded half away from zero.
    Bytes s(30, 0);  // 10 x 3, one byte per pixel
    // Both ends belong to the span, so its length is 5.6 - 2.5 + 1 = 4.1. The start 2.5 rounds to
    // 3 and the row 1.5 to 2.
    Image_FillSpan(s.data(), 10, 1, 7, 5.6, 2.5, 1.5);
    std::string row2(s.begin() + 20, s.end());
    EXPECT_EQ(row2, std::string("\0\0\0\x07\x07\x07\x07\0\0\0", 10));  // round(4.1) = 4 pixels from 3, row 2
    // Counting over the whole buffer shows that no other row was touched.
    EXPECT_EQ(std::count(s.begin(), s.end(), 7), 4);
    Image_FillSpan(s.data(), 10, 3, 9, 0, 9, 0);  // 3-byte pixels are not filled
    EXPECT_EQ(s[0], 0);
}

// Filled pixels of a 1-byte 16 x 16 buffer as a picture of '#' and '.'.
std::string Shape(const Bytes &b) {
    std::string s;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++)
            s += b[y * 16 + x] ? '#' : '.';
        s += '\n';
    }
    return s;
}

TEST(Pixels, TrianglesFansAndDiscs) {
    CoreCapture capture;
    Bytes b(256, 0);
    Image_FillTriangle(b.data(), 16, 1, {2, 2}, {12, 12}, {2, 12}, 1);  // the lower left half of a square
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            bool inside = y >= 2 && y <= 12 && x >= 2 && x <= y;
            bool edge = x == y + 1;  // the diagonal may round either way
            if (!edge) {
                EXPECT_EQ(b[y * 16 + x] != 0, inside) << x << "," << y << "\n" << Shape(b);
            }
        }

    Bytes flat(256, 0);
    // All three corners lie on row 5, yet a line is drawn with both ends included: 9 - 3 + 1 = 7
    // pixels.
    Image_FillTriangle(flat.data(), 16, 1, {3, 5}, {9, 5}, {6, 5}, 1);
    EXPECT_EQ(std::count(flat.begin(), flat.end(), 1), 7);

    Bytes d(256, 0);
    // The disc has radius 5 about (8, 8) and is made from 32 points. The pixel at (3, 3) is 7.07
    // from the centre, too far for rounding to bring it in.
    Image_FillDisc(d.data(), 16, 1, 8, 8, 5, 32, 1);
    EXPECT_EQ(d[8 * 16 + 8], 1);
    EXPECT_EQ(d[8 * 16 + 4], 1);
    EXPECT_EQ(d[4 * 16 + 8], 1);
    EXPECT_EQ(d[4 * 16 + 4], 1);  // 5.66 from the centre: outside only after rounding
    EXPECT_EQ(d[3 * 16 + 3], 0);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[15 * 16 + 15], 0);

    const Core_PointD two[] = {{0, 0}, {1, 1}};
    EXPECT_EQ(FatalOf([&] { Image_FillTriangleFan(d.data(), 16, 1, 2, two, 1); }),
              "Triangle Fan without at least 3 points");
    EXPECT_EQ(FatalOf([&] { Image_FillDisc(d.data(), 16, 1, 8, 8, 5, 2, 1); }),
              "Triangle Fan without at least 3 points");
}

TEST(Pixels, AlphaQuestionsAndPowers) {
    struct Case {
        Bytes alphas;
        int mixed;
    };
    // Only all 255 or all 0 counts as not mixed. A single alpha of 1 is therefore mixed, and an
    // empty picture is not.
    const Case cases[] = {{{255, 255, 255}, 0}, {{0, 0}, 0}, {{0, 255}, 1}, {{255, 255, 128}, 1}, {{1}, 1}, {{}, 0}};
    for (const Case &c : cases) {
        Bytes p;
        for (unsigned char a : c.alphas)
            p.insert(p.end(), {9, 9, 9, a});
        EXPECT_EQ(Image_HasMixedAlpha(p.data(), int(c.alphas.size()), 1), c.mixed) << c.alphas.size();
    }
    // Zero and negative sizes give 1, an exact power stays as it is, and anything between goes up:
    // 65 gives 128.
    const int powers[][2] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {64, 64}, {65, 128}, {1000, 1024}};
    for (const auto &p : powers)
        EXPECT_EQ(Image_NextPowerOfTwo(p[0]), p[1]) << p[0];
}

TEST(Pixels, RectangleOperationsAndTheirTable) {
    // Source 2 x 1: an opaque pixel and one of alpha 10; destination 3 x 2 of 0x55.
    const Bytes src = {1, 2, 3, 200, 4, 5, 6, 10};
    // Each operation starts from new bytes, so a pixel still equal to grey was not written by it.
    auto fresh = [] { return Bytes(24, 0x55); };
    const uint32_t grey = 0x55555555;

    Bytes d = fresh();
    // Pixel 4 is x 1, y 1 in rows of 3. Alpha 200 passes the threshold 100 and the pixel is stored
    // with alpha 255, not 200; alpha 10 fails and leaves the destination alone.
    Image_CopyWhereAlpha(d.data(), 12, 1, 1, src.data(), 8, 0, 0, 2, 1, 100);
    EXPECT_EQ(Pixel32(d, 4), 0xFF030201u);
    EXPECT_EQ(Pixel32(d, 5), grey);
    EXPECT_EQ(Pixel32(d, 0), grey);

    d = fresh();
    Image_StampWhereAlpha(d.data(), 12, 0, 0, src.data(), 8, 0, 0, 2, 1, 0xAABBCCDD, 10);
    EXPECT_EQ(Pixel32(d, 0), 0xAABBCCDDu);
    EXPECT_EQ(Pixel32(d, 1), 0xAABBCCDDu);  // alpha 10 reaches the threshold 10
    EXPECT_EQ(Pixel32(d, 2), grey);

    d = fresh();
    // Unlike the stamp, this writes every pixel of the rectangle: the first colour where alpha
    // reaches the threshold, the second where it does not, as 10 is below 11.
    Image_MaskByAlpha(d.data(), 12, 1, 0, src.data(), 8, 0, 0, 2, 1, 0xFFFFFFFF, 0xFF000000, 11);
    EXPECT_EQ(Pixel32(d, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel32(d, 2), 0xFF000000u);

    d = fresh();
    // A plain copy keeps the source alphas, 200 (0xC8) and 10 (0x0A).
    Image_CopyRect(d.data(), 12, 1, 1, src.data(), 8, 0, 0, 2, 1, 4);
    EXPECT_EQ(Pixel32(d, 4), 0xC8030201u);
    EXPECT_EQ(Pixel32(d, 5), 0x0A060504u);

    // The table holds the same operations in its order.
    d = fresh();
    // All entries share one argument list, so an operation without a source gets null and zeros
    // there. The order of the table must match the order of Image_Blit, as the enum value is the
    // index.
    Image_BlitOps[int(Image_Blit::FillRect)](1, d.data(), 12, 1, 0, nullptr, 0, 0, 0, 2, 2, 0x01020304, 0, 0);
    EXPECT_EQ(Pixel32(d, 0), grey);
    EXPECT_EQ(Pixel32(d, 1), 0x01020304u);  // fills 4-byte pixels whatever pixel size is given
    EXPECT_EQ(Pixel32(d, 5), 0x01020304u);
    // Only the colour bytes are inverted, 0x55 to 0xAA; the alpha byte stays 0x55.
    Image_BlitOps[int(Image_Blit::Invert)](4, d.data(), 12, 0, 0, nullptr, 0, 0, 0, 1, 1, 0, 0, 0);
    EXPECT_EQ(Pixel32(d, 0), 0x55AAAAAAu);
    d = fresh();
    Image_BlitOps[int(Image_Blit::Copy)](4, d.data(), 12, 1, 1, src.data(), 8, 0, 0, 2, 1, 0, 0, 0);
    EXPECT_EQ(Pixel32(d, 5), 0x0A060504u);
    d = fresh();
    Image_BlitOps[int(Image_Blit::CopyWhereAlpha)](4, d.data(), 12, 0, 0, src.data(), 8, 0, 0, 2, 1, 0, 0, 100);
    EXPECT_EQ(Pixel32(d, 0), 0xFF030201u);
    EXPECT_EQ(Pixel32(d, 1), grey);
    d = fresh();
    Image_BlitOps[int(Image_Blit::StampWhereAlpha)](4, d.data(), 12, 0, 0, src.data(), 8, 0, 0, 2, 1, 7, 0, 100);
    EXPECT_EQ(Pixel32(d, 0), 7u);
    EXPECT_EQ(Pixel32(d, 1), grey);
    d = fresh();
    Image_BlitOps[int(Image_Blit::MaskByAlpha)](4, d.data(), 12, 0, 0, src.data(), 8, 0, 0, 2, 1, 7, 8, 100);
    EXPECT_EQ(Pixel32(d, 0), 7u);
    EXPECT_EQ(Pixel32(d, 1), 8u);
}

}  // namespace
