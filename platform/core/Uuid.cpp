/*
 * Builds ids from two 64-bit draws of a random engine and writes their bytes as hexadecimal text,
 * high digit first.
 */
#include "platform/core/Uuid.h"

Uuid Uuid::random(std::mt19937_64& engine) {
    Uuid id;
    const uint64_t hi = engine();
    const uint64_t lo = engine();
    for (int i = 0; i < 8; ++i) {
        // Shifting, not copying memory, fixes the byte order: the lowest bits go first, so a given
        // engine state yields the same id on machines of either endianness.
        id.bytes[i] = static_cast<uint8_t>(hi >> (8 * i));
        id.bytes[8 + i] = static_cast<uint8_t>(lo >> (8 * i));
    }
    // Only the high four bits change: 0xAB becomes 0x4B.
    id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // variant 10xx
    return id;
}

Uuid Uuid::random() {
    // One engine per thread, so calls need no lock.
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return random(engine);
}

std::string Uuid::uuidString() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10: 32 digits plus 4 dashes make the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

std::string Uuid::hexDigits() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}
