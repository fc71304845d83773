// Software renderer: the surface cache, a ring of lit surface images behind the z-buffer
#include "render/surfcache.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/sys.h"
#include "game/models/brushmodel.h"
#include "render/dspans.h"
#include "render/rlight.h"
#include "render/rmain.h"
#include "render/rsettings.h"
#include "render/rsurf.h"

// Keeps lit images of surfaces, one per mip level, so that they are rebuilt only when their light
// or texture changes. D_GetSurfaceBlock returns a block that still matches, or fills
// r_surface_build and has R_RenderSurfaceToCache draw into an old or newly taken one. The memory
// is one region cut into a list of blocks in address order; D_SCAlloc moves a rover through it and
// throws out the blocks in its way. An owned block points back at the surface's pointer, which is
// cleared when the block goes. D_StartCacheFrame marks where a frame begins, and the thrash flag
// is set when allocation comes round to that mark.
int surfcache_thrash;

static struct {
    uint8_t *base;
    // Bytes the blocks may cover; the four guard bytes follow them.
    int usable;
    // Where the next allocation starts; null once the last block has been used, and then it starts
    // again at offset 0.
    surfcache_block *rover;
    surfcache_block *frame_start;
    int wrapped;  // this frame
} cache;

static std::vector<uint8_t> cache_storage;

static surfcache_block *BlockAt(int offset) {
    return reinterpret_cast<surfcache_block *>(cache.base + offset);
}

static int OffsetOf(const surfcache_block *block) {
    return static_cast<int>(reinterpret_cast<const uint8_t *>(block) - cache.base);
}

int D_SurfaceCacheBytes(int width, int height) {
    const int at = COM_ArgIndex("-surfcachesize");
    if (at && at + 1 < com_argc) {
        // Kilobytes; a region too small for one block of the most texels is raised to that.
        const long kilobytes = std::strtol(com_argv[at + 1], nullptr, 10);
        const long long bytes = static_cast<long long>(kilobytes) * 1024;
        if (bytes < SURFCACHE_MIN_BYTES)
            return SURFCACHE_MIN_BYTES;
        return bytes > (1 << 30) ? (1 << 30) : static_cast<int>(bytes);
    }
    const long long pixels = static_cast<long long>(width) * height;
    if (pixels <= 64000)
        return 614400;
    // Meets the fixed size above at 64000 pixels, where it also gives 614400. For 640 x 480 it
    // gives 1344000.
    const long long bytes = 3 * pixels + 422400;
    return bytes > (1 << 30) ? (1 << 30) : static_cast<int>(bytes);
}

// Puts 0, 1, 2, 3 behind the last block. An image written past the end changes them, and
// D_CheckCacheGuard then stops the program.
void D_WriteCacheGuard() {
    if (!cache.base)
        return;
    for (int i = 0; i < 4; i++)
        cache.base[cache.usable + i] = static_cast<uint8_t>(i);
}

void D_CheckCacheGuard() {
    if (!cache.base)
        return;
    for (int i = 0; i < 4; i++)
        if (cache.base[cache.usable + i] != i)
            System_Error("D_CheckCacheGuard: failed");
}

// Writes through no owner pointer. D_ClearSurfaceCache clears the owners first;
// D_ForgetSurfaceCache does not, so it suits surfaces that are already gone, while a living one
// would keep a stale pointer.
static void MakeOneFreeBlock() {
    cache.rover = BlockAt(0);
    cache.rover->next = nullptr;
    cache.rover->owner = nullptr;
    cache.rover->size = cache.usable;
    cache.rover->width = 0;
    cache.frame_start = cache.rover;
    cache.wrapped = 0;
}

// The buffer is not copied or owned and must outlive its use as the cache.
void D_SetSurfaceCacheMemory(uint8_t *buffer, int size) {
    if (size < SURFCACHE_MIN_BYTES)
        System_Error("D_SetSurfaceCacheMemory: %d bytes is too small", size);
    cache.base = buffer;
    cache.usable = size - 4;
    MakeOneFreeBlock();
    D_WriteCacheGuard();
}

void D_ClearSurfaceCache() {
    if (!cache.base)
        return;
    for (surfcache_block *block = BlockAt(0); block; block = block->next)
        if (block->owner)
            *block->owner = nullptr;
    MakeOneFreeBlock();
}

void D_ForgetSurfaceCache() {
    if (cache.base)
        MakeOneFreeBlock();
}

void D_AllocSurfaceCache(int width, int height) {
    // Must come before the storage is reassigned, since the old list of blocks lies in that
    // storage.
    D_ClearSurfaceCache();
    const int size = D_SurfaceCacheBytes(width, height);
    cache_storage.assign(static_cast<size_t>(size), 0);
    D_SetSurfaceCacheMemory(cache_storage.data(), size);
}

uint8_t *D_SurfaceCacheBase() {
    return cache.base;
}

int D_SurfaceCacheUsable() {
    return cache.usable;
}

void D_StartCacheFrame() {
    cache.frame_start = cache.rover;
    cache.wrapped = 0;
}

surfcache_block *D_SCAlloc(int width, int size) {
    if (static_cast<unsigned>(width) > SURFCACHE_MAX_WIDTH)
        System_Error("D_SCAlloc: bad cache width %d", width);
    if (size <= 0 || size > SURFCACHE_MAX_TEXELS)
        System_Error("D_SCAlloc: bad cache size %d", size);
    if (!cache.base)
        D_AllocSurfaceCache(vid_frame.width, vid_frame.height);
    // Rounded up to a multiple of four so that the next header stays aligned: 1001 bytes become
    // 1004.
    const int needed = (size + SURFCACHE_HEADER + 3) & ~3;
    if (needed > cache.usable)
        System_Error("D_SCAlloc: %d > cache size", needed);

    bool wrapped_now = false;
    if (!cache.rover) {
        cache.rover = BlockAt(0);
    } else if (OffsetOf(cache.rover) > cache.usable - needed) {
        cache.rover = BlockAt(0);
        wrapped_now = true;
    }
    surfcache_block *block = cache.rover;
    if (block->owner)
        *block->owner = nullptr;
    // Swallows the following blocks until the request fits. If 5000 bytes are needed, blocks of
    // 2000, 1800 and 1500 merge into 5300, and the spare 300 are split off below.
    while (block->size < needed) {
        surfcache_block *merged = block->next;
        if (!merged)
            System_Error("D_SCAlloc: hit the end of memory");
        if (merged->owner)
            *merged->owner = nullptr;
        block->size += merged->size;
        block->next = merged->next;
    }
    // A remainder of 256 bytes or less stays with the block.
    if (block->size - needed > 256) {
        auto *rest = reinterpret_cast<surfcache_block *>(reinterpret_cast<uint8_t *>(block) + needed);
        rest->size = block->size - needed;
        rest->next = block->next;
        rest->width = 0;
        rest->owner = nullptr;
        block->next = rest;
        block->size = needed;
        cache.rover = rest;
    } else {
        cache.rover = block->next;
    }
    block->width = width;
    block->height = width > 0 ? (block->size - SURFCACHE_HEADER) / width : 0;
    // The caller must set the owner, or its pointer would not be cleared when the block is reused.
    block->owner = nullptr;

    const bool past_start = cache.rover && cache.frame_start && OffsetOf(cache.rover) >= OffsetOf(cache.frame_start);
    // A first wrap in a frame is normal. A second one, or passing the frame's starting point after
    // a wrap, means blocks taken this frame are being overwritten.
    if (cache.wrapped && (wrapped_now || past_start))
        surfcache_thrash = 1;
    else if (wrapped_now)
        cache.wrapped = 1;
    D_CheckCacheGuard();
    return block;
}

bool D_SurfaceTooLargeToCache(const bsp_surface *surface) {
    return surface->extents[0] > SURFCACHE_MAX_WIDTH || surface->extents[1] > SURFCACHE_MAX_WIDTH ||
           surface->light_width * surface->light_height > R_LIGHT_BLOCK_SAMPLES;
}

static void WarnOversized(const bsp_surface *surface) {
    // Remembers the world already warned about, so the message comes once per map and not for each
    // surface and frame.
    static const void *warned_world;
    if (warned_world == r_scene.world)
        return;
    warned_world = r_scene.world;
    Con_WriteWarning("surface extents %d x %d exceed the cache's %d: drawn unlit", surface->extents[0],
                     surface->extents[1], SURFCACHE_MAX_WIDTH);
}

surfcache_block *D_GetSurfaceBlock(bsp_surface *surface, int mip) {
    if (mip < 0 || mip > 3 || !surface->texinfo || !surface->texinfo->texture)
        return nullptr;
    if (D_SurfaceTooLargeToCache(surface)) {
        WarnOversized(surface);
        return nullptr;
    }
    const bsp_texture *texture = R_TextureAnimation(surface->texinfo->texture, 0);
    const int width = surface->extents[0] >> mip, height = surface->extents[1] >> mip;
    if (width <= 0 || height <= 0 || (texture->width >> mip) == 0 || (texture->height >> mip) == 0)
        return nullptr;
    int values[4];
    for (int i = 0; i < 4; i++)
        values[i] = r_style_values[surface->styles[i]];
    // A block built with dynamic light must be rebuilt even when no such light touches the surface
    // now, or the glow would stay in the image.
    const int lit_now = surface->dlight_frame == r_frame_serial;
    surfcache_block *block = surface->cache[mip];
    if (block && !block->dynamic_light && !lit_now && block->texture == texture &&
        std::memcmp(block->light_values, values, sizeof(values)) == 0)
        return block;

    // An old block is redrawn in place, as the surface's size at this mip has not changed.
    if (!block) {
        block = D_SCAlloc(width, width * height);
        surface->cache[mip] = block;
        // The block keeps the address of this field, so the surface must not move or be freed
        // while it is cached, unless the cache is cleared or forgotten.
        block->owner = &surface->cache[mip];
        block->mip_scale = 1.0f / static_cast<float>(1 << mip);
    }
    block->texture = texture;
    std::memcpy(block->light_values, values, sizeof(values));
    block->dynamic_light = lit_now;
    d_surfaces_built++;
    r_surface_build = {};
    r_surface_build.pixels = block->pixels;
    r_surface_build.row_width = width;
    r_surface_build.surface = surface;
    std::memcpy(r_surface_build.light_values, values, sizeof(values));
    r_surface_build.texture = texture;
    r_surface_build.mip = mip;
    r_surface_build.width = width;
    r_surface_build.height = height;
    R_RenderSurfaceToCache();
    return block;
}
