#pragma once
// The discovery datagram: "KSPB", version 1, then service type, peer id and display name (each a
// length byte and UTF-8), the session port (u16 little-endian), an entry count and that many
// key/value pairs (length byte and text each). At most `maxBytes` in all.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/peers/PeerDiscovery.h"

namespace PeerBeacon {

inline constexpr size_t maxBytes = 1024;
inline constexpr size_t maxNameBytes = 63;
inline constexpr size_t maxValueBytes = 63;
inline constexpr size_t maxEntries = 8;

// The datagram of an advert; texts are cleaned and cut to their bounds first.
std::vector<uint8_t> encode(const PeerAdvert& advert);

// The advert in `bytes`, or nothing for anything malformed, oversized or with a bad peer id.
// Texts come back cleaned; `host` of the result is left empty.
std::optional<PeerAdvert> decode(std::span<const uint8_t> bytes);

}  // namespace PeerBeacon
