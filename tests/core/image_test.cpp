// Tests of the picture readers and writers, judged by ImageMagick
#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/image.h"
#include "image_hooks.h"
#include "tests/support/support.h"

namespace {

// Checks the picture readers and writers against ImageMagick's command line tools in both
// directions, then feeds them hand-built and damaged files to pin down the exact warnings.
// MakePicture builds a Picture from a seed, MagickWrite or a writer under test turns it into a
// file, and a loader or MagickRead brings it back for ExpectSame. Tests of messages hold a
// CoreCapture and clear it between cases. Loaded blocks belong to the caller, and FromPixels
// copies and frees them. The globals requested_bytes and released_blocks record what the loaders
// asked of the allocator and gave back.
const char convert_tool[] = "/usr/bin/convert";
const char compare_tool[] = "/usr/bin/compare";

// A plain value that tests may copy and alter. After a failed load rgba is empty while the sizes
// hold whatever the caller started with, so a check of the sizes alone doesn't prove that there
// are pixels.
struct Picture {
    int width = 0, height = 0;
    std::string rgba;  // 4 bytes per pixel, top row first
};

// Rows of solid runs (some longer than a row's packet limit) between stretches of noise, so
// that run-length coders make both kinds of packet. With a colour count, pixels come from
// that many random colours; without alpha every pixel is opaque.
Picture MakePicture(int width, int height, unsigned seed, bool alpha, int colour_count = 0) {
    // The generator's sequence is fixed by the standard, so the same arguments give the same
    // picture on each run and a failing case can be repeated.
    std::mt19937 random(seed);
    std::vector<uint32_t> colours;
    // These colours are opaque whatever the alpha argument says, because the top byte is set here
    // already.
    for (int i = 0; i < colour_count; i++)
        colours.push_back(random() | 0xFF000000u);
    auto colour = [&] {
        uint32_t c = colour_count ? colours[random() % colours.size()] : random();
        // On a little-endian machine the top byte of the value is stored last, which is where
        // alpha sits: 0xFF332211 becomes the bytes 11 22 33 FF.
        return alpha ? c : c | 0xFF000000u;
    };
    Picture p{width, height, std::string(size_t(width) * height * 4, 0)};
    size_t count = size_t(width) * height, i = 0;
    while (i < count) {
        // Lengths go from 1 to 300 while a TGA packet holds at most 128 pixels, so a solid stretch
        // of 300 needs at least three packets, such as 128, 128 and 44. The inner loop also stops
        // at count, which cuts the last stretch to fit the picture.
        size_t length = 1 + random() % 300;
        bool run = random() % 2;
        uint32_t c = colour();
        for (size_t k = 0; k < length && i < count; k++, i++) {
            // A run keeps the colour drawn before the loop; noise draws a new one for each pixel.
            if (!run)
                c = colour();
            std::memcpy(&p.rgba[i * 4], &c, 4);
        }
    }
    return p;
}

std::string Size(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// ImageMagick writes the picture to path with the extra options.
void MagickWrite(const TempDir &dir, const Picture &p, const std::string &path, std::vector<std::string> options) {
    std::string raw = dir.file("source.rgba");
    WriteWholeFile(raw, p.rgba);
    // Raw RGBA has no header, so the size and depth must stand before the input name. The caller's
    // options go between input and output, where they act on the picture already read. The raw
    // file has a fixed name and is overwritten by the next call with the same folder.
    std::vector<std::string> args = {convert_tool, "-size", Size(p.width, p.height), "-depth", "8", "rgba:" + raw};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    ProcessResult r = RunProcess(args);
    // ASSERT_EQ needs a function that returns void, and a failure leaves just this helper: the
    // test that called it runs on.
    ASSERT_EQ(r.status, 0) << r.err;
}

// ImageMagick keeps a TGA's rows in file order and notes the row order as the picture's
// orientation; -auto-orient turns that into the picture the file stands for.
std::string MagickOriented(const TempDir &dir, const std::string &path) {
    // The name is fixed, so a second call with the same folder overwrites the first result. Use
    // the returned file before calling again.
    std::string oriented = dir.file("oriented.png");
    ProcessResult r = RunProcess({convert_tool, path, "-auto-orient", oriented});
    EXPECT_EQ(r.status, 0) << r.err;
    return oriented;
}

// What ImageMagick reads from a file, as 8-bit RGBA.
Picture MagickRead(const TempDir &dir, const std::string &path) {
    Picture p;
    std::string oriented = MagickOriented(dir, path);
    // The raw pixels read further down carry no size, so it is asked for separately; a 37 by 23
    // picture gives the text "37 23".
    ProcessResult size = RunProcess({"/usr/bin/identify", "-format", "%w %h", oriented});
    EXPECT_EQ(size.status, 0) << size.err;
    // Without two numbers the picture goes back with no pixels, and ExpectSame then fails on its
    // sizes instead of comparing bytes.
    if (std::sscanf(size.out.c_str(), "%d %d", &p.width, &p.height) != 2)
        return p;
    std::string raw = dir.file("read.rgba");
    ProcessResult r = RunProcess({convert_tool, oriented, "-depth", "8", "rgba:" + raw});
    EXPECT_EQ(r.status, 0) << r.err;
    p.rgba = ReadWholeFile(raw);
    return p;
}

// ImageMagick's count of differing pixels between a file and the picture.
std::string MagickDifference(const TempDir &dir, const Picture &want, const std::string &path) {
    // PNG is lossless, so the reference holds the picture's exact pixels.
    std::string reference = dir.file("reference.png");
    MagickWrite(dir, want, reference, {});
    // The compare tool writes its metric to standard error, which is why err is the result, and
    // "null:" throws the difference image away. The status isn't checked because the tool also
    // reports differing pictures through it. Callers expect the text "0".
    ProcessResult r = RunProcess({compare_tool, "-metric", "AE", reference, MagickOriented(dir, path), "null:"});
    return r.err;
}

Picture Flipped(const Picture &p) {
    Picture flipped = p;
    size_t row = size_t(p.width) * 4;
    // Reading from p and not from the copy matters, since the copy's rows are being overwritten.
    // With three rows, rows 0, 1 and 2 are taken from rows 2, 1 and 0.
    for (int y = 0; y < p.height; y++)
        flipped.rgba.replace(y * row, row, p.rgba, (p.height - 1 - y) * row, row);
    return flipped;
}

// Gives the picture a format without alpha should yield. The argument is a copy, so the caller's
// picture keeps its alpha.
Picture Opaque(Picture p) {
    for (size_t i = 3; i < p.rgba.size(); i += 4)
        p.rgba[i] = char(255);
    return p;
}

// The sizes are taken by reference: they are read after the loader in the same call has set them.
Picture FromPixels(unsigned char *pixels, const int &width, const int &height) {
    Picture p{width, height, {}};
    // Null means the load failed and leaves rgba empty. Otherwise the bytes are copied, and the
    // block is then released with std::free, so it must come from malloc or a relative of it;
    // freeing null does nothing.
    if (pixels)
        p.rgba.assign(reinterpret_cast<char *>(pixels), size_t(width) * height * 4);
    std::free(pixels);
    return p;
}

void ExpectSame(const Picture &got, const Picture &want, const std::string &what) {
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
    // Leaves the function when the lengths differ, so the loop below can index both strings by the
    // length of one.
    ASSERT_EQ(got.rgba.size(), want.rgba.size()) << what;
    for (size_t i = 0; i < want.rgba.size(); i++)
        if (got.rgba[i] != want.rgba[i]) {
            // Reporting the first difference and stopping keeps a shifted picture from printing
            // thousands of failures. Index 9, for example, is pixel 2, byte 1, its green value.
            ADD_FAILURE() << what << ": first difference at pixel " << i / 4 << " byte " << i % 4;
            return;
        }
}

// Holds the size of the latest request, so it has to be compared before another load through
// TestAllocator replaces it.
size_t requested_bytes;
void *TestAllocator(size_t size) {
    requested_bytes = size;
    return std::malloc(size);
}

// The stream reads straight from the string's memory, so the string must outlive it. The
// const_cast is needed for the signature alone: mode "rb" doesn't write. The readers under test
// close the stream, so callers don't.
FILE *OpenBytes(const std::string &bytes) {
    return fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
}

Picture LoadTgaStream(const std::string &path) {
    FILE *stream = std::fopen(path.c_str(), "rb");
    int w = 0, h = 0;
    unsigned char *pixels = Image_LoadTGA(stream, &w, &h, TestAllocator, path.c_str());
    // The result has 4 bytes per pixel for 24-bit files too, so the request depends on the size of
    // the picture and not on the depth of the file.
    EXPECT_EQ(requested_bytes, size_t(w) * h * 4);
    return FromPixels(pixels, w, h);
}

Picture LoadTgaMemory(const std::string &bytes) {
    int w = 0, h = 0;
    return FromPixels(Image_Load_TGA_Memory_Alloc(bytes.data(), bytes.size(), &w, &h, "memory"), w, h);
}

Picture LoadByName(const std::string &path) {
    int w = 0, h = 0;
    return FromPixels(Image_LoadFile(path.c_str(), &w, &h), w, h);
}

// ---- TGA ----

TEST(ImageTga, ReadsWhatImageMagickWrites) {
    TempDir dir;
    struct Case {
        int bits;
        bool rle, top_first;
    };
    const Case cases[] = {{32, false, false}, {32, false, true}, {32, true, false}, {32, true, true},
                          {24, false, false}, {24, false, true}, {24, true, false}, {24, true, true}};
    unsigned seed = 1;
    for (const Case &c : cases) {
        // A row of 300 pixels is longer than one TGA packet can describe, and 1x1 is the smallest
        // picture there is. The seed goes up with each size, so the cases don't share pixels.
        for (auto [w, h] : {std::pair{37, 23}, std::pair{300, 3}, std::pair{1, 1}}) {
            std::string what = std::to_string(c.bits) + (c.rle ? " rle" : " plain") +
                               (c.top_first ? " top first " : " bottom first ") + Size(w, h);
            Picture source = MakePicture(w, h, seed++, c.bits == 32);
            std::string path = dir.file("magick.tga");
            // Bottom-first rows: the picture goes out flipped, marked as starting at the bottom.
            std::vector<std::string> options = {"-compress", c.rle ? "RLE" : "None", "-orient",
                                                c.top_first ? "TopLeft" : "BottomLeft"};
            if (!c.top_first)
                options.insert(options.begin(), "-flip");
            // 24-bit files have no room for alpha. Inserting at the front puts this before a
            // possible "-flip", and both still come before the output name.
            if (c.bits == 24)
                options.insert(options.begin(), {"-alpha", "off"});
            MagickWrite(dir, source, path, options);
            std::string file = ReadWholeFile(path);
            ASSERT_GE(file.size(), 18u);
            // Byte 2 is the image type, 2 for plain true colour and 10 for its run-length form.
            // Byte 16 holds the bits per pixel, and bit 0x20 of byte 17 says that the top row
            // comes first.
            ASSERT_EQ(file[2], c.rle ? 10 : 2) << what;  // the case is what it says
            ASSERT_EQ(file[16], c.bits) << what;
            ASSERT_EQ((file[17] & 0x20) != 0, c.top_first) << what;

            // Flipping the pixels and marking the file as bottom-first cancel out, so the expected
            // picture is the same in both row orders. For 24 bits the reader has to fill in alpha
            // 255.
            Picture want = c.bits == 24 ? Opaque(source) : source;
            // ImageMagick reads its own file back first. If this check fails, the test's set-up is
            // wrong and the reader checks after it tell nothing.
            ExpectSame(MagickRead(dir, path), want, "ImageMagick itself, " + what);
            ExpectSame(LoadTgaStream(path), want, "stream " + what);
            ExpectSame(LoadTgaMemory(file), want, "memory " + what);
            ExpectSame(LoadByName(path), want, "by name " + what);
        }
    }
}

TEST(ImageTga, ImageMagickReadsWhatPellWrites) {
    TempDir dir;
    Picture source = MakePicture(45, 17, 99, true);
    const auto *pixels = reinterpret_cast<const unsigned char *>(source.rgba.data());

    size_t size = 0;
    unsigned char *bytes = Image_Save_TGA_Memory_Alloc(pixels, source.width, source.height, &size);
    ASSERT_NE(bytes, nullptr);
    // The header takes 18 bytes and the pixels 45 * 17 * 4 = 3060, so the file has 3078 bytes.
    EXPECT_EQ(size, 18 + source.rgba.size());
    // One zero byte follows the data in the block. It isn't part of size, so it stays out of the
    // file written below.
    EXPECT_EQ(bytes[size], 0);
    std::string path = dir.file("memory.tga");
    WriteWholeFile(path, std::string(reinterpret_cast<char *>(bytes), size));
    std::free(bytes);
    EXPECT_EQ(MagickDifference(dir, source, path), "0");
    ExpectSame(MagickRead(dir, path), source, "memory writer");

    for (int bits : {24, 32}) {
        for (int top_first : {0, 1}) {
            std::string what = std::to_string(bits) + (top_first ? " top first" : " bottom first");
            // Rows go out in the buffer's order, so without the top-first flag the file
            // stands for the picture upside down.
            Picture want = bits == 32 ? source : Opaque(source);
            if (!top_first)
                want = Flipped(want);
            std::string buffer;  // pixels of bits / 8 bytes
            // Takes the first 3 or 4 bytes of each source pixel, so a 24-bit buffer is the same
            // picture with its alpha left out.
            for (size_t i = 0; i < source.rgba.size(); i += 4)
                buffer.append(source.rgba, i, bits / 8);
            // The writer reorders the bytes inside the buffer it is given. It gets this copy, so
            // that buffer keeps the original order for the checks at the end of the loop.
            std::string caller = buffer;
            path = dir.file("file.tga");
            ASSERT_EQ(Image_SaveTGAFile(path.c_str(), reinterpret_cast<unsigned char *>(caller.data()),
                                        source.width, source.height, bits, top_first),
                      1);
            std::string file = ReadWholeFile(path);
            EXPECT_EQ(file.size(), 18 + buffer.size()) << what;
            EXPECT_EQ(file[17], top_first ? 0x20 : 0) << what;
            EXPECT_EQ(MagickDifference(dir, want, path), "0") << what;
            ExpectSame(MagickRead(dir, path), want, what);
            // The caller's buffer is left in blue, green, red order.
            EXPECT_EQ(caller[0], buffer[2]);
            EXPECT_EQ(caller[2], buffer[0]);
        }
    }
    // The folders in this path don't exist, so the file can't be created and the writer reports 0
    // where success gave 1.
    EXPECT_EQ(Image_SaveTGAFile(dir.file("x/missing/folder.tga").c_str(), nullptr, 1, 1, 32, 1), 0);
}

// A TGA file: header fields, then the data.
std::string Tga(int type, int bits, int width, int height, int descriptor, const std::string &data,
                int id_length = 0, int colormap_type = 0) {
    // Fields that aren't set below stay 0. The id bytes aren't added here: a caller that passes an
    // id_length puts that many bytes at the front of data.
    std::string h(18, 0);
    h[0] = char(id_length);
    h[1] = char(colormap_type);
    h[2] = char(type);
    // Sizes are 16-bit values with the low byte first, so a width of 300 is stored as 2C 01.
    h[12] = char(width), h[13] = char(width >> 8);
    h[14] = char(height), h[15] = char(height >> 8);
    h[16] = char(bits);
    h[17] = char(descriptor);
    return h + data;
}

TEST(ImageTga, RowOrderRunsAndAlpha) {
    // Blue, green, red in the file; the bottom row B0 B1 comes first without the top-first bit.
    const std::string b0 = "\x01\x02\x03", b1 = "\x04\x05\x06", t0 = "\x07\x08\x09", t1 = "\x0a\x0b\x0c";
    // The rows come in the order b, t in the file, and descriptor 0 means bottom row first, so the
    // result starts with t0. Its bytes 07 08 09 turn into 09 08 07, followed by alpha FF.
    Picture bottom_first = LoadTgaMemory(Tga(2, 24, 2, 2, 0, b0 + b1 + t0 + t1));
    EXPECT_EQ(bottom_first.rgba, std::string("\x09\x08\x07\xff\x0c\x0b\x0a\xff\x03\x02\x01\xff\x06\x05\x04\xff", 16));
    // The same data with bit 0x20 set keeps its row order, so the result starts with b0.
    Picture top_first = LoadTgaMemory(Tga(2, 24, 2, 2, 0x20, b0 + b1 + t0 + t1));
    EXPECT_EQ(top_first.rgba, std::string("\x03\x02\x01\xff\x06\x05\x04\xff\x09\x08\x07\xff\x0c\x0b\x0a\xff", 16));

    // One run of 6 pixels fills both rows of a 3-pixel-wide picture.
    Picture run = LoadTgaMemory(Tga(10, 32, 3, 2, 0x20, std::string("\x85\x10\x20\x30\x40", 5)));
    // In 0x85 the top bit marks a run and the low seven bits hold the count less one: 5 + 1 = 6
    // pixels. The value 10 20 30 40 is blue, green, red and alpha, so a pixel comes out as 30 20
    // 10 40.
    std::string six;
    for (int i = 0; i < 6; i++)
        six += std::string("\x30\x20\x10\x40", 4);
    EXPECT_EQ(run.rgba, six);

    // A raw packet of 4 runs on across the row end; 32 bits keep alpha, 0 included.
    std::string raw = "\x03";
    // The packet byte 0x03 has its top bit clear, so 3 + 1 pixels follow one by one. Their colour
    // bytes are equal, which makes the byte order irrelevant here, and alpha takes the values 0,
    // 80, 160 and 240.
    for (int i = 0; i < 4; i++)
        raw += std::string{char(i), char(i), char(i), char(i * 80)};
    Picture across = LoadTgaMemory(Tga(10, 32, 2, 2, 0x20, raw));
    ASSERT_EQ(across.rgba.size(), 16u);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(across.rgba.substr(i * 4, 4), (std::string{char(i), char(i), char(i), char(i * 80)})) << i;

    // The id field is skipped.
    Picture with_id = LoadTgaMemory(Tga(2, 24, 1, 1, 0, "ID!" + b0, 3));
    // An id length of 3 covers "ID!", so the pixel starts at the fourth byte after the header.
    EXPECT_EQ(with_id.rgba, std::string("\x03\x02\x01\xff", 4));
}

TEST(ImageTga, RefusesWhatItCannotRead) {
    CoreCapture capture;
    const std::string pixel = "\x01\x02\x03";
    struct Case {
        std::string file, memory_message, stream_message;
    };
    // The two readers refuse the same files but word one warning differently, "24bit" in memory
    // and "24-bit" from a stream, so a case carries both texts.
    const std::string m = "Image_Load_TGA_Memory_Alloc: t.tga ";
    const std::string s = "Image_LoadTGA: t.tga ";
    // A file with a colour map gets the pixel size warning even though its 24 bits are fine. At
    // 65535x65535 the pixels would take 17179344900 bytes, more than a 32-bit size can count, so
    // the header is refused for its size before the missing data matters.
    std::vector<Case> cases = {
        {Tga(1, 24, 1, 1, 0, pixel), m + "is not a type 2 or type 10 targa", s + "is not a type 2 or type 10 targa"},
        {Tga(3, 24, 1, 1, 0, pixel), m + "is not a type 2 or type 10 targa", s + "is not a type 2 or type 10 targa"},
        {Tga(2, 16, 1, 1, 0, pixel), m + "is not a 24bit or 32bit targa", s + "is not a 24-bit or 32-bit targa"},
        {Tga(2, 24, 1, 1, 0, pixel, 0, 1), m + "is not a 24bit or 32bit targa",
         s + "is not a 24-bit or 32-bit targa"},
        {Tga(2, 24, 0, 5, 0, pixel), m + "has a bad size 0x5", s + "has a bad size 0x5"},
        {Tga(10, 32, 7, 0, 0, pixel), m + "has a bad size 7x0", s + "has a bad size 7x0"},
        {Tga(2, 32, 65535, 65535, 0, pixel), m + "has a bad size 65535x65535", s + "has a bad size 65535x65535"},
    };
    // Cut inside the header: the missing bytes read as 255.
    const std::string whole = Tga(2, 24, 1, 1, 0, pixel);
    for (size_t cut = 0; cut < 18; cut++) {
        // The type is byte 2, so cuts 0 to 2 lose it and 255 is no known type. The bits per pixel
        // are byte 16, so cuts 3 to 16 fail there; the empty text marks them, because the wording
        // differs by reader. Cut 17 lacks just the descriptor, which leaves the truncation itself
        // to report.
        std::string message = cut < 3 ? "is not a type 2 or type 10 targa" : cut < 17 ? "" : "has a truncated header";
        std::string stream_message = message;
        if (message.empty()) {
            message = "is not a 24bit or 32bit targa";
            stream_message = "is not a 24-bit or 32-bit targa";
        }
        cases.push_back({whole.substr(0, cut), m + message, s + stream_message});
    }
    for (const Case &c : cases) {
        capture.Clear();
        // A size can't be -1, so finding -1 afterwards shows that a refused file leaves the
        // caller's sizes untouched.
        int w = -1, h = -1;
        EXPECT_EQ(Image_Load_TGA_Memory_Alloc(c.file.data(), c.file.size(), &w, &h, "t.tga"), nullptr);
        EXPECT_EQ(capture.Prints(), c.memory_message + "\n");
        EXPECT_EQ(w, -1);

        std::string bytes = c.file.empty() ? std::string(" ") : c.file;  // fmemopen refuses 0 bytes
        FILE *stream = OpenBytes(bytes);
        // Reading the single space leaves the stream at its end, so the reader finds nothing, as
        // with a file of 0 bytes.
        if (c.file.empty())
            std::fgetc(stream);  // an empty stream
        capture.Clear();
        EXPECT_EQ(Image_LoadTGA(stream, &w, &h, TestAllocator, "t.tga"), nullptr) << c.stream_message;
        EXPECT_EQ(capture.Prints(), c.stream_message + "\n");
        // The reader closes the stream on refusal too, and exactly once. That is why the test has
        // no fclose of its own.
        EXPECT_EQ(capture.Closes(), 1) << c.stream_message;
        EXPECT_EQ(w, -1) << c.stream_message;
    }
    capture.Clear();
    int w, h;
    // The length of 10 goes with a null pointer to show that the pointer itself is tested,
    // whatever the length says.
    EXPECT_EQ(Image_Load_TGA_Memory_Alloc(nullptr, 10, &w, &h, "t.tga"), nullptr);
    EXPECT_EQ(capture.Prints(), m + "couldn't open data pointer\n");
}

// Counts the blocks that a stream reader hands back through its release callback. It is shared by
// the TGA and PCX tests, so it is set to 0 before a load that checks it.
int released_blocks;
void TestRelease(void *block) {
    released_blocks++;
    std::free(block);
}

TEST(ImageTga, DataShorterThanTheHeaderSaysIsRefused) {
    CoreCapture capture;
    struct Case {
        std::string what, file;
        bool complete;  // the data covers every pixel; anything after the last one is ignored
    };
    std::string four;
    for (int i = 0; i < 4; i++)
        four += std::string{char(10 + i), char(20 + i), char(30 + i), 0};
    // A 4x4 picture of 32-bit pixels needs exactly these 64 bytes, so the first 63 make the case
    // that is one byte short.
    std::string sixteen;
    for (int i = 0; i < 4; i++)
        sixteen += four;
    // Packet counts are the low seven bits plus one. 0x8E is a run of 15, one short of the 16
    // pixels, while 0xFF is a run of 128 that covers them and goes past. In the last case the run
    // of 15 is followed by a raw packet that claims 128 pixels and carries one; that one completes
    // the picture, so the rest isn't missed.
    const std::vector<Case> cases = {
        {"plain cut in a pixel", Tga(2, 32, 4, 4, 0x20, four + "\x01\x02"), false},
        {"plain one byte short", Tga(2, 32, 4, 4, 0x20, sixteen.substr(0, 63)), false},
        {"no pixels at all", Tga(2, 24, 4, 4, 0x20, ""), false},
        {"run cut before its value", Tga(10, 32, 4, 4, 0x20, "\x03" + four + "\x8f"), false},
        {"raw packet too long for the data", Tga(10, 32, 4, 4, 0x20, "\x7f" + four), false},
        {"packets end before the last row", Tga(10, 32, 4, 4, 0x20, std::string("\x8e\x01\x02\x03\x04", 5)), false},
        {"id field longer than the data", Tga(2, 32, 4, 4, 0x20, "abc", 200), false},
        {"plain, every byte there", Tga(2, 32, 4, 4, 0x20, sixteen), true},
        {"run beyond the last pixel", Tga(10, 32, 4, 4, 0x20, std::string("\xff\x01\x02\x03\x04", 5)), true},
        {"raw packet whose tail is missing past the last pixel",
         Tga(10, 32, 4, 4, 0x20, "\x8e" + four.substr(0, 4) + "\x7f" + four.substr(4, 4)), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        capture.Clear();
        int w = -1, h = -1;
        unsigned char *pixels = Image_Load_TGA_Memory_Alloc(c.file.data(), c.file.size(), &w, &h, "t.tga");
        EXPECT_EQ(pixels != nullptr, c.complete);
        EXPECT_EQ(capture.Prints(), c.complete ? "" : "Image_Load_TGA_Memory_Alloc: t.tga is truncated\n");
        EXPECT_EQ(w, c.complete ? 4 : -1);
        std::free(pixels);

        capture.Clear();
        // On refusal the block goes back through TestRelease and the count becomes 1. With
        // complete data the block is the result itself, so the count must stay 0 and the test
        // frees it.
        released_blocks = 0;
        w = h = -1;
        pixels = Image_LoadTGA(OpenBytes(c.file), &w, &h, TestAllocator, "t.tga", TestRelease);
        EXPECT_EQ(pixels != nullptr, c.complete);
        EXPECT_EQ(capture.Prints(), c.complete ? "" : "Image_LoadTGA: t.tga is truncated\n");
        EXPECT_EQ(capture.Closes(), 1);
        EXPECT_EQ(released_blocks, c.complete ? 0 : 1) << "the block taken for the refused picture goes back";
        EXPECT_EQ(w, c.complete ? 4 : -1);
        std::free(pixels);
    }
}

// ---- PCX ----

// A PCX file of one plane of 8-bit indexes: header, encoded rows, 0x0C and the palette.
std::string Pcx(int width, int height, int bytes_per_line, const std::string &encoded,
                const std::string &palette, int version = 5) {
    std::string h(128, 0);
    // Byte 0 marks the format, byte 2 the run-length encoding and byte 3 the bits per index.
    // RefusesDamagedFiles changes them one at a time.
    h[0] = 10, h[1] = char(version), h[2] = 1, h[3] = 8;
    h[4] = 3, h[6] = 7;  // xmin 3, ymin 7
    // The maximum is the last column or row inside the picture. Width 3 from xmin 3 gives xmax 5,
    // and a reader gets back 5 - 3 + 1 = 3. The minimums aren't 0, so a reader that ignored them
    // would get the wrong size.
    int xmax = 3 + width - 1, ymax = 7 + height - 1;
    h[8] = char(xmax), h[9] = char(xmax >> 8), h[10] = char(ymax), h[11] = char(ymax >> 8);
    h[65] = 1;
    // The line length counts encoded indexes per row and may be larger than the width; the surplus
    // is padding.
    h[66] = char(bytes_per_line), h[67] = char(bytes_per_line >> 8);
    return h + encoded + "\x0c" + palette;
}

// Gives the 256 indexes distinct colours, so a pixel with the wrong index shows up. Index 200 is
// 200, 55 and 1400 modulo 256, which is 120.
std::string RampPalette() {
    std::string p;
    for (int i = 0; i < 256; i++)
        p += std::string{char(i), char(255 - i), char(i * 7)};
    return p;
}

// The loaded pixel for an index into RampPalette, with alpha 255 added. The two formulas have to
// be changed together.
std::string PaletteColour(int index) {
    return std::string{char(index), char(255 - index), char(index * 7), char(255)};
}

// The offset says where the image starts in bytes, and data_length is the length of the image
// itself, counted from there. A negative length stands for the whole string.
Picture LoadPcxBytes(const std::string &bytes, int data_length = -1, long offset = 0) {
    FILE *stream = OpenBytes(bytes);
    std::fseek(stream, offset, SEEK_SET);
    int w = 0, h = 0;
    unsigned char *pixels = Image_LoadPCX(stream, &w, &h, data_length < 0 ? int(bytes.size()) : data_length,
                                          TestAllocator, "p.pcx");
    // The reader asks for one pixel more than the picture has: 3x2 takes 24 bytes plus 4, which is
    // 28.
    EXPECT_EQ(requested_bytes, size_t(w) * h * 4 + 4);
    return FromPixels(pixels, w, h);
}

TEST(ImagePcx, ReadsWhatImageMagickWrites) {
    TempDir dir;
    unsigned seed = 7;
    for (auto [w, h] : {std::pair{37, 23}, std::pair{64, 5}, std::pair{1, 1}, std::pair{300, 2}}) {
        // At most 200 opaque colours fit in a palette of 256, so ImageMagick doesn't have to merge
        // any and the comparison can be exact.
        Picture source = MakePicture(w, h, seed++, false, 200);
        std::string path = dir.file("magick.pcx");
        MagickWrite(dir, source, path, {"-alpha", "off", "-type", "Palette", "-colors", "256"});
        std::string file = ReadWholeFile(path);
        // The header has 128 bytes, and the marker byte with its 768 palette bytes another 769.
        // The checks after this one make sure that the file is of the kind the reader takes:
        // version 5, 8 bits, one plane.
        ASSERT_GE(file.size(), 128u + 769u);
        ASSERT_EQ(file[1], 5);
        ASSERT_EQ(file[3], 8);
        ASSERT_EQ(file[65], 1);
        ExpectSame(LoadPcxBytes(file), source, "pcx " + Size(w, h));

        // Inside a larger file, as in a pak archive: the stream stands at the image's start.
        std::string packed = std::string(1000, 'x') + file + std::string(500, 'y');
        // The palette is the end of the image, not of the stream, so the reader must go by the
        // length passed here. Measured from the end of packed, it would land among the 500 filler
        // bytes.
        ExpectSame(LoadPcxBytes(packed, int(file.size()), 1000), source, "packed pcx " + Size(w, h));
    }
}

TEST(ImagePcx, RunsPaddingAndEarlyEnd) {
    CoreCapture capture;
    const std::string palette = RampPalette();
    // 3 wide with one padding byte per row; a run of 3 and a literal, then a run of 0 (nothing),
    // a run across the padding and a literal index above 191 written as a run of one.
    std::string rows = std::string("\xc3\x05\x09", 3) + std::string("\xc0\x07\xc2\x06\xc1\xc8\x01", 7);
    // A line has 4 indexes. In the first, C3 05 gives three 5s and 09 is padding. In the second,
    // C0 07 gives nothing, C2 06 two 6s, C1 C8 one 200, and 01 is padding. Index 200 needs the run
    // form because a byte with its two top bits set is read as a count.
    Picture p = LoadPcxBytes(Pcx(3, 2, 4, rows, palette));
    EXPECT_EQ(p.rgba, PaletteColour(5) + PaletteColour(5) + PaletteColour(5) + PaletteColour(6) + PaletteColour(6) +
                          PaletteColour(200));
    EXPECT_EQ(capture.Prints(), "");

    // A last row whose run overshoots the spare pixel by far is cut at the buffer's end.
    p = LoadPcxBytes(Pcx(3, 2, 4, std::string("\xc4\x01\xff\x02", 4), palette));
    EXPECT_EQ(p.rgba, PaletteColour(1) + PaletteColour(1) + PaletteColour(1) + PaletteColour(2) + PaletteColour(2) +
                          PaletteColour(2));

    // Lines far longer than the width: the padding of every row stays inside the buffer.
    std::string long_lines;
    // C2 gives two pixels of index 10 + row, and 998 single bytes make up the line's 1000 indexes.
    // The whole buffer is 2 * 3 * 4 + 4 = 28 bytes, so padding written without a limit would run
    // far past it.
    for (int row = 0; row < 3; row++)
        long_lines += std::string{char(0xc2), char(10 + row)} + std::string(998, char(row));
    p = LoadPcxBytes(Pcx(2, 3, 1000, long_lines, palette));
    EXPECT_EQ(p.rgba, PaletteColour(10) + PaletteColour(10) + PaletteColour(11) + PaletteColour(11) +
                          PaletteColour(12) + PaletteColour(12));

    // The data ends in the last row (the 0x0C before the palette counts as data): refused, the
    // block given back; data that ends exactly at the last pixel is whole.
    for (const auto &[encoded, whole] : {std::pair{std::string("\x01\x02\x03"), false},
                                         std::pair{std::string("\x01\x02\x03\x04\xc1", 5), false},
                                         std::pair{std::string("\x01\x02\x03\x04\x05"), true}}) {
        // The picture needs 6 indexes. Three bytes and the 0x0C give 4. In the second case the
        // 0x0C becomes the value of the run C1, which makes 5. Five bytes and the 0x0C give
        // exactly 6, so that file counts as whole.
        const std::string file = Pcx(2, 3, 2, encoded, palette);
        capture.Clear();
        released_blocks = 0;
        int w = -1, h = -1;
        unsigned char *pixels =
            Image_LoadPCX(OpenBytes(file), &w, &h, int(file.size()), TestAllocator, "p.pcx", TestRelease);
        EXPECT_EQ(pixels != nullptr, whole) << encoded.size();
        EXPECT_EQ(capture.Prints(), whole ? "" : "'p.pcx' is truncated\n");
        EXPECT_EQ(capture.Closes(), 1);
        EXPECT_EQ(released_blocks, whole ? 0 : 1);
        EXPECT_EQ(w, whole ? 2 : -1);
        std::free(pixels);
    }
}

TEST(ImagePcx, RefusesDamagedFiles) {
    CoreCapture capture;
    const std::string palette = RampPalette();
    const std::string good = Pcx(2, 2, 2, "\x01\x02\x03\x04", palette);
    struct Case {
        std::string what, file;
        int data_length;  // -1: the file's size
        std::string message;
    };
    // Copies the good file and changes one byte, so a case differs from a readable file in a
    // single header field.
    auto with = [&](size_t offset, int value) {
        std::string f = good;
        f[offset] = char(value);
        return f;
    };
    std::string huge = good;
    // Bytes 4 to 11 hold xmin, ymin, xmax and ymax. Minimums of 0 and maximums of 65535 give 65536
    // in both directions.
    huge.replace(4, 8, std::string("\0\0\0\0\xff\xff\xff\xff", 8));
    // An xmax of 1 below the xmin of 3 gives 1 - 3 + 1 = -1. The length 128 + 767 is too small for
    // the header and the 769 bytes of the palette block. The negative length is -5 because -1
    // already stands for the file's size, and 133 bytes end right after the 0x0C.
    std::vector<Case> cases = {
        {"manufacturer", with(0, 11), -1, "'p.pcx' is not a valid PCX file"},
        {"version 3", with(1, 3), -1, "'p.pcx' is version 3, should be 5"},
        {"encoding", with(2, 0), -1, "'p.pcx' has wrong encoding or bit depth"},
        {"bits", with(3, 4), -1, "'p.pcx' has wrong encoding or bit depth"},
        {"planes", with(65, 3), -1, "'p.pcx' has wrong encoding or bit depth"},
        {"xmax below xmin", with(8, 1), -1, "'p.pcx' has a bad size -1x2"},
        {"huge", huge, -1, "'p.pcx' has a bad size 65536x65536"},
        {"line shorter than the width", Pcx(4, 2, 3, "", palette), -1, "'p.pcx' has a bad line length 3"},
        {"data too short for a palette", good, 128 + 767, "'p.pcx' is too short for its palette"},
        {"negative data length", good, -5, "'p.pcx' is too short for its palette"},
        {"data length beyond the file", good, int(good.size()) + 1, "'p.pcx' is too short for its palette"},
        {"no palette", good.substr(0, 133), -1, "'p.pcx' is too short for its palette"},
    };
    // Cut inside the header: fields that are not there read as 0.
    for (size_t cut = 0; cut < 128; cut++) {
        // The checks run in file order. Cut 0 loses the first byte and cut 1 the version; cuts 2
        // to 65 lose at least the plane count in byte 65. From 66 on these fields are right and
        // what remains is the incomplete header, which has the same warning as a wrong first byte.
        std::string message = cut == 0   ? "'p.pcx' is not a valid PCX file"
                              : cut == 1  ? "'p.pcx' is version 0, should be 5"
                              : cut < 66  ? "'p.pcx' has wrong encoding or bit depth"
                                          : "'p.pcx' is not a valid PCX file";
        cases.push_back({"cut at " + std::to_string(cut), good.substr(0, cut), -1, message});
    }
    for (const Case &c : cases) {
        std::string bytes = c.file.empty() ? std::string(" ") : c.file;  // fmemopen refuses 0 bytes
        FILE *stream = OpenBytes(bytes);
        if (c.file.empty())
            std::fgetc(stream);
        int w = -1, h = -1;
        int length = c.data_length == -1 ? int(c.file.size()) : c.data_length;
        capture.Clear();
        EXPECT_EQ(Image_LoadPCX(stream, &w, &h, length, TestAllocator, "p.pcx"), nullptr) << c.what;
        EXPECT_EQ(capture.Prints(), c.message + "\n") << c.what;
        EXPECT_EQ(capture.Closes(), 1) << c.what;
        EXPECT_EQ(w, -1) << c.what;
    }
}

// ---- Damaged files through both stream readers ----

// Pictures ImageMagick writes in kinds the readers do not take, and good ones damaged by hand:
// each reader refuses every one with one warning naming the file, closes the stream and gives
// no picture, and the program goes on (a fatal error would fail the case).
TEST(ImageReaders, DamagedFilesAreLeftOutWithOneWarning) {
    TempDir dir;
    const Picture source = MakePicture(6, 4, 3, false, 4);
    // The file name's extension chooses the format that ImageMagick writes, so a name has to end
    // in .tga or .pcx.
    auto magick = [&](const std::string &name, std::vector<std::string> options) {
        std::string path = dir.file(name);
        MagickWrite(dir, source, path, options);
        return ReadWholeFile(path);
    };
    auto patched = [](std::string file, size_t offset, std::string bytes) {
        // Replaces as many bytes as it puts in, so the file keeps its length and the later fields
        // stay at their offsets.
        file.replace(offset, bytes.size(), bytes);
        return file;
    };
    const std::string good_tga = magick("good.tga", {"-alpha", "off", "-type", "TrueColor", "-compress", "None"});
    const std::string good_pcx = magick("good.pcx", {"-alpha", "off", "-type", "Palette"});
    // The patches below rely on these offsets and kinds. If ImageMagick had chosen another kind,
    // the warnings would come from that and not from the damage.
    ASSERT_EQ(good_tga[2], 2);
    ASSERT_EQ(good_pcx[65], 1);
    const std::string tga = "Image_LoadTGA: damaged ";
    struct Case {
        std::string what, file;
        bool is_tga;
        std::string message;  // the warning of the file's own reader
    };
    // For the pcx of width 0, xmin 1 and xmax 0 give 0 - 1 + 1 = 0, while ymin 0 and ymax 3 give 4
    // rows. The next case swaps the roles: 6 columns and 0 rows. A line length of 5 is one less
    // than the width of 6.
    const std::vector<Case> cases = {
        {"colour-mapped targa", magick("mapped.tga", {"-type", "Palette"}), true,
         tga + "is not a type 2 or type 10 targa"},
        {"grey targa", magick("grey.tga", {"-type", "Grayscale"}), true, tga + "is not a type 2 or type 10 targa"},
        {"run-length colour-mapped targa", magick("mapped_rle.tga", {"-type", "Palette", "-compress", "RLE"}), true,
         tga + "is not a type 2 or type 10 targa"},
        {"16-bit targa", patched(good_tga, 16, "\x10"), true, tga + "is not a 24-bit or 32-bit targa"},
        {"targa of width 0", patched(good_tga, 12, std::string(2, '\0')), true, tga + "has a bad size 0x4"},
        {"targa of height 0", patched(good_tga, 14, std::string(2, '\0')), true, tga + "has a bad size 6x0"},
        {"targa cut in its header", good_tga.substr(0, 17), true, tga + "has a truncated header"},
        {"true-colour pcx", magick("true.pcx", {"-alpha", "off", "-type", "TrueColor"}), false,
         "'damaged' has wrong encoding or bit depth"},
        {"1-bit pcx", patched(good_pcx, 3, "\x01"), false, "'damaged' has wrong encoding or bit depth"},
        // xmin, ymin, xmax, ymax: a maximum one below its minimum
        {"pcx of width 0", patched(good_pcx, 4, std::string("\1\0\0\0\0\0\3\0", 8)), false,
         "'damaged' has a bad size 0x4"},
        {"pcx of height 0", patched(good_pcx, 4, std::string("\0\0\1\0\5\0\0\0", 8)), false,
         "'damaged' has a bad size 6x0"},
        {"pcx with short lines", patched(good_pcx, 66, std::string("\x05\0", 2)), false,
         "'damaged' has a bad line length 5"},
        {"pcx cut in its header", good_pcx.substr(0, 100), false, "'damaged' is not a valid PCX file"},
        {"pcx version 3", patched(good_pcx, 1, "\x03"), false, "'damaged' is version 3, should be 5"},
    };
    CoreCapture capture;
    for (const Case &c : cases) {
        // A file also goes through the reader of the other format. Which check stops it there
        // isn't fixed, so that pass asks just for a single warning with the name in it. The stream
        // is opened anew because the reader closes it.
        for (bool tga_reader : {true, false}) {
            SCOPED_TRACE(c.what + (tga_reader ? " through the TGA reader" : " through the PCX reader"));
            FILE *stream = OpenBytes(c.file);
            ASSERT_NE(stream, nullptr);
            capture.Clear();
            int w = -1, h = -1;
            unsigned char *pixels = nullptr;
            // CoreCapture turns fatal errors into exceptions, so one raised by a reader would show
            // up here as its message instead of ending the test program.
            std::string fatal = FatalOf([&] {
                pixels = tga_reader ? Image_LoadTGA(stream, &w, &h, TestAllocator, "damaged")
                                    : Image_LoadPCX(stream, &w, &h, int(c.file.size()), TestAllocator, "damaged");
            });
            EXPECT_EQ(fatal, "(no fatal error)");
            EXPECT_EQ(pixels, nullptr);
            std::free(pixels);
            EXPECT_EQ(w, -1);
            EXPECT_EQ(capture.Closes(), 1);
            const std::string printed = capture.Prints();
            if (tga_reader == c.is_tga) {
                EXPECT_EQ(printed, c.message + "\n");
            }
            // CapturePrint ends a message with one line break, so counting line breaks counts the
            // warnings.
            EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
            EXPECT_NE(printed.find("damaged"), std::string::npos) << printed;
        }
    }
}

// ---- PNG ----

TEST(ImagePng, ReadsWhatImageMagickWrites) {
    TempDir dir;
    struct Case {
        std::string what;
        std::vector<std::string> options;
        bool alpha;
        int colours;
    };
    // Writing 8-bit samples with 16 bits multiplies them by 257, so 0x12 becomes 0x1212. Cutting
    // them back to 8 bits is therefore exact, and this case can be compared like the others.
    const Case cases[] = {
        {"rgba", {"-define", "png:color-type=6"}, true, 0},
        {"rgb", {"-alpha", "off", "-define", "png:color-type=2"}, false, 0},
        {"palette", {"-alpha", "off", "-type", "Palette"}, false, 40},
        {"16-bit rgba", {"-depth", "16"}, true, 0},
        {"interlaced", {"-interlace", "PNG"}, true, 0},
    };
    unsigned seed = 50;
    for (const Case &c : cases) {
        Picture source = MakePicture(33, 19, seed++, c.alpha, c.colours);
        std::string path = dir.file("magick.png");
        MagickWrite(dir, source, path, c.options);
        ExpectSame(LoadByName(path), source, c.what);
        std::string file = ReadWholeFile(path);
        int w = 0, h = 0;
        ExpectSame(FromPixels(Image_Load_PNG_Memory_Alloc(file.data(), file.size(), &w, &h), w, h), source, c.what);
    }
}

TEST(ImagePng, ImageMagickReadsWhatPellWrites) {
    TempDir dir;
    // With 0 the pixels are random and have alpha; with 3 the picture has three opaque colours.
    // Together they cover an image that needs full RGBA and one that would fit a small palette.
    for (int colours : {0, 3}) {
        Picture source = MakePicture(41, 29, 3 + colours, colours == 0, colours);
        size_t size = 0;
        unsigned char *bytes = Image_Save_PNG_Memory_Alloc(reinterpret_cast<const unsigned char *>(source.rgba.data()),
                                                           source.width, source.height, &size, "test");
        ASSERT_NE(bytes, nullptr);
        std::string path = dir.file("pell.png");
        WriteWholeFile(path, std::string(reinterpret_cast<char *>(bytes), size));
        std::free(bytes);
        EXPECT_EQ(MagickDifference(dir, source, path), "0");
        ExpectSame(MagickRead(dir, path), source, "png with " + std::to_string(colours) + " colours");
    }
}

TEST(ImagePng, DamageIsFatalWithTheDecodersText) {
    CoreCapture capture;
    Picture source = MakePicture(8, 8, 5, true);
    size_t size = 0;
    unsigned char *bytes = Image_Save_PNG_Memory_Alloc(reinterpret_cast<const unsigned char *>(source.rgba.data()), 8,
                                                       8, &size, "test");
    std::string png(reinterpret_cast<char *>(bytes), size);
    std::free(bytes);
    // The signature takes 8 bytes and the header chunk 25, so the cuts at 8 and 33 fall on chunk
    // borders and 20 falls inside the header. The closing chunk has 12 bytes: one cut removes it
    // whole, the last takes its final byte.
    for (size_t cut : {size_t(0), size_t(1), size_t(8), size_t(20), size_t(33), size - 12, size - 1}) {
        int w, h;
        std::string part = png.substr(0, cut);
        std::string message = FatalOf([&] { Image_Load_PNG_Memory_Alloc(part.data(), part.size(), &w, &h); });
        // A backward search from position 0 can match just at the start, so this tests for a
        // prefix.
        EXPECT_EQ(message.rfind("error ", 0), 0u) << cut << ": " << message;
        unsigned code = 0;
        ASSERT_EQ(std::sscanf(message.c_str(), "error %u", &code), 1) << message;
        // The number is read from the message and its text looked up in the decoder, so the test
        // ties the two together without fixing a code for each cut.
        EXPECT_EQ(message, "error " + std::to_string(code) + ": " + lodepng_error_text(code));
    }
    std::string zero_width = png;
    // The width starts at byte 16, after the 8-byte signature and the chunk's length and name of 4
    // bytes each. The chunk's checksum isn't renewed, so the decoder may object to either; the
    // test asks for a fatal error without naming its text.
    zero_width.replace(16, 4, std::string(4, 0));
    int w, h;
    EXPECT_NE(FatalOf([&] { Image_Load_PNG_Memory_Alloc(zero_width.data(), zero_width.size(), &w, &h); }),
              "(no fatal error)");
    // Failure in the writer isn't fatal, unlike in the reader: it returns null and prints one
    // warning with the given name.
    EXPECT_EQ(Image_Save_PNG_Memory_Alloc(reinterpret_cast<const unsigned char *>(source.rgba.data()), 0, 8, &size,
                                          "shot"),
              nullptr);
    EXPECT_EQ(capture.Prints(), "Image_Save_PNG_Memory_Alloc: Error saving image to memory 'shot'\n");
}

// ---- Kinds, saving by name, base64 ----

TEST(ImageKind, FromExtensionAndFromData) {
    CoreCapture capture;
    struct Case {
        const char *path;
        Image_Kind kind;
    };
    // Case doesn't matter, and a dot in a folder name doesn't count as an extension. A .pcx name
    // yields None although there is a reader for that format, so PCX files are loaded through
    // Image_LoadPCX directly.
    const Case names[] = {{"SHOT.PNG", Image_Kind::Png}, {"a/b.tga", Image_Kind::Tga}, {"x.jpg", Image_Kind::Jpg},
                          {"x.JPEG", Image_Kind::Jpg},   {"x.$best$", Image_Kind::Best}, {"x.pcx", Image_Kind::None},
                          {"noextension", Image_Kind::None}, {"dir.png/file", Image_Kind::None}};
    for (const Case &c : names) {
        capture.Clear();
        EXPECT_EQ(Image_TypeFromExtension(c.path), c.kind) << c.path;
        EXPECT_EQ(capture.Prints(), c.kind == Image_Kind::None ? "image_format unknown\n" : "") << c.path;
    }

    // Two 24-bit pixels after the header make 18 + 2 * 3 = 24 bytes. TGA has no signature at its
    // start, so the match between header and length is what identifies it, and one byte more
    // breaks it.
    const std::string tga = Tga(2, 24, 2, 1, 0, "123456");
    struct DataCase {
        std::string data;
        Image_Kind kind;
    };
    const DataCase data[] = {
        {"\x89PNG", Image_Kind::Png},
        {"\x89PN", Image_Kind::None},
        {std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10), Image_Kind::Jpg},
        {std::string("\xff\xd8\xff\xe0\x00\x10JFI", 9), Image_Kind::None},
        {tga, Image_Kind::Tga},
        {tga + "7", Image_Kind::None},                      // the size must match exactly
        {Tga(10, 24, 2, 1, 0, "123456"), Image_Kind::Tga},  // the type byte alone is not checked further
        {Tga(2, 16, 2, 1, 0, "1234"), Image_Kind::None},
        {Tga(2, 24, 0, 0, 0, "1"), Image_Kind::None},
        {"", Image_Kind::None},
    };
    for (const DataCase &c : data)
        EXPECT_EQ(Image_TypeFromData(c.data.data(), c.data.size()), c.kind) << c.data.size();
    // The pointer is tested before the data is looked at, so the claimed length of 100 does no
    // harm.
    EXPECT_EQ(Image_TypeFromData(nullptr, 100), Image_Kind::None);
}

TEST(ImageSave, ByExtension) {
    CoreCapture capture;
    TempDir dir;
    Picture source = MakePicture(13, 11, 77, true);
    const auto *pixels = reinterpret_cast<const unsigned char *>(source.rgba.data());

    std::string best = dir.file("shot.$best$");
    const char *written = Image_Save(best.c_str(), pixels, 13, 11);
    ASSERT_NE(written, nullptr);
    // The $best$ part of the name is replaced by the extension of the kind that was stored, so the
    // caller must use the returned path and not the one passed in.
    EXPECT_EQ(std::string(written), dir.file("shot.png"));
    // This line reports that JPEG gave no data; PNG was stored in its place, and the save as a
    // whole succeeds.
    EXPECT_EQ(capture.Prints(), "Could encode data to jpg\n");
    // Byte 0 of a PNG isn't a letter, so the readable part of the signature starts at 1.
    EXPECT_EQ(ReadWholeFile(dir.file("shot.png")).substr(1, 3), "PNG");
    EXPECT_EQ(MagickDifference(dir, source, dir.file("shot.png")), "0");

    for (const char *name : {"shot.tga", "shot2.png"}) {
        std::string path = dir.file(name);
        // This compares pointers, not text: for a plain extension the caller gets back the very
        // pointer it passed, which lives no longer than its own string.
        EXPECT_EQ(Image_Save(path.c_str(), pixels, 13, 11), path.c_str());
        ExpectSame(LoadByName(path), source, name);
        EXPECT_EQ(MagickDifference(dir, source, path), "0") << name;
    }

    capture.Clear();
    std::string jpg = dir.file("shot.jpg");
    // Asking for JPEG by name returns null without a message and leaves no file behind, so the
    // return value is the caller's sole sign of failure.
    EXPECT_EQ(Image_Save(jpg.c_str(), pixels, 13, 11), nullptr);
    EXPECT_FALSE(std::filesystem::exists(jpg));
    EXPECT_EQ(capture.Prints(), "");

    std::string other = dir.file("shot.bmp");
    EXPECT_EQ(Image_Save(other.c_str(), pixels, 13, 11), nullptr);
    // Looking up the kind of an unknown extension prints this line once, as ImageKind shows, so
    // the second one comes from a later step of the same save.
    EXPECT_EQ(capture.Prints(), "image_format unknown\nimage_format unknown\n");

    capture.Clear();
    EXPECT_EQ(Image_Save(dir.file("n.png").c_str(), nullptr, 13, 11), nullptr);
    EXPECT_EQ(capture.Prints(), "no rgba data\n");

    capture.Clear();
    EXPECT_EQ(Image_Save(best.c_str(), pixels, 0, 11), nullptr);
    // Width 0 makes the PNG encoder fail as well. Its own warning comes first, so the lines about
    // jpg and png are printed after both kinds have been tried.
    EXPECT_EQ(capture.Prints(), "Image_Save_PNG_Memory_Alloc: Error saving image to memory '" + best +
                                    "'\nCould encode data to jpg\nCould encode data to png\n");
}

TEST(ImageSave, MemoryAndBase64RoundTrips) {
    CoreCapture capture;
    Picture source = MakePicture(21, 9, 88, true);
    const auto *pixels = reinterpret_cast<const unsigned char *>(source.rgba.data());

    size_t size = 0;
    Image_Kind used = Image_Kind::None;
    // Best is a request and not a stored format, so the kind that was really written comes back
    // through the last argument. The caller needs it to load the bytes again, as the next check
    // does.
    unsigned char *bytes = Image_SaveMemory(Image_Kind::Best, pixels, 21, 9, &size, "mem", &used);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(used, Image_Kind::Png);
    int w = 0, h = 0;
    ExpectSame(FromPixels(Image_LoadMemory(Image_Kind::Png, bytes, size, &w, &h, "mem"), w, h), source, "best");
    std::free(bytes);

    for (Image_Kind kind : {Image_Kind::Png, Image_Kind::Tga}) {
        char *text = Image_SaveBase64(kind, pixels, 21, 9);
        ASSERT_NE(text, nullptr);
        // The loader isn't told the kind and has to find it from the decoded bytes. For TGA that
        // works because the writer's output has exactly the length its header implies.
        ExpectSame(FromPixels(Image_LoadBase64(text, &w, &h), w, h), source, "base64");
        std::free(text);
    }

    capture.Clear();
    // JPEG can't be stored here either, but unlike saving to a file the base64 path prints a line
    // about it.
    EXPECT_EQ(Image_SaveBase64(Image_Kind::Jpg, pixels, 21, 9), nullptr);
    EXPECT_EQ(capture.Prints(), "Image base64 save error\n");
    capture.Clear();
    EXPECT_EQ(Image_SaveBase64(Image_Kind::Png, nullptr, 21, 9), nullptr);
    // Two steps report the same failure: the missing pixels first, then the base64 step that got
    // no data.
    EXPECT_EQ(capture.Prints(), "no rgba data\nImage base64 save error\n");
    capture.Clear();
    // No known picture kind matches these decoded bytes, so the load ends with null and a warning,
    // not with a fatal error.
    EXPECT_EQ(Image_LoadBase64("aGVsbG8gd29ybGQ=", &w, &h), nullptr);
    EXPECT_EQ(capture.Prints(), "Couldn't determine base 64 file format\n");

    capture.Clear();
    EXPECT_EQ(Image_LoadMemory(Image_Kind::Tga, nullptr, 5, &w, &h, "x"), nullptr);
    EXPECT_EQ(Image_LoadMemory(Image_Kind::Tga, "abc", 0, &w, &h, "x"), nullptr);
    EXPECT_EQ(Image_LoadMemory(Image_Kind::Jpg, "abc", 3, &w, &h, "x"), nullptr);
    // Null data, length 0 and JPEG give null silently, so callers have to test the result. Best is
    // different: it names no format to read, and that prints a line.
    EXPECT_EQ(capture.Prints(), "");
    EXPECT_EQ(Image_LoadMemory(Image_Kind::Best, "abc", 3, &w, &h, "x"), nullptr);
    EXPECT_EQ(capture.Prints(), "image_format unknown\n");
}

TEST(ImageLoad, FileRangesAndMissingFiles) {
    CoreCapture capture;
    TempDir dir;
    Picture source = MakePicture(6, 5, 4, true);
    size_t size = 0;
    unsigned char *bytes =
        Image_Save_TGA_Memory_Alloc(reinterpret_cast<const unsigned char *>(source.rgba.data()), 6, 5, &size);
    std::string tga(reinterpret_cast<char *>(bytes), size);
    std::free(bytes);
    std::string path = dir.file("pack.bin");
    // The picture stands between other bytes, as in an archive, so the load succeeds just when
    // both offset and length are used: it starts at 10, and the last four bytes don't belong to
    // it.
    WriteWholeFile(path, "0123456789" + tga + "tail");

    int w = 0, h = 0;
    ExpectSame(FromPixels(Image_LoadFileRange(path.c_str(), Image_Kind::Tga, 10, tga.size(), &w, &h), w, h), source,
               "range");
    EXPECT_EQ(capture.Prints(), "");

    struct Case {
        std::string path;
        size_t offset, length;
    };
    // A file that isn't there, a length of 0, and a range that runs past the end. The file has 10
    // + 18 + 120 + 4 = 152 bytes, so 100000 from offset 10 can't be read in full, and no partial
    // picture is tried.
    const Case missing[] = {{dir.file("nothing.tga"), 0, 10}, {path, 0, 0}, {path, 10, 100000}};
    for (const Case &c : missing) {
        capture.Clear();
        EXPECT_EQ(Image_LoadFileRange(c.path.c_str(), Image_Kind::Tga, c.offset, c.length, &w, &h), nullptr);
        EXPECT_EQ(capture.Prints(), "File not found or couldn't load data: " + c.path + "\n");
    }
    capture.Clear();
    std::string empty = dir.file("empty.tga");
    // A file that exists but is empty gives the same warning as a missing one, so the message
    // alone doesn't tell the two apart.
    WriteWholeFile(empty, "");
    EXPECT_EQ(Image_LoadFile(empty.c_str(), &w, &h), nullptr);
    EXPECT_EQ(capture.Prints(), "File not found or couldn't load data: " + empty + "\n");
}

}  // namespace
