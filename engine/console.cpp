// Engine foundation: console text ring, print family and log
#include "engine/console.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/appfolders.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/openfiles.h"
#include "engine/showfile.h"
#include "engine/sys.h"

// Formats console prints and hands them to a ring of fixed-width text rows, a log file or a
// dedicated server's remote reply. The print functions share PrintV, which picks a row of
// con_prints, asks the row's gate, formats into a bounded buffer and follows the row's route;
// WriteText then feeds the log and the ring. Con_Init needs the arguments and the game folder
// settled first, because it names the log and sizes the ring from them; prints that wait for its
// initialized flag are dropped until then. The layout, dump and copy functions work on the same
// ring through console_state.
console_record console_state;
void (*con_print_test_hook)(const char *text);
// Nonzero holds off the refresh after a print; WriteQuietText saves and restores it, so such calls
// nest.
int screen_no_refresh;
int rcon_active;
sizebuf rcon_reply;

// Zero sizes are a usable answer: Con_FitToScreenWidth turns them into a width of -2 and leaves
// the layout alone.
static void NoScreen(int *height, int *console_width) {
    *height = *console_width = 0;
}
static const char *NoEntities() {
    return nullptr;
}

// The calls in this module test no hook for null, so a replacement table must fill in the ones it
// does not care about, as this one does.
const Console_Hooks console_default_hooks = {
    .talk_sound = System_Nothing,
    .screen_size = NoScreen,
    .refresh_screen = System_Nothing,
    .keep_carriage_returns = System_Zero,
    .plain_dedicated_text = System_Zero,
    .default_port = System_Zero,
    .map_entities = NoEntities,
    .copy_screen = System_Nothing,
    .verbose = System_Zero,
};
Console_Hooks console_hooks = console_default_hooks;

const command_row con_commands[] = {
    {Con_Init, "clear", Con_Clear_f, "Clears the console screen of any text."},
    {Con_Init, "condump", Con_Condump_f, "Writes the console buffer to condump.txt."},
    {Con_Init, "copy", Con_Copy_f, "Copies console to clipboard.  \"copy ents\" will copy .bsp entities to clipboard."},
    {},
};

constexpr int CON_TEXT = 4096;
constexpr uint8_t CON_BLANK = ' ';

// ---- The text ring

static uint8_t *RowOf(int line) {
    int total = console_state.total_lines;
    // Line numbers keep growing, so they are wrapped into the ring, and the second modulo handles
    // negative ones: with 100 lines, 205 gives row 5 and -3 gives (-3 + 100) % 100 = 97.
    return console_state.text + static_cast<ptrdiff_t>(((line % total) + total) % total) * console_state.width;
}

static void StartNewLine() {
    console_record &con = console_state;
    if (con.backscroll) {
        int height, console_width;
        console_hooks.screen_size(&height, &console_width);
        // The view may go back at most to where the visible rows still lie in the ring: 840 lines
        // and a height of 480 give 840 - 60 - 1 = 779.
        int limit = std::max(0, con.total_lines - height / 8 - 1);
        con.backscroll = std::min(con.backscroll + 1, limit);  // the view keeps showing its text
    }
    con.column = 0;
    con.current_line++;
    std::memset(RowOf(con.current_line), CON_BLANK, static_cast<size_t>(con.width));
    // Four slots, reused in turn, hold the times of the newest four lines.
    if (con.current_line >= 0)
        con.notify_times[con.current_line & 3] = static_cast<float>(host_clock);
}

static void PutInRing(const char *text) {
    console_record &con = console_state;
    uint8_t mask = 0;
    // A first byte of 1 or 2 is a mark, not text: both set the high bit on what is stored, and 1
    // also plays the talk sound.
    if (text[0] == 1) {
        console_hooks.talk_sound();
        mask = 0x80;
        text++;
    } else if (text[0] == 2) {
        mask = 0x80;
        text++;
    }
    for (const char *c = text; *c; c++) {
        // A word shorter than the line that would not fit moves to the next line; a longer
        // one fills the line and goes on on the next. Measured where a word starts only, so
        // the tail of a long word does not move either.
        if (c == text || static_cast<signed char>(c[-1]) <= 32) {
            // At width 78 and column 75 a word of 5 characters would end at 80, so the column goes
            // to 0 and the word opens a new line. The signed compare makes bytes from 0x80 up
            // negative, so they end a word like a blank does.
            int word = 0;
            while (word < con.width && static_cast<signed char>(c[word]) > 32)
                word++;
            if (word < con.width && con.column + word > con.width)
                con.column = 0;
        }
        // After a kept carriage return the line number steps back, and StartNewLine below steps it
        // forward again onto the same row and blanks it, so the new text replaces the old.
        if (con.carriage_return_pending) {
            con.carriage_return_pending = 0;
            con.current_line--;
        }
        // A line is started only when a character arrives for it, so a print that ends in a line
        // end leaves no empty row at the bottom.
        if (con.column == 0)
            StartNewLine();
        if (*c == '\n') {
            con.column = 0;
        } else if (*c == '\r') {
            if (console_hooks.keep_carriage_returns()) {
                con.column = 0;
                con.carriage_return_pending = 1;
            }
        } else {
            RowOf(con.current_line)[con.column] = static_cast<uint8_t>(*c) | mask;
            if (++con.column >= con.width)
                con.column = 0;
        }
    }
}

static void FillRing() {
    if (console_state.text)
        std::memset(console_state.text, CON_BLANK, static_cast<size_t>(console_state.size));
}

// ---- The print family

static void AppendLogText(const char *text) {
    // Opened and closed for each print, so that text already printed is out of the program's
    // buffers if it stops suddenly.
    FILE *log = COM_FileOpen(console_state.log_path, "a");
    if (!log) {
        // Skipped for this print; said once, on the console only (this print comes back here).
        if (!console_state.log_failure_reported) {
            // Set before the message goes out: printing it fails at the same open, and the flag
            // makes that inner call return instead of recursing without end.
            console_state.log_failure_reported = 1;
            Con_WriteLine("Couldn't open the log file %s; console text is not logged", console_state.log_path);
        }
        return;
    }
    std::fputs(text, log);
    COM_FileClose(log);
}

static void WriteDedicatedText(const char *text) {
    char plain[CON_TEXT];
    String_Copy(plain, text, sizeof(plain));
    if (console_hooks.plain_dedicated_text())
        COM_ConsoleTextToPlain(plain);
    if (!rcon_active || !rcon_reply.data)
        return;
    int length = static_cast<int>(std::strlen(plain));
    // A text that does not fit with 64 bytes to spare is left out whole: with room for 8000 and a
    // length of 100, it is added only below 7836.
    if (rcon_reply.current_size < rcon_reply.maximum_size - length - 64)
        SZ_AppendString(&rcon_reply, plain);  // continues the reply's text over its terminator
}

// Con_Write's whole path: the test hook, a dedicated server's copy, the log, the ring and the
// screen refresh outside a level.
static void WriteText(const char *text) {
    if (con_print_test_hook)
        con_print_test_hook(text);

    if (is_dedicated_server)
        WriteDedicatedText(text);
    if (console_state.log_enabled)
        AppendLogText(text);
    if (!console_state.initialized || is_dedicated_server || !console_state.text)
        return;
    PutInRing(text);

    // The refresh may print in turn; the flag keeps such a print from starting another refresh.
    if (!screen_no_refresh && !console_state.refresh_in_progress) {
        console_state.refresh_in_progress = 1;
        console_hooks.refresh_screen();
        console_state.refresh_in_progress = 0;
    }
}

// Through Con_Write with the screen refresh held off.
static void WriteQuietText(const char *text) {
    // The old value is put back, not 0, since a caller may already be holding the refresh off.
    int saved = screen_no_refresh;
    screen_no_refresh = 1;
    WriteText(text);
    screen_no_refresh = saved;
}

// Whether a print goes ahead: checked before its text is formatted, and for the traces once more
// with the formatted message.
enum class con_gate : uint8_t { always, initialized, developer, developer_2, trace, log, dedicated };

struct con_gate_row {
    bool (*open)();
    bool (*shows)(char category, const char *message);  // null: every message that passed open
};

static bool Always() {
    return true;
}
static bool Initialized() {
    return console_state.initialized != 0;
}
static bool DeveloperOn() {
    return console_state.initialized && developer.value != 0;
}
static bool DeveloperAtLeast2() {
    return console_state.initialized && developer.value >= 2;
}
static bool LogEnabled() {
    return console_state.log_enabled != 0;
}
static bool Dedicated() {
    return is_dedicated_server != 0;
}

// A trace category shows at developer 2, or when the developer setting's text begins with the category's letter.
static bool TraceShown(char category, const char *) {
    // The setting is read as text as well as a number: "nav" shows the 'N' messages, since 'N' -
    // 'A' + 'a' is 'n'. A null text matches no category.
    const char first = developer.text ? developer.text[0] : 0;
    return developer.value >= 2 || first == category || first == category - 'A' + 'a';
}

// Indexed by con_gate, so the rows must stand in the order of its values.
constexpr con_gate_row con_gates[] = {
    {Always, nullptr},            // always
    {Initialized, nullptr},       // initialized
    {DeveloperOn, nullptr},       // developer
    {DeveloperAtLeast2, nullptr}, // developer_2
    {Initialized, TraceShown},    // trace
    {LogEnabled, nullptr},        // log
    {Dedicated, nullptr},         // dedicated
};

// Where the formatted text goes.
enum class con_route : uint8_t { screen, quiet, log, dedicated };

enum class con_print : uint8_t {
    plain, line, quiet, quiet_line, warning, dev, dev_line, verbose_warning,
    trace_n, trace_f, trace_s, log, log_line, dedicated, dedicated_line,
};

// One member of the print family.
struct con_print_row {
    con_print kind;  // the row's own index, checked below
    con_gate gate;
    char category;  // trace rows: the letter that shows the message below developer 2
    bool line_end;  // a line end is added (the text is cut one character short for it)
    bool warning;   // "%sWarning: %s" of the prefix and the message
    con_route route;
};

// The quiet route differs from screen only in holding the refresh off. trace_s adds no line end,
// so its callers give one where they want it. A new print needs a value in con_print, a row here
// and a function below.
constexpr con_print_row con_prints[] = {
    {con_print::plain, con_gate::always, 0, false, false, con_route::screen},
    {con_print::line, con_gate::always, 0, true, false, con_route::screen},
    {con_print::quiet, con_gate::initialized, 0, false, false, con_route::quiet},
    {con_print::quiet_line, con_gate::initialized, 0, true, false, con_route::quiet},
    {con_print::warning, con_gate::initialized, 0, true, true, con_route::quiet},
    {con_print::dev, con_gate::developer, 0, false, false, con_route::quiet},
    {con_print::dev_line, con_gate::developer, 0, true, false, con_route::quiet},
    {con_print::verbose_warning, con_gate::developer_2, 0, true, true, con_route::quiet},
    {con_print::trace_n, con_gate::trace, 'N', true, true, con_route::quiet},
    {con_print::trace_f, con_gate::trace, 'F', true, true, con_route::quiet},
    {con_print::trace_s, con_gate::trace, 'S', false, true, con_route::quiet},
    {con_print::log, con_gate::log, 0, false, false, con_route::log},
    {con_print::log_line, con_gate::log, 0, true, false, con_route::log},
    {con_print::dedicated, con_gate::dedicated, 0, false, false, con_route::dedicated},
    {con_print::dedicated_line, con_gate::dedicated, 0, true, false, con_route::dedicated},
};
static_assert(std::size(con_prints) == static_cast<size_t>(con_print::dedicated_line) + 1);
// Row i must carry kind i, so a row put in the wrong place stops the build instead of printing by
// another row's rules.
static_assert([] {
    for (size_t i = 0; i < std::size(con_prints); i++)
        if (static_cast<size_t>(con_prints[i].kind) != i)
            return false;
    return true;
}());

static const char *WarningPrefix() {
    // The mark 2 makes PutInRing store the warning with the high bit set; a dedicated server has
    // no ring to take it.
    return is_dedicated_server ? "" : "\x02";
}

// Formats into CON_TEXT bytes, cut one character short for the line end when one is added.
PELL_PRINTF(3, 0) static void FormatText(char *text, bool line_end, const char *format, va_list args) {
    // With a line end the text may take 4094 characters, so that the "\n" and the terminator still
    // fit into 4096 bytes.
    String_FormatV(text, line_end ? CON_TEXT - 1 : CON_TEXT, format, args);
    if (line_end)
        String_Append(text, "\n", CON_TEXT);
}

// The one formatter: the row's gates, its text and its route.
PELL_PRINTF(2, 0) static void PrintV(con_print kind, const char *format, va_list args) {
    const con_print_row &row = con_prints[static_cast<size_t>(kind)];
    const con_gate_row &gate = con_gates[static_cast<size_t>(row.gate)];
    if (!gate.open())
        return;
    char text[CON_TEXT];
    // These rows need the message on its own first: a gate's second test reads it, and a warning
    // wraps it in a prefix.
    if (row.warning || gate.shows) {
        char message[CON_TEXT];
        String_FormatV(message, sizeof(message), format, args);
        if (gate.shows && !gate.shows(row.category, message))
            return;
        const size_t room = row.line_end ? CON_TEXT - 1 : CON_TEXT;
        if (row.warning)
            String_Format(text, room, "%sWarning: %s", WarningPrefix(), message);
        else
            String_Format(text, room, "%s", message);
        if (row.line_end)
            String_Append(text, "\n", sizeof(text));
    } else {
        FormatText(text, row.line_end, format, args);
    }

    // The log and dedicated routes go around WriteText, so their text reaches neither the test
    // hook nor the ring.
    switch (row.route) {
    case con_route::screen: WriteText(text); break;
    case con_route::quiet: WriteQuietText(text); break;
    case con_route::log: AppendLogText(text); break;
    case con_route::dedicated: WriteDedicatedText(text); break;
    }
}

// Each member of the family hands its arguments to the formatter with its row.
#define CON_PRINT(kind) PELL_FORWARD_ARGS(format, PrintV, con_print::kind, format)

void Con_Write(const char *format, ...) { CON_PRINT(plain); }
void Con_WriteLine(const char *format, ...) { CON_PRINT(line); }
void Con_WriteNewLine() { Con_Write("\n"); }
void Con_WriteQuiet(const char *format, ...) { CON_PRINT(quiet); }
void Con_WriteQuietLine(const char *format, ...) { CON_PRINT(quiet_line); }
void Con_WriteQuietNewLine() { Con_WriteQuiet("\n"); }
void Con_WriteWarning(const char *format, ...) { CON_PRINT(warning); }
void Con_WriteDev(const char *format, ...) { CON_PRINT(dev); }
int Con_WriteDevLine(const char *format, ...) { CON_PRINT(dev_line); return 0; }
void Con_WriteDevNotice(const char *format, ...) { CON_PRINT(dev_line); }
void Con_WriteVerboseWarning(const char *format, ...) { CON_PRINT(verbose_warning); }
void Con_WriteTraceN(const char *format, ...) { CON_PRINT(trace_n); }
void Con_WriteTraceF(const char *format, ...) { CON_PRINT(trace_f); }
void Con_WriteTraceS(const char *format, ...) { CON_PRINT(trace_s); }
void Con_AppendToLog(const char *format, ...) { CON_PRINT(log); }
void Con_WriteLogLine(const char *format, ...) { CON_PRINT(log_line); }
void Con_WriteDedicated(const char *format, ...) { CON_PRINT(dedicated); }
void Con_WriteDedicatedLine(const char *format, ...) { CON_PRINT(dedicated_line); }
int Con_IgnorePrint(const char *, ...) { return 0; }

// ---- Start-up

// The log's name: none with only -nocondebug; else "bconsole", or the name after -condebug.
static const char *LogName() {
    int condebug = COM_ArgIndex("-condebug");
    if (!condebug)
        return COM_ArgIndex("-nocondebug") ? nullptr : "bconsole";
    if (condebug + 1 >= com_argc)
        return "bconsole";
    const char *name = com_argv[condebug + 1];
    // A following word that starts with '+' or '-' is the next switch, not a name: "-condebug
    // -game x" logs to "bconsole".
    if (name[0] == '+' || name[0] == '-' || !name[0])
        return "bconsole";
    // The file is deleted at start-up, so its name must stay inside the game folder.
    if (std::strstr(name, "..") || name[0] == '/' || name[0] == '\\')
        return "bconsole";
    return name;
}

static void SetUpLog() {
    console_record &con = console_state;
    const char *name = LogName();
    con.log_path[0] = 0;
    con.log_enabled = name != nullptr;
    if (!name)
        return;
    COM_GameDirPath(con.log_path, sizeof(con.log_path), name);
    int port_switch = COM_ArgIndex("-port");
    // The port keeps servers that share a game folder from writing one log: "srv" with "-port
    // 27001" becomes "srv_port_27001.log". A port that reads as 0 falls back to the default.
    if (port_switch || is_dedicated_server) {
        int port = console_hooks.default_port();
        if (port_switch && port_switch + 1 < com_argc) {
            int given = std::atoi(com_argv[port_switch + 1]);
            if (given)
                port = given;
        }
        char suffix[32];
        String_Format(suffix, sizeof(suffix), "_port_%d", port);
        String_Append(con.log_path, suffix, sizeof(con.log_path));
    }
    if (!String_EndsWithCaseless(con.log_path, ".log"))
        String_Append(con.log_path, ".log", sizeof(con.log_path));
    // AppendLogText opens the file for appending, so the last run's text has to go first.
    std::remove(con.log_path);
}

static int RingSize() {
    int i = COM_ArgIndex("-consize");
    if (!i || i + 1 >= com_argc)
        return CON_DEFAULT_SIZE;
    long kb = std::strtol(com_argv[i + 1], nullptr, 10);
    // 2097151 is the largest count whose product with 1024 still fits an int. Zero, or text that
    // is no number, ends at CON_MIN_SIZE.
    kb = std::min(kb, static_cast<long>(INT_MAX / 1024));  // too large a ring fails in the hunk, not in the product
    return std::max(static_cast<int>(kb) * 1024, CON_MIN_SIZE);
}

void Con_Init() {
    console_record &con = console_state;
    host_print_routine startup_print = is_dedicated_server ? Con_WriteQuietLine : Con_WriteLogLine;
    SetUpLog();
    if (!is_dedicated_server) {
        con.size = RingSize();
        con.text = static_cast<uint8_t *>(Hunk_Alloc(con.size, "context"));
        con.width = 78;
        FillRing();
        con.total_lines = con.size / con.width;
        // No line has been written yet, so the number stands on the last row and the first
        // character moves on to row 0.
        con.current_line = con.total_lines - 1;
        con.column = 0;
        con.backscroll = 0;
        con.height_fraction = 0.5f;
        Cmd_RegisterModule(Con_Init);
    }
    // Con_WriteQuietLine is gated by this flag, so it must be set before the prints below.
    con.initialized = 1;
    if (!is_dedicated_server)
        Con_WriteQuietLine("Console initialized.");

    char shown_line[sizeof(com_cmdline)];
    Cvar_MaskCommandLine(com_cmdline, shown_line, sizeof(shown_line));
    startup_print("Command line: [%s ]", shown_line);
    startup_print("Log file: %s", con.log_path[0] ? con.log_path : "(Logging disabled)");
    char date[64];
    startup_print("%s", Time_FormatLocal(date, sizeof(date), Time_WallClock()) ? date : "");
    Host_PrintVersion(startup_print);
}

// ---- Layout

void Con_FitToScreenWidth() {
    console_record &con = console_state;
    int height, console_width;
    console_hooks.screen_size(&height, &console_width);
    // Characters are 8 wide and two columns stay free: 640 gives 78.
    int width = console_width / 8 - 2;
    // A width above the ring's size would give 0 lines, and RowOf would divide by zero.
    if (width == con.width || !con.text || width < 1 || width > con.size)
        return;
    int old_width = con.width, old_total = con.total_lines;
    con.width = width;
    con.total_lines = con.size / width;

    // Rows of another width start at other offsets, so the old ring is copied out before it is
    // refilled. The copy lies above this mark and is given back once the rows are moved.
    int mark = Hunk_GetLowMark();
    auto *copy = static_cast<uint8_t *>(Hunk_Alloc(con.size, "contemp"));
    std::memcpy(copy, con.text, static_cast<size_t>(con.size));
    FillRing();
    int lines = std::min(old_total, con.total_lines), columns = std::min(old_width, width);
    for (int i = 0; i < lines; i++) {
        // Line i counts back from the newest, which goes to the last row. current_line is at least
        // old_total - 1, so the index never goes negative.
        const uint8_t *from = copy + static_cast<ptrdiff_t>((con.current_line - i) % old_total) * old_width;
        std::memcpy(con.text + static_cast<ptrdiff_t>(con.total_lines - 1 - i) * width, from,
                    static_cast<size_t>(columns));
    }
    Hunk_FreeToLowMark(mark);
    if (con.column >= width)
        con.column = 0;  // the newest line was cut: writing on past the new width would leave its row
    con.backscroll = 0;
    // The slots go by line number, and the lines are renumbered here, so the old times no longer
    // fit.
    Con_ResetNotifyTimes();
    con.current_line = con.total_lines - 1;
}

void Con_ResetNotifyTimes() {
    for (float &t : console_state.notify_times)
        t = 0;
}

const char *Con_SeparatorBar(int width) {
    static char bar[41];
    // 40 is the most the buffer holds: two end pieces, 38 middle ones and the terminator fill its
    // 41 bytes. Below 2 the bar is still its two ends. The next call overwrites the text.
    int w = std::min({width, console_state.width, 40});
    int middle = std::max(w - 2, 0);
    bar[0] = 0x1D;
    std::memset(bar + 1, 0x1E, static_cast<size_t>(middle));
    bar[middle + 1] = 0x1F;
    bar[middle + 2] = 0;
    return bar;
}

PELL_PRINTF(2, 0) static void WriteCenteredV(int width, const char *format, va_list args) {
    char text[CON_TEXT];
    // The added line end closes the last line too, so the loop, which prints only up to a '\n',
    // leaves nothing behind.
    FormatText(text, true, format, args);
    int line_width = std::min(width, console_state.width);
    for (char *line = text, *end; (end = std::strchr(line, '\n')); line = end + 1) {
        *end = 0;
        int length = static_cast<int>(end - line);
        // A line of 10 in a width of 40 gets 15 blanks; one that is too long gets none.
        int pad = length >= line_width ? 0 : (line_width - length) / 2;
        Con_WriteLine("%*s%s", pad, "", line);
    }
}

void Con_WriteCentered(int width, const char *format, ...) { PELL_FORWARD_ARGS(format, WriteCenteredV, width, format); }

// ---- Commands

void Con_Clear_f(Core_LineTokens *) {
    FillRing();
    console_state.backscroll = 0;
}

// Calls emit with each kept line of the ring, oldest first, trailing blanks removed and made
// plain: the leading lines that are wholly blank are skipped.
template <typename Emit> static void ForEachDumpLine(Emit emit) {
    const console_record &con = console_state;
    if (!con.text)
        return;
    std::string line;
    bool started = false;
    for (int n = con.current_line - con.total_lines + 1; n <= con.current_line; n++) {
        const uint8_t *row = RowOf(n);
        int length = con.width;
        while (length > 0 && row[length - 1] == CON_BLANK)
            length--;
        if (!started && length == 0)
            continue;
        started = true;
        // Works on a copy, so the ring keeps its high bits.
        line.assign(reinterpret_cast<const char *>(row), static_cast<size_t>(length));
        COM_ConsoleTextToPlain(line.data());
        emit(line);
    }
}

void Con_Condump_f(Core_LineTokens *) {
    char path[1024];
    String_Format(path, sizeof(path), "%s/%s", fs_game_folder, "condump.txt");
    FILE *file = COM_FileCreateNoLink(path, 0);  // a link there is refused, never written through
    if (!file) {
        Con_WriteLine("ERROR: couldn't open file %s.", path);
        return;
    }
    ForEachDumpLine([file](const std::string &line) {
        std::fputs(line.c_str(), file);
        std::fputc('\n', file);
    });
    COM_FileClose(file);
    ShowFile_SetRecent(path);
    Con_WriteLine("Dumped console text to %s.", path);
}

static void CopyArgument(const char *command, const char *argument) {
    if (std::strcmp(argument, "ents") == 0) {
        if (const char *entities = console_hooks.map_entities()) {
            Clipboard_SetText(entities);
            Con_WriteLine("Entities copied to the clipboard (%d bytes)", static_cast<int>(std::strlen(entities)));
        } else {
            Con_WriteLine("copy ents: Not running a server or no entities");
        }
    } else if (std::strcmp(argument, "screen") == 0) {
        console_hooks.copy_screen();
    } else if (const cvar *variable = Cvar_Lookup(argument)) {
        Clipboard_SetText(variable->text);
        Con_WriteLine("Cvar %s string copied to clipboard", argument);
    } else {
        Con_WriteLine("Usage: %s [ents | screen | <cvar name>]: copies console to clipboard", command);
        Con_WriteLine("\"copy ents\" copies map entities to clipboard.");
        Con_WriteLine("\"copy screen\" copies screen to clipboard.");
    }
}

void Con_Copy_f(Core_LineTokens *args) {
    if (args->count > 1) {
        CopyArgument(args->items[0], args->items[1]);
        return;
    }
    constexpr size_t limit = 262144;
    std::string text;
    ForEachDumpLine([&text](const std::string &line) {
        if (text.size() < limit)
            text.append(line).append("\r\n");
    });
    // The last line was added whole and may overshoot, so the text is cut to 262143 characters,
    // one below the limit.
    if (text.size() > limit - 1)
        text.resize(limit - 1);
    Clipboard_SetText(text.c_str());
    Con_WriteLine("Copied console to clipboard");
}
