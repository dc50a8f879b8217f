// Any bytes either decode to a packet or are refused. A decoded packet encodes to 48 bytes whose
// numbers equal the input's (flags masked), and decoding that gives the packet back whenever its
// callsign fits the 16 wire bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KestruneCreatorStudio/coop/KelCoopPlayerStatePacketV1170.h"

namespace {

bool sameBits(const KelCoopPlayerStatePacketV1170& a, const KelCoopPlayerStatePacketV1170& b) {
    const auto ea = a.encodeBinary();
    const auto eb = b.encodeBinary();
    return a.callsign16 == b.callsign16 && std::memcmp(ea.data(), eb.data(), ea.size()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto packet = KelCoopPlayerStatePacketV1170::decodeBinary(std::span<const uint8_t>(data, size));
    if (!packet) {
        if (size >= 48 && data[0] == 0x50 && data[1] == 0x43 && data[2] == 0x53 && data[3] == 0x4B) std::abort();
        return 0;
    }
    if (packet->callsign16.empty()) std::abort();

    const auto wire = packet->encodeBinary();
    if (std::memcmp(wire.data(), data, 28) != 0) std::abort();
    uint32_t flags;
    std::memcpy(&flags, data + 28, 4);
    if (packet->flags != (flags & 0x1Fu) || wire[28] != (data[28] & 0x1F)) std::abort();

    const auto again = KelCoopPlayerStatePacketV1170::decodeBinary(wire);
    if (!again) std::abort();
    const bool fits = packet->callsign16.size() <= 16 && packet->callsign16.find('\0') == std::string::npos;
    if (fits && !sameBits(*again, *packet)) std::abort();
    return 0;
}
