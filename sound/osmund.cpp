// Sound and music: the Osmund modification's music modules
#include "sound/osmund.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/console.h"
#include "engine/cmdline.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/sys.h"
#include "sound/sound.h"

const char *osm_library_name = "libfmod-3.73.so";
int osm_fmod_loaded;
int osm_mod_playing;

static int start_mark;
static void *library;
static void *song;
static float applied_volume, applied_bgmvolume;

// The library's entry points, each found by name.
static struct {
    signed char (*init)(int, int, unsigned);
    signed char (*set_buffer_size)(int);
    int (*get_mixer)();
    signed char (*set_mixer)(int);
    int (*get_error)();
    void (*close)();
    void *(*load_song_ex)(const char *, int, int, unsigned, const int *, int);
    signed char (*free_song)(void *);
    signed char (*play_song)(void *);
    signed char (*set_paused)(void *, signed char);
    signed char (*set_master_volume)(void *, int);
} fmod;

struct entry_row {
    const char *name;
    void **slot;
};
static const entry_row kEntries[] = {
    {"FSOUND_Init", reinterpret_cast<void **>(&fmod.init)},
    {"FSOUND_SetBufferSize", reinterpret_cast<void **>(&fmod.set_buffer_size)},
    {"FSOUND_GetMixer", reinterpret_cast<void **>(&fmod.get_mixer)},
    {"FSOUND_SetMixer", reinterpret_cast<void **>(&fmod.set_mixer)},
    {"FSOUND_GetError", reinterpret_cast<void **>(&fmod.get_error)},
    {"FSOUND_Close", reinterpret_cast<void **>(&fmod.close)},
    {"FMUSIC_LoadSongEx", reinterpret_cast<void **>(&fmod.load_song_ex)},
    {"FMUSIC_FreeSong", reinterpret_cast<void **>(&fmod.free_song)},
    {"FMUSIC_PlaySong", reinterpret_cast<void **>(&fmod.play_song)},
    {"FMUSIC_SetPaused", reinterpret_cast<void **>(&fmod.set_paused)},
    {"FMUSIC_SetMasterVolume", reinterpret_cast<void **>(&fmod.set_master_volume)},
};

constexpr const char *kErrorTexts[] = {
    "No errors",
    "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
    "This command failed because FSOUND_Init was not called",
    "Error initializing output device.",
    "The output device is already in use and cannot be reused.",
    "Playing the sound failed.",
    "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
    "Error setting cooperative level for hardware.",
    "Error creating hardware sound buffer.",
    "File not found",
    "Unknown file format",
    "Error loading file",
    "Not enough memory ",
    "The version number of this file format is not supported",
    "An invalid parameter was passed to this function",
    "Tried to use an EAX command on a non EAX enabled channel or output.",
    "Failed to allocate a new channel",
    "Recording not supported on this device",
    "Required Mediaplayer codec is not installed",
};

static cvar osm_settings[20] = {
    Cvar_Make(nullptr, "osmx00", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx01", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx02", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx03", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx04", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx05", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx06", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx07", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx08", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx09", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx10", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx11", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx12", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx13", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx14", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx15", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx16", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx17", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx18", "0", 0, "Osmund internal use."),
    Cvar_Make(nullptr, "osmx19", "0", 0, "Osmund internal use.")};

const char *Osm_ErrorText(int number) {
    if (number < 0 || number >= static_cast<int>(std::size(kErrorTexts)))
        return "Unknown error";
    return kErrorTexts[number];
}

static const char *LastError() {
    return Osm_ErrorText(fmod.get_error());
}

static void LoadLibrary() {
    library = dlopen(osm_library_name, RTLD_NOW);
    if (!library) {
        Con_WriteWarning("FMOD module not found ( osmund/fmod.dll )");
        return;
    }
    bool all = true;
    for (const entry_row &row : kEntries) {
        *row.slot = dlsym(library, row.name);
        all = all && *row.slot;
    }
    if (!all) {
        Con_WriteWarning("FMOD module not initialized");
        dlclose(library);
        library = nullptr;
        fmod = {};
        return;
    }
    osm_fmod_loaded = 1;
    Con_WriteLine("FMOD module initialized");
}

void Osm_Init() {
    if (game_kind != 4)
        return;
    if (osm_active) {
        Con_WriteWarning("Recursive Osmund Init!");
        return;
    }
    osm_active = 1;
    start_mark = Hunk_GetLowMark();
    Cmd_RegisterModule(Osm_Init);
    for (cvar &setting : osm_settings)
        Cvar_RegisterVariable(&setting);
    if (!COM_FileInPath("maps/osm1m4.bsp"))
        System_Error("You must specify the Osmund game directory in -game!");
    LoadLibrary();
    if (osm_fmod_loaded && !fmod.init(11025, 32, 0))
        Con_WriteLine("%s", LastError());
    Hunk_Alloc(0, "-OSM_HUNKLEVEL-");
    host_hunk_level = Hunk_GetLowMark();
}

void Osm_FreeMod() {
    if (osm_mod_playing && osm_fmod_loaded)
        fmod.free_song(song);
    song = nullptr;
    osm_mod_playing = 0;
}

void Osm_Shutdown() {
    if (!osm_active)
        return;
    Cmd_UnregisterModule(Osm_Init);
    for (cvar &setting : osm_settings) {
        Cvar_UnregisterVariable(&setting);
        // Back to the static record, so that the next start-up begins afresh even over new memory.
        Z_Free(const_cast<char *>(setting.default_text));
        setting = Cvar_Make(nullptr, setting.name, "0", 0, "Osmund internal use.");
    }
    if (osm_fmod_loaded) {
        Osm_FreeMod();  // a song left playing would outlive the library it belongs to
        fmod.close();
    }
    if (library)
        dlclose(library);
    library = nullptr;
    fmod = {};
    osm_fmod_loaded = 0;
    Con_WriteLine("FMOD Shutdown.");
    osm_active = 0;
    host_hunk_level = start_mark;
}

int Osm_VolumeFor(float volume, float bgmvolume) {
    return std::clamp(static_cast<int>(volume * bgmvolume * 255), 0, 256);
}

void Osm_UpdateModVolume(int force) {
    if (!osm_mod_playing || !osm_fmod_loaded)
        return;
    if (!force && s_volume.value == applied_volume && bgmvolume.value == applied_bgmvolume)
        return;
    const int v = Osm_VolumeFor(s_volume.value, bgmvolume.value);
    Con_WriteDevNotice("FMOD volume changed to %d", v);
    fmod.set_paused(song, 1);
    fmod.set_master_volume(song, v);
    fmod.set_paused(song, 0);
    applied_volume = s_volume.value;
    applied_bgmvolume = bgmvolume.value;
}

void Osm_PauseMod() {
    if (osm_mod_playing && osm_fmod_loaded)
        fmod.set_paused(song, 1);
}

void Osm_ResumeMod() {
    if (osm_mod_playing && osm_fmod_loaded)
        fmod.set_paused(song, 0);
}

static void PlayMod_f(Core_LineTokens *args) {
    if (!osm_fmod_loaded)
        return;
    Osm_FreeMod();
    const char *name = args->items[1];
    if (std::strlen(name) < 3) {
        Con_WriteLine("Usage: %s <filename.ext>", name);
        return;
    }
    const int mark = Hunk_GetLowMark();
    const void *data = COM_LoadToHunk(name);
    if (!data) {
        Con_WriteLine("ERROR: Couldn't open %s", name);
        return;
    }
    song = fmod.load_song_ex(static_cast<const char *>(data), 0, fs_found_size, 0x8000, nullptr, 0);
    Hunk_FreeToLowMark(mark);
    if (!song) {
        Con_WriteLine("%s", LastError());
        return;
    }
    osm_mod_playing = 1;
    Osm_UpdateModVolume(1);
    fmod.play_song(song);
}

static void StopMod_f(Core_LineTokens *) {
    Osm_FreeMod();
}

const command_row osmund_commands[] = {
    {Osm_Init, "playmod", PlayMod_f, "Osmund play music command."},
    {Osm_Init, "stopmod", StopMod_f, "Osmund stop playing music command."},
    {},
};
