// The shot-tracer MP4: offscreen frames of the growing tracer and the coastalSerene soundtrack.
#include "DuneloftPro/renderer/FairwayShotTracerVideo.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "KestruneCreatorStudio/music/KelSoundKel4AdaptiveMusicEngineV950.h"
#include "platform/core/AtomicFile.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/HeadlessGpuContext.h"
#include "platform/media/Mp4Writer.h"

namespace FairwayShotTracerVideo {
namespace {

constexpr int64_t kVideoBitRate = 16'000'000;
constexpr int64_t kAudioBitRate = 192'000;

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

void writeVideo(const FrameRenderer& render, int width, int height, double durationSec,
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
    try {
        Mp4Writer writer(temporary, settings);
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
        for (int64_t f = 0; f < frames; ++f) {
            if (cancelled()) throw ExportCancelled();
            const auto pixels = render(width, height, frameProgress(f, frames));
            // A frame that fails to render is skipped; the one before stays on screen.
            if (pixels && pixels->size() == size_t(width) * size_t(height) * 4) {
                writer.appendVideoFrame(pixels->data(), size_t(width) * 4, f);
                ++rendered;
            }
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

namespace {

// Makes the engine's frame source on the export's thread.
std::function<FrameRenderer()> engineFrames(FairwayRenderEngine& engine) {
    return [&engine]() -> FrameRenderer {
        // The export's own context, current on its thread: frames render there while the window's
        // view keeps drawing on its own. The renderer owns it, so it ends on the export's thread.
        std::shared_ptr<HeadlessGpuContext> context;
        try {
            context = HeadlessGpuContext::create();
        } catch (const GpuError& e) {
            throw ExportError(std::string("No GPU context for the shot-tracer video: ") + e.what());
        }
        return [&engine, context](int w, int h, float progress) {
            (void)context;
            return engine.renderOffscreenBGRA(w, h, progress);
        };
    };
}

uint64_t exportWith(const std::function<FrameRenderer()>& makeRenderer, int width, int height, double durationSec,
                    const std::filesystem::path& path, const CancelCheck& cancel) {
    frameCount(durationSec);  // refuse an unusable length before touching the disk
    // Like every other save, a missing folder is refused rather than created.
    std::filesystem::path temporary;
    try {
        temporary = AtomicFile::temporaryPathFor(path);
    } catch (const AtomicFile::WriteError& e) {
        throw ExportError(std::string("Could not save the shot-tracer video: ") + e.what());
    }

    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            const FrameRenderer render = makeRenderer();
            writeVideo(render, width, height, durationSec, temporary, cancel);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) {
        AtomicFile::discard(temporary);
        std::rethrow_exception(failure);
    }
    try {
        AtomicFile::commit(temporary, path);
    } catch (const AtomicFile::WriteError& e) {
        throw ExportError(std::string("Could not save the shot-tracer video: ") + e.what());
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

uint64_t exportFrames(const std::function<FrameRenderer()>& makeRenderer, int width, int height, double durationSec,
                      const std::filesystem::path& path, std::stop_token cancel) {
    return exportWith(makeRenderer, width, height, durationSec, path, [cancel] { return cancel.stop_requested(); });
}

uint64_t exportMP4(FairwayRenderEngine& engine, int width, int height, double durationSec,
                   const std::filesystem::path& path, std::stop_token cancel) {
    return exportFrames(engineFrames(engine), width, height, durationSec, path, std::move(cancel));
}

uint64_t exportMP4(FairwayRenderEngine& engine, int width, int height, double durationSec,
                   const std::filesystem::path& path, const std::atomic<bool>* cancel) {
    return exportWith(engineFrames(engine), width, height, durationSec, path,
                      [cancel] { return cancel && cancel->load(); });
}

}  // namespace FairwayShotTracerVideo

uint64_t FairwayRenderEngine::exportShotTracerMP4(int width, int height, double durationSec,
                                                 const std::filesystem::path& path) {
    return FairwayShotTracerVideo::exportMP4(*this, width, height, durationSec, path);
}
