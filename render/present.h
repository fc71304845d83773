// Software renderer and video output: the frame's palette and its presentation through OpenGL
#pragma once

#include <cstdint>

struct display_mode;

extern uint32_t palette32[256];         // R, G, B, 255 in memory order
extern uint8_t vid_applied_palette[768];  // the last palette handed to VID_ApplyPalette
extern uint8_t vid_gamma_table[256];
extern uint8_t vid_blend_table[256 * 256];

// What the start-up probe found; the presentation depends on none of it.
struct gl_caps_record {
    const char *vendor, *renderer, *version, *extensions;
    char *extension_list;  // one extension a line, each after a newline and three blanks
    int intel;
    int multitexture;
    unsigned texture0, texture1;
    void *multi_tex_coord, *active_texture;
    int max_texture_size;
    int combine, add, non_power_of_two, swap_control, anisotropic;
    float max_anisotropy;
    int stencil_bits;
};
extern gl_caps_record gl_caps;

void GL_StartUp();
int GL_HasExtension(const char *list, const char *name);
void GL_ProbeFeatures();
void GL_ApplyFixedState();
void GL_PrintInfo();

void VID_SetupFrame(const display_mode *mode);
void VID_BeginFrame(int *x, int *y, int *width, int *height);
void VID_EndFrame();
void VID_PresentFrame();
void VID_UploadAndDrawFrame();
void VID_SwapWindow();
// Sets the window's swap interval (0: swaps wait for no refresh of the display); the interval
// before, or 0 without a context. A driver without swap control keeps its own.
int VID_SetSwapInterval(int interval);
// Clears the window's colour buffer, or every buffer.
void VID_ClearWindow(int all_buffers);
void VID_BuildPalette32(const uint8_t palette[768]);
void VID_ApplyPalette(const uint8_t palette[768]);
// A top-down 32-bit picture of the frame from the C heap (the caller frees it).
uint8_t *VID_CaptureFrameRGBA(int *width, int *height, int bgr);
void VID_LoadPaletteFiles();
void VID_RebuildBlendTable();
int VID_ApplyGammaContrast();

// The frame size a window size gives, and its factor (the first steps of VID_SetupFrame).
struct frame_size {
    int width, height, factor;
};
frame_size VID_FrameSizeFor(int window_width, int window_height, float stretch);

// The frame texture's name and the number of textures made and not deleted (for the tests).
unsigned VID_FrameTexture();
int VID_LiveTextureCount();
