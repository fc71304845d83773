// Core library: mapping colours to a 256-colour palette, the colour cache, gamma and contrast
#include "core/palette.h"

#include <cmath>
#include <cstdlib>

#include "core/hooks.h"

constexpr size_t palette_colour_count = size_t{1} << 24;
constexpr int texture_colours = 224;  // the colours above are full-bright

// Process-wide state of the palette mapping. The answers of a search depend on how many colours
// it looks at (texture remaps must never give a full-bright index that a 255-colour search may),
// so each colour count gets its own cache, made on its first use while caching is on.
static struct {
    bool caching;
    unsigned char *caches[257];  // by colour count: nearest index per 24-bit colour; 0 = not known yet
    int black_index;
    uint32_t *quick_palette;  // four bytes per 24-bit colour; kept for its owner, unused here
} palette_state;

void Image_BuildGammaTable(unsigned char table[256], float gamma, float contrast) {
    if (!(gamma >= 0.3f))  // NaN too
        gamma = 0.3f;
    else if (gamma > 3.0f)
        gamma = 3.0f;
    if (!(contrast >= 1.0f))
        contrast = 1.0f;
    else if (contrast > 3.0f)
        contrast = 3.0f;
    if (gamma == 1.0f && contrast == 1.0f) {
        for (int i = 0; i < 256; i++)
            table[i] = static_cast<unsigned char>(i);
        return;
    }
    for (int i = 0; i < 256; i++) {
        double v = std::pow((i + 0.5) / 255.5 * contrast, static_cast<double>(gamma));
        double entry = std::floor(v * 255 + 0.5);
        table[i] = static_cast<unsigned char>(entry < 0 ? 0 : entry > 255 ? 255 : entry);
    }
}

void Image_PaletteCacheCreate(int black_index) {
    Image_PaletteCacheFree();
    palette_state.caching = true;
    palette_state.black_index = black_index;
}

void Image_PaletteCacheFree() {
    for (unsigned char *&cache : palette_state.caches) {
        std::free(cache);
        cache = nullptr;
    }
    palette_state.caching = false;
}

// Nearest of the first count entries; an exact match ends the search.
static int SearchPalette(uint32_t rgb, const unsigned char *palette, int count) {
    const int red = rgb & 255, green = rgb >> 8 & 255, blue = rgb >> 16 & 255;
    int best = 0, best_distance = 0x7FFFFFFF;
    for (int i = 0; i < count; i++, palette += 3) {
        int dr = red - palette[0], dg = green - palette[1], db = blue - palette[2];
        int distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
            if (distance == 0)
                break;
        }
    }
    return best;
}

// The cached answer of a search over count colours, or 0 when none is stored.
static int CachedIndex(uint32_t color, int count) {
    const unsigned char *cache = palette_state.caches[count];
    if (!cache)
        return 0;
    int index = cache[color & 0xFFFFFF];
    if (index && color == 0)
        return palette_state.black_index;
    return index;
}

static void StoreIndex(uint32_t color, int count, int index) {
    if (!palette_state.caching)
        return;
    unsigned char *&cache = palette_state.caches[count];
    if (!cache)
        cache = static_cast<unsigned char *>(std::calloc(palette_colour_count, 1));
    if (cache)  // without memory the searches just run uncached
        cache[color & 0xFFFFFF] = static_cast<unsigned char>(index);
}

int Image_NearestColor(uint32_t color, const unsigned char *palette, int count) {
    if (count <= 0)
        return -1;
    if (count > 256)
        count = 256;
    if (int cached = CachedIndex(color, count))
        return cached;
    int index = SearchPalette(color, palette, count);
    StoreIndex(color, count, index);
    return index;
}

void Image_RemapToPalette(unsigned char *pixels, int pixel_count, const unsigned char *source_palette,
                          const unsigned char *target_palette) {
    unsigned char map[256];
    for (int j = 0; j < 256; j++) {
        const unsigned char *c = source_palette + j * 3;
        uint32_t color = c[0] | c[1] << 8 | c[2] << 16;
        int index = CachedIndex(color, texture_colours);
        if (!index) {
            index = SearchPalette(color, target_palette, texture_colours);
            StoreIndex(color, texture_colours, index);
        }
        map[j] = static_cast<unsigned char>(index);
    }
    map[255] = 255;  // the transparent index stays transparent
    for (int i = 0; i < pixel_count; i++)
        pixels[i] = map[pixels[i]];
}

unsigned char *Image_RGBAToIndexed(const unsigned char *pixels, int width, int height, const unsigned char *palette,
                                   int alpha_threshold) {
    const size_t count = size_t(width) * size_t(height);
    auto *out = static_cast<unsigned char *>(std::malloc(count ? count : 1));
    if (!out)
        return nullptr;
    for (size_t i = 0; i < count; i++, pixels += 4) {
        if (pixels[3] > alpha_threshold) {
            uint32_t color = pixels[0] | pixels[1] << 8 | pixels[2] << 16 | uint32_t{pixels[3]} << 24;
            out[i] = static_cast<unsigned char>(Image_NearestColor(color, palette, 255));
        } else {
            out[i] = 255;
        }
    }
    return out;
}

uint32_t *Image_QuickPaletteCreate() {
    if (palette_state.quick_palette) {
        Core_Print("Quick palette wasn't closed. Freeing ...");
        Image_QuickPaletteFree();
    }
    palette_state.quick_palette = static_cast<uint32_t *>(std::calloc(palette_colour_count, sizeof(uint32_t)));
    return palette_state.quick_palette;
}

void Image_QuickPaletteFree() {
    std::free(palette_state.quick_palette);
    palette_state.quick_palette = nullptr;
}
