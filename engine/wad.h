// Engine foundation: the lumps of gfx.wad
#pragma once

#include <cstdint>

inline constexpr int WAD_NAME_FIELD = 16;
inline constexpr char WAD_TYPE_PICTURE = 'B';

// A directory entry, in host order after loading, its name normalised.
struct wad_lump_info {
    int32_t position;
    int32_t disk_size;  // left as stored
    int32_t size;
    char type;
    char compression;
    char filler[2];
    char name[WAD_NAME_FIELD];  // no NUL when the name fills the field
};
static_assert(sizeof(wad_lump_info) == 32);

// The header of a picture lump, followed by width x height palette indices.
struct wad_picture {
    int32_t width;
    int32_t height;
};

extern uint8_t *wad_base;  // the whole loaded file
extern int wad_size;
extern int wad_lump_count;
extern wad_lump_info *wad_lumps;  // a copy of the directory

void W_LoadWadFile();
void W_FreeWadFile();
// The first 16 characters, A to Z lower-cased, the rest of the 16 bytes zero.
void W_CleanupName(const char *in, char *out);
wad_lump_info *W_GetLumpinfo(const char *name);
void *W_FindLumpData(const char *name);
void *W_GetLumpNum(int number);
void W_ConvertPicHeader(void *picture);
