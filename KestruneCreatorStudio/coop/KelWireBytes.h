#pragma once
// Little-endian field writing and reading for the co-op wire formats; each number is written byte
// by byte, so the layout never depends on the host's struct packing or byte order.
#include <bit>
#include <cstdint>
#include <vector>

namespace KelWireBytes {

inline void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void putF32(uint8_t* p, float v) { putU32(p, std::bit_cast<uint32_t>(v)); }

inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline float getF32(const uint8_t* p) { return std::bit_cast<float>(getU32(p)); }

}  // namespace KelWireBytes
