// Software renderer: the world walk and the brush entities
#pragma once

struct model;
struct bsp_surface;

void R_WalkWorld();
void R_ClearSurfaceMarks();  // a new map: no surface counts as marked, the walk's tables made anew
struct bsp_tree_part;
// The marking stamped the part's visframe: the walk's copy of the tree takes it too.
void R_NoteStampedPart(const bsp_tree_part *part);
void R_DrawBrushEntities();
// Clip flags of a box against the four planes, or 16 when it lies wholly outside.
int R_BrushBoxClipFlags(const model *brush, const float *mins, const float *maxs);
void R_RotateBrushEntity();
struct render_entity;
// The rotation that takes a world direction into the entity's space.
void R_EntityRotation(const render_entity *e, float out[3][3]);
void R_NoteSurfaceSighting(const bsp_surface *surface);  // the frame's water-vis sighting
