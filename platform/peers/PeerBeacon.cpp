/*
 * Converts adverts to and from the discovery datagram. encode() appends fields in a fixed order
 * through putText(), and decode() reads them back in that order through a Reader, which remembers
 * any failed read. A change to the field order or a length limit must be made on both sides.
 */
#include "platform/peers/PeerBeacon.h"

#include <string_view>

#include "platform/core/Utf8Text.h"
#include "platform/peers/PeerId.h"

namespace {

constexpr uint8_t kMagic[4] = {'K', 'S', 'P', 'B'};
constexpr uint8_t kVersion = 1;

// The length byte counts the cleaned text, not the original; the limits passed here are at most
// 63, so it fits in one byte.
void putText(std::vector<uint8_t>& out, const std::string& text, size_t maxBytes) {
    const std::string clean = Utf8Text::displayName(text, maxBytes);
    out.push_back(static_cast<uint8_t>(clean.size()));
    out.insert(out.end(), clean.begin(), clean.end());
}

// A cursor over the datagram. `ok` never returns to true after a failed read, so callers can read
// several fields and check once.
struct Reader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool ok = true;

    uint8_t byte() {
        if (at >= bytes.size()) {
            ok = false;
            return 0;
        }
        return bytes[at++];
    }
    std::string text(size_t maxBytes) {
        const size_t n = byte();
        if (!ok || n > maxBytes || at + n > bytes.size()) {
            ok = false;
            return {};
        }
        std::string_view raw(reinterpret_cast<const char*>(bytes.data() + at), n);
        at += n;
        return Utf8Text::displayName(raw, maxBytes);
    }
};

}  // namespace

namespace PeerBeacon {

std::vector<uint8_t> encode(const PeerAdvert& advert) {
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    out.push_back(kVersion);
    putText(out, advert.serviceType, maxNameBytes);
    putText(out, advert.peerId, 32);
    putText(out, advert.displayName, maxNameBytes);
    // Low byte first: port 5000 (0x1388) is written as 0x88, 0x13.
    out.push_back(static_cast<uint8_t>(advert.sessionPort));
    out.push_back(static_cast<uint8_t>(advert.sessionPort >> 8));
    size_t count = 0;
    // Counted beforehand because the count precedes the entries. With ten entries, the first eight
    // in key order are sent.
    for (auto it = advert.info.begin(); it != advert.info.end() && count < maxEntries; ++it) ++count;
    out.push_back(static_cast<uint8_t>(count));
    size_t written = 0;
    for (const auto& [key, value] : advert.info) {
        if (written++ == count) break;
        putText(out, key, maxValueBytes);
        putText(out, value, maxValueBytes);
    }
    return out;
}

std::optional<PeerAdvert> decode(std::span<const uint8_t> bytes) {
    // Five bytes cover the magic and version, which are indexed directly below.
    if (bytes.size() < 5 || bytes.size() > maxBytes) return std::nullopt;
    for (size_t i = 0; i < 4; ++i) {
        if (bytes[i] != kMagic[i]) return std::nullopt;
    }
    if (bytes[4] != kVersion) return std::nullopt;
    Reader r{bytes, 5};
    PeerAdvert advert;
    advert.serviceType = r.text(maxNameBytes);
    advert.peerId = r.text(32);
    advert.displayName = r.text(maxNameBytes);
    const uint8_t lo = r.byte();
    const uint8_t hi = r.byte();
    advert.sessionPort = static_cast<uint16_t>(lo | (hi << 8));
    const size_t count = r.byte();
    if (!r.ok || count > maxEntries) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
        std::string key = r.text(maxValueBytes);
        std::string value = r.text(maxValueBytes);
        if (!r.ok) return std::nullopt;
        // When a key repeats, the later value replaces the earlier one.
        advert.info[std::move(key)] = std::move(value);
    }
    // Bytes left over after the last entry make the whole datagram invalid.
    if (!r.ok || r.at != bytes.size()) return std::nullopt;
    if (!PeerId::isValid(advert.peerId) || advert.displayName.empty() || advert.sessionPort == 0) {
        return std::nullopt;
    }
    return advert;
}

}  // namespace PeerBeacon
