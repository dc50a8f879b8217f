#pragma once
// The shot-tracer video: frames of the engine's course with the tracer growing from 0 to 1, H.264 at
// 16,000,000 bit/s and 30 frames per second, with an AAC track (stereo, 44,100 Hz, 192,000 bit/s) of
// the music engine's coastalSerene state, written to an MP4 file.
//
// The export blocks the calling thread until the file is complete. Frames render on threads of
// their own, each with its own headless GL context (several at once on a software GPU, which
// draws on the CPU; one on a hardware GPU), and stream to the encoder on the calling thread as
// they come, in frame order, while later frames render: only a few frames are in memory at once,
// and the live view keeps drawing. What each frame shows (meshes, camera, slope grid, aim,
// orbit, relief) is taken from the engine in frame order, so the video is the same frames as one
// context drawing them one after another. The file is written next to the target under a
// temporary name and renamed over the target only when complete: a failed or cancelled export
// leaves an earlier file as it was and no partial file behind.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "platform/core/ThreadStarter.h"

class FairwayRenderEngine;

namespace FairwayShotTracerVideo {

// Thrown when the video cannot be made; what() says why.
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown when the export was stopped through its stop token; nothing was written.
class ExportCancelled : public std::runtime_error {
public:
    ExportCancelled() : std::runtime_error("Shot-tracer video export cancelled.") {}
};

constexpr int framesPerSecond = 30;
constexpr double audioSampleRateHz = 44100.0;
constexpr size_t audioChunkFrames = 4096;

// Video frames for a duration: its whole number of frames at 30 per second, at least 30.
// Throws ExportError for a duration that is not a finite number of seconds within range.
int64_t frameCount(double durationSec);

// Tracer reveal of frame f of `frames`: f / (frames - 1), or f itself below 3 frames.
float frameProgress(int64_t f, int64_t frames);

// One soundtrack sample as 16-bit PCM: sample x 26000, clamped to +-32767, truncated toward zero.
int16_t pcmSample(float sample);

// How an export spreads its frames over threads.
struct ExportOptions {
    // Threads that render frames, each with a context of its own; 0: as many as help (for the
    // engine: several on a software GPU, one on a hardware one; one for any other frame source).
    int renderThreads = 0;
    // Starts the render threads; a thread the system refuses leaves fewer, and with none at all
    // the frames render on the calling thread.
    ThreadStarter starter = Threads::systemStarter();
};

// Render threads the engine's export uses by default on a GPU of this kind with `cores` cores.
int defaultRenderThreads(bool softwareGpu, unsigned cores);

// Writes the video of `durationSec` seconds at width x height (both even) to `path`, creating
// missing folders, and returns the file's size in bytes (0 if it cannot be read back).
// Throws std::filesystem::filesystem_error when the folder cannot be made, ExportError when the
// writer, an encoder, the file or every frame fails, and ExportCancelled once `cancel` is requested
// (checked before every frame).
uint64_t exportMP4(FairwayRenderEngine& engine, int width, int height, double durationSec,
                   const std::filesystem::path& path, std::stop_token cancel = {}, const ExportOptions& options = {});
// The same, cancelled once *cancel turns true (null: never).
uint64_t exportMP4(FairwayRenderEngine& engine, int width, int height, double durationSec,
                   const std::filesystem::path& path, const std::atomic<bool>* cancel,
                   const ExportOptions& options = {});

// One frame of width x height BGRA pixels (rows packed) at a tracer progress; absent when it fails.
using FrameRenderer = std::function<std::optional<std::vector<uint8_t>>(int width, int height, float progress)>;

// The same export with any frame source: makeRenderer is called once on each render thread and
// the renderer it returns is used and released there; with several render threads the renderers
// run at once. A renderer that cannot be made (makeRenderer throws) leaves its thread out; when
// none can be made, the export fails with that reason.
uint64_t exportFrames(const std::function<FrameRenderer()>& makeRenderer, int width, int height, double durationSec,
                      const std::filesystem::path& path, std::stop_token cancel = {},
                      const ExportOptions& options = {});

}  // namespace FairwayShotTracerVideo
