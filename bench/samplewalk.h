// Benchmarks: the console lines of a recorded walk about a sample map
#pragma once

#include <string>

// frames host frames ("wait" lines) of walking, turning and jumping, a move every 30 frames.
inline std::string SampleWalkSteps(int frames) {
    std::string steps;
    const char *const moves[] = {"+forward", "+left", "+forward", "+jump", "+moveright", "+back", "+right"};
    for (int frame = 0; frame < frames; frame++) {
        const int phase = frame / 30 % 7, previous = (frame / 30 + 6) % 7;
        if (frame % 30 == 0) {
            if (frame)
                steps += std::string("-") + (moves[previous] + 1) + "\n";
            steps += std::string(moves[phase]) + "\n";
        }
        steps += "wait\n";
    }
    return steps;
}
