#pragma once
// An imported elevation grid: row-major heights in metres, row 0 nearest the tee side.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/json/JsonValue.h"

struct LiDARHeightGrid {
    std::string sourceName;  // file name without its extension
    int32_t cols = 0;        // x direction
    int32_t rows = 0;        // z direction
    float cellSizeMeters = 0;
    float minElevationMeters = 0;
    float maxElevationMeters = 0;
    std::vector<float> elevations;  // cols * rows values, index = row * cols + column

    friend bool operator==(const LiDARHeightGrid&, const LiDARHeightGrid&) = default;

    // Object with one key per field. Throws StrictJson::JsonEncodeError for a non-finite number.
    StrictJson::Value toJson() const;
    // Every key is required. Throws StrictJson::JsonDecodeError.
    static LiDARHeightGrid fromJson(const StrictJson::Value& value);
};
