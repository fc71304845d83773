// Test support: a stand-in for the music-module library the Osmund support loads, logging each call
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Writes each FSOUND and FMUSIC call as text into one shared string and answers it with a plain
// success or failure. Songs are handed out as pointers into a fixed pool of eight records, and a
// record's live mark together with the initialized flag decides whether a later call on that song
// counts as valid. A call on a dead song, or after the close, adds a BAD entry behind the ordinary
// one, so misuse shows up in the same text a test compares.
struct song_record {
    int live;
};

std::string calls;
// Set by a failed load and kept until the next failure; neither a successful load nor
// StandIn_Reset clears it.
int last_error;
bool initialized;
song_record songs[8];

void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    // Cuts an entry at 127 characters, which leaves room for the terminator.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    calls += line;
    calls += ';';
}

// A song used after the library closed, or after it was freed, is the engine's fault.
bool Usable(const void *song, const char *call) {
    const auto *record = static_cast<const song_record *>(song);
    if (!initialized || !record || !record->live) {
        Log("BAD %s", call);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// What the tests read.
__attribute__((visibility("default"))) const char *StandIn_Calls() {
    // The pointer is good only until the next logged call or reset changes the string.
    return calls.c_str();
}
__attribute__((visibility("default"))) void StandIn_Reset() {
    // Drops the text alone: loaded songs and the initialized flag carry over.
    calls.clear();
}

__attribute__((visibility("default"))) signed char FSOUND_Init(int rate, int channels, unsigned flags) {
    Log("FSOUND_Init %d %d %u", rate, channels, flags);
    initialized = true;
    return 1;
}
__attribute__((visibility("default"))) signed char FSOUND_SetBufferSize(int) {
    Log("FSOUND_SetBufferSize");
    return 1;
}
#ifndef STANDIN_WITHOUT_GETMIXER
// Left out under STANDIN_WITHOUT_GETMIXER, so that looking the symbol up fails.
__attribute__((visibility("default"))) int FSOUND_GetMixer() {
    Log("FSOUND_GetMixer");
    return 0;
}
#endif
__attribute__((visibility("default"))) signed char FSOUND_SetMixer(int) {
    Log("FSOUND_SetMixer");
    return 1;
}
__attribute__((visibility("default"))) int FSOUND_GetError() {
    Log("FSOUND_GetError");
    return last_error;
}
__attribute__((visibility("default"))) void FSOUND_Close() {
    Log("FSOUND_Close");
    initialized = false;
    // Frees the whole pool, so an old pointer used after a new FSOUND_Init is still logged as BAD
    // until its record is handed out again.
    for (song_record &song : songs)
        song.live = 0;
}
// Songs are files that begin with "SONG"; anything else is of an unknown format.
__attribute__((visibility("default"))) void *FMUSIC_LoadSongEx(const char *data, int offset, int length,
                                                                unsigned mode, const int *, int) {
    Log("FMUSIC_LoadSongEx %d %d 0x%x", offset, length, mode);
    // The length is tested first, so memcmp does not read past data of fewer than four bytes.
    if (!initialized || length < 4 || std::memcmp(data, "SONG", 4) != 0) {
        last_error = 10;
        return nullptr;
    }
    for (song_record &song : songs)
        if (!song.live) {
            song.live = 1;
            return &song;
        }
    // Reached when all eight records are live.
    last_error = 12;
    return nullptr;
}
__attribute__((visibility("default"))) signed char FMUSIC_FreeSong(void *song) {
    Log("FMUSIC_FreeSong");
    if (!Usable(song, "FreeSong"))
        return 0;
    // The record goes back to the pool, and a later load may return the same pointer.
    static_cast<song_record *>(song)->live = 0;
    return 1;
}
__attribute__((visibility("default"))) signed char FMUSIC_PlaySong(void *song) {
    Log("FMUSIC_PlaySong");
    return Usable(song, "PlaySong");
}
__attribute__((visibility("default"))) signed char FMUSIC_SetPaused(void *song, signed char paused) {
    Log("FMUSIC_SetPaused %d", paused);
    return Usable(song, "SetPaused");
}
__attribute__((visibility("default"))) signed char FMUSIC_SetMasterVolume(void *song, int volume) {
    Log("FMUSIC_SetMasterVolume %d", volume);
    return Usable(song, "SetMasterVolume");
}

}  // extern "C"
