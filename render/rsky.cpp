// Software renderer: the classic scrolling sky and the skybox pictures
#include "render/rsky.h"

#include <cmath>
#include <cstring>
#include <numeric>

#include "core/palette.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/memory.h"
#include "game/models/brushmodel.h"
#include "render/imagefiles.h"
#include "render/render.h"
#include "render/rmain.h"
#include "render/video.h"

// Holds two kinds of sky: the scrolling one as pointers into a 256 x 128 picture, and six skybox
// faces as palette pixels in static buffers. The console command stores the user's choice in the
// _cl_sky setting and then calls R_SetSkyboxName, which checks the name and has R_LoadSkybox fill
// the buffers. r_skybox_name is the name in force and r_skybox_loaded_name the one whose faces
// fill the buffers; they differ while a sky is off or waits for a world.
classic_sky_record r_sky;
skybox_face r_skybox_faces[SKYBOX_FACES];
uint8_t r_skybox_pixels[SKYBOX_FACES][SKYBOX_FACE_BYTES];
char r_skybox_name[64], r_skybox_loaded_name[64];
// The order fixes which buffer and face record each picture goes into.
const char *const r_skybox_suffixes[SKYBOX_FACES] = {"dn", "lf", "up", "bk", "rt", "ft"};

static void R_Sky_f(Core_LineTokens *arguments);

const command_row sky_commands[] = {
    {R_Init, "sky", R_Sky_f, "Sets the skybox of gfx/env by its name; an empty name turns it off."},
    {},
};

constexpr int SKY_SPEED = 8, SKY_SECOND_SPEED = 2;

// A sky texture of another size is tiled into this one, so both halves always hold 128 x 128.
static uint8_t classic_copy[256 * 128];

// At the standard size r_sky points into the texture itself, which must then outlive it. Other
// sizes share one static copy, overwritten by the next such texture.
void R_SetClassicSkyTexture(bsp_texture *texture) {
    const int w = static_cast<int>(texture->width), h = static_cast<int>(texture->height);
    const uint8_t *pixels = reinterpret_cast<const uint8_t *>(texture) + texture->offsets[0];
    if (w != 256 || h != 128) {
        Con_WriteWarning("Standard sky texture %s expected to be 256 x 128 but is %d by %d ", texture->name, w, h);
        // A zero size would divide by zero in the tiling below.
        if (w < 1 || h < 1) {
            std::memset(classic_copy, 0, sizeof(classic_copy));
        } else {
            // With a 64-texel width, column 200 reads column 200 % 64 = 8; a larger picture is cut
            // to its top left part.
            for (int y = 0; y < 128; y++)
                for (int x = 0; x < 256; x++)
                    classic_copy[y * 256 + x] = pixels[(y % h) * w + (x % w)];
        }
        pixels = classic_copy;
    }
    r_sky.front = pixels;
    r_sky.back = pixels + 128;
}

void R_UpdateSkyTime() {
    r_sky.speed = static_cast<float>(SKY_SPEED);
    const int g = std::gcd(SKY_SPEED, SKY_SECOND_SPEED);
    // For speeds 8 and 2 the divisor is 2, so the period is 4 * 1 * 128 = 512 seconds. The layers
    // then move 4096 and 1024 texels, both whole multiples of 128, so the wrap does not show.
    const int period = (SKY_SPEED / g) * (SKY_SECOND_SPEED / g) * 128;
    const double t = r_scene.time;
    const double whole = std::trunc(t / period);
    // At 1000 seconds one period is taken off and 488 remains; the small value keeps its fraction
    // exact enough as a float.
    r_sky.time = static_cast<float>(t - static_cast<float>(whole * period));
}

// An empty name passes, so callers test for it themselves.
int R_SkyboxNameIsSafe(const char *name) {
    return name[0] != '/' && !std::strstr(name, "..") && !std::strchr(name, '\\') && !std::strchr(name, ':');
}

static cvar *SkySetting() {
    return Cvar_Lookup("_cl_sky");
}

void R_SetSkyboxName(const char *asked) {
    char name[64];
    String_Copy(name, asked ? asked : "", sizeof(name));
    if (std::strcmp(name, r_skybox_name) == 0)
        return;
    if (!R_SkyboxNameIsSafe(name)) {
        Con_WriteWarning("Skybox name \"%s\" refused: it leaves gfx/env", name);
        return;
    }
    cvar *setting = SkySetting();
    const char *kept = setting && setting->text ? setting->text : "";
    if (!name[0]) {
        // An empty request falls back on the user's kept sky, so clearing a server's choice brings
        // that one back.
        String_Copy(name, R_SkyboxNameIsSafe(kept) ? kept : "", sizeof(name));
        if (!name[0]) {
            r_skybox_name[0] = 0;
            return;
        }
    }
    // Without a world the name is only marked: the next map loads its faces.
    if (!r_scene.world) {
        String_Copy(r_skybox_name, name, sizeof(r_skybox_name));
        return;
    }
    // Turning the sky off leaves the loaded name, so the same faces can return without being read
    // again.
    if (std::strcmp(name, r_skybox_loaded_name) == 0 || R_LoadSkybox(name)) {
        String_Copy(r_skybox_name, name, sizeof(r_skybox_name));
        String_Copy(r_skybox_loaded_name, name, sizeof(r_skybox_loaded_name));
        return;
    }
    // A failed load may have overwritten some faces, so the buffers no longer match any name.
    r_skybox_name[0] = 0;
    r_skybox_loaded_name[0] = 0;
    if (setting && std::strcmp(name, kept) == 0)
        Cvar_SetDirect(setting, "");
}

// The largest size, 1024 x 1024, exactly fills a face buffer, so this test also bounds the copy in
// R_LoadSkybox.
static int ValidFaceSize(int size) {
    return size == 256 || size == 512 || size == 1024;
}

int R_LoadSkybox(const char *name) {
    if (!name || !name[0]) {
        r_skybox_name[0] = 0;
        return 0;
    }
    // Only faces that loaded count: a name marked before a map had no faces behind it.
    if (std::strcmp(name, r_skybox_loaded_name) == 0)
        return 1;
    if (!R_SkyboxNameIsSafe(name) || !vid_frame.palette)
        return 0;
    String_Copy(r_skybox_name, name, sizeof(r_skybox_name));
    // Each picture is released once copied, and also on failure, so the hunk ends where it began.
    const int mark = Hunk_GetLowMark();
    for (int face = 0; face < SKYBOX_FACES; face++) {
        char path[64];
        String_Format(path, sizeof(path), "gfx/env/%s%s", name, r_skybox_suffixes[face]);
        int w = 0, h = 0;
        const uint8_t *pixels = Image_LoadTGAIndexed(path, &w, &h, vid_frame.palette);
        if (!pixels) {
            Con_WriteLine("Couldn't load %s", path);
            Hunk_FreeToLowMark(mark);
            return 0;
        }
        if (!ValidFaceSize(w) || !ValidFaceSize(h)) {
            if (!ValidFaceSize(w))
                Con_WriteLine("skybox width (%d) for %s must be 256, 512, 1024", w, path);
            else
                Con_WriteLine("skybox height (%d) for %s must be 256, 512, 1024", h, path);
            Hunk_FreeToLowMark(mark);
            return 0;
        }
        skybox_face &f = r_skybox_faces[face];
        f.width = w;
        f.height = h;
        // A face 512 wide gives 2, one 1024 wide gives 4.
        f.s_scale = static_cast<float>(w) / 256;
        f.t_scale = static_cast<float>(h) / 256;
        std::memset(r_skybox_pixels[face], 0, SKYBOX_FACE_BYTES);
        std::memcpy(r_skybox_pixels[face], pixels, static_cast<size_t>(w) * static_cast<size_t>(h));
        Hunk_FreeToLowMark(mark);
    }
    return 1;
}

static void R_Sky_f(Core_LineTokens *arguments) {
    if (arguments->count == 1) {
        Con_WriteLine("\"sky\" is \"%s\" (gfx/env folder)", r_skybox_name);
        if (r_skybox_name[0])
            Con_WriteLine("to set to none type: sky \"\"");
        return;
    }
    if (arguments->count != 2) {
        Con_WriteLine("usage: sky <skyname>");
        return;
    }
    const char *name = arguments->items[1];
    // Tested before the setting is written, so a refused name is never kept there.
    if (!R_SkyboxNameIsSafe(name)) {
        Con_WriteWarning("Skybox name \"%s\" refused: it leaves gfx/env", name);
        return;
    }
    // A server's choice lasts for its level; the user's is kept.
    if (!command_from_server) {
        if (cvar *setting = SkySetting())
            Cvar_SetDirect(setting, name);
    }
    // Must follow the setting's change: with an empty name the old setting would otherwise be
    // picked up again.
    R_SetSkyboxName(name);
}
