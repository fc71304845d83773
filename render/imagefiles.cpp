// Software renderer and video output: picture files of the game folders
#include "render/imagefiles.h"

#include <climits>
#include <cstdio>

#include "core/files.h"
#include "core/image.h"
#include "core/palette.h"
#include "core/strings.h"
#include "engine/common.h"
#include "engine/filesystem.h"
#include "engine/memory.h"

// Finds pictures in the game folders, decodes them onto the hunk as RGBA or palette indices, and
// writes RGBA pixels back out as files. Loading builds a path from the base name, opens it through
// the game's file search and hands the open file to the decoder together with HunkAllocator.
// Saving goes through SaveInGameFolder, which resolves the name against the current game folder
// and settles the extension. A failed load comes back as null and a failed save as 0.
constexpr size_t IMAGE_PATH_SIZE = 1024;

// The readers' allocator: the hunk, which refuses what an int cannot count or it cannot hold, so
// a picture's header that claims too much leaves the picture out instead of ending the program.
static void *HunkAllocator(size_t size) {
    if (size > static_cast<size_t>(INT_MAX))
        return nullptr;
    return Hunk_TryAlloc(static_cast<int>(size), "unknown");
}

uint8_t *Image_LoadGameImage(const char *base, int *width, int *height, const char *stop) {
    char path[IMAGE_PATH_SIZE];
    FILE *file = nullptr;
    String_Format(path, sizeof(path), "%s.tga", base);
    // A TGA that opens decides the result: when its decoding fails, the PCX is not tried.
    if (COM_OpenAsFileUpTo(path, &file, stop) >= 0 && file)
        return Image_LoadTGA(file, width, height, HunkAllocator, path);
    String_Format(path, sizeof(path), "%s.pcx", base);
    const int size = COM_OpenAsFileUpTo(path, &file, stop);
    if (size >= 0 && file)
        return Image_LoadPCX(file, width, height, size, HunkAllocator, path);
    return nullptr;
}

uint8_t *Image_LoadGameImage(const char *base, int *width, int *height) {
    return Image_LoadGameImage(base, width, height, nullptr);
}

uint8_t *Image_LoadTGAIndexed(const char *path, int *width, int *height, const uint8_t *palette) {
    char name[IMAGE_PATH_SIZE];
    FILE *file = nullptr;
    String_Format(name, sizeof(name), "%s.tga", path);
    if (COM_OpenAsFileUpTo(name, &file, nullptr) < 0 || !file)
        return nullptr;
    int w = 0, h = 0;
    const uint8_t *rgba = Image_LoadTGA(file, &w, &h, HunkAllocator, name);  // closes the file
    if (!rgba || !palette)
        return nullptr;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    // A picture of no pixels still asks for one byte, so the allocator is not given a size of
    // zero.
    auto *indices = static_cast<uint8_t *>(HunkAllocator(count ? count : 1));
    if (!indices)
        return nullptr;
    for (size_t i = 0; i < count; i++) {
        const uint8_t *p = rgba + i * 4;
        // Red goes in the lowest byte, so red 1, green 2, blue 3 packs to 0x030201; the alpha in
        // p[3] plays no part.
        const uint32_t colour = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
        indices[i] = static_cast<uint8_t>(Image_NearestColor(colour, palette, 255));  // 255 is transparent
    }
    *width = w;
    *height = h;
    return indices;
}

static int SaveInGameFolder(const char *name, const char *extension, const uint8_t *pixels, int width, int height) {
    char path[IMAGE_PATH_SIZE];
    // Copied into a local buffer because the extension is added in place.
    String_Copy(path, COM_GameDirPathTemp(name), sizeof(path));
    Path_EnsureExtension(path, extension, sizeof(path));
    return Image_Save(path, pixels, width, height) ? 1 : 0;
}

int Image_SavePNGFile(const char *name, const uint8_t *pixels, int width, int height) {
    return SaveInGameFolder(name, ".png", pixels, width, height);
}

int Image_SaveGameTGAFile(const char *name, const uint8_t *pixels, int width, int height) {
    return SaveInGameFolder(name, ".tga", pixels, width, height);
}
