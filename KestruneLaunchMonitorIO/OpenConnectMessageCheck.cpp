#include "KestruneLaunchMonitorIO/OpenConnectMessageCheck.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

namespace OpenConnectMessageCheck {
namespace {

enum class Kind { text, number, integer, flag };

// The fields of one record as its fromJson reads them, in that order.
struct Field {
    const char* key;
    Kind kind;
    bool required;
};

constexpr Field kTopFields[] = {
    {"DeviceID", Kind::text, true},
    {"Units", Kind::text, true},
    {"ShotNumber", Kind::integer, true},
    {"APIversion", Kind::text, true},
};

constexpr Field kBallFields[] = {
    {"Speed", Kind::number, true},     {"SpinAxis", Kind::number, true}, {"TotalSpin", Kind::number, true},
    {"BackSpin", Kind::number, false}, {"SideSpin", Kind::number, false}, {"HLA", Kind::number, true},
    {"VLA", Kind::number, true},       {"CarryDistance", Kind::number, false},
};

constexpr Field kClubFields[] = {
    {"Speed", Kind::number, false},         {"AngleOfAttack", Kind::number, false},
    {"FaceToTarget", Kind::number, false},  {"Path", Kind::number, false},
    {"Lie", Kind::number, false},           {"Loft", Kind::number, false},
    {"SpeedAtImpact", Kind::number, false}, {"VerticalFaceImpact", Kind::number, false},
    {"HorizontalFaceImpact", Kind::number, false}, {"ClosureRate", Kind::number, false},
};

constexpr Field kOptionFields[] = {
    {"ContainsBallData", Kind::flag, false},          {"ContainsClubData", Kind::flag, false},
    {"LaunchMonitorIsReady", Kind::flag, false},      {"LaunchMonitorBallDetected", Kind::flag, false},
    {"IsHeartBeat", Kind::flag, false},
};

// The fault of a present value of the wrong kind, or nullptr when it reads.
const char* valueFault(const StrictJson::Value& v, Kind kind) {
    switch (kind) {
        case Kind::text:
            return v.is_string() ? nullptr : "expected a string";
        case Kind::number:
            if (!v.is_number()) return "expected a number";
            return std::isfinite(v.get<double>()) ? nullptr : "number out of range";
        case Kind::integer: {
            if (v.is_number_unsigned()) {
                return v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                           ? "integer out of range"
                           : nullptr;
            }
            if (v.is_number_integer()) return nullptr;
            if (!v.is_number_float()) return "expected an integer";
            const double d = v.get<double>();
            if (!std::isfinite(d) || std::trunc(d) != d) return "expected an integer";
            return d < -9223372036854775808.0 || d >= 9223372036854775808.0 ? "integer out of range" : nullptr;
        }
        case Kind::flag:
            return v.is_boolean() ? nullptr : "expected true or false";
    }
    return "unreadable";
}

// Present and not null, as the records' readers see a key.
const StrictJson::Value* find(const StrictJson::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

bool fail(std::string& reason, std::string_view record, const char* key, const char* fault) {
    reason.clear();
    if (!record.empty()) {
        reason += record;
        reason += '.';
    }
    reason += key;
    reason += ": ";
    reason += fault;
    return false;
}

template <std::size_t N>
bool fieldsRead(const StrictJson::Value& object, std::string_view record, const Field (&fields)[N],
                std::string& reason) {
    for (const Field& field : fields) {
        const StrictJson::Value* v = find(object, field.key);
        if (!v) {
            if (!field.required) continue;
            return fail(reason, record, field.key,
                        object.contains(field.key) ? "required key is null" : "required key missing");
        }
        if (const char* fault = valueFault(*v, field.kind)) return fail(reason, record, field.key, fault);
    }
    return true;
}

template <std::size_t N>
bool nestedRead(const StrictJson::Value& message, const char* key, const Field (&fields)[N], std::string& reason) {
    const StrictJson::Value* nested = find(message, key);
    if (!nested) return true;
    if (!nested->is_object()) return fail(reason, {}, key, "expected an object");
    return fieldsRead(*nested, key, fields, reason);
}

}  // namespace

bool decodes(const StrictJson::Value& message, std::string& reason) {
    if (!message.is_object()) {
        reason = "not a JSON object";
        return false;
    }
    return fieldsRead(message, {}, kTopFields, reason) && nestedRead(message, "BallData", kBallFields, reason) &&
           nestedRead(message, "ClubData", kClubFields, reason) &&
           nestedRead(message, "ShotDataOptions", kOptionFields, reason);
}

bool plainlyLacksDeviceID(std::string_view framedObject) {
    for (const char c : framedObject) {
        if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return framedObject.find("\"DeviceID\"") == std::string_view::npos;
}

}  // namespace OpenConnectMessageCheck
