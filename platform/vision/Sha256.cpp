#include "platform/vision/Sha256.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace PoseInference {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // Fails only when OpenSSL itself cannot run (no memory, a broken provider setup): a digest
    // of zeros would then pass for a real one, so it throws instead.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 is not available from OpenSSL.");
    }
    return digest;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : sha256(bytes)) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

}  // namespace PoseInference
