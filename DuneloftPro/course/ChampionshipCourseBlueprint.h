#pragma once
// One playable hole. The tee is always at the world origin and the hole runs toward -z; the pin is
// the green centre. Built-in holes, course-file holes and imported-grid holes are all of this form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DuneloftPro/course/CourseBunkerSpec.h"
#include "DuneloftPro/course/CourseTheme.h"
#include "platform/json/JsonValue.h"

struct ChampionshipCourseBlueprint {
    std::string id;        // unique; holes are selected by it
    std::string name;      // display name
    std::string location;  // display location
    int32_t par = 4;
    int32_t yardage = 0;   // displayed length in yards
    CourseTheme theme = CourseTheme::coastalCliff;
    float holeLengthMeters = 0;
    float fairwayWidthMeters = 0;
    float doglegCurveMeters = 0;              // peak sideways bend of the centre line, +x = right
    std::optional<float> oceanRightEdgeX;     // ocean lies at larger x; absent = no ocean
    float greenCenterX = 0;
    float greenCenterZ = 0;                   // negative: beyond the tee
    float greenRadiusMeters = 0;
    std::vector<CourseBunkerSpec> bunkers;    // priority order: the first containing a point wins
    double defaultWindMPH = 0;
    double defaultStimp = 0;

    friend bool operator==(const ChampionshipCourseBlueprint&, const ChampionshipCourseBlueprint&) = default;

    // Object with one key per field; "oceanRightEdgeX" only when present (never null).
    // Throws StrictJson::JsonEncodeError for a non-finite number.
    StrictJson::Value toJson() const;
    // Every key but "oceanRightEdgeX" is required; "theme" must be a display text.
    // Throws StrictJson::JsonDecodeError.
    static ChampionshipCourseBlueprint fromJson(const StrictJson::Value& value);

    // The blueprint export: pretty-printed JSON with sorted keys.
    std::string exportText() const;
};
