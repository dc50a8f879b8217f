#include "platform/json/StrictJson.h"

#include <locale.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <random>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Utf8Text.h"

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

// SipHash-1-3 of a key under a key chosen at random for each process: objects whose keys all
// collide cannot be made in advance, so look-ups stay constant time whatever the text.
uint64_t keyHash(std::string_view text) {
    static const std::array<uint64_t, 2> secret = [] {
        std::random_device device;
        return std::array<uint64_t, 2>{(uint64_t{device()} << 32) | device(), (uint64_t{device()} << 32) | device()};
    }();
    uint64_t v0 = secret[0] ^ 0x736f6d6570736575ULL, v1 = secret[1] ^ 0x646f72616e646f6dULL;
    uint64_t v2 = secret[0] ^ 0x6c7967656e657261ULL, v3 = secret[1] ^ 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    };
    const char* p = text.data();
    size_t left = text.size();
    for (; left >= 8; left -= 8, p += 8) {
        uint64_t m;
        std::memcpy(&m, p, 8);
        v3 ^= m;
        round();
        v0 ^= m;
    }
    uint64_t last = uint64_t{text.size() & 0xFF} << 56;
    for (size_t i = 0; i < left; ++i) last |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// Positions of an object's keys by hash. Holds positions, not pointers, so it survives the
// object's storage moving as it grows; `keyAt` gives the key at a position.
class KeyIndex {
public:
    static constexpr size_t npos = std::string::npos;

    // The position of `key`, or npos after noting it as the key at `next`.
    template <typename KeyAt>
    size_t findOrAdd(std::string_view key, size_t next, const KeyAt& keyAt) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        const uint64_t hash = keyHash(key);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.position == 0) {
                slot = {hash, next + 1};
                ++used_;
                return npos;
            }
            if (slot.hash == hash && keyAt(slot.position - 1) == key) return slot.position - 1;
        }
    }

    // The position of `key`, or npos.
    template <typename KeyAt>
    size_t find(std::string_view key, const KeyAt& keyAt) const {
        if (slots_.empty()) return npos;
        const uint64_t hash = keyHash(key);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.position == 0) return npos;
            if (slot.hash == hash && keyAt(slot.position - 1) == key) return slot.position - 1;
        }
    }

private:
    struct Slot {
        uint64_t hash = 0;
        size_t position = 0;  // 1 + the key's position; 0 for an empty slot
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
        const size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.position == 0) continue;
            size_t i = slot.hash & mask;
            while (slots_[i].position != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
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
        const auto keyAt = [&elements](size_t i) -> std::string_view { return elements[i].first; };
        size_t existing = std::string::npos;
        if (top.index) {
            existing = top.index->findOrAdd(key_, elements.size(), keyAt);
        } else {
            for (size_t i = 0; i < elements.size(); ++i) {
                if (elements[i].first == key_) {
                    existing = i;
                    break;
                }
            }
            if (existing == std::string::npos && elements.size() == kLinearKeys) {
                top.index = std::make_unique<KeyIndex>();
                for (size_t i = 0; i < elements.size(); ++i) top.index->findOrAdd(elements[i].first, i, keyAt);
                top.index->findOrAdd(key_, elements.size(), keyAt);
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

// A reader of JSON text (RFC 8259, as the library reads it: the same values, numbers of the same
// kinds, the same refusals) that hands each value to a ValueBuilder. The library's own reader
// keeps a copy of every token and reads a character at a time; this one reads spans.
class TextReader {
public:
    // Containers nested deeper than this are refused, as standard JSON decoders do: no record is
    // anywhere near as deep, and building (and freeing) such a chain costs far more than its text.
    static constexpr size_t kMaxDepth = 512;

    TextReader(std::string_view text, ValueBuilder& builder)
        : p_(text.data()), end_(text.data() + text.size()), builder_(builder) {}

    bool read() {
        // Bytes outside strings must be ASCII, and inside them valid UTF-8: one check of the
        // whole text does both.
        if (!Utf8Text::isValid(std::string_view(p_, static_cast<size_t>(end_ - p_)))) return false;
        std::vector<char> open;  // '{' or '[' for each container not yet closed
        for (;;) {
            if (open.size() > kMaxDepth) return false;
            // A value.
            skipSpace();
            if (p_ == end_) return false;
            switch (*p_) {
                case '{':
                case '[': {
                    const char bracket = *p_++;
                    const char close = bracket == '{' ? '}' : ']';
                    bracket == '{' ? builder_.start_object(std::size_t(-1)) : builder_.start_array(std::size_t(-1));
                    skipSpace();
                    if (p_ != end_ && *p_ == close) {
                        ++p_;
                        bracket == '{' ? builder_.end_object() : builder_.end_array();
                        break;
                    }
                    open.push_back(bracket);
                    if (bracket == '{' && !readKey()) return false;
                    continue;
                }
                case '"': {
                    std::string s;
                    if (!readString(s)) return false;
                    builder_.string(s);
                    break;
                }
                case 't':
                    if (!literal("true")) return false;
                    builder_.boolean(true);
                    break;
                case 'f':
                    if (!literal("false")) return false;
                    builder_.boolean(false);
                    break;
                case 'n':
                    if (!literal("null")) return false;
                    builder_.null();
                    break;
                default:
                    if (!readNumber()) return false;
                    break;
            }
            // After a value: the next member or element, or the ends of containers.
            for (;;) {
                skipSpace();
                if (open.empty()) return p_ == end_;
                if (p_ == end_) return false;
                const char c = *p_++;
                if (c == ',') {
                    if (open.back() == '{' && !readKey()) return false;
                    break;
                }
                if (c != (open.back() == '{' ? '}' : ']')) return false;
                open.back() == '{' ? builder_.end_object() : builder_.end_array();
                open.pop_back();
            }
        }
    }

private:
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // `"key"` then `:`.
    bool readKey() {
        skipSpace();
        if (p_ == end_ || *p_ != '"') return false;
        std::string key;
        if (!readString(key)) return false;
        skipSpace();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        builder_.key(key);
        return true;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool readHex4(uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(p_[i]);
            if (h < 0) return false;
            out = out * 16 + static_cast<uint32_t>(h);
        }
        p_ += 4;
        return true;
    }

    // From the opening quote to past the closing one.
    bool readString(std::string& out) {
        ++p_;
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
            out.append(run, static_cast<size_t>(p_ - run));
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
            if (*p_++ == '"') return true;
            if (p_ == end_) return false;
            switch (*p_++) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp;
                    if (!readHex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a second half alone
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!readHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    Utf8Text::append(out, static_cast<char32_t>(cp));
                    break;
                }
                default: return false;
            }
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?: a whole number as a signed (negative) or
    // unsigned integer where it fits, else as a double; a double that is not finite is refused.
    bool readNumber() {
        const char* start = p_;
        auto digits = [&] {
            const char* from = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ != from;
        };
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        bool whole = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return false;
            whole = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
            whole = false;
        }
        if (whole) {
            if (negative) {
                int64_t i;
                const auto [q, ec] = std::from_chars(start, p_, i);
                if (ec == std::errc() && q == p_) return builder_.number_integer(i);
            } else {
                uint64_t u;
                const auto [q, ec] = std::from_chars(start, p_, u);
                if (ec == std::errc() && q == p_) return builder_.number_unsigned(u);
            }
        }
        double d;
        const auto [q, ec] = std::from_chars(start, p_, d);
        if (ec == std::errc::result_out_of_range) {
            // Too small for a double, or too large: the C reader tells which (0 or a subnormal,
            // or infinity, refused below).
            static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
            const std::string token(start, p_);
            d = ::strtod_l(token.c_str(), nullptr, cLocale);
        } else if (ec != std::errc() || q != p_) {
            return false;
        }
        if (!std::isfinite(d)) return false;
        std::string unused;
        return builder_.number_float(d, unused);
    }

    const char* p_;
    const char* const end_;
    ValueBuilder& builder_;
};

}  // namespace

std::optional<Value> parse(std::string_view text) {
    Value v;
    ValueBuilder builder(v);
    if (!TextReader(text, builder).read()) return std::nullopt;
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

struct ObjectKeyIndex {
    KeyIndex keys;
};

ObjectReader::ObjectReader(const Value& object, std::string_view what) : object_(object), what_(what) {
    if (!object_.is_object()) fail(what_, "expected an object");
}

const Value* ObjectReader::find(const char* key) const {
    // A few look-ups in order cost less than making the index.
    constexpr size_t kLinearKeys = 32;
    constexpr int kLinearLookUps = 16;
    if (object_.size() <= kLinearKeys || (!index_ && ++lookUps_ <= kLinearLookUps)) {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    const Value::object_t::Container& elements = object_.get_ref<const Value::object_t&>();
    const auto keyAt = [&elements](size_t i) -> std::string_view { return elements[i].first; };
    if (!index_) {
        auto index = std::make_shared<ObjectKeyIndex>();
        // The first of repeated keys wins, as a search in order would find it.
        for (size_t i = 0; i < elements.size(); ++i) index->keys.findOrAdd(keyAt(i), i, keyAt);
        index_ = std::move(index);
    }
    const size_t position = index_->keys.find(key, keyAt);
    if (position == KeyIndex::npos) return nullptr;
    const Value& v = elements[position].second;
    return v.is_null() ? nullptr : &v;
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
