// Game simulation: save games: the running game written to a text file and loaded back
#include "game/server/savegame.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/strings.h"
#include "core/textrules.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/common.h"
#include "engine/console.h"
#include "engine/filelists.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/openfiles.h"
#include "engine/parser.h"
#include "engine/showfile.h"
#include "game/vm/edict.h"
#include "game/vm/progs.h"
#include "game/server/server.h"
#include "game/server/spawn.h"
#include "game/server/svframe.h"
#include "game/vm/vmcommands.h"
#include "game/world/world.h"

// Writes the running game to a text file and rebuilds it from one. Saving checks that a game may
// be saved, picks one of two format versions and writes fields in a fixed order that the reader
// follows by position, without labels for most of them. Loading reads the whole file into memory,
// validates the header, spawns the named map and then overwrites the fresh server's light styles,
// globals, entities and clock. A refused header therefore stops the load before SV_SpawnServer,
// while damage found in the later blocks ends in Host_Error. Client-side work goes through
// sv_hooks, whose entries are tested for null before use.
const command_row savegame_commands[] = {
    {Host_Init, "save", Host_Save_f, "Save the game: save <savename>."},
    {Host_Init, "load", Host_Load_f, "Load a saved game: load <savename>."},
    {},
};

constexpr int STAT_TOTAL_MONSTERS = 12;
constexpr int STAT_MONSTERS = 14;
// The title fills columns 0 to 21 and the kill count starts at column 22.
constexpr int TITLE_COLUMNS = 22;
constexpr size_t SAVEGAME_MAX_FILE = 256u << 20;  // far beyond any level

// Builds a line of exactly SAVEGAME_COMMENT_LENGTH characters. A title longer than 22 characters
// is cut; with 5 of 40 killed, "kills:  5/ 40" takes the 13 columns from 22 to 34 and padding
// fills the rest.
std::string Host_SaveComment(const char *title, int killed, int total) {
    std::string comment(SAVEGAME_COMMENT_LENGTH, ' ');
    const size_t title_length = std::min(std::strlen(title), static_cast<size_t>(TITLE_COLUMNS));
    comment.replace(0, title_length, title, title_length);
    char kills[64];
    String_Format(kills, sizeof(kills), "kills:%3d/%3d", killed, total);
    // Replacing up to npos drops the old tail, so the string may now be shorter or longer than the
    // fixed length; the resize below restores it.
    comment.replace(TITLE_COLUMNS, std::string::npos, kills);
    comment.resize(SAVEGAME_COMMENT_LENGTH, ' ');
    // The loader takes the comment with a single ReadWord, so a blank or newline left inside would
    // shift every later field.
    for (char &c : comment)
        if (c == ' ' || c == '\n' || c == 0x1A)
            c = '_';
    return comment;
}

int Host_SaveNameIsSafe(const char *name) {
    return COM_FileNameRefusal(name) ? 0 : 1;
}

// The settings version is chosen for more than one slot, for progs other than progs.dat, or when
// coop or deathmatch is nonzero. Teamplay is stored in the settings line but does not select that
// version by itself.
static int SaveVersion() {
    const progs_system_globals *globals = PR_Globals();
    if (svs.slot_count > 1 || !String_EqualCaseless(progs.name, "progs.dat") || globals->coop != 0 ||
        globals->deathmatch != 0)
        return SAVEGAME_VERSION_SETTINGS;
    return SAVEGAME_VERSION;
}

static std::string NumberText(double value) {
    char text[64];
    return String_FormatFloat(text, sizeof(text), value);
}

// Produces "name value;" pairs such as "maxplayers 4;coop 1;". ApplySettings splits them at the
// semicolon and then at the first blank, so both separators belong to the format.
static std::string SettingsLine() {
    char line[256];
    String_Format(line, sizeof(line), "%s %s;%s %d;%s %s;%s %s;%s %s;", "sv_progs", progs.name, "maxplayers",
                  svs.slot_count, "coop", NumberText(PR_Globals()->coop).c_str(), "deathmatch",
                  NumberText(PR_Globals()->deathmatch).c_str(), "teamplay", NumberText(teamplay.value).c_str());
    return line;
}

// The order of these writes is the file format: Host_ReadSaveHeader, the light style loop and
// Host_ReadSaveBlocks consume the same sequence. A change here needs the matching change there.
static void WriteBody(FILE *file, int version) {
    const char *title = sv_hooks.local_level_title ? sv_hooks.local_level_title() : "";
    const int killed = sv_hooks.local_client_stat ? sv_hooks.local_client_stat(STAT_MONSTERS) : 0;
    const int total = sv_hooks.local_client_stat ? sv_hooks.local_client_stat(STAT_TOTAL_MONSTERS) : 0;
    std::fprintf(file, "%d\n", version);
    std::fprintf(file, "%s\n", Host_SaveComment(title ? title : "", killed, total).c_str());
    if (version == SAVEGAME_VERSION_SETTINGS)
        std::fprintf(file, "%s\n", SettingsLine().c_str());
    // Inactive slots are written too, because the reader expects 16 numbers for each slot: a
    // 4-slot game stores 64.
    for (int i = 0; i < svs.slot_count; i++)
        for (float parameter : svs.clients[i].spawn_parameters)
            std::fprintf(file, "%f\n", parameter);
    std::fprintf(file, "%d\n", sv.skill);
    std::fprintf(file, "%s\n", sv.name);
    std::fprintf(file, "%f\n", sv.time);
    // An empty style would leave an empty line, which ReadWord skips, and the following styles
    // would each move down one place. Writing "m" keeps one word per style.
    for (const char *style : sv.lightstyles)
        std::fprintf(file, "%s\n", style && style[0] ? style : "m");
    // Globals come first and entities follow in index order, since the reader numbers the blocks
    // by their position.
    ED_SaveGlobals(file);
    for (int i = 0; i < sv.num_edicts; i++)
        ED_SaveEdict(file, EDICT_NUM(i));
}

// Returns the path of the finished save, or null on failure. The path lives in a static buffer
// that the next call overwrites, so a caller that keeps it must copy it.
const char *Host_WriteSaveFile(const char *name, int announce) {
    static char path[1024];
    const int version = SaveVersion();
    COM_GameDirPath(path, sizeof(path), name);
    Path_EnsureExtension(path, ".sav", sizeof(path));
    if (announce)
        Con_WriteLine("Saving game to %s...", path);

    // The game goes to a new file beside the old save, which is replaced only once it is whole.
    char temporary[1040];
    String_Format(temporary, sizeof(temporary), "%s.part", path);
    File_Delete(temporary);  // left by a write that never finished
    FILE *file = COM_FileCreateNoLink(temporary, 1);
    if (!file) {
        Con_WriteLine("ERROR: couldn't open save file for writing.");
        return nullptr;
    }
    WriteBody(file, version);
    // Output is buffered, so a full disk may show up only at the flush or the close. The close has
    // its own statement so that it still runs after a failed flush, and the rename waits for both
    // to succeed.
    const bool written = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = COM_FileClose(file) == 0;
    if (!written || !closed || !File_Rename(temporary, path)) {
        File_Delete(temporary);
        Con_WriteLine("ERROR: couldn't write save file %s.", path);
        return nullptr;
    }
    Lists_RefreshSaves();
    return path;
}

void Host_Save_f(Core_LineTokens *args) {
    if (command_source == COMMAND_SOURCE_CLIENT)
        return;
    if (!sv.active) {
        Con_WriteLine("Not playing a local game.");
        return;
    }
    if (sv_hooks.local_client_in_intermission && sv_hooks.local_client_in_intermission()) {
        Con_WriteLine("Can't save in intermission.");
        return;
    }
    if (args->count != 2) {
        Con_WriteLine("save <savename> : save a game");
        return;
    }
    if (const char *refusal = COM_FileNameRefusal(args->items[1])) {
        Con_WriteLine("%s", refusal);
        return;
    }
    // One dead active player is enough to refuse the save; empty slots and clients without an
    // entity are passed over.
    for (int i = 0; i < svs.slot_count; i++) {
        const client_slot *client = &svs.clients[i];
        if (client->active && client->entity && ED_Fields(client->entity)->health <= 0) {
            Con_WriteLine("Can't savegame with a dead player");
            return;
        }
    }
    const char *path = Host_WriteSaveFile(args->items[1], 1);
    if (!path)
        return;
    ShowFile_SetRecent(path);
    Con_WriteLine("done.");
}

// ---------------------------------------------------------------------------------------------
// Reading

// A cursor over the whole file's text.
struct save_reader {
    // The cursor only moves forward, and reaching end means the text is used up; the helpers test
    // against end instead of relying on a terminator.
    const char *at;
    const char *end;
};

static bool IsBlank(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as blanks, splitting names that contain them.
    return static_cast<unsigned char>(c) <= ' ';
}

// The next blank-separated word, cut to size - 1 characters; false at the end of the text.
static bool ReadWord(save_reader &in, char *word, size_t size) {
    while (in.at < in.end && IsBlank(*in.at))
        in.at++;
    if (in.at == in.end)
        return false;
    size_t length = 0;
    while (in.at < in.end && !IsBlank(*in.at)) {
        // Characters beyond the buffer are consumed but not stored, so the next read starts after
        // the whole word: with size 4, "abcdef" yields "abc".
        if (length + 1 < size)
            word[length++] = *in.at;
        in.at++;
    }
    word[length] = 0;
    return true;
}

// Accepts a word only if all of it is a number: "12" passes, "12x" and "1e999" fail. The value may
// be overwritten even when the result is false.
static bool ReadNumber(save_reader &in, double *value) {
    char word[128];
    if (!ReadWord(in, word, sizeof(word)))
        return false;
    char *end = nullptr;
    // A successful strtod leaves errno alone, so an old ERANGE would otherwise reject a good
    // number.
    errno = 0;
    *value = std::strtod(word, &end);
    return end != word && *end == 0 && errno != ERANGE;
}

// The rest of the current line, then the whole next line cut to size - 1 characters.
static void ReadNextLine(save_reader &in, char *line, size_t size) {
    // ReadWord stops right after a word, still on that word's line; this moves past the remainder
    // before the wanted line is copied.
    while (in.at < in.end && *in.at != '\n')
        in.at++;
    if (in.at < in.end)
        in.at++;
    size_t length = 0;
    while (in.at < in.end && *in.at != '\n') {
        if (*in.at != '\r' && length + 1 < size)
            line[length++] = *in.at;
        in.at++;
    }
    line[length] = 0;
}

// Appends the file to text. False means that it could not be opened or exceeds SAVEGAME_MAX_FILE,
// and in the second case text holds a partial copy.
static bool ReadWholeFile(const char *path, std::string &text) {
    FILE *file = COM_FileOpenPlain(path, "r");
    if (!file)
        return false;
    char chunk[65536];
    size_t got;
    bool fits = true;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        if (text.size() + got > SAVEGAME_MAX_FILE) {
            fits = false;
            break;
        }
        text.append(chunk, got);
    }
    COM_FileClose(file);
    return fits;
}

static void Abandon() {
    if (sv_hooks.load_abandoned)
        sv_hooks.load_abandoned();
}

// The settings a save may carry; any other name in its settings line is passed over.
constexpr const char *kSaveSettings[] = {"sv_progs", "coop", "deathmatch", "teamplay"};

// The settings line: 1 to go on, 0 when refused. slots gets the file's slot count.
static int ApplySettings(char *line, int *slots, int *multi_player) {
    *slots = 1;
    *multi_player = 0;
    // The line is cut up in place: each semicolon becomes a terminator and next points behind it,
    // or is null for the last field, which ends the loop.
    for (char *field = line; field && *field;) {
        char *next = std::strchr(field, ';');
        if (next)
            *next++ = 0;
        if (!*field) {
            field = next;
            continue;
        }
        // A field without a blank has no value; parsing stops there, and the settings already
        // applied still count as success.
        char *blank = std::strchr(field, ' ');
        if (!blank)
            break;
        *blank = 0;
        const char *name = field, *value = blank + 1;
        field = next;
        if (String_EqualCaseless(name, "maxplayers")) {
            const int count = std::atoi(value);
            // A count of 1 or less leaves slots at 1 and multi_player at 0, the same as a save
            // without the setting.
            if (count <= 1)
                continue;
            *slots = count;
            // Several slots are accepted only when a server with exactly that many is already
            // running, because the load reuses its connected clients.
            if (sv.active && count == svs.slot_count) {
                *multi_player = 1;
                continue;
            }
            Con_WriteLine("Multi-player load requires server started with correct maxplayers and all participants "
                          "connected.");
            Con_WriteLine("1) Disconnect and set \"maxplayers %d\".", count);
            Con_WriteLine("2) Then start a map get all particpants connected.");
            Con_WriteLine("3) Then load this game!");
            return 0;
        }
        bool allowed = false;
        // Names come from the file, so the fixed list keeps a save from setting arbitrary cvars.
        // The match is case-sensitive, unlike the one for maxplayers.
        for (const char *setting : kSaveSettings)
            allowed = allowed || std::strcmp(setting, name) == 0;
        if (!allowed || (std::strcmp(name, "sv_progs") == 0 && !Host_SaveNameIsSafe(value))) {
            Con_WriteDevLine("Savegame setting %s passed over", name);
            continue;
        }
        Cvar_Set(name, value);
    }
    return 1;
}

// The entity blocks that follow the light styles: the globals, then entities 0, 1, 2, ...
int Host_ReadSaveBlocks(const char *at, const char *end, const char *path) {
    save_reader in{at, end};
    int entities = -1;
    std::string block;
    while (in.at < in.end) {
        // A block runs up to and including the next closing brace, or to a zero byte or the end of
        // the text.
        const char *stop = in.at;
        while (stop < in.end && *stop != '}' && *stop != 0)
            stop++;
        if (stop < in.end)
            stop++;
        if (stop - in.at > SAVEGAME_BLOCK_LIMIT - 1)
            Host_Error("Loadgame buffer overflow (%s)", path);
        block.assign(in.at, stop);
        in.at = stop;
        // Text with no token left, such as the newline after the last block, ends the loop
        // normally.
        const char *text = COM_TakeToken(block.c_str());
        if (!text)
            break;
        if (std::strcmp(parse_token, "{") != 0)
            Host_Error("First token isn't a brace (%s)", path);
        if (entities < 0) {
            ED_ParseGlobals(text);
            entities = 0;
            continue;
        }
        // Checked before EDICT_NUM so that a file with too many blocks cannot index past the
        // server's entities.
        if (entities >= sv.max_edicts)
            Host_Error("Savegame %s holds more than %d entities", path, sv.max_edicts);
        edict *entity = EDICT_NUM(entities);
        // SV_SpawnServer has already populated the map, so earlier values are cleared before the
        // saved fields are parsed into the same entity.
        ED_ClearFields(entity);
        int had_angle = 0;
        ED_ParseEdict(text, entity, &had_angle);
        // Free entities keep their index, so that later numbers still match, but stay out of the
        // area links.
        if (!entity->free)
            SV_AreaLinkEdict(entity, 0);
        entities++;
    }
    // Entity 0 and one entity per player slot must exist: with 4 players at least 5 blocks are
    // needed after the globals.
    if (entities < svs.max_players + 1)
        Host_Error("Savegame %s holds no entities for its players", path);
    return entities;
}

// Fills header and moves *at to the first light style, but only on success; on a refusal it prints
// the reason, returns 0 and leaves *at unchanged.
int Host_ReadSaveHeader(const char **at, const char *end, const char *path, save_header *header) {
    save_reader in{*at, end};
    double number = 0;
    // Converting a double outside the int range is undefined, so such values, like unreadable
    // ones, become -1, which the version test then refuses.
    if (!ReadNumber(in, &number) || number < -2147483648.0 || number > 2147483647.0)
        number = -1;
    header->version = static_cast<int>(number);
    if (header->version != SAVEGAME_VERSION && header->version != SAVEGAME_VERSION_SETTINGS) {
        Con_WriteLine("Savegame is version %d, not %d", header->version, SAVEGAME_VERSION);
        return 0;
    }
    char word[1024];
    ReadWord(in, word, sizeof(word));  // the comment
    header->slots = 1;
    header->multi_player = 0;
    if (header->version == SAVEGAME_VERSION_SETTINGS) {
        char line[256];
        // The settings line contains blanks, so it is taken as a line and not as a word.
        ReadNextLine(in, line, sizeof(line));
        if (!ApplySettings(line, &header->slots, &header->multi_player))
            return 0;
    }
    // Every slot's spawn parameters are stored; a file of another slot count does not line up.
    if (header->slots != svs.slot_count) {
        Con_WriteLine("Savegame %s is for %d player slots, this server has %d.", path, header->slots,
                      svs.slot_count);
        return 0;
    }
    // The slot count has just been matched against the server's, so the file cannot dictate the
    // size of this allocation.
    header->parameters.assign(static_cast<size_t>(header->slots) * 16, 0);
    bool good = true;
    for (float &parameter : header->parameters) {
        // After the first failure nothing more is read; the remaining entries repeat the last
        // number, which does not matter because the header is then refused.
        good = good && ReadNumber(in, &number);
        parameter = static_cast<float>(number);
    }
    // The bounds keep the later conversion to int in range, and a NaN fails these comparisons too.
    good = good && ReadNumber(in, &header->skill) && header->skill > -1 && header->skill < 100;
    // The map name goes on to SV_SpawnServer, so it has to pass the same file name check as a
    // save's name.
    good = good && ReadWord(in, header->map, sizeof(header->map)) && Host_SaveNameIsSafe(header->map);
    good = good && ReadNumber(in, &header->time) && header->time >= 0 && header->time < 1e9;
    if (!good) {
        Con_WriteLine("Savegame %s is damaged.", path);
        return 0;
    }
    *at = in.at;
    return 1;
}

// Returns 1 when the game is loaded and 0 after a refusal or a failed map spawn, each of which
// also calls Abandon. The file and its header are checked before load_begin and the spawn.
int Host_LoadSaveFile(const char *name) {
    char path[1024];
    COM_GameDirPath(path, sizeof(path), name);
    Path_AddExtensionIfNone(path, ".sav", sizeof(path));
    Con_WriteLine("Loading game from %s...", path);
    std::string text;
    if (!ReadWholeFile(path, text)) {
        Con_WriteLine("ERROR: couldn't open load file for reading.");
        Abandon();
        return 0;
    }
    // These pointers refer into text, which must stay alive and unmodified until
    // Host_ReadSaveBlocks has finished.
    const char *at = text.data(), *end = text.data() + text.size();
    save_header header;
    if (!Host_ReadSaveHeader(&at, end, path, &header)) {
        Abandon();
        return 0;
    }
    const int slots = header.slots, multi_player = header.multi_player;
    const std::vector<float> &parameters = header.parameters;
    const double skill_value = header.skill, time = header.time;
    const char *map = header.map;
    char word[1024];
    save_reader in{at, end};

    if (sv_hooks.load_begin)
        sv_hooks.load_begin();
    for (int i = 0; i < slots; i++)
        std::memcpy(svs.clients[i].spawn_parameters, &parameters[static_cast<size_t>(i) * 16], 16 * sizeof(float));
    // Adding 0.1 before truncation absorbs small rounding errors in a stored fraction: 1.95 gives
    // 2, while 2 stays 2.
    const int skill_level = static_cast<int>(skill_value + 0.1);
    Cvar_SetDirectNumber(&skill, static_cast<float>(skill_level));
    if (!multi_player && sv_hooks.load_leave_client)
        sv_hooks.load_leave_client();

    host_loading_game = 1;
    SV_SpawnServer(map);
    // SV_SpawnServer's outcome is read from sv.active; the loading flag is dropped before giving
    // up so that it does not outlive the failed load.
    if (!sv.active) {
        host_loading_game = 0;
        Con_WriteLine("Couldn't load map");
        Abandon();
        return 0;
    }
    // Set after the spawn, so the saved skill and the paused state are what the new server ends up
    // with.
    sv.skill = skill_level;
    sv.paused = 1;
    sv.load_game = 1;

    for (const char *&style : sv.lightstyles) {
        if (!ReadWord(in, word, sizeof(word)))
            Host_Error("Savegame %s ends in its light styles", path);
        const size_t size = std::strlen(word) + 1;
        // The word buffer is reused for each style and ends with this function, so the server gets
        // its own hunk copy, terminator included.
        char *copy = static_cast<char *>(Hunk_Alloc(static_cast<int>(size), "lightstyles"));
        std::memcpy(copy, word, size);
        style = copy;
    }
    // The saved count replaces the one from the fresh spawn, so entities beyond the save's last
    // block no longer count as in use.
    sv.num_edicts = Host_ReadSaveBlocks(in.at, in.end, path);
    sv.time = time;
    // Counted from the restored clock: a save made at 300 seconds allows the next autosave at 420.
    sv.next_autosave = time + 120;
    // The participants are already connected here, so the local connection below is not needed.
    if (multi_player)
        return 1;

    // Slot 0 is filled a second time, so the local client connects with the saved parameters
    // whatever happened to them since the first copy.
    std::memcpy(svs.clients[0].spawn_parameters, parameters.data(), 16 * sizeof(float));
    if (is_dedicated_server)
        return 1;
    host_loading_game = 1;
    if (sv_hooks.load_connect_local)
        sv_hooks.load_connect_local();
    host_loading_game = 0;
    return 1;
}

// Unlike saving, loading needs no active server, because Host_LoadSaveFile spawns one.
void Host_Load_f(Core_LineTokens *args) {
    if (command_source == COMMAND_SOURCE_CLIENT)
        return;
    if (args->count != 2) {
        Con_WriteLine("load <savename> : load a game");
        return;
    }
    if (const char *refusal = COM_FileNameRefusal(args->items[1])) {
        Con_WriteLine("%s", refusal);
        return;
    }
    Host_LoadSaveFile(args->items[1]);
}
