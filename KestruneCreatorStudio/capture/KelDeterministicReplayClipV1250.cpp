/*
 * Turns a replay clip into a compact little-endian byte string and back. The layout is a 20-byte
 * header (magic, seed, frame count, bookmark count), then 8 bytes per input frame, then 4 bytes
 * per bookmark tick. Encoding and decoding must keep the same field order and widths. The title is
 * not part of the bytes, so the caller supplies it again when decoding.
 */
#include "KestruneCreatorStudio/capture/KelDeterministicReplayClipV1250.h"

#include <limits>

namespace {

constexpr uint64_t kHeaderBytes = 20;
// 2 for dtMs, 1 for each move axis, 2 for yaw, 1 for the action mask and 1 for pad.
constexpr uint64_t kFrameBytes = 8;
constexpr uint64_t kBookmarkBytes = 4;

void putU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
void putU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t getU32(const uint8_t* p) {
    // The casts come before the shifts because a byte promotes to signed int, where 128 or more
    // shifted by 24 would not fit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t getU64(const uint8_t* p) {
    return static_cast<uint64_t>(getU32(p)) | (static_cast<uint64_t>(getU32(p + 4)) << 32);
}

}  // namespace

KelDeterministicReplayClipV1250::KelDeterministicReplayClipV1250(uint64_t seed, std::string title,
                                                                 std::vector<KelReplayInputFrameV1250> frames,
                                                                 std::vector<int64_t> highlightTickBookmarks)
    : frames(std::move(frames)),
      highlightTickBookmarks(std::move(highlightTickBookmarks)),
      seed_(seed),
      title_(std::move(title)) {}

std::optional<std::vector<uint8_t>> KelDeterministicReplayClipV1250::encodeCompactBinary() const {
    constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();
    if (frames.size() > kMaxCount || highlightTickBookmarks.size() > kMaxCount) return std::nullopt;
    // Ticks are stored in 32 bits, so a larger one refuses the whole clip before any byte is
    // written. Negative ticks pass this test and are stored as 0, so they do not survive a round
    // trip.
    for (int64_t tick : highlightTickBookmarks) {
        if (tick > static_cast<int64_t>(kMaxCount)) return std::nullopt;
    }

    std::vector<uint8_t> out;
    out.reserve(24 + kFrameBytes * frames.size() + kBookmarkBytes * highlightTickBookmarks.size());
    putU32(out, magic);
    putU64(out, seed_);
    putU32(out, static_cast<uint32_t>(frames.size()));
    putU32(out, static_cast<uint32_t>(highlightTickBookmarks.size()));
    for (const auto& f : frames) {
        putU16(out, f.dtMs);
        putU8(out, static_cast<uint8_t>(f.moveForwardQ));
        putU8(out, static_cast<uint8_t>(f.moveStrafeQ));
        // The cast keeps the bit pattern: -2 is written as FE FF, and decoding casts it back to
        // -2.
        putU16(out, static_cast<uint16_t>(f.yawDeltaQ));
        putU8(out, f.actionMask);
        putU8(out, f.pad);
    }
    for (int64_t tick : highlightTickBookmarks) {
        putU32(out, tick < 0 ? 0u : static_cast<uint32_t>(tick));
    }
    return out;
}

std::optional<KelDeterministicReplayClipV1250> KelDeterministicReplayClipV1250::decodeCompactBinary(
    std::span<const uint8_t> data, std::string title) {
    if (data.size() < kHeaderBytes) return std::nullopt;
    const uint8_t* p = data.data();
    if (getU32(p) != magic) return std::nullopt;
    const uint64_t seed = getU64(p + 4);
    const uint64_t n = getU32(p + 12);
    const uint64_t m = getU32(p + 16);
    // Counts are at most 2^32 - 1, so this sum fits comfortably in 64 bits.
    const uint64_t needed = kHeaderBytes + kFrameBytes * n + kBookmarkBytes * m;
    // Checked before the vectors are sized, so a short input with huge counts allocates nothing.
    // Two frames and one bookmark need 20 + 16 + 4 = 40 bytes; extra bytes at the end are accepted
    // and ignored.
    if (static_cast<uint64_t>(data.size()) < needed) return std::nullopt;

    std::vector<KelReplayInputFrameV1250> frames(n);
    const uint8_t* f = p + kHeaderBytes;
    for (auto& frame : frames) {
        frame.dtMs = getU16(f);
        frame.moveForwardQ = static_cast<int8_t>(f[2]);
        frame.moveStrafeQ = static_cast<int8_t>(f[3]);
        frame.yawDeltaQ = static_cast<int16_t>(getU16(f + 4));
        frame.actionMask = f[6];
        frame.pad = 0;
        f += kFrameBytes;
    }
    std::vector<int64_t> bookmarks(m);
    for (auto& tick : bookmarks) {
        // f has moved past the last frame by now, so the bookmarks are read from where the frames
        // end.
        tick = static_cast<int64_t>(getU32(f));
        f += kBookmarkBytes;
    }
    return KelDeterministicReplayClipV1250(seed, std::move(title), std::move(frames), std::move(bookmarks));
}
