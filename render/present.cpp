// Software renderer and video output: the frame's palette and its presentation through OpenGL
#include "render/present.h"

#include <SDL.h>
#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/palette.h"
#include "core/strings.h"
#include "core/window.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "render/render.h"
#include "render/video.h"

// Turns the renderer's 8-bit frame into RGBA words through a 256-entry palette, uploads them to
// one texture and stretches that over the window as a quad. GL_StartUp must fill the function
// table before anything here calls OpenGL, and VID_SetupFrame, with a context current, must create
// the buffers and the texture before a frame can be drawn. VID_EndFrame swaps first and then
// draws, so a frame becomes visible at the swap of the following call. The rest loads the palette
// and colormap, keeps the gamma table in step with its settings, copies the frame out for
// captures, and probes and prints what the OpenGL driver offers.
uint32_t palette32[256];
// The palette last given to VID_ApplyPalette, three bytes a colour; captures read it, so they show
// the colours on screen rather than those of the palette file.
uint8_t vid_applied_palette[768];
uint8_t vid_gamma_table[256];
uint8_t vid_blend_table[256 * 256];
gl_caps_record gl_caps;

// The settings the gamma table was last built from. They start at 0, so ordinary settings count as
// a change on the first call.
static float last_gamma, last_contrast;
static int gl_probed_once;

// Every OpenGL function the program calls, in the order the table is filled.
#define PELL_GL_FUNCTIONS(X)                                                                                      \
    X(glAlphaFunc) X(glBegin) X(glBindTexture) X(glBlendFunc) X(glClear) X(glClearColor) X(glClearStencil)       \
    X(glColor3f) X(glColor3fv) X(glColor3ubv) X(glColor4f) X(glColor4fv) X(glColor4ub) X(glColor4ubv)            \
    X(glColorMask) X(glCopyTexSubImage2D) X(glCullFace) X(glDeleteTextures) X(glDepthFunc) X(glDepthMask)        \
    X(glDepthRange) X(glDisable) X(glDrawBuffer) X(glEnable) X(glEnd) X(glFinish) X(glFlush) X(glFogf)           \
    X(glFogfv) X(glFogi) X(glFogiv) X(glFrontFace) X(glFrustum) X(glGenTextures) X(glGetFloatv) X(glGetIntegerv) \
    X(glGetString)                                                                                                \
    X(glGetTexImage) X(glGetTexParameterfv) X(glHint) X(glLineWidth) X(glLoadIdentity) X(glLoadMatrixf)          \
    X(glMatrixMode) X(glMultMatrixf) X(glNormal3f) X(glOrtho) X(glPixelStorei) X(glPolygonMode)                  \
    X(glPolygonOffset) X(glPopMatrix) X(glPushMatrix) X(glReadBuffer) X(glReadPixels) X(glRotatef) X(glScalef)   \
    X(glScissor) X(glShadeModel) X(glStencilFunc) X(glStencilOp) X(glTexCoord2f) X(glTexCoord2fv) X(glTexEnvf)   \
    X(glTexEnvi) X(glTexImage2D) X(glTexParameterf) X(glTexParameteri) X(glTexSubImage2D) X(glTranslatef)        \
    X(glVertex2f) X(glVertex2fv) X(glVertex3f) X(glVertex3fv) X(glViewport)

// One pointer for each listed function, its type taken from the OpenGL header's own declaration,
// so a call through the table is checked like a direct one.
struct gl_entry_table {
#define PELL_GL_MEMBER(name) decltype(&::name) name;
    PELL_GL_FUNCTIONS(PELL_GL_MEMBER)
#undef PELL_GL_MEMBER
};
// Catches a change to the list: adding or removing a function means changing this count too.
static_assert(sizeof(gl_entry_table) == 74 * sizeof(void *));

// All null until GL_StartUp has run; a call through it before then crashes.
static gl_entry_table gl;

void GL_StartUp() {
#define PELL_GL_FILL(name) gl.name = &::name;
    PELL_GL_FUNCTIONS(PELL_GL_FILL)
#undef PELL_GL_FILL
}

// ---- The frame texture

struct frame_texture_state {
    GLuint name;
    int texture_width, texture_height;
    int upload_width, upload_height;
    int pixel_count;
    float s1, t1;
    uint32_t *rgba;
    void *context;  // the context the texture lives in
};
static frame_texture_state frame_texture;
// Stands in when glGenTextures yields no name.
static GLuint texture_name_counter = 1000;
// Goes up with each texture made and down when the one before is deleted or lost with its context,
// so repeated setups leave it at 1.
static int live_textures;

unsigned VID_FrameTexture() {
    return frame_texture.name;
}

int VID_LiveTextureCount() {
    return live_textures;
}

// Divides the window by a whole factor, the larger of what the size limit demands and what the
// stretch setting asks for. At 1920 x 1080 the limit needs d = 2, and a = min(6, 4) = 4. Stretch 0
// gives t = 1 and stretch 1 gives t = 2, so both end at factor 2 and a 960 x 540 frame; stretch 2
// gives t = 4 and a 480 x 270 frame.
frame_size VID_FrameSizeFor(int window_width, int window_height, float stretch) {
    const int W = window_width, H = window_height;
    auto within = [](int size, int limit) {
        if (size <= limit)
            return 1;
        // The smallest whole divisor that brings the size within the limit: 3000 against 1024
        // fails at 2 (1500) and passes at 3 (1000).
        int k = 2;
        while (static_cast<float>(size) / static_cast<float>(k) > static_cast<float>(limit))
            k++;
        return k;
    };
    const int d = std::max(within(W, 1280), within(H, 1024));
    // The largest factor that still leaves at least 320 x 240. It is 0 for a smaller window.
    const int a = std::min(W / 320, H / 240);
    const int s = static_cast<int>(stretch);
    // Stretch 1 takes half of a, rounded to the nearest with halves going up: 3 gives 2. The 9999
    // merely asks for more than the cap on the next line allows.
    int t = s <= 0 ? 1 : s == 1 ? static_cast<int>(a * 0.5 + 0.5) : 9999;
    t = std::min(t, a);
    // d is at least 1, so a window under 320 x 240, where t is 0, does not lead to a division by
    // zero.
    const int f = std::max(t, d);
    return {static_cast<int>(static_cast<float>(W) / static_cast<float>(f)),
            static_cast<int>(static_cast<float>(H) / static_cast<float>(f)), f};
}

// Makes everything that depends on the window's size: the 8-bit frame, its RGBA copy, the texture
// and the renderer's own buffers. It frees the previous pair of buffers, so pointers kept into
// them are stale afterwards. The context the texture is to live in must be current.
void VID_SetupFrame(const display_mode *mode) {
    // A window size of nothing yet (-window without a size) is read again at the first screen update.
    const int W = std::max(mode->width, 1), H = std::max(mode->height, 1);
    const frame_size size = VID_FrameSizeFor(W, H, vid_stretch.value);
    vid_stretch_applied = SaturateToInt32(vid_stretch.value);
    // A very narrow window can divide down to nothing: 1 x 3000 has factor 3, and 1 / 3 truncates
    // to 0.
    const int width = std::max(size.width, 1), height = std::max(size.height, 1);

    vid_frame.width = width;
    vid_frame.height = height;
    // Rows follow one another without padding, which lets the upload expand the whole buffer as a
    // single run of pixel_count bytes.
    vid_frame.row_bytes = width;
    vid_frame.scale_x = vid_frame.scale_y = static_cast<float>(size.factor);
    vid_frame.aspect = static_cast<float>(width) / static_cast<float>(height) * 4.0f / 3.0f;
    vid_frame.console_width = width;
    vid_frame.console_height = height;

    std::free(frame_texture.rgba);
    std::free(vid_frame.buffer);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Cleared memory: the frame starts as palette index 0 throughout.
    frame_texture.rgba = static_cast<uint32_t *>(std::calloc(pixels, sizeof(uint32_t)));
    vid_frame.buffer = static_cast<uint8_t *>(std::calloc(pixels, 1));
    if (!frame_texture.rgba || !vid_frame.buffer)
        System_Error("VID_SetupFrame: not enough memory for a %d x %d frame", width, height);
    frame_texture.texture_width = frame_texture.upload_width = width;
    frame_texture.texture_height = frame_texture.upload_height = height;
    frame_texture.pixel_count = width * height;
    // The texture is exactly the frame's size, so the picture reaches its far edges at coordinate
    // 1.
    frame_texture.s1 = frame_texture.t1 = 1;

    // The old texture goes when it is still in the current context; a new window took it along.
    void *context = SDL_GL_GetCurrentContext();
    if (frame_texture.name && frame_texture.context == context) {
        gl.glDeleteTextures(1, &frame_texture.name);
        live_textures--;
    } else if (frame_texture.name) {
        // Only the count drops here. The old name belongs to another context, and deleting it in
        // this one could hit an unrelated texture.
        live_textures--;
    }
    GLuint name = 0;
    gl.glGenTextures(1, &name);
    // OpenGL's compatibility profile lets a program bind a name it chose itself, so a counter can
    // supply one.
    if (name == 0)
        name = texture_name_counter++;
    frame_texture.name = name;
    frame_texture.context = context;
    live_textures++;
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glEnable(GL_TEXTURE_2D);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Needed as well as the other filter: the default minifying filter uses mipmaps, and a texture
    // with a single level would be incomplete and not be sampled.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Fixes the storage at this size; later frames only replace the pixels in it, which is why a
    // new size has to come through this function.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, frame_texture.rgba);

    R_AllocFrameBuffers(width, height);
}

// Reports the frame's size, not the window's, and clears the two presentation flags for the new
// frame.
void VID_BeginFrame(int *x, int *y, int *width, int *height) {
    const vid_window_record &state = vid_window_state;
    static int geometry_read;
    // The geometry is read once at the first chance and then after each resize. While the window
    // is inactive or minimised a pending resize stays pending, and is taken up by the first frame
    // after that.
    if (state.active && !state.minimised && vid_current_mode.kind == 0 && state.window &&
        (vid_resize_pending || !geometry_read)) {
        VID_ReadWindowGeometry();
        geometry_read = 1;
        vid_resize_pending = 0;
    }
    *x = 0;
    *y = 0;
    *width = vid_frame.width;
    *height = vid_frame.height;
    present_whole_frame = 0;
    present_above_bar = 0;
}

void VID_SwapWindow() {
    if (vid_window_state.window)
        SDL_GL_SwapWindow(vid_window_state.window);
}

// Returns the interval that was in force, so a caller can put it back; without a context nothing
// is set and the result is 0.
int VID_SetSwapInterval(int interval) {
    if (!vid_window_state.context)
        return 0;
    const int previous = SDL_GL_GetSwapInterval();
    SDL_GL_SetSwapInterval(interval);
    return previous;
}

void VID_ClearWindow(int all_buffers) {
    if (!vid_window_state.context)
        return;
    gl.glClear(all_buffers ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_ACCUM_BUFFER_BIT
                           : GL_COLOR_BUFFER_BIT);
}

// Every frame byte through the palette, eight to a load of the bytes and a store of the words.
static void ExpandFrame(const uint8_t *frame, uint32_t *out, int count) {
    // Also carries on into the loop after the blocks, which takes what is left: a count of 13 is
    // one block of eight and five single pixels.
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t bytes;
        // Copying through memcpy puts no demand on the frame pointer's alignment.
        std::memcpy(&bytes, frame + i, sizeof(bytes));
        uint32_t words[8];
        // Byte k sits at bit 8 * k, which is frame[i + k] on a little-endian processor. For bytes
        // 5, 7, ... k = 1 shifts by 8 and masks out 7.
        for (int k = 0; k < 8; k++)
            words[k] = palette32[(bytes >> (8 * k)) & 255];
        std::memcpy(out + i, words, sizeof(words));
    }
    for (; i < count; i++)
        out[i] = palette32[frame[i]];
}

void VID_UploadAndDrawFrame() {
    if (!frame_texture.rgba || !vid_frame.buffer)
        return;
    // RGBA bytes are the driver's own layout for the texture: it copies them without conversion.
    ExpandFrame(vid_frame.buffer, frame_texture.rgba, frame_texture.pixel_count);
    gl.glBindTexture(GL_TEXTURE_2D, frame_texture.name);
    // Replaces the pixels without allocating the texture again. RGBA rows are a multiple of four
    // bytes at any width, so they meet OpenGL's default unpack alignment.
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame_texture.upload_width, frame_texture.upload_height, GL_RGBA,
                       GL_UNSIGNED_BYTE, frame_texture.rgba);
    // The window's size rather than the frame's: the quad takes up what the whole division
    // dropped. A window 1367 wide at factor 2 has a 683-pixel frame, stretched over all 1367
    // columns.
    gl.glViewport(0, 0, vid_current_mode.width, vid_current_mode.height);
    gl.glMatrixMode(GL_PROJECTION);
    gl.glLoadIdentity();
    // Puts (0, 0) at the top left with y running down, so the first row of the buffer, at texture
    // coordinate 0, lands at the top.
    gl.glOrtho(0, 1, 1, 0, -1, 1);
    gl.glMatrixMode(GL_MODELVIEW);
    gl.glLoadIdentity();
    gl.glClearColor(0, 0, 0, 0);  // for later clears of the window; the quad covers all of it
    gl.glEnable(GL_TEXTURE_2D);
    gl.glBindTexture(GL_TEXTURE_2D, frame_texture.name);
    // White leaves the texels as they are if the texture is multiplied by the current colour.
    gl.glColor3f(1, 1, 1);
    const float s1 = frame_texture.s1, t1 = frame_texture.t1;
    gl.glBegin(GL_TRIANGLE_STRIP);
    gl.glTexCoord2f(s1, 0);
    gl.glVertex2f(1, 0);
    gl.glTexCoord2f(0, 0);
    gl.glVertex2f(0, 0);
    gl.glTexCoord2f(s1, t1);
    gl.glVertex2f(1, 1);
    gl.glTexCoord2f(0, t1);
    gl.glVertex2f(0, 1);
    gl.glEnd();
    // The driver draws the quad now, while the next frame is made, instead of at the swap.
    gl.glFlush();
}

void VID_EndFrame() {
    // While presentation is blocked there is neither a swap nor an upload, so the window keeps the
    // picture it has.
    if (screen_presentation_blocked || !vid_window_state.context)
        return;
    // The swap shows the quad drawn by the previous call. What the back buffer holds afterwards
    // does not matter, since the new quad covers all of it.
    VID_SwapWindow();
    VID_UploadAndDrawFrame();
}

void VID_PresentFrame() {
    VID_EndFrame();
}

// ---- Palettes

void VID_BuildPalette32(const uint8_t palette[768]) {
    for (int i = 0; i < 256; i++) {
        const uint8_t *c = palette + i * 3;
        // Red is the lowest byte, giving R, G, B, A in memory on a little-endian processor: 255,
        // 128, 0 becomes 0xFF0080FF. The alpha of 255 lets the frame pass the alpha test that
        // GL_ApplyFixedState turns on.
        palette32[i] = static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 |
                       static_cast<uint32_t>(c[2]) << 16 | 0xFF000000u;
    }
}

void VID_ApplyPalette(const uint8_t palette[768]) {
    VID_BuildPalette32(palette);
    // memmove, because the caller may pass vid_applied_palette itself.
    std::memmove(vid_applied_palette, palette, sizeof(vid_applied_palette));
}

// Returns a malloc'd image, four bytes a pixel with the top row first, which the caller frees. On
// failure it is null, and width and height are left as they were.
uint8_t *VID_CaptureFrameRGBA(int *width, int *height, int bgr) {
    // The screen's size, within the frame that holds it.
    const int W = std::min(screen_width, vid_frame.width), H = std::min(screen_height, vid_frame.height);
    if (W <= 0 || H <= 0 || !vid_frame.buffer)
        return nullptr;
    auto *image = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(W) * static_cast<size_t>(H) * 4));
    if (!image)
        return nullptr;
    uint8_t *out = image;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++, out += 4) {
            const uint8_t *c = vid_applied_palette + vid_frame.buffer[y * vid_frame.row_bytes + x] * 3;
            out[0] = bgr ? c[2] : c[0];
            out[1] = c[1];
            out[2] = bgr ? c[0] : c[2];
            out[3] = 255;
        }
    *width = W;
    *height = H;
    return image;
}

// The whole file, which must hold at least the bytes the readers use.
static const uint8_t *LoadTable(const char *name, int least_size) {
    void *data = COM_LoadToMalloc(name);
    if (!data)
        System_Error("Couldn't load %s", name);
    // fs_found_size is shared by the file system's loads, so it has to be read before another file
    // is looked up.
    if (fs_found_size < least_size) {
        std::free(data);
        System_Error("%s is %d bytes, fewer than the %d it needs", name, fs_found_size, least_size);
    }
    return static_cast<const uint8_t *>(data);
}

void VID_LoadPaletteFiles() {
    std::free(const_cast<uint8_t *>(vid_frame.palette));
    // Cleared before the load, so that code run while a failed load is reported does not meet the
    // freed table.
    vid_frame.palette = nullptr;
    vid_frame.palette = LoadTable("gfx/palette.lmp", 768);
    std::free(const_cast<uint8_t *>(vid_frame.colormap));
    vid_frame.colormap = nullptr;
    vid_frame.colormap = LoadTable("gfx/colormap.lmp", 256);
    // Still the colormap's size, as no other load has come between.
    vid_frame.colormap_size = fs_found_size;
    VID_RebuildBlendTable();
    // Called last, so the hook finds the new palette, colormap and blend table in place.
    if (vid_hooks.palette_loaded)
        vid_hooks.palette_loaded();
}

void VID_RebuildBlendTable() {
    R_BuildBlendTable(vid_blend_table);
}

// Returns 1 when the table was rebuilt and 0 when neither setting changed. Settings out of range
// are corrected in the cvars themselves, so the user sees the value in use.
int VID_ApplyGammaContrast() {
    if (vid_gamma.value == last_gamma && vid_contrast.value == last_contrast)
        return 0;
    // This layer's own limits, narrower than the gamma table's.
    if (vid_contrast.value < 1)
        Cvar_SetDirectNumber(&vid_contrast, 1);
    else if (vid_contrast.value > 2)
        Cvar_SetDirectNumber(&vid_contrast, 2);
    if (vid_gamma.value < 0.5f)
        Cvar_SetDirectNumber(&vid_gamma, 0.5f);
    else if (vid_gamma.value > 4)
        Cvar_SetDirectNumber(&vid_gamma, 4);
    // Remembered after the limits are applied: a contrast of 3 is stored as 2, matches the
    // corrected cvar on the next call, and causes no second rebuild.
    last_gamma = vid_gamma.value;
    last_contrast = vid_contrast.value;
    Image_BuildGammaTable(vid_gamma_table, vid_gamma.value, vid_contrast.value);
    view_recalc_request = 1;
    return 1;
}

// ---- The GL report

int GL_HasExtension(const char *list, const char *name) {
    // Extension names contain no spaces, so a name with one could only match across two entries;
    // an empty name would match nearly anywhere.
    if (!list || !name || !name[0] || std::strchr(name, ' '))
        return 0;
    const size_t length = std::strlen(name);
    // Accepts whole words only. Looking for "GL_A" in "GL_AB GL_A", the first hit is followed by B
    // and is passed over, and the search goes on one character later to find the second.
    for (const char *at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == 0;
        if (starts && ends)
            return 1;
    }
    return 0;
}

// glGetString gives null when it fails, for example without a context; the empty string lets
// callers print and search the result unchecked.
static const char *GLText(GLenum which) {
    const GLubyte *text = gl.glGetString(which);
    return text ? reinterpret_cast<const char *>(text) : "";
}

// Kept here rather than in the zone, so that it outlives a restart of memory.
static std::string gl_extension_list;

// Puts each name on a line of its own. The result points into gl_extension_list, so it holds only
// until the next call.
static char *FormatExtensionList(const char *extensions) {
    std::string &list = gl_extension_list;
    list.clear();
    if (!extensions || !extensions[0]) {
        list = "(none)";
    } else {
        for (const char *at = extensions; *at;) {
            while (*at == ' ')
                at++;
            const char *end = at;
            while (*end && *end != ' ')
                end++;
            // False after trailing spaces, where the word found is empty.
            if (end > at)
                list += "\n   " + std::string(at, static_cast<size_t>(end - at));
            at = end;
        }
    }
    return list.data();
}

// Fills gl_caps from the current context and reports each feature as found or missing. It may run
// again for a new context; the full log is written the first time only.
void GL_ProbeFeatures() {
    const bool first = !gl_probed_once;
    auto found = [](const char *text) { Con_WriteDevLine("%s", text); };
    // Until start-up has finished what is missing is a warning; afterwards a developer line.
    auto missing = [](const char *text) {
        if (host_initialized)
            Con_WriteDevLine("%s", text);
        else
            Con_WriteWarning("%s", text);
    };

    // Starts from nothing, so a feature of an earlier context does not linger when the new one
    // lacks it.
    gl_caps = gl_caps_record{};
    gl_caps.vendor = GLText(GL_VENDOR);
    gl_caps.renderer = GLText(GL_RENDERER);
    gl_caps.version = GLText(GL_VERSION);
    const GLubyte *raw_extensions = gl.glGetString(GL_EXTENSIONS);
    // Stays null when the driver gives no list, which GL_HasExtension treats as having no
    // extensions.
    gl_caps.extensions = raw_extensions ? reinterpret_cast<const char *>(raw_extensions) : nullptr;
    gl_caps.extension_list = FormatExtensionList(gl_caps.extensions);
    if (first) {
        Con_WriteLogLine("GL_VENDOR: %s", gl_caps.vendor);
        Con_WriteLogLine("GL_RENDERER: %s", gl_caps.renderer);
        Con_WriteLogLine("GL_VERSION: %s", gl_caps.version);
        Con_WriteLogLine("GL_EXTENSIONS: %s", gl_caps.extension_list);
    }
    gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gl_caps.max_texture_size);
    const char *ext = gl_caps.extensions;

    if (COM_ArgIndex("-nomtex")) {
        missing("Multitexture disabled at command line");
    } else if (GL_HasExtension(ext, "GL_ARB_multitexture")) {
        gl_caps.multi_tex_coord = Window_GetGLProcAddress("glMultiTexCoord2fARB");
        gl_caps.active_texture = Window_GetGLProcAddress("glActiveTextureARB");
        // An advertised extension is not enough: the flag is set only when both entry points were
        // found.
        if (gl_caps.multi_tex_coord && gl_caps.active_texture) {
            found("FOUND: ARB_multitexture");
            gl_caps.multitexture = 1;
            gl_caps.texture0 = 0x84C0;
            gl_caps.texture1 = 0x84C1;
        } else {
            missing("Couldn't link to multitexture functions");
        }
    } else {
        missing("multitexture not supported (extension not found)");
    }

    // A feature to look for: the switch that turns it off, its ARB name, an optional EXT name, the
    // messages, and the flag to set.
    struct feature_row {
        const char *switch_name, *disabled, *arb, *arb_found, *ext, *ext_found, *unsupported;
        int *flag;
    };
    const feature_row features[] = {
        {"-nocombine", "texture_env_combine disabled at command line", "GL_ARB_texture_env_combine",
         "FOUND: ARB_texture_env_combine", "GL_EXT_texture_env_combine", "FOUND: EXT_texture_env_combine",
         "texture_env_combine not supported", &gl_caps.combine},
        {"-noadd", "texture_env_add disabled at command line", "GL_ARB_texture_env_add", "FOUND: ARB_texture_env_add",
         "GL_EXT_texture_env_add", "FOUND: EXT_texture_env_add", "texture_env_add not supported", &gl_caps.add},
        {"-nonpot", "texture_non_power_of_two disabled at command line", "GL_ARB_texture_non_power_of_two",
         "FOUND: GL_ARB_texture_non_power_of_two", nullptr, nullptr, "texture_non_power_of_two not supported",
         &gl_caps.non_power_of_two},
    };
    for (const feature_row &row : features) {
        // The switch comes before any lookup, then the ARB name, then the EXT name if the row has
        // one. Flags are only ever raised here, relying on the reset above.
        if (COM_ArgIndex(row.switch_name)) {
            missing(row.disabled);
        } else if (GL_HasExtension(ext, row.arb)) {
            found(row.arb_found);
            *row.flag = 1;
        } else if (row.ext && GL_HasExtension(ext, row.ext)) {
            found(row.ext_found);
            *row.flag = 1;
        } else {
            missing(row.unsupported);
        }
    }

    if (GL_HasExtension(ext, "GL_EXT_texture_filter_anisotropic")) {
        // A driver may force its own anisotropy whatever the program sets. Two different values
        // are written to a throwaway texture and read back: 1 and 2 mean the setting works, while
        // a driver fixed at 16 would read 16 both times and be reported as locked.
        GLuint scratch = 0;
        float first_read = 0, second_read = 0;
        gl.glGenTextures(1, &scratch);
        gl.glBindTexture(GL_TEXTURE_2D, scratch);
        gl.glTexParameterf(GL_TEXTURE_2D, 0x84FE, 1.0f);
        gl.glGetTexParameterfv(GL_TEXTURE_2D, 0x84FE, &first_read);
        gl.glTexParameterf(GL_TEXTURE_2D, 0x84FE, 2.0f);
        gl.glGetTexParameterfv(GL_TEXTURE_2D, 0x84FE, &second_read);
        gl.glDeleteTextures(1, &scratch);
        if (first_read == 1.0f && second_read == 2.0f) {
            found("FOUND: EXT_texture_filter_anisotropic");
            gl_caps.anisotropic = 1;
        } else {
            char line[128];
            String_Format(line, sizeof(line), "anisotropic filtering locked by driver. Current driver setting is %f",
                          static_cast<double>(first_read));
            missing(line);
        }
        gl.glGetFloatv(0x84FF, &gl_caps.max_anisotropy);
        // Deleting the bound scratch texture leaves texture 0 bound, so the frame texture is put
        // back.
        if (frame_texture.name)
            gl.glBindTexture(GL_TEXTURE_2D, frame_texture.name);
    } else {
        missing("texture_filter_anisotropic not supported");
    }

    gl_caps.swap_control = 0;  // not available on this platform
    missing("Swap control not available");

    if (std::strstr(gl_caps.vendor, "Intel")) {
        if (first)
            Con_WriteQuietLine("Intel Display Adapter detected");
        else
            Con_WriteDevLine("Intel Display Adapter detected");
        gl_caps.intel = 1;
    }
    if (COM_ArgIndex("-nomultisample")) {
        if (first)
            Con_WriteWarning("Multisample disabled at command line");
        else
            Con_WriteDevLine("Multisample disabled at command line");
    }
    if (first) {
        Con_WriteLogLine("Max texture size: %d", gl_caps.max_texture_size);
        Con_WriteLogLine("Multitexture:     %d", gl_caps.multitexture);
        Con_WriteLogLine("Non-Power of 2:   %d", gl_caps.non_power_of_two);
        Con_WriteLogLine("Combine:\t\t\t %d", gl_caps.combine);
        Con_WriteLogLine("Stencil Bits:\t %d", gl_caps.stencil_bits);
    }
    // Set at the end, though the reports above go by the copy taken on entry.
    gl_probed_once = 1;
}

void GL_ApplyFixedState() {
    // Holds until the first VID_UploadAndDrawFrame, which sets the clear colour to black.
    gl.glClearColor(0.15f, 0.15f, 0.15f, 0);
    gl.glCullFace(GL_BACK);
    gl.glFrontFace(GL_CW);
    gl.glEnable(GL_TEXTURE_2D);
    gl.glEnable(GL_ALPHA_TEST);
    // With 8-bit alpha, 170 and above pass: 170 / 255 is about 0.6667, while 169 / 255 is about
    // 0.663.
    gl.glAlphaFunc(GL_GREATER, 0.666f);
    gl.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl.glShadeModel(GL_FLAT);
    gl.glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    gl.glDepthFunc(GL_LEQUAL);
    // Pixels read back come without padding between rows. At the default of 4, a row of 683
    // three-byte pixels, 2049 bytes, would take up 2052.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

// Before the first probe the strings are null and print as empty.
void GL_PrintInfo() {
    Con_WriteLine("GL_VENDOR: %s", gl_caps.vendor ? gl_caps.vendor : "");
    Con_WriteLine("GL_RENDERER: %s", gl_caps.renderer ? gl_caps.renderer : "");
    Con_WriteLine("GL_VERSION: %s", gl_caps.version ? gl_caps.version : "");
    Con_WriteLine("GL_EXTENSIONS: %s", gl_caps.extension_list ? gl_caps.extension_list : "");
}
