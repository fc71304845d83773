// Software renderer and video output: 2-D drawing and canvases
#include "render/draw.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "core/strings.h"
#include "engine/cache.h"
#include "engine/console.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/sys.h"
#include "engine/wad.h"

// Draws characters, pictures and rectangles as palette indices straight into vid_frame. Most calls
// add the origin of draw_canvas to their coordinates and then clip or check against the frame; the
// backdrop, the dimming and Draw_RectFromBuffer work in frame coordinates. Pictures are either
// pointers into the loaded wad or files held in the data cache through the slots of pic_cache. The
// wad must be loaded before Draw_Init looks up its lumps, and Draw_ReloadPics repeats that lookup
// whenever the wad is loaded again.
canvas_rect draw_canvas = {0, 0, 0, 0, 1, 1};
// 0 is no canvas type, so the first Draw_SetCanvas does not take its early return.
int draw_canvas_kind;

// 16 x 16 glyphs of 8 x 8 pixels, stored as one image 128 pixels wide.
constexpr int CONCHARS_BYTES = 128 * 128;

static const uint8_t *draw_chars;  // conchars, or null when the wad has none
static const lmp_pic *draw_disc;
static const lmp_pic *draw_backtile;
static int tile_width, tile_height;
static const uint8_t *tile_pixels;

// A slot keeps its name when its data has left the cache; Draw_CachePic then loads the file into
// the same slot again.
struct pic_cache_slot {
    char name[64];
    cache_handle cache;
};
static pic_cache_slot pic_cache[DRAW_MAX_CACHED_PICS];
static int pic_cache_count;

void Draw_PicSize(const lmp_pic *pic, int *width, int *height) {
    *width = Bytes_LittleInt32(pic->width);
    *height = Bytes_LittleInt32(pic->height);
}

// The part of the frame drawing may touch: the frame itself.
static int FrameWidth() {
    // Without a buffer the frame counts as empty, so clipping leaves nothing and the null pointer
    // is not written through.
    return vid_frame.buffer ? vid_frame.width : 0;
}

static int FrameHeight() {
    return vid_frame.buffer ? vid_frame.height : 0;
}

// No bounds check: callers clip or test first. Rows are row_bytes apart, which need not equal the
// width.
static uint8_t *FrameAt(int x, int y) {
    return vid_frame.buffer + static_cast<ptrdiff_t>(y) * vid_frame.row_bytes + x;
}

// ---- Pictures of gfx.wad and files

const lmp_pic *Draw_GetWadPic(const char *name) {
    wad_lump_info *lump = W_GetLumpinfo(name);
    if (!lump)
        return nullptr;
    if (lump->type != WAD_TYPE_PICTURE) {  // only picture lumps had their sizes checked
        Con_WriteWarning("Draw_GetWadPic: %s is not a picture", name);
        return nullptr;
    }
    // Points into the wad's own memory, so the result is good only as long as the block at
    // wad_base stays in place.
    return reinterpret_cast<const lmp_pic *>(wad_base + lump->position);
}

static void FetchModulePictures() {
    draw_chars = nullptr;
    // The character set is read as raw pixels without a picture header, so its size is checked
    // here and not by Draw_GetWadPic.
    if (wad_lump_info *chars = W_GetLumpinfo("conchars")) {
        if (chars->size >= CONCHARS_BYTES)
            draw_chars = wad_base + chars->position;
        else
            Con_WriteWarning("conchars is %d bytes, fewer than its %d", chars->size, CONCHARS_BYTES);
    }
    draw_disc = Draw_GetWadPic("disc");
    draw_backtile = Draw_GetWadPic("backtile");
    tile_width = tile_height = 0;
    tile_pixels = nullptr;
    if (draw_backtile) {
        Draw_PicSize(draw_backtile, &tile_width, &tile_height);
        tile_pixels = draw_backtile->data;
    }
}

void Draw_Init() {
    FetchModulePictures();
}

// Pointers handed out by Draw_CachePic must not be used after this call.
void Draw_ForgetCachedPics() {
    // What a slot still holds in the data cache goes with it.
    for (pic_cache_slot &slot : pic_cache) {
        if (slot.cache.data)
            Cache_Free(&slot.cache);
        slot = {};
    }
    pic_cache_count = 0;
}

void Draw_ReloadPics() {
    // The wad comes first because the lookups read it. The cached pictures go last, so anything
    // the hook fetches through Draw_CachePic is dropped again as well.
    W_LoadWadFile();
    FetchModulePictures();
    if (vid_hooks.pictures_reloaded)
        vid_hooks.pictures_reloaded();
    Draw_ForgetCachedPics();
}

// The two title pictures of the browsers, drawn here in a 5 x 7 letter grid at twice the size.
struct built_in_pic {
    const char *path;
    const char *word;
    int width, height;
};
constexpr built_in_pic built_in_pics[] = {
    {"gfx/levels.lmp", "LEVELS", 120, 20},
    {"gfx/demos.lmp", "DEMOS", 100, 16},
};

// Bit 0x10 is the leftmost of the five columns. The order of `letters` must match the table; a
// letter missing from it is drawn as L. The caller stops at the end of the word, so the
// terminating zero is not looked up.
static const uint8_t *LetterRows(char letter) {
    static constexpr uint8_t rows[][7] = {
        {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},  // L
        {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // E
        {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},  // V
        {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // S
        {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E},  // D
        {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
        {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // O
    };
    const char *letters = "LEVSDMO";
    const char *at = std::strchr(letters, letter);
    return at ? rows[at - letters] : rows[0];
}

static const lmp_pic *BuiltInPic(const built_in_pic &row) {
    // One block per row of built_in_pics, each large enough for the header and the largest
    // picture, 120 x 20. Another row or a larger size needs this array to grow.
    static uint8_t storage[2][8 + 120 * 20];
    const int index = static_cast<int>(&row - built_in_pics);
    uint8_t *bytes = storage[index];
    // The low byte of the width doubles as the mark that the picture is built. It is 120 or 100
    // here; a width that is a multiple of 256 would be rebuilt on each call.
    if (bytes[0] == 0) {
        for (int i = 0; i < 4; i++) {
            bytes[i] = static_cast<uint8_t>(row.width >> (8 * i));
            bytes[4 + i] = static_cast<uint8_t>(row.height >> (8 * i));
        }
        uint8_t *pixels = bytes + 8;
        std::memset(pixels, 255, static_cast<size_t>(row.width * row.height));
        // Seven grid rows at twice the size are 14 pixels, centred: 3 rows above the letters for
        // height 20, 1 for height 16.
        const int top = (row.height - 14) / 2;
        // Letters are 10 pixels wide and 12 apart after a margin of 4, so the sixth of LEVELS
        // covers columns 64 to 73.
        for (int k = 0; row.word[k]; k++) {
            const uint8_t *rows = LetterRows(row.word[k]);
            // Halving x and y turns each grid cell into 2 x 2 pixels. The colour index falls from
            // 93 in the top rows to 91 in the bottom ones.
            for (int y = 0; y < 14; y++)
                for (int x = 0; x < 10; x++)
                    if (rows[y / 2] & (0x10 >> (x / 2)))
                        pixels[(top + y) * row.width + k * 12 + x + 4] = static_cast<uint8_t>(93 - (y / 5));
        }
    }
    return reinterpret_cast<const lmp_pic *>(bytes);
}

const lmp_pic *Draw_CachePic(const char *path) {
    pic_cache_slot *slot = nullptr;
    for (int i = 0; i < pic_cache_count; i++)
        if (std::strcmp(pic_cache[i].name, path) == 0) {
            slot = &pic_cache[i];
            break;
        }
    // Slots are only released all together, so each new name uses one up until
    // Draw_ForgetCachedPics; running out is fatal.
    if (!slot) {
        if (pic_cache_count == DRAW_MAX_CACHED_PICS)
            System_Error("menu_numcachepics == MAX_CACHED_PICS");
        slot = &pic_cache[pic_cache_count++];
        String_Copy(slot->name, path, sizeof(slot->name));
    }
    if (void *cached = Cache_Fetch(&slot->cache))
        return static_cast<const lmp_pic *>(cached);

    // A built-in picture has a slot but leaves its cache handle empty, so it passes here on every
    // call and its file is never loaded.
    for (const built_in_pic &row : built_in_pics)
        if (std::strcmp(path, row.path) == 0)
            return BuiltInPic(row);

    void *data = COM_LoadToCache(path, &slot->cache);
    if (!data)
        System_Error("Draw_CachePic: failed to load %s", path);
    // The file is outside input: its sizes must fit what it holds.
    const int size = fs_found_size;
    int width = 0, height = 0;
    if (size >= 8)
        Draw_PicSize(static_cast<const lmp_pic *>(data), &width, &height);
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 and pass. A 320 x 200
    // picture needs 64008 bytes with its header.
    if (size < 8 || width < 0 || height < 0 || static_cast<int64_t>(width) * height > size - 8) {
        // Released before the report, so that a later call cannot fetch the rejected data from the
        // cache.
        Cache_Free(&slot->cache);
        // Before start-up has finished there is no frame to go back to.
        const auto report = host_initialized ? Host_Error : System_Error;
        report("Draw_CachePic: %s is not a picture (%d bytes for %d x %d)", path, size, width, height);
    }
    return static_cast<const lmp_pic *>(data);
}

const lmp_pic *Draw_CachePicOrNull(const char *path) {
    for (const built_in_pic &row : built_in_pics)
        if (std::strcmp(path, row.path) == 0)
            return Draw_CachePic(path);
    // Tests beforehand the two cases that are fatal in Draw_CachePic, a full table and a missing
    // file. A name that already has a slot needs no free one. A file with bad sizes is still
    // reported as an error there.
    bool known = false;
    for (int i = 0; i < pic_cache_count && !known; i++)
        known = std::strcmp(pic_cache[i].name, path) == 0;
    if ((!known && pic_cache_count == DRAW_MAX_CACHED_PICS) || !COM_FileInPath(path))
        return nullptr;
    return Draw_CachePic(path);
}

// ---- Canvases

void Draw_SetCanvas(int kind) {
    // The rectangle is not worked out again for the same kind, so after a change of screen size or
    // console height it stays as it was until Draw_ResetCanvas or a change of kind.
    if (kind == draw_canvas_kind)
        return;
    const int W = screen_width, H = screen_height;
    canvas_rect c = {0, 0, W, H, 1, 1};
    switch (kind) {
    case CT_WHOLE_SCREEN:
    case CT_WHOLE_SCREEN_TEXT: break;
    // Negative while the console is partly down: 240 lines on a frame of 480 give -240, so the
    // canvas slides in with its bottom rows first.
    case CT_CONSOLE: c.y = screen_console_lines - vid_frame.height; break;
    case CT_320_TOP: c = {(W - 320) / 2, 4, 320, 200, 1, 1}; break;
    case CT_320_CENTRED: c = {(W - 320) / 2, (H - 200) / 2, 320, 200, 1, 1}; break;
    case CT_320x240_CENTRED: c = {(W - 320) / 2, (H - 200) / 2, 320, 240, 1, 1}; break;
    case CT_STATUS_BAR: c = {screen_status_bar_at_left ? 0 : (W - 320) / 2, H - 48, 320, 48, 1, 1}; break;
    // The origin is the middle of the view, so callers reach the left and upper half with negative
    // coordinates.
    case CT_VIEW_CENTRE:
        c = {screen_view_rect.x + screen_view_rect.width / 2, screen_view_rect.y + screen_view_rect.height / 2,
             screen_view_rect.width, screen_view_rect.height, 1, 1};
        break;
    case CT_320_BOTTOM_LEFT: c = {0, H - 200, 320, 200, 1, 1}; break;
    case CT_320_TOP_RIGHT: c = {W - 320, 0, 320, 200, 1, 1}; break;
    case CT_320_TOP_LEFT: c = {0, 0, 320, 200, 1, 1}; break;
    default: System_Error("Draw_SetCanvas: bad canvas type");
    }
    draw_canvas = c;
    draw_canvas_kind = kind;
}

void Draw_ResetCanvas() {
    // Clearing the kind forces Draw_SetCanvas to measure the screen afresh, even if the whole
    // screen was already selected.
    draw_canvas_kind = 0;
    Draw_SetCanvas(CT_WHOLE_SCREEN);
}

// ---- Characters and text

void Con_DrawCharacter(int x, int y, int character) {
    x += draw_canvas.x;
    y += draw_canvas.y;
    const int c = character & 255;
    if (c == 32 || y < -7)
        return;
    const int W = FrameWidth(), H = FrameHeight();
    // A glyph may hang over the top edge, as the sliding console needs, but must fit at the other
    // three. On a frame 320 wide the last column accepted is 312.
    if (y >= H - 7 || x < 0 || x >= W - 7) {
        Con_WriteDevLine("Con_DrawCharacter: (%d, %d)", x, y);
        return;
    }
    if (!draw_chars)
        return;
    // The high four bits pick the glyph row and the low four the column: character 65 is row 4,
    // column 1, at 4 * 1024 + 8 = 4104.
    const uint8_t *glyph = draw_chars + (c >> 4) * 8 * 128 + (c & 15) * 8;
    for (int row = 0; row < 8; row++) {
        if (y + row < 0)
            continue;
        const uint8_t *from = glyph + row * 128;
        uint8_t *to = FrameAt(x, y + row);
        // Index 0 is the see-through colour of characters, unlike the 255 of pictures.
        for (int i = 0; i < 8; i++)
            if (from[i])
                to[i] = from[i];
    }
}

void Draw_Text(int x, int y, const char *text) {
    if (y < -7)
        return;
    for (; *text; text++, x += 8)
        if (*text != ' ')
            Con_DrawCharacter(x, y, static_cast<unsigned char>(*text));
}

void Draw_TextAltCharset(int x, int y, const char *text) {
    if (y < -7)
        return;
    int alternate = 0;
    for (; *text; text++) {
        // Byte 8 switches the upper half of the character set on or off and takes no space on the
        // line. The sum below may pass 255; Con_DrawCharacter masks it.
        if (*text == 8) {
            alternate ^= 1;
            continue;
        }
        Con_DrawCharacter(x, y, static_cast<unsigned char>(*text) + (alternate ? 128 : 0));
        x += 8;
    }
}

// ---- Pictures

enum class pic_mode { opaque, transparent, remapped };

static void DrawPicture(int x, int y, const lmp_pic *pic, pic_mode mode, const uint8_t *translation,
                        const char *error) {
    if (!pic)
        return;
    x += draw_canvas.x;
    y += draw_canvas.y;
    int width, height;
    Draw_PicSize(pic, &width, &height);
    // Pictures are not clipped: one that leaves the frame by a single pixel stops the program with
    // the caller's message. The sums are 64-bit so that a huge size cannot wrap past the test.
    if (x < 0 || y < 0 || width < 0 || height < 0 || static_cast<int64_t>(x) + width > FrameWidth() ||
        static_cast<int64_t>(y) + height > FrameHeight())
        System_Error("%s", error);
    for (int row = 0; row < height; row++) {
        const uint8_t *from = pic->data + static_cast<ptrdiff_t>(row) * width;
        uint8_t *to = FrameAt(x, y + row);
        // An opaque picture copies index 255 like any other colour.
        if (mode == pic_mode::opaque) {
            std::memcpy(to, from, static_cast<size_t>(width));
            continue;
        }
        // Transparency is decided on the picture's own index, before the translation is applied.
        for (int i = 0; i < width; i++)
            if (from[i] != 255)
                to[i] = mode == pic_mode::remapped ? translation[from[i]] : from[i];
    }
}

void Draw_Pic(int x, int y, const lmp_pic *pic) {
    DrawPicture(x, y, pic, pic_mode::opaque, nullptr, "Draw_Pic: bad coordinates");
}

void Draw_TransPic(int x, int y, const lmp_pic *pic) {
    DrawPicture(x, y, pic, pic_mode::transparent, nullptr, "Draw_TransPic: bad coordinates");
}

void Draw_TransPicRemapped(int x, int y, const lmp_pic *pic, const uint8_t translation[256]) {
    DrawPicture(x, y, pic, pic_mode::remapped, translation, "Draw_TransPic: bad coordinates");
}

// The part of a rectangle inside the frame; false when nothing is left.
static bool ClipToFrame(int &x, int &y, int &width, int &height) {
    if (width <= 0 || height <= 0)
        return false;
    // Edges are held in 64 bits so that x + width cannot overflow. The arguments change only when
    // something is left to draw.
    int64_t left = x, top = y, right = static_cast<int64_t>(x) + width, bottom = static_cast<int64_t>(y) + height;
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, FrameWidth());
    bottom = std::min<int64_t>(bottom, FrameHeight());
    if (left >= right || top >= bottom)
        return false;
    x = static_cast<int>(left);
    y = static_cast<int>(top);
    width = static_cast<int>(right - left);
    height = static_cast<int>(bottom - top);
    return true;
}

void Draw_FillRect(int x, int y, int width, int height, int colour) {
    x += draw_canvas.x;
    y += draw_canvas.y;
    if (!ClipToFrame(x, y, width, height))
        return;
    for (int row = 0; row < height; row++)
        std::memset(FrameAt(x, y + row), colour & 255, static_cast<size_t>(width));
}

void Draw_TileBackground(int x, int y, int width, int height) {
    x += draw_canvas.x;
    y += draw_canvas.y;
    if (!ClipToFrame(x, y, width, height))
        return;
    // Without a usable tile the area is filled with index 0, which also avoids the remainders by
    // zero below.
    if (!tile_pixels || tile_width <= 0 || tile_height <= 0) {
        for (int row = 0; row < height; row++)
            std::memset(FrameAt(x, y + row), 0, static_cast<size_t>(width));
        return;
    }
    for (int row = 0; row < height; row++) {
        const int py = y + row;
        // The tile is anchored to the frame's corner and not to the rectangle, so areas filled by
        // separate calls join without a seam.
        const uint8_t *tile_row = tile_pixels + static_cast<ptrdiff_t>(py % tile_height) * tile_width;
        uint8_t *to = FrameAt(x, py);
        // Copies up to the next tile border each time. With a tile 64 wide, x = 50 and width = 100
        // the runs are 14, 64 and 22.
        for (int px = x; px < x + width;) {
            const int from = px % tile_width;
            const int run = std::min(tile_width - from, x + width - px);
            std::memcpy(to + (px - x), tile_row + from, static_cast<size_t>(run));
            px += run;
        }
    }
}

void Draw_ConsoleBackdrop() {
    // Selected for the text that follows; the backdrop itself is written from the top of the
    // frame.
    Draw_SetCanvas(CT_CONSOLE);
    const int h = FrameHeight(), w = FrameWidth();
    const int lines = std::min(screen_console_lines, h);
    if (lines <= 0)
        return;
    const lmp_pic *pic = Draw_CachePic("gfx/conback.lmp");
    int pic_width, pic_height;
    Draw_PicSize(pic, &pic_width, &pic_height);
    // From here on the data is read as 200 rows of 320 whatever its header says, so it must hold
    // at least 64000 pixels.
    if (static_cast<int64_t>(pic_width) * pic_height < 320 * 200) {  // too small to be taken as 320 x 200
        for (int i = 0; i < lines; i++)
            std::memset(FrameAt(0, i), 0, static_cast<size_t>(w));
        return;
    }
    // Source columns per screen column in 16.16: a frame 640 wide gives 32768, so each source
    // column is drawn twice.
    const int step = static_cast<int>(320 * 65536LL / w);
    for (int i = 0; i < lines; i++) {
        const uint8_t *source = pic->data + static_cast<ptrdiff_t>((static_cast<int64_t>(h + i - lines) * 200) / h) * 320;
        uint8_t *to = FrameAt(0, i);
        if (w == 320) {
            std::memcpy(to, source, 320);
            continue;
        }
        for (int x = 0; x < w; x++)
            to[x] = source[std::min(static_cast<int>((static_cast<int64_t>(x) * step) >> 16), 319)];
    }
}

void Draw_DimScreen() {
    Draw_SetCanvas(CT_WHOLE_SCREEN);
    const int h = FrameHeight(), w = FrameWidth();
    for (int y = 0; y < h; y++) {
        uint8_t *row = FrameAt(0, y);
        // One pixel in four survives, staggered by row: columns 0, 4, 8 on even rows and 2, 6, 10
        // on odd ones.
        const int keep = (2 * y) & 2;
        for (int x = 0; x < w; x++)
            if ((x & 3) != keep)
                row[x] = 0;
    }
    // The dimming touches the entire frame, so all of it has to be presented and the status bar
    // drawn again.
    present_whole_frame = 1;
    if (vid_hooks.invalidate_status_bar)
        vid_hooks.invalidate_status_bar();
}

void Draw_RectFromBuffer(pixel_rect rect, int source_row_step, const uint8_t *source, int transparent) {
    int x = rect.x, y = rect.y, width = rect.width, height = rect.height;
    if (!source || !ClipToFrame(x, y, width, height))
        return;
    // What was clipped at the left and top is skipped in the source too: a rectangle at x = -5
    // starts with source column 5.
    const uint8_t *start = source + static_cast<ptrdiff_t>(y - rect.y) * source_row_step + (x - rect.x);
    for (int row = 0; row < height; row++) {
        const uint8_t *from = start + static_cast<ptrdiff_t>(row) * source_row_step;
        uint8_t *to = FrameAt(x, y + row);
        for (int i = 0; i < width; i++)
            if (!transparent || from[i] != 255)
                to[i] = from[i];
    }
}
