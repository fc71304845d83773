// Software renderer and video output: the renderer
#include "render/render.h"

#include <algorithm>
#include <cstdint>

#include "engine/cmd.h"
#include "engine/console.h"
#include "game/models/brushmodel.h"
#include "render/rpart.h"
#include "render/rsettings.h"
#include "render/surfcache.h"
#include "render/video.h"

// Starts the renderer and its particles, sizes the surface cache for a frame, records the largest
// vertex count, and fills the table that blends two palette colours by a nearest-colour search.
bsp_texture *r_missing_texture;
int r_alias_vertex_limit;

void R_RaiseAliasVertLimit(int vertex_count) {
    // The limit only grows, so a smaller model loaded later leaves it as it was.
    if (vertex_count > r_alias_vertex_limit)
        r_alias_vertex_limit = vertex_count;
}

view_vector_set view_vectors;

void R_Init() {
    Cmd_RegisterModule(R_Init);
    Cmd_RegisterModule(R_InitSoftware);  // fog, fogex: here, as the set-up alone may run after start-up
    R_InitSoftware();
    R_AllocParticles();
}

void R_AllocFrameBuffers(int width, int height) {
    D_AllocSurfaceCache(width, height);
}

void R_BuildBlendTable(unsigned char table[256 * 256]) {
    // Without a palette the table keeps its old contents.
    const uint8_t *palette = vid_frame.palette;
    if (!palette)
        return;
    for (int a = 0; a < 256; a++)
        for (int b = a; b < 256; b++) {  // the mean is the same both ways round
            if (a == 255 || b == 255) {
                table[a * 256 + b] = table[b * 256 + a] = 255;
                continue;
            }
            int mean[3];
            // Halves are cut off: 0 and 255 give 127. The cap holds the mean of two full channels
            // at 254.
            for (int c = 0; c < 3; c++)
                mean[c] = std::min(static_cast<int>(0.5 * palette[a * 3 + c] + 0.5 * palette[b * 3 + c]), 254);
            int best = 0;
            int best_distance = 2 * (mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]) + 1;
            // Entry 255 is left out, so two other colours never blend into it. Of equally near
            // entries the lowest index wins.
            for (int i = 0; i < 255; i++) {
                int distance = 0;
                for (int c = 0; c < 3; c++) {
                    const int d = palette[i * 3 + c] - mean[c];
                    distance += d * d;
                }
                if (distance < best_distance) {
                    best_distance = distance;
                    best = i;
                    if (distance == 0)
                        break;
                }
            }
            table[a * 256 + b] = table[b * 256 + a] = static_cast<unsigned char>(best);
        }
}
