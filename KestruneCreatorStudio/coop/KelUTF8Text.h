#pragma once
// UTF-8 text as Unicode scalar values, decoding lossily: every invalid sequence (its maximal valid
// prefix, as the Unicode standard recommends) becomes one U+FFFD.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace KelUTF8Text {

std::u32string decodeLossy(std::span<const uint8_t> bytes);
inline std::u32string decodeLossy(std::string_view text) {
    return decodeLossy(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// UTF-8 of scalar values; surrogates and values above U+10FFFF are written as U+FFFD.
std::string encode(std::u32string_view scalars);

}  // namespace KelUTF8Text
