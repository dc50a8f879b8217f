/*
 * Writes a raid map with its props as JSON and reads it back, trying a quick path first. decode
 * gives the text to PlainRecordReader, which walks it once from front to back; on nullopt the full
 * JSON layer starts again from the beginning of the same text. The quick path may give up freely
 * but must not accept what the full one would refuse or read differently. A new field therefore
 * needs its key in toJson, in fromJson and in the reader's bit tests.
 */
#include "KestruneCreatorStudio/coop/KelUGCRaidMapRecordV1175.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "platform/core/Utf8Text.h"
#include "platform/json/StrictJson.h"

KelUGCRaidMapRecordV1175::KelUGCRaidMapRecordV1175(std::string id_, std::string title_, std::string authorCallsign_,
                                                   std::string district_, std::string summary_,
                                                   std::vector<KelUGCPropPlacementV1175> placements_, int64_t likes_,
                                                   bool syncedToCloudKit_, std::string createdISO_)
    : id(std::move(id_)), title(std::move(title_)), authorCallsign(std::move(authorCallsign_)),
      district(std::move(district_)), summary(std::move(summary_)), placements(std::move(placements_)),
      likes(likes_), syncedToCloudKit(syncedToCloudKit_), createdISO(std::move(createdISO_)) {}

StrictJson::Value KelUGCRaidMapRecordV1175::toJson() const {
    StrictJson::Value props = StrictJson::Value::array();
    for (const auto& p : placements) props.push_back(p.toJson());
    return StrictJson::ObjectWriter()
        .put("id", id)
        .put("title", title)
        .put("authorCallsign", authorCallsign)
        .put("district", district)
        .put("summary", summary)
        .put("placements", std::move(props))
        .put("likes", likes)
        .put("syncedToCloudKit", syncedToCloudKit)
        .put("createdISO", createdISO)
        .take();
}

KelUGCRaidMapRecordV1175 KelUGCRaidMapRecordV1175::fromJson(const StrictJson::Value& v) {
    const StrictJson::ObjectReader r(v, "raid map");
    std::vector<KelUGCPropPlacementV1175> props;
    // A prop that fails to decode throws from here, so the whole map is refused rather than loaded
    // without it.
    for (const auto& p : r.requireArray("placements")) props.push_back(KelUGCPropPlacementV1175::fromJson(p));
    return {r.requireString("id"),       r.requireString("title"),  r.requireString("authorCallsign"),
            r.requireString("district"), r.requireString("summary"), std::move(props),
            r.requireInt64("likes"),     r.requireBool("syncedToCloudKit"), r.requireString("createdISO")};
}

namespace {

// A reader for the plain vault file: the record's own keys, each once, with texts that need no
// escapes. It gives up (nullopt) on anything else, and the full JSON layer then decides, so both
// roads give the same record. A large vault loads several times faster this way.
class PlainRecordReader {
public:
    explicit PlainRecordReader(std::string_view text) : text_(text) {}

    // Accepts the keys in whatever order they come. Each sets its own bit in seen, and a
    // half-filled map is dropped on the first fault.
    std::optional<KelUGCRaidMapRecordV1175> read() {
        KelUGCRaidMapRecordV1175 map;
        unsigned seen = 0;
        if (!objectBegin()) return std::nullopt;
        std::string_view key;
        while (nextKey(key)) {
            unsigned bit = 0;
            bool ok = true;
            if (key == "id") bit = 1, ok = string(map.id);
            else if (key == "title") bit = 2, ok = string(map.title);
            else if (key == "authorCallsign") bit = 4, ok = string(map.authorCallsign);
            else if (key == "district") bit = 8, ok = string(map.district);
            else if (key == "summary") bit = 16, ok = string(map.summary);
            else if (key == "createdISO") bit = 32, ok = string(map.createdISO);
            else if (key == "likes") bit = 64, ok = integer(map.likes);
            else if (key == "syncedToCloudKit") bit = 128, ok = boolean(map.syncedToCloudKit);
            else if (key == "placements") bit = 256, ok = placements(map.placements);
            // A bit of 0 means an unknown key. A second "title" finds bit 2 already set and gives
            // up too.
            if (!ok || bit == 0 || (seen & bit)) return std::nullopt;
            seen |= bit;
        }
        // The nine bits add up to 511; without "likes" the sum is 447. failed_ has to be checked
        // as well, since nextKey also returns false at a proper closing brace.
        if (failed_ || seen != 511) return std::nullopt;
        skipSpace();
        // Text left over after the closing brace is a reason to give up.
        if (pos_ != text_.size()) return std::nullopt;
        return map;
    }

private:
    bool placements(std::vector<KelUGCPropPlacementV1175>& out) {
        skipSpace();
        if (!take('[')) return false;
        skipSpace();
        if (take(']')) return true;
        // The props' objects reuse first_, so the record's own value is kept and put back; the
        // record's next key then still needs its comma.
        const bool outerFirst = first_;
        for (;;) {
            KelUGCPropPlacementV1175 p;
            unsigned seen = 0;
            if (!objectBegin()) return false;
            std::string_view key;
            while (nextKey(key)) {
                unsigned bit = 0;
                bool ok = true;
                if (key == "id") bit = 1, ok = string(p.id);
                else if (key == "label") bit = 2, ok = string(p.label);
                else if (key == "meshKind") bit = 4, ok = string(p.meshKind);
                else if (key == "x") bit = 8, ok = number(p.x);
                else if (key == "y") bit = 16, ok = number(p.y);
                else if (key == "z") bit = 32, ok = number(p.z);
                else if (key == "yawRad") bit = 64, ok = number(p.yawRad);
                else if (key == "scale") bit = 128, ok = number(p.scale);
                if (!ok || bit == 0 || (seen & bit)) return false;
                seen |= bit;
            }
            // The same check for a prop's eight keys, whose bits add up to 255.
            if (failed_ || seen != 255) return false;
            out.push_back(std::move(p));
            skipSpace();
            if (take(']')) {
                first_ = outerFirst;
                return true;
            }
            if (!take(',')) return false;
        }
    }

    // After '{': true with the next key and its ':' read; false at the closing '}' (or on a fault,
    // which sets failed_).
    bool objectBegin() {
        skipSpace();
        // The first key of an object has no comma before it.
        first_ = true;
        return take('{');
    }
    bool nextKey(std::string_view& key) {
        skipSpace();
        if (take('}')) return false;
        // A comma before the first key is left unread and fails as a key; a trailing one is taken,
        // and then the '}' fails as a key.
        if (!first_ && !take(',')) return fail();
        first_ = false;
        skipSpace();
        if (!rawString(key)) return fail();
        skipSpace();
        if (!take(':')) return fail();
        skipSpace();
        return true;
    }

    // Yields a view into the text without copying and moves past the closing quote. The view is
    // valid only as long as the text is.
    bool rawString(std::string_view& out) {
        if (!take('"')) return false;
        const size_t start = pos_;
        bool ascii = true;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') break;
            // An escape would need decoding and a bare control character is not valid JSON, so
            // both go to the full layer.
            if (c == '\\' || c < 0x20) return false;
            ascii = ascii && c < 0x80;
            ++pos_;
        }
        if (pos_ >= text_.size()) return false;
        out = text_.substr(start, pos_ - start);
        ++pos_;
        // UTF-8 is checked only when a byte of 0x80 or above was seen, which spares plain texts a
        // second pass.
        return ascii || Utf8Text::isValid(out);
    }
    bool string(std::string& out) {
        std::string_view raw;
        if (!rawString(raw)) return false;
        out.assign(raw);
        return true;
    }

    // A JSON number's text; `integral` when it has neither fraction nor exponent.
    bool numberText(std::string_view& out, bool& integral) {
        const size_t start = pos_;
        take('-');
        // A leading zero stands alone: for 01 only the 0 is taken, and the 1 left behind fails
        // where a comma or closing brace is expected.
        if (take('0')) {
        } else if (digits() == 0) {
            return false;
        }
        integral = true;
        if (take('.')) {
            integral = false;
            if (digits() == 0) return false;
        }
        if (take('e') || take('E')) {
            integral = false;
            if (!take('+')) take('-');
            if (digits() == 0) return false;
        }
        out = text_.substr(start, pos_ - start);
        return true;
    }
    bool number(float& out) {
        std::string_view t;
        bool integral = false;
        // Long integers would be read exactly by the JSON layer and rounded differently here.
        if (!numberText(t, integral) || (integral && t.size() > 15)) return false;
        double d = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        // A number beyond double's range, such as 1e999, sets ec and gives up.
        if (ec != std::errc() || end != t.data() + t.size()) return false;
        try {
            // Narrowing goes through StrictJson's own conversion. The key "x" serves for every
            // field here, because the exception is swallowed and its text never seen.
            out = StrictJson::toFloat(StrictJson::Value(d), "x");
        } catch (const StrictJson::JsonDecodeError&) {
            return false;
        }
        return true;
    }
    bool integer(int64_t& out) {
        std::string_view t;
        bool integral = false;
        // Forms such as 12.0 or 1e3 are left to the full layer, as are values outside int64, which
        // from_chars reports through ec.
        if (!numberText(t, integral) || !integral) return false;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        return ec == std::errc() && end == t.data() + t.size();
    }
    bool boolean(bool& out) {
        // The comma chain moves on, stores the value and returns its last item, true. substr
        // cannot throw, since pos_ never passes the end of the text.
        if (text_.substr(pos_, 4) == "true") return pos_ += 4, out = true, true;
        if (text_.substr(pos_, 5) == "false") return pos_ += 5, out = false, true;
        return false;
    }

    size_t digits() {
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ - start;
    }
    void skipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t'))
            ++pos_;
    }
    // Consumes c only on a match, so a failed try leaves the position where it was for the next
    // alternative.
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) return ++pos_, true;
        return false;
    }
    bool fail() {
        failed_ = true;
        return false;
    }

    std::string_view text_;
    size_t pos_ = 0;
    bool first_ = true;
    bool failed_ = false;
};

}  // namespace

// The record owns copies of its texts, so the caller's buffer may go once this returns. The quick
// reader reports no reason for giving up; the outcome then rests with the second call.
std::optional<KelUGCRaidMapRecordV1175> KelUGCRaidMapRecordV1175::decode(std::string_view text) {
    if (auto map = PlainRecordReader(text).read()) return map;
    return StrictJson::decodeRecord<KelUGCRaidMapRecordV1175>(text);
}
