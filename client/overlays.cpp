// Client and user interface: pictures the server shows on the screen, and the archaic fog commands
#include "client/overlays.h"

#include <cstdlib>
#include <cstring>

#include "client/statusbar.h"
#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/message.h"
#include "render/draw.h"
#include "sound/osmund.h"

// Keeps a fixed table of named pictures that server messages fill and the frame draws, along with
// console commands that set fog values. Osm_ShowLmp takes or reuses a slot, Osm_HideLmp frees one
// by name, and Osm_DrawLmps walks the table and drops a picture it cannot load. A slot counts only
// while its active flag is set, so a reset clears just the flags. The fog commands write
// fog_values and are listed in overlay_commands, whose last row is empty.
shown_picture_slot shown_pictures[MAX_SHOWN_PICTURES];
archaic_fog fog_values;

void Osm_ShowLmp() {
    // Both strings are copied at once, since the next string read may reuse the reader's buffer.
    // All four fields are read before a slot is chosen, so the reader stays in step even when the
    // table is full.
    char slot_name[256], picture_name[256];
    String_Copy(slot_name, MSG_GetString(), sizeof(slot_name));
    String_Copy(picture_name, MSG_GetString(), sizeof(picture_name));
    const float x = static_cast<float>(MSG_GetByte());
    const float y = static_cast<float>(MSG_GetByte());
    shown_picture_slot *use = nullptr, *free_slot = nullptr;
    for (shown_picture_slot &slot : shown_pictures) {
        if (slot.active && std::strcmp(slot.slot_name, slot_name) == 0) {
            use = &slot;
            break;
        }
        // The first free slot is only remembered. The search goes on, because a later slot may
        // already hold this name and must then be updated instead.
        if (!slot.active && !free_slot)
            free_slot = &slot;
    }
    if (!use)
        use = free_slot;
    if (!use)
        return;  // every slot is taken
    use->active = 1;
    String_Copy(use->slot_name, slot_name, sizeof(use->slot_name));
    String_Copy(use->picture_name, picture_name, sizeof(use->picture_name));
    use->x = x;
    use->y = y;
}

void Osm_HideLmp() {
    const char *slot_name = MSG_GetString();
    for (shown_picture_slot &slot : shown_pictures)
        if (slot.active && std::strcmp(slot.slot_name, slot_name) == 0) {
            // The strings stay in the slot; without the flag they count for nothing, and
            // Osm_ShowLmp overwrites them when it takes the slot.
            slot.active = 0;
            return;
        }
}

void Osm_DrawLmps() {
    Draw_SetCanvas(CT_WHOLE_SCREEN);  // the places are the screen's, whatever was drawn before
    for (shown_picture_slot &slot : shown_pictures) {
        if (!slot.active)
            continue;
        // The server names the picture: one that is missing or malformed is dropped, and stays dropped
        // should reading it end this frame.
        slot.active = 0;
        if (const lmp_pic *pic = Draw_CachePicOrNull(slot.picture_name)) {
            slot.active = 1;
            // A place that would take the picture past the screen's edge skips it for this frame.
            Sbar_DrawPic(static_cast<int>(slot.x), static_cast<int>(slot.y), pic, 0);
        }
    }
}

void Osm_ResetLmps() {
    for (shown_picture_slot &slot : shown_pictures)
        slot.active = 0;
}

// items[1] exists only when count is above 1, so the callers test that first.
static float Argument(Core_LineTokens *args) {
    return static_cast<float>(std::atof(args->items[1]));
}

static void FogEnable_f(Core_LineTokens *args) {
    // Every value is cleared first, so a bare command leaves all five at zero, and colours set
    // earlier must be given again.
    fog_values = {};
    if (args->count > 1)
        fog_values.enable = std::atoi(args->items[1]) != 0 ? 1.0f : 0.0f;
}

static void FogDensity_f(Core_LineTokens *args) {
    if (args->count > 1)
        fog_values.density = Argument(args) != 0 ? 1.0f : 0.0f;
}

static void FogRed_f(Core_LineTokens *args) {
    if (args->count > 1)
        fog_values.red = Argument(args);
}

static void FogGreen_f(Core_LineTokens *args) {
    if (args->count > 1)
        fog_values.green = Argument(args);
}

static void FogBlue_f(Core_LineTokens *args) {
    if (args->count > 1)
        fog_values.blue = Argument(args);
}

const command_row overlay_commands[] = {
    {Osm_Init, "gl_fogenable", FogEnable_f, "Osmund archaic fog enable command."},
    {Osm_Init, "gl_fogdensity", FogDensity_f, "Osmund archaic fog density command."},
    {Osm_Init, "gl_fogred", FogRed_f, "Osmund archaic fog red command."},
    {Osm_Init, "gl_foggreen", FogGreen_f, "Osmund archaic fog green command."},
    {Osm_Init, "gl_fogblue", FogBlue_f, "Osmund archaic fog blue command."},
    {Osm_Init, "nextchase", Cmd_NoOp_f, "Osmund archaic command."},
    {Osm_Init, "gl_notrans", Cmd_NoOp_f, "Osmund archaic command."},
    {Osm_Init, "r_oldsky", Cmd_NoOp_f, "Osmund archaic command."},
    {Osm_Init, "loadsky", Cmd_NoOp_f, "Osmund archaic command."},
    {Osm_Init, "r_nospr32", Cmd_NoOp_f, "Osmund archaic command."},
    {},
};
