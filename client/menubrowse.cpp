// Client and user interface: the demo and level browsers
#include "client/menubrowse.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/keys.h"
#include "client/menu.h"
#include "client/screenshot.h"
#include "core/appfolders.h"
#include "core/bytes.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/strlist.h"
#include "core/vecmath.h"
#include "engine/cmd.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/sys.h"
#include "game/server/server.h"
#include "engine/filelists.h"
#include "engine/filesystem.h"
#include "engine/handles.h"
#include "render/draw.h"
#include "render/video.h"

// Runs two full-screen list browsers, one for recorded demos and one for maps. Opening a browser
// refreshes a named file list and sizes a row table from it, but leaves the rows empty. Each draw
// then reads the details of about one more page from disk until the read count reaches the row
// count, and scrolls so that the cursor stays in view. The read passes walk the same list again,
// so rows and list entries must keep matching by position. The key handlers share M_BrowseKey for
// movement and start the chosen entry through the command buffer.
int menu_demo_count, menu_demo_read, menu_demo_cursor, menu_demo_first;
// Holds one row per list node, or the single "No demos!" row. menu_demo_count mirrors its size,
// and M_DemoRow checks indexes against that count.
static std::vector<menu_demo_row> demo_rows;
static const char *demo_hint;

// This is the page height, the page-key step and the size of a read batch. Seventeen rows of 8
// pixels from y 52 end at 188, inside the panel that ends at 192.
constexpr int BROWSER_ROWS = 17;

// Null stands for a row past either end, which the drawing loop uses to leave lines blank. The
// pointer goes stale when M_OpenDemos rebuilds the rows.
const menu_demo_row *M_DemoRow(int index) {
    return index >= 0 && index < menu_demo_count ? &demo_rows[static_cast<size_t>(index)] : nullptr;
}

void M_ResetDemoBrowser() {
    menu_demo_cursor = menu_demo_first = 0;
}

void M_OpenDemos() {
    M_OpenScreen(MS_DEMOS);
    demo_hint = Math_RandomRange(0, 1) ? "left arrow = demo rewind" : "press \\ to explore";
    Lists_RefreshGameDirDemos();
    demo_rows.clear();
    // This pass just makes zeroed rows, one per node. M_ReadDemoInfo fills them in later, so a
    // long list does not hold up the opening here.
    for (const Core_ListNode *node = named_lists[LIST_GAME_DEMOS].entries; node; node = node->next)
        demo_rows.emplace_back();
    menu_demo_read = 0;
    if (demo_rows.empty()) {
        // The placeholder counts as already read, so M_ReadDemoInfo returns at once and does not
        // overwrite it. Its empty size keeps Enter and the backslash key from acting on it.
        demo_rows.emplace_back();
        String_Copy(demo_rows[0].name, "No demos!", sizeof(demo_rows[0].name));
        menu_demo_read = 1;
    }
    menu_demo_count = static_cast<int>(demo_rows.size());
    M_ResetDemoBrowser();
}

// Finds the first ".bsp", walks back to the slash or NUL before it and copies the name without its
// extension. In "maps/w1a.bsp" the match is at 8 and the start at 5, so 7 bytes are copied and
// "w1a" is left.
void M_DemoMapName(std::span<const uint8_t> bytes, char *map, int size) {
    String_Copy(map, "??", static_cast<size_t>(size));
    for (size_t at = 0; at + 5 <= bytes.size(); at++) {
        if (std::memcmp(bytes.data() + at, ".bsp", 5) != 0)
            continue;
        size_t start = at;
        while (start > 0 && bytes[start - 1] != '/' && bytes[start - 1] != 0)
            start--;
        char name[64];
        // A longer name is cut to 63 characters to keep room for the terminator.
        const size_t length = at + 4 - start < sizeof(name) ? at + 4 - start : sizeof(name) - 1;
        std::memcpy(name, bytes.data() + start, length);
        name[length] = 0;
        Path_CopyWithoutExtension(map, name, static_cast<size_t>(size));
        return;
    }
}

// An archive keeps its extension in the row name and is opened under it; other names need ".dem"
// added again.
static int EndsWithArchive(const char *name) {
    return String_EndsWithCaseless(name, ".kz");
}

// Fills one row from its list entry. The name is set first so that a demo that cannot be opened
// still shows it. The size stays empty in that case, and M_OnKeyDemos takes an empty size to mean
// that there is nothing to play.
static void ReadDemoRow(menu_demo_row &row, const char *entry) {
    String_Copy(row.name, entry, sizeof(row.name));
    char path[80];
    std::snprintf(path, sizeof(path), EndsWithArchive(row.name) ? "%s" : "%s.dem", row.name);
    int handle = -1;
    const int found = COM_OpenAsHandle(path, &handle);
    // A demo deleted since the list was made is shown unknown; it must not end the program.
    if (found < 0 || handle < 0) {
        String_Copy(row.map, "??", sizeof(row.map));
        return;
    }
    // A demo inside a pak has no file time of its own to look up. M_OnKeyDemos later tests this
    // same "pak" text before it offers to show the file.
    if (fs_found_origin == 1 || fs_found_origin == 2) {
        String_Copy(row.age, "pak", sizeof(row.age));
    } else {
        std::error_code error;
        const auto file = std::filesystem::path(fs_game_folder) / path;
        // The overload with an error code reports failure without throwing, and the age then stays
        // blank.
        const auto written = std::filesystem::last_write_time(file, error);
        if (!error) {
            const auto now = decltype(written)::clock::now();
            // Hours are divided down to whole days, so 47 hours show as 1. The limits fit the four
            // characters of the column, and a file stamped in the future shows 0.
            const long days = std::chrono::duration_cast<std::chrono::hours>(now - written).count() / 24;
            std::snprintf(row.age, sizeof(row.age), "%ld", days < 0 ? 0 : days > 9999 ? 9999 : days);
        }
    }
    // A demo under 1024 bytes gives "0", which is still a non-empty size and so still playable.
    const long kilobytes = found / 1024;
    std::snprintf(row.size, sizeof(row.size), "%ld", kilobytes > 9999 ? 9999 : kilobytes);
    if (EndsWithArchive(row.name)) {
        String_Copy(row.map, "[packrat]", sizeof(row.map));
    } else {
        uint8_t bytes[299];
        const int wanted = found < static_cast<int>(sizeof(bytes)) ? found : static_cast<int>(sizeof(bytes));
        const int got = System_HandleRead(handle, bytes, wanted);
        M_DemoMapName(std::span<const uint8_t>(bytes, got > 0 ? static_cast<size_t>(got) : 0), row.map,
                      sizeof(row.map));
    }
    COM_CloseHandle(handle);
}

// Reads the next batch of at most 17 rows and is called at each draw. With 40 demos, three draws
// read rows 0 to 16, 17 to 33 and 34 to 39, and later calls return at once.
void M_ReadDemoInfo() {
    if (menu_demo_read >= menu_demo_count)
        return;
    const int last = menu_demo_read + BROWSER_ROWS - 1 < menu_demo_count - 1 ? menu_demo_read + BROWSER_ROWS - 1
                                                                             : menu_demo_count - 1;
    int index = 0;
    // The list can be reached just from its head, so rows read earlier are walked over and
    // counted. Stopping at last keeps the index inside demo_rows.
    for (const Core_ListNode *node = named_lists[LIST_GAME_DEMOS].entries; node && index <= last;
         node = node->next, index++)
        if (index >= menu_demo_read)
            ReadDemoRow(demo_rows[static_cast<size_t>(index)], node->text);
    menu_demo_read = index;
}

// An empty name for a missing row lets the letter search look at its first character, a NUL that
// matches no key.
static const char *DemoName(int row) {
    return M_DemoRow(row) ? M_DemoRow(row)->name : "";
}

void M_DrawDemos() {
    M_ReadDemoInfo();
    // Scrolls by the least that brings the cursor into view. With the first row at 0 and the
    // cursor at 20, the first row becomes 4.
    if (menu_demo_cursor < menu_demo_first)
        menu_demo_first = menu_demo_cursor;
    if (menu_demo_cursor > menu_demo_first + BROWSER_ROWS - 1)
        menu_demo_first = menu_demo_cursor - (BROWSER_ROWS - 1);
    Draw_FillRect(0, 0, 320, 200, 0);
    Draw_FillRect(8, 8, 304, 184, 17);
    Draw_TransPic(8, 8, Draw_CachePic("gfx/demos.lmp"));  // built in
    if (demo_hint)
        M_Print(160, 12, demo_hint);
    M_Print(8, 28, "  name         age   kb     map");
    char bar[40];
    String_Copy(bar, "<============><====><=====><=========>", sizeof(bar));
    // The template's <, = and > become font characters 29, 30 and 31: the left end, middle and
    // right end of each column's bar.
    for (char *c = bar; *c; c++)
        *c = *c == '<' ? 29 : *c == '=' ? 30 : 31;
    M_Print(8, 36, bar);
    for (int row = menu_demo_first; row < menu_demo_first + BROWSER_ROWS; row++) {
        const int y = 52 + 8 * (row - menu_demo_first);
        if (row == menu_demo_cursor)
            M_DrawCharacter(8, y, M_BlinkCursor());
        const menu_demo_row *demo = M_DemoRow(row);
        if (!demo)
            continue;
        char text[64];
        // The precisions cut each field to its column, so a long name cannot push the others
        // along. The line is 35 characters and ends at x 304, left of the scroll marker.
        std::snprintf(text, sizeof(text), "%-11.11s  %4.4s  %5.5s  %-9.9s", demo->name, demo->age, demo->size,
                      demo->map);
        M_Print(24, y, text);
    }
    // Spreads the cursor over 122 pixels, rounded to the nearest. Row 2 of 5 gives (244 + 2) / 4 =
    // 61, so y 113. A single row is handled apart because it would divide by zero.
    const int marker = menu_demo_count > 1 ? 52 + (menu_demo_cursor * 122 + (menu_demo_count - 1) / 2) /
                                                      (menu_demo_count - 1)
                                           : 52;
    Draw_FillRect(308, marker, 4, 16, 6);
}

static int Clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// Page keys and letter jumps move the first row here; the arrows, Home and End leave scrolling to
// the next draw. A letter or digit returns 1 even when no row matches it.
int M_BrowseKey(int key, int count, int *cursor, int *first, const char *(*name_of)(int row)) {
    // The furthest first row that still fills the page: 23 for 40 rows, or 0 when the whole list
    // fits.
    const int last_first = count < BROWSER_ROWS ? 0 : count - BROWSER_ROWS;
    switch (key) {
    case K_UPARROW: *cursor = Clamp(*cursor - 1, 0, count - 1); return 1;
    case K_DOWNARROW: *cursor = Clamp(*cursor + 1, 0, count - 1); return 1;
    case K_HOME: *cursor = 0; return 1;
    case K_END: *cursor = count - 1; return 1;
    case K_PGUP:
    case K_PGDN: {
        // Cursor and page move together but are limited apart. With 40 rows, Page Down from cursor
        // 30 and first row 20 gives 39 and 23.
        const int step = key == K_PGUP ? -BROWSER_ROWS : BROWSER_ROWS;
        *first = Clamp(*first + step, 0, last_first);
        *cursor = Clamp(*cursor + step, 0, count - 1);
        return 1;
    }
    default: break;
    }
    // Codes from 256 up are outside the range that isalnum accepts, so they are turned away before
    // the call.
    if (key >= 256 || !std::isalnum(key))
        return 0;
    const int letter = std::tolower(key);
    int found = -1;
    // Starting after the cursor makes a repeated letter step through its matches, and the second
    // loop wraps round to the cursor itself. Rows not read yet have empty names and cannot match.
    for (int row = *cursor + 1; row < count && found < 0; row++)
        if (std::tolower(static_cast<unsigned char>(name_of(row)[0])) == letter)
            found = row;
    for (int row = 0; row <= *cursor && row < count && found < 0; row++)
        if (std::tolower(static_cast<unsigned char>(name_of(row)[0])) == letter)
            found = row;
    if (found >= 0) {
        // Keeps the cursor at the same height on the page where the limits allow. A jump from row
        // 5 to row 30 of 40, with the first row at 0, asks for 25 and gets 23.
        const int distance = *cursor - *first;
        *cursor = found;
        *first = Clamp(found - distance, 0, last_first);
    }
    return 1;
}

// Enter hands the keys back to the game even when the row cannot be played. Keys that are not
// handled here fall through to the shared movement.
void M_OnKeyDemos(int key) {
    if (key == K_ESCAPE) {
        M_MenuMain_f();
        return;
    }
    const menu_demo_row *row = M_DemoRow(menu_demo_cursor);
    if (key == K_ENTER) {
        // A quote or line break in a file name would end the command line early.
        if (row && row->name[0] && row->size[0] && !std::strpbrk(row->name, "\"\n\r")) {
            char line[96];
            std::snprintf(line, sizeof(line), "playdemo \"%s\"\n", row->name);
            Cbuf_AddText(line);
        }
        Key_SetTarget(KEY_GAME);
        return;
    }
    if (key == '\\') {
        if (!row || !row->name[0] || !row->size[0])
            return;
        if (std::strcmp(row->age, "pak") == 0) {
            SCR_AskYesNo("Can't explore to demo.\n\nIt is in a pak file!", 1, 0);
        } else if (vid_current_mode.kind == 1) {
            SCR_AskYesNo("Can't explore to file\nin full-screen mode.\n"
                         "ALT-ENTER toggles full-screen\nand windowed mode.",
                         1, 0);
        } else {
            char path[1200];
            std::snprintf(path, sizeof(path), EndsWithArchive(row->name) ? "%s/%s" : "%s/%s.dem", fs_game_folder,
                          row->name);
            Desktop_ShowFile(path);
        }
        return;
    }
    M_BrowseKey(key, menu_demo_count, &menu_demo_cursor, &menu_demo_first, DemoName);
}

// ---- Level browser

int menu_level_count, menu_level_read, menu_level_cursor, menu_level_first;
// Between groups of maps there are three heading rows, so a row index here is not a position in
// the file list.
static std::vector<menu_level_row> level_rows;

const menu_level_row *M_LevelRow(int index) {
    return index >= 0 && index < menu_level_count ? &level_rows[static_cast<size_t>(index)] : nullptr;
}

void M_ResetLevelBrowser() {
    menu_level_cursor = menu_level_first = 0;
}

// Counts the rows before any map is read. The first character of an entry is its group code, and
// each change of code adds three rows. Codes 0, 0, 1, q make 4 + 3 + 3 = 10 rows. M_ReadLevelInfo
// must lay out the rows by the same rule.
void M_OpenLevels() {
    M_OpenScreen(MS_LEVELS);
    Lists_RefreshMapBrowser();
    int count = 0;
    char previous = 0;
    for (const Core_ListNode *node = named_lists[LIST_LEVELS].entries; node; node = node->next) {
        if (previous && node->text[0] != previous)
            count += 3;
        previous = node->text[0];
        count++;
    }
    level_rows.assign(static_cast<size_t>(count), menu_level_row{});
    menu_level_count = count;
    menu_level_read = 0;
    M_ResetLevelBrowser();
}

// Accepts a header by its version number or its four-character mark. An empty header counts as
// unsupported, which is how ReadLevelRow reports a file that is too short or could not be read.
void M_LevelTitle(std::span<const uint8_t> header, std::span<const uint8_t> entities, char *title, int size) {
    title[0] = 0;
    const int version = header.size() >= 4 ? Bytes_LittleInt32(header.data()) : 0;
    const bool known = header.size() >= 4 && (version == 29 || version == 30 || std::memcmp(header.data(), "BSP2", 4) == 0 ||
                                              std::memcmp(header.data(), "2PSB", 4) == 0);
    if (!known) {
        String_Copy(title, "(Unsupported map)", static_cast<size_t>(size));
        return;
    }
    // The span carries no terminator, while the lookup takes a C string, so the text is copied
    // into one that ends in NUL.
    std::string text(reinterpret_cast<const char *>(entities.data()), entities.size());
    text = text.c_str();  // up to the first NUL
    if (const char *message = COM_WorldspawnValue(text.c_str(), "message"))
        String_Copy(title, message, static_cast<size_t>(size));
    // Brings characters from the upper half of the font down to plain ones: 193 becomes 65, "A".
    // Code 128 is left alone because it would become 0 and end the title.
    for (char *c = title; *c; c++)
        if (static_cast<uint8_t>(*c) > 128)
            *c = static_cast<char>(static_cast<uint8_t>(*c) - 128);
}

static void ReadLevelRow(menu_level_row &row, const char *entry) {
    // The first two characters of an entry, beginning with the group code, are not part of the map
    // name.
    String_Copy(row.name, std::strlen(entry) >= 2 ? entry + 2 : "", sizeof(row.name));
    char path[96];
    std::snprintf(path, sizeof(path), "maps/%s.bsp", row.name);
    int handle = -1;
    const int found = COM_OpenAsHandle(path, &handle);
    // A map removed since the list was made is shown unknown.
    if (found < 0 || handle < 0) {
        String_Copy(row.title, "??", sizeof(row.title));
        return;
    }
    uint8_t header[124] = {};
    const int got = found >= 124 ? System_HandleRead(handle, header, 124) : 0;
    std::vector<uint8_t> entities;
    if (got == 124) {
        const int32_t offset = Bytes_LittleInt32(header + 4), length = Bytes_LittleInt32(header + 8);
        // The lump must lie inside the file.
        if (offset >= 124 && length > 0 && offset <= found && length <= found - offset && offset - 124 <= (1 << 24)) {
            // At most 1000 bytes of entity text are read, so a "message" has to lie within them to
            // be found.
            entities.resize(static_cast<size_t>(length < 1000 ? length : 1000));
            // The handle's position counts from the file's start inside a pak too.
            const int skip = offset - 124;
            // Reaches the lump by reading forward from byte 124, where the header ended, into a
            // throwaway buffer. A short read of either part leaves no entity text.
            std::vector<uint8_t> gap(static_cast<size_t>(skip));
            if (System_HandleRead(handle, gap.data(), skip) != skip ||
                System_HandleRead(handle, entities.data(), static_cast<int>(entities.size())) !=
                    static_cast<int>(entities.size()))
                entities.clear();
        }
    }
    M_LevelTitle(std::span<const uint8_t>(header, got == 124 ? 124 : 0), entities, row.title, sizeof(row.title));
    COM_CloseHandle(handle);
}

// Lays the rows out again from the head of the list at each call, headings included, but opens map
// files just for rows not read before. A group change at row 16 puts headings in 16 to 18 and a
// map in 19, so that batch ends at 20 and not 17.
void M_ReadLevelInfo() {
    if (menu_level_read >= menu_level_count)
        return;
    const int last = menu_level_read + BROWSER_ROWS - 1;
    int row = 0;
    char previous = 0;
    for (const Core_ListNode *node = named_lists[LIST_LEVELS].entries; node && row <= last && row < menu_level_count;
         node = node->next) {
        const char code = node->text[0];
        if (previous && code != previous) {
            // A heading is a blank row, the text and another blank row, and it names the group
            // that follows. The empty names keep Enter and the letter search from picking these
            // rows.
            for (int k = 0; k < 3 && row < menu_level_count; k++, row++) {
                menu_level_row &heading = level_rows[static_cast<size_t>(row)];
                heading.kind = 3;
                heading.name[0] = 0;
                String_Copy(heading.title, k != 1 ? "" : code == '1' ? "custom brint levels" : "original brint levels",
                            sizeof(heading.title));
            }
        }
        previous = code;
        // The heading may have used up the last rows, so the limit is tested again before the map
        // row is touched.
        if (row >= menu_level_count)
            break;
        menu_level_row &level = level_rows[static_cast<size_t>(row)];
        // The file lists keep their names lower-cased: the base game's code arrives as 'q'.
        level.kind = code == '0' ? 0 : code == '1' ? 1 : code == 'q' || code == 'Q' ? 2 : -1;
        if (level.kind < 0)
            System_Error("Invalid levels menu depth char");
        if (row >= menu_level_read)
            ReadLevelRow(level, node->text);
        row++;
    }
    // When the walk gets no further than before, everything is marked as read, which stops the
    // list from being walked again at each draw.
    menu_level_read = row > menu_level_read ? row : menu_level_count;
}

static const char *LevelName(int row) {
    return M_LevelRow(row) ? M_LevelRow(row)->name : "";
}

void M_DrawLevels() {
    M_ReadLevelInfo();
    if (menu_level_cursor < menu_level_first)
        menu_level_first = menu_level_cursor;
    if (menu_level_cursor > menu_level_first + BROWSER_ROWS - 1)
        menu_level_first = menu_level_cursor - (BROWSER_ROWS - 1);
    Draw_FillRect(0, 0, 320, 200, 0);
    Draw_FillRect(8, 8, 304, 184, 16);
    Draw_TransPic(8, 8, Draw_CachePic("gfx/levels.lmp"));  // built in
    M_Print(8, 36, Con_SeparatorBar(13));
    M_Print(112, 36, Con_SeparatorBar(24));
    for (int row = menu_level_first; row < menu_level_first + BROWSER_ROWS; row++) {
        const int y = 52 + 8 * (row - menu_level_first);
        if (row == menu_level_cursor)
            M_DrawCharacter(8, y, M_BlinkCursor());
        const menu_level_row *level = M_LevelRow(row);
        if (!level)
            continue;
        if (level->kind == 3) {
            M_PrintWhite(24, y, level->title);
            continue;
        }
        char text[64];
        std::snprintf(text, sizeof(text), "%-10.10s  %.22s", level->name, level->title);
        M_Print(24, y, text);
    }
}

void M_OnKeyLevels(int key) {
    if (key == K_ESCAPE) {
        M_MenuMain_f();
        return;
    }
    if (key == K_ENTER) {
        const menu_level_row *row = M_LevelRow(menu_level_cursor);
        // The name goes into the command without quotes, so a semicolon is refused here as well.
        if (row && row->name[0] && !std::strpbrk(row->name, "\"\n\r;")) {
            char line[96];
            // A running server with more than one client place gets changelevel; in other cases
            // map starts a new server.
            std::snprintf(line, sizeof(line), sv.active && cl.maxclients > 1 ? "changelevel %s\n" : "map %s\n",
                          row->name);
            Cbuf_AddText(line);
        }
        Key_SetTarget(KEY_GAME);
        return;
    }
    M_BrowseKey(key, menu_level_count, &menu_level_cursor, &menu_level_first, LevelName);
}
