// Software renderer: the surface cache, a ring of lit surface images behind the z-buffer
#pragma once

#include <cstdint>

struct bsp_surface;
struct bsp_texture;

// A cached image: a 64-byte header, then its pixels. Blocks lie 4 bytes apart, so the header
// is packed to 4: its pointers are read where they lie, not where 8-byte alignment would put them.
#pragma pack(push, 4)
struct surfcache_block {
    surfcache_block *next;   // the following block in address order; null for the last
    surfcache_block **owner;  // the surface's slot for this mip level; null when free
    int light_values[4];     // the style values it was lit with
    int dynamic_light;       // a dynamic light touched it when it was built
    int size;                // bytes, header included; a multiple of 4
    int width;               // texels a row; 0 when free
    int height;
    float mip_scale;
    const bsp_texture *texture;  // the animation frame it was built from
    int spare;               // keeps the pixels at byte 64
    uint8_t pixels[4];       // width x height bytes from here on
};
#pragma pack(pop)
static_assert(sizeof(void *) != 8 || __builtin_offsetof(surfcache_block, pixels) == 64, "header of 64 bytes");

inline constexpr int SURFCACHE_HEADER = 64;
inline constexpr int SURFCACHE_MAX_WIDTH = 256;
inline constexpr int SURFCACHE_MAX_TEXELS = 65536;
// The least region: one block of the most texels, with its header and the guard word.
inline constexpr int SURFCACHE_MIN_BYTES = ((SURFCACHE_MAX_TEXELS + SURFCACHE_HEADER + 3) & ~3) + 4;

extern int surfcache_thrash;  // allocation passed the frame's start twice this frame

int D_SurfaceCacheBytes(int width, int height);
void D_SetSurfaceCacheMemory(uint8_t *buffer, int size);
void D_ClearSurfaceCache();
// Lets go of every block without touching the surfaces that held them (they may be gone).
void D_ForgetSurfaceCache();
surfcache_block *D_SCAlloc(int width, int size);
void D_CheckCacheGuard();
void D_WriteCacheGuard();
void D_StartCacheFrame();  // the rover's place at the start of a frame
// The block to draw the surface from at this mip level, built when it is missing or stale; null
// when the surface cannot be cached (then the span drawer tiles its texture unlit).
surfcache_block *D_GetSurfaceBlock(bsp_surface *surface, int mip);
// A surface too wide for a block, or with more light samples than the light block: building it
// would overrun, so it is drawn unlit from a scratch image and takes no stains.
bool D_SurfaceTooLargeToCache(const bsp_surface *surface);
// The cache's region of its own for a frame of this size (flushed first).
void D_AllocSurfaceCache(int width, int height);
uint8_t *D_SurfaceCacheBase();
int D_SurfaceCacheUsable();
