// Sound and music: sound effects, channels and spatialisation
#include "sound/sound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/linetokens.h"
#include "core/strings.h"
#include "core/vecmath.h"
#include "engine/cmd.h"
#include "engine/cmdline.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/mathlib.h"
#include "engine/memory.h"
#include "game/models/brushmodel.h"
#include "game/models/model.h"
#include "sound/audio.h"
#include "sound/mixer.h"
#include "sound/osmund.h"
#include "sound/wav.h"

channel_slot channels[MAX_CHANNELS];
int total_channels;
sfx_t *known_sfx;
int known_sfx_count;
sound_listener_state listener;

int sound_started;
int sound_initialized;
int sound_simulated;
double sound_frame_seconds;

static int sound_hold;
static int ambient_switch = 1;
static sfx_t *ambient_sfx[NUM_AMBIENTS];
static int play_entity = 345;     // entity numbers of the play and playvol commands
static int playvol_entity = 543;
static int sfx_mark;              // the known sounds kept over a disconnect (Osmund support)
static int next_cached_index;     // S_NextCachedSound's place

static int NoViewEntity() {
    return 0;
}
static model *NoWorld() {
    return nullptr;
}
static float DefaultClipDistance() {
    return 1000;
}
constexpr Sound_Hooks sound_default_hooks = {NoViewEntity, NoWorld, DefaultClipDistance};
Sound_Hooks sound_hooks = sound_default_hooks;

static void SndSpeedChanged(cvar *) {
    if (!sound_initialized)
        return;  // start-up sets it before the device opens
    Con_WriteLine("sndspeed changed. takes effect on engine restart.");
    Con_WriteLine("values: 11025, 22050, 44100");
}

cvar sndspeed = Cvar_Make(S_Init, "sndspeed", "11025", CVAR_ARCHIVE,
                          "Output rate: 11025, 22050 or 44100; read at start-up.", SndSpeedChanged);
// The audio thread reads the output volume, never the setting itself.
static void VolumeChanged(cvar *) {
    sound_lock lock;
    S_UpdateOutputVolume();
}

cvar s_volume = Cvar_Make(S_Init, "volume", "0.7", CVAR_ARCHIVE, "Sound effect volume.", VolumeChanged);
cvar bgmvolume = Cvar_Make(S_Init, "bgmvolume", "1", CVAR_ARCHIVE, "Music volume.");
cvar precache = Cvar_Make(S_Init, "precache", "1", 0, "Load the samples as soon as a sound is named.");
cvar nosound = Cvar_Make(S_Init, "nosound", "0", 0, "Start no sounds.");
cvar ambient_level = Cvar_Make(S_Init, "ambient_level", "0.3", CVAR_OVERRIDABLE,
                               "Scale of the ambient sound levels of the view's leaf.");
cvar ambient_fade = Cvar_Make(S_Init, "ambient_fade", "100", 0, "Ambient volume change per second.");
cvar snd_show = Cvar_Make(S_Init, "snd_show", "0", 0, "Print the number of audible channels every frame.");
cvar snd_noextraupdate = Cvar_Make(S_Init, "snd_noextraupdate", "0", 0, "No mixing between frames.");
cvar snd_mixahead = Cvar_Make(S_Init, "_snd_mixahead", "0.1", CVAR_ARCHIVE, "Seconds mixed ahead of the device.");

cvar *const sound_cvars[] = {
    &sndspeed, &s_volume, &bgmvolume, &precache, &nosound, &ambient_level, &ambient_fade, &snd_show,
    &snd_noextraupdate, &snd_mixahead, nullptr,
};

// ---------------------------------------------------------------------------------------------
// Start-up and shut-down

static bool IsOutputRate(int rate) {
    return rate == 11025 || rate == 22050 || rate == 44100;
}

void S_Startup() {
    if (!sound_initialized)
        return;
    if (sound_simulated) {
        auto *record = static_cast<audio_shm *>(Hunk_Alloc(sizeof(audio_shm), "shm"));
        record->buffer = static_cast<uint8_t *>(Hunk_Alloc(65536, "shmbuf"));
        record->channels = 2;
        record->samples = 32768;
        record->submission_chunk = 1;
        record->sample_position = 0;
        record->sample_bits = 16;
        record->speed = sound_sample_rate;
        shm = record;
        sound_started = 1;
    } else {
        sound_started = SNDDMA_Init();
        if (!sound_started) {
            Con_WriteLine("S_Startup: SNDDMA_Init failed.");
            return;
        }
    }
    Con_WriteQuietLine("Audio: %d bit, %s, %d Hz", shm->sample_bits, shm->channels == 2 ? "stereo" : "mono",
                       shm->speed);
}

void S_Init() {
    if (COM_ArgIndex("-nosound"))
        return;
    Cmd_RegisterModule(S_Init);

    const int speed_index = COM_ArgIndex("-sndspeed");
    if (!speed_index) {
        cvar *const preread[] = {&sndspeed, nullptr};
        Host_PreloadConfigVars("config.cfg", preread);
        Host_PreloadConfigVars("autoexec.cfg", preread);
    } else if (speed_index + 1 < com_argc) {
        char *end = nullptr;
        const long asked = std::strtol(com_argv[speed_index + 1], &end, 10);
        if (end != com_argv[speed_index + 1] && *end == 0 && IsOutputRate(static_cast<int>(asked)))
            Cvar_SetDirectNumber(&sndspeed, static_cast<float>(asked));
    }
    if (!IsOutputRate(SaturateToInt32(sndspeed.value)) || sndspeed.value != std::floor(sndspeed.value))
        Cvar_SetDirect(&sndspeed, "11025");
    sound_sample_rate = SaturateToInt32(sndspeed.value);
    sound_simulated = COM_ArgIndex("-simsound") != 0;
    if (sound_simulated)
        sound_sample_rate = 22050;

    Con_WriteQuietLine("Sound Initialization");
    S_BuildScaleTable();
    known_sfx = static_cast<sfx_t *>(Hunk_Alloc(MAX_SFX * static_cast<int>(sizeof(sfx_t)), "sfx_t"));
    known_sfx_count = 0;
    sound_initialized = 1;

    S_Startup();
    if (shm)
        Con_WriteQuietLine("Sound sampling rate: %d", shm->speed);

    ambient_sfx[0] = ambient_sfx[1] = ambient_sfx[2] = ambient_sfx[3] = nullptr;
    if (sound_started && nosound.value == 0) {
        ambient_sfx[0] = S_PrepareSound("ambience/water1.wav", nullptr);
        ambient_sfx[1] = S_PrepareSound("ambience/wind2.wav", nullptr);
    }
    {
        sound_lock lock;
        S_UpdateOutputVolume();
    }
    S_ResetChannels(1);
}

void S_Shutdown() {
    if (!sound_started)
        return;
    {
        sound_lock lock;
        sound_started = 0;
        if (sound_simulated)
            shm = nullptr;
    }
    if (!sound_simulated)
        S_CloseOutput();
    shm = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Known sounds

sfx_t *S_FindName(const char *name) {
    if (!name) {
        Con_WriteLine("S_FindName: NULL");
        return nullptr;
    }
    // Names come from a server's precache list or a downloaded file: a bad one is refused,
    // never the end of the program.
    if (std::strlen(name) >= SFX_NAME_CHARS) {
        Con_WriteLine("Sound name too long: %s", name);
        return nullptr;
    }
    if (!known_sfx)
        return nullptr;
    for (int i = 0; i < known_sfx_count; i++)
        if (std::strcmp(known_sfx[i].name, name) == 0)
            return &known_sfx[i];
    if (known_sfx_count == MAX_SFX) {
        Con_WriteLine("S_FindName: out of sfx_t");
        return nullptr;
    }
    sfx_t *sound = &known_sfx[known_sfx_count++];
    String_Copy(sound->name, name, sizeof(sound->name));
    return sound;
}

void *S_KeepSoundCached(const char *name) {
    if (!sound_started)
        return nullptr;
    sfx_t *sound = S_FindName(name);
    if (!sound)
        return nullptr;
    sound_lock lock;
    return Cache_Fetch(&sound->cache);
}

sfx_t *S_PrepareSound(const char *name, int *success) {
    if (!sound_started || nosound.value != 0)
        return nullptr;
    sfx_t *sound = S_FindName(name);
    if (sound && precache.value != 0 && !S_LoadSamples(sound) && success)
        *success = 0;
    return sound;
}

int S_TryLoadSound(sfx_t *sound) {
    return S_LoadSamples(sound) != nullptr;
}

const char *S_NextCachedSound() {
    for (; next_cached_index < known_sfx_count; next_cached_index++)
        if (known_sfx[next_cached_index].cache.data)
            return known_sfx[next_cached_index++].name;
    next_cached_index = 0;
    return nullptr;
}

void S_SetSoundMark() {
    if (osm_active)
        sfx_mark = known_sfx_count;
}

void S_ReleaseSoundsAboveMark() {
    if (!known_sfx)
        return;
    if (sfx_mark == 0)
        sfx_mark = known_sfx_count;
    known_sfx_count = sfx_mark;
    Con_WriteDevLine("Current SFX: %d", known_sfx_count);
    sound_lock lock;
    for (int i = sfx_mark; i < MAX_SFX; i++) {
        String_Copy(known_sfx[i].name, "dfw3t23EWG#@T#@", sizeof(known_sfx[i].name));
        if (known_sfx[i].cache.data)
            Cache_Free(&known_sfx[i].cache);
    }
}

// ---------------------------------------------------------------------------------------------
// Channels

// Float volumes from outside (commands, servers) must not overflow their conversion.
static int VolumeToInt(float value) {
    if (!(value > 0))
        return 0;
    return static_cast<int>(std::min(value, 1e9f));
}

static void S_SpatializeChannel(channel_slot &channel) {
    if (channel.entity == sound_hooks.view_entity()) {
        channel.left_volume = channel.right_volume = channel.master_volume;
        return;
    }
    float direction[3];
    Vec3_Subtract(channel.origin, listener.origin, direction);
    const float distance = Vec3_Normalize(direction) * channel.distance_multiplier;
    float left_scale = 1, right_scale = 1;
    if (shm && shm->channels != 1) {
        const float dot = Vec3_Dot(listener.right, direction);
        right_scale = 1 + dot;
        left_scale = 1 - dot;
    }
    channel.right_volume = VolumeToInt(channel.master_volume * (1 - distance) * right_scale);
    channel.left_volume = VolumeToInt(channel.master_volume * (1 - distance) * left_scale);
}

static channel_slot *S_ChooseChannel(int entity, int entity_channel) {
    const int view = sound_hooks.view_entity();
    int first = -1;
    int life_left = 0x7FFFFFFF;
    for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++) {
        channel_slot &channel = channels[i];
        if (entity_channel != 0 && channel.entity == entity &&
            (channel.entity_channel == entity_channel || entity_channel == -1)) {
            first = i;
            break;
        }
        if (channel.entity == view && entity != view && channel.sound)
            continue;  // the player's own sounds are never cut off by others
        if (channel.end - paint_time < life_left) {
            life_left = channel.end - paint_time;
            first = i;
        }
    }
    if (first == -1)
        return nullptr;
    channels[first].sound = nullptr;
    return &channels[first];
}

static float ClipDistance() {
    const float distance = sound_hooks.clip_distance();
    return distance > 0 ? distance : 1000;
}

static void S_PlayOnChannel(int entity, int entity_channel, sfx_t *sound, const float origin[3], float volume,
                            float attenuation) {
    channel_slot *target = S_ChooseChannel(entity, entity_channel);
    if (!target)
        return;
    *target = {};
    Vec3_Copy(origin, target->origin);
    target->entity = entity;
    target->entity_channel = entity_channel;
    target->distance_multiplier = attenuation / ClipDistance();
    target->master_volume = VolumeToInt(volume * 255);
    S_SpatializeChannel(*target);
    if (!target->left_volume && !target->right_volume)
        return;

    const sfx_samples *samples = S_LoadSamples(sound);
    if (!samples) {
        target->sound = nullptr;
        return;
    }
    target->sound = sound;
    target->position = 0;
    target->end = paint_time + samples->length;

    // A second copy of a sound started in the same mixing window starts a little later, so the
    // two do not add up into one loud sound.
    for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++) {
        channel_slot &other = channels[i];
        if (&other == target || other.sound != sound || other.position != 0)
            continue;
        int skip = std::min(static_cast<int>(shm->speed * 0.1), samples->length);
        if (skip > 0) {
            skip = std::rand() % skip;
            target->position += skip;
            target->end -= skip;
        }
        break;
    }
}

void S_EmitSound(int entity, int entity_channel, sfx_t *sound, const float origin[3], float volume,
                 float attenuation) {
    if (!sound_started || !sound || nosound.value != 0)
        return;
    sound_lock lock;
    S_PlayOnChannel(entity, entity_channel, sound, origin, volume, attenuation);
}

void S_StopEntityChannel(int entity, int entity_channel) {
    sound_lock lock;
    // The dynamic channels only: the ambient ones belong to entity 0 on channel 0 as well.
    for (int i = NUM_AMBIENTS; i < FIRST_STATIC_CHANNEL; i++)
        if (channels[i].entity == entity && channels[i].entity_channel == entity_channel) {
            channels[i].end = 0;
            channels[i].sound = nullptr;
            return;
        }
}

void S_SilenceOutput() {
    sound_lock lock;
    if (!sound_started || !shm || !shm->buffer || S_OutputIsPulled())
        return;  // a pulled stream is painted afresh by every callback
    std::memset(shm->buffer, shm->sample_bits == 8 ? 0x80 : 0,
                static_cast<size_t>(shm->samples) * static_cast<size_t>(shm->sample_bits / 8));
}

void S_ResetChannels(int silence) {
    {
        sound_lock lock;
        total_channels = FIRST_STATIC_CHANNEL;
        for (channel_slot &channel : channels)
            channel = {};
    }
    if (silence)
        S_SilenceOutput();
}

void S_StopAllChannels(int silence) {
    if (sound_started)
        S_ResetChannels(silence);
}

void S_SpawnStaticSound(sfx_t *sound, const float origin[3], float volume, float attenuation) {
    if (!sound)
        return;
    sound_lock lock;
    if (total_channels >= MAX_CHANNELS) {
        Con_WriteLine("total_channels == MAX_CHANNELS");
        return;
    }
    channel_slot &channel = channels[total_channels++];  // counted even when it stays silent
    const sfx_samples *samples = S_LoadSamples(sound);
    if (!samples)
        return;
    if (samples->loop_start < 0) {
        Con_WriteLine("Sound %s not looped", sound->name);
        return;
    }
    channel.sound = sound;
    Vec3_Copy(origin, channel.origin);
    channel.master_volume = VolumeToInt(volume);
    channel.end = paint_time + samples->length;
    channel.distance_multiplier = (attenuation / 64) / ClipDistance();
    S_SpatializeChannel(channel);
}

// ---------------------------------------------------------------------------------------------
// The frame

static void UpdateAmbientSounds() {
    if (!ambient_switch)
        return;
    model *world = sound_hooks.signed_on_world();
    if (!world)
        return;
    const bsp_leaf *leaf = Mod_PointInLeaf(listener.origin, world);
    if (!leaf || ambient_level.value == 0) {
        for (int i = 0; i < NUM_AMBIENTS; i++)
            channels[i].sound = nullptr;
        return;
    }
    const float step = static_cast<float>(ambient_fade.value * sound_frame_seconds);
    for (int i = 0; i < NUM_AMBIENTS; i++) {
        channel_slot &channel = channels[i];
        channel.sound = ambient_sfx[i];
        int target = VolumeToInt(ambient_level.value * leaf->ambient_level[i]);
        if (target < 8)
            target = 0;
        if (channel.master_volume < target) {
            channel.master_volume = std::min(VolumeToInt(channel.master_volume + step), target);
        } else if (channel.master_volume > target) {
            channel.master_volume = std::max(VolumeToInt(channel.master_volume - step), target);
        }
        channel.left_volume = channel.right_volume = channel.master_volume;
    }
}

static void UpdateChannelVolumes() {
    channel_slot *combine = nullptr;
    for (int i = NUM_AMBIENTS; i < total_channels; i++) {
        channel_slot &channel = channels[i];
        if (!channel.sound)
            continue;
        S_SpatializeChannel(channel);
        if (!channel.left_volume && !channel.right_volume)
            continue;
        if (i < FIRST_STATIC_CHANNEL)
            continue;
        // Static sounds of one kind play as one channel at their summed volume.
        if (!combine || combine->sound != channel.sound) {
            combine = nullptr;
            for (int j = FIRST_STATIC_CHANNEL; j < i; j++)
                if (channels[j].sound == channel.sound) {
                    combine = &channels[j];
                    break;
                }
        }
        if (combine && combine != &channel) {
            combine->left_volume += channel.left_volume;
            combine->right_volume += channel.right_volume;
            channel.left_volume = channel.right_volume = 0;
        }
    }
}

// Samples the audio thread will need are loaded here, where files may be read. A sound that
// can no longer be loaded leaves its channel, so its refusal is printed once.
static void KeepAudibleSamples() {
    for (int i = 0; i < total_channels; i++) {
        channel_slot &channel = channels[i];
        if (channel.sound && (channel.left_volume || channel.right_volume) && !S_LoadSamples(channel.sound))
            channel.sound = nullptr;
    }
}

void S_Frame(const float origin[3], const float forward[3], const float right[3], const float up[3]) {
    if (!sound_started || sound_hold > 0)
        return;
    sound_lock lock;
    Vec3_Copy(origin, listener.origin);
    Vec3_Copy(forward, listener.forward);
    Vec3_Copy(right, listener.right);
    Vec3_Copy(up, listener.up);

    UpdateAmbientSounds();
    UpdateChannelVolumes();

    if (snd_show.value != 0) {
        int audible = 0;
        for (int i = 0; i < total_channels; i++)
            if (channels[i].sound && (channels[i].left_volume || channels[i].right_volume))
                audible++;
        Con_WriteLine("----(%d)----", audible);
    }
    KeepAudibleSamples();
    S_MixAhead();
}

void S_MixBetweenFrames() {
    if (snd_noextraupdate.value != 0 || !sound_started || sound_hold > 0)
        return;
    sound_lock lock;
    S_MixAhead();
}

void S_HoldMixing() {
    sound_hold = 1;
}

void S_ReleaseMixing() {
    sound_hold = 0;
}

void S_OnPrecacheStart() {}
void S_OnPrecacheEnd() {}

void S_DisableAmbient() {
    ambient_switch = 0;
}

void S_EnableAmbient() {
    ambient_switch = 1;
}

// ---------------------------------------------------------------------------------------------
// Local and console sounds

static sfx_t *FindAndPrecache(const char *name) {
    sfx_t *sound = S_FindName(name);
    if (sound && precache.value != 0)
        S_LoadSamples(sound);
    return sound;
}

void S_LocalSound(const char *name) {
    if (nosound.value != 0 || !sound_started)
        return;
    sfx_t *sound = FindAndPrecache(name);
    if (!sound)
        return;
    static constexpr float zero[3] = {0, 0, 0};
    S_EmitSound(sound_hooks.view_entity(), -1, sound, zero, 1, 1);
}

// Starts the named sound as play does: ".wav" added to a name without a dot.
static void PlayNamed(const char *argument, int *entity, float volume, float attenuation) {
    char name[256];
    String_Copy(name, argument, sizeof(name));
    if (!std::strchr(argument, '.'))
        String_Append(name, ".wav", sizeof(name));
    const int number = (*entity)++;
    if (!sound_started || nosound.value != 0)
        return;
    if (sfx_t *sound = FindAndPrecache(name))
        S_EmitSound(number, 0, sound, listener.origin, volume, attenuation);
}

static void S_Play_f(Core_LineTokens *args) {
    if (args->count != 2) {
        Con_WriteLine("Usage: play <filename>");
        return;
    }
    PlayNamed(args->items[1], &play_entity, 1, 1);
}

static void S_Play2_f(Core_LineTokens *args) {
    if (args->count != 2) {
        Con_WriteLine("Usage: play2 <filename>");
        return;
    }
    PlayNamed(args->items[1], &play_entity, 1, 0);
}

static void S_PlayVol_f(Core_LineTokens *args) {
    // Pairs of name and volume; a name without its volume is refused, never read past.
    if (args->count < 3 || args->count % 2 == 0) {
        Con_WriteLine("Usage: playvol <filename> <volume> [<filename> <volume> ...]");
        return;
    }
    for (int i = 1; i + 1 < args->count; i += 2)
        PlayNamed(args->items[i], &playvol_entity, static_cast<float>(std::strtod(args->items[i + 1], nullptr)), 1);
}

static void S_StopSound_f(Core_LineTokens *) {
    S_StopAllChannels(1);
}

static void S_SoundInfo_f(Core_LineTokens *) {
    sound_lock lock;
    if (!sound_started || !shm) {
        Con_WriteLine("sound system not started");
        return;
    }
    Con_WriteLine("%d bit, %s, %d Hz", shm->sample_bits, shm->channels == 2 ? "stereo" : "mono", shm->speed);
    Con_WriteLine("%5d samples", shm->samples);
    Con_WriteLine("%5d samplepos", shm->sample_position);
    Con_WriteLine("%5d samplebits", shm->sample_bits);
    Con_WriteLine("%5d submission_chunk", shm->submission_chunk);
    Con_WriteLine("%5d speed", shm->speed);
    Con_WriteLine("%p dma buffer", static_cast<void *>(shm->buffer));
    Con_WriteLine("%5d total_channels", total_channels);
}

static void S_SoundList_f(Core_LineTokens *) {
    sound_lock lock;
    int count = 0;
    int64_t total = 0;
    for (int i = 0; i < known_sfx_count; i++) {
        const sfx_samples *samples = S_CachedSamples(&known_sfx[i]);
        if (!samples)
            continue;
        const int64_t size = int64_t{samples->length} * samples->width * (samples->stereo + 1);
        total += size;
        count++;
        Con_Write(samples->loop_start >= 0 ? "L" : " ");
        Con_WriteLine("(%2db) %6d : %s", samples->width * 8, static_cast<int>(size), known_sfx[i].name);
    }
    Con_WriteLine("%d sounds, %d bytes", count, static_cast<int>(total));
}

const command_row sound_commands[] = {
    {S_Init, "play", S_Play_f, "Plays a sound file."},
    {S_Init, "playvol", S_PlayVol_f, "Plays sound files at given volumes."},
    {Osm_Init, "play2", S_Play2_f, "Osmund play a sound with no attentuation."},
    {S_Init, "soundinfo", S_SoundInfo_f, "Describes the sound output."},
    {S_Init, "soundlist", S_SoundList_f, "Lists the cached sounds."},
    {S_Init, "stopsound", S_StopSound_f, "Stops every sound."},
    {},
};

// ---------------------------------------------------------------------------------------------
// A restart of memory

void S_ForgetAll() {
    S_Shutdown();
    sound_lock lock;
    sound_initialized = sound_simulated = 0;
    known_sfx = nullptr;
    known_sfx_count = sfx_mark = next_cached_index = 0;
    for (channel_slot &channel : channels)
        channel = {};
    total_channels = 0;
    for (sfx_t *&sound : ambient_sfx)
        sound = nullptr;
    sound_hold = 0;
    ambient_switch = 1;
    play_entity = 345;
    playvol_entity = 543;
    mixer_muted = 0;
    S_ResetMixerClock();
    listener = {};
    sound_hooks = sound_default_hooks;  // a test's stand-ins go with the rest
}
