// Software renderer: sprite entities, their frame, axes and clipped quad
#pragma once

struct render_entity;
struct sprite_header;
struct sprite_frame;

// The frame an entity shows at the animation clock (single or timed group); prints the line and
// takes frame 0 for a frame number out of range.
sprite_frame *R_GetSpriteFrame(sprite_header *header, const render_entity *entity);
// The axes of the sprite's type; 0 when the sprite is not drawn (edge-on, or a type not known).
int R_SpriteAxes(int type, const render_entity *entity, float forward[3], float right[3], float up[3]);
void R_DrawSprite(const render_entity *entity);
void R_SetupAndDrawSprite();
