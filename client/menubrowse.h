// Client and user interface: the demo browser
#pragma once

#include <cstdint>
#include <span>

struct menu_demo_row {
    char name[64];
    char age[5];   // days as "%d", or "pak"
    char size[5];  // kilobytes
    char map[64];
};
extern int menu_demo_count, menu_demo_read, menu_demo_cursor, menu_demo_first;
const menu_demo_row *M_DemoRow(int index);

void M_OpenDemos();
void M_ResetDemoBrowser();
void M_ReadDemoInfo();
void M_DrawDemos();
void M_OnKeyDemos(int key);
// The map a demo's first bytes name ("maps/NAME.bsp" then a NUL), else "??".
void M_DemoMapName(std::span<const uint8_t> bytes, char *map, int size);
// The browsers' cursor and first row after a key; 1 when the key moved them.
int M_BrowseKey(int key, int count, int *cursor, int *first, const char *(*name_of)(int row));
