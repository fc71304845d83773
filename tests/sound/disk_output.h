// Sound tests: what SDL's disk device wrote, read back as 16-bit stereo frames
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/support.h"

inline std::vector<int16_t> ReadDiskSamples(const std::string &path) {
    const std::string bytes = ReadWholeFile(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Root mean square of the left samples over at most frames frames from the first sound to the
// last; *counted (when given) says how many frames there were. The silence a device writes after
// the game stopped mixing (at shutdown, late on a loaded machine) is not the sound's level.
inline double DiskLevel(const std::vector<int16_t> &samples, size_t frames, size_t *counted = nullptr) {
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0)
        first++;
    first &= ~size_t{1};
    size_t end = samples.size();
    while (end > first && samples[end - 1] == 0)
        end--;
    double sum = 0;
    size_t count = 0;
    for (size_t i = first; i + 1 < end && count < frames; i += 2, count++)
        sum += static_cast<double>(samples[i]) * samples[i];
    if (counted)
        *counted = count;
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}
