// Core library: picture files: TGA, PCX and PNG readers and writers, kinds by name and by content
#pragma once

#include <cstddef>
#include <cstdio>

// Every reader returns and every writer takes RGBA pixels: 4 bytes (red, green, blue, alpha)
// per pixel, rows top first without gaps.
enum class Image_Kind : int {
    None = 0,
    Best = 1,  // the writer chooses the encoding
    Jpg = 3,   // recognised, but no codec exists
    Png = 4,
    Tga = 5,
};

// Gives the pixel buffer of a stream reader; called with the byte size only.
using Image_Allocator = void *(*)(size_t size);
// Takes back a block of the allocator when the picture is refused after it was taken (its data
// ended early); without one the block stays with the allocator, as a hunk block goes with its mark.
using Image_Releaser = void (*)(void *block);

Image_Kind Image_TypeFromExtension(const char *path);
Image_Kind Image_TypeFromData(const void *data, size_t length);

// Stream readers: read from the stream's position and close it through the fclose hook; a
// damaged picture, or one whose data ends before its last pixel, prints one warning naming it
// and gives null.
unsigned char *Image_LoadTGA(FILE *stream, int *width, int *height, Image_Allocator allocator, const char *name,
                             Image_Releaser release = nullptr);
unsigned char *Image_LoadPCX(FILE *stream, int *width, int *height, int data_length, Image_Allocator allocator,
                             const char *name, Image_Releaser release = nullptr);

// Memory readers and file loaders: pixels from the standard library heap, null on failure.
unsigned char *Image_Load_TGA_Memory_Alloc(const void *data, size_t length, int *width, int *height,
                                           const char *name);
unsigned char *Image_Load_PNG_Memory_Alloc(const void *data, size_t length, int *width, int *height);
unsigned char *Image_Load_JPG_Memory_Alloc(const void *data, size_t length, int *width, int *height,
                                           const char *name);
unsigned char *Image_LoadMemory(Image_Kind kind, const void *data, size_t length, int *width, int *height,
                                const char *name);
unsigned char *Image_LoadFileRange(const char *path, Image_Kind kind, size_t offset, size_t length, int *width,
                                   int *height);
unsigned char *Image_LoadFile(const char *path, int *width, int *height);
unsigned char *Image_LoadBase64(const char *text, int *width, int *height);

// Writers: encoded bytes from the standard library heap, null on failure.
unsigned char *Image_Save_PNG_Memory_Alloc(const unsigned char *pixels, int width, int height, size_t *size,
                                           const char *name);
unsigned char *Image_Save_TGA_Memory_Alloc(const unsigned char *pixels, int width, int height, size_t *size);
unsigned char *Image_Save_JPG_Memory_Alloc(const unsigned char *pixels, int width, int height, size_t *size,
                                           const char *name);
// The path written (for the "best" kind a static buffer with the extension made ".png"), or null.
const char *Image_Save(const char *path, const unsigned char *pixels, int width, int height);
unsigned char *Image_SaveMemory(Image_Kind kind, const unsigned char *pixels, int width, int height, size_t *size,
                                const char *name, Image_Kind *used_kind);
char *Image_SaveBase64(Image_Kind kind, const unsigned char *pixels, int width, int height);
// Writes pixels of bits_per_pixel / 8 bytes (24 or 32); swaps red and blue in the caller's buffer.
int Image_SaveTGAFile(const char *path, unsigned char *pixels, int width, int height, int bits_per_pixel,
                      int top_first);
