/*
 * Packs one player's state into a fixed 48-byte buffer and reads it back. The constructor folds
 * the two booleans and the seat into flags and shortens the callsign; encodeBinary and
 * decodeBinary then use the same fixed offsets, so a layout change has to be made in both.
 */
#include "KestruneCreatorStudio/coop/KelCoopPlayerStatePacketV1170.h"

#include <algorithm>
#include <cstring>

#include "KestruneCreatorStudio/coop/KelWireBytes.h"
#include "platform/core/Utf8Text.h"

namespace {

// Eight four-byte fields come first, 8 x 4 = 32, and the 16 name bytes bring the total to 48.
constexpr size_t kCallsignOffset = 32;
constexpr size_t kCallsignBytes = 16;

// The first 16 user-perceived characters, invalid UTF-8 repaired to U+FFFD.
std::string firstCharacters(std::string_view text) {
    return Utf8Text::cutToGraphemes(text, KelCoopPlayerStatePacketV1170::callsignCharacters);
}

}  // namespace

KelCoopPlayerStatePacketV1170::KelCoopPlayerStatePacketV1170(uint32_t seq, KelCoopVec3 pos, float yaw,
                                                             float voiceRMS, bool carryingCore, bool insideMercy,
                                                             int64_t warthogSeat, std::string_view callsign)
    : seq(seq), posX(pos.x), posY(pos.y), posZ(pos.z), yaw(yaw), voiceRMS(voiceRMS) {
    // Clamp before adding one, so the largest seat numbers cannot overflow.
    const int64_t seatCode = warthogSeat < -1 ? 0 : (warthogSeat >= 6 ? 7 : warthogSeat + 1);
    // Seat 3 with the core, outside the mercy zone, gives code 4, so 1 + (4 << 2) = 17;
    // warthogSeat() turns that back into 3.
    flags = (carryingCore ? 1u : 0u) | (insideMercy ? 2u : 0u) | (static_cast<uint32_t>(seatCode) << 2);
    callsign16 = firstCharacters(callsign);
}

std::array<uint8_t, KelCoopPlayerStatePacketV1170::wireSize> KelCoopPlayerStatePacketV1170::encodeBinary() const {
    using namespace KelWireBytes;
    std::array<uint8_t, wireSize> out{};
    putU32(&out[0], magic);
    putU32(&out[4], seq);
    putF32(&out[8], posX);
    putF32(&out[12], posY);
    putF32(&out[16], posZ);
    putF32(&out[20], yaw);
    putF32(&out[24], voiceRMS);
    putU32(&out[28], flags);
    // Sixteen characters can exceed 16 bytes: ten three-byte ones take 30, of which five whole
    // characters and one stray byte are sent.
    const size_t n = std::min(callsign16.size(), kCallsignBytes);
    std::memcpy(&out[kCallsignOffset], callsign16.data(), n);
    return out;
}

std::optional<KelCoopPlayerStatePacketV1170> KelCoopPlayerStatePacketV1170::decodeBinary(
    std::span<const uint8_t> bytes) {
    using namespace KelWireBytes;
    if (bytes.size() < wireSize) return std::nullopt;
    const uint8_t* p = bytes.data();
    if (getU32(p) != magic) return std::nullopt;
    KelCoopPlayerStatePacketV1170 packet;
    packet.seq = getU32(p + 4);
    packet.posX = getF32(p + 8);
    packet.posY = getF32(p + 12);
    packet.posZ = getF32(p + 16);
    packet.yaw = getF32(p + 20);
    packet.voiceRMS = getF32(p + 24);
    packet.flags = getU32(p + 28) & 0x1Fu;

    const uint8_t* name = p + kCallsignOffset;
    // A name that fills all 16 bytes has no zero after it, so the scan is also bounded by the
    // count.
    size_t len = 0;
    while (len < kCallsignBytes && name[len] != 0) ++len;
    const std::string_view text(reinterpret_cast<const char*>(name), len);
    packet.callsign16 = text.empty() ? std::string("OPERATOR") : firstCharacters(text);
    return packet;
}
