// Engine foundation: the command-line arguments, kept for the whole run
#include "engine/cmdline.h"

#include <cstring>

#include "core/strings.h"

// Keeps the start-up arguments as a bounded array and as one joined text, and answers lookups in
// the array. COM_SetupArgs must run first: it fills com_cmdline, com_argc and com_argv, then uses
// COM_ArgIndex on them to settle the game kind and the dedicated-server flag. The strings are not
// copied, so the caller's arguments must outlive every later lookup.
int com_argc;
const char *com_argv[COM_MAX_ARGS + 1] = {" "};
char com_cmdline[256];

int game_kind;
int is_dedicated_server;
int cvar_renderer_kind;
int cvar_platform_flag;

static void JoinArguments(int count, const char *const *vector) {
    size_t length = 0;
    const size_t limit = sizeof(com_cmdline) - 1;
    for (int i = 0; i < count && i < COM_MAX_ARGS && length < limit; i++) {
        for (const char *c = vector[i] ? vector[i] : ""; *c && length < limit; c++)
            com_cmdline[length++] = *c;
        if (length < limit)
            com_cmdline[length++] = ' ';
    }
    while (length > 0 && com_cmdline[length - 1] == ' ')
        length--;
    com_cmdline[length] = 0;
}

void COM_SetupArgs(int count, const char *const *vector) {
    if (count < 0)
        count = 0;
    JoinArguments(count, vector);
    com_argc = count < COM_MAX_ARGS ? count : COM_MAX_ARGS;
    for (int i = 0; i < com_argc; i++)
        com_argv[i] = vector[i];
    // com_argc is at most 50 here, so the end entry fits the 51-element array.
    com_argv[com_argc] = " ";

    static constexpr struct {
        const char *name;
        int kind;
    } kinds[] = {{"-tessel", 1}, {"-vantrel", 2}, {"-ferrow", 3}, {"-osmund", 4}};
    game_kind = 0;
    // Table order decides, not the order typed: "-osmund -vantrel" gives kind 4.
    for (const auto &row : kinds)  // the last switch present in this order wins
        if (COM_ArgIndex(row.name))
            game_kind = row.kind;
    is_dedicated_server = COM_ArgIndex("-dedicated") != 0;

    cvar_renderer_kind = 0;
    cvar_platform_flag = 1;
}

int COM_ArgIndex(const char *text) {
    // Entry 0 is skipped, which leaves 0 free to mean absent.
    for (int i = 1; i < com_argc; i++)
        if (com_argv[i] && std::strcmp(com_argv[i], text) == 0)
            return i;
    return 0;
}

void COM_StripToBaseName(const char *path, char *buffer, size_t size) {
    const char *slash = std::strrchr(path, '/');
    const char *start = slash ? slash + 1 : path;
    const char *dot = std::strrchr(path, '.');
    const char *end = dot ? dot : path + std::strlen(path);
    if (end - start < 2) {
        String_Copy(buffer, "?model?", size);
        return;
    }
    if (size == 0)
        return;
    size_t length = static_cast<size_t>(end - start);
    // Cut to leave room for the terminator: "progs/box.mdl" with size 3 gives "bo".
    if (length > size - 1)
        length = size - 1;
    std::memcpy(buffer, start, length);
    buffer[length] = 0;
}
