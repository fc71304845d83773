// Engine foundation: console text ring, print family and log
#pragma once

#include <cstdint>

#include "core/common.h"
#include "engine/message.h"

struct Core_LineTokens;
struct command_row;

struct console_record {
    int initialized;

    // Text ring: total_lines rows of width cells; bit 7 of a cell selects the alternate characters.
    uint8_t *text;  // low-hunk block "context"
    int size;       // bytes
    int width;      // columns
    int total_lines;
    int current_line;  // only grows; its row is current_line % total_lines
    int column;
    int backscroll;
    float notify_times[4];  // slot (line & 3): real time at which line was started, 0 = not shown
    int carriage_return_pending;
    float height_fraction;
    int refresh_in_progress;

    // Log file.
    int log_enabled;
    char log_path[1024];
    int log_failure_reported;  // a log that cannot be opened is said once

    char last_center_message[1024];
    int chat_team;  // the chat line goes to team mates only
};
extern console_record console_state;

inline constexpr int CON_MIN_SIZE = 16384;
inline constexpr int CON_DEFAULT_SIZE = 262144;

// The print family. Quiet forms print nothing before Con_Init and refresh no screen.
void Con_Write(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteLine(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteNewLine();
void Con_WriteQuiet(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteQuietLine(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteQuietNewLine();
void Con_WriteWarning(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteDev(const char *format, ...) PELL_PRINTF(1, 2);
int Con_WriteDevLine(const char *format, ...) PELL_PRINTF(1, 2);  // the core library's print hook
void Con_WriteDevNotice(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteVerboseWarning(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteTraceN(const char *format, ...) PELL_PRINTF(1, 2);  // server hint traffic
void Con_WriteTraceF(const char *format, ...) PELL_PRINTF(1, 2);  // file searches
void Con_WriteTraceS(const char *format, ...) PELL_PRINTF(1, 2);
void Con_AppendToLog(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteLogLine(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteDedicated(const char *format, ...) PELL_PRINTF(1, 2);
void Con_WriteDedicatedLine(const char *format, ...) PELL_PRINTF(1, 2);
int Con_IgnorePrint(const char *format, ...) PELL_PRINTF(1, 2);  // the core library's debug print hook

void Con_Init();
void Con_FitToScreenWidth();
void Con_ResetNotifyTimes();
const char *Con_SeparatorBar(int width);
void Con_WriteCentered(int width, const char *format, ...) PELL_PRINTF(2, 3);

extern const command_row con_commands[];  // owned by Con_Init

// Command handlers.
void Con_Clear_f(Core_LineTokens *args);
void Con_Condump_f(Core_LineTokens *args);
void Con_Copy_f(Core_LineTokens *args);

// What the console calls in the layers above it; the program sets the record at start-up, and the
// defaults stand for a program without a screen, sound or server.
struct Console_Hooks {
    void (*talk_sound)();                                  // a print that starts with byte 1
    void (*screen_size)(int *height, int *console_width);  // in pixels
    void (*refresh_screen)();           // after a print, unless quiet; shows it while not signed on
    int (*keep_carriage_returns)();     // hn_remove_cr is 0: a carriage return starts the line over
    int (*plain_dedicated_text)();      // hn_dedicated_debrint: a dedicated server prints plain text
    int (*default_port)();              // the network's port, for the log's name
    const char *(*map_entities)();      // the running server's entity text, or null
    void (*copy_screen)();              // "copy screen"
    int (*verbose)();                   // con_verbose: a shown setting is described too
};
extern Console_Hooks console_hooks;
extern const Console_Hooks console_default_hooks;

// Holds off the screen refresh that follows a print; the quiet prints set it around their output.
extern int screen_no_refresh;

// While a remote command runs, a dedicated server's prints are added to rcon_reply, which always
// holds one terminated text while it runs.
extern int rcon_active;
extern sizebuf rcon_reply;

// Tests see every text that reaches the console, before it is routed.
extern void (*con_print_test_hook)(const char *text);
