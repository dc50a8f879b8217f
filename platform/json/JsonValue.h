#pragma once
// The JSON value type alone, for headers that only declare a record's coding. Parsing
// nlohmann/json.hpp costs seconds per source, so only sources that build or read values include
// platform/json/StrictJson.h.
#include <nlohmann/json_fwd.hpp>

namespace StrictJson {

using Value = nlohmann::ordered_json;

}  // namespace StrictJson
