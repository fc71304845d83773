// Core library: operations on pixel buffers: flips, channel swaps, resampling, fills, copies and masks
#include "core/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/hooks.h"

// Works directly on raw pixel memory, either on whole tightly packed buffers or on rectangles
// inside a larger one. Rectangle work turns a position into an address here, from the row length
// in bytes, and then copies rows, stores single pixels or runs a lambda on each pixel. Discs break
// down into fans, fans into triangles and triangles into one-row spans. Nothing is clipped, so
// callers must keep coordinates inside the buffer. No state is kept between calls, and a constant
// table at the end puts the rectangle operations behind one signature.
static unsigned char *PixelAt(unsigned char *pixels, int row_bytes, int pixel_bytes, int x, int y) {
    return pixels + ptrdiff_t(y) * row_bytes + ptrdiff_t(x) * pixel_bytes;
}

static const unsigned char *PixelAt(const unsigned char *pixels, int row_bytes, int pixel_bytes, int x, int y) {
    return pixels + ptrdiff_t(y) * row_bytes + ptrdiff_t(x) * pixel_bytes;
}

// Swaps row i with row height - 1 - i in place, so no spare row is needed: with height 5, rows 0
// and 4 change places, then 1 and 3. Rows must follow each other without padding.
void Image_FlipVertical(void *pixels, int width, int height, int pixel_bytes) {
    auto *p = static_cast<unsigned char *>(pixels);
    const size_t row = size_t(width) * size_t(pixel_bytes);
    for (int i = 0; i < height / 2; i++)  // the middle row of an odd height stays
        std::swap_ranges(p + size_t(i) * row, p + size_t(i + 1) * row, p + size_t(height - 1 - i) * row);
}

void Image_SwapRedBlue(unsigned char *pixels, size_t byte_count) {
    // Adding 4 to i, instead of subtracting it from the unsigned byte_count, keeps counts below 4
    // from wrapping round. An incomplete pixel at the end stays as it is: of 10 bytes, the last 2
    // are untouched.
    for (size_t i = 0; i + 4 <= byte_count; i += 4)
        std::swap(pixels[i], pixels[i + 2]);
}

void Image_SwapRedBlueOpaque(unsigned char *pixels, size_t byte_count) {
    for (size_t i = 0; i + 4 <= byte_count; i += 4) {
        std::swap(pixels[i], pixels[i + 2]);
        pixels[i + 3] = 255;
    }
}

// Looks up red, green and blue in the same table, such as one from Image_BuildGammaTable, and
// leaves alpha alone.
void Image_ApplyTable(unsigned char *pixels, int width, int height, const unsigned char table[256]) {
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; i++, pixels += 4) {
        pixels[0] = table[pixels[0]];
        pixels[1] = table[pixels[1]];
        pixels[2] = table[pixels[2]];
    }
}

unsigned char *Image_ResampleBilinear(const unsigned char *pixels, int width, int height, int new_width,
                                      int new_height) {
    // Each output pixel blends a 2 x 2 block of source pixels, so a source with a single row or
    // column has no second neighbour to read.
    if (width < 2 || height < 2 || new_width <= 0 || new_height <= 0)
        return nullptr;
    auto *out = static_cast<unsigned char *>(std::calloc(size_t(new_width) * size_t(new_height), 4));
    if (!out)
        return nullptr;
    // Dividing by the new size, not the new size minus one, makes the last sample fall short of
    // the last column: going from 4 to 8 pixels the step is 0.375, and x = 7 samples at 2.625,
    // between columns 2 and 3.
    const float step_x = float(width - 1) / float(new_width);
    const float step_y = float(height - 1) / float(new_height);
    const size_t row = size_t(width) * 4;
    unsigned char *dst = out;
    for (int y = 0; y < new_height; y++) {
        const float fy = float(y) * step_y;
        // The limit keeps the lower neighbour row inside the image even if float rounding carries
        // fy up to height - 1; v then becomes 1 and that last row is taken whole. The column below
        // follows the same rule.
        const int y0 = std::min(int(fy), height - 2);
        const float v = fy - float(y0);
        for (int x = 0; x < new_width; x++, dst += 4) {
            const float fx = float(x) * step_x;
            const int x0 = std::min(int(fx), width - 2);
            const float u = fx - float(x0);
            const unsigned char *p00 = pixels + size_t(y0) * row + size_t(x0) * 4;
            const unsigned char *p10 = p00 + 4, *p01 = p00 + row, *p11 = p01 + 4;
            for (int c = 0; c < 3; c++) {
                // The four weights add up to 1. For u = 0.25 and v = 0.5 they are 0.375, 0.125,
                // 0.375 and 0.125. The cast below drops the fraction instead of rounding.
                float value = float(p00[c]) * (1 - u) * (1 - v) + float(p10[c]) * u * (1 - v) +
                              float(p01[c]) * (1 - u) * v + float(p11[c]) * u * v;
                dst[c] = static_cast<unsigned char>(value);
            }
            // Source alpha is not read; the result is opaque.
            dst[3] = 255;
        }
    }
    return out;
}

static unsigned char Average(unsigned char a, unsigned char b) {
    // The sum is formed as int, so 255 + 255 does not overflow a byte. Halves round down: 254 and
    // 255 give 254.
    return static_cast<unsigned char>((a + b) >> 1);
}

// Averages neighbouring pixels in place, treating the buffer as one run of pairs, so the width
// must be even for pairs to stay within a row. Writing at i * 4 never overtakes reading at i * 8.
// The block keeps its allocated size and the same pointer comes back.
unsigned char *Image_HalveWidth(unsigned char *pixels, int width, int height) {
    const size_t half = size_t(width) * size_t(height) / 2;
    for (size_t i = 0; i < half; i++)
        for (int c = 0; c < 4; c++)
            pixels[i * 4 + c] = Average(pixels[i * 8 + c], pixels[i * 8 + 4 + c]);
    return pixels;
}

unsigned char *Image_HalveHeight(unsigned char *pixels, int width, int height) {
    const size_t row = size_t(width) * 4;
    // Row i receives the average of rows 2i and 2i + 1, which are never above the row being
    // written, so working in place loses no unread data. An odd last row is dropped: height 5
    // gives 2 rows.
    for (int i = 0; i < height / 2; i++) {
        unsigned char *out = pixels + size_t(i) * row;
        const unsigned char *a = pixels + size_t(2 * i) * row, *b = a + row;
        for (size_t k = 0; k < row; k++)
            out[k] = Average(a[k], b[k]);
    }
    return pixels;
}

void *Image_Dup(const void *pixels, int width, int height, int pixel_bytes) {
    return Core_MemDup(pixels, size_t(width) * size_t(height) * size_t(pixel_bytes));
}

unsigned char *Image_New(int width, int height, int pixel_bytes, size_t *size, uint32_t colour) {
    const size_t bytes = size_t(width) * size_t(height) * size_t(pixel_bytes);
    // An empty image still gets one byte, so that null means only that memory ran out. The memory
    // is already zero, which is why colour 0 needs no fill; another colour goes through
    // Image_Fill, which accepts only 1 and 4 byte pixels.
    auto *pixels = static_cast<unsigned char *>(std::calloc(bytes ? bytes : 1, 1));
    if (pixels && colour)
        Image_Fill(pixels, width, height, pixel_bytes, colour);
    // The size is reported even when the allocation failed.
    if (size)
        *size = bytes;
    return pixels;
}

// The null result lets a caller free and clear a pointer in one assignment.
void *Image_Free(void *pixels) {
    std::free(pixels);
    return nullptr;
}

unsigned char *Image_NewCanvas(const unsigned char *pixels, int width, int height, int pixel_bytes, int new_width,
                               int new_height, uint32_t colour, int centre) {
    if (width > new_width || height > new_height)
        return nullptr;
    unsigned char *canvas = Image_New(new_width, new_height, pixel_bytes, nullptr, colour);
    if (!canvas)
        return nullptr;
    int x = 0, y = 0;
    if (centre) {
        // An odd gap puts the extra pixel on the left or top, because lround takes halves away
        // from zero: a width of 7 in 10 gives 1.5, so x = 2 and one column remains on the right.
        // The size check above keeps both offsets from being negative.
        x = static_cast<int>(std::lround((new_width - width) / 2.0));
        y = static_cast<int>(std::lround((new_height - height) / 2.0));
    }
    Image_CopyRect(canvas, new_width * pixel_bytes, x, y, pixels, width * pixel_bytes, 0, 0, width, height,
                   pixel_bytes);
    return canvas;
}

unsigned char *Image_CopyOut(int pixel_bytes, const unsigned char *pixels, int row_bytes, int x, int y, int width,
                             int height) {
    // The extra byte keeps the request above zero for an empty rectangle, and leaves a zero byte
    // after the pixels. The copy is tightly packed, whatever the row length of the source.
    auto *out = static_cast<unsigned char *>(std::calloc(size_t(width) * size_t(height) * size_t(pixel_bytes) + 1, 1));
    if (out)
        Image_CopyRect(out, width * pixel_bytes, 0, 0, pixels, row_bytes, x, y, width, height, pixel_bytes);
    return out;
}

// Stores the low pixel_bytes bytes of value (1, 2 or 4) at p.
static void StorePixel(unsigned char *p, int pixel_bytes, uint32_t value) {
    // Other pixel sizes store nothing and report nothing, so callers check the size first.
    switch (pixel_bytes) {
    case 1:
        *p = static_cast<unsigned char>(value);
        break;
    case 2: {
        // Narrowing to 16 bits before the copy picks the low half of the value by arithmetic, and
        // memcpy works at addresses that are not aligned for the type.
        uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(p, &v, 2);
        break;
    }
    case 4:
        std::memcpy(p, &value, 4);
        break;
    }
}

// Fills the first row and copies it down: rows of any length then cost one memcpy each.
static void FillRows(unsigned char *first, size_t row_stride, int pixel_bytes, int width, int height,
                     uint32_t colour) {
    // A negative size would become huge once converted to size_t below, so it must stop here.
    if (width <= 0 || height <= 0)
        return;
    for (int x = 0; x < width; x++)
        StorePixel(first + size_t(x) * size_t(pixel_bytes), pixel_bytes, colour);
    // Only the filled width is copied, not the stride, so pixels beside the rectangle stay
    // untouched.
    const size_t row = size_t(width) * size_t(pixel_bytes);
    for (int y = 1; y < height; y++)
        std::memcpy(first + size_t(y) * row_stride, first, row);
}

// Needs a tightly packed buffer. Unlike the rectangle fill, it treats 2-byte pixels as a fatal
// error.
void Image_Fill(unsigned char *pixels, int width, int height, int pixel_bytes, uint32_t colour) {
    if (pixel_bytes == 4)
        FillRows(pixels, size_t(width) * 4, 4, width, height, colour);
    else if (pixel_bytes == 1)
        std::memset(pixels, colour & 255, size_t(width) * size_t(height));
    else
        Core_Fatal("Invalid pixel_bytes");
}

// Pixel sizes other than 1, 2 and 4 are ignored without an error, and an empty rectangle draws
// nothing.
void Image_FillRect(unsigned char *pixels, int row_bytes, int x, int y, int width, int height, int pixel_bytes,
                    uint32_t colour) {
    if (pixel_bytes == 1 || pixel_bytes == 2 || pixel_bytes == 4)
        FillRows(PixelAt(pixels, row_bytes, pixel_bytes, x, y), size_t(row_bytes), pixel_bytes, width, height,
                 colour);
}

void Image_FillSpan(unsigned char *pixels, int row_bytes, int pixel_bytes, uint32_t colour, double x1, double x2,
                    double y) {
    if (pixel_bytes != 1 && pixel_bytes != 2 && pixel_bytes != 4)
        return;
    if (x1 > x2)
        std::swap(x1, x2);
    // Both ends are included, so 2 to 5 gives 4 pixels and equal ends give one. Start and length
    // are rounded separately: 2.4 to 4.6 starts at 2 with lround(3.2) = 3 pixels, covering 2, 3
    // and 4.
    long count = std::lround(x2 - x1 + 1);
    unsigned char *p = PixelAt(pixels, row_bytes, pixel_bytes, int(std::lround(x1)), int(std::lround(y)));
    for (long i = 0; i < count; i++, p += pixel_bytes)
        StorePixel(p, pixel_bytes, colour);
}

// x on the edge from a to b at height y (a.y != b.y).
static double EdgeX(Core_PointD a, Core_PointD b, double y) {
    // Linear interpolation: from (0, 0) to (10, 20), height 5 gives x = 2.5.
    return a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
}

void Image_FillTriangle(unsigned char *pixels, int row_bytes, int pixel_bytes, Core_PointD a, Core_PointD b,
                        Core_PointD c, uint32_t colour) {
    // Three exchanges sort the points by y: 5, 3, 1 becomes 3, 5, 1, then 3, 1, 5, then 1, 3, 5.
    // The points are passed by value, so the caller's stay in order.
    if (a.y > b.y)
        std::swap(a, b);
    if (b.y > c.y)
        std::swap(b, c);
    if (a.y > b.y)
        std::swap(a, b);
    // This case must leave early, because the long edge from a to c would divide by zero in EdgeX.
    if (c.y == a.y) {  // all on one row
        double low = std::min({a.x, b.x, c.x}), high = std::max({a.x, b.x, c.x});
        Image_FillSpan(pixels, row_bytes, pixel_bytes, colour, low, high, a.y);
        return;
    }
    // From the top point to the middle one, then from the middle one to the bottom; the other
    // end of each span runs along the long edge from top to bottom.
    double y = a.y;
    // With a flat top (a.y == b.y) this loop does not run, so EdgeX is not asked about a level
    // edge.
    for (; y < b.y; y += 1)
        Image_FillSpan(pixels, row_bytes, pixel_bytes, colour, EdgeX(a, c, y), EdgeX(a, b, y), y);
    // y carries on from the first loop, so no step is repeated, and the bottom row is included.
    // With a flat bottom b.x replaces the level edge. For (0, 0), (4, 2), (0, 4) the spans at y =
    // 0 to 4 end at x = 0, 2, 4, 2 and 0.
    for (; y <= c.y; y += 1)
        Image_FillSpan(pixels, row_bytes, pixel_bytes, colour, EdgeX(a, c, y), c.y == b.y ? b.x : EdgeX(b, c, y),
                       y);
}

void Image_FillTriangleFan(unsigned char *pixels, int row_bytes, int pixel_bytes, int count,
                           const Core_PointD *points, uint32_t colour) {
    if (count < 3)
        Core_Fatal("Triangle Fan without at least 3 points");
    // Triangles share points[0]: five points give (0, 1, 2), (0, 2, 3) and (0, 3, 4). The outline
    // is filled exactly only if it can be seen whole from that first point, as with a convex
    // shape.
    for (int i = 1; i + 1 < count; i++)
        Image_FillTriangle(pixels, row_bytes, pixel_bytes, points[0], points[i], points[i + 1], colour);
}

// Draws a polygon of point_count corners, so more points give a rounder edge. The point array
// belongs to this function and is released on both paths, before the fatal error as well.
void Image_FillDisc(unsigned char *pixels, int row_bytes, int pixel_bytes, double centre_x, double centre_y,
                    double radius, int point_count, uint32_t colour) {
    Core_PointD *points = Circle_Points(point_count, centre_x, centre_y, radius);
    if (point_count < 3) {
        std::free(points);
        Core_Fatal("Triangle Fan without at least 3 points");
    }
    Image_FillTriangleFan(pixels, row_bytes, pixel_bytes, point_count, points, colour);
    std::free(points);
}

// Smaller pixels come back with the upper bits zero. The default case has no return value and so
// relies on Core_Fatal not returning.
uint32_t Image_GetPixel(const unsigned char *pixels, int row_bytes, int pixel_bytes, int x, int y) {
    const unsigned char *p = PixelAt(pixels, row_bytes, pixel_bytes, x, y);
    switch (pixel_bytes) {
    case 1:
        return *p;
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default:
        Core_Fatal("Invalid pixel_bytes");
    }
}

uint32_t Image_SetPixel(unsigned char *pixels, int row_bytes, int pixel_bytes, int x, int y, uint32_t value) {
    // StorePixel would silently skip a wrong size, so it is caught here. The result is the value
    // as passed, not as stored: 0x1234 in a 1-byte buffer stores 0x34 and returns 0x1234.
    if (pixel_bytes != 1 && pixel_bytes != 2 && pixel_bytes != 4)
        Core_Fatal("Invalid pixel_bytes");
    StorePixel(PixelAt(pixels, row_bytes, pixel_bytes, x, y), pixel_bytes, value);
    return value;
}

// Returns 1 for a partly transparent pixel, or when fully clear and fully opaque pixels both
// occur. An image that is entirely clear, entirely opaque or empty gives 0.
int Image_HasMixedAlpha(const unsigned char *pixels, int width, int height) {
    const size_t count = size_t(width) * size_t(height);
    bool clear = false, opaque = false;
    for (size_t i = 0; i < count; i++) {
        unsigned char alpha = pixels[i * 4 + 3];
        if (alpha == 0)
            clear = true;
        else if (alpha == 255)
            opaque = true;
        else
            return 1;
        if (clear && opaque)
            return 1;
    }
    return 0;
}

int Image_NextPowerOfTwo(int n) {
    unsigned power = 1;  // capped at 2^30, the largest power of two an int holds
    // Finds the smallest power not below n: 5 gives 8, 8 stays 8, and zero or negative numbers
    // give 1. Without the cap, a larger n would shift power past the range of int.
    while (power < 0x40000000u && int(power) < n)
        power <<= 1;
    return int(power);
}

// Source and destination memory must not overlap, since rows are moved with memcpy. An empty or
// negative size copies nothing.
void Image_CopyRect(unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y, const unsigned char *src,
                    int src_row_bytes, int src_x, int src_y, int width, int height, int pixel_bytes) {
    if (width <= 0 || height <= 0)
        return;
    const size_t row = size_t(width) * size_t(pixel_bytes);
    for (int y = 0; y < height; y++)
        std::memcpy(PixelAt(dst, dst_row_bytes, pixel_bytes, dst_x, dst_y + y),
                    PixelAt(src, src_row_bytes, pixel_bytes, src_x, src_y + y), row);
}

// Runs op(destination pixel, source pixel) over a rectangle of 4-byte pixels.
template <typename Op>
static void ForEachPixelPair(unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y, const unsigned char *src,
                             int src_row_bytes, int src_x, int src_y, int width, int height, Op op) {
    for (int y = 0; y < height; y++) {
        unsigned char *d = PixelAt(dst, dst_row_bytes, 4, dst_x, dst_y + y);
        // Without a source, op receives null for each pixel, so only operations that ignore their
        // second argument may be run that way.
        const unsigned char *s = src ? PixelAt(src, src_row_bytes, 4, src_x, src_y + y) : nullptr;
        for (int x = 0; x < width; x++, d += 4)
            op(d, s ? s + x * 4 : nullptr);
    }
}

void Image_CopyWhereAlpha(unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y, const unsigned char *src,
                          int src_row_bytes, int src_x, int src_y, int width, int height, int threshold) {
    ForEachPixelPair(dst, dst_row_bytes, dst_x, dst_y, src, src_row_bytes, src_x, src_y, width, height,
                     [threshold](unsigned char *d, const unsigned char *s) {
                         // The threshold itself counts as visible, whereas Image_RGBAToIndexed
                         // requires alpha above it. Threshold 0 copies all pixels and 256 none.
                         // Colours are replaced, not blended, and the result becomes opaque.
                         if (s[3] >= threshold) {
                             d[0] = s[0];
                             d[1] = s[1];
                             d[2] = s[2];
                             d[3] = 255;
                         }
                     });
}

void Image_StampWhereAlpha(unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y, const unsigned char *src,
                           int src_row_bytes, int src_x, int src_y, int width, int height, uint32_t colour,
                           int threshold) {
    // The source supplies only its alpha as a stencil; the colour is written whole, with its own
    // alpha byte.
    ForEachPixelPair(dst, dst_row_bytes, dst_x, dst_y, src, src_row_bytes, src_x, src_y, width, height,
                     [colour, threshold](unsigned char *d, const unsigned char *s) {
                         if (s[3] >= threshold)
                             std::memcpy(d, &colour, 4);
                     });
}

void Image_MaskByAlpha(unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y, const unsigned char *src,
                       int src_row_bytes, int src_x, int src_y, int width, int height, uint32_t colour_on,
                       uint32_t colour_off, int threshold) {
    // Unlike the two operations above, this writes each destination pixel in the rectangle, with
    // one colour or the other.
    ForEachPixelPair(dst, dst_row_bytes, dst_x, dst_y, src, src_row_bytes, src_x, src_y, width, height,
                     [colour_on, colour_off, threshold](unsigned char *d, const unsigned char *s) {
                         std::memcpy(d, s[3] >= threshold ? &colour_on : &colour_off, 4);
                     });
}

// ---- The operation table ----

static void BlitFillRect(int, unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y, const unsigned char *,
                         int, int, int, int width, int height, uint32_t colour, uint32_t, int) {
    Image_FillRect(dst, dst_row_bytes, dst_x, dst_y, width, height, 4, colour);
}

// Complements red, green and blue of the destination; alpha stays.
static void BlitInvert(int, unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y, const unsigned char *, int,
                       int, int, int width, int height, uint32_t, uint32_t, int) {
    // Passing null keeps the source arguments out of use, so the table's caller needs no source
    // image here.
    ForEachPixelPair(dst, dst_row_bytes, dst_x, dst_y, nullptr, 0, 0, 0, width, height,
                     [](unsigned char *d, const unsigned char *) {
                         // The complement is computed as int and comes out negative; the cast
                         // keeps its low byte, so 200 becomes 55. Running it twice restores the
                         // original.
                         d[0] = static_cast<unsigned char>(~d[0]);
                         d[1] = static_cast<unsigned char>(~d[1]);
                         d[2] = static_cast<unsigned char>(~d[2]);
                     });
}

static void BlitCopy(int pixel_bytes, unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y,
                     const unsigned char *src, int src_row_bytes, int src_x, int src_y, int width, int height,
                     uint32_t, uint32_t, int) {
    Image_CopyRect(dst, dst_row_bytes, dst_x, dst_y, src, src_row_bytes, src_x, src_y, width, height, pixel_bytes);
}

static void BlitCopyWhereAlpha(int, unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y,
                               const unsigned char *src, int src_row_bytes, int src_x, int src_y, int width,
                               int height, uint32_t, uint32_t, int threshold) {
    Image_CopyWhereAlpha(dst, dst_row_bytes, dst_x, dst_y, src, src_row_bytes, src_x, src_y, width, height,
                         threshold);
}

static void BlitStampWhereAlpha(int, unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y,
                                const unsigned char *src, int src_row_bytes, int src_x, int src_y, int width,
                                int height, uint32_t colour, uint32_t, int threshold) {
    Image_StampWhereAlpha(dst, dst_row_bytes, dst_x, dst_y, src, src_row_bytes, src_x, src_y, width, height, colour,
                          threshold);
}

static void BlitMaskByAlpha(int, unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y,
                            const unsigned char *src, int src_row_bytes, int src_x, int src_y, int width, int height,
                            uint32_t colour_on, uint32_t colour_off, int threshold) {
    Image_MaskByAlpha(dst, dst_row_bytes, dst_x, dst_y, src, src_row_bytes, src_x, src_y, width, height, colour_on,
                      colour_off, threshold);
}

// The order matches the enumerators of Image_Blit, so an enumerator's number selects its
// operation: Copy is 2 and finds BlitCopy. A new operation has to be added at the same place in
// both, and the size changed here and in the header.
const Image_BlitOp Image_BlitOps[6] = {
    BlitFillRect, BlitInvert, BlitCopy, BlitCopyWhereAlpha, BlitStampWhereAlpha, BlitMaskByAlpha,
};
