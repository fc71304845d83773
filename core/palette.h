// Core library: mapping colours to a 256-colour palette, the colour cache, gamma and contrast
#pragma once

#include <cstdint>

// A palette is 256 red, green, blue triples. Colours are 0xAABBGGRR.

// Clamps gamma to 0.3..3 and contrast to 1..3.
void Image_BuildGammaTable(unsigned char table[256], float gamma, float contrast);

// The colour cache remembers the nearest index of every 24-bit colour searched while it exists,
// apart for each number of colours searched; the black index is the answer for the colour value
// 0 once black is cached.
void Image_PaletteCacheCreate(int black_index);
void Image_PaletteCacheFree();

// Nearest of the first count palette colours by squared distance (first of equals); -1 for count <= 0.
int Image_NearestColor(uint32_t color, const unsigned char *palette, int count);
// Converts 8-bit pixels to the nearest of the target's first 224 colours; index 255 stays 255.
void Image_RemapToPalette(unsigned char *pixels, int pixel_count, const unsigned char *source_palette,
                          const unsigned char *target_palette);
// Width x height palette indexes (standard library malloc): pixels with alpha above the
// threshold get the nearest of the first 255 colours, the others 255.
unsigned char *Image_RGBAToIndexed(const unsigned char *pixels, int width, int height, const unsigned char *palette,
                                   int alpha_threshold);

uint32_t *Image_QuickPaletteCreate();
void Image_QuickPaletteFree();
