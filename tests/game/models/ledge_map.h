// Game tests: a made map with a ledge, a stair and a pool, for monsters and players alike
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/game/world/world_fixture.h"

// A floor with a 40-unit drop east of x 500, a stair of 18, and a pool over the lower floor.
inline const float ledge_bounds[2][3] = {{-64, -64, -64}, {1088, 576, 320}};
inline const std::vector<MapBox> ledge_boxes = {
    {{-64, -64, -64}, {500, 576, 0}, "solid"},      // upper floor
    {{500, -64, -64}, {1088, 576, -40}, "solid"},   // lower floor
    {{-64, -64, 256}, {1088, 576, 320}, "solid"},   // ceiling
    {{-64, -64, -40}, {0, 576, 256}, "solid"},      // west wall
    {{1024, -64, -40}, {1088, 576, 256}, "solid"},  // east wall
    {{0, -64, -40}, {1024, 0, 256}, "solid"},       // south wall
    {{0, 512, -40}, {1024, 576, 256}, "solid"},     // north wall
    {{200, 300, 0}, {300, 500, 18}, "solid"},       // the stair
    {{600, 300, -40}, {900, 500, 100}, "water"},
};

inline const std::string &LedgeMap() {
    static std::unique_ptr<TempDir> folder;
    if (!folder) {
        folder = std::make_unique<TempDir>();
        MakeMap(folder->path(), "ledge", MapDescription("ledge", ledge_bounds, ledge_boxes), "29");
    }
    return folder->path();
}
