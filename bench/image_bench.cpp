// Benchmarks of TGA decoding and of mapping RGBA pictures to the palette, with and without the colour cache
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/palette.h"

// A texture-like picture: smooth gradients with a little noise, opaque.
static std::vector<unsigned char> TexturePicture(int width, int height) {
    // The fixed seed makes each call with the same size return the same picture.
    std::mt19937 random(3);
    std::vector<unsigned char> p(size_t(width) * height * 4);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            unsigned char *px = &p[(size_t(y) * width + x) * 4];
            // The mask wraps instead of clamping: near the right edge 254 + 7 = 261 becomes 5.
            px[0] = static_cast<unsigned char>((x * 255 / width + random() % 8) & 255);
            px[1] = static_cast<unsigned char>((y * 255 / height + random() % 8) & 255);
            px[2] = static_cast<unsigned char>(((x + y) * 127 / width) & 255);
            px[3] = 255;
        }
    return p;
}

// Copies the encoder's malloc buffer into a string and frees it, so callers have nothing to
// release.
static std::string PlainTga(const std::vector<unsigned char> &pixels, int width, int height) {
    size_t size = 0;
    unsigned char *bytes = Image_Save_TGA_Memory_Alloc(pixels.data(), width, height, &size);
    std::string tga(reinterpret_cast<char *>(bytes), size);
    std::free(bytes);
    return tga;
}

// Run-length coded from the plain file: runs of equal pixels, raw packets between them.
static std::string RleTga(const std::string &plain) {
    // A TGA header is 18 bytes long. Byte 2 is the image type, and 10 stands for run-length coded
    // true colour. The rest is read as pixels of 4 bytes.
    std::string out = plain.substr(0, 18);
    out[2] = 10;
    const char *px = plain.data() + 18;
    size_t count = (plain.size() - 18) / 4, i = 0;
    while (i < count) {
        size_t run = 1;
        // A packet holds at most 128 pixels, as its count, less one, has seven bits.
        while (i + run < count && run < 128 && std::memcmp(px + i * 4, px + (i + run) * 4, 4) == 0)
            run++;
        if (run > 1) {
            // The high bit marks a run: 2 equal pixels give 0x81 and 128 give 0xFF, followed by
            // the pixel once.
            out += char(0x80 | (run - 1));
            out.append(px + i * 4, 4);
        } else {
            // Grows while neighbours differ. For A B B B it stops at 2, so A B goes out raw with
            // count byte 1, and the remaining two B form the next run.
            size_t raw = 1;
            while (i + raw < count && raw < 128 && std::memcmp(px + (i + raw - 1) * 4, px + (i + raw) * 4, 4) != 0)
                raw++;
            out += char(raw - 1);
            out.append(px + i * 4, raw * 4);
            // Lets both kinds of packet advance by the same step below.
            run = raw;
        }
        i += run;
    }
    return out;
}

static void BM_DecodeTga2048(benchmark::State &state) {
    const int side = 2048;
    std::vector<unsigned char> picture = TexturePicture(side, side);
    // Of every 64 pixels the first 32 become identical and the other 32 keep their noise, so both
    // packet kinds occur.
    for (size_t i = 0; i < picture.size(); i += 4 * 64)  // long flat stretches for the run-length form
        std::memset(&picture[i], 0x40, 4 * 32);
    std::string plain = PlainTga(picture, side, side);
    std::string file = state.range(0) ? RleTga(plain) : plain;
    for (auto _ : state) {
        int w, h;
        unsigned char *pixels = Image_Load_TGA_Memory_Alloc(file.data(), file.size(), &w, &h, "bench");
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    // Counts the bytes of the encoded file, so the run-length rate refers to its smaller input,
    // not to the decoded picture.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    state.SetLabel(state.range(0) ? "run-length" : "plain");
}
BENCHMARK(BM_DecodeTga2048)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Passed to the stream loader so that its result can be released with std::free.
static void *HeapAllocator(size_t size) {
    return std::malloc(size);
}

static void BM_DecodeTga2048Stream(benchmark::State &state) {
    const int side = 2048;
    std::string file = PlainTga(TexturePicture(side, side), side, side);
    for (auto _ : state) {
        // The stream reads straight from the string in memory, so no disk access is measured.
        // Opening it is part of each iteration.
        FILE *stream = fmemopen(file.data(), file.size(), "rb");
        int w, h;
        unsigned char *pixels = Image_LoadTGA(stream, &w, &h, HeapAllocator, "bench");
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_DecodeTga2048Stream)->Unit(benchmark::kMillisecond);

static std::vector<unsigned char> BenchPalette() {
    std::mt19937 random(8);
    // 256 colours of 3 bytes each.
    std::vector<unsigned char> palette(768);
    for (unsigned char &c : palette)
        c = static_cast<unsigned char>(random());
    return palette;
}

// A sprite or skybox conversion: the cache, when used, lives for one picture.
static void BM_RgbaToIndexed1024(benchmark::State &state) {
    const bool cached = state.range(0);
    std::vector<unsigned char> picture = TexturePicture(1024, 1024), palette = BenchPalette();
    // Drops a cache left from earlier, so the run without one really has none.
    Image_PaletteCacheFree();
    for (auto _ : state) {
        // Creating and freeing the cache happen inside the timed loop, so its gain is shown net of
        // its own cost.
        if (cached)
            Image_PaletteCacheCreate(Image_NearestColor(0, palette.data(), 255));
        unsigned char *indexes = Image_RGBAToIndexed(picture.data(), 1024, 1024, palette.data(), 0);
        benchmark::DoNotOptimize(indexes);
        std::free(indexes);
        if (cached)
            Image_PaletteCacheFree();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024 * 1024);
    state.SetLabel(cached ? "with cache" : "without cache");
}
BENCHMARK(BM_RgbaToIndexed1024)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
