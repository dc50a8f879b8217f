#pragma once
// Strict JSON reading and writing over nlohmann-json, shared by every record of the system.
//
// Reading: a required key that is missing or null fails the record; an optional key that is missing
// or null reads as absent; a value of the wrong JSON type fails (a fractional or out-of-range number
// for an integer, a number outside single-precision range for a float, anything but true/false for a
// flag); keys a record does not name are ignored. Failures throw JsonDecodeError.
//
// Writing: objects keep the order in which fields are put (nlohmann::ordered_json); non-finite numbers
// are refused with JsonEncodeError; single-precision values are written in their shortest form
// (0.18, not 0.18000000715255737); sorted keys and pretty printing are chosen when dumping.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/JsonValue.h"

namespace StrictJson {

class JsonDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses text into a value; nullopt for anything that is not exactly one JSON value
// (trailing bytes other than white space fail too) and for containers nested more than 512 deep.
// Linear in the text's length, however many keys an object has.
std::optional<Value> parse(std::string_view text);

// Parses text; throws JsonDecodeError on malformed input.
Value parseOrThrow(std::string_view text);

// One whole JSON text decoded as a record with T::fromJson; nullopt when the text is not JSON or
// the record's rules refuse it.
template <typename T>
std::optional<T> decodeRecord(std::string_view text) {
    auto value = parse(text);
    if (!value) return std::nullopt;
    try {
        return T::fromJson(*value);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

// Compact output in the order fields were put; invalid UTF-8 in strings is replaced, never thrown.
std::string dumpCompact(const Value& value);
// Keys sorted at every level (byte order), compact or pretty (two-space indent).
std::string dumpSorted(const Value& value, bool pretty);

// Scalar conversions of one JSON value; `what` names it in the error text.
std::string toString(const Value& v, std::string_view what);
double toDouble(const Value& v, std::string_view what);
float toFloat(const Value& v, std::string_view what);
int64_t toInt64(const Value& v, std::string_view what);
int32_t toInt32(const Value& v, std::string_view what);
bool toBool(const Value& v, std::string_view what);

// Value for a double; throws JsonEncodeError when it is not finite.
Value fromDouble(double d);
// Value for a float, written in its shortest decimal form; throws JsonEncodeError when not finite.
Value fromFloat(float f);

struct ObjectKeyIndex;

// Reads the fields of one JSON object. One reader belongs to one thread at a time: its look-ups
// make an index of a large object's keys on the way.
class ObjectReader {
public:
    // Throws JsonDecodeError unless `object` is a JSON object.
    explicit ObjectReader(const Value& object, std::string_view what = "record");

    bool has(const char* key) const;  // present and not null

    std::string requireString(const char* key) const;
    double requireDouble(const char* key) const;
    float requireFloat(const char* key) const;
    int64_t requireInt64(const char* key) const;
    int32_t requireInt32(const char* key) const;
    bool requireBool(const char* key) const;
    const Value& requireObject(const char* key) const;
    const Value& requireArray(const char* key) const;

    std::optional<std::string> optionalString(const char* key) const;
    std::optional<double> optionalDouble(const char* key) const;
    std::optional<float> optionalFloat(const char* key) const;
    std::optional<int64_t> optionalInt64(const char* key) const;
    std::optional<int32_t> optionalInt32(const char* key) const;
    std::optional<bool> optionalBool(const char* key) const;
    const Value* optionalObject(const char* key) const;
    const Value* optionalArray(const char* key) const;

    // The raw value of a required key (not null), for nested records.
    const Value& require(const char* key) const;

private:
    const Value* find(const char* key) const;  // nullptr when missing or null
    std::string name(const char* key) const;

    const Value& object_;
    std::string what_;
    // The keys of a large object by hash, made on the first look-up: a record's look-ups in an
    // object with n keys would otherwise cost n each.
    mutable std::shared_ptr<const ObjectKeyIndex> index_;
    mutable int lookUps_ = 0;
};

// Builds one JSON object field by field, in order.
class ObjectWriter {
public:
    ObjectWriter& put(const char* key, const std::string& s);
    ObjectWriter& put(const char* key, const char* s) { return put(key, std::string(s)); }
    ObjectWriter& put(const char* key, double d);
    ObjectWriter& putFloat(const char* key, float f);
    ObjectWriter& put(const char* key, int64_t i);
    ObjectWriter& put(const char* key, int32_t i) { return put(key, static_cast<int64_t>(i)); }
    ObjectWriter& put(const char* key, bool b);
    ObjectWriter& put(const char* key, Value v);

    // Absent optionals write no key at all.
    template <typename T>
    ObjectWriter& putOptional(const char* key, const std::optional<T>& v) {
        if (v) put(key, *v);
        return *this;
    }
    ObjectWriter& putOptionalFloat(const char* key, const std::optional<float>& v) {
        if (v) putFloat(key, *v);
        return *this;
    }

    Value take() { return std::move(value_); }

private:
    Value value_ = Value::object();
};

}  // namespace StrictJson
