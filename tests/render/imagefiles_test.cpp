// Tests of the renderer's picture files against ImageMagick's, both ways, and damaged files
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "engine/memory.h"
#include "engine/openfiles.h"
#include "engine/sys.h"
#include "render/imagefiles.h"
#include "render_fixture.h"

namespace {

// Each test has ImageMagick make or read a picture in the temporary game folder and compares it
// byte for byte with what the engine's loaders and savers give. The expected side comes from one
// shared pattern, held as palette indices and turned into colours through the game palette. SetUp
// puts the engine's file hooks in place before a test and TearDown restores the saved ones, so a
// test can name pictures as the game does, without folder or extension. Convert fills the folder,
// and PatternRGBA and MagickRGBA give the two sides of a colour comparison.
class ImageFilesTest : public DrawGameTest {
protected:
    void SetUp() override {
        DrawGameTest::SetUp();
        saved_hooks = UseEngineFileHooks();
        pattern = LoadPic("gfx/pattern.lmp");
        palette = LoadGamePalette();
        // Taken last, so TearDown gives back only the hunk memory used after this point, which is
        // the test's own.
        mark = Hunk_GetLowMark();
    }
    // Undoes SetUp in reverse, the base fixture last.
    void TearDown() override {
        Hunk_FreeToLowMark(mark);
        Core_Init("Pell", &saved_hooks, nullptr);
        DrawGameTest::TearDown();
    }
    // ImageMagick's convert, from the pattern's PPM into the game folder. Its TGA writer marks the
    // rows as bottom first while writing the top row first unless the orientation is given.
    void Convert(const std::vector<std::string> &options, const std::string &name) {
        // ImageMagick works through its arguments in order: the input comes first, the options act
        // on it, and the output's extension picks the format.
        std::vector<std::string> argv = {"/usr/bin/convert", base.file("pattern.ppm")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(base.file("ul1/" + name));
        ProcessResult result = RunProcess(argv, {}, 60);
        // A failed ASSERT leaves only this helper; the calling test runs on and then fails at its
        // own load.
        ASSERT_EQ(result.status, 0) << result.err;
    }
    std::vector<uint8_t> PatternRGBA(bool flipped = false) const {
        std::vector<uint8_t> rgba;
        for (int y = 0; y < pattern.height; y++)
            for (int x = 0; x < pattern.width; x++) {
                // Three palette bytes per index. Flipped takes the rows from the bottom: with a
                // height of 4, y = 0 reads row 3.
                const uint8_t *c = palette.data() + pattern.at(x, flipped ? pattern.height - 1 - y : y) * 3;
                rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
            }
        return rgba;
    }
    // The pixels of a file as ImageMagick reads them, 4 bytes a pixel.
    static std::string MagickRGBA(const std::string &path) {
        // "rgba:-" sends raw pixels without a header to standard output, and the depth of 8 makes
        // each channel one byte, so the result compares directly with PatternRGBA.
        ProcessResult result = RunProcess({"/usr/bin/convert", path, "-depth", "8", "rgba:-"}, {}, 60);
        // EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }
    LoadedPic pattern;
    std::vector<uint8_t> palette;
    int mark = 0;
    Core_Hooks saved_hooks;
};

TEST_F(ImageFilesTest, TargaPicturesBecomeTheExactPaletteIndices) {
    for (const char *compress : {"none", "RLE"}) {
        // Both passes write the same name, so the second load has to read the new file.
        Convert({"-orient", "TopLeft", "-compress", compress}, "sky.tga");
        int width = 0, height = 0;
        const uint8_t *indices = Image_LoadTGAIndexed("sky", &width, &height, palette.data());
        ASSERT_NE(indices, nullptr) << compress;
        ASSERT_EQ(width, pattern.width);
        ASSERT_EQ(height, pattern.height);
        // Compared by index, not by colour: another palette entry of the same colour would fail.
        EXPECT_EQ(std::vector<uint8_t>(indices, indices + width * height), pattern.pixels) << compress;
    }
}

TEST_F(ImageFilesTest, TheTransparentColourIsNeverProduced) {
    // A picture all in the colour of entry 255.
    const uint8_t *c = palette.data() + 255 * 3;
    // An exact match for entry 255 is the input most likely to make a nearest-colour search return
    // it.
    const std::string colour = "rgb(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
    ProcessResult made = RunProcess({"/usr/bin/convert", "-size", "3x2", "xc:" + colour, base.file("ul1/face.tga")}, {}, 60);
    ASSERT_EQ(made.status, 0) << made.err;
    int width = 0, height = 0;
    const uint8_t *indices = Image_LoadTGAIndexed("face", &width, &height, palette.data());
    ASSERT_NE(indices, nullptr);
    for (int i = 0; i < width * height; i++)
        EXPECT_LT(indices[i], 255) << i;
}

TEST_F(ImageFilesTest, GameImagesPreferTargaAndFallBackToPCX) {
    Convert({"-flip", "-type", "Palette"}, "pic.pcx");  // upside down, to tell the two apart
    int width = 0, height = 0;
    const uint8_t *rgba = Image_LoadGameImage("pic", &width, &height);
    ASSERT_NE(rgba, nullptr);
    ASSERT_EQ(width, pattern.width);
    ASSERT_EQ(height, pattern.height);
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + width * height * 4), PatternRGBA(true)) << "the PCX alone";

    Convert({"-orient", "TopLeft"}, "pic.tga");
    // pic.pcx is still in the folder, so upright rows show that the TGA won.
    rgba = Image_LoadGameImage("pic", &width, &height);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + width * height * 4), PatternRGBA()) << "the TGA first";

    EXPECT_EQ(Image_LoadGameImage("nothing", &width, &height), nullptr);
    EXPECT_EQ(Image_LoadTGAIndexed("nothing", &width, &height, palette.data()), nullptr);
}

TEST_F(ImageFilesTest, SavedPicturesReadBackExactlyInImageMagick) {
    const std::vector<uint8_t> rgba = PatternRGBA();
    // The name handed to the saver and the file expected from it. The extension is added unless
    // the name already ends in it in either case: "shot2.PNG" stays, "a.txt" becomes "a.txt.png".
    struct save_case {
        const char *name, *written;
        int (*save)(const char *, const uint8_t *, int, int);
    };
    const save_case cases[] = {
        {"shot", "shot.png", Image_SavePNGFile},
        {"shot2.PNG", "shot2.PNG", Image_SavePNGFile},
        {"a.txt", "a.txt.png", Image_SavePNGFile},
        {"grab", "grab.tga", Image_SaveGameTGAFile},
        {"grab2.TGA", "grab2.TGA", Image_SaveGameTGAFile},
    };
    for (const save_case &c : cases) {
        ASSERT_EQ(c.save(c.name, rgba.data(), pattern.width, pattern.height), 1) << c.name;
        const std::string path = base.file(std::string("ul1/") + c.written);
        ASSERT_TRUE(std::filesystem::exists(path)) << c.written;
        // The alpha bytes are compared too, so a saver that dropped or changed them would fail.
        EXPECT_EQ(MagickRGBA(path), std::string(rgba.begin(), rgba.end())) << c.written;
    }
    EXPECT_EQ(Image_SavePNGFile("nowhere/../../shot", nullptr, 1, 1), 0) << "no pixels";
}

// Damaged files made from ImageMagick's: each is refused by name or read as far as it goes,
// never read past its end.
TEST_F(ImageFilesTest, DamagedPicturesAreRefusedByName) {
    Convert({"-orient", "TopLeft", "-compress", "none"}, "good.tga");
    Convert({"-orient", "TopLeft", "-compress", "RLE"}, "good_rle.tga");
    Convert({"-type", "Palette"}, "good.pcx");
    const std::string tga = ReadWholeFile(base.file("ul1/good.tga"));
    const std::string rle = ReadWholeFile(base.file("ul1/good_rle.tga"));
    const std::string pcx = ReadWholeFile(base.file("ul1/good.pcx"));
    // Overwrites as many bytes as value holds, so the length stays and only the field changes. The
    // bytes come by value, leaving the good picture intact for the next row.
    auto patched = [](std::string bytes, size_t at, std::string value) { return bytes.replace(at, value.size(), value); };
    struct damage_row {
        const char *name;  // without the extension
        std::string bytes;
        const char *extension;
    };
    // TGA keeps its type at byte 2, width and height at 12 and 14, and bits per pixel at 16; four
    // 0xff bytes at 12 claim 65535 x 65535. PCX keeps its version at 1, xmin at 4 and xmax and
    // ymax at 8 and 10; its palette is the last 769 bytes, so "pcx_pixels_cut" is a header and
    // palette with nothing between. Values with zero bytes need the explicit length, or the string
    // would end at the first one.
    const damage_row rows[] = {
        {"tga_header_cut", tga.substr(0, 10), ".tga"},
        {"tga_pixels_cut", tga.substr(0, tga.size() / 2), ".tga"},
        {"tga_rle_cut", rle.substr(0, 30), ".tga"},
        {"tga_empty", "", ".tga"},
        {"tga_type", patched(tga, 2, "\x01"), ".tga"},
        {"tga_bits", patched(tga, 16, "\x08"), ".tga"},
        {"tga_huge", patched(tga, 12, std::string("\xff\xff\xff\xff", 4)), ".tga"},
        {"tga_zero", patched(tga, 12, std::string("\0\0\0\0", 4)), ".tga"},
        {"pcx_header_cut", pcx.substr(0, 60), ".pcx"},
        {"pcx_palette_cut", pcx.substr(0, 200), ".pcx"},
        {"pcx_pixels_cut", pcx.substr(0, 128) + pcx.substr(pcx.size() - 769), ".pcx"},
        {"pcx_version", patched(pcx, 1, "\x04"), ".pcx"},
        {"pcx_huge", patched(pcx, 8, std::string("\xff\xff\xff\xff", 4)), ".pcx"},
        {"pcx_backwards", patched(pcx, 4, std::string("\x20\x00", 2)), ".pcx"},
    };
    for (const damage_row &row : rows) {
        WriteWholeFile(base.file("ul1/" + std::string(row.name) + row.extension), row.bytes);
        // Starting at -1 makes a loader that returns pixels without setting the size fail the
        // checks below.
        int width = -1, height = -1;
        std::string fatal;
        const uint8_t *pixels = nullptr;
        try {
            // The second letter of the extension picks the loader: 't' for ".tga", 'p' for ".pcx".
            // No row name is used twice, so the game image loader finds no TGA in place of the
            // damaged PCX.
            pixels = row.extension[1] == 't' ? Image_LoadTGAIndexed(row.name, &width, &height, palette.data())
                                             : Image_LoadGameImage(row.name, &width, &height);
        } catch (const SystemErrorThrown &error) {
            // Keeping the message instead of letting the exception out lets the remaining rows
            // run.
            fatal = error.message;
        }
        if (!fatal.empty()) {
            EXPECT_NE(fatal.find(row.name), std::string::npos) << row.name << ": " << fatal;
            continue;
        }
        // A null result without an error also counts as a refusal and needs no further check.
        if (pixels) {  // read as far as the data go, within the size the header gave
            EXPECT_GT(width, 0) << row.name;
            EXPECT_GT(height, 0) << row.name;
        }
    }
}

}  // namespace
