#pragma once
// One scorecard row: a player, the strokes on the current hole, the ball's distance to the pin and
// where the ball lies (world metres).
#include <array>
#include <cstdint>
#include <string>

struct GaragePlayerState {
    int64_t id = 0;
    std::string name;
    int64_t strokes = 0;
    double distanceToPinYards = 0.0;                   // 0.1 resolution
    std::array<float, 3> currentPositionMeters{0, 0, 0};  // x, y, z
};
