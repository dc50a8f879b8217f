/*
 * Converts an elevation grid to and from a JSON object, one key per field, so that a saved grid
 * reads back into the same structure. Both directions spell the key names separately, so a renamed
 * key must change in both or reading stops at the missing one.
 */
#include "DuneloftPro/course/LiDARHeightGrid.h"

#include "platform/json/StrictJson.h"

StrictJson::Value LiDARHeightGrid::toJson() const {
    StrictJson::Value list = StrictJson::Value::array();
    for (float e : elevations) list.push_back(StrictJson::fromFloat(e));
    StrictJson::ObjectWriter w;
    w.put("sourceName", sourceName)
        .put("cols", cols)
        .put("rows", rows)
        .putFloat("cellSizeMeters", cellSizeMeters)
        .putFloat("minElevationMeters", minElevationMeters)
        .putFloat("maxElevationMeters", maxElevationMeters)
        .put("elevations", std::move(list));
    return w.take();
}

LiDARHeightGrid LiDARHeightGrid::fromJson(const StrictJson::Value& value) {
    StrictJson::ObjectReader r(value, "grid");
    LiDARHeightGrid g;
    g.sourceName = r.requireString("sourceName");
    g.cols = r.requireInt32("cols");
    g.rows = r.requireInt32("rows");
    g.cellSizeMeters = r.requireFloat("cellSizeMeters");
    g.minElevationMeters = r.requireFloat("minElevationMeters");
    g.maxElevationMeters = r.requireFloat("maxElevationMeters");
    const StrictJson::Value& list = r.requireArray("elevations");
    g.elevations.reserve(list.size());
    for (const StrictJson::Value& e : list) g.elevations.push_back(StrictJson::toFloat(e, "grid.elevations"));
    return g;
}
