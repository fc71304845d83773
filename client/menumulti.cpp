// Client and user interface: the multiplayer menus
#include "client/menumulti.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/keys.h"
#include "client/menu.h"
#include "client/menubrowse.h"
#include "client/screenshot.h"
#include "core/appfolders.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/mathlib.h"
#include "game/server/server.h"
#include "game/server/slots.h"
#include "game/vm/vmcommands.h"
#include "net/net.h"
#include "net/serverlist.h"
#include "net/udp.h"
#include "render/draw.h"
#include "sound/sound.h"

// Runs the multiplayer screens: network set-up, new-game options, server search and list, player
// set-up and the name picker. Joining leads from network set-up to a search or straight to a
// connect, while a new game leads to the options screen and ends in queued commands. Drawing does
// more than paint, since it fills in the default player count, polls the network during a search
// and switches to the server list. A connect closes the menu and remembers a screen, which
// M_ConnectFailed brings back with the reason. Player settings take effect as they are edited.
int menu_multi_cursor, menu_net_cursor = -1, menu_net_join, menu_game_cursor;
int menu_port_value = 26000;
// Five digits and the terminator, enough for the highest port, 65535.
char menu_port_text[6] = "26000";
char menu_join_address[22];
// A player count of 0 means not chosen yet; M_DrawGameOptions replaces it with a default at its
// next draw.
int menu_max_players, menu_episode, menu_level;
uint8_t menu_identity_table[256], menu_translation_table[256];

// search_started becomes 1 at the first draw after a search has ended, when search_end_time is
// taken, and StartSearch clears it. list_sorted is cleared whenever the list has to be sorted
// again.
static int search_started, list_first, list_cursor, list_sorted;
static double search_end_time;

// The network set-up and demo rows are told apart by these positions in M_OnKeyMultiplayer, so the
// order matters there.
constexpr int MULTI_ROWS = 4;  // join, new game, set-up, demos

// ---- Episodes: standard, Tessel and Vantrel, each beginning at the start map

struct episode_row {
    const char *title;
    int first_level, level_count;
};
struct level_row {
    const char *map, *title;
};
// One flat table serves all episodes, and each episode names its part by first index and count.
// "The First Reach" starts at 1 and takes 8, so it covers w1a to w1h. A level inserted here shifts
// the episodes after it.
constexpr level_row standard_levels[] = {
    {"start", "Entrance"}, {"w1a", "Gate Hall"}, {"w1b", "Cistern"}, {"w1c", "Long Stair"},
    {"w1d", "Foundry"}, {"w1e", "Vaults"}, {"w1f", "Bridge"}, {"w1g", "Keep"}, {"w1h", "Spire"},
};
constexpr episode_row standard_episodes[] = {{"Welcome", 0, 1}, {"The First Reach", 1, 8}};

static const episode_row *Episodes(int *count) {
    *count = static_cast<int>(sizeof(standard_episodes) / sizeof(standard_episodes[0]));
    return standard_episodes;
}

// The remainders keep both indexes inside their tables whatever the menu holds. Episode 1 with
// level 2 gives index 1 + 2 = 3, which is w1c.
static const level_row &ChosenLevel() {
    int count = 0;
    const episode_row *episodes = Episodes(&count);
    const episode_row &episode = episodes[menu_episode % count];
    return standard_levels[episode.first_level + menu_level % episode.level_count];
}

// ---- Colours

void M_BuildTranslation(int shirt, int pants) {
    // Both tables start with each colour mapped to itself; then the shirt replaces entries 16 to
    // 31 and the pants entries 96 to 111 in the translation table.
    for (int i = 0; i < 256; i++)
        menu_identity_table[i] = menu_translation_table[i] = static_cast<uint8_t>(i);
    // Copies a run of 16 colours, in order below 128 and backwards from 128 up. From 32, entry 16
    // becomes 32; from 208, entry 16 becomes 223 and entry 31 becomes 208.
    auto range = [](int to, int from) {
        for (int j = 0; j < 16; j++)
            menu_translation_table[to + j] = static_cast<uint8_t>(from < 128 ? from + j : from + 15 - j);
    };
    // A start above 240 would run past colour 255, so such a value leaves the colours unchanged.
    if (shirt >= 0 && shirt <= 240)
        range(16, shirt);
    if (pants >= 0 && pants <= 240)
        range(96, pants);
}

// ---- Connecting

int M_IsServerAddress(const char *text) {
    // Allows just the characters that host names, IPv4 and IPv6 addresses and ports use.
    // M_ConnectTo puts the text inside a quoted command, so quotes, spaces, semicolons and line
    // breaks have to fail here. The limit of 64 also keeps that command within its buffer.
    if (!text || !*text || std::strlen(text) > 64)
        return 0;
    for (const char *c = text; *c; c++)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && !std::strchr(".-_:[]", *c))
            return 0;
    return 1;
}

// Returns 0 with a reason and leaves the current screen up when the address is refused. A return
// of 1 means that the connect was queued, not that it succeeded.
int M_ConnectTo(const char *address, int return_state) {
    if (!M_IsServerAddress(address)) {
        String_Copy(menu_connect_reason, "Bad server address", sizeof(menu_connect_reason));
        return 0;
    }
    // The return screen is noted before the command is queued, so it is known by the time the
    // connect can fail.
    menu_connect_pending = 1;
    menu_connect_return_state = return_state;
    Key_SetTarget(KEY_GAME);
    char line[96];
    std::snprintf(line, sizeof(line), "connect \"%s\"\n", address);
    Cbuf_AddText(line);
    return 1;
}

void M_ConnectFailed(const char *reason) {
    String_Copy(menu_connect_reason, reason, sizeof(menu_connect_reason));
    // The reason is kept in either case, but the menu comes back only for a connect that a menu
    // issued. A connect typed at the console does not pull it up.
    if (!menu_connect_pending)
        return;
    menu_connect_pending = 0;
    Key_SetTarget(KEY_MENU);
    // The state is set directly because opening network set-up through M_MenuNetSetup would blank
    // the reason that was just stored.
    menu_state = menu_connect_return_state;
}

// ---- Multiplayer

static bool IpTransportUp() {
    // Driver 0 carries IPv4 and driver 1 IPv6, as the address display shows; either one is enough
    // to play.
    return lan_drivers[0].initialized || lan_drivers[1].initialized;
}

void M_MenuMultiplayer_f() {
    M_OpenScreen(MS_MULTIPLAYER);
}

void M_DrawMultiplayer() {
    if (menu_multi_cursor >= MULTI_ROWS)
        menu_multi_cursor = 0;
    M_DrawTitle("gfx/p_multi.lmp");
    M_DrawTransPic(72, 32, "gfx/mp_menu.lmp");
    Draw_TransPic(72, 94, Draw_CachePic("gfx/demos.lmp"));  // built in
    M_DrawMenuDot(menu_multi_cursor);
    if (!IpTransportUp())
        M_PrintWhite(52, 148, "No Communications Available");
}

void M_OnKeyMultiplayer(int key) {
    switch (key) {
    case K_UPARROW: menu_multi_cursor = M_StepCursor(menu_multi_cursor, -1, MULTI_ROWS); break;
    case K_DOWNARROW: menu_multi_cursor = M_StepCursor(menu_multi_cursor, 1, MULTI_ROWS); break;
    case K_ESCAPE: M_MenuMain_f(); break;
    case K_ENTER:
        menu_enter_sound = 1;
        // Player set-up and demos work without a network. Rows 0 and 1 need a transport, and
        // without one Enter does nothing there but ask for the sound.
        if (menu_multi_cursor == 2) {
            M_MenuSetup_f();
        } else if (menu_multi_cursor <= 1 && IpTransportUp()) {
            menu_net_join = menu_multi_cursor == 0;
            M_MenuNetSetup();
        } else if (menu_multi_cursor == 3) {
            M_OpenDemos();
        }
        break;
    default: break;
    }
}

// ---- Network set-up

static void SetPortText() {
    std::snprintf(menu_port_text, sizeof(menu_port_text), "%u", static_cast<unsigned>(menu_port_value));
}

void M_MenuNetSetup() {
    // A cursor of -1 marks the first visit: joining starts on the public search and a new game on
    // OK. Both forms share the cursor, so one left on row 2 or 3 by joining is pulled back to the
    // last row of the new-game form.
    if (menu_net_cursor == -1)
        menu_net_cursor = menu_net_join ? 2 : 1;
    if (!menu_net_join && menu_net_cursor > 1)
        menu_net_cursor = 1;
    // The port is taken from the live setting again, so an edit that was not confirmed with Enter
    // is dropped. An old failure reason is dropped too.
    menu_port_value = net_default_port;
    SetPortText();
    menu_connect_reason[0] = 0;
    menu_connect_pending = 0;
    M_OpenScreen(MS_NETSETUP);
}

// The kind is the row chosen in network set-up, 1 for local games and 2 for public ones. The kind
// and the quiet flag are set before NET_Slist_f starts the search that uses them.
static void StartSearch(int kind) {
    Key_SetTarget(KEY_MENU);
    menu_state = MS_SEARCH;
    menu_enter_sound = 0;
    search_started = 0;
    net_search_kind = kind;
    net_search_quiet = 1;
    NET_Slist_f(nullptr);
}

void M_DrawNetSetup() {
    const int x = M_CentredX("gfx/p_multi.lmp", 64);
    M_DrawTitle("gfx/p_multi.lmp");
    M_Print(x, 32, menu_net_join ? "Join Game - TCP/IP" : "New Game - TCP/IP");
    M_Print(x + 8, 52, "Address:");
    const net_local_address_record &local = net_local_addresses;
    if (lan_drivers[0].initialized && lan_drivers[1].initialized) {
        M_PrintWhite(x + 80, 48, local.ipv4_text);
        M_PrintWhite(x + 80, 56, local.ipv6_text);
    } else if (lan_drivers[0].initialized || lan_drivers[1].initialized) {
        M_PrintWhite(x + 80, 52, lan_drivers[0].initialized ? local.ipv4_text : local.ipv6_text);
    }
    M_Print(x, 72, "Port");
    M_DrawTextBox(x + 104, 64, 6);
    M_PrintWhite(x + 112, 72, menu_port_text);
    // Cursor heights by row: port, then OK or the local search, then the public search, then the
    // typed address.
    static constexpr int rows_y[4] = {72, 92, 100, 132};
    if (menu_net_join) {
        M_Print(x, 92, "Search for local games...");
        M_Print(x, 100, "Search for public games...");
        M_Print(x, 108, "Join game at:");
        M_DrawTextBox(x + 8, 124, 22);
        M_PrintWhite(x + 16, 132, menu_join_address);
    } else {
        M_DrawTextBox(x, 84, 2);
        M_Print(x + 8, 92, "OK");
    }
    // The mask keeps the index within the four entries.
    M_DrawCharacter(x - 8, rows_y[menu_net_cursor & 3], M_BlinkCursor());
    // M_BlinkCursor gives 12 or 13, so its low bit picks character 10 or 11, and the text caret
    // blinks in step with the row cursor.
    if (menu_net_cursor == 0)
        M_DrawCharacter(x + 112 + 8 * static_cast<int>(std::strlen(menu_port_text)), 72, 10 + (M_BlinkCursor() & 1));
    if (menu_net_cursor == 3)
        M_DrawCharacter(x + 16 + 8 * static_cast<int>(std::strlen(menu_join_address)), 132, 10 + (M_BlinkCursor() & 1));
    if (menu_connect_reason[0])
        M_PrintWhite(x + 8, 148, menu_connect_reason);
}

static void NetSetupKey(int key) {
    const int rows = menu_net_join ? 4 : 2;
    switch (key) {
    case K_UPARROW: menu_net_cursor = M_StepCursor(menu_net_cursor, -1, rows); return;
    case K_DOWNARROW: menu_net_cursor = M_StepCursor(menu_net_cursor, 1, rows); return;
    case K_ESCAPE: M_MenuMultiplayer_f(); return;
    case K_BACKSPACE: {
        // Only the port and the join address can be edited; on other rows the null pointer makes
        // backspace do nothing.
        char *text = menu_net_cursor == 0 ? menu_port_text : menu_net_cursor == 3 ? menu_join_address : nullptr;
        if (text && *text)
            text[std::strlen(text) - 1] = 0;
        return;
    }
    case K_ENTER:
        // Enter on the port row does nothing. On the other rows it makes the edited port the live
        // one before a search, a connect or a new game follows.
        if (menu_net_cursor < 1)
            return;
        menu_enter_sound = 1;
        Cbuf_AddText("stopdemo\n");
        net_default_port = menu_port_value;
        if (!menu_net_join) {
            // Clearing the count makes the options screen choose its default again for this game.
            menu_max_players = 0;
            M_OpenScreen(MS_GAMEOPTIONS);
        } else if (menu_net_cursor <= 2) {
            StartSearch(menu_net_cursor);
        } else {
            M_ConnectTo(menu_join_address, MS_NETSETUP);
        }
        return;
    default: break;
    }
    if (key < 32 || key > 127)
        return;
    if (menu_net_cursor == 3) {
        const size_t length = std::strlen(menu_join_address);
        // Stops at 21 characters, which leaves the last byte for the terminator.
        if (length < sizeof(menu_join_address) - 1) {
            menu_join_address[length] = static_cast<char>(key);
            menu_join_address[length + 1] = 0;
        }
    } else if (menu_net_cursor == 0 && key >= '0' && key <= '9') {
        const size_t length = std::strlen(menu_port_text);
        if (length < 5) {
            menu_port_text[length] = static_cast<char>(key);
            menu_port_text[length + 1] = 0;
        }
    }
}

void M_OnKeyNetSetup(int key) {
    NetSetupKey(key);
    // The port text is read back after each key, so text and number stay in step. Adding a 6 to
    // "6553" gives 65536, which is out of range and becomes 26000. A cleared field reads as 0, and
    // typing 5 then turns "05" into "5".
    const long value = std::strtol(menu_port_text, nullptr, 10);
    menu_port_value = value >= 65536 || value < 0 ? 26000 : static_cast<int>(value);
    SetPortText();
}

// ---- New-game options

static int Wrap(int value, int low, int high) {
    // Passing one end lands on the other, whatever the overshoot: in 0 to 13, 14 gives 0 and -1
    // gives 13.
    return value < low ? high : value > high ? low : value;
}

// A setting stepped by the menu: the sum is taken wide, since the setting may hold any value.
static float SteppedSetting(const cvar &setting, int step, int low, int high) {
    // Wraps as Wrap does. A frag limit of 100 stepped by 10 makes 110 and turns to 0, and 0
    // stepped by -10 turns to 100.
    const int64_t next = int64_t{SaturateToInt32(setting.value)} + step;
    return static_cast<float>(next < low ? high : next > high ? low : next);
}

void M_DrawGameOptions() {
    // Takes the current player limit when it allows more than one player, else the full capacity.
    if (menu_max_players == 0)
        menu_max_players = svs.max_players > 1 ? svs.max_players : svs.slot_capacity;
    M_DrawTitle("gfx/p_multi.lmp");
    M_DrawTextBox(152, 32, 10);
    M_Print(160, 40, "begin game");
    char text[32];
    std::snprintf(text, sizeof(text), "%d", menu_max_players);
    M_Print(0, 56, "      Max players");
    M_Print(160, 56, text);
    M_Print(0, 64, "           Public");
    M_Print(160, 64, "No");
    M_Print(0, 72, "        Game Type");
    M_Print(160, 72, coop.value != 0 ? "Cooperative" : "Deathmatch");
    M_Print(0, 80, "        Teamplay");
    const int team = SaturateToInt32(teamplay.value);
    M_Print(160, 80, team == 1 ? "No Friendly Fire" : team == 2 ? "Friendly Fire" : "Off");
    static constexpr const char *skills[4] = {"Easy difficulty", "Normal difficulty", "Hard difficulty",
                                              "Nightmare difficulty"};
    const int level = SaturateToInt32(skill.value);
    M_Print(0, 88, "            Skill");
    // A skill outside 0 to 2 is shown as the hardest, which also keeps the index inside the table.
    M_Print(160, 88, skills[level >= 0 && level < 3 ? level : 3]);
    M_Print(0, 96, "       Frag Limit");
    std::snprintf(text, sizeof(text), "%d frags", SaturateToInt32(fraglimit.value));
    M_Print(160, 96, fraglimit.value != 0 ? text : "none");
    M_Print(0, 104, "       Time Limit");
    std::snprintf(text, sizeof(text), "%d minutes", SaturateToInt32(timelimit.value));
    M_Print(160, 104, timelimit.value != 0 ? text : "none");
    int count = 0;
    M_Print(0, 120, "         Episode");
    M_Print(160, 120, Episodes(&count)[menu_episode % count].title);
    M_Print(0, 128, "           Level");
    M_Print(160, 128, ChosenLevel().title);
    M_Print(160, 136, ChosenLevel().map);
    // Heights by cursor row, matching the labels above; the gaps set off the start button and the
    // episode rows.
    static constexpr int rows_y[10] = {40, 56, 64, 72, 80, 88, 96, 104, 120, 128};
    M_DrawCharacter(144, rows_y[menu_game_cursor], M_BlinkCursor());
}

// The case numbers are the rows of this screen, and step is -1 or 1. Frags move by 10 and minutes
// by 5.
static void ChangeGameOption(int step) {
    S_LocalSound("misc/menu3.wav");
    int count = 0;
    const episode_row *episodes = Episodes(&count);
    switch (menu_game_cursor) {
    case 1: {
        // The player count stops at its ends where the other numbers wrap. It stays between 2 and
        // the capacity, with 16 standing in when no capacity is set.
        const int capacity = svs.slot_capacity > 0 ? svs.slot_capacity : 16;
        menu_max_players += step;
        menu_max_players = menu_max_players > capacity ? capacity : menu_max_players < 2 ? 2 : menu_max_players;
        break;
    }
    case 3: Cvar_SetDirectNumber(&coop, coop.value != 0 ? 0 : 1); break;
    case 4: Cvar_SetDirectNumber(&teamplay, SteppedSetting(teamplay, step, 0, 2)); break;
    case 5: Cvar_SetDirectNumber(&skill, SteppedSetting(skill, step, 0, 3)); break;
    case 6: Cvar_SetDirectNumber(&fraglimit, SteppedSetting(fraglimit, 10 * step, 0, 100)); break;
    case 7: Cvar_SetDirectNumber(&timelimit, SteppedSetting(timelimit, 5 * step, 0, 60)); break;
    case 8:
        menu_episode = Wrap(menu_episode + step, 0, count - 1);
        // Episodes differ in length, so a level number from the old one is not carried over.
        menu_level = 0;
        break;
    case 9: menu_level = Wrap(menu_level + step, 0, episodes[menu_episode % count].level_count - 1); break;
    default: break;
    }
}

void M_OnKeyGameOptions(int key) {
    switch (key) {
    case K_UPARROW: menu_game_cursor = M_StepCursor(menu_game_cursor, -1, 10); break;
    case K_DOWNARROW: menu_game_cursor = M_StepCursor(menu_game_cursor, 1, 10); break;
    case K_ESCAPE: M_MenuMultiplayer_f(); break;
    case K_LEFTARROW:
    case K_RIGHTARROW:
        if (menu_game_cursor > 0)
            ChangeGameOption(key == K_LEFTARROW ? -1 : 1);
        break;
    case K_ENTER: {
        S_LocalSound("misc/menu2.wav");
        // Enter on a setting works like the right arrow; on row 0 it starts the game.
        if (menu_game_cursor > 0) {
            ChangeGameOption(1);
            break;
        }
        // The commands run in order: a running game ends first, the player limit follows, and map
        // comes last so that the level starts with the new limit.
        if (sv.active)
            Cbuf_AddText("disconnect\n");
        char line[96];
        std::snprintf(line, sizeof(line), "listen 0\nmaxplayers %d\n", menu_max_players);
        Cbuf_AddText(line);
        SCR_ShowLoadingInGame();
        std::snprintf(line, sizeof(line), "map %s\n", ChosenLevel().map);
        Cbuf_AddText(line);
        break;
    }
    default: break;
    }
}

// ---- Search and the server list

void M_DrawSearch() {
    M_DrawPicCentred(4, "gfx/p_multi.lmp");
    M_DrawTextBox(108, 32, 12);
    M_PrintWhite(116, 40, "Searching...");
    // Drawing keeps the search going, since each frame runs the polls that are due while it lasts.
    if (net_search_in_progress) {
        NET_RunScheduledPolls();
        return;
    }
    // Notes the time at the first draw after the search has ended. With no server found, the
    // message stays for 3 seconds from then and network set-up returns.
    if (!search_started) {
        search_started = 1;
        search_end_time = host_clock;
    }
    if (found_server_count > 0) {
        list_cursor = list_first = 0;
        list_sorted = 0;
        // Clears a reason left by an earlier connect, which would otherwise show under the new
        // list.
        menu_connect_reason[0] = 0;
        menu_connect_pending = 0;
        M_OpenScreen(MS_SERVERLIST);
        return;
    }
    M_PrintWhite(72, 64, "No Brint servers found");
    if (host_clock - search_end_time >= 3)
        M_MenuNetSetup();
}

void M_DrawServerList() {
    // Sorted once per list and not at each frame, so the rows keep their places under the cursor.
    if (!list_sorted) {
        NET_SortServerList();
        list_sorted = 1;
    }
    const int count = found_server_count;
    // Twenty-one rows from y 32 end at 200, the bottom of the canvas.
    const int shown = count > 21 ? 21 : count;
    if (list_cursor >= count)
        list_cursor = count > 0 ? count - 1 : 0;
    if (list_cursor < list_first)
        list_first = list_cursor;
    // Scrolls just far enough: with 30 servers and the first row at 0, cursor 25 moves the first
    // row to 5.
    if (list_cursor >= list_first + shown)
        list_first = list_cursor - shown + 1;
    M_DrawPicCentred(4, "gfx/p_multi.lmp");
    for (int row = 0; row < shown; row++)
        M_Print(16, 32 + 8 * row, NET_FormatServerListEntry(list_first + row));
    M_DrawCharacter(0, 32 + 8 * (list_cursor - list_first), M_BlinkCursor());
    if (menu_connect_reason[0])
        M_PrintWhite(16, 148, menu_connect_reason);
}

void M_OnKeyServerList(int key) {
    const int count = found_server_count;
    switch (key) {
    case K_UPARROW:
    case K_LEFTARROW:
        if (count > 0)
            list_cursor = M_StepCursor(list_cursor, -1, count);
        break;
    case K_DOWNARROW:
    case K_RIGHTARROW:
        if (count > 0)
            list_cursor = M_StepCursor(list_cursor, 1, count);
        break;
    case K_ENTER:
        S_LocalSound("misc/menu2.wav");
        if (list_cursor < count) {
            // If the connect fails, this list comes back and is sorted afresh at its next draw.
            list_sorted = 0;
            M_ConnectTo(NET_GetServerListAddress(list_cursor), MS_SERVERLIST);
        }
        break;
    // Repeats the search with the kind used last, local or public.
    case ' ': StartSearch(net_search_kind); break;
    case K_ESCAPE: M_MenuNetSetup(); break;
    default: break;
    }
}

// ---- Player set-up

int menu_setup_cursor = 4;

void M_MenuSetup_f() {
    M_OpenScreen(MS_SETUP);
}

void M_DrawSetup() {
    M_DrawTitle("gfx/p_multi.lmp");
    M_Print(64, 40, "Hostname");
    M_DrawTextBox(160, 32, 16);
    M_PrintWhite(168, 40, hostname.text);
    M_Print(64, 56, "Your name");
    M_DrawTextBox(160, 48, 16);
    M_PrintWhite(168, 56, cl_name.text);
    M_Print(64, 80, "Shirt color");
    M_Print(64, 104, "Pants color");
    M_DrawTextBox(64, 132, 14);
    M_Print(72, 140, "Accept Changes");
    M_DrawTransPic(160, 64, "gfx/bigbox.lmp");
    // The setting packs the shirt in the upper four bits and the pants in the lower four, each as
    // a row of 16 colours. For 77 the shirt starts at 64 and the pants at 13 * 16 = 208.
    const int colour = SaturateToInt32(cl_color.value);
    M_BuildTranslation(colour & 0xf0, (colour & 15) * 16);
    // The player figure is left out when its picture is missing, and the rest of the screen still
    // works.
    if (const lmp_pic *player = M_CachePic("gfx/menuplyr.lmp"))
        Draw_TransPicRemapped(172, 72, player, menu_translation_table);
    static constexpr int rows_y[5] = {40, 56, 80, 104, 140};
    M_DrawCharacter(56, rows_y[menu_setup_cursor], M_BlinkCursor());
    if (menu_setup_cursor == 0)
        M_DrawCharacter(168 + 8 * static_cast<int>(std::strlen(hostname.text)), 40, 10 + (M_BlinkCursor() & 1));
    if (menu_setup_cursor == 1) {
        M_DrawCharacter(168 + 8 * static_cast<int>(std::strlen(cl_name.text)), 56, 10 + (M_BlinkCursor() & 1));
        Draw_TextAltCharset(72, 156, "\bPress \bENTER\b for name editor");
    }
}

constexpr int NAME_CHARS = 15;  // the most a typed or picked name or host name holds

// At most 15 characters of text without its quotes: a quote would end the command's argument
// early, or a config.cfg line, and let the rest run as commands.
static void CleanName(const char *text, char out[NAME_CHARS + 1]) {
    // Characters past the fifteenth are dropped, and quotes do not count towards the limit: a"b
    // becomes ab.
    int length = 0;
    for (; *text && length < NAME_CHARS; text++)
        if (*text != '"')
            out[length++] = *text;
    out[length] = 0;
}

// The name goes through the name command, so cl_name changes when the command buffer runs, unlike
// the host name, which SetHostname sets at once.
static void SendName(const char *name) {
    char clean[NAME_CHARS + 1], line[64];
    CleanName(name, clean);
    std::snprintf(line, sizeof(line), "name \"%s\"\n", clean);
    Cbuf_AddText(line);
}

static void SetHostname(const char *text) {
    Cvar_SetDirect(&hostname, text);
}

// The text with one more character, handed to apply; nothing once it holds 15.
static void AppendCharacter(const char *text, int character, void (*apply)(const char *)) {
    const size_t length = std::strlen(text);
    // At most 14 characters get past this test, so the new one and its terminator fit into 16
    // bytes.
    if (length >= NAME_CHARS || character == '"')
        return;
    char longer[NAME_CHARS + 1];
    String_Copy(longer, text, sizeof(longer));
    longer[length] = static_cast<char>(character);
    longer[length + 1] = 0;
    apply(longer);
}

// The text less its last character, handed to apply; nothing for an empty text.
static void DropLastCharacter(const char *text, void (*apply)(const char *)) {
    if (!text[0])
        return;
    char shorter[64];
    String_Copy(shorter, text, sizeof(shorter));
    shorter[std::strlen(shorter) - 1] = 0;
    apply(shorter);
}

static bool PasteKey(int key) {
    return Key_CtrlDown() && (key == 'v' || key == 'V');
}

// A character typed for the name, as the set-up row and the name picker take it: control-V sends
// the clipboard's text, alt adds 128.
static void TypeNameCharacter(int key) {
    // Pasted text replaces the whole name, and CleanName shortens it and strips its quotes on the
    // way.
    if (PasteKey(key)) {
        const char *clip = Clipboard_GetText();
        if (clip && *clip)
            SendName(clip);
        return;
    }
    // The quote is tested before alt adds 128, since 34 + 128 = 162 would pass the test in
    // AppendCharacter. With alt, "a" goes from 97 to 225.
    if (key != '"')
        AppendCharacter(cl_name.text, Key_AltDown() ? key + 128 : key, SendName);
}

static void SendColours(int shirt, int pants) {
    char line[32];
    std::snprintf(line, sizeof(line), "color %d %d\n", shirt, pants);
    Cbuf_AddText(line);
}

void M_OnKeySetup(int key) {
    const int colour = SaturateToInt32(cl_color.value);
    // Unpacks both colours, because the color command is sent with both even when one has changed.
    // A value of 77 gives shirt 4 and pants 13.
    int shirt = (colour >> 4) & 15, pants = colour & 15;
    switch (key) {
    case K_UPARROW: menu_setup_cursor = M_StepCursor(menu_setup_cursor, -1, 5); return;
    case K_DOWNARROW: menu_setup_cursor = M_StepCursor(menu_setup_cursor, 1, 5); return;
    case K_ESCAPE: M_MenuMultiplayer_f(); return;
    case K_BACKSPACE:
        if (menu_setup_cursor <= 1)
            DropLastCharacter(menu_setup_cursor == 1 ? cl_name.text : hostname.text,
                              menu_setup_cursor == 1 ? SendName : SetHostname);
        return;
    case K_LEFTARROW:
    case K_RIGHTARROW:
    case K_ENTER:
        // Row 4 just goes back, since each edit took effect when it was made.
        if (menu_setup_cursor == 4 && key == K_ENTER) {
            M_MenuMultiplayer_f();
            return;
        }
        if (menu_setup_cursor == 1 && key == K_ENTER) {
            M_OpenScreen(MS_NAMEPICKER);
            return;
        }
        if (menu_setup_cursor == 2 || menu_setup_cursor == 3) {
            S_LocalSound("misc/menu3.wav");
            // The reference lets one step serve both rows: it changes the shirt or the pants in
            // place, and both are then sent.
            int &chosen = menu_setup_cursor == 2 ? shirt : pants;
            chosen = Wrap(chosen + (key == K_LEFTARROW ? -1 : 1), 0, 13);
            SendColours(shirt, pants);
        }
        return;
    default: break;
    }
    // Lets through codes 32 to 127 alone, so keys outside that range do not end up in a text.
    if (key < 32 || key > 127)
        return;
    if (menu_setup_cursor == 1) {
        TypeNameCharacter(key);
        return;
    }
    if (menu_setup_cursor != 0)
        return;
    if (PasteKey(key)) {
        char text[NAME_CHARS + 1];
        CleanName(Clipboard_GetText(), text);
        // A paste that leaves nothing after cleaning keeps the present host name.
        if (text[0])
            SetHostname(text);
        return;
    }
    AppendCharacter(hostname.text, key, SetHostname);
}

// ---- Name picker: the characters 16..255 in 15 rows of 16

int menu_picker_column, menu_picker_row;
// 16 columns by 15 rows make the 240 codes from 16 to 255.
constexpr int PICKER_COLUMNS = 16, PICKER_ROWS = 15;

// A cursor jump to one end, with the cursor sound.
static int JumpTo(int position) {
    S_LocalSound("misc/menu1.wav");
    return position;
}

void M_DrawNamePicker() {
    M_Print(48, 16, "Your name");
    M_DrawTextBox(120, 8, 16);
    M_PrintWhite(128, 16, cl_name.text);
    // The code drawn in a cell is 16 + 16 * row + column, and M_OnKeyNamePicker uses the same sum;
    // both must change together. Row 4, column 1 is 81, "Q". Cells are 16 pixels apart, which
    // leaves room for the cursor on the left of each.
    for (int row = 0; row < PICKER_ROWS; row++)
        for (int column = 0; column < PICKER_COLUMNS; column++)
            M_DrawCharacter(32 + 16 * column, 40 + 8 * row, 16 + PICKER_COLUMNS * row + column);
    M_DrawCharacter(24 + 16 * menu_picker_column, 40 + 8 * menu_picker_row, M_BlinkCursor());
    M_Print(144, 184, "Press ESC to exit");
}

void M_OnKeyNamePicker(int key) {
    switch (key) {
    case K_LEFTARROW: menu_picker_column = M_StepCursor(menu_picker_column, -1, PICKER_COLUMNS); return;
    case K_RIGHTARROW: menu_picker_column = M_StepCursor(menu_picker_column, 1, PICKER_COLUMNS); return;
    case K_UPARROW: menu_picker_row = M_StepCursor(menu_picker_row, -1, PICKER_ROWS); return;
    case K_DOWNARROW: menu_picker_row = M_StepCursor(menu_picker_row, 1, PICKER_ROWS); return;
    case K_HOME: menu_picker_column = JumpTo(0); return;
    case K_END: menu_picker_column = JumpTo(PICKER_COLUMNS - 1); return;
    case K_PGUP: menu_picker_row = JumpTo(0); return;
    case K_PGDN: menu_picker_row = JumpTo(PICKER_ROWS - 1); return;
    case K_ENTER:
    case ' ':
        // Row 1, column 2 is 34, the quote, which AppendCharacter refuses.
        AppendCharacter(cl_name.text, 16 + PICKER_COLUMNS * menu_picker_row + menu_picker_column, SendName);
        return;
    case K_BACKSPACE: DropLastCharacter(cl_name.text, SendName); return;
    case K_ESCAPE: M_OpenScreen(MS_SETUP); return;
    default: break;
    }
    // Starts at 33 because the space bar picks the character under the cursor here and is not
    // typed.
    if (key >= 33 && key <= 127)
        TypeNameCharacter(key);
}
