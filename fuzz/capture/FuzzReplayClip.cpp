// Any bytes either decode to a clip or are refused; a decoded clip re-encodes to the same bytes
// (pads zeroed, trailing bytes dropped) and decodes back to an equal clip.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KestruneCreatorStudio/capture/KelDeterministicReplayClipV1250.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    const auto clip = KelDeterministicReplayClipV1250::decodeCompactBinary(input, "fuzz");
    if (!clip) return 0;

    const auto bytes = clip->encodeCompactBinary();
    if (!bytes) std::abort();  // every decoded clip fits the format
    const size_t expectedSize = 20 + 8 * clip->frames.size() + 4 * clip->highlightTickBookmarks.size();
    if (bytes->size() != expectedSize || bytes->size() > size) std::abort();
    for (size_t i = 0; i < bytes->size(); ++i) {
        const bool isPad = i >= 20 && i < 20 + 8 * clip->frames.size() && (i - 20) % 8 == 7;
        if ((*bytes)[i] != (isPad ? 0 : data[i])) std::abort();
    }
    const auto again = KelDeterministicReplayClipV1250::decodeCompactBinary(*bytes, "fuzz");
    if (!again || !(*again == *clip)) std::abort();
    return 0;
}
