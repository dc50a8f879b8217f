#include "platform/json/StrictJson.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace StrictJson {
namespace {

[[noreturn]] void fail(std::string_view what, std::string_view problem) {
    throw JsonDecodeError(std::string(what) + ": " + std::string(problem));
}

nlohmann::json sortedCopy(const Value& v) {
    switch (v.type()) {
        case Value::value_t::object: {
            nlohmann::json out = nlohmann::json::object();
            for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = sortedCopy(it.value());
            return out;
        }
        case Value::value_t::array: {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& e : v) out.push_back(sortedCopy(e));
            return out;
        }
        case Value::value_t::string: return v.get<std::string>();
        case Value::value_t::boolean: return v.get<bool>();
        case Value::value_t::number_integer: return v.get<int64_t>();
        case Value::value_t::number_unsigned: return v.get<uint64_t>();
        case Value::value_t::number_float: return v.get<double>();
        default: return nullptr;
    }
}

// The keys of one object being built, by hash, for objects too large to search key by key.
// Holds positions in the object, so it survives the object's storage moving as it grows.
class KeyIndex {
public:
    using Elements = Value::object_t::Container;

    // The position of `key` in `object`, or npos after noting that it is about to be appended
    // there as element `next`.
    size_t findOrAdd(const Elements& object, const std::string& key, size_t next) {
        if ((used_ + 1) * 2 > slots_.size()) grow(object);
        const size_t mask = slots_.size() - 1;
        for (size_t i = std::hash<std::string_view>{}(key) & mask;; i = (i + 1) & mask) {
            const uint32_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = static_cast<uint32_t>(next + 1);
                ++used_;
                return std::string::npos;
            }
            if (object[slot - 1].first == key) return slot - 1;
        }
    }

private:
    void grow(const Elements& object) {
        std::vector<uint32_t> old = std::move(slots_);
        slots_.assign(std::max<size_t>(64, old.size() * 2), 0);
        const size_t mask = slots_.size() - 1;
        for (uint32_t slot : old) {
            if (slot == 0) continue;
            size_t i = std::hash<std::string_view>{}(object[slot - 1].first) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<uint32_t> slots_;
    size_t used_ = 0;
};

// Builds a Value from the parser's events in time linear in the text. The library's own builder
// looks every key up in the ordered object it grows, which costs n^2 for n keys. A repeated key
// keeps its first place and takes its last value, as there.
class ValueBuilder {
public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    explicit ValueBuilder(Value& root) : root_(root) {}

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool b) { return put(Value(b)); }
    bool number_integer(number_integer_t i) { return put(Value(i)); }
    bool number_unsigned(number_unsigned_t u) { return put(Value(u)); }
    bool number_float(number_float_t d, const string_t&) { return put(Value(d)); }
    bool string(string_t& s) { return put(Value(std::move(s))); }
    bool binary(binary_t& b) { return put(Value::binary(std::move(b))); }
    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Objects up to this size are searched key by key: cheaper than hashing.
    static constexpr size_t kLinearKeys = 16;

    struct Open {
        Value* value;
        std::unique_ptr<KeyIndex> index;  // objects above kLinearKeys keys only
    };

    // Places `v` in the innermost open container (or as the root) and returns where it went.
    Value* place(Value&& v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Open& top = open_.back();
        if (top.value->is_array()) {
            Value::array_t& array = *top.value->get_ptr<Value::array_t*>();
            array.push_back(std::move(v));
            return &array.back();
        }
        Value::object_t& object = *top.value->get_ptr<Value::object_t*>();
        Value::object_t::Container& elements = object;
        size_t existing = std::string::npos;
        if (top.index) {
            existing = top.index->findOrAdd(elements, key_, elements.size());
        } else {
            for (size_t i = 0; i < elements.size(); ++i) {
                if (elements[i].first == key_) {
                    existing = i;
                    break;
                }
            }
            if (existing == std::string::npos && elements.size() == kLinearKeys) {
                top.index = std::make_unique<KeyIndex>();
                for (size_t i = 0; i < elements.size(); ++i) top.index->findOrAdd(elements, elements[i].first, i);
                top.index->findOrAdd(elements, key_, elements.size());
            }
        }
        if (existing != std::string::npos) {
            elements[existing].second = std::move(v);
            return &elements[existing].second;
        }
        elements.emplace_back(std::move(key_), std::move(v));
        return &elements.back().second;
    }

    bool put(Value&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Value&& container) {
        // Only the innermost container grows while it is open, so the pointers held stay valid.
        open_.push_back({place(std::move(container)), nullptr});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Value& root_;
    std::vector<Open> open_;
    string_t key_;
};

}  // namespace

std::optional<Value> parse(std::string_view text) {
    Value v;
    ValueBuilder builder(v);
    if (!Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false)) {
        return std::nullopt;
    }
    return v;
}

Value parseOrThrow(std::string_view text) {
    auto v = parse(text);
    if (!v) throw JsonDecodeError("malformed JSON");
    return std::move(*v);
}

std::string dumpCompact(const Value& value) {
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::string dumpSorted(const Value& value, bool pretty) {
    return sortedCopy(value).dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string toString(const Value& v, std::string_view what) {
    if (!v.is_string()) fail(what, "expected a string");
    return v.get<std::string>();
}

double toDouble(const Value& v, std::string_view what) {
    if (!v.is_number()) fail(what, "expected a number");
    double d = v.get<double>();
    if (!std::isfinite(d)) fail(what, "number out of range");
    return d;
}

float toFloat(const Value& v, std::string_view what) {
    double d = toDouble(v, what);
    // The shortest text of the largest float (3.4028235e38) lies just above it; everything below
    // the midpoint to the next power of two still rounds to that float rather than to infinity.
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    if (std::fabs(d) >= largest + 0x1p103) {
        fail(what, "number out of single-precision range");
    }
    if (std::fabs(d) > largest) return static_cast<float>(std::copysign(largest, d));
    return static_cast<float>(d);
}

int64_t toInt64(const Value& v, std::string_view what) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail(what, "integer out of range");
        return static_cast<int64_t>(u);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) fail(what, "expected an integer");
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) fail(what, "integer out of range");
        return static_cast<int64_t>(d);
    }
    fail(what, "expected an integer");
}

int32_t toInt32(const Value& v, std::string_view what) {
    int64_t i = toInt64(v, what);
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) {
        fail(what, "integer out of range");
    }
    return static_cast<int32_t>(i);
}

bool toBool(const Value& v, std::string_view what) {
    if (!v.is_boolean()) fail(what, "expected true or false");
    return v.get<bool>();
}

Value fromDouble(double d) {
    if (!std::isfinite(d)) throw JsonEncodeError("cannot write a non-finite number");
    return Value(d);
}

Value fromFloat(float f) {
    if (!std::isfinite(f)) throw JsonEncodeError("cannot write a non-finite number");
    // The shortest text that reads back as this float, widened through that text, so the
    // double the writer prints is the short decimal rather than the float's exact binary value.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f);
    *res.ptr = '\0';
    return Value(std::strtod(buf, nullptr));
}

ObjectReader::ObjectReader(const Value& object, std::string_view what) : object_(object), what_(what) {
    if (!object_.is_object()) fail(what_, "expected an object");
}

const Value* ObjectReader::find(const char* key) const {
    constexpr size_t kLinearKeys = 32;
    if (object_.size() <= kLinearKeys) {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    if (!index_) {
        auto index = std::make_shared<std::unordered_map<std::string_view, const Value*>>();
        index->reserve(object_.size());
        // The first of repeated keys wins, as a search in order would find it.
        for (auto it = object_.begin(); it != object_.end(); ++it) index->emplace(it.key(), &it.value());
        index_ = std::move(index);
    }
    const auto found = index_->find(key);
    if (found == index_->end() || found->second->is_null()) return nullptr;
    return found->second;
}

std::string ObjectReader::name(const char* key) const { return what_ + "." + key; }

bool ObjectReader::has(const char* key) const { return find(key) != nullptr; }

const Value& ObjectReader::require(const char* key) const {
    const Value* v = find(key);
    if (!v) fail(name(key), object_.contains(key) ? "required key is null" : "required key missing");
    return *v;
}

std::string ObjectReader::requireString(const char* key) const { return toString(require(key), name(key)); }
double ObjectReader::requireDouble(const char* key) const { return toDouble(require(key), name(key)); }
float ObjectReader::requireFloat(const char* key) const { return toFloat(require(key), name(key)); }
int64_t ObjectReader::requireInt64(const char* key) const { return toInt64(require(key), name(key)); }
int32_t ObjectReader::requireInt32(const char* key) const { return toInt32(require(key), name(key)); }
bool ObjectReader::requireBool(const char* key) const { return toBool(require(key), name(key)); }

const Value& ObjectReader::requireObject(const char* key) const {
    const Value& v = require(key);
    if (!v.is_object()) fail(name(key), "expected an object");
    return v;
}

const Value& ObjectReader::requireArray(const char* key) const {
    const Value& v = require(key);
    if (!v.is_array()) fail(name(key), "expected an array");
    return v;
}

std::optional<std::string> ObjectReader::optionalString(const char* key) const {
    const Value* v = find(key);
    if (!v) return std::nullopt;
    return toString(*v, name(key));
}
std::optional<double> ObjectReader::optionalDouble(const char* key) const {
    const Value* v = find(key);
    if (!v) return std::nullopt;
    return toDouble(*v, name(key));
}
std::optional<float> ObjectReader::optionalFloat(const char* key) const {
    const Value* v = find(key);
    if (!v) return std::nullopt;
    return toFloat(*v, name(key));
}
std::optional<int64_t> ObjectReader::optionalInt64(const char* key) const {
    const Value* v = find(key);
    if (!v) return std::nullopt;
    return toInt64(*v, name(key));
}
std::optional<int32_t> ObjectReader::optionalInt32(const char* key) const {
    const Value* v = find(key);
    if (!v) return std::nullopt;
    return toInt32(*v, name(key));
}
std::optional<bool> ObjectReader::optionalBool(const char* key) const {
    const Value* v = find(key);
    if (!v) return std::nullopt;
    return toBool(*v, name(key));
}
const Value* ObjectReader::optionalObject(const char* key) const {
    const Value* v = find(key);
    if (v && !v->is_object()) fail(name(key), "expected an object");
    return v;
}
const Value* ObjectReader::optionalArray(const char* key) const {
    const Value* v = find(key);
    if (v && !v->is_array()) fail(name(key), "expected an array");
    return v;
}

ObjectWriter& ObjectWriter::put(const char* key, const std::string& s) {
    value_[key] = s;
    return *this;
}
ObjectWriter& ObjectWriter::put(const char* key, double d) {
    value_[key] = fromDouble(d);
    return *this;
}
ObjectWriter& ObjectWriter::putFloat(const char* key, float f) {
    value_[key] = fromFloat(f);
    return *this;
}
ObjectWriter& ObjectWriter::put(const char* key, int64_t i) {
    value_[key] = i;
    return *this;
}
ObjectWriter& ObjectWriter::put(const char* key, bool b) {
    value_[key] = b;
    return *this;
}
ObjectWriter& ObjectWriter::put(const char* key, Value v) {
    value_[key] = std::move(v);
    return *this;
}

}  // namespace StrictJson
