#pragma once
// SHA-256 through OpenSSL's libcrypto, to check that a model file is the exact one we expect.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace PoseInference {

// Throws std::runtime_error only when OpenSSL cannot compute a digest at all.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal digest.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace PoseInference
