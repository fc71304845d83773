// Fuzz target: pictures from outside through the 2-D drawing and the renderer's picture files
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "engine/filesystem.h"
#include "engine/memory.h"
#include "engine/openfiles.h"
#include "engine/sys.h"
#include "engine/wad.h"
#include "fuzz/fuzz_engine.h"
#include "render/draw.h"
#include "render/imagefiles.h"
#include "render/video.h"

// The first byte chooses what the rest is: gfx.wad (its console characters, tile and pictures
// drawn), a ".lmp" picture, a TGA or a PCX file.
namespace {

std::string folder;
std::vector<uint8_t> frame(320 * 200);
uint8_t palette[768];

const char *const kFiles[] = {"gfx.wad", "gfx/fuzz.lmp", "fuzz.tga", "fuzz.pcx"};

void Setup() {
    if (!Fuzz_Once())
        return;
    folder = Fuzz_StartGameFolder("pictures", "gfx");
    // As in the program: the readers' refusals are fatal errors, their streams the engine's.
    static const Core_Hooks hooks = {System_Error, Core_DefaultHooks.print,   Core_DefaultHooks.dprint,
                                     std::malloc,  std::calloc,               std::realloc,
                                     ::strdup,     std::free,                 COM_FileOpenPlain,
                                     COM_FileOpenMakePath, COM_FileClose};
    Core_Init("Pell", &hooks, nullptr);
    for (int i = 0; i < 768; i++)
        palette[i] = static_cast<uint8_t>(i * 7);
    vid_frame.buffer = frame.data();
    vid_frame.width = vid_frame.row_bytes = screen_width = 320;
    vid_frame.height = screen_height = 200;
}

void DrawEverything(const lmp_pic *pic) {
    Draw_ResetCanvas();
    for (int y = -9; y < 202; y += 7)
        for (int x = -9; x < 330; x += 13)
            Con_DrawCharacter(x, y, (x * 3 + y) & 255);
    Draw_TileBackground(-5, -5, 400, 300);
    if (!pic)
        return;
    try {
        Draw_TransPic(0, 0, pic);
    } catch (const Refused &) {  // larger than the frame
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    if (size < 1)
        return 0;
    const int kind = data[0] & 3;
    data++;
    size--;
    // A TGA header may ask for up to 4 G pixels; keep each run small.
    auto le16 = [&](size_t at) { return static_cast<int64_t>(data[at] | data[at + 1] << 8); };
    if (kind == 2 && size >= 16 && le16(12) * le16(14) > (1 << 16))  // each pixel searches the palette
        return 0;
    if (kind == 3 && size >= 12 && std::abs(le16(8) - le16(4)) * std::abs(le16(10) - le16(6)) > (1 << 20))
        return 0;
    const std::string path = folder + "/ul1/" + kFiles[kind];
    if (!File_WriteAll(path.c_str(), data, size))
        std::abort();
    const int mark = Hunk_GetLowMark();
    try {
        switch (kind) {
        case 0:
            W_LoadWadFile();
            Draw_Init();
            DrawEverything(Draw_GetWadPic("fuzz"));
            W_FreeWadFile();
            Draw_Init();
            break;
        case 1: {
            DrawEverything(Draw_CachePic("gfx/fuzz.lmp"));
            break;
        }
        case 2: {
            int w = 0, h = 0;
            Image_LoadTGAIndexed("fuzz", &w, &h, palette);
            break;
        }
        default: {
            int w = 0, h = 0;
            Image_LoadGameImage("fuzz", &w, &h);
            break;
        }
        }
    } catch (const Refused &) {
    }
    Draw_ForgetCachedPics();
    Hunk_FreeToLowMark(mark);
    File_Delete(path.c_str());
    return 0;
}
