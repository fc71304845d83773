// Software renderer and video output: 2-D drawing
#pragma once

void Draw_Init();
