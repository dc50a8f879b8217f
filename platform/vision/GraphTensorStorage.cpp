#include <algorithm>

#include "platform/vision/GraphTensor.h"

namespace PoseInference {

namespace {

// Below this a buffer comes from the allocator's own free lists anyway.
constexpr std::size_t kSmallest = 16 * 1024;  // floats
constexpr std::size_t kMaxBuffers = 32;
constexpr std::size_t kMaxFloats = std::size_t(16) << 20;  // 64 MB a thread

struct Store {
    std::vector<std::vector<float>> buffers;
    std::size_t floats = 0;
};

Store& store() {
    thread_local Store s;
    return s;
}

}  // namespace

std::vector<float> takeFloatStorage(std::size_t n) {
    Store& s = store();
    if (n >= kSmallest) {
        // The smallest buffer that holds n.
        auto best = s.buffers.end();
        for (auto it = s.buffers.begin(); it != s.buffers.end(); ++it) {
            if (it->capacity() >= n && (best == s.buffers.end() || it->capacity() < best->capacity())) best = it;
        }
        if (best != s.buffers.end()) {
            std::vector<float> v = std::move(*best);
            s.floats -= v.capacity();
            s.buffers.erase(best);
            v.assign(n, 0.0f);
            return v;
        }
    }
    return std::vector<float>(n);
}

void recycleStorage(std::vector<float>&& storage) {
    Store& s = store();
    const std::size_t size = storage.capacity();
    if (size < kSmallest || size > kMaxFloats) return;
    while (!s.buffers.empty() && (s.buffers.size() >= kMaxBuffers || s.floats + size > kMaxFloats)) {
        // Drop the smallest: the large ones are the dear ones to map again.
        auto smallest = std::min_element(s.buffers.begin(), s.buffers.end(),
                                         [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
        s.floats -= smallest->capacity();
        s.buffers.erase(smallest);
    }
    s.floats += size;
    s.buffers.push_back(std::move(storage));
}

}  // namespace PoseInference
