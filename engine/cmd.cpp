// Engine foundation: command buffer, commands, aliases and module registration
#include "engine/cmd.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>

#include "core/appfolders.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/strings.h"
#include "engine/cache.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/lineedit.h"
#include "engine/memory.h"
#include "engine/openfiles.h"
#include "engine/sys.h"

static int NotConnected(Core_LineTokens *) {
    return 0;
}
static void NoHelp() {}

// Both pointers are filled, because Cmd_RelayToServer calls through the record without testing for
// null. A replacement record needs the same.
const Cmd_Hooks cmd_default_hooks = {.relay_to_server = NotConnected, .open_help = NoHelp};
Cmd_Hooks cmd_hooks = cmd_default_hooks;

// Without the program's list, the engine's own modules' commands.
constexpr const command_row *engine_command_tables[] = {
    cmd_commands, cvar_commands, com_commands, con_commands, host_commands, memory_commands, nullptr,
};
const command_row *const *command_tables = engine_command_tables;
int osm_active;

// Pending text is the bytes from cbuf_start up to current_size. Text is appended at the end, while
// scripts and alias values go in just before cbuf_start.
sizebuf command_buffer;
int command_wait;
int command_source = COMMAND_SOURCE_LOCAL;
int command_from_server;
command_node *command_list;
alias_entry *alias_list;

// While the buffer runs, the lines already taken lie before this offset; outside a run it is 0.
static int cbuf_start;
// A chain is the text that alias expansions (or nested scripts) put in front, up to the text
// that was pending behind it when the first of them ran. A line belongs to a chain when more
// than the chain's tail was pending as the buffer took it.
static int cbuf_line_pending = -1;  // pending bytes, the line included, as the line was taken; -1 outside a run
static int alias_expansions;        // in the current chain
static int alias_chain_tail = -1;   // pending bytes behind the chain; -1 when none runs
// Entries below exec_depth are in use. Each tail counts bytes from the end of the buffer, so
// taking lines or compacting leaves it valid, and only appended text has to adjust it.
static int exec_tails[EXEC_DEPTH_LIMIT];  // one chain per script being run, outermost first
static char exec_names[EXEC_DEPTH_LIMIT][64];  // the script of each chain
static int exec_depth;

// Drops the pending text in front of the last tail bytes; the lines queued behind still run.
static void Cbuf_DropFront(int tail) {
    // With current_size 100 and a tail of 30, the start moves to 70 whatever it was before, and
    // the bytes in front are skipped without being touched.
    cbuf_start = command_buffer.current_size - tail;
    if (cbuf_start == command_buffer.current_size)
        command_buffer.current_size = cbuf_start = 0;
}

static int Cbuf_Pending() {
    return command_buffer.current_size - cbuf_start;
}

// Moves the pending text to the start of the buffer.
static void Cbuf_Compact() {
    if (cbuf_start == 0)
        return;
    int pending = Cbuf_Pending();
    // The old and new places can overlap, hence memmove. Tails stay correct since they count
    // pending bytes and not offsets.
    std::memmove(command_buffer.data, command_buffer.data + cbuf_start, static_cast<size_t>(pending));
    command_buffer.current_size = pending;
    cbuf_start = 0;
}

void Cbuf_Init() {
    SZ_Create(&command_buffer, COMMAND_BUFFER_SIZE);
    command_buffer.allow_overflow = 0;
    cbuf_start = 0;
}

// Adds the text whole or not at all. The caller gets no result, so one that must know compares
// Cbuf_Pending before and after, as Cbuf_AddServerText does.
void Cbuf_AddText(const char *text) {
    size_t length = std::strlen(text);
    if (length + static_cast<size_t>(Cbuf_Pending()) >= static_cast<size_t>(command_buffer.maximum_size)) {
        Con_WriteLine("Cbuf_AddText: overflow");
        return;
    }
    // The pending text leaves room, but lines already taken may still occupy the front. With start
    // 200000, current size 262000 and 1000 new bytes, 263000 passes the limit of 262144;
    // compacting leaves 62000 pending, and the append ends at 63000.
    if (static_cast<size_t>(command_buffer.current_size) + length >= static_cast<size_t>(command_buffer.maximum_size))
        Cbuf_Compact();
    SZ_Append(&command_buffer, text, static_cast<int>(length));
    // appended text lies behind every chain
    if (alias_chain_tail >= 0)
        alias_chain_tail += static_cast<int>(length);
    // Without this, appended text would count as part of the running scripts. If a tail of 50
    // grows to 70 with 20 new bytes, a line taken with 70 bytes pending is still seen as lying
    // behind the script.
    for (int i = 0; i < exec_depth; i++)
        exec_tails[i] += static_cast<int>(length);
}

void Cbuf_AddFormattedLine(const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(line, sizeof(line) - 1, format, args);  // leaves room for the newline
    va_end(args);
    String_Append(line, "\n", sizeof(line));
    Cbuf_AddText(line);
}

void Cbuf_AddLine(const char *text) {
    // The text is passed as an argument and not as the format, so percent signs in it stay plain
    // characters.
    Cbuf_AddFormattedLine("%s", text);
}

// Puts the text and a newline in front of the pending text, so it runs next. Callers whose text
// may not fit go through Cbuf_PrependIfRoom, because running out of room here is fatal.
void Cbuf_PrependLine(const char *text) {
    size_t length = std::strlen(text);
    if (length >= static_cast<size_t>(command_buffer.maximum_size)) {
        Con_WriteLine("Cbuf_AddText: overflow");
        length = 0;  // only the newline goes in front
    }
    int need = static_cast<int>(length) + 1;
    int pending = Cbuf_Pending();
    if (need > command_buffer.maximum_size - pending) {
        Cbuf_Compact();
        SZ_GetSpace(&command_buffer, need);  // stops the program: the saved text no longer fits
        return;
    }
    // The gap left by lines already taken is too small, so the pending text moves back. With start
    // 4 and need 10, it is compacted to offset 0 and then shifted to offset 10.
    if (cbuf_start < need) {
        Cbuf_Compact();
        std::memmove(command_buffer.data + need, command_buffer.data, static_cast<size_t>(pending));
        command_buffer.current_size = pending + need;
    } else {
        // The gap is large enough and the pending text stays where it is: with start 50 and need
        // 10, the new text begins at 40. This overwrites lines already taken, which Cbuf_Run has
        // copied out.
        cbuf_start -= need;
    }
    std::memcpy(command_buffer.data + cbuf_start, text, length);
    command_buffer.data[cbuf_start + static_cast<int>(length)] = '\n';
}

// Takes one line at a time until the buffer is empty or a wait ends the run. The chain state
// starts fresh here, so an alias that repeats itself across a wait does not add up to the
// expansion limit.
void Cbuf_Run() {
    alias_expansions = 0;
    alias_chain_tail = -1;
    exec_depth = 0;
    while (Cbuf_Pending() > 0) {
        const char *text = reinterpret_cast<const char *>(command_buffer.data) + cbuf_start;
        int size = Cbuf_Pending();
        int quotes = 0;
        int end = 0;
        for (; end < size; end++) {
            char c = text[end];
            if (c == '"')
                quotes++;
            // A semicolon splits only outside quotes, that is after an even number of them; a
            // newline splits even inside an open quote. So bind x "a;b";echo hi gives two lines,
            // the first being bind x "a;b".
            if (c == '\n' || (c == ';' && !(quotes & 1)))
                break;
        }
        // Counted before the start moves on, so the line itself is included. That makes the last
        // line of a script or alias value still compare greater than the tail behind it.
        cbuf_line_pending = size;
        char line[1024];
        // A line is cut to 1023 bytes. The start still moves past its full length, so the
        // remainder is skipped and does not run as a line of its own.
        int copied = end < static_cast<int>(sizeof(line)) - 1 ? end : static_cast<int>(sizeof(line)) - 1;
        std::memcpy(line, text, static_cast<size_t>(copied));
        line[copied] = 0;

        // The line is consumed before it runs, so text that its command prepends lands directly in
        // front of the next line. The extra byte is the separator, which the last line may lack.
        cbuf_start += end < size ? end + 1 : size;
        if (cbuf_start == command_buffer.current_size)
            command_buffer.current_size = cbuf_start = 0;

        Cmd_RunLine(line, COMMAND_SOURCE_LOCAL);
        cbuf_line_pending = -1;
        // Tested after the line has run, so the line that asked for the wait is complete and the
        // rest stays pending for the next call.
        if (command_wait) {
            command_wait = 0;
            break;
        }
    }
    Cbuf_Compact();
}

void Cbuf_AddServerText(const char *text, int *marked) {
    std::string clean;
    for (const char *c = text; *c; c++)
        if (*c != 5 && *c != 6)
            clean += *c;
    // Text made up of nothing but marker bytes adds nothing, not even the opening mark.
    if (clean.empty())
        return;
    if (!*marked) {
        int before = Cbuf_Pending();
        // The leading newline ends an unfinished line that may be pending. Cmd_RunLine recognizes
        // the mark only when it is a whole line by itself.
        Cbuf_AddFormattedLine("\n%c", 5);
        if (Cbuf_Pending() == before)
            return;  // without its mark the text must not run
        *marked = 1;
    }
    Cbuf_AddText(clean.c_str());
}

void Cbuf_EndServerText(int *marked) {
    if (!*marked)
        return;
    // Server text may lack a final newline; the leading one here keeps the closing mark from
    // joining its last line.
    Cbuf_AddFormattedLine("\n%c", 6);
    *marked = 0;
}

// Commands

void Cmd_AddCommand(const char *name, command_handler handler, const char *description) {
    // Nodes are low-hunk blocks that the list points to directly. Releasing the hunk to a mark set
    // below a late node would leave the list pointing at freed memory.
    if (host_initialized && !osm_active)
        System_Error("Cmd_AddCommand after host_initialized");
    // Cmd_RunLine looks for commands before variables, so a command of the same name would hide
    // the variable from the console.
    if (Cvar_Lookup(name)) {
        Con_WriteQuietLine("Cmd_AddCommand: %s already defined as a var", name);
        return;
    }
    if (Cmd_IsCommand(name)) {
        Con_WriteLine("Cmd_AddCommand: %s already defined", name);
        return;
    }
    auto *node = static_cast<command_node *>(Hunk_Alloc(sizeof(command_node), "cmd"));
    node->name = name;
    node->handler = handler;
    node->description = description;
    // Walks the links and not the nodes, so inserting at the head needs no special case.
    // Cmd_CompleteName and cmdlist rely on the sorted order.
    command_node **link = &command_list;
    while (*link && std::strcmp((*link)->name, name) < 0)
        link = &(*link)->next;
    node->next = *link;
    *link = node;
}

// Picks the rows whose owner is this very function pointer, in whichever table they stand, and
// then registers the variables of the same owner.
void Cmd_RegisterModule(module_init owner) {
    for (const command_row *const *table = command_tables; *table; table++)
        for (const command_row *row = *table; row->owner; row++)
            if (row->owner == owner)
                Cmd_AddCommand(row->name, row->handler, row->description);
    Cvar_RegisterOwned(owner);
}

static int Cmd_Unlink(const char *name) {
    for (command_node **link = &command_list; *link; link = &(*link)->next)
        if (std::strcmp((*link)->name, name) == 0) {
            *link = (*link)->next;  // the node stays on the hunk
            return 1;
        }
    return 0;
}

void Cmd_RemoveCommand(const char *name) {
    if (!Cmd_Unlink(name))
        Con_WriteLine("Couldn't remove command %s", name);
}

// Takes out the commands alone; the variables that Cmd_RegisterModule registered are not touched
// here.
void Cmd_UnregisterModule(module_init owner) {
    for (const command_row *const *table = command_tables; *table; table++)
        for (const command_row *row = *table; row->owner; row++)
            if (row->owner == owner)
                Cmd_RemoveCommand(row->name);
}

int Cmd_IsCommand(const char *name) {
    for (command_node *node = command_list; node; node = node->next)
        if (std::strcmp(node->name, name) == 0)
            return 1;
    return 0;
}

// Returns the first match, which is the lowest in byte order because the list is sorted: of
// unalias and unaliasall, "una" gives unalias. Case matters here, unlike when a line is run. The
// result is the node's own name and not a copy.
const char *Cmd_CompleteName(const char *text) {
    size_t length = std::strlen(text);
    if (!length)
        return nullptr;
    for (command_node *node = command_list; node; node = node->next)
        if (std::strncmp(node->name, text, length) == 0)
            return node->name;
    return nullptr;
}

command_node *Cmd_FindCaseless(const char *name) {
    for (command_node *node = command_list; node; node = node->next)
        if (String_EqualCaseless(node->name, name))
            return node;
    return nullptr;
}

// Aliases are defined by exact name but found here without regard to case. If two names differ
// only in case, the one created later wins, since new entries go to the front.
alias_entry *Cmd_FindAliasCaseless(const char *name) {
    for (alias_entry *alias = alias_list; alias; alias = alias->next)
        if (String_EqualCaseless(alias->name, name))
            return alias;
    return nullptr;
}

// Puts the text in front only when the pending text still fits behind it; the text may come
// from a server (an alias it defined, a script it asked for), so a full buffer must not stop the
// program the way Cbuf_PrependLine does.
static int Cbuf_PrependIfRoom(const char *text) {
    // The extra byte is the newline that Cbuf_PrependLine adds. Text that passes this test cannot
    // reach the branch there that stops the program.
    size_t room = static_cast<size_t>(command_buffer.maximum_size - Cbuf_Pending());
    if (std::strlen(text) + 1 > room) {
        Con_WriteLine("Cbuf_AddText: overflow");
        return 0;
    }
    Cbuf_PrependLine(text);
    return 1;
}

static void Cmd_DropAliasChain() {
    Cbuf_DropFront(alias_chain_tail);
    alias_chain_tail = -1;
}

// A runaway alias (one that expands itself without a wait, or floods the buffer) is stopped once
// its chain reaches the limit or its text no longer fits in front.
static void Cmd_ExpandAlias(const alias_entry *alias) {
    if (alias_chain_tail < 0 || cbuf_line_pending <= alias_chain_tail) {
        alias_chain_tail = Cbuf_Pending();
        alias_expansions = 0;
    }
    // Expansion 10000 still runs; the next one drops what is left of the chain, while the text
    // behind it goes on.
    if (++alias_expansions > ALIAS_EXPANSION_LIMIT) {
        Con_WriteLine("Alias \"%s\" expanded more than %d times in one frame; stopped", alias->name,
                      ALIAS_EXPANSION_LIMIT);
        Cmd_DropAliasChain();
        return;
    }
    if (!Cbuf_PrependIfRoom(alias->value))
        Cmd_DropAliasChain();
}

// Lets unique_ptr release the tokens on every return path. Handlers borrow the tokens and must not
// keep them after returning.
struct LineTokensFree {
    void operator()(Core_LineTokens *tokens) const { Core_FreeLineTokens(tokens); }
};

// The order of the lookups is the precedence: a command hides an alias of the same name, and an
// alias hides a variable. The marker lines are tested first, before the line is split into words.
void Cmd_RunLine(const char *line, int source) {
    command_source = source;
    if (line[0] == 5 && !line[1]) {
        command_from_server = 1;
        return;
    }
    if (line[0] == 6 && !line[1]) {
        command_from_server = 0;
        return;
    }
    std::unique_ptr<Core_LineTokens, LineTokensFree> args(Core_TokenizeLine(line, 0));
    if (!args->count)
        return;
    const char *name = args->items[0];
    if (command_node *node = Cmd_FindCaseless(name)) {
        node->handler(args.get());
        return;
    }
    if (alias_entry *alias = Cmd_FindAliasCaseless(name)) {
        Cmd_ExpandAlias(alias);
        return;
    }
    if (cvar *variable = Cvar_Lookup(name)) {
        Cvar_RunAsCommand(command_from_server, variable, args.get());
        return;
    }
    Con_WriteLine("Unknown command \"%s\"", name);
}

int Cmd_RunCommandOnly(const char *line, int source) {
    std::unique_ptr<Core_LineTokens, LineTokensFree> args(Core_TokenizeLine(line, 0));
    command_node *node = args->count ? Cmd_FindCaseless(args->items[0]) : nullptr;
    if (!node)
        return 0;
    // Set only once a command has been found, so a call that returns 0 leaves the source as it
    // was.
    command_source = source;
    node->handler(args.get());
    command_source = COMMAND_SOURCE_LOCAL;
    return 1;
}

void Cmd_RelayToServer(Core_LineTokens *args) {
    if (!cmd_hooks.relay_to_server(args))
        Con_WriteLine("Can't \"%s\", not connected", args->items[0]);
}

// Aliases

static void Cmd_FreeAlias(alias_entry *alias) {
    Z_Free(alias->value);
    Z_Free(alias);
}

void Cmd_RemoveServerAliases() {
    alias_entry **link = &alias_list;
    while (*link) {
        alias_entry *alias = *link;
        // After a removal the link already holds the next entry, so it advances only past an entry
        // that stays.
        if (alias->from_server) {
            *link = alias->next;
            Cmd_FreeAlias(alias);
        } else {
            link = &alias->next;
        }
    }
}

// With no argument it lists the aliases, with a name it shows that one, and with more words it
// defines one. Stored values end with a newline, so the printing formats add none.
static void Cmd_Alias_f(Core_LineTokens *args) {
    if (args->count == 1) {
        if (!alias_list) {
            Con_WriteQuietLine("no alias commands found");
            return;
        }
        int count = 0;
        char shown[1024];
        for (alias_entry *alias = alias_list; alias; alias = alias->next, count++)
            Con_WriteQuiet(" %s %s: %s", alias->from_server ? "*" : " ", alias->name,
                           Cvar_MaskCommandText(alias->value, shown, sizeof(shown)));
        Con_WriteQuietLine("%d alias command(s)", count);
        return;
    }
    const char *name = args->items[1];
    if (args->count == 2) {
        char shown[1024];
        for (alias_entry *alias = alias_list; alias; alias = alias->next)
            if (std::strcmp(alias->name, name) == 0)
                Con_Write("   %s: %s", alias->name, Cvar_MaskCommandText(alias->value, shown, sizeof(shown)));
        return;
    }
    if (std::strlen(name) >= ALIAS_NAME_CHARS) {
        Con_WriteLine("Alias name is too long");
        return;
    }
    char value[1024];
    value[0] = 0;
    size_t length = 0;
    for (int i = 2; i < args->count; i++) {
        if (i > 2)
            length = String_Append(value, " ", sizeof(value));
        length = String_Append(value, args->items[i], sizeof(value));
    }
    length = String_Append(value, "\n", sizeof(value));
    // The newline is counted too, so 1022 characters of text is the most that fits. A longer value
    // still defines the alias, but as a bare newline that does nothing.
    if (length >= sizeof(value)) {
        Con_WriteLine("alias value too long!");
        String_Copy(value, "\n", sizeof(value));
    }

    alias_entry *alias = alias_list;
    while (alias && std::strcmp(alias->name, name) != 0)
        alias = alias->next;
    // A redefinition keeps the entry and its place in the list. An alias may redefine itself while
    // running, because its expansion was copied into the command buffer and no longer needs the
    // old value.
    if (alias) {
        Z_Free(alias->value);
    } else {
        alias = static_cast<alias_entry *>(Z_Malloc(sizeof(alias_entry)));
        alias->next = alias_list;
        alias_list = alias;
    }
    String_Copy(alias->name, name, sizeof(alias->name));
    // Follows the latest definition, so redefining a server's alias from local text keeps it from
    // being removed by Cmd_RemoveServerAliases.
    alias->from_server = command_from_server;
    alias->value = Z_CopyString(value);
}

static void Cmd_Unalias_f(Core_LineTokens *args) {
    if (args->count != 2) {
        Con_WriteLine("unalias <name> : delete alias");
        return;
    }
    for (alias_entry **link = &alias_list; *link; link = &(*link)->next)
        if (std::strcmp((*link)->name, args->items[1]) == 0) {
            alias_entry *alias = *link;
            *link = alias->next;
            // The link found may lie inside the entry before this one, but the walk's next step
            // would start from changed links, so the search ends at the first match.
            Cmd_FreeAlias(alias);
            return;
        }
    Con_WriteLine("No alias named %s", args->items[1]);
}

static void Cmd_UnaliasAll_f(Core_LineTokens *) {
    while (alias_entry *alias = alias_list) {
        alias_list = alias->next;
        Cmd_FreeAlias(alias);
    }
}

// The other commands of the module

static void Cmd_CmdList_f(Core_LineTokens *args) {
    const char *prefix = args->count > 1 ? args->items[1] : nullptr;
    size_t length = prefix ? std::strlen(prefix) : 0;
    int count = 0;
    for (command_node *node = command_list; node; node = node->next)
        if (!prefix || std::strncmp(node->name, prefix, length) == 0) {
            Con_WriteQuietLine("   %s", node->name);
            count++;
        }
    Con_WriteQuiet("%d commands", count);
    if (prefix)
        Con_WriteQuiet(" beginning with \"%s\"", prefix);
    Con_WriteQuietNewLine();
}

static void Cmd_Echo_f(Core_LineTokens *args) {
    for (int i = 1; i < args->count; i++)
        Con_Write("%s ", args->items[i]);
    Con_WriteNewLine();
}

// The "+" groups of the command line, as one line of commands separated by ';'.
static void Cmd_StuffCmds_f(Core_LineTokens *) {
    const cvar *command_line = Cvar_Lookup("cmdline");
    const char *text = command_line ? command_line->text : "";
    char line[264];
    size_t length = 0;
    bool copying = false;
    for (const char *c = text; *c; c++) {
        // The character before the plus, normally a space, becomes the separator. From "prog +map
        // e1m1 +skill 2" the first group is collected as "map e1m1 ", its last space turns into
        // ';', and the result is "map e1m1; skill 2".
        if (*c == '+') {
            copying = true;
            if (length > 0) {
                line[length - 1] = ';';
                if (length < sizeof(line) - 1)
                    line[length++] = ' ';
            }
        } else if (*c == '-' && (c == text || c[-1] == ' ')) {
            copying = false;
        } else if (copying && length < sizeof(line) - 1) {
            line[length++] = *c;
        }
    }
    line[length] = 0;
    // Goes in front, so these commands run before the rest of the script that called stuffcmds.
    Cbuf_PrependLine(line);
}

// Run after the stock default.cfg of the base game (1914 bytes, in its first pak).
constexpr char default_cfg_key_lines[] =
    "unalias zoom_in\n"
    "unalias zoom_out\n"
    "alias +quickgrenade \"-attack;wait;impulse 6;wait;+attack\"\n"
    "alias -quickgrenade \"-attack;wait;bestweapon 7 8 5 3 4 2 1\"\n"
    "bind ALT +strafe\n"
    "unbind ,\n"
    "unbind .\n"
    "unbind DEL\n"
    "bind PGDN +lookdown\n"
    "bind PGUP +lookup\n"
    "unbind z\n"
    "bind w +forward\n"
    "bind a +moveleft\n"
    "bind s +back\n"
    "bind d +moveright\n"
    "unbind c\n"
    "bind q +moveup\n"
    "bind e +movedown\n"
    "bind [ \"impulse 10\"\n"
    "bind ] \"impulse 12\"\n"
    "bind MWHEELUP \"impulse 10\"\n"
    "bind MWHEELDOWN \"impulse 12\"\n"
    "bind . +mlook\n"
    "bind , +klook\n"
    "bind MOUSE3 +zoom_key\n"
    "unbind F11\n"
    "unbind \\\n"
    "unbind /\n"
    "unbind INS";

// The quotes keep the whole definition one line in the buffer. When the alias runs, its three
// waits spread the four steps over four runs of the buffer.
constexpr char zoom_in_alias[] =
    "alias +zoom_key \"valsave fov 1;valsave sensitivity 2;valsave r_viewmodel_fov 3;r_viewmodel_fov 0;"
    "mul fov 0.7;mul sensitivity 0.5;wait;mul fov 0.7;mul sensitivity 0.5;wait;mul fov 0.7;mul sensitivity 0.5;"
    "wait;mul fov 0.7;mul sensitivity 0.5; fov 10\"";
// Loads from the same slots 1, 2 and 3 that the zoom-in alias saved to, so the two definitions
// have to change together.
constexpr char zoom_out_alias[] =
    "alias -zoom_key \"mul sensitivity 1.43;mul fov 1.43;wait;mul sensitivity 1.43;mul fov 1.43;wait;"
    "mul sensitivity 1.43;mul fov 1.43;wait;mul sensitivity 1.43;mul fov 1.43;valload fov 1;"
    "valload sensitivity 2;valload r_viewmodel_fov 3\"";

// Whether a config.cfg begins with the line that this program's writer puts first.
static bool Cmd_WrittenByThisProgram(const char *text) {
    size_t length = std::strlen(core_app_name);
    if (std::strncmp(text, "// ", 3) != 0 || std::strncmp(text + 3, core_app_name, length) != 0)
        return false;
    // The name must end its line, so a longer name that merely begins the same way does not match.
    // At worst this reads the terminator, since everything before it has matched.
    char after = text[3 + length];
    return after == '\n' || after == '\r' || after == 0;
}

static void Cmd_Exec_f(Core_LineTokens *args) {
    if (args->count != 2) {
        Con_WriteLine("exec <filename> : execute a script file");
        return;
    }
    const char *name = args->items[1];
    // Taken before the load, so releasing to it drops the file and whatever else the load put on
    // the low hunk.
    int mark = Hunk_GetLowMark();
    const char *text = static_cast<const char *>(COM_LoadToHunk(name));
    if (!text) {
        Con_WriteLine("couldn't exec %s", name);
        return;
    }
    // These globals describe the file found last, so they are copied before anything else can look
    // up a file.
    int size = fs_found_size;
    int origin = fs_found_origin;
    // Each prepend goes in front of the one before, so the run order is the reverse: the script,
    // the key lines, zoom-in, then zoom-out. They are added before the tail is recorded and so
    // count as text behind the script.
    if (!is_dedicated_server && String_EqualCaseless(name, "default.cfg")) {
        Cbuf_PrependIfRoom(zoom_out_alias);
        Cbuf_PrependIfRoom(zoom_in_alias);
        if (origin == 2 && size == 1914)
            Cbuf_PrependIfRoom(default_cfg_key_lines);
    }
    unsigned char *user_copy = nullptr;
    // A config.cfg without this program's first line is set aside, and the one in the caches
    // folder for the current game directory is run instead. If there is none, nothing runs.
    if (String_EqualCaseless(name, "config.cfg") && !Cmd_WrittenByThisProgram(text)) {
        char path[1024];
        String_Format(path, sizeof(path), "%s/%s/%s", Folder_GetCaches(), COM_GameDirName(), "config.cfg");
        size_t count = 0;
        user_copy = File_ReadAll(path, &count);
        Hunk_FreeToLowMark(mark);
        if (!user_copy) {
            Con_WriteLine("couldn't exec %s", name);
            return;
        }
        text = reinterpret_cast<const char *>(user_copy);
    }
    // A script that runs itself again, directly or through others, stops at a fixed depth.
    while (exec_depth > 0 && cbuf_line_pending <= exec_tails[exec_depth - 1])
        exec_depth--;
    // Scripts that have finished were popped just above, so this counts those whose text is still
    // being run.
    if (exec_depth == EXEC_DEPTH_LIMIT) {
        Con_WriteLine("exec %s: scripts nested more than %d deep; the rest of this chain is dropped", name,
                      EXEC_DEPTH_LIMIT);
        // The runaway chain starts at the first run of the script that came round again; what the
        // scripts around it queued behind it (a command line, an outer script's rest) still runs.
        int first = EXEC_DEPTH_LIMIT - 1;
        // If start.cfg runs loop.cfg and that runs itself, the names are start, loop, loop and so
        // on. The match is at index 1, so the pending text is cut back to the rest of start.cfg
        // and the depth becomes 1.
        for (int i = 0; i < EXEC_DEPTH_LIMIT; i++)
            if (String_EqualCaseless(exec_names[i], name)) {
                first = i;
                break;
            }
        Cbuf_DropFront(exec_tails[first]);
        exec_depth = first;
        Core_Free(user_copy);
        Hunk_FreeToLowMark(mark);
        return;
    }
    String_Copy(exec_names[exec_depth], name, sizeof(exec_names[exec_depth]));
    // Recorded before the script goes in: with 40 bytes pending now, its lines are those taken
    // with more than 40 pending. If the script then does not fit, the next exec pops this entry,
    // as its line is taken with no more than the tail pending.
    exec_tails[exec_depth++] = Cbuf_Pending();
    Con_WriteQuietLine("execing %s", name);
    if (!Cbuf_PrependIfRoom(text))
        Con_WriteLine("exec %s: the script does not fit in the command buffer; dropped", name);
    // The buffer holds its own copy of the script by now, so both sources can go.
    Core_Free(user_copy);
    Hunk_FreeToLowMark(mark);
}

static void Cmd_Wait_f(Core_LineTokens *) {
    // Just a flag: Cbuf_Run sees it once this line returns, clears it and ends the run.
    command_wait = 1;
}

void Cmd_NoOp_f(Core_LineTokens *) {}

// Row order does not matter, since Cmd_AddCommand sorts by name. The empty last row has a null
// owner, which ends the loops that walk the table.
const command_row cmd_commands[] = {
    {Cmd_Init, "alias", Cmd_Alias_f, "Used to create a reference to a command or list of commands."},
    {Cmd_Init, "cmd", Cmd_RelayToServer, "Send a command directly to the server."},
    {Cmd_Init, "cmdlist", Cmd_CmdList_f, "List commands."},
    {Cmd_Init, "echo", Cmd_Echo_f, "Print text on the console."},
    {Cmd_Init, "exec", Cmd_Exec_f, "Execute a console script file."},
    {Cmd_Init, "files", COM_Files_f, "List open files."},
    {Cmd_Init, "stuffcmds", Cmd_StuffCmds_f,
     "Part of brint.rc.  Used to execute all command line commands that start with +."},
    {Cmd_Init, "unalias", Cmd_Unalias_f, "Remove an alias."},
    {Cmd_Init, "unaliasall", Cmd_UnaliasAll_f, "Remove all aliases."},
    {Cmd_Init, "wait", Cmd_Wait_f, "Stop the processing of commands for one game frame."},
    {},
};

void Cmd_ForgetAll() {
    command_list = nullptr;
    alias_list = nullptr;
    // With a maximum size of zero, Cbuf_AddText refuses any text until Cbuf_Init has created the
    // buffer again.
    command_buffer = {};
    cbuf_start = 0;
    alias_chain_tail = -1;
    exec_depth = 0;
    command_wait = command_from_server = 0;
}

void Cmd_Init() {
    // The lists must be empty before the first registration, because Cmd_AddCommand searches the
    // list for duplicates and links new nodes into it.
    command_list = nullptr;
    alias_list = nullptr;
    Cmd_RegisterModule(Cmd_Init);
    // Memory starts before the command lists exist; its commands join them here.
    Cmd_RegisterModule(Memory_Init);
    Cmd_RegisterModule(Cache_Init);
}
