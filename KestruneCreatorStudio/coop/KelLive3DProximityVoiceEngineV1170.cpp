#include "KestruneCreatorStudio/coop/KelLive3DProximityVoiceEngineV1170.h"

#include <cmath>

#include "KestruneCreatorStudio/coop/KelCoopPlayerStatePacketV1170.h"
#include "KestruneCreatorStudio/coop/KelIMAADPCMVoiceCodecV1170.h"
#include "KestruneCreatorStudio/coop/KelSpatialProximityVoiceDSPV1020.h"
#include "platform/audio/SdlVoiceAudioDevice.h"

namespace Codec = KelIMAADPCMVoiceCodecV1170;
namespace DSP = KelSpatialProximityVoiceDSPV1020;

KelLive3DProximityVoiceEngineV1170::KelLive3DProximityVoiceEngineV1170(std::shared_ptr<VoiceAudioDevice> device)
    : audioEngine_(device ? std::move(device) : std::make_shared<SdlVoiceAudioDevice>()) {}

KelLive3DProximityVoiceEngineV1170::~KelLive3DProximityVoiceEngineV1170() { stop(); }

void KelLive3DProximityVoiceEngineV1170::setOnEncodedVoicePacket(VoicePacketCallback callback) {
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
    return c >= 2 && c < 1e6 ? static_cast<size_t>(c) : 1;
}

void KelLive3DProximityVoiceEngineV1170::startLiveCaptureAndPlayback() {
    if (isRunning_) return;
    const VoiceAudioDevice::InputFormat format = audioEngine_->inputFormat();
    tapInstalled_ = false;
    if (format.sampleRateHz > 0 && format.channels >= 1) {
        const size_t step = decimationStep(format.sampleRateHz);
        std::weak_ptr<CallbackSlot> slot = callbackSlot_;
        std::vector<float> kept;
        kept.reserve(tapFrames);
        audioEngine_->installCaptureTap(
            format, tapFrames, [slot, step, kept](std::span<const float> channel0) mutable {
                auto owner = slot.lock();
                if (!owner || channel0.empty()) return;
                kept.clear();
                double sumSquares = 0;
                for (size_t i = 0; i < channel0.size(); i += step) {
                    kept.push_back(channel0[i]);
                    sumSquares += double(channel0[i]) * double(channel0[i]);
                }
                const float rms = static_cast<float>(std::sqrt(sumSquares / double(kept.size())));
                if (!(rms > silenceGateRMS)) return;
                std::shared_ptr<const VoicePacketCallback> callback;
                {
                    std::lock_guard<std::mutex> guard(owner->mutex);
                    callback = owner->callback;
                }
                std::vector<uint8_t> packet = Codec::encodeFloat32Packet(kept, targetCaptureRateHz);
                if (callback && *callback) (*callback)(std::move(packet), std::min(rms * 6.0f, 1.0f));
            });
        tapInstalled_ = true;
    }
    if (audioEngine_->start()) {
        isRunning_ = true;
    } else if (tapInstalled_) {
        audioEngine_->removeCaptureTap();
        tapInstalled_ = false;
    }
}

void KelLive3DProximityVoiceEngineV1170::stop() {
    if (!isRunning_) return;
    audioEngine_->removeCaptureTap();
    tapInstalled_ = false;
    audioEngine_->stop();
    isRunning_ = false;
}

void KelLive3DProximityVoiceEngineV1170::ingestRemoteVoicePacket(std::span<const uint8_t> packet,
                                                                 KelCoopVec3 listenerPos, KelCoopVec3 listenerRight,
                                                                 KelCoopVec3 speakerPos, int64_t occludingWalls) {
    if (!isRunning_) return;
    const auto voice = Codec::decodeToFloat32(packet);
    // A rate of 0 cannot be rendered; such a packet is noise, not speech.
    if (!voice || !(voice->sampleRate > 0)) return;
    const auto mix = DSP::spatializeMonoVoice(voice->samples, static_cast<float>(voice->sampleRate), listenerPos,
                                              listenerRight, speakerPos, KelCoopVec3{}, occludingWalls,
                                              playbackEchoWetness, playbackHearingRadiusM);
    if (mix.stereoInterleavedPCM.size() < 2) return;
    const size_t frames = mix.stereoInterleavedPCM.size() / 2;
    std::vector<float> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = mix.stereoInterleavedPCM[2 * i];
        right[i] = mix.stereoInterleavedPCM[2 * i + 1];
    }
    audioEngine_->schedule(left, right);
}

KelLiveVoiceLoopbackAuditV1170 KelLive3DProximityVoiceEngineV1170::runSelfTestLoopbackVerification() {
    const std::vector<float> block = DSP::generateTestVoiceWave(420.0f, 0.06f, 16000.0f);
    const std::vector<uint8_t> packet = Codec::encodeFloat32Packet(block, 16000);
    const auto voice = Codec::decodeToFloat32(packet);
    const std::vector<float> decoded = voice ? voice->samples : std::vector<float>{};
    const double snr = Codec::measureSNRDB(block, decoded);

    const auto pan = DSP::spatializeMonoVoice(decoded, 16000.0f, KelCoopVec3{0, 0, 0}, KelCoopVec3{1, 0, 0},
                                              KelCoopVec3{5.2f, 0, -1.0f}, KelCoopVec3{}, 0, 0.24f, 32.0f);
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
    audit.compressionRatio = std::round(ratio * 100.0) / 100.0;
    audit.decodedSNRDB = std::round(snr * 10.0) / 10.0;
    audit.spatialLeftRMS = pan.leftRMS;
    audit.spatialRightRMS = pan.rightRMS;
    audit.wallOccludedCutoffHz = walls.wallCutoffHz;
    audit.packetRoundTripOK = roundTrip;
    audit.passed = ratio >= 3.4 && snr >= 18.0 && pan.rightRMS > 2.0f * pan.leftRMS && roundTrip;
    return audit;
}
