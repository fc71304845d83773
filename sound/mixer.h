// Sound and music: the mixer, painting the channels ahead into the device's buffer
#pragma once

#include <cstdint>

inline constexpr int PAINT_BUFFER_FRAMES = 2048;

struct paint_frame {
    int left, right;
};

// The mixing clock, in output frames; all of it changes only under the audio lock.
extern int paint_time;
extern int sound_time;         // the device position as the last mixing step derived it
extern int mixer_muted;        // toggled by S_ToggleMute
extern int mixer_output_volume;  // int(volume x 256), 0 while muted

void S_BuildScaleTable();
void S_MixAhead();
void S_PaintToTime(int end_time);
void S_ToggleMute();
// Takes the volume setting and the mute flag into the output volume (main thread, under the lock).
void S_UpdateOutputVolume();
// Back to the start of time, as at start-up.
void S_ResetMixerClock();

// One contiguous run of painted frames into 16-bit stereo output: each value scaled by the output
// volume (256 is unity) and clamped to the 16-bit range.
void S_ClampBlockStereo16(int16_t *out, const paint_frame *in, int frames, int volume);
