/*
 * Decoding runs top down from parsed JSON to plain structs: the course reads its own keys, then
 * each hole, and each hole its bunkers, waypoints and contours. Required figures are copied as
 * they are and optional ones stay empty when missing, so no defaults or range checks are applied
 * here; KSCoursePackageLoader does both. A decode error in a nested item ends the whole decode.
 */
#include "DuneloftPro/course/KSCourseFile.h"

#include "platform/json/StrictJson.h"

namespace {

KSCourseFile::Bunker decodeBunker(const StrictJson::Value& v) {
    StrictJson::ObjectReader r(v, "bunker");
    KSCourseFile::Bunker b;
    b.centerX = r.requireFloat("centerX");
    b.centerZ = r.requireFloat("centerZ");
    b.radiusX = r.requireFloat("radiusX");
    b.radiusZ = r.requireFloat("radiusZ");
    b.depthM = r.optionalFloat("depthM");
    b.lipHeightM = r.optionalFloat("lipHeightM");
    b.yawRad = r.optionalFloat("yawRad");
    return b;
}

KSCourseFile::FairwayWaypoint decodeWaypoint(const StrictJson::Value& v) {
    StrictJson::ObjectReader r(v, "fairwayWaypoint");
    KSCourseFile::FairwayWaypoint w;
    w.x = r.requireFloat("x");
    w.z = r.requireFloat("z");
    w.widthM = r.requireFloat("widthM");
    w.elevationM = r.requireFloat("elevationM");
    return w;
}

KSCourseFile::GreenContour decodeContour(const StrictJson::Value& v) {
    StrictJson::ObjectReader r(v, "greenContour");
    KSCourseFile::GreenContour c;
    c.localX = r.requireFloat("localX");
    c.localZ = r.requireFloat("localZ");
    c.radiusX = r.requireFloat("radiusX");
    c.radiusZ = r.requireFloat("radiusZ");
    c.heightDeltaM = r.requireFloat("heightDeltaM");
    return c;
}

KSCourseFile::Hole decodeHole(const StrictJson::Value& v) {
    StrictJson::ObjectReader r(v, "hole");
    KSCourseFile::Hole h;
    h.holeNumber = r.requireInt64("holeNumber");
    h.name = r.requireString("name");
    h.subtitle = r.optionalString("subtitle");
    h.par = r.requireInt32("par");
    h.teeX = r.optionalFloat("teeX");
    h.teeZ = r.optionalFloat("teeZ");
    h.greenCenterX = r.requireFloat("greenCenterX");
    // The green centre is the only position a hole must give; blueprintsFrom puts a missing tee at
    // the origin.
    h.greenCenterZ = r.requireFloat("greenCenterZ");
    h.greenRadiusX = r.optionalFloat("greenRadiusX");
    h.greenRadiusZ = r.optionalFloat("greenRadiusZ");
    h.pinLocalX = r.optionalFloat("pinLocalX");
    h.pinLocalZ = r.optionalFloat("pinLocalZ");
    h.oceanCoastOffsetX = r.optionalFloat("oceanCoastOffsetX");
    h.oceanOnLeft = r.optionalBool("oceanOnLeft");
    h.stimpmeterFeet = r.optionalDouble("stimpmeterFeet");
    h.baseWindSpeedMps = r.optionalDouble("baseWindSpeedMps");
    // Both arrays must be present but may be empty. File order is kept because it matters later:
    // holeProblem numbers items by position, and blueprintsFrom takes the dogleg from the middle
    // waypoint.
    for (const StrictJson::Value& b : r.requireArray("bunkers")) h.bunkers.push_back(decodeBunker(b));
    for (const StrictJson::Value& w : r.requireArray("fairwayWaypoints")) h.fairwayWaypoints.push_back(decodeWaypoint(w));
    if (const StrictJson::Value* contours = r.optionalArray("greenContours")) {
        // Creating the vector before the loop keeps an empty array (a present, empty list)
        // distinct from a missing key (no list).
        h.greenContours.emplace();
        for (const StrictJson::Value& c : *contours) h.greenContours->push_back(decodeContour(c));
    }
    return h;
}

}  // namespace

KSCourseFile KSCourseFile::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "course");
    KSCourseFile f;
    f.courseID = r.requireString("courseID");
    f.displayName = r.requireString("displayName");
    // Holes are neither sorted nor checked for repeated numbers; they keep their order in the
    // file.
    for (const StrictJson::Value& h : r.requireArray("holes")) f.holes.push_back(decodeHole(h));
    return f;
}
