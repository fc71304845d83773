// Core library: operations on pixel buffers: flips, channel swaps, resampling, fills, copies and masks
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/rects.h"

// Buffers hold width x height pixels of 1, 2 or 4 bytes; 4-byte pixels are red, green, blue,
// alpha, i.e. 0xAABBGGRR read as a little-endian number. Rectangle routines address a buffer
// through its row length in bytes. New buffers come from the standard library heap.

void Image_FlipVertical(void *pixels, int width, int height, int pixel_bytes);
void Image_SwapRedBlue(unsigned char *pixels, size_t byte_count);
void Image_SwapRedBlueOpaque(unsigned char *pixels, size_t byte_count);
void Image_ApplyTable(unsigned char *pixels, int width, int height, const unsigned char table[256]);
// Null unless the source is at least 2 x 2 and the new size positive.
unsigned char *Image_ResampleBilinear(const unsigned char *pixels, int width, int height, int new_width,
                                      int new_height);
unsigned char *Image_HalveWidth(unsigned char *pixels, int width, int height);
unsigned char *Image_HalveHeight(unsigned char *pixels, int width, int height);
void *Image_Dup(const void *pixels, int width, int height, int pixel_bytes);
unsigned char *Image_New(int width, int height, int pixel_bytes, size_t *size, uint32_t colour);
void *Image_Free(void *pixels);
// Null when the old image does not fit the new size.
unsigned char *Image_NewCanvas(const unsigned char *pixels, int width, int height, int pixel_bytes, int new_width,
                               int new_height, uint32_t colour, int centre);
unsigned char *Image_CopyOut(int pixel_bytes, const unsigned char *pixels, int row_bytes, int x, int y, int width,
                             int height);

void Image_Fill(unsigned char *pixels, int width, int height, int pixel_bytes, uint32_t colour);
void Image_FillRect(unsigned char *pixels, int row_bytes, int x, int y, int width, int height, int pixel_bytes,
                    uint32_t colour);
void Image_FillSpan(unsigned char *pixels, int row_bytes, int pixel_bytes, uint32_t colour, double x1, double x2,
                    double y);
void Image_FillTriangle(unsigned char *pixels, int row_bytes, int pixel_bytes, Core_PointD a, Core_PointD b,
                        Core_PointD c, uint32_t colour);
void Image_FillTriangleFan(unsigned char *pixels, int row_bytes, int pixel_bytes, int count,
                           const Core_PointD *points, uint32_t colour);
void Image_FillDisc(unsigned char *pixels, int row_bytes, int pixel_bytes, double centre_x, double centre_y,
                    double radius, int point_count, uint32_t colour);

uint32_t Image_GetPixel(const unsigned char *pixels, int row_bytes, int pixel_bytes, int x, int y);
uint32_t Image_SetPixel(unsigned char *pixels, int row_bytes, int pixel_bytes, int x, int y, uint32_t value);
int Image_HasMixedAlpha(const unsigned char *pixels, int width, int height);
int Image_NextPowerOfTwo(int n);

// Rectangles of 4-byte pixels (the copy takes any pixel size): destination, source, size, extras.
void Image_CopyRect(unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y, const unsigned char *src,
                    int src_row_bytes, int src_x, int src_y, int width, int height, int pixel_bytes);
void Image_CopyWhereAlpha(unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y, const unsigned char *src,
                          int src_row_bytes, int src_x, int src_y, int width, int height, int threshold);
void Image_StampWhereAlpha(unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y, const unsigned char *src,
                           int src_row_bytes, int src_x, int src_y, int width, int height, uint32_t colour,
                           int threshold);
void Image_MaskByAlpha(unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y, const unsigned char *src,
                       int src_row_bytes, int src_x, int src_y, int width, int height, uint32_t colour_on,
                       uint32_t colour_off, int threshold);

// One form for the six rectangle operations; each reads only the arguments it needs
// (the pixel size only the copy).
using Image_BlitOp = void (*)(int pixel_bytes, unsigned char *dst, int dst_row_bytes, int dst_x, int dst_y,
                              const unsigned char *src, int src_row_bytes, int src_x, int src_y, int width,
                              int height, uint32_t colour, uint32_t colour_off, int threshold);
enum class Image_Blit { FillRect, Invert, Copy, CopyWhereAlpha, StampWhereAlpha, MaskByAlpha };
extern const Image_BlitOp Image_BlitOps[6];
