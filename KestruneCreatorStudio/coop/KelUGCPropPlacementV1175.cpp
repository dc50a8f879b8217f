/*
 * Converts one placed prop to and from a JSON object with eight required keys; the in-class
 * defaults, such as scale 1, do not stand in for a missing key.
 */
#include "KestruneCreatorStudio/coop/KelUGCPropPlacementV1175.h"

#include "platform/json/StrictJson.h"

KelUGCPropPlacementV1175::KelUGCPropPlacementV1175(std::string id_, std::string label_, std::string meshKind_,
                                                   float x_, float y_, float z_, float yawRad_, float scale_)
    : id(std::move(id_)), label(std::move(label_)), meshKind(std::move(meshKind_)), x(x_), y(y_), z(z_),
      yawRad(yawRad_), scale(scale_) {}

StrictJson::Value KelUGCPropPlacementV1175::toJson() const {
    return StrictJson::ObjectWriter()
        .put("id", id)
        .put("label", label)
        .put("meshKind", meshKind)
        .putFloat("x", x)
        .putFloat("y", y)
        .putFloat("z", z)
        .putFloat("yawRad", yawRad)
        .putFloat("scale", scale)
        .take();
}

KelUGCPropPlacementV1175 KelUGCPropPlacementV1175::fromJson(const StrictJson::Value& v) {
    const StrictJson::ObjectReader r(v, "placement");
    // Values are matched to the constructor by position. The last five are all floats, so swapping
    // two would still compile and would misplace the prop.
    return {r.requireString("id"),    r.requireString("label"),  r.requireString("meshKind"),
            r.requireFloat("x"),      r.requireFloat("y"),       r.requireFloat("z"),
            r.requireFloat("yawRad"), r.requireFloat("scale")};
}
