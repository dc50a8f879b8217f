#pragma once
// One axis-aligned elliptical sand bunker, in metres in the world frame.
#include "platform/json/JsonValue.h"

struct CourseBunkerSpec {
    float centerX = 0;
    float centerZ = 0;
    float radiusX = 0;  // semi-axis along x
    float radiusZ = 0;  // semi-axis along z

    friend bool operator==(const CourseBunkerSpec&, const CourseBunkerSpec&) = default;

    // Object with the keys "centerX", "centerZ", "radiusX", "radiusZ".
    StrictJson::Value toJson() const;
    // All four keys are required. Throws StrictJson::JsonDecodeError.
    static CourseBunkerSpec fromJson(const StrictJson::Value& value);
};
