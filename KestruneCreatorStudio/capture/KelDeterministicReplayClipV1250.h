#pragma once
// A deterministic replay clip: the host simulation's seed, one quantised input frame per tick and a
// list of bookmarked ticks, with a compact little-endian binary form.
//
// Binary form: "KSRP" magic (u32), seed (u64), frame count n (u32), bookmark count m (u32), n frames
// of 8 bytes, m bookmarks (u32); 20 + 8n + 4m bytes. The title is not part of it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KestruneCreatorStudio/capture/KelReplayInputFrameV1250.h"

class KelDeterministicReplayClipV1250 {
public:
    static constexpr uint32_t magic = 0x4B535250;  // "KSRP" read big-endian; bytes 50 52 53 4B

    KelDeterministicReplayClipV1250(uint64_t seed, std::string title,
                                    std::vector<KelReplayInputFrameV1250> frames,
                                    std::vector<int64_t> highlightTickBookmarks);

    uint64_t seed() const { return seed_; }
    const std::string& title() const { return title_; }

    std::vector<KelReplayInputFrameV1250> frames;
    std::vector<int64_t> highlightTickBookmarks;

    // The binary form. A negative bookmark is written as 0. A clip that the format cannot hold
    // (2^32 or more frames or bookmarks, or a bookmark above 4,294,967,295) is refused with no
    // value rather than written wrapped.
    std::optional<std::vector<uint8_t>> encodeCompactBinary() const;

    // The clip in `data` with the given title, or no value when the bytes are not a whole clip
    // (short, other magic, counts running past the end). Frame pads read as 0; trailing bytes
    // are ignored.
    static std::optional<KelDeterministicReplayClipV1250> decodeCompactBinary(std::span<const uint8_t> data,
                                                                              std::string title);

    bool operator==(const KelDeterministicReplayClipV1250&) const = default;

private:
    uint64_t seed_;
    std::string title_;
};
