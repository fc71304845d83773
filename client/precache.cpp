// Client and user interface: the server information message, precaching and the map download
#include "client/precache.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/download.h"
#include "client/client.h"
#include "client/connect.h"
#include "client/entities.h"
#include "client/extensions.h"
#include "client/keys.h"
#include "client/locations.h"
#include "client/screen.h"
#include "client/view.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/window.h"
#include "engine/console.h"
#include "engine/common.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/sys.h"
#include "game/models/model.h"
#include "game/server/protocol.h"
#include "game/server/server.h"
#include "net/net.h"
#include "render/rmain.h"
#include "sound/sound.h"

// Sets the client up for a new level from the server information message, fetching missing files
// over HTTP where the settings allow it. CL_ParseServerSetup reads the fields and both name lists
// first, then loads models and sounds, and last reads the map's own keys and locations. A file
// that fails to load goes to CL_HttpDownloadFile, which checks the name, builds the address and
// writes a temporary file that gets its real name only on success. DownloadProgress keeps the game
// running meanwhile and passes on cancellation through cls.download.
cvar hn_download_http = Cvar_Make(CL_Init, "hn_download_http", "1", 0, "Download missing maps.");
cvar hn_download_http_locs = Cvar_Make(CL_Init, "hn_download_http_locs", "1", CVAR_ARCHIVE,
                                       "Also download location files.");
// Empty: a download site is something the user chooses, not something built in.
cvar hn_download_http_url = Cvar_Make(CL_Init, "hn_download_http_url", "", 0,
                                      "Download site: host and optional path, without scheme.");

// The archive layer's entry, seen through the client's hook so that tests can stand in for it.
static int (*entry_progress)(int bytes);
// These values carry the current download's state to EntryProgress, whose callback arguments do
// not include them. There is one set, so only one download can run at a time.
static unsigned entry_size;
static int *entry_total;

// Refreshes the total on each call, since the size is known only once the transfer has begun.
// Sizes above 0x7FFFFFFF are held at that value, as a plain cast to int could turn them negative.
static int EntryProgress(int, unsigned, unsigned after) {
    *entry_total = entry_size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(entry_size);
    return entry_progress(after > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(after));
}

int CL_DownloadThroughEntry(const char *user_agent, const char *url, const char *path, int (*progress)(int),
                                int *total_size, int *status) {
    entry_progress = progress;
    entry_total = total_size;
    entry_size = 0;
    unsigned result_status = 0;
    const int done = Download_ToFile(user_agent, url, path, EntryProgress, nullptr, &entry_size, &result_status);
    *total_size = entry_size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(entry_size);
    *status = static_cast<int>(result_status);
    return done;
}

Precache_Hooks precache_hooks = {CL_DownloadThroughEntry};

static char precache_names[CL_MAX_PRECACHE][64];

// Accepts relative paths with forward slashes only: an empty name, a leading slash, a colon, a
// backslash or a part that is exactly ".." is refused. "maps/../x" fails, while "maps/a..b" passes
// because its part is longer than two characters. It is used for each name the server lists,
// whether or not a download follows.
int CL_ServerNameIsSafe(const char *name) {
    if (!name[0] || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':') || std::strchr(name, '\\'))
        return 0;
    for (const char *part = name; *part;) {
        const char *end = std::strchr(part, '/');
        const size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return 0;
        part += length;
        if (*part)
            part++;
    }
    return 1;
}

static bool HasSuffix(const char *name, const char *suffix) {
    const size_t n = std::strlen(name), s = std::strlen(suffix);
    // The name must be longer than the suffix, which also keeps the subtraction from going below
    // zero.
    return n > s && std::strcmp(name + n - s, suffix) == 0;
}

static bool HasPrefix(const char *name, const char *prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Stricter than CL_ServerNameIsSafe, because the name becomes a path that is written to. It allows
// few characters, no ".." anywhere, and only fixed pairs of folder and extension.
int CL_DownloadNameAllowed(const char *name) {
    if (!name[0] || std::strstr(name, ".."))
        return 0;
    for (const char *c = name; *c; c++) {
        const bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                           *c == '_' || *c == '.' || *c == '/' || *c == '-';
        if (!plain)
            return 0;
    }
    static constexpr struct {
        const char *folder, *suffix;
    } kinds[] = {
        {"maps/", ".bsp"}, {"progs/", ".mdl"}, {"progs/", ".spr"}, {"sound/", ".wav"}, {"locs/", ".loc"},
    };
    // The length test demands a real name between folder and extension: "maps/.bsp" has 9
    // characters, equal to 5 + 4, and is refused, while "maps/a.bsp" has 10 and passes.
    for (const auto &kind : kinds)
        if (HasPrefix(name, kind.folder) && HasSuffix(name, kind.suffix) &&
            std::strlen(name) > std::strlen(kind.folder) + std::strlen(kind.suffix))
            return 1;
    return 0;
}

int CL_BuildDownloadUrl(char *url, size_t size, const char *site, const char *name) {
    // A line break in either part could end the request line early and add lines of its own, so it
    // is refused. An empty site means that no download site has been chosen.
    if (std::strpbrk(site, "\r\n") || std::strpbrk(name, "\r\n") || !site[0])
        return 0;
    std::string text = "http://";
    text += site;
    if (text.back() != '/')
        text += '/';
    static constexpr char hex[] = "0123456789ABCDEF";
    // Bytes are taken as unsigned, so that the shift gives a table index from 0 to 15 for
    // characters above 127 too. A space, 0x20, becomes "%20".
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; c++) {
        const bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ||
                           *c == '_' || *c == '.' || *c == '/' || *c == '-' || *c == '~';
        if (plain) {
            text += static_cast<char>(*c);
        } else {
            text += '%';
            text += hex[*c >> 4];
            text += hex[*c & 15];
        }
    }
    // Reaching size is already too long, as the closing zero needs a place. A long address is
    // refused rather than cut, since a cut one would name another file.
    if (text.size() >= size || text.size() > 1023)
        return 0;
    std::memcpy(url, text.c_str(), text.size() + 1);
    return 1;
}

static double last_progress_frame;  // real time of the last host frame the download ran

// Keeps the game alive while a download blocks the frame: redraws, sends keep-alives and runs host
// frames, in which the client neither reads nor sends (see CL_ReadFromServer): the download runs
// inside the parser, which must not be entered again.
static int DownloadProgress(int bytes) {
    cl_download_progress &download = cls.download;
    // Until the total is known it is zero or below, and the bar stays at 0 instead of dividing by
    // it.
    float fraction = download.total_size > 0 ? static_cast<float>(bytes) / static_cast<float>(download.total_size) : 0;
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    // Redraws only after progress of more than half a percent, so a fast transfer does not spend
    // its time drawing.
    if (fraction - download.fraction > 0.005f) {
        download.fraction = fraction;
        System_ProcessEvents();
        SCR_RefreshScreen();
        if (key_last_pressed == K_ESCAPE) {
            download.cancelled = 1;
            return 1;
        }
    }
    if (!sv.active && !cls.demo_playback)
        CL_KeepaliveMessage();
    // The host frame gets the real time since the previous one, so the game clock keeps pace
    // however unevenly the data arrives.
    const double now = Time_Seconds();
    Host_RunFrame(now - last_progress_frame);
    last_progress_frame = now;
    return download.abort_by_disconnect || download.cancelled;
}

int CL_HttpDownloadFile(const char *name) {
    // Nothing is fetched for a demo or a local server, nor without a site.
    if (cls.demo_playback || sv.active || hn_download_http.value == 0 || !hn_download_http_url.text[0])
        return 0;
    const int peer = cls.connection ? NET_GetPeerMod(cls.connection) : 0;
    if (peer >= 30 && peer <= 34)
        return 0;
    if (!CL_DownloadNameAllowed(name)) {
        Con_WriteLine("HTTP download refused: \"%s\"", name);
        return 0;
    }
    char url[1024];
    if (!CL_BuildDownloadUrl(url, sizeof(url), hn_download_http_url.text, name)) {
        Con_WriteLine("HTTP download refused: \"%s\"", name);
        return 0;
    }
    char temporary[1024], final_path[1024];
    String_Format(temporary, sizeof(temporary), "%s/%s.tmp", fs_game_folder, name);
    String_Format(final_path, sizeof(final_path), "%s/%s", fs_game_folder, name);
    Con_WriteLine("HTTP downloading: %s (%s)", name, hn_download_http_url.text);
    // Host frames run during a download, so a second request could arrive while the first is under
    // way. The name in cls.download marks that one is active.
    if (cls.download.name[0])
        Host_Error("Already downloading: %s", cls.download.name);
    if (!precache_hooks.download_to_file) {
        Con_WriteLine("download not available");
        return 0;
    }
    Folder_CreateParents(temporary);  // maps/ or sound/x/ may not exist yet in the game folder
    cls.download = cl_download_progress{};
    cls.download.total_size = -1;
    String_Copy(cls.download.name, name, sizeof(cls.download.name));
    SCR_ResumeUpdates();
    last_progress_frame = Time_Seconds();
    key_last_pressed = 0;  // only an Escape pressed during the download cancels it
    char agent[256];
    CL_VersionText(agent, sizeof(agent));
    int status = -1;
    int succeeded = 0;
    // One retry: a dropped connection is worth a second attempt, a refusal is not made better by more.
    for (int attempt = 0; attempt < 2 && !succeeded; attempt++) {
        succeeded = precache_hooks.download_to_file(agent, url, temporary, DownloadProgress,
                                                     &cls.download.total_size, &status);
        // A cancelled or disconnected download must not use its second attempt.
        if (cls.download.abort_by_disconnect || cls.download.cancelled)
            break;
    }
    if (!sv.active && !cls.demo_playback && cls.connection)
        CL_KeepaliveMessage();
    // The record is cleared before the disconnect below, so the flag and the total are saved
    // first. An empty name then lets the next download start.
    const int aborted = cls.download.abort_by_disconnect;
    const int total = cls.download.total_size;
    cls.download = cl_download_progress{};
    int result = 0;
    // A transfer that reports success but a total of zero counts as failed, so no empty file takes
    // the real name.
    if (succeeded && total != 0) {
        File_Rename(temporary, final_path);
        Con_WriteLine("HTTP download success: \"%s\"", name);
        result = 1;
    } else {
        File_Delete(temporary);
        Con_WriteLine("HTTP download failed (%d): \"%s\"", status, name);
    }
    if (aborted) {
        CL_Disconnect_f(nullptr);
        Con_WriteLine("HTTP download abort");
    }
    return result;
}

void CL_LoadLocations() {
    const char *missing = Location_LoadForMap();
    if (!missing || hn_download_http_locs.value == 0)
        return;
    char name[64];
    // The name is copied because it belongs to the location code, while the download runs host
    // frames before it is used again.
    String_Copy(name, missing, sizeof(name));
    if (CL_HttpDownloadFile(name))
        Location_LoadForMap();
}

// Reads names until an empty one into precache_names; the count includes the unused entry 0.
static int ReadPrecacheNames(const char *too_many, const char *kind) {
    // Numbering starts at 1, so an index of 0 in later messages can mean nothing. An empty list
    // returns 1, and the loops over the entries then do no work.
    int count = 1;
    for (;;) {
        const char *name = MSG_GetString();
        if (!name[0])
            break;
        // Tested before the name is stored, so the last entry written is CL_MAX_PRECACHE - 1.
        if (count == CL_MAX_PRECACHE)
            Host_Error("%s", too_many);
        if (!CL_ServerNameIsSafe(name))
            Host_Error("CL_ParseServerSetup: bad %s name \"%s\"", kind, name);
        String_Copy(precache_names[count], name, sizeof(precache_names[count]));
        count++;
        if (message_reader.bad_read)
            Host_Error("CL_ParseServerMessage: Bad server message");
    }
    if (count >= 256)
        Con_WriteVerboseWarning("%d %ss exceeds standard limit of %d.", count, kind, 256);
    return count;
}

client_world_key_record cl_world_keys;

static void ReadNumberKey(const char *entities, const char *key, world_key_number *out) {
    const char *text = COM_WorldspawnValue(entities, key);
    *out = {};
    if (!text)
        return;
    // Parsed as a double and limited to 1e30, which a float can hold, so the cast below cannot
    // overflow. A key that is absent or refused leaves the record zeroed, and its first field, 1,
    // marks a number that was found.
    const double value = std::strtod(text, nullptr);
    if (!std::isfinite(value) || std::fabs(value) > 1e30)
        return;  // text from the map: nothing the report could show as a number
    *out = {1, static_cast<float>(value)};
}

void CL_ReadWorldKeys(const char *entities) {
    client_world_key_record &keys = cl_world_keys;
    // Cleared before the null test, so a level without entity text does not keep the keys of the
    // one before.
    keys = {};
    water_vis_state = {};  // decided anew for each level
    if (!entities)
        return;
    if (const char *sky = COM_WorldspawnValue(entities, "sky"))
        String_Copy(keys.sky, sky, sizeof(keys.sky));
    if (const char *fog = COM_WorldspawnValue(entities, "fog"))
        String_Copy(keys.fog, fog, sizeof(keys.fog));
    ReadNumberKey(entities, "skyfog", &keys.skyfog);
    ReadNumberKey(entities, "lavaalpha", &keys.lava);
    ReadNumberKey(entities, "slimealpha", &keys.slime);
    ReadNumberKey(entities, "wateralpha", &keys.water);
    ReadNumberKey(entities, "sound_clipdistance", &keys.sound_clip);
}

void CL_ParseServerSetup() {
    Con_WriteDevLine("Serverinfo packet received.");
    const int protocol = MSG_GetLong();
    if (protocol != PROTOCOL_BASE && protocol != PROTOCOL_EXTENDED && protocol != PROTOCOL_ROTATING &&
        protocol != 10002) {
        Con_WriteNewLine();
        Host_Error("Server returned version %d, not %d, %d, %d or %d", protocol, PROTOCOL_BASE, PROTOCOL_EXTENDED,
                   PROTOCOL_ROTATING, 10002);
    }
    // The old state goes before any field is stored; clearing later would lose what this message
    // has set.
    CL_ClearState(protocol);
    const int maxclients = MSG_GetByte();
    if (maxclients < 1 || maxclients > CL_MAX_SCOREBOARD)
        Host_Error("Bad maxclients (%u) from server", static_cast<unsigned>(maxclients));
    cl.maxclients = maxclients;
    cl.scores = static_cast<score_slot *>(Hunk_Alloc(maxclients * static_cast<int>(sizeof(score_slot)), "scores"));
    cl.client_game_type = MSG_GetByte();
    String_Copy(cl.level_title, MSG_GetString(), sizeof(cl.level_title));

    Con_WriteNewLine();
    Con_WriteLine("%s", Con_SeparatorBar(40));
    Con_WriteLine("%c%s", 2, cl.level_title);
    Con_WriteLine("Using protocol %d", protocol);

    const int model_count = ReadPrecacheNames("Server sent too many model precaches", "model");
    // The cached models of the new level are marked before any loading starts, so that loading one
    // does not push out another that is needed.
    for (int i = 1; i < model_count; i++)
        Mod_RefreshByName(precache_names[i]);
    static char model_names[CL_MAX_PRECACHE][64];
    // Both lists are read into precache_names, so the model names are saved before the sound list
    // overwrites them.
    std::memcpy(model_names, precache_names, sizeof(model_names));
    const int sound_count = ReadPrecacheNames("Server sent too many sound precaches", "sound");

    if (model_count > 1) {
        const char *base = std::strrchr(model_names[1], '/');
        // Entry 1 is the map itself: "maps/e1m1.bsp" gives "e1m1".
        String_Copy(cl.model_name, base ? base + 1 : model_names[1], sizeof(cl.model_name));
        if (char *dot = std::strrchr(cl.model_name, '.'))
            *dot = 0;
    }
    for (int i = 1; i < model_count; i++) {
        COM_WarnUppercaseName(model_names[i]);
        cl.model_precache[i] = Mod_LoadByName(model_names[i], 0);
        // A name that starts with '*' is a part of the map already loaded and has no file of its
        // own to fetch.
        if (!cl.model_precache[i] && model_names[i][0] != '*' && CL_HttpDownloadFile(model_names[i]))
            cl.model_precache[i] = Mod_LoadByName(model_names[i], 0);  // once: a bad download is not retried
        if (!cl.model_precache[i]) {
            Con_WriteLine("Model %s not found", model_names[i]);
            // A missing model ends the setup here: no sounds are loaded and cl.world_model is not
            // set.
            return;
        }
        if (!sv.active && !cls.demo_playback)
            CL_KeepaliveMessage();
    }
    S_OnPrecacheStart();
    for (int i = 1; i < sound_count; i++) {
        int success = 1;
        cl.sound_precache[i] = S_PrepareSound(precache_names[i], &success);
        char path[80];
        String_Format(path, sizeof(path), "sound/%s", precache_names[i]);
        // A failed sound is not fatal, unlike a model. Its record already exists, so after a
        // download it is loaded in place and the pointer in the table stays valid.
        if (!success && cl.sound_precache[i] && CL_HttpDownloadFile(path))
            S_TryLoadSound(cl.sound_precache[i]);
        COM_WarnUppercaseName(precache_names[i]);
        if (!sv.active && !cls.demo_playback)
            CL_KeepaliveMessage();
    }
    S_OnPrecacheEnd();
    // Without any model in the list this is null, which the call for the world keys below allows
    // for.
    cl.world_model = cl.model_precache[1];
    CL_EntityNum(0)->model = cl.world_model;
    CL_ReadWorldKeys(cl.world_model ? cl.world_model->entities : nullptr);
    CL_LoadLocations();
    if (client_hooks.prepare_new_map)
        client_hooks.prepare_new_map();
    V_OnNewMap();
    Hunk_Check();
    cl_limits = client_limit_counts{};
}
