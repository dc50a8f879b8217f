/*
 * Maps a club record to and from a JSON object. No key is required, so an empty object reads as a
 * record with ten absent fields.
 */
#include "KestruneLaunchMonitorIO/OpenConnectClubData.h"

#include "platform/json/StrictJson.h"

StrictJson::Value OpenConnectClubData::toJson() const {
    StrictJson::ObjectWriter w;
    w.putOptional("Speed", Speed)
        .putOptional("AngleOfAttack", AngleOfAttack)
        .putOptional("FaceToTarget", FaceToTarget)
        .putOptional("Lie", Lie)
        .putOptional("Loft", Loft)
        .putOptional("Path", Path)
        .putOptional("SpeedAtImpact", SpeedAtImpact)
        .putOptional("VerticalFaceImpact", VerticalFaceImpact)
        .putOptional("HorizontalFaceImpact", HorizontalFaceImpact)
        .putOptional("ClosureRate", ClosureRate);
    return w.take();
}

OpenConnectClubData OpenConnectClubData::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "ClubData");
    // Path is the fourth constructor argument although it is declared after Lie and Loft; all four
    // share one type, so swapped arguments would still compile.
    OpenConnectClubData c(r.optionalDouble("Speed"), r.optionalDouble("AngleOfAttack"),
                          r.optionalDouble("FaceToTarget"), r.optionalDouble("Path"));
    // The constructor leaves these six absent, so they are filled by assignment.
    c.Lie = r.optionalDouble("Lie");
    c.Loft = r.optionalDouble("Loft");
    c.SpeedAtImpact = r.optionalDouble("SpeedAtImpact");
    c.VerticalFaceImpact = r.optionalDouble("VerticalFaceImpact");
    c.HorizontalFaceImpact = r.optionalDouble("HorizontalFaceImpact");
    c.ClosureRate = r.optionalDouble("ClosureRate");
    return c;
}
