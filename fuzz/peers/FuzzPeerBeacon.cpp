// Any datagram either reads as an advert or is refused; an advert that reads has a peer id of hex
// digits, a non-empty name, a port, texts without control characters within their bounds, and
// writes back to the same advert.
#include <cstdint>
#include <cstdlib>

#include "platform/peers/PeerBeacon.h"
#include "platform/core/Utf8Text.h"
#include "platform/peers/PeerId.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto advert = PeerBeacon::decode(std::span<const uint8_t>(data, size));
    if (!advert) return 0;
    if (!PeerId::isValid(advert->peerId) || advert->displayName.empty() || advert->sessionPort == 0) std::abort();
    if (advert->displayName.size() > PeerBeacon::maxNameBytes || advert->info.size() > PeerBeacon::maxEntries) {
        std::abort();
    }
    const auto clean = [](const std::string& s, size_t max) { return Utf8Text::displayName(s, max) == s && s.size() <= max; };
    if (!clean(advert->displayName, PeerBeacon::maxNameBytes) || !clean(advert->serviceType, PeerBeacon::maxNameBytes)) {
        std::abort();
    }
    for (const auto& [k, v] : advert->info) {
        if (!clean(k, PeerBeacon::maxValueBytes) || !clean(v, PeerBeacon::maxValueBytes)) std::abort();
    }
    const auto again = PeerBeacon::decode(PeerBeacon::encode(*advert));
    if (!again || again->peerId != advert->peerId || again->displayName != advert->displayName ||
        again->serviceType != advert->serviceType || again->sessionPort != advert->sessionPort ||
        again->info != advert->info) {
        std::abort();
    }
    return 0;
}
