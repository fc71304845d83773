// Client and user interface: the main, single-player, load and save menus
#include "client/menumain.h"

#include <cstdio>
#include <cstring>

#include "client/client.h"
#include "client/keys.h"
#include "client/menubrowse.h"
#include "client/menu.h"
#include "client/menumulti.h"
#include "client/menuoptions.h"
#include "client/screen.h"
#include "client/screenshot.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/filelists.h"
#include "engine/filesystem.h"
#include "game/server/server.h"
#include "game/server/slots.h"
#include "sound/sound.h"

// Drives the main menu, the single-player menu and the load and save screens. Each screen pairs a
// drawing function with a key handler, and the cursors are globals, so a menu comes back on the
// row where it was left. Load and save share one cursor and one slot table, which is filled from
// disk each time either screen opens. Starting, loading and saving are queued as console commands,
// not carried out here.
char menu_slot_text[MENU_SAVE_SLOTS][40];
// Set to 1 when the slot's file could be opened; M_OnKeyLoad sends no command for a slot where it
// is 0.
int menu_slot_loadable[MENU_SAVE_SLOTS];
int menu_main_cursor, menu_single_cursor, menu_slot_cursor;

// These counts set where the cursor wraps and must agree with the cases in the key handlers.
constexpr int MAIN_ROWS = 5, SINGLE_ROWS = 4;  // new game, load, save, levels

// ---- Main menu

void M_DrawMain() {
    M_DrawTitle("gfx/ttl_main.lmp");
    M_DrawTransPic(72, 32, "gfx/mainmenu.lmp");
    M_DrawMenuDot(menu_main_cursor);
}

void M_OnKeyMain(int key) {
    switch (key) {
    case K_UPARROW: menu_main_cursor = M_StepCursor(menu_main_cursor, -1, MAIN_ROWS); break;
    case K_DOWNARROW: menu_main_cursor = M_StepCursor(menu_main_cursor, 1, MAIN_ROWS); break;
    case K_ESCAPE: Key_SetTarget(KEY_GAME); break;
    case K_ENTER:
        menu_enter_sound = 1;
        switch (menu_main_cursor) {
        case 0: M_MenuSingleplayer_f(); break;
        case 1: M_MenuMultiplayer_f(); break;
        case 2: M_MenuOptions_f(); break;
        case 3: M_OpenHelp(); break;
        case 4: M_MenuQuit_f(); break;
        default: break;
        }
        break;
    default: break;
    }
}

// ---- Single player

void M_MenuSingleplayer_f() {
    M_OpenScreen(MS_SINGLEPLAYER);
}

void M_DrawSinglePlayer() {
    // Brings a cursor beyond the last row back to the top before it is used to place the dot.
    if (menu_single_cursor >= SINGLE_ROWS)
        menu_single_cursor = 0;
    M_DrawTitle("gfx/ttl_sgl.lmp");
    M_DrawTransPic(72, 32, "gfx/sp_menu.lmp");
    M_DrawMenuDot(menu_single_cursor);
}

// Asks first when a server is running, and a refusal leaves the menu as it was.
static void NewGame() {
    if (sv.active) {
        if (!SCR_AskYesNo("Are you sure you want to\nstart a new game?", 0, 0))
            return;
        // The server's state is read again after the question, so a game that has ended meanwhile
        // is not closed a second time.
        if (sv.active)
            CL_CloseConnection();
    }
    SCR_SuspendUpdates();
    Key_SetTarget(KEY_GAME);
    con_drop_height = 0;
    char line[160];
    // The commands run in the order written, so the single-player settings are in place before map
    // loads the level.
    std::snprintf(line, sizeof(line), "maxplayers 1\ndeathmatch 0\ncoop 0\nresetcvar sv_progs\nmap %s\n",
                  lists_start_map);
    Cbuf_AddText(line);
}

// Saving needs a server running here, no intermission on screen and exactly one player slot.
static int CanSave() {
    return sv.active && !cl.intermission && svs.slot_count == 1;
}

void M_OnKeySinglePlayer(int key) {
    switch (key) {
    case K_UPARROW: menu_single_cursor = M_StepCursor(menu_single_cursor, -1, SINGLE_ROWS); break;
    case K_DOWNARROW: menu_single_cursor = M_StepCursor(menu_single_cursor, 1, SINGLE_ROWS); break;
    case K_ESCAPE: M_MenuMain_f(); break;
    case K_ENTER:
        // Set before the choice is carried out, so the sound also plays when the row opens no
        // screen, as when M_MenuSave_f declines.
        menu_enter_sound = 1;
        switch (menu_single_cursor) {
        case 0: NewGame(); break;
        case 1: M_MenuLoad_f(); break;
        case 2: M_MenuSave_f(); break;
        case 3: M_OpenLevels(); break;
        default: break;
        }
        break;
    default: break;
    }
}

// ---- Save slots

void M_ScanSaveSlots() {
    // Each slot is first reset to unused, so a file that is missing leaves that text and a 0
    // behind.
    for (int slot = 0; slot < MENU_SAVE_SLOTS; slot++) {
        String_Copy(menu_slot_text[slot], "--- UNUSED SLOT ---", sizeof(menu_slot_text[slot]));
        menu_slot_loadable[slot] = 0;
        char path[1100];
        // Slots map to s0.sav to s19.sav, the same names that the load and save commands below
        // pass on.
        std::snprintf(path, sizeof(path), "%s/s%d.sav", fs_game_folder, slot);
        FILE *file = std::fopen(path, "r");
        if (!file)
            continue;
        int version = 0;
        char comment[80] = "";
        // The version is read to get past it and is not compared. The comment is read as one word,
        // since %s stops at white space, so its spaces are stored as underscores: "Gate_Hall" is
        // shown as "Gate Hall".
        if (std::fscanf(file, "%d\n", &version) == 1 && std::fscanf(file, "%79s\n", comment) == 1) {
            String_Copy(menu_slot_text[slot], comment, sizeof(menu_slot_text[slot]));
            for (char *c = menu_slot_text[slot]; *c; c++)
                if (*c == '_')
                    *c = ' ';
        }
        menu_slot_loadable[slot] = 1;
        std::fclose(file);
    }
}

void M_MenuLoad_f() {
    // The slots are scanned at each opening, so a game saved since the last visit shows up.
    M_OpenScreen(MS_LOAD);
    M_ScanSaveSlots();
}

void M_MenuSave_f() {
    // Declining leaves the single-player menu on screen without a message.
    if (!CanSave())
        return;
    M_OpenScreen(MS_SAVE);
    M_ScanSaveSlots();
}

// Both screens draw the same table. Twenty rows of 8 pixels from y 32 end at 192, within the
// canvas height of 200.
static void DrawSlots(const char *title) {
    M_DrawPicCentred(4, title);
    for (int slot = 0; slot < MENU_SAVE_SLOTS; slot++)
        M_Print(16, 32 + 8 * slot, menu_slot_text[slot]);
    M_DrawCharacter(8, 32 + 8 * menu_slot_cursor, M_BlinkCursor());
}

void M_DrawLoad() {
    DrawSlots("gfx/p_load.lmp");
}

void M_DrawSave() {
    DrawSlots("gfx/p_save.lmp");
}

// The keys both slot screens share; 1 when the key was one of them.
static int SlotKey(int key) {
    switch (key) {
    case K_UPARROW:
    case K_LEFTARROW: menu_slot_cursor = M_StepCursor(menu_slot_cursor, -1, MENU_SAVE_SLOTS); return 1;
    case K_DOWNARROW:
    case K_RIGHTARROW: menu_slot_cursor = M_StepCursor(menu_slot_cursor, 1, MENU_SAVE_SLOTS); return 1;
    case K_ESCAPE: M_MenuSingleplayer_f(); return 1;
    default: return 0;
    }
}

void M_OnKeyLoad(int key) {
    // The shared keys are tried first because they do their work inside SlotKey; of the others,
    // Enter alone goes on.
    if (SlotKey(key) || key != K_ENTER)
        return;
    S_LocalSound("misc/menu2.wav");
    // The sound has already played, so an unused slot still answers the key but the screen stays
    // open.
    if (!menu_slot_loadable[menu_slot_cursor])
        return;
    SCR_ShowLoadingInGame();
    Key_SetTarget(KEY_GAME);
    con_drop_height = 0;
    char line[32];
    std::snprintf(line, sizeof(line), "load s%d\n", menu_slot_cursor);
    Cbuf_AddText(line);
}

void M_OnKeySave(int key) {
    // No test of the slot follows, unlike in M_OnKeyLoad: an unused slot can be saved to and a
    // used one is written over.
    if (SlotKey(key) || key != K_ENTER)
        return;
    Key_SetTarget(KEY_GAME);
    char line[32];
    std::snprintf(line, sizeof(line), "save s%d\n", menu_slot_cursor);
    Cbuf_AddText(line);
}
