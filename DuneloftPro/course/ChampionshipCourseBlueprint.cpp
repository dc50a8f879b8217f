/*
 * Converts a hole to and from its JSON object, and to the key-sorted text used for export. Writing
 * and reading name the same keys, so a key renamed on one side alone breaks the round trip. Each
 * bunker converts itself, and the theme travels as its display text, not its enumeration number.
 */
#include "DuneloftPro/course/ChampionshipCourseBlueprint.h"

#include "platform/json/StrictJson.h"

StrictJson::Value ChampionshipCourseBlueprint::toJson() const {
    StrictJson::Value bunkerList = StrictJson::Value::array();
    // List order is kept, because the terrain query takes the first bunker that contains a point.
    for (const CourseBunkerSpec& b : bunkers) bunkerList.push_back(b.toJson());

    StrictJson::ObjectWriter w;
    w.put("id", id)
        .put("name", name)
        .put("location", location)
        .put("par", par)
        .put("yardage", yardage)
        .put("theme", std::string(CourseThemes::rawValue(theme)))
        .putFloat("holeLengthMeters", holeLengthMeters)
        .putFloat("fairwayWidthMeters", fairwayWidthMeters)
        .putFloat("doglegCurveMeters", doglegCurveMeters)
        .putOptionalFloat("oceanRightEdgeX", oceanRightEdgeX)
        .putFloat("greenCenterX", greenCenterX)
        .putFloat("greenCenterZ", greenCenterZ)
        .putFloat("greenRadiusMeters", greenRadiusMeters)
        .put("bunkers", std::move(bunkerList))
        .put("defaultWindMPH", defaultWindMPH)
        .put("defaultStimp", defaultStimp);
    return w.take();
}

ChampionshipCourseBlueprint ChampionshipCourseBlueprint::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "blueprint");
    ChampionshipCourseBlueprint b;
    b.id = r.requireString("id");
    b.name = r.requireString("name");
    b.location = r.requireString("location");
    b.par = r.requireInt32("par");
    b.yardage = r.requireInt32("yardage");
    const std::string themeText = r.requireString("theme");
    // The text must match exactly: "coastal cliff" in lower case throws below instead of leaving
    // the default theme in place.
    const std::optional<CourseTheme> theme = CourseThemes::fromRawValue(themeText);
    if (!theme) throw StrictJson::JsonDecodeError("blueprint.theme: unknown theme \"" + themeText + "\"");
    b.theme = *theme;
    b.holeLengthMeters = r.requireFloat("holeLengthMeters");
    b.fairwayWidthMeters = r.requireFloat("fairwayWidthMeters");
    b.doglegCurveMeters = r.requireFloat("doglegCurveMeters");
    // An absent key stays empty, which the terrain takes as no ocean. A default of 0 would instead
    // put a shoreline through the tee.
    b.oceanRightEdgeX = r.optionalFloat("oceanRightEdgeX");
    b.greenCenterX = r.requireFloat("greenCenterX");
    b.greenCenterZ = r.requireFloat("greenCenterZ");
    b.greenRadiusMeters = r.requireFloat("greenRadiusMeters");
    for (const StrictJson::Value& item : r.requireArray("bunkers")) b.bunkers.push_back(CourseBunkerSpec::fromJson(item));
    b.defaultWindMPH = r.requireDouble("defaultWindMPH");
    b.defaultStimp = r.requireDouble("defaultStimp");
    return b;
}

std::string ChampionshipCourseBlueprint::exportText() const { return StrictJson::dumpSorted(toJson(), /*pretty=*/true); }
