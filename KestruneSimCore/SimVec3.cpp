/*
 * Converts a vector to a JSON object with one number per axis and back, in double precision
 * throughout.
 */
#include "KestruneSimCore/SimVec3.h"

#include "platform/json/StrictJson.h"

StrictJson::Value SimVec3::toJson() const {
    return StrictJson::ObjectWriter().put("x", x).put("y", y).put("z", z).take();
}

SimVec3 SimVec3::fromJson(const StrictJson::Value& json) {
    StrictJson::ObjectReader r(json, "SimVec3");
    return {r.requireDouble("x"), r.requireDouble("y"), r.requireDouble("z")};
}
