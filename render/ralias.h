// Software renderer: polygon-model set-up, transform, lighting, bounds and projection
#pragma once

#include <cstdint>

#include "engine/cvar.h"
#include "render/dpolyset.h"

struct alias_header;
struct alias_triangle;
struct render_entity;

// Light handed in by the entity pass: ambient at most 128, ambient + shade at most 192.
struct alias_lighting {
    int ambient;
    int shade;
    const float *direction;  // world space
};

// A vertex blended between two poses, still in packed model units.
struct poly_lerp_vert {
    float x, y, z;
    uint8_t normal0, normal1;  // of the first and the second pose
    float blend;               // weight of the second pose
};
static_assert(sizeof(poly_lerp_vert) == 20);

struct poly_view_vert {
    float x, y, z;  // x right, y down, z forward
};

extern const float r_vertex_normals[162][3];

// The state of the model being drawn, read by the steps and the triangle clipper.
struct alias_draw_state {
    float transform[3][4];  // packed model units to view space
    float forward[3], right[3], up[3];
    float light_direction[3];  // in model space
    int ambient;
    float shade_scale;
    float depth_scale;
    alias_header *header;
    const uint8_t *skin;
    render_entity *entity;
};
extern alias_draw_state r_alias;

// The per-map vertex buffers (capacity = r_alias_vertex_limit at the last new map).
extern poly_lerp_vert *r_lerp_verts;
extern poly_view_vert *r_view_verts;
extern poly_screen_vert *r_screen_verts;  // 32-byte aligned
extern int r_alias_vertex_capacity;

extern cvar r_lerpmodels;
extern cvar *const alias_cvars[];

// The light at a point of the world; null until the world's lighting joins, when models get
// a middle light.
extern int (*r_alias_light_sampler)(const float *point);

// The entity pass and the weapon model of the frame.
void R_DrawEntityPass();
void R_DrawWeaponModel();

// The two poses to blend and the weight of the second.
struct alias_pose_pair {
    int previous, current;
    float blend;
};

void R_AllocAliasVertexBuffers();
int R_AliasBoundsVisible();  // on currententity
void R_AliasDrawModel(render_entity *entity, const alias_lighting *lighting);

void R_AliasSetupSkin();
void R_AliasBuildTransform();
void R_AliasPrepareLight(const alias_lighting *lighting);
void R_AliasSetupFrame(alias_header *header, int frame, render_entity *entity, alias_pose_pair *out);
void R_AliasSetupFrameZW(render_entity *entity);
int R_AliasVertexLight(const poly_lerp_vert *vertex);
void R_AliasProjectAndEmit();

// Screen outcodes of a vertex against the alias rectangle.
int R_AliasOutcodes(int u, int v);
