/*
 * Judges a shot message in two ways that share the field tables for the nested records. decodes
 * walks a parsed document table by table, stops at the first fault and words it through fail.
 * textDecodes instead feeds the parser's events to a FieldRecorder, which notes what kind of value
 * each known key held and gives its verdict only after the whole text has been parsed. A change to
 * what a field accepts must therefore be made both in valueFault and in the recorder with
 * fieldReads.
 */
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

// Only the document walk uses this table, and it demands all four keys. FieldRecorder has its own
// top-level rules, under which Units may be missing and APIVersion can stand in for APIversion.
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
            // The unsigned case comes first because is_number_integer is also true for unsigned
            // values, which could exceed the signed 64-bit range.
            if (v.is_number_unsigned()) {
                return v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                           ? "integer out of range"
                           : nullptr;
            }
            if (v.is_number_integer()) return nullptr;
            if (!v.is_number_float()) return "expected an integer";
            const double d = v.get<double>();
            // A float counts as an integer when it has no fraction: 12.0 passes, 12.5 does not.
            if (!std::isfinite(d) || std::trunc(d) != d) return "expected an integer";
            // The bounds are -2^63, which fits, and 2^63, which is one past the largest signed
            // value; hence < on one side and >= on the other.
            return d < -9223372036854775808.0 || d >= 9223372036854775808.0 ? "integer out of range" : nullptr;
        }
        case Kind::flag:
            return v.is_boolean() ? nullptr : "expected true or false";
    }
    return "unreadable";
}

// Present and not null, as the records' readers see a key.
const StrictJson::Value* find(const StrictJson::Value& object, const char* key) {
    // The result points into the object, so it is valid only while the object lives and is
    // unchanged.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Returns false in every case so that callers can return its result directly. Record "BallData"
// with key "VLA" gives "BallData.VLA: " and the fault; an empty record leaves the key bare.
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
            // find treats null and missing alike, so a second lookup tells them apart for the
            // wording.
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
    // A missing or null record is accepted as a whole, so its required fields count only when the
    // object is present.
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
    // The && chain stops at the first failing record, which keeps that record's reason from being
    // overwritten. On success reason is left as it was.
    return fieldsRead(message, {}, kTopFields, reason) && nestedRead(message, "BallData", kBallFields, reason) &&
           nestedRead(message, "ClubData", kClubFields, reason) &&
           nestedRead(message, "ShotDataOptions", kOptionFields, reason);
}

namespace {

// What one field held, as far as the reading rules care.
enum class Seen : uint8_t { absent, null, text, goodNumber, badNumber, integer, boolean, object, other };

struct FieldState {
    Seen seen = Seen::absent;
};

template <std::size_t N>
int indexOf(const Field (&fields)[N], const std::string& key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (key == fields[i].key) return static_cast<int>(i);
    }
    return -1;
}

// A field of `kind` with what was seen: true when it reads (absent and null only when optional).
bool fieldReads(Seen seen, Kind kind, bool required) {
    switch (seen) {
        case Seen::absent:
        case Seen::null:
            return !required;
        case Seen::text:
            return kind == Kind::text;
        case Seen::goodNumber:
            return kind == Kind::number;
        case Seen::integer:  // a whole number that fits in 64 bits
            return kind == Kind::number || kind == Kind::integer;
        case Seen::badNumber:  // a number, but not one that reads as an integer
            return false;
        case Seen::boolean:
            return kind == Kind::flag;
        default:
            return false;
    }
}

// Follows the parser's events for the fields that decoding reads; the last of duplicate keys wins,
// as in the parsed document.
class FieldRecorder final : public nlohmann::json_sax<nlohmann::json> {
public:
    // ball, club and options must stay consecutive and in this order, since nested_ is indexed by
    // the key minus ball: club gives 1.
    enum Top { deviceID, units, shotNumber, apiVersion, apiVersionVariant, ball, club, options, topCount };

    bool null() override { return scalar(Seen::null); }
    bool boolean(bool) override { return scalar(Seen::boolean); }
    bool number_integer(number_integer_t) override { return scalar(Seen::integer); }
    bool number_unsigned(number_unsigned_t u) override {
        // A value above the signed maximum is still a fine double, so 9223372036854775808 reads as
        // a Speed but not as a ShotNumber.
        return scalar(u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? Seen::integer : Seen::goodNumber);
    }
    bool number_float(number_float_t d, const string_t&) override {
        if (!std::isfinite(d)) return scalar(Seen::badNumber);
        // Whole floats within range are recorded as integers, matching valueFault: 3.0 reads as a
        // ShotNumber.
        const bool whole = std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
        return scalar(whole ? Seen::integer : Seen::goodNumber);
    }
    bool string(string_t&) override { return scalar(Seen::text); }
    bool binary(binary_t&) override { return scalar(Seen::other); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            topIsObject_ = true;
        } else if (depth_ == 1 && (topKey_ == ball || topKey_ == club || topKey_ == options)) {
            top_[topKey_].seen = Seen::object;
            record_ = topKey_;
            // A repeated record replaces the earlier one completely, so fields seen in the first
            // must not fill gaps in the second.
            for (auto& f : nested_[record_ - ball]) f = FieldState{};
        } else {
            // An object anywhere else is a wrong value for a known key, or is ignored under an
            // unknown one.
            scalar(Seen::other);
        }
        ++depth_;
        nestedKey_ = -1;
        return true;
    }
    bool end_object() override {
        // Back at the top level no record is open, so keys inside a later unknown object are not
        // taken for record fields.
        if (--depth_ == 1) record_ = -1;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return false;  // not an object: refused
        scalar(Seen::other);
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1) {
            // An unknown key gives -1, which makes scalar ignore the value that follows.
            topKey_ = topIndex(k);
        } else if (depth_ == 2 && record_ >= 0) {
            nestedKey_ = record_ == ball ? indexOf(kBallFields, k) : record_ == club ? indexOf(kClubFields, k)
                                                                                   : indexOf(kOptionFields, k);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool decodes() const {
        if (!topIsObject_) return false;
        const Seen units = top_[Top::units].seen;
        if (units != Seen::absent && units != Seen::null && units != Seen::text) return false;
        Seen version = top_[apiVersion].seen;
        // APIVersion is consulted only when APIversion is absent or null; an APIversion of the
        // wrong kind is refused even beside a valid APIVersion.
        if (version == Seen::absent || version == Seen::null) {
            const Seen variant = top_[apiVersionVariant].seen;
            if (variant != Seen::absent && variant != Seen::null) version = variant;
        }
        if (!fieldReads(top_[deviceID].seen, Kind::text, true) || !fieldReads(version, Kind::text, true)) return false;
        if (!fieldReads(top_[shotNumber].seen, Kind::integer, true)) return false;
        return recordReads(ball, kBallFields) && recordReads(club, kClubFields) && recordReads(options, kOptionFields);
    }

private:
    static int topIndex(const std::string& k) {
        // The names stand in the order of Top, because the position found is used as a Top value.
        static constexpr const char* names[topCount] = {"DeviceID",   "Units",    "ShotNumber", "APIversion",
                                                        "APIVersion", "BallData", "ClubData",   "ShotDataOptions"};
        for (int i = 0; i < topCount; ++i) {
            if (k == names[i]) return i;
        }
        return -1;
    }

    template <std::size_t N>
    bool recordReads(int which, const Field (&fields)[N]) const {
        const Seen seen = top_[which].seen;
        if (seen == Seen::absent || seen == Seen::null) return true;
        if (seen != Seen::object) return false;
        for (std::size_t i = 0; i < N; ++i) {
            if (!fieldReads(nested_[which - ball][i].seen, fields[i].kind, fields[i].required)) return false;
        }
        return true;
    }

    // A value (or a container) for the key being read, where that key is one decoding reads.
    bool scalar(Seen seen) {
        if (depth_ == 0) return false;  // the message is no object
        if (depth_ == 1 && topKey_ >= 0) {
            const bool record = topKey_ == ball || topKey_ == club || topKey_ == options;
            // A plain value or array under a record key is the wrong kind, so "BallData": 5 is
            // refused, while null is kept and reads as absent.
            top_[topKey_].seen = record && seen != Seen::null ? Seen::other : seen;
        } else if (depth_ == 2 && record_ >= 0 && nestedKey_ >= 0) {
            nested_[record_ - ball][nestedKey_].seen = seen;
        }
        return true;
    }

    // 0 is outside the message, 1 among its top-level keys, 2 inside a value of one of those keys;
    // deeper values are skipped.
    int depth_ = 0;
    bool topIsObject_ = false;
    int topKey_ = -1;
    int record_ = -1;
    int nestedKey_ = -1;
    FieldState top_[topCount];
    // One row per record, and as wide as the longest table, the ten club fields; a longer table
    // needs a wider row.
    FieldState nested_[3][10];
};

}  // namespace

bool textDecodes(std::string_view json) {
    FieldRecorder recorder;
    // sax_parse returns false for malformed text and also when a handler stops it, as for a
    // top-level array or number.
    if (!nlohmann::json::sax_parse(json.begin(), json.end(), &recorder)) return false;
    return recorder.decodes();
}

bool plainlyLacksDeviceID(std::string_view framedObject) {
    for (const char c : framedObject) {
        if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
    }
    // The search ignores where the text stands, so {"x":"DeviceID"} gives false too. False means
    // only that the message needs a real parse.
    return framedObject.find("\"DeviceID\"") == std::string_view::npos;
}

}  // namespace OpenConnectMessageCheck
