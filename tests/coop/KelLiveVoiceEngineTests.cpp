// The live voice engine on real SDL audio: the disk driver captures from a file of raw float frames
// and plays into another file, so what the microphone hears and what the player plays are exact.
#include "KestruneCreatorStudio/coop/KelLive3DProximityVoiceEngineV1170.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "KestruneCreatorStudio/coop/KelIMAADPCMVoiceCodecV1170.h"
#include "KestruneCreatorStudio/coop/KelSpatialProximityVoiceDSPV1020.h"
#include "platform/audio/SdlVoiceAudioDevice.h"
#include "platform/json/StrictJson.h"
#include "tests/music/AudioStreamFile.h"

using namespace audiotest;
namespace Codec = KelIMAADPCMVoiceCodecV1170;
namespace DSP = KelSpatialProximityVoiceDSPV1020;
using Engine = KelLive3DProximityVoiceEngineV1170;

namespace {

constexpr size_t kBlock = 1024;

void writeFrames(const fs::path& file, const std::vector<float>& samples) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
}

// SDL's disk driver: capture reads `in`, playback writes `out`, `delayMs` between device buffers.
void useDiskAudio(const fs::path& in, const fs::path& out, int delayMs = 1) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
    ::setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
}

// The real SDL device, counting how often the engine asks it for a tap and a start.
class CountingDevice : public VoiceAudioDevice {
public:
    explicit CountingDevice(double rateHz) : real(rateHz) {}
    InputFormat inputFormat() override { return real.inputFormat(); }
    void installCaptureTap(InputFormat f, size_t frames, CaptureTap tap) override {
        ++taps;
        framesPerBlock = frames;
        real.installCaptureTap(f, frames, std::move(tap));
    }
    void removeCaptureTap() override {
        ++removals;
        real.removeCaptureTap();
    }
    bool start() override {
        ++starts;
        return real.start();
    }
    void stop() override { real.stop(); }
    void setPlaybackSource(PlaybackSource source) override { real.setPlaybackSource(std::move(source)); }

    SdlVoiceAudioDevice real;
    int taps = 0, removals = 0, starts = 0;
    size_t framesPerBlock = 0;
};

struct Packet {
    std::vector<uint8_t> bytes;
    float level;
};

// Collects the packets the capture thread hands over.
struct PacketSink {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Packet> packets;

    Engine::VoicePacketCallback callback() {
        return [this](std::vector<uint8_t> p, float level) {
            std::lock_guard<std::mutex> g(mutex);
            packets.push_back({std::move(p), level});
            cv.notify_all();
        };
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return packets.size() >= n; });
    }
};

std::vector<float> constantBlock(float v) { return std::vector<float>(kBlock, v); }

uint16_t u16(const std::vector<uint8_t>& p, size_t at) { return uint16_t(p[at] | (p[at + 1] << 8)); }

}  // namespace

// Every rate keeps today's packet size (the samples every c-th one of a 1024-frame block would
// give) and the label 16000; a constant input comes out as that constant once the resampler's
// filter has settled.
TEST(KelLiveVoiceEngine, ResamplesEachRateToPacketsOfTheSameSizeLabelled16000) {
    struct Case { double rateHz; size_t step; size_t kept; size_t bytes; };
    const Case cases[] = {
        {48000, 3, 342, 183}, {44100, 3, 342, 183}, {24000, 2, 512, 268}, {16000, 1, 1024, 524}, {8000, 1, 1024, 524},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rateHz);
        EXPECT_EQ(Engine::decimationStep(c.rateHz), c.step);
        EXPECT_EQ(Engine::samplesPerPacket(c.rateHz), c.kept);
        TempDir dir;
        // Long enough for several packets at every rate.
        writeFrames(dir.path / "mic.raw", std::vector<float>(size_t(c.rateHz * 0.5), 0.5f));
        useDiskAudio(dir.path / "mic.raw", dir.path / "out.raw");
        PacketSink sink;
        {
            Engine engine(std::make_shared<SdlVoiceAudioDevice>(c.rateHz));
            engine.setOnEncodedVoicePacket(sink.callback());
            engine.startLiveCaptureAndPlayback();
            ASSERT_TRUE(engine.isRunning());
            ASSERT_TRUE(sink.waitFor(3));
        }
        std::lock_guard<std::mutex> g(sink.mutex);
        for (const Packet& p : sink.packets) {
            ASSERT_EQ(p.bytes.size(), c.bytes);
            EXPECT_EQ(u16(p.bytes, 4), c.kept);
            EXPECT_EQ(u16(p.bytes, 6), 16000);
        }
        const auto voice = Codec::decodeToFloat32(sink.packets[1].bytes);
        ASSERT_TRUE(voice);
        for (float s : voice->samples) ASSERT_NEAR(s, 0.5f, 0.01f);
        EXPECT_EQ(sink.packets[1].level, 1.0f);
    }
}

namespace {

// What a listener gets from a microphone at `rateHz` hearing `input`: every packet decoded, in order.
std::vector<float> heardFromMicrophone(double rateHz, const std::vector<float>& input, size_t packets) {
    TempDir dir;
    writeFrames(dir.path / "mic.raw", input);
    useDiskAudio(dir.path / "mic.raw", dir.path / "out.raw");
    PacketSink sink;
    {
        Engine engine(std::make_shared<SdlVoiceAudioDevice>(rateHz));
        engine.setOnEncodedVoicePacket(sink.callback());
        engine.startLiveCaptureAndPlayback();
        EXPECT_TRUE(sink.waitFor(packets));
    }
    std::vector<float> out;
    std::lock_guard<std::mutex> g(sink.mutex);
    for (const Packet& p : sink.packets) {
        const auto voice = Codec::decodeToFloat32(p.bytes);
        out.insert(out.end(), voice->samples.begin(), voice->samples.end());
    }
    return out;
}

std::vector<float> tone(double rateHz, double seconds, std::initializer_list<double> frequencies) {
    std::vector<float> out(size_t(rateHz * seconds));
    for (size_t i = 0; i < out.size(); ++i) {
        double v = 0;
        for (double f : frequencies) v += 0.3 * std::sin(2 * M_PI * f * double(i) / rateHz);
        out[i] = float(v);
    }
    return out;
}

// Power of `frequency` in `x` (sampled at 16 kHz) through a Hann window.
double power(const std::vector<float>& x, double frequency) {
    double re = 0, im = 0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
        const double a = 2 * M_PI * frequency * double(i) / 16000.0;
        re += w * x[i] * std::cos(a);
        im -= w * x[i] * std::sin(a);
    }
    return re * re + im * im;
}

}  // namespace

// A 1 kHz tone from a 44.1 or 48 kHz microphone is heard at 1 kHz (within 0.5 %) without gaps:
// its rising zero crossings lie on one straight line of one period per crossing all the way
// through, where a lost or repeated stretch would shift every later crossing. (Each packet's
// first samples are left out: the codec restarts its step size there.)
TEST(KelLiveVoiceEngine, ToneKeepsItsPitchWithoutGaps) {
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        auto heard = heardFromMicrophone(rate, tone(rate, 1.2, {1000}), 40);
        ASSERT_GE(heard.size(), 40u * 342u);
        heard.resize(40 * 342);  // all within the tone
        // From the third packet on, past the resampler's settling.
        std::vector<std::pair<double, double>> crossings;  // (index, time in samples)
        for (size_t i = 2 * 342; i + 1 < heard.size(); ++i) {
            if (heard[i] < 0 && heard[i + 1] >= 0) {
                crossings.emplace_back(double(crossings.size()), double(i) + heard[i] / (heard[i] - heard[i + 1]));
            }
        }
        ASSERT_GE(crossings.size(), 700u);
        double sk = 0, st = 0, skk = 0, skt = 0;
        const double n = double(crossings.size());
        for (const auto& [k, t] : crossings) sk += k, st += t, skk += k * k, skt += k * t;
        const double period = (n * skt - sk * st) / (n * skk - sk * sk);
        const double offset = (st - period * sk) / n;
        EXPECT_NEAR(16000.0 / period, 1000.0, 5.0);
        size_t checked = 0;
        for (const auto& [k, t] : crossings) {
            if (std::fmod(t, 342.0) < 16.0) continue;
            ++checked;
            ASSERT_NEAR(t, offset + period * k, 1.0) << "a gap near sample " << t;
        }
        EXPECT_GE(checked, 600u);
    }
}

// A 10 kHz tone beside a 700 Hz one is filtered out, not folded back to where keeping every
// third sample would put it (6 kHz from 48 kHz, 4.7 kHz from 44.1 kHz): at least 40 dB down.
TEST(KelLiveVoiceEngine, TonesAboveEightKilohertzDoNotAlias) {
    struct Case { double rateHz; double aliasHz; };
    for (const Case c : {Case{48000, 6000}, Case{44100, 4700}}) {
        SCOPED_TRACE(c.rateHz);
        auto heard = heardFromMicrophone(c.rateHz, tone(c.rateHz, 1.2, {700, 10000}), 40);
        ASSERT_GE(heard.size(), 8400u);
        heard.erase(heard.begin(), heard.begin() + 400);
        heard.resize(8000);
        const double reference = power(heard, 700);
        const double alias = power(heard, c.aliasHz);
        EXPECT_LE(10 * std::log10(alias / reference), -40.0);
    }
}

// Blocks in order: RMS exactly at the gate (dropped), just above it, 0.1, 0.2, silence, then a last
// loud block that shows the silence before it was seen and dropped.
TEST(KelLiveVoiceEngine, SilenceGateAndLevelScale) {
    TempDir dir;
    std::vector<float> input;
    for (float v : {0.012f, 0.0121f, 0.1f, 0.2f, 0.0f, 0.5f}) {
        const auto b = constantBlock(v);
        input.insert(input.end(), b.begin(), b.end());
    }
    writeFrames(dir.path / "mic.raw", input);
    useDiskAudio(dir.path / "mic.raw", dir.path / "out.raw");
    PacketSink sink;
    {
        Engine engine(std::make_shared<SdlVoiceAudioDevice>(16000));
        engine.setOnEncodedVoicePacket(sink.callback());
        engine.startLiveCaptureAndPlayback();
        ASSERT_TRUE(sink.waitFor(4));
    }
    std::lock_guard<std::mutex> g(sink.mutex);
    ASSERT_EQ(sink.packets.size(), 4u);
    const float firstSample[] = {0.0121f, 0.1f, 0.2f, 0.5f};
    const float level[] = {0.0121f * 6.0f, 0.6f, 1.0f, 1.0f};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Packet& p = sink.packets[i];
        EXPECT_EQ(int16_t(u16(p.bytes, 8)), int16_t(firstSample[i] * 32767.0f));
        EXPECT_NEAR(p.level, level[i], 1e-6f);
    }
}

// One speaker's packets are rendered at the speaker's place and played in order from its jitter
// buffer, exactly as the renderer makes them; a one-sample packet plays one frame.
TEST(KelLiveVoiceEngine, PlaysRenderedPacketsBackToBack) {
    TempDir dir;
    writeFrames(dir.path / "mic.raw", {});
    useDiskAudio(dir.path / "mic.raw", dir.path / "out.raw");
    const auto voice = DSP::generateTestVoiceWave(420, 0.06f, 16000);
    const auto packet = Codec::encodeFloat32Packet(voice, 16000);
    const float one[] = {0.25f};
    const auto onePacket = Codec::encodeFloat32Packet(one, 16000);
    const KelCoopVec3 listener{0, 1.7f, -14}, right{1, 0, 0}, speaker{3, 1.7f, -15};

    std::vector<float> expected;
    for (const auto* p : {&packet, &onePacket, &packet}) {
        const auto decoded = Codec::decodeToFloat32(*p);
        const auto mix = DSP::spatializeMonoVoice(decoded->samples, 16000, listener, right, speaker, {}, 2, 0.24f, 32);
        expected.insert(expected.end(), mix.stereoInterleavedPCM.begin(), mix.stereoInterleavedPCM.end());
    }
    ASSERT_EQ(expected.size(), 2u * (960 + 1 + 960));
    {
        Engine engine(std::make_shared<SdlVoiceAudioDevice>(16000));
        engine.startLiveCaptureAndPlayback();
        ASSERT_TRUE(engine.isRunning());
        for (const auto* p : {&packet, &onePacket, &packet}) engine.ingestRemoteVoicePacket(*p, listener, right, speaker, 2);
        ASSERT_TRUE(waitForSoundingFrames(dir.path / "out.raw", expected.size() / 2 + 512));
    }
    const auto stream = readStream(dir.path / "out.raw");
    // The render may open with silent frames, which the stream cannot tell from the idle device.
    const size_t start = firstSoundingFrame(stream) - firstSoundingFrame(expected);
    ASSERT_GE(stream.size(), 2 * start + expected.size());
    // A machine slower than real time (a sanitizer build) may let the buffer run dry between two
    // packets; the device then plays silence there. Only at those two places may silence come in.
    const auto zeroFramesAt = [](const std::vector<float>& v, size_t frame) {
        size_t n = 0;
        while (2 * (frame + n) + 1 < v.size() && v[2 * (frame + n)] == 0.0f && v[2 * (frame + n) + 1] == 0.0f) ++n;
        return n;
    };
    size_t at = start;
    for (size_t f = 0; f < expected.size() / 2; ++f) {
        if (f == 960 || f == 961) {
            const size_t inStream = zeroFramesAt(stream, at), inExpected = zeroFramesAt(expected, f);
            if (inStream > inExpected) at += inStream - inExpected;
        }
        ASSERT_LT(2 * at + 1, stream.size()) << f;
        ASSERT_EQ(stream[2 * at], expected[2 * f]) << f;
        ASSERT_EQ(stream[2 * at + 1], expected[2 * f + 1]) << f;
        ++at;
    }
    for (size_t i = 2 * at; i < stream.size(); ++i) ASSERT_EQ(stream[i], 0.0f) << i;
}

// Nothing is buffered from a packet received while stopped, from bytes that are not a voice packet
// or from a packet whose sample rate is 0; the device stays slow (1 s per buffer) so whatever was
// buffered would still be waiting.
TEST(KelLiveVoiceEngine, IgnoresPacketsWhileStoppedAndUnplayablePackets) {
    TempDir dir;
    writeFrames(dir.path / "mic.raw", {});
    useDiskAudio(dir.path / "mic.raw", dir.path / "out.raw", 1000);
    const auto voice = DSP::generateTestVoiceWave(420, 0.06f, 16000);
    const auto packet = Codec::encodeFloat32Packet(voice, 16000);
    auto rateZero = Codec::encodeFloat32Packet(voice, 0);
    const KelCoopVec3 here{0, 0, 0}, right{1, 0, 0}, there{1, 0, -1};
    auto device = std::make_shared<SdlVoiceAudioDevice>(16000);
    Engine engine(device);
    engine.ingestRemoteVoicePacket(packet, here, right, there, 0);
    engine.startLiveCaptureAndPlayback();
    ASSERT_TRUE(engine.isRunning());
    EXPECT_EQ(engine.bufferedFrames(), 0u);
    const std::vector<uint8_t> notVoice(47, 0x4B);
    engine.ingestRemoteVoicePacket(notVoice, here, right, there, 0);
    engine.ingestRemoteVoicePacket(rateZero, here, right, there, 0);
    EXPECT_EQ(engine.bufferedFrames(), 0u);
    engine.ingestRemoteVoicePacket(packet, here, right, there, 0);
    EXPECT_GE(engine.bufferedFrames(), 960u - 256u);
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(engine.bufferedFrames(), 0u);
    engine.ingestRemoteVoicePacket(packet, here, right, there, 0);
    EXPECT_EQ(engine.bufferedFrames(), 0u);
}

TEST(KelLiveVoiceEngine, StartTwiceInstallsOneTapAndStopIsIdempotent) {
    TempDir dir;
    writeFrames(dir.path / "mic.raw", {});
    useDiskAudio(dir.path / "mic.raw", dir.path / "out.raw");
    auto device = std::make_shared<CountingDevice>(48000);
    Engine engine(device);
    engine.stop();
    EXPECT_EQ(device->removals, 0);
    engine.startLiveCaptureAndPlayback();
    engine.startLiveCaptureAndPlayback();
    EXPECT_TRUE(engine.isRunning());
    EXPECT_EQ(device->taps, 1);
    EXPECT_EQ(device->starts, 1);
    EXPECT_EQ(device->framesPerBlock, 1024u);
    engine.stop();
    engine.stop();
    EXPECT_EQ(device->removals, 1);
    engine.startLiveCaptureAndPlayback();
    EXPECT_EQ(device->taps, 2);
    EXPECT_TRUE(engine.isRunning());
}

// A microphone without a rate gives playback without capture; no audio at all leaves the engine
// stopped with its tap removed again.
TEST(KelLiveVoiceEngine, NoMicrophoneFormatAndNoAudioDevice) {
    TempDir dir;
    writeFrames(dir.path / "mic.raw", {});
    useDiskAudio(dir.path / "mic.raw", dir.path / "out.raw");
    {
        auto device = std::make_shared<CountingDevice>(0);
        Engine engine(device);
        engine.startLiveCaptureAndPlayback();
        EXPECT_TRUE(engine.isRunning());
        EXPECT_EQ(device->taps, 0);
    }
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    auto device = std::make_shared<CountingDevice>(48000);
    PacketSink sink;
    Engine engine(device);
    engine.setOnEncodedVoicePacket(sink.callback());
    engine.startLiveCaptureAndPlayback();
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(device->taps, device->removals);
    engine.stop();
    EXPECT_EQ(sink.packets.size(), 0u);
}

TEST(KelLiveVoiceEngine, CallbackCanBeReadAndReplaced) {
    Engine engine(std::make_shared<SdlVoiceAudioDevice>(0));
    EXPECT_FALSE(engine.onEncodedVoicePacket());
    int calls = 0;
    engine.setOnEncodedVoicePacket([&](std::vector<uint8_t>, float) { ++calls; });
    ASSERT_TRUE(engine.onEncodedVoicePacket());
    engine.onEncodedVoicePacket()({}, 0);
    EXPECT_EQ(calls, 1);
    engine.setOnEncodedVoicePacket(nullptr);
    EXPECT_FALSE(engine.onEncodedVoicePacket());
}

TEST(KelLiveVoiceEngine, SelfTestFigures) {
    const auto audit = Engine::runSelfTestLoopbackVerification();
    EXPECT_EQ(audit.rawPCMBytes, 1920);
    EXPECT_EQ(audit.adpcmPacketBytes, 492);
    EXPECT_EQ(audit.compressionRatio, 3.9);
    EXPECT_EQ(audit.decodedSNRDB, 19.3);
    EXPECT_EQ(audit.wallOccludedCutoffHz, 1126.4f);
    EXPECT_GT(audit.spatialRightRMS, 2 * audit.spatialLeftRMS);
    EXPECT_GT(audit.spatialLeftRMS, 0.0f);
    EXPECT_TRUE(audit.packetRoundTripOK);
    EXPECT_TRUE(audit.passed);
    EXPECT_EQ(KelLiveVoiceLoopbackAuditV1170::fromJSON(audit.toJSON()), audit);
    auto json = audit.toJSON();
    json.erase("passed");
    EXPECT_THROW(KelLiveVoiceLoopbackAuditV1170::fromJSON(json), StrictJson::JsonDecodeError);
}
