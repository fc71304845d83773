// Software renderer and video output: 2-D drawing and canvases
#pragma once

#include <cstdint>

#include "render/video.h"

// A ".lmp" picture and a picture lump of gfx.wad: the header is little-endian and need not be
// aligned, so it is read through Draw_PicSize.
struct lmp_pic {
    uint8_t width[4];
    uint8_t height[4];
    uint8_t data[1];  // width x height palette indices, rows top first; 255 is transparent
};
void Draw_PicSize(const lmp_pic *pic, int *width, int *height);

enum canvas_type : int {
    CT_WHOLE_SCREEN = 1,
    CT_WHOLE_SCREEN_TEXT = 2,
    CT_CONSOLE = 3,
    CT_320_TOP = 4,
    CT_320_CENTRED = 5,
    CT_320x240_CENTRED = 6,
    CT_STATUS_BAR = 7,
    CT_VIEW_CENTRE = 9,
    CT_320_BOTTOM_LEFT = 10,
    CT_320_TOP_RIGHT = 12,
    CT_320_TOP_LEFT = 13,
};

struct canvas_rect {
    int x, y;  // added to every coordinate
    int width, height;
    float scale_x, scale_y;  // always 1
};
extern canvas_rect draw_canvas;
extern int draw_canvas_kind;

inline constexpr int DRAW_MAX_CACHED_PICS = 128;

void Draw_Init();
void Draw_ReloadPics();
const lmp_pic *Draw_GetWadPic(const char *name);
const lmp_pic *Draw_CachePic(const char *path);
// Null where the picture is no file or the cache has no room: for names from outside.
const lmp_pic *Draw_CachePicOrNull(const char *path);
void Draw_ForgetCachedPics();

void Draw_SetCanvas(int kind);
void Draw_ResetCanvas();

void Con_DrawCharacter(int x, int y, int character);
void Draw_Text(int x, int y, const char *text);
void Draw_TextAltCharset(int x, int y, const char *text);
void Draw_Pic(int x, int y, const lmp_pic *pic);
void Draw_TransPic(int x, int y, const lmp_pic *pic);
void Draw_TransPicRemapped(int x, int y, const lmp_pic *pic, const uint8_t translation[256]);
void Draw_FillRect(int x, int y, int width, int height, int colour);
void Draw_TileBackground(int x, int y, int width, int height);
void Draw_ConsoleBackdrop();
void Draw_DimScreen();
void Draw_RectFromBuffer(pixel_rect rect, int source_row_step, const uint8_t *source, int transparent);
