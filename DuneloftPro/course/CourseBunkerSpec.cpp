/*
 * Converts one bunker to and from a JSON object of four numbers; radii are kept as read, and the
 * terrain query raises those below 1 m when it tests a point.
 */
#include "DuneloftPro/course/CourseBunkerSpec.h"

#include "platform/json/StrictJson.h"

StrictJson::Value CourseBunkerSpec::toJson() const {
    StrictJson::ObjectWriter w;
    w.putFloat("centerX", centerX).putFloat("centerZ", centerZ).putFloat("radiusX", radiusX).putFloat("radiusZ", radiusZ);
    return w.take();
}

CourseBunkerSpec CourseBunkerSpec::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "bunker");
    CourseBunkerSpec b;
    b.centerX = r.requireFloat("centerX");
    b.centerZ = r.requireFloat("centerZ");
    b.radiusX = r.requireFloat("radiusX");
    b.radiusZ = r.requireFloat("radiusZ");
    return b;
}
