// Sound and music: sound effects, channels and spatialisation
#pragma once

#include "engine/cache.h"

struct command_row;
struct cvar;
struct model;

inline constexpr int MAX_SFX = 1024;
inline constexpr int SFX_NAME_CHARS = 64;
inline constexpr int MAX_CHANNELS = 1024;
inline constexpr int NUM_AMBIENTS = 4;            // channels 0..3
inline constexpr int MAX_DYNAMIC_CHANNELS = 128;  // channels 4..131; the static ones follow
inline constexpr int FIRST_STATIC_CHANNEL = NUM_AMBIENTS + MAX_DYNAMIC_CHANNELS;

// One known sound: a name below "sound/" and its samples in the data cache.
struct sfx_t {
    char name[SFX_NAME_CHARS];
    cache_handle cache;
};

struct channel_slot {
    sfx_t *sound;  // null when free
    int left_volume, right_volume;
    int end;       // paint time at which the sound ends
    int position;  // sample index into the sound
    int entity;
    int entity_channel;
    float origin[3];
    float distance_multiplier;
    int master_volume;  // 0..255 for dynamic sounds
};

// Everything here changes only under the audio lock (sound/audio.h).
extern channel_slot channels[MAX_CHANNELS];
extern int total_channels;
extern sfx_t *known_sfx;  // the hunk block "sfx_t"
extern int known_sfx_count;

struct sound_listener_state {
    float origin[3], forward[3], right[3], up[3];
};
extern sound_listener_state listener;

extern int sound_started;      // an output exists
extern int sound_initialized;  // the table of known sounds exists
extern int sound_simulated;    // -simsound: an output record without a device
extern double sound_frame_seconds;  // set by the host every due frame

// What the sound module needs of the client, set by the client at start-up. Until then no entity
// is the view's and no map is entered.
struct Sound_Hooks {
    int (*view_entity)();
    model *(*signed_on_world)();   // the world model once fully signed on, else null
    float (*clip_distance)();      // the map's sound clip distance
};
extern Sound_Hooks sound_hooks;

extern cvar s_volume;  // "volume"
extern cvar snd_mixahead;
extern cvar sndspeed, bgmvolume, precache, nosound, ambient_level, ambient_fade, snd_show, snd_noextraupdate;
extern cvar *const sound_cvars[];
extern const command_row sound_commands[];

void S_Init();
void S_Startup();
void S_Shutdown();
sfx_t *S_FindName(const char *name);  // null, with its line, for a name that cannot be kept
void *S_KeepSoundCached(const char *name);
sfx_t *S_PrepareSound(const char *name, int *success);
int S_TryLoadSound(sfx_t *sound);
void S_EmitSound(int entity, int entity_channel, sfx_t *sound, const float origin[3], float volume, float attenuation);
void S_StopEntityChannel(int entity, int entity_channel);
void S_StopAllChannels(int silence);
void S_ResetChannels(int silence);
void S_SilenceOutput();
void S_SpawnStaticSound(sfx_t *sound, const float origin[3], float volume, float attenuation);
void S_Frame(const float origin[3], const float forward[3], const float right[3], const float up[3]);
void S_MixBetweenFrames();
void S_LocalSound(const char *name);
void S_HoldMixing();
void S_ReleaseMixing();
void S_OnPrecacheStart();
void S_OnPrecacheEnd();
const char *S_NextCachedSound();
void S_SetSoundMark();
void S_ReleaseSoundsAboveMark();
void S_DisableAmbient();
void S_EnableAmbient();
// Forgets everything for a restart of memory: the output closes and the known sounds, which lie
// in the hunk about to be replaced, are dropped.
void S_ForgetAll();
