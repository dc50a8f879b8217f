/*
 * Measures ground distance between arena positions and converts a position to and from a JSON
 * object with one key per axis.
 */
#include "KestruneSimCore/SimDusktideVec3.h"

#include <cmath>

#include "platform/json/StrictJson.h"

float SimDusktideVec3::distanceXZ(const SimDusktideVec3& to) const {
    // Height is left out: from (0, 5, 0) to (3, 9, 4) the result is 5.
    const float dx = to.x - x;
    const float dz = to.z - z;
    return std::sqrt(dx * dx + dz * dz);
}

StrictJson::Value SimDusktideVec3::toJson() const {
    return StrictJson::ObjectWriter().putFloat("x", x).putFloat("y", y).putFloat("z", z).take();
}

SimDusktideVec3 SimDusktideVec3::fromJson(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "SimDusktideVec3");
    return {r.requireFloat("x"), r.requireFloat("y"), r.requireFloat("z")};
}
