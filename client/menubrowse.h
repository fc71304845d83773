// Client and user interface: the demo and level browsers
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

struct menu_level_row {
    int kind;  // 0 and 1 the game folders' maps, 2 the base game's, 3 a heading
    char name[64];
    char title[64];
};
extern int menu_level_count, menu_level_read, menu_level_cursor, menu_level_first;
const menu_level_row *M_LevelRow(int index);
void M_OpenLevels();
void M_ResetLevelBrowser();
void M_ReadLevelInfo();
void M_DrawLevels();
void M_OnKeyLevels(int key);
// A map file's title from its header and the first entity's "message"; "(Unsupported map)" for
// other versions, "" when the entity text has none.
void M_LevelTitle(std::span<const uint8_t> header, std::span<const uint8_t> entities, char *title, int size);
