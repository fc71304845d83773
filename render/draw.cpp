// Software renderer and video output: 2-D drawing
#include "render/draw.h"

// 2-D drawing is not built yet.
void Draw_Init() {}
