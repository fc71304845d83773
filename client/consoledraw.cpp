// Client and user interface: the console panel, its input line and the notify area in the frame
#include "client/consoledraw.h"

#include <algorithm>
#include <cstring>

#include "client/client.h"
#include "client/consolekeys.h"
#include "client/keys.h"
#include "core/strings.h"
#include "engine/console.h"
#include "engine/host.h"
#include "engine/lineedit.h"
#include "engine/mathlib.h"
#include "render/draw.h"
#include "render/video.h"

// Draws the console's text into the frame. The panel and the notify area both select the console
// canvas and fetch their text through TextRow, which maps a line number onto a ring of fixed-width
// rows; a line outside the ring leaves its place blank. The input line is drawn by code that
// expects its canvas to be selected already, as the panel does. Scroll, cursor, selection and
// completion state are read from the shared console and key structures and never changed here.
cvar con_notifylines = Cvar_Make(CL_Init, "con_notifylines", "4", 0, "Notify lines drawn.");
cvar con_notifytime = Cvar_Make(CL_Init, "con_notifytime", "3", 0, "Seconds a notify line stays.");
cvar *const consoledraw_cvars[] = {&con_notifylines, &con_notifytime, nullptr};

constexpr int CURSOR_COLOUR = 254;
constexpr const char *VERSION_NAME = "DurArizo Pell SDL";
constexpr float VERSION_NUMBER = 1.38f;

// The cursor is on for a quarter second and off for the next. At 0.3 s after the base, 0.3 * 4
// truncates to 1, so it is off. Setting the base to the current clock makes it visible at once.
static bool BlinkOn() {
    return (static_cast<int>((host_clock - console_input.input_blink_base) * 4) & 1) == 0;
}

// The console text row of a line, or null when the ring no longer (or not yet) holds it.
static const uint8_t *TextRow(int line) {
    const console_record &con = console_state;
    if (!con.text || con.width <= 0 || con.total_lines <= 0 || line < 0 || line > con.current_line ||
        line <= con.current_line - con.total_lines)
        return nullptr;
    return con.text + static_cast<ptrdiff_t>(line % con.total_lines) * con.width;
}

static void DrawTextRow(int line, int y) {
    const uint8_t *row = TextRow(line);
    if (!row)
        return;
    for (int x = 0; x < console_state.width; x++)
        if (row[x] != ' ')
            Con_DrawCharacter((x + 1) * 8, y, row[x]);
}

void Con_DrawInputText(const char *text, int cursor, int selection, int start, int end, int cursor_width, int x,
                       int y, int columns) {
    if (columns <= 0)
        return;
    const int length = static_cast<int>(std::strlen(text));
    cursor = std::clamp(cursor, 0, length);
    // Scrolls just far enough to keep the cursor in the last column: cursor 80 with 78 columns
    // skips 3, which puts it in column 77.
    const int skip = cursor >= columns ? cursor - columns + 1 : 0;
    if (selection) {
        // The selection is signed and its other end is cursor - selection, so cursor 5 with
        // selection -3 covers characters 5 to 7. Both ends are cut to the visible columns.
        const int left = std::max(std::min(cursor, cursor - selection), skip);
        const int right = std::min(std::max(cursor, cursor - selection), skip + columns);
        if (right > left)
            Draw_FillRect(x + (left - skip) * 8, y, (right - left) * 8, 9, CURSOR_COLOUR);
    }
    for (int i = skip; i < length && i - skip < columns; i++) {
        const int c = static_cast<unsigned char>(text[i]);
        Con_DrawCharacter(x + (i - skip) * 8, y, i >= start && i <= end ? (c | 128) : c);
    }
    if (cursor_width > 0)
        Draw_FillRect(x + (cursor - skip) * 8, y, cursor_width, 8, CURSOR_COLOUR);
}

// The console's line width, or what the screen holds while the console keeps no text.
static int Columns() {
    // Leaves a margin of one character on each side: a canvas 640 wide gives 78 columns.
    return console_state.width > 0 ? console_state.width : std::max(0, draw_canvas.width / 8 - 2);
}

void Con_DrawInputLine() {
    const console_input_state &in = console_input;
    const bool cursor_shown = screen_console_lines > 16 && BlinkOn();
    // Completion offsets count from behind the prompt character, hence the shift of start by one.
    // With both at -1 no index matches, so nothing is highlighted.
    const int start = key_completion.active ? key_completion.start + 1 : -1;
    const int end = key_completion.active ? key_completion.end : -1;
    Con_DrawInputText(in.input_lines[in.input_edit_line], in.input_cursor, in.input_selection, start, end,
                      cursor_shown ? (in.input_insert ? 2 : 8) : 0, 8, draw_canvas.height - 16, Columns());
}

void Con_DrawPanel(int draw_input, float fraction) {
    if (fraction <= 0)
        return;
    Draw_ConsoleBackdrop();
    Draw_SetCanvas(CT_CONSOLE);
    if (key_dest == KEY_MENU && key_menu_hooks.showing && key_menu_hooks.showing())  // the menu covers it
        return;
    const console_record &con = console_state;
    const int height = draw_canvas.height;
    // Rounds up to whole rows: 200 console lines give 25 rows, 201 give 26. The loop below fills
    // all but the bottom two, which hold the input line and the version.
    const int rows = (screen_console_lines + 7) / 8;
    // While scrolled back the text ends two rows early, making room for the row of carets.
    const int last = con.current_line - (con.backscroll ? 2 : 0);
    int y = height - rows * 8;
    for (int line = con.current_line - rows + 3; line <= last; line++, y += 8)
        DrawTextRow(line - con.backscroll, y);
    if (con.backscroll)
        for (int column = 0; column < con.width; column += 4)
            Con_DrawCharacter((column + 1) * 8, y + 8, '^');
    if (draw_input)
        Con_DrawInputLine();
    const char *version = String_FormatTemp("%s %1.2f", VERSION_NAME, static_cast<double>(VERSION_NUMBER));
    Draw_Text((Columns() + 2 - static_cast<int>(std::strlen(version))) * 8, height - 8, version);
}

void Con_DrawNotifyArea() {
    Draw_SetCanvas(CT_CONSOLE);
    const console_record &con = console_state;
    int y = draw_canvas.height;
    const int lines = std::clamp(SaturateToInt32(con_notifylines.value), 0, 4);  // four notify slots
    for (int line = con.current_line - lines + 1; line <= con.current_line; line++) {
        if (line < 0)
            continue;
        const float shown = con.notify_times[line & 3];
        // An expired line is skipped without advancing y, so the lines after it move up.
        if (shown == 0 || host_clock - shown > con_notifytime.value)
            continue;
        DrawTextRow(line, y);
        y += 8;
    }
    if (key_dest != KEY_CHAT)
        return;
    const bool team = console_state.chat_team != 0;
    Draw_Text(8, y, team ? "(say_team):" : "say:");
    // The offsets are the label plus one space at 8 pixels a character: 12 * 8 = 96 and 5 * 8 =
    // 40. The room below gives up the same 12 or 5 columns.
    const int x = team ? 96 : 40;
    const int room = std::max(0, con.width - (team ? 12 : 5));
    const char *text = console_input.chat_text;
    const int length = static_cast<int>(std::strlen(text));
    // Only the tail that fits is shown: 100 characters in a room of 73 start at character 27.
    const char *shown = text + std::max(0, length - room);
    for (int i = 0; shown[i]; i++)
        Con_DrawCharacter(x + i * 8, y, static_cast<unsigned char>(shown[i]));
    if (BlinkOn())
        Draw_FillRect(x + static_cast<int>(std::strlen(shown)) * 8, y, 2, 8, CURSOR_COLOUR);
}
