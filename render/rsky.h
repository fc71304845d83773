// Software renderer: the classic scrolling sky and the skybox pictures
#pragma once

#include <cstdint>

struct bsp_texture;
struct command_row;

// The classic sky: the front (left) and back (right) halves, rows 256 bytes apart.
struct classic_sky_record {
    const uint8_t *front, *back;
    float time;   // wraps at the period of the two layers
    float speed;  // texels a second of the back layer
};
extern classic_sky_record r_sky;

inline constexpr int SKYBOX_FACES = 6;
inline constexpr int SKYBOX_FACE_BYTES = 1024 * 1024;
// One loaded face: its size; its pixels fill the start of its buffer, rows of width bytes.
struct skybox_face {
    int width, height;
    float s_scale, t_scale;  // the 256-size axes are multiplied by these
};
extern skybox_face r_skybox_faces[SKYBOX_FACES];
extern uint8_t r_skybox_pixels[SKYBOX_FACES][SKYBOX_FACE_BYTES];
extern char r_skybox_name[64], r_skybox_loaded_name[64];
extern const char *const r_skybox_suffixes[SKYBOX_FACES];

extern const command_row sky_commands[];

// Takes a map texture whose name begins with "sky" as the two halves of the classic sky.
void R_SetClassicSkyTexture(bsp_texture *texture);
void R_UpdateSkyTime();
// 1 for a name that stays inside gfx/env: no "..", no leading "/", no "\" and no ":".
int R_SkyboxNameIsSafe(const char *name);
void R_SetSkyboxName(const char *name);
int R_LoadSkybox(const char *name);
