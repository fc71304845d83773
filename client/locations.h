// Client and user interface: location files naming the regions of a map for team chat
#pragma once

#include <string_view>

inline constexpr int MAX_LOCATIONS = 64;

struct location_box {
    float mins[3], maxs[3];  // z widened by 32 each way
    float extent;            // summed sides, z before the widening
    char name[32];
};

extern location_box location_boxes[MAX_LOCATIONS];
extern int location_count;

// Null when loaded, else the game-relative path of the missing file.
const char *Location_LoadForMap();
// Replaces the boxes with those of a location file's text; gives the count.
int Location_ParseText(std::string_view text);
void Location_Clear();
// "(Not loaded)" without boxes, "somewhere" when every box is far off.
const char *Location_NameAt(const float point[3]);
