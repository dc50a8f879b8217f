/*
 * Microphone audio is resampled to 16 kHz, cut into packets of equal length, gated by loudness,
 * encoded and handed to a callback; received packets are decoded, placed in stereo and queued in a
 * mixer from which the audio device pulls its output. The functions given to the device hold the
 * mixer and the callback slot weakly, so a device that outlives the engine finds them gone instead
 * of using freed memory. The slot's mutex covers the hand-over of the callback between the owner's
 * thread and the capture thread. Starting installs the tap before the device runs, and stopping
 * undoes both before it clears the mixer.
 */
#include "KestruneCreatorStudio/coop/KelLive3DProximityVoiceEngineV1170.h"

#include <algorithm>
#include <cmath>

#include "KestruneCreatorStudio/coop/KelCoopPlayerStatePacketV1170.h"
#include "KestruneCreatorStudio/coop/KelIMAADPCMVoiceCodecV1170.h"
#include "KestruneCreatorStudio/coop/KelSpatialProximityVoiceDSPV1020.h"
#include "platform/audio/SdlVoiceAudioDevice.h"
#include "platform/audio/VoiceResampler.h"
#include "platform/core/Log.h"

namespace Codec = KelIMAADPCMVoiceCodecV1170;
namespace DSP = KelSpatialProximityVoiceDSPV1020;

namespace {

// Taken over the encoded bytes as received, so a packet can be recognised when it is heard without
// carrying an id; equal packets give equal hashes.
uint64_t fnv1a(std::span<const uint8_t> bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

}  // namespace

KelLive3DProximityVoiceEngineV1170::KelLive3DProximityVoiceEngineV1170(std::shared_ptr<VoiceAudioDevice> device)
    : audioEngine_(device ? std::move(device) : std::make_shared<SdlVoiceAudioDevice>()) {
    std::weak_ptr<KelVoiceJitterMixer> mixer = mixer_;
    audioEngine_->setPlaybackSource([mixer](std::span<float> out) {
        if (auto m = mixer.lock()) {
            m->render(out);
        } else {
            // With the mixer gone the buffer must still be filled, or the device would play
            // whatever it held.
            std::fill(out.begin(), out.end(), 0.0f);
        }
    });
}

void KelLive3DProximityVoiceEngineV1170::setOnVoiceHeard(HeardCallback callback) {
    mixer_->setOnHeard(std::move(callback));
}

KelLive3DProximityVoiceEngineV1170::~KelLive3DProximityVoiceEngineV1170() { stop(); }

void KelLive3DProximityVoiceEngineV1170::setOnEncodedVoicePacket(VoicePacketCallback callback) {
    // An empty function is stored as null. `next` is declared before the guard, so after the swap
    // the old callback is destroyed once the mutex is free, and its destructor cannot block the
    // capture thread.
    auto next = callback ? std::make_shared<const VoicePacketCallback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> guard(callbackSlot_->mutex);
    callbackSlot_->callback.swap(next);
}

KelLive3DProximityVoiceEngineV1170::VoicePacketCallback KelLive3DProximityVoiceEngineV1170::onEncodedVoicePacket()
    const {
    std::lock_guard<std::mutex> guard(callbackSlot_->mutex);
    return callbackSlot_->callback ? *callbackSlot_->callback : VoicePacketCallback();
}

size_t KelLive3DProximityVoiceEngineV1170::decimationStep(double inputRateHz) {
    const double c = std::round(inputRateHz / targetCaptureRateHz);
    // 48000 Hz gives 3, 44100 Hz gives 2.76 and so 3, and 22050 Hz gives 1. A NaN fails the
    // comparisons and also yields 1; the upper bound keeps the cast in range.
    return c >= 2 && c < 1e6 ? static_cast<size_t>(c) : 1;
}

size_t KelLive3DProximityVoiceEngineV1170::samplesPerPacket(double inputRateHz) {
    const size_t step = decimationStep(inputRateHz);
    // Integer ceiling: step 3 gives (1024 + 2) / 3 = 342 samples, about 21 ms at 16 kHz.
    return (tapFrames + step - 1) / step;
}

void KelLive3DProximityVoiceEngineV1170::startLiveCaptureAndPlayback() {
    if (isRunning_) return;
    const VoiceAudioDevice::InputFormat format = audioEngine_->inputFormat();
    tapInstalled_ = false;
    // Without a usable microphone format only the tap is left out; the device is still started for
    // playback.
    if (format.sampleRateHz > 0 && format.channels >= 1) {
        const size_t perPacket = samplesPerPacket(format.sampleRateHz);
        std::weak_ptr<CallbackSlot> slot = callbackSlot_;
        // Owned by the tap, which runs on one thread at a time.
        auto resampler = std::make_shared<VoiceResampler>(format.sampleRateHz, double(targetCaptureRateHz));
        auto pending = std::make_shared<std::vector<float>>();
        pending->reserve(4 * tapFrames);
        audioEngine_->installCaptureTap(
            format, tapFrames, [slot, perPacket, resampler, pending](std::span<const float> channel0) {
                auto owner = slot.lock();
                if (!owner || channel0.empty()) return;
                if (!resampler->process(channel0, *pending)) return;  // the resampler logged why
                size_t used = 0;
                // Only whole packets are taken: with 342 samples per packet and 800 pending, two
                // are cut and 116 stay for the next call.
                for (; pending->size() - used >= perPacket; used += perPacket) {
                    const std::span<const float> block(pending->data() + used, perPacket);
                    double sumSquares = 0;
                    for (float v : block) sumSquares += double(v) * double(v);
                    const float rms = static_cast<float>(std::sqrt(sumSquares / double(block.size())));
                    // Written as a negation so that a NaN level is dropped too. `continue` still
                    // advances `used`, so a quiet block is consumed and not examined again.
                    if (!(rms > silenceGateRMS)) continue;
                    // The pointer is copied under the lock and called after its release: the
                    // callback may then set a new one without deadlock, and a replaced callback
                    // lives until its call ends.
                    std::shared_ptr<const VoicePacketCallback> callback;
                    {
                        std::lock_guard<std::mutex> guard(owner->mutex);
                        callback = owner->callback;
                    }
                    std::vector<uint8_t> packet = Codec::encodeFloat32Packet(block, targetCaptureRateHz);
                    if (callback && *callback) (*callback)(std::move(packet), std::min(rms * 6.0f, 1.0f));
                }
                pending->erase(pending->begin(), pending->begin() + static_cast<std::ptrdiff_t>(used));
            });
        tapInstalled_ = true;
    }
    if (audioEngine_->start()) {
        isRunning_ = true;
    } else if (tapInstalled_) {
        // isRunning_ is still false here, so stop() would return early and leave this tap
        // installed.
        audioEngine_->removeCaptureTap();
        tapInstalled_ = false;
    }
}

void KelLive3DProximityVoiceEngineV1170::stop() {
    if (!isRunning_) return;
    // Capture ends first, and the mixer is cleared once the device has stopped, so leftover speech
    // is not played at the next start.
    audioEngine_->removeCaptureTap();
    tapInstalled_ = false;
    audioEngine_->stop();
    mixer_->clear();
    isRunning_ = false;
}

void KelLive3DProximityVoiceEngineV1170::ingestRemoteVoicePacket(std::span<const uint8_t> packet,
                                                                 KelCoopVec3 listenerPos, KelCoopVec3 listenerRight,
                                                                 KelCoopVec3 speakerPos, int64_t occludingWalls,
                                                                 const std::string& speakerId) {
    if (!isRunning_) return;
    const auto voice = Codec::decodeToFloat32(packet);
    // A rate of 0 cannot be rendered; such a packet is noise, not speech.
    if (!voice || !(voice->sampleRate > 0)) {
        static Log::RateLimit limit(1, std::chrono::seconds(10));
        limit.write(Log::Level::info, "Voice",
                    std::string("Dropped a received voice packet: ") + (voice ? "its sample rate is 0" : "not a voice packet"));
        return;
    }
    // Placement happens once, with the positions at arrival; frames already waiting in the jitter
    // buffer keep their place when someone moves.
    const auto mix = DSP::spatializeMonoVoice(voice->samples, static_cast<float>(voice->sampleRate), listenerPos,
                                              listenerRight, speakerPos, KelCoopVec3{}, occludingWalls,
                                              playbackEchoWetness, playbackHearingRadiusM);
    if (mix.stereoInterleavedPCM.size() < 2) return;
    mixer_->push(speakerId, mix.stereoInterleavedPCM, fnv1a(packet));
}

KelLiveVoiceLoopbackAuditV1170 KelLive3DProximityVoiceEngineV1170::runSelfTestLoopbackVerification() {
    const std::vector<float> block = DSP::generateTestVoiceWave(420.0f, 0.06f, 16000.0f);
    const std::vector<uint8_t> packet = Codec::encodeFloat32Packet(block, 16000);
    const auto voice = Codec::decodeToFloat32(packet);
    // A failed decode becomes an empty signal, so the later steps still run and the audit is
    // filled in.
    const std::vector<float> decoded = voice ? voice->samples : std::vector<float>{};
    const double snr = Codec::measureSNRDB(block, decoded);

    // The listener's right is +x and the speaker stands at x = 5.2, so the right channel must be
    // the louder; passing needs more than twice the left.
    const auto pan = DSP::spatializeMonoVoice(decoded, 16000.0f, KelCoopVec3{0, 0, 0}, KelCoopVec3{1, 0, 0},
                                              KelCoopVec3{5.2f, 0, -1.0f}, KelCoopVec3{}, 0, 0.24f, 32.0f);
    // No samples go in, because only the wall cutoff of this result is read.
    const auto walls = DSP::spatializeMonoVoice({}, 16000.0f, KelCoopVec3{}, KelCoopVec3{1, 0, 0}, KelCoopVec3{},
                                                KelCoopVec3{}, 2, 0.0f, 32.0f);

    const KelCoopPlayerStatePacketV1170 state(42, KelCoopVec3{-17.5f, 5.5f, -71.2f}, 1.42f, 0.64f, true, true, 1,
                                              "TALVO-M6");
    const auto stateBytes = state.encodeBinary();
    const auto back = KelCoopPlayerStatePacketV1170::decodeBinary(stateBytes);
    const bool roundTrip = back && *back == state && stateBytes.size() == 48;

    KelLiveVoiceLoopbackAuditV1170 audit;
    audit.rawPCMBytes = static_cast<int64_t>(block.size()) * 2;
    audit.adpcmPacketBytes = static_cast<int64_t>(packet.size());
    const double ratio = double(audit.rawPCMBytes) / double(std::max<int64_t>(audit.adpcmPacketBytes, 1));
    // The stored figures are rounded, but `passed` tests the exact ones: a ratio of 3.396 is
    // reported as 3.4 and still fails.
    audit.compressionRatio = std::round(ratio * 100.0) / 100.0;
    audit.decodedSNRDB = std::round(snr * 10.0) / 10.0;
    audit.spatialLeftRMS = pan.leftRMS;
    audit.spatialRightRMS = pan.rightRMS;
    audit.wallOccludedCutoffHz = walls.wallCutoffHz;
    audit.packetRoundTripOK = roundTrip;
    audit.passed = ratio >= 3.4 && snr >= 18.0 && pan.rightRMS > 2.0f * pan.leftRMS && roundTrip;
    return audit;
}
