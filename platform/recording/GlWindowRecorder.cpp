#include "platform/recording/GlWindowRecorder.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/audio/AudioMixTap.h"
#include "platform/core/ExclusiveFile.h"
#include "platform/core/Log.h"
#include "platform/media/Mp4Writer.h"
#include "platform/recording/EvenFrameDropper.h"
#include "platform/recording/MicrophoneCapture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRing = 3;
// The audio track trails the pictures by this much while recording, so that sound still on its
// way from the audio threads lands at its own time instead of being padded with silence.
constexpr double kAudioLagSeconds = 0.2;
// Sound buffered beyond the lag by more than this is dropped, so a clock drifting between the
// sound card and the frame clock never pulls them apart.
constexpr double kAudioSlackSeconds = 0.15;
// Sound kept while no pictures arrive (a host that stopped drawing), so memory stays bounded.
constexpr double kAudioMaxBufferedSeconds = 5.0;
constexpr const char* kLog = "Recording";
constexpr const char* kScratchStem = "kestrune-recording";

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// Puts the finished (or partly kept) scratch file under `outputFile`'s name, in that folder,
// never replacing a file. Returns the name it got.
fs::path publishRecording(const fs::path& scratch, const fs::path& outputFile) {
    const fs::path folder = outputFile.has_parent_path() ? outputFile.parent_path() : fs::path(".");
    std::error_code ec;
    if (fs::equivalent(folder, scratch.parent_path(), ec)) return ExclusiveFile::publish(scratch, outputFile);
    // Another folder: in beside the target first (a rename, or across file systems a copy).
    const fs::path there = ExclusiveFile::createHidden(folder, kScratchStem, ".mp4");
    fs::rename(scratch, there, ec);
    if (ec == std::errc::cross_device_link) {
        ec.clear();
        fs::copy_file(scratch, there, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(there, ignored);
        throw fs::filesystem_error("Cannot move the recording", scratch, there, ec);
    }
    try {
        const fs::path saved = ExclusiveFile::publish(there, outputFile);
        fs::remove(scratch, ec);
        return saved;
    } catch (...) {
        std::error_code ignored;
        fs::remove(there, ignored);
        throw;
    }
}

}  // namespace

struct GlWindowRecorder::Session {
    int width = 0, height = 0;  // recorded size, even
    int fps = 60, rate = 44100;
    fs::path scratch;
    std::chrono::steady_clock::time_point t0;
    std::atomic<bool> startFailed{false};
    std::atomic<bool> failed{false};  // writing failed mid-recording
    std::shared_ptr<ScreenRecorder::FailureHandler> onFailure;

    // Main thread.
    int64_t lastIndex = -1;
    std::array<GLuint, kRing> pbo{};
    std::array<int64_t, kRing> pboIndex{-1, -1, -1};
    std::array<int, kRing> pboW{}, pboH{};
    int nextSlot = 0;
    int tapId = 0;
    MicrophoneCapture mic;

    // Frame buffers travelling between the main thread and the worker.
    std::mutex poolMutex;
    std::vector<std::vector<uint8_t>> pool;
    std::atomic<int> queued{0};
    std::unique_ptr<EvenFrameDropper> dropper;
    Log::RateLimit dropLog{1, std::chrono::seconds(5)};

    // Sound from the audio threads: the application's mix as interleaved stereo at `rate`, the
    // microphone as mono at `rate`.
    std::mutex audioMutex;
    std::vector<float> app;
    std::vector<float> micSamples;
    bool micOn = false;
    double resamplePos = 0;  // app input frames, relative to the next chunk; -1 is `prev`
    float prevL = 0, prevR = 0;

    // Worker only.
    std::unique_ptr<Mp4Writer> writer;
    std::optional<std::string> error;
    double playableAtFailure = 0;
    int64_t audioWritten = 0;
    int64_t lastEncoded = -1;

    std::atomic<int64_t> captured{0}, dropped{0}, encoded{0};

    void bound(std::vector<float>& fifo, size_t channels) const {
        const size_t limit = size_t(kAudioMaxBufferedSeconds * rate) * channels;
        if (fifo.size() > limit) fifo.erase(fifo.begin(), fifo.end() - ptrdiff_t(limit));
    }

    void addAppSound(const float* in, size_t frames, int inRate) {
        std::lock_guard<std::mutex> lock(audioMutex);
        if (inRate == rate) {
            app.insert(app.end(), in, in + frames * 2);
            bound(app, 2);
            return;
        }
        // Linear interpolation across chunk boundaries; enough for a record of what was heard.
        const double step = double(inRate) / rate;
        double pos = resamplePos;
        const double last = double(frames) - 1;
        while (pos < last) {
            const long i = long(std::floor(pos));
            const float f = float(pos - double(i));
            const float aL = i < 0 ? prevL : in[2 * i], aR = i < 0 ? prevR : in[2 * i + 1];
            const float bL = in[2 * (i + 1)], bR = in[2 * (i + 1) + 1];
            app.push_back(aL + (bL - aL) * f);
            app.push_back(aR + (bR - aR) * f);
            pos += step;
        }
        resamplePos = pos - double(frames);
        if (frames > 0) {
            prevL = in[2 * (frames - 1)];
            prevR = in[2 * (frames - 1) + 1];
        }
        bound(app, 2);
    }

    void addMic(const float* in, size_t frames) {
        std::lock_guard<std::mutex> lock(audioMutex);
        micSamples.insert(micSamples.end(), in, in + frames);
        bound(micSamples, 1);
    }

    // Worker: writes the sound up to `target` frames of the track, padding what has not arrived
    // with silence.
    void pumpAudio(int64_t target) {
        const int64_t need = target - audioWritten;
        if (need <= 0 || !writer) return;
        std::vector<float> mix(size_t(need) * 2, 0.0f);
        {
            std::lock_guard<std::mutex> lock(audioMutex);
            const size_t nApp = std::min(size_t(need), app.size() / 2);
            std::copy(app.begin(), app.begin() + ptrdiff_t(nApp * 2), mix.begin());
            app.erase(app.begin(), app.begin() + ptrdiff_t(nApp * 2));
            const size_t nMic = std::min(size_t(need), micSamples.size());
            for (size_t i = 0; i < nMic; ++i) {
                mix[2 * i] += micSamples[i];
                mix[2 * i + 1] += micSamples[i];
            }
            micSamples.erase(micSamples.begin(), micSamples.begin() + ptrdiff_t(nMic));
            const size_t keep = size_t(kAudioLagSeconds * rate);
            const size_t slack = size_t((kAudioLagSeconds + kAudioSlackSeconds) * rate);
            if (app.size() / 2 > slack) app.erase(app.begin(), app.end() - ptrdiff_t(keep * 2));
            if (micSamples.size() > slack) micSamples.erase(micSamples.begin(), micSamples.end() - ptrdiff_t(keep));
        }
        for (float& v : mix) v = std::clamp(v, -1.0f, 1.0f);
        writer->appendAudio(mix.data(), size_t(need));
        audioWritten = target;
    }

    int64_t audioFramesAt(int64_t videoFrames) const { return videoFrames * rate / fps; }

    // Worker: encodes one picture and the sound up to it.
    void encode(std::vector<uint8_t>& bgra, int64_t index) {
        if (!writer || error) return;
        try {
            const auto t0 = std::chrono::steady_clock::now();
            writer->appendVideoFrame(bgra.data(), size_t(width) * 4, index);
            dropper->encoded(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            lastEncoded = index;
            ++encoded;
            pumpAudio(std::max<int64_t>(0, audioFramesAt(index + 1) - int64_t(kAudioLagSeconds * rate)));
        } catch (const std::exception& e) {
            fail(std::string("Writing the recording failed: ") + e.what());
        }
    }

    // Worker: the recording can go no further. The fragments already written stay playable.
    void fail(std::string reason) {
        error = std::move(reason);
        playableAtFailure = writer ? writer->playableSeconds() : 0;
        writer.reset();
        failed = true;
        Log::error(kLog, *error + " (" + secondsText(playableAtFailure) + " s kept in " + scratch.string() + ")");
        if (onFailure && *onFailure) (*onFailure)(*error);
    }

    std::vector<uint8_t> takeBuffer() {
        std::lock_guard<std::mutex> lock(poolMutex);
        if (pool.empty()) return std::vector<uint8_t>(size_t(width) * height * 4, 0);
        std::vector<uint8_t> b = std::move(pool.back());
        pool.pop_back();
        return b;
    }
    void giveBack(std::vector<uint8_t> b) {
        std::lock_guard<std::mutex> lock(poolMutex);
        pool.push_back(std::move(b));
    }
};

GlWindowRecorder::GlWindowRecorder() : GlWindowRecorder(Options{}) {}

GlWindowRecorder::GlWindowRecorder(Options options)
    : options_(std::move(options)),
      failureHandler_(std::make_shared<FailureHandler>()),
      worker_(std::make_unique<SerialQueue>("RecordEncoder")) {}

void GlWindowRecorder::setFailureHandler(FailureHandler handler) {
    // Sessions hold the handler they started with; a new one is for the next start.
    failureHandler_ = std::make_shared<FailureHandler>(std::move(handler));
}

fs::path GlWindowRecorder::lastSavedFile() const {
    std::lock_guard<std::mutex> lock(savedMutex_);
    return lastSaved_;
}

GlWindowRecorder::~GlWindowRecorder() {
    if (session_) {
        // Never stopped: nothing was asked for under a name, so the scratch file goes.
        auto s = session_;
        if (s->tapId) AudioMixTap::shared().removeListener(s->tapId);
        s->mic.close();
        releaseGl(*s);
        session_.reset();
        worker_->post([s] {
            s->writer.reset();
            std::error_code ec;
            fs::remove(s->scratch, ec);
        });
    }
    worker_->drain();  // runs what is queued, a stop in progress included
    worker_.reset();
}

bool GlWindowRecorder::isAvailable() {
    if (!SDL_GL_GetCurrentContext()) return false;
    if (epoxy_gl_version() < 30 && !(epoxy_has_gl_extension("GL_ARB_pixel_buffer_object") &&
                                     epoxy_has_gl_extension("GL_ARB_map_buffer_range"))) {
        return false;
    }
    return Mp4Writer::encodersAvailable();
}

Mp4Writer::Settings GlWindowRecorder::writerSettings(const Options& options, int width, int height) {
    Mp4Writer::Settings settings;
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = std::max(1, options.framesPerSecond);
    settings.videoBitRate = options.videoBitRate;
    settings.encoderPreset = options.encoderPreset;
    settings.encoderThreads = options.encoderThreads;
    settings.fragmentSeconds = options.fragmentSeconds;
    settings.exactColorConversion = false;  // within one level, and several times faster
    settings.conversionThreads = 2;         // so the encoder's own thread is free sooner
    settings.withAudio = true;
    settings.audioSampleRateHz = options.audioSampleRateHz;
    return settings;
}

GlWindowRecorder::Stats GlWindowRecorder::stats() const {
    const Session* s = session_ ? session_.get() : last_.get();
    if (!s) return {};
    return Stats{s->captured.load(), s->dropped.load(), s->encoded.load()};
}

void GlWindowRecorder::dropFailedStart() {
    if (!session_ || !session_->startFailed) return;
    releaseGl(*session_);
    if (session_->tapId) AudioMixTap::shared().removeListener(session_->tapId);
    session_->tapId = 0;
    session_->mic.close();
    session_.reset();
}

void GlWindowRecorder::startRecording(Completion completion) {
    dropFailedStart();
    if (session_) {
        completion(std::string("A recording is already running"));
        return;
    }
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    if (!window || !isAvailable()) {
        completion(std::string("Screen recording needs an OpenGL window and an H.264 encoder"));
        return;
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    if (w < 2 || h < 2) {
        completion(std::string("The window has no size to record"));
        return;
    }

    auto s = std::make_shared<Session>();
    s->width = w & ~1;
    s->height = h & ~1;
    s->fps = std::max(1, options_.framesPerSecond);
    s->rate = options_.audioSampleRateHz;

    // Written where it will be saved, so a small or full temporary folder cannot lose it; a file
    // of our own, created exclusively, so no other file or link is written through.
    std::error_code ec;
    const fs::path dir = !destination_.empty()                  ? destination_
                         : !options_.scratchDirectory.empty() ? options_.scratchDirectory
                                                               : fs::temp_directory_path(ec);
    try {
        s->scratch = ExclusiveFile::createHidden(dir, kScratchStem, ".mp4");
    } catch (const fs::filesystem_error& e) {
        const std::string reason =
            "Cannot create the recording's scratch file in " + dir.string() + ": " + e.code().message();
        Log::error(kLog, reason);
        completion(reason);
        return;
    }
    s->dropper = std::make_unique<EvenFrameDropper>(s->fps, options_.maxQueuedFrames);
    s->onFailure = failureHandler_;

    glGenBuffers(kRing, s->pbo.data());
    GLint previous = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previous);
    for (GLuint b : s->pbo) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, b);
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(s->width) * s->height * 4, nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(previous));

    Session* raw = s.get();
    s->tapId = AudioMixTap::shared().addListener(
        [raw](const float* in, size_t frames, int rateHz) { raw->addAppSound(in, frames, rateHz); });
    if (micEnabled_) {
        // Without a microphone the recording goes on with the application's sound alone.
        s->micOn = s->mic.open(s->rate, [raw](const float* in, size_t frames) { raw->addMic(in, frames); });
    }
    s->t0 = std::chrono::steady_clock::now();
    session_ = s;
    last_ = s;

    const Mp4Writer::Settings settings = writerSettings(options_, s->width, s->height);
    const int buffers = std::max(1, options_.maxQueuedFrames) + 2;
    worker_->post([s, settings, buffers, completion = std::move(completion)] {
        try {
            s->writer = std::make_unique<Mp4Writer>(s->scratch, settings);
            // The frame buffers, touched here so the main thread never waits for fresh pages.
            for (int i = 0; i < buffers; ++i) s->giveBack(std::vector<uint8_t>(size_t(s->width) * s->height * 4, 0));
        } catch (const std::exception& e) {
            s->error = e.what();
            std::error_code ec;
            fs::remove(s->scratch, ec);
            s->startFailed = true;
            Log::error(kLog, std::string("Cannot start the recording: ") + e.what());
            completion(std::string("Cannot start the recording: ") + e.what());
            return;
        }
        completion(std::nullopt);
    });
}

void GlWindowRecorder::captureFrame(int pixelWidth, int pixelHeight) {
    dropFailedStart();  // the sound tap and the microphone go with a start that failed
    const auto s = session_;
    if (!s || s->failed || pixelWidth <= 0 || pixelHeight <= 0 || !SDL_GL_GetCurrentContext()) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - s->t0).count();
    const double expected = seconds * s->fps;
    if (s->lastIndex >= 0 && expected < double(s->lastIndex) + 0.5) return;  // faster than the movie's rate
    // The next slot while the frame clock is less than a frame ahead of it, so a frame that comes a
    // little late does not push out the one after it; further behind, the slot of this moment.
    const int64_t index = expected < double(s->lastIndex) + 2.0 ? s->lastIndex + 1 : std::llround(expected);
    s->lastIndex = index;

    const int slot = s->nextSlot;
    if (s->pboIndex[slot] >= 0) flushReadbacks(s, false);  // the oldest, asked for kRing frames ago
    s->nextSlot = (slot + 1) % kRing;

    GLint previousPack = 0, previousRead = 0, previousAlign = 4;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previousPack);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlign);
    const int w = std::min(pixelWidth, s->width), h = std::min(pixelHeight, s->height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, s->pbo[slot]);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The top of the window: GL counts rows from the bottom.
    glReadPixels(0, pixelHeight - h, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlign);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(previousPack));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previousRead));
    s->pboIndex[slot] = index;
    s->pboW[slot] = w;
    s->pboH[slot] = h;
}

// Maps the oldest pending readback (every one when `all`), copies it top row first into a frame
// buffer and hands that to the worker.
void GlWindowRecorder::flushReadbacks(const std::shared_ptr<Session>& session, bool all) {
    Session& s = *session;
    GLint previousPack = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previousPack);
    for (int k = 0; k < kRing; ++k) {
        const int slot = (s.nextSlot + k) % kRing;  // oldest first
        if (s.pboIndex[slot] < 0) continue;
        const int64_t index = s.pboIndex[slot];
        const int w = s.pboW[slot], h = s.pboH[slot];
        s.pboIndex[slot] = -1;
        if (s.failed) {
            // Nothing more is written once writing failed.
        } else if (!s.dropper->offer(s.queued.load())) {
            ++s.dropped;
            s.dropLog.write(Log::Level::warning, kLog,
                            "The encoder is behind: dropped " + std::to_string(s.dropped.load()) + " of " +
                                std::to_string(s.dropper->offered()) + " frames so far, keeping " +
                                std::to_string(int(std::lround(s.dropper->keepShare() * 100))) + " %");
        } else {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, s.pbo[slot]);
            const auto* src = static_cast<const uint8_t*>(
                glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(w) * h * 4, GL_MAP_READ_BIT));
            if (src) {
                std::vector<uint8_t> frame = s.takeBuffer();
                const size_t outRow = size_t(s.width) * 4, inRow = size_t(w) * 4;
                for (int y = 0; y < s.height; ++y) {
                    uint8_t* dst = frame.data() + size_t(y) * outRow;
                    if (y < h) {
                        std::memcpy(dst, src + size_t(h - 1 - y) * inRow, inRow);
                        if (inRow < outRow) std::memset(dst + inRow, 0, outRow - inRow);
                    } else {
                        std::memset(dst, 0, outRow);
                    }
                }
                glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
                ++s.captured;
                ++s.queued;
                worker_->post([keep = session, frame = std::move(frame), index]() mutable {
                    keep->encode(frame, index);
                    --keep->queued;
                    keep->giveBack(std::move(frame));
                });
            }
        }
        if (!all) break;
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(previousPack));
}

void GlWindowRecorder::releaseGl(Session& s) {
    if (s.pbo[0] != 0 && SDL_GL_GetCurrentContext()) glDeleteBuffers(kRing, s.pbo.data());
    s.pbo = {};
    s.pboIndex = {-1, -1, -1};
}

void GlWindowRecorder::stopRecording(const fs::path& outputFile, Completion completion) {
    const auto s = session_;
    if (!s) {
        completion(std::string("No recording is running"));
        return;
    }
    if (!s->startFailed && SDL_GL_GetCurrentContext()) flushReadbacks(s, true);
    AudioMixTap::shared().removeListener(s->tapId);
    s->tapId = 0;
    s->mic.close();
    releaseGl(*s);
    session_.reset();
    last_ = s;

    worker_->post([this, s, outputFile, completion = std::move(completion)] {
        std::error_code ec;
        if (s->writer && !s->error) {
            try {
                if (s->lastEncoded < 0) {
                    // Stopped before any picture arrived: one black frame keeps the movie playable.
                    std::vector<uint8_t> black(size_t(s->width) * s->height * 4, 0);
                    for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
                    s->writer->appendVideoFrame(black.data(), size_t(s->width) * 4, 0);
                    s->lastEncoded = 0;
                }
                s->pumpAudio(s->audioFramesAt(s->lastEncoded + 1));
                s->writer->finish();
            } catch (const std::exception& e) {
                s->error = std::string("Writing the recording failed: ") + e.what();
                s->playableAtFailure = s->writer->playableSeconds();
                Log::error(kLog, *s->error);
            }
        }
        s->writer.reset();
        if (s->dropped > 0) {
            Log::warning(kLog, "Dropped " + std::to_string(s->dropped.load()) + " of " +
                                   std::to_string(s->dropper->offered()) + " frames because the encoder fell behind");
        }
        // A failed recording keeps what plays of it; one with nothing playable is removed.
        if (s->error && s->playableAtFailure <= 0) {
            fs::remove(s->scratch, ec);
            completion(s->error);
            return;
        }
        fs::path saved;
        try {
            saved = publishRecording(s->scratch, outputFile);
        } catch (const fs::filesystem_error& e) {
            std::error_code ignored;
            fs::remove(s->scratch, ignored);
            const std::string reason = "Cannot save the recording as " + outputFile.string() + ": " + e.code().message();
            Log::error(kLog, reason + " (" + e.what() + ")");
            completion(reason);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(savedMutex_);
            lastSaved_ = saved;
        }
        if (s->error) {
            completion(*s->error + "; the first " + secondsText(s->playableAtFailure) + " s are saved as " +
                       saved.filename().string());
            return;
        }
        completion(std::nullopt);
    });
}
