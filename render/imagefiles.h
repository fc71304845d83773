// Software renderer and video output: picture files of the game folders
#pragma once

#include <cstdint>

// RGBA pixels on the hunk from base.tga, else base.pcx, searching the game path down to the stop
// entry (a pak file name or folder path; null searches all); null when neither exists.
uint8_t *Image_LoadGameImage(const char *base, int *width, int *height, const char *stop);
uint8_t *Image_LoadGameImage(const char *base, int *width, int *height);

// path.tga as indices of the palette's first 255 colours, on the hunk above its RGBA picture;
// null when the file does not exist or cannot be read.
uint8_t *Image_LoadTGAIndexed(const char *path, int *width, int *height, const uint8_t *palette);

// Write RGBA pixels into the current game folder, adding ".png" or ".tga" unless the name ends
// in it: 1 when the file was written.
int Image_SavePNGFile(const char *name, const uint8_t *pixels, int width, int height);
int Image_SaveGameTGAFile(const char *name, const uint8_t *pixels, int width, int height);
