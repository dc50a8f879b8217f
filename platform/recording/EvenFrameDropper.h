#pragma once
// Decides which captured frames go to an encoder that cannot keep up. From the encoder's measured
// time per frame it keeps the share of frames the encoder can take and spreads the drops evenly
// (keeping two of three, say, never dropping a run), and it never lets more than `maxQueued`
// frames wait. Counts what it drops. One thread calls offer(); encoded() may come from another.
#include <atomic>
#include <cstdint>

class EvenFrameDropper {
public:
    EvenFrameDropper(double framesPerSecond, int maxQueued);

    // The encoder spent `seconds` on one frame (any thread).
    void encoded(double seconds);
    // A frame is ready and `queued` wait for the encoder: true to hand it over, false to drop it.
    bool offer(int queued);

    // Share of frames kept at the encoder's current speed, 0 ... 1.
    double keepShare() const;
    int64_t offered() const { return offered_; }
    int64_t dropped() const { return dropped_; }

private:
    double period_;
    int maxQueued_;
    std::atomic<double> secondsPerFrame_{0};  // smoothed encoder time, 0 until measured
    double credit_ = 0;
    int64_t offered_ = 0;
    int64_t dropped_ = 0;
};
