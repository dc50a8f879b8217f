/*
 * Maps a ball record to and from a JSON object under the same eight keys, five of them required
 * and three optional.
 */
#include "KestruneLaunchMonitorIO/OpenConnectBallData.h"

#include "platform/json/StrictJson.h"

StrictJson::Value OpenConnectBallData::toJson() const {
    StrictJson::ObjectWriter w;
    w.put("Speed", Speed)
        .put("SpinAxis", SpinAxis)
        .put("TotalSpin", TotalSpin)
        .putOptional("BackSpin", BackSpin)
        .putOptional("SideSpin", SideSpin)
        .put("HLA", HLA)
        .put("VLA", VLA)
        .putOptional("CarryDistance", CarryDistance);
    return w.take();
}

OpenConnectBallData OpenConnectBallData::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "BallData");
    OpenConnectBallData b;
    // The reads follow the order of kBallFields in OpenConnectMessageCheck.cpp, which has to name
    // the same first fault; change order or requiredness in both places.
    b.Speed = r.requireDouble("Speed");
    b.SpinAxis = r.requireDouble("SpinAxis");
    b.TotalSpin = r.requireDouble("TotalSpin");
    b.BackSpin = r.optionalDouble("BackSpin");
    b.SideSpin = r.optionalDouble("SideSpin");
    b.HLA = r.requireDouble("HLA");
    b.VLA = r.requireDouble("VLA");
    b.CarryDistance = r.optionalDouble("CarryDistance");
    return b;
}
