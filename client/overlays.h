// Client and user interface: pictures the server shows on the screen, and the archaic fog commands
#pragma once

inline constexpr int MAX_SHOWN_PICTURES = 256;

struct shown_picture_slot {
    int active;
    float x, y;  // top-left corner on the screen
    char slot_name[32];
    char picture_name[128];
};

struct archaic_fog {
    float enable, density, red, green, blue;  // kept for the scripts; nothing draws fog
};

struct command_row;
extern const command_row overlay_commands[];  // the fog and the archaic commands; owned by Osm_Init

extern shown_picture_slot shown_pictures[MAX_SHOWN_PICTURES];
extern archaic_fog fog_values;

void Osm_ShowLmp();  // svc_showlmp
void Osm_HideLmp();  // svc_hidelmp
void Osm_DrawLmps();
void Osm_ResetLmps();
