// The shot-tracer MP4: offscreen frames of the growing tracer and the coastalSerene soundtrack.
#include "DuneloftPro/renderer/FairwayShotTracerVideo.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "DuneloftPro/renderer/CourseFramePlan.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "KestruneCreatorStudio/music/KelSoundKel4AdaptiveMusicEngineV950.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Log.h"
#include "platform/core/SystemResources.h"
#include "platform/core/ThreadName.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/HeadlessGpuContext.h"
#include "platform/media/Mp4Writer.h"

namespace FairwayShotTracerVideo {
namespace {

constexpr int64_t kVideoBitRate = 16'000'000;
constexpr int64_t kAudioBitRate = 192'000;
constexpr int kEncoderThreads = 2;
constexpr int kEncoderLookaheadFrames = 10;

// The soundtrack as interleaved 16-bit stereo.
std::vector<int16_t> soundtrackPCM(double durationSec) {
    const auto music = KelSoundKel4AdaptiveMusicEngineV950::shared()->synthesizeStemBuffer(
        KelMusicIntensityStateV950::coastalSerene, durationSec, audioSampleRateHz);
    std::vector<int16_t> pcm(music.samplesL.size() * 2);
    for (size_t i = 0; i < music.samplesL.size(); ++i) {
        pcm[2 * i] = pcmSample(music.samplesL[i]);
        pcm[2 * i + 1] = pcmSample(music.samplesR[i]);
    }
    return pcm;
}

using CancelCheck = std::function<bool()>;
using Pixels = std::optional<std::vector<uint8_t>>;

constexpr const char* kLog = "ShotTracerVideo";
// llvmpipe already spreads each frame over every core; a second context fills the gaps of the
// first (its vertex work, readback, the encoder's share), more only add about 105 MB each at
// 1080p (multisampled targets and bins) for little time.
constexpr int kMaxSoftwareRenderThreads = 2;

// One frame to render: its index, its reveal and, for the engine, what it shows.
struct FrameRequest {
    int64_t index = 0;
    float progress = 0.0f;
    std::shared_ptr<const CourseFramePlan> plan;
};
using PlannedRenderer = std::function<Pixels(const FrameRequest&)>;

struct FrameSource {
    // On the encoding thread, in frame order (empty: a frame is its progress alone).
    std::function<std::shared_ptr<const CourseFramePlan>(float progress)> plan;
    // Once on each render thread, which uses and releases the renderer; throws when it cannot.
    std::function<PlannedRenderer()> makeRenderer;
    int threads = 1;
};

// Frames between the encoding thread and the render threads: requests are handed out in frame
// order, results are kept until the encoder takes them in frame order.
class FrameExchange {
public:
    void request(FrameRequest r) {
        {
            std::lock_guard guard(mutex_);
            requests_.push_back(std::move(r));
        }
        requested_.notify_one();
    }

    // A render thread's next frame, or none once closed.
    std::optional<FrameRequest> next() {
        std::unique_lock guard(mutex_);
        requested_.wait(guard, [&] { return closed_ || !requests_.empty(); });
        if (closed_) return std::nullopt;
        FrameRequest r = std::move(requests_.front());
        requests_.pop_front();
        return r;
    }

    void deliver(int64_t index, Pixels pixels) {
        {
            std::lock_guard guard(mutex_);
            ready_[index] = std::move(pixels);
        }
        delivered_.notify_all();
    }

    // Counted before a render thread starts, so the encoder never waits on none.
    void renderThreadStarting() {
        std::lock_guard guard(mutex_);
        ++renderThreads_;
    }
    // A render thread that ends (refused, no renderer, closed); `why` when it never drew.
    void renderThreadEnded(std::exception_ptr why) {
        {
            std::lock_guard guard(mutex_);
            --renderThreads_;
            if (why) failure_ = why;
        }
        delivered_.notify_all();
    }

    // Frame `index` once rendered (absent when it failed). Throws the last render thread's reason
    // when none is left to render it.
    Pixels take(int64_t index) {
        std::unique_lock guard(mutex_);
        delivered_.wait(guard, [&] { return ready_.count(index) > 0 || renderThreads_ == 0; });
        auto it = ready_.find(index);
        if (it == ready_.end()) {
            if (failure_) std::rethrow_exception(failure_);
            throw ExportError("No render thread is left for the shot-tracer video.");
        }
        Pixels pixels = std::move(it->second);
        ready_.erase(it);
        return pixels;
    }

    void close() {
        {
            std::lock_guard guard(mutex_);
            closed_ = true;
            requests_.clear();
        }
        requested_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable requested_;
    std::condition_variable delivered_;
    std::deque<FrameRequest> requests_;
    std::map<int64_t, Pixels> ready_;
    int renderThreads_ = 0;
    bool closed_ = false;
    std::exception_ptr failure_;
};

std::string reasonOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "an unknown error";
    }
}

// A render that throws is a frame that failed; its reason goes to the log.
Pixels renderSafely(const PlannedRenderer& render, const FrameRequest& request) {
    try {
        return render(request);
    } catch (const std::exception& e) {
        Log::warning(kLog, "Frame " + std::to_string(request.index) + " failed to render: " + e.what());
    } catch (...) {
        Log::warning(kLog, "Frame " + std::to_string(request.index) + " failed to render: an unknown error");
    }
    return std::nullopt;
}

// The render threads of one export: started through the export's starter, and closed and joined
// when the export ends, however it ends.
class RenderThreads {
public:
    RenderThreads(FrameExchange& exchange, const FrameSource& source, const ThreadStarter& starter)
        : exchange_(exchange) {
        for (int t = 0; t < source.threads; ++t) {
            exchange_.renderThreadStarting();
            auto thread = Threads::tryStart(
                starter, [&exchange, makeRenderer = source.makeRenderer] { run(exchange, makeRenderer); }, kLog);
            if (!thread) {
                exchange_.renderThreadEnded(nullptr);
                break;  // the system is short of threads: go on with those started
            }
            threads_.push_back(std::move(*thread));
        }
        if (!threads_.empty() && threads_.size() < size_t(source.threads)) {
            Log::warning(kLog, "Rendering the shot-tracer video on " + std::to_string(threads_.size()) + " of " +
                                   std::to_string(source.threads) + " threads");
        }
    }
    ~RenderThreads() {
        exchange_.close();
        for (std::thread& t : threads_) t.join();
    }
    RenderThreads(const RenderThreads&) = delete;
    RenderThreads& operator=(const RenderThreads&) = delete;

    size_t count() const { return threads_.size(); }

private:
    static void run(FrameExchange& exchange, const std::function<PlannedRenderer()>& makeRenderer) {
        ThreadName::setCurrent("tracer-render");
        std::exception_ptr failure;
        try {
            // Made, used and released on this thread: its GL context never leaves it.
            const PlannedRenderer render = makeRenderer();
            while (auto request = exchange.next()) exchange.deliver(request->index, renderSafely(render, *request));
        } catch (...) {
            failure = std::current_exception();
            Log::warning(kLog, "A render thread of the shot-tracer video gave up: " + reasonOf(failure));
        }
        exchange.renderThreadEnded(failure);
    }

    FrameExchange& exchange_;
    std::vector<std::thread> threads_;
};

void writeVideo(const FrameSource& source, const ThreadStarter& starter, int width, int height, double durationSec,
                const std::filesystem::path& temporary, const CancelCheck& cancelled) {
    const int64_t frames = frameCount(durationSec);

    Mp4Writer::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = framesPerSecond;
    settings.videoBitRate = kVideoBitRate;
    settings.withAudio = true;
    settings.audioSampleRateHz = static_cast<int>(audioSampleRateHz);
    settings.audioBitRate = kAudioBitRate;
    // The encoder shares the cores with the render threads, which are the slower half: two
    // threads of its own keep it ahead of them, and each more holds more frames of 1080p.
    settings.encoderThreads = kEncoderThreads;
    // A look-ahead of a third of a second is plenty for a clip of a few seconds with a steady
    // camera, and holds 20 fewer 1080p frames than the preset's.
    settings.lookaheadFrames = kEncoderLookaheadFrames;
    try {
        Mp4Writer writer(temporary, settings);

        FrameExchange exchange;
        RenderThreads renderThreads(exchange, source, starter);
        // With no thread to be had, this thread draws each frame itself, on a context of its own
        // made here and released before the export returns.
        PlannedRenderer inlineRender;
        HeadlessGpuContext* callersContext = HeadlessGpuContext::current();
        struct PutBack {
            PlannedRenderer& render;
            HeadlessGpuContext* context;
            ~PutBack() {
                render = nullptr;
                if (context) {
                    try {
                        context->makeCurrent();
                    } catch (const GpuError& e) {
                        Log::warning(kLog, std::string("Could not give the caller its GL context back: ") + e.what());
                    }
                }
            }
        } putBack{inlineRender, callersContext};
        if (renderThreads.count() == 0) {
            Log::warning(kLog, "No render thread could be started: the shot-tracer video renders on the export's thread");
            inlineRender = source.makeRenderer();
        }

        // Frames requested ahead of the one being encoded: enough to keep every render thread
        // busy, few enough that a whole clip never sits in memory.
        const int64_t window = int64_t(std::max<size_t>(renderThreads.count(), 1)) + 2;
        int64_t requested = 0;
        auto requestUpTo = [&](int64_t limit) {
            for (; requested < frames && requested < limit; ++requested) {
                const float progress = frameProgress(requested, frames);
                exchange.request({requested, progress, source.plan ? source.plan(progress) : nullptr});
            }
        };
        if (!inlineRender) requestUpTo(window);

        // Synthesized while the first frames render.
        const std::vector<int16_t> pcm = soundtrackPCM(durationSec);
        const size_t audioFrames = pcm.size() / 2;
        size_t audioDone = 0;
        // Audio goes in chunks of at most 4,096 frames, each once the video has reached its start,
        // so the muxer gets both tracks in time order.
        auto feedAudioUntil = [&](double untilSec) {
            while (audioDone < audioFrames && double(audioDone) / audioSampleRateHz < untilSec) {
                const size_t n = std::min(audioChunkFrames, audioFrames - audioDone);
                writer.appendAudio(pcm.data() + 2 * audioDone, n);
                audioDone += n;
            }
        };

        int64_t rendered = 0;
        Log::RateLimit skipped;
        for (int64_t f = 0; f < frames; ++f) {
            if (cancelled()) throw ExportCancelled();
            Pixels pixels;
            if (inlineRender) {
                const float progress = frameProgress(f, frames);
                pixels = renderSafely(inlineRender, {f, progress, source.plan ? source.plan(progress) : nullptr});
            } else {
                pixels = exchange.take(f);
                requestUpTo(f + 1 + window);
            }
            // A frame that fails to render is skipped; the one before stays on screen.
            if (pixels && pixels->size() == size_t(width) * size_t(height) * 4) {
                writer.appendVideoFrame(pixels->data(), size_t(width) * 4, f);
                ++rendered;
            } else {
                skipped.write(Log::Level::warning, kLog,
                              "Frame " + std::to_string(f) + " of the shot-tracer video is skipped: it did not render");
            }
            pixels.reset();
            feedAudioUntil(double(f + 1) / framesPerSecond);
        }
        if (rendered == 0) {
            throw ExportError("No frame of the shot-tracer video could be rendered at " + std::to_string(width) +
                              " x " + std::to_string(height) + ".");
        }
        feedAudioUntil(std::numeric_limits<double>::infinity());
        if (cancelled()) throw ExportCancelled();
        writer.finish();
    } catch (const Mp4Writer::Error& e) {
        throw ExportError(std::string("Could not write the shot-tracer video: ") + e.what());
    }
}

}  // namespace

int64_t frameCount(double durationSec) {
    const double frames = durationSec * framesPerSecond;
    if (!std::isfinite(durationSec) || frames >= 9.2e18) {
        throw ExportError("The video length must be a finite number of seconds.");
    }
    if (frames < 30.0) return 30;
    return static_cast<int64_t>(frames);
}

float frameProgress(int64_t f, int64_t frames) {
    if (frames < 3) return static_cast<float>(f);
    return static_cast<float>(f) / static_cast<float>(frames - 1);
}

int16_t pcmSample(float sample) {
    if (std::isnan(sample)) return 0;
    const float scaled = std::fmin(std::fmax(sample * 26000.0f, -32767.0f), 32767.0f);
    return static_cast<int16_t>(scaled);
}

int defaultRenderThreads(bool softwareGpu, unsigned cores) {
    if (!softwareGpu) return 1;
    return static_cast<int>(std::clamp<unsigned>(cores / 2, 1, kMaxSoftwareRenderThreads));
}

namespace {

// The engine's frames: planned in frame order on the encoding thread, drawn on each render
// thread's own headless context (its own programs and uploads of the shared meshes).
FrameSource engineFrames(FairwayRenderEngine& engine, int width, int height, const ExportOptions& options) {
    FrameSource source;
    const float aspect = FairwayRenderEngine::offscreenAspect(width, height);
    // Time stands still across exported frames, so clouds and waves do not flicker between them.
    source.plan = [&engine, aspect](float progress) { return engine.planCourseFrame(aspect, 12.0f, progress); };
    source.makeRenderer = [&engine, width, height]() -> PlannedRenderer {
        std::shared_ptr<HeadlessGpuContext> context;
        try {
            context = HeadlessGpuContext::create();
        } catch (const GpuError& e) {
            throw ExportError(std::string("No GPU context for the shot-tracer video: ") + e.what());
        }
        return [&engine, context, width, height](const FrameRequest& request) -> Pixels {
            (void)context;  // held, and so released, on its render thread
            if (!request.plan) return engine.renderOffscreenBGRA(width, height, request.progress);
            return engine.renderOffscreenBGRA(*request.plan, width, height);
        };
    };
    source.threads = options.renderThreads > 0
                         ? options.renderThreads
                         : defaultRenderThreads(engine.softwareGpu(), SystemResources::usableCores());
    return source;
}

// Any frame source: the renderer sees the size and the progress of each frame.
FrameSource rendererFrames(const std::function<FrameRenderer()>& makeRenderer, int width, int height,
                           const ExportOptions& options) {
    FrameSource source;
    source.makeRenderer = [makeRenderer, width, height]() -> PlannedRenderer {
        FrameRenderer render = makeRenderer();
        return [render = std::move(render), width, height](const FrameRequest& request) {
            return render(width, height, request.progress);
        };
    };
    source.threads = std::max(options.renderThreads, 1);
    return source;
}

uint64_t exportWith(const FrameSource& source, const ThreadStarter& starter, int width, int height,
                    double durationSec, const std::filesystem::path& path, const CancelCheck& cancel) {
    frameCount(durationSec);  // refuse an unusable length before touching the disk
    // Like every other save, a missing folder is refused rather than created.
    std::filesystem::path temporary;
    try {
        temporary = AtomicFile::temporaryPathFor(path);
    } catch (const AtomicFile::WriteError& e) {
        Log::error(kLog, std::string("Could not save the shot-tracer video: ") + e.what());
        throw ExportError(std::string("Could not save the shot-tracer video: ") + e.what());
    }

    try {
        writeVideo(source, starter, width, height, durationSec, temporary, cancel);
    } catch (const ExportCancelled&) {
        AtomicFile::discard(temporary);
        Log::info(kLog, "Shot-tracer video export to " + path.string() + " cancelled");
        throw;
    } catch (const std::exception& e) {
        AtomicFile::discard(temporary);
        Log::error(kLog, "Shot-tracer video export to " + path.string() + " failed: " + e.what());
        throw;
    }
    try {
        AtomicFile::commit(temporary, path);
    } catch (const AtomicFile::WriteError& e) {
        Log::error(kLog, std::string("Could not save the shot-tracer video: ") + e.what());
        throw ExportError(std::string("Could not save the shot-tracer video: ") + e.what());
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        Log::warning(kLog, "The shot-tracer video " + path.string() + " was saved but its size cannot be read: " +
                               error.message());
        return 0;
    }
    return static_cast<uint64_t>(size);
}

}  // namespace

uint64_t exportFrames(const std::function<FrameRenderer()>& makeRenderer, int width, int height, double durationSec,
                      const std::filesystem::path& path, std::stop_token cancel, const ExportOptions& options) {
    return exportWith(rendererFrames(makeRenderer, width, height, options), options.starter, width, height,
                      durationSec, path, [cancel] { return cancel.stop_requested(); });
}

uint64_t exportMP4(FairwayRenderEngine& engine, int width, int height, double durationSec,
                   const std::filesystem::path& path, std::stop_token cancel, const ExportOptions& options) {
    return exportWith(engineFrames(engine, width, height, options), options.starter, width, height, durationSec,
                      path, [cancel] { return cancel.stop_requested(); });
}

uint64_t exportMP4(FairwayRenderEngine& engine, int width, int height, double durationSec,
                   const std::filesystem::path& path, const std::atomic<bool>* cancel, const ExportOptions& options) {
    return exportWith(engineFrames(engine, width, height, options), options.starter, width, height, durationSec,
                      path, [cancel] { return cancel && cancel->load(); });
}

}  // namespace FairwayShotTracerVideo

uint64_t FairwayRenderEngine::exportShotTracerMP4(int width, int height, double durationSec,
                                                 const std::filesystem::path& path) {
    return FairwayShotTracerVideo::exportMP4(*this, width, height, durationSec, path);
}
