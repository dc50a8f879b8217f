#pragma once
// The 48-byte player-state packet each co-op player sends to the others many times a second.
//
// Wire form, all little-endian: magic "KSCP" (u32 0x4B534350, bytes 50 43 53 4B), seq (u32), posX,
// posY, posZ, yaw, voiceRMS (IEEE single), flags (u32), then 16 bytes of callsign UTF-8, cut to 16
// bytes and zero-filled. Flags: bit 0 carrying the core, bit 1 inside the mercy zone, bits 2-4 the
// seat code (0 = no seat, 1..7 = seat index + 1).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "KestruneCreatorStudio/coop/KelCoopVec3.h"

struct KelCoopPlayerStatePacketV1170 {
    static constexpr uint32_t magic = 0x4B534350;
    static constexpr size_t wireSize = 48;
    static constexpr size_t callsignCharacters = 16;

    uint32_t seq = 0;
    float posX = 0.0f;
    float posY = 0.0f;
    float posZ = 0.0f;
    float yaw = 0.0f;
    float voiceRMS = 0.0f;
    uint32_t flags = 0;
    std::string callsign16;  // at most 16 user-perceived characters, UTF-8

    KelCoopPlayerStatePacketV1170() = default;

    // Keeps the first 16 characters of `callsign` (invalid UTF-8 in it becomes U+FFFD) and packs
    // the flags; a seat below -1 counts as no seat, a seat of 6 or more as seat 6.
    KelCoopPlayerStatePacketV1170(uint32_t seq, KelCoopVec3 pos, float yaw, float voiceRMS, bool carryingCore,
                                  bool insideMercy, int64_t warthogSeat, std::string_view callsign);

    bool carryingCore() const { return (flags & 1u) != 0; }
    bool insideMercy() const { return (flags & 2u) != 0; }
    int64_t warthogSeat() const { return static_cast<int64_t>((flags >> 2) & 7u) - 1; }
    KelCoopVec3 worldPos() const { return {posX, posY, posZ}; }

    // Always exactly 48 bytes; a multi-byte character may be cut at byte 16.
    std::array<uint8_t, wireSize> encodeBinary() const;

    // The packet in the first 48 bytes, or no value for a short buffer or another magic. Flag bits
    // above bit 4 are cleared; the callsign is read up to its first zero byte as lossy UTF-8, and an
    // empty one reads as "OPERATOR". Later bytes are ignored.
    static std::optional<KelCoopPlayerStatePacketV1170> decodeBinary(std::span<const uint8_t> bytes);

    // Floats compare as numbers, so a packet holding a NaN is not equal to itself.
    bool operator==(const KelCoopPlayerStatePacketV1170&) const = default;
};
