// Client and user interface: screenshots, the loading plaque and the modal prompt
#include "client/screenshot.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/client.h"
#include "client/screen.h"
#include "client/statusbar.h"
#include "core/clock.h"
#include "core/appfolders.h"
#include "core/files.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/showfile.h"
#include "render/draw.h"
#include "render/imagefiles.h"
#include "render/present.h"
#include "sound/music.h"
#include "sound/sound.h"

// ---- Screenshots

void SCR_CopyScreenToClipboard() {
    int width = 0, height = 0;
    // The pixel buffer is this function's to release, so it is freed below whether or not the
    // clipboard took the image.
    uint8_t *pixels = VID_CaptureFrameRGBA(&width, &height, 0);
    if (!pixels) {
        Con_WriteLine("Screenshot: there is no frame to copy");
        return;
    }
    // The desktop may take no image: say so rather than claim the copy.
    if (Clipboard_SetImage(pixels, width, height))
        Con_WriteLine("Screenshot to clipboard");
    else
        Con_WriteLine("Screenshot: the clipboard took no image");
    std::free(pixels);
}

// The count includes the command's own name, so 2 means one argument. Any other count falls
// through to an automatic name.
void SCR_ScreenShot_f(Core_LineTokens *args) {
    char name[64];
    if (args->count == 2) {
        const char *argument = args->items[1];
        if (strcasecmp(argument, "copy") == 0) {
            SCR_CopyScreenToClipboard();
            return;
        }
        // Runs before the name is copied or given its extension, so the check sees exactly what
        // was typed. A null result means the name is accepted.
        if (const char *refusal = COM_FileNameRefusal(argument)) {
            Con_WriteLine("%s", refusal);
            return;
        }
        String_Copy(name, argument, sizeof(name));
        Path_EnsureExtension(name, ".png", sizeof(name));
    } else {
        int i = 0;
        // Takes the lowest unused number: with 0000 and 0001 on disk the name ends in 0002. The
        // counter reaches 10000 only when no number was free, which the test after the loop relies
        // on.
        for (; i <= 9999; i++) {
            std::snprintf(name, sizeof(name), "durarizo_pell_%04d.png", i);
            if (!File_Exists(COM_GameDirPathTemp(name)))
                break;
        }
        if (i > 9999) {
            Con_WriteLine("SCR_ScreenShot_f: Couldn't find an unused filename");
            return;
        }
    }
    int width = 0, height = 0;
    uint8_t *pixels = VID_CaptureFrameRGBA(&width, &height, 0);
    if (pixels && Image_SavePNGFile(name, pixels, width, height)) {
        ShowFile_SetRecentInGameDir(name);
        Con_WriteLine("Wrote %s, type \"showfile\" to open folder", name);
    } else {
        Con_WriteLine("SCR_ScreenShot_f: Couldn't create a PNG file");
    }
    // Freeing null is harmless, so a failed capture and a failed write share this release.
    std::free(pixels);
}

// ---- The loading plaque

void SCR_ShowLoading() {
    SCR_SilenceScreen();  // before the plaque's frame, so no notify line or centre print shows on it
    plaque_shown = 1;
    tile_clear_count = 0;
    Sbar_Invalidate();
    // The frame has to be drawn before updates are suspended, or the picture would not reach the
    // screen.
    SCR_RefreshScreen();
    plaque_shown = 0;
    SCR_SuspendUpdates();
    tile_clear_count = 0;
}

void SCR_ShowLoadingInGame() {
    // Sound and music stop before the state is tested, so they end even when no plaque follows.
    S_StopAllChannels(1);
    Music_Stop();
    if (cls.client_state == CLIENT_CONNECTED && cls.signon == CLIENT_SIGNON_DONE)
        SCR_ShowLoading();
}

// ---- The modal prompt

static int PollWindowKey() {
    SDL_Event event;
    int key = 0;
    // Empties the event queue on each call and keeps the first key it knows: x then y gives 121,
    // while y then n gives 121 and drops the n.
    while (SDL_PollEvent(&event))
        if (event.type == SDL_KEYDOWN && !key) {
            switch (event.key.keysym.sym) {
            case SDLK_y: key = 121; break;
            case SDLK_n: key = 110; break;
            case SDLK_ESCAPE: key = 27; break;
            case SDLK_RETURN:
            case SDLK_KP_ENTER: key = 13; break;
            default: break;
            }
        }
    return key;
}

int (*scr_prompt_key)() = PollWindowKey;

void SCR_DrawModalText() {
    if (!scr_prompt_text)
        return;
    Draw_SetCanvas(CT_320_CENTRED);
    int y = 70;
    for (const char *line = scr_prompt_text;; y += 8) {
        int length = 0;
        while (line[length] && line[length] != '\n')
            length++;
        const int shown = length < 40 ? length : 40;
        // Centres the line in 40 columns of 8 pixels: 10 characters start at (40 - 10) * 4 = 120.
        // Longer lines are cut at 40.
        const int x = (40 - shown) * 4;
        for (int i = 0; i < shown; i++)
            Con_DrawCharacter(x + i * 8, y, static_cast<unsigned char>(line[i]));
        if (!line[length])
            break;
        // Steps by the full length, not the shown one, so a cut line still resumes after its
        // newline.
        line += length + 1;
    }
    Draw_ResetCanvas();
}

int SCR_AskYesNo(const char *text, int enter_ends, double timeout_seconds) {
    if (is_dedicated_server)
        return 1;
    // Only the pointer is kept, so the text must stay valid until the answer; it is cleared before
    // returning.
    scr_prompt_text = text;
    tile_clear_count = 0;
    scr_prompt_shown = 1;
    SCR_RefreshScreen();
    scr_prompt_shown = 0;
    S_SilenceOutput();
    VID_PresentFrame();
    // Taken after the prompt is presented, so drawing it does not use up the waiting time.
    const double deadline = scr_real_time() + timeout_seconds;
    int key = 0;
    bool timed_out = false;
    for (;;) {
        key = scr_prompt_key();
        Time_Sleep(16);
        // Tested before the key, so a y read in a pass that ends beyond the deadline still returns
        // 0.
        if (timeout_seconds != 0 && scr_real_time() > deadline) {
            timed_out = true;
            break;
        }
        if (key == 121 || key == 110 || key == 27 || (key == 13 && enter_ends))
            break;
    }
    tile_clear_count = 0;
    scr_prompt_text = nullptr;
    return !timed_out && key == 121;
}
