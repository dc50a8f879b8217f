#pragma once
// A random (version 4, RFC 4122 variant) UUID.
#include <array>
#include <cstdint>
#include <random>
#include <string>

struct Uuid {
    std::array<uint8_t, 16> bytes{};

    // From a per-thread engine seeded once from std::random_device.
    static Uuid random();
    // From the given engine, for reproducible ids.
    static Uuid random(std::mt19937_64& engine);

    // Upper-case 8-4-4-4-12 hexadecimal form.
    std::string uuidString() const;
    // The 32 lower-case hexadecimal digits without dashes.
    std::string hexDigits() const;

    bool operator==(const Uuid&) const = default;
};
