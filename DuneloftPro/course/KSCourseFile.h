#pragma once
// A 9-hole course file (".kscourse.json"): a course and its holes, in more detail than play uses.
// Read only; keys equal the field names, optional keys may be missing or null, other keys are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/JsonValue.h"

struct KSCourseFile {
    struct Bunker {
        float centerX = 0;
        float centerZ = 0;
        float radiusX = 0;
        float radiusZ = 0;
        std::optional<float> depthM;
        std::optional<float> lipHeightM;
        std::optional<float> yawRad;
    };

    struct FairwayWaypoint {
        float x = 0;
        float z = 0;
        float widthM = 0;
        float elevationM = 0;
    };

    struct GreenContour {
        float localX = 0;
        float localZ = 0;
        float radiusX = 0;
        float radiusZ = 0;
        float heightDeltaM = 0;
    };

    struct Hole {
        int64_t holeNumber = 0;
        std::string name;
        std::optional<std::string> subtitle;
        int32_t par = 0;
        std::optional<float> teeX;
        std::optional<float> teeZ;
        float greenCenterX = 0;
        float greenCenterZ = 0;
        std::optional<float> greenRadiusX;
        std::optional<float> greenRadiusZ;
        std::optional<float> pinLocalX;
        std::optional<float> pinLocalZ;
        std::optional<float> oceanCoastOffsetX;
        std::optional<bool> oceanOnLeft;
        std::optional<double> stimpmeterFeet;
        std::optional<double> baseWindSpeedMps;
        std::vector<Bunker> bunkers;
        std::vector<FairwayWaypoint> fairwayWaypoints;
        std::optional<std::vector<GreenContour>> greenContours;
    };

    std::string courseID;
    std::string displayName;
    std::vector<Hole> holes;

    // Decodes a whole file; a missing required key or a wrong type anywhere fails it.
    // Throws StrictJson::JsonDecodeError.
    static KSCourseFile fromJson(const StrictJson::Value& value);
};
