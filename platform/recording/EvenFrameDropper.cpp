#include "platform/recording/EvenFrameDropper.h"

#include <algorithm>
#include <cmath>

namespace {
// Weight of the newest measurement in the smoothed encoder time: about the last 16 frames.
constexpr double kSmoothing = 1.0 / 16;
// Drops start only once the encoder is clearly slower than the frame rate.
constexpr double kHeadroom = 1.02;
}  // namespace

EvenFrameDropper::EvenFrameDropper(double framesPerSecond, int maxQueued)
    : period_(framesPerSecond > 0 ? 1.0 / framesPerSecond : 1.0), maxQueued_(std::max(1, maxQueued)) {}

void EvenFrameDropper::encoded(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return;
    double current = secondsPerFrame_.load(std::memory_order_relaxed);
    double next;
    do {
        next = current == 0 ? seconds : current + (seconds - current) * kSmoothing;
    } while (!secondsPerFrame_.compare_exchange_weak(current, next, std::memory_order_relaxed));
}

double EvenFrameDropper::keepShare() const {
    const double spf = secondsPerFrame_.load(std::memory_order_relaxed);
    if (spf <= period_ * kHeadroom) return 1.0;
    return period_ / spf;
}

bool EvenFrameDropper::offer(int queued) {
    ++offered_;
    // Error diffusion: the kept share accumulates and each whole unit keeps one frame, so drops
    // fall evenly between kept frames.
    credit_ += keepShare();
    bool keep = credit_ >= 1.0 - 1e-9;
    if (keep && queued >= maxQueued_) {
        keep = false;  // the bound, whatever the estimate says
        credit_ = std::min(credit_, 1.0);  // and no burst of frames banked while it held
    }
    if (keep) {
        credit_ -= 1.0;
    } else {
        ++dropped_;
    }
    return keep;
}
