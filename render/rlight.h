// Software renderer: light styles, dynamic lights and the light at a point
#pragma once

#include <cstdint>

#include "engine/cvar.h"

struct bsp_node;
struct model;

inline constexpr int R_LIGHT_STYLES = 64;
inline constexpr int R_DYNAMIC_LIGHTS = 128;

// A light style as the client keeps it.
struct render_light_style {
    int length;  // 0: no style
    char map[64];
    char average, peak;  // letters
};

// A dynamic light as the client keeps it; the renderer writes transformed_origin.
struct render_dlight {
    float origin[3];
    float transformed_origin[3];  // in the space of the model being lit
    float radius;
    float die_time;
    float decay;
    float min_light;
    int key;
};

extern cvar r_flatlightstyles;
extern cvar *const r_light_cvars[];

// Current light-style values, 8.8 fixed point (256 normal); entries above 63 stay 264.
extern int r_style_values[256];

void R_ResetLightStyleValues();
void R_AnimateLightStyles();
// Marks the live lights on a model's tree; rotation (entity space = rotation x (point - origin))
// null for the world.
void R_PushDynamicLights(model *m, const float *origin, const float (*rotation)[3]);
void R_MarkDynamicLight(model *m, const render_dlight *light, int slot, bsp_node *node);
// A light's origin in the space of the entity being drawn now.
void R_LightOriginForCurrentEntity(const render_dlight *light, float out[3]);
int R_SampleLightAt(const float *point);
