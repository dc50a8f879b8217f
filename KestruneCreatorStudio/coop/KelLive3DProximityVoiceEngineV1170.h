#pragma once
// The audio end of proximity voice. While running it captures the default microphone, resamples
// its first channel to 16 kHz through a low-pass resampler, cuts the stream into packets of as many
// samples as every c-th sample of one 1024-frame block would give (c = the device rate / 16000,
// rounded; at least 1), drops packets whose RMS is at most 0.012, encodes each other one as a voice
// packet labelled 16000 Hz and hands it to `onEncodedVoicePacket` on the capture thread. It plays
// other players' packets, each placed in stereo around the listener, through a jitter buffer per
// speaker into one mixed 16 kHz stereo output, so speakers talking at once are heard at once.
//
// Threads: start, stop, playback and the callback setter run on the owner's thread (the main
// thread); the callback runs on the audio capture thread and must move its work elsewhere.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "KestruneCreatorStudio/coop/KelCoopVec3.h"
#include "KestruneCreatorStudio/coop/KelLiveVoiceLoopbackAuditV1170.h"
#include "KestruneCreatorStudio/coop/KelVoiceJitterMixer.h"
#include "platform/audio/VoiceAudioDevice.h"

class KelLive3DProximityVoiceEngineV1170 {
public:
    // Packet bytes and a voice level in 0..1 (min(RMS x 6, 1)).
    using VoicePacketCallback = std::function<void(std::vector<uint8_t> packet, float level)>;

    static constexpr size_t tapFrames = 1024;
    static constexpr uint16_t targetCaptureRateHz = 16000;
    static constexpr float silenceGateRMS = 0.012f;
    static constexpr float playbackEchoWetness = 0.24f;
    static constexpr float playbackHearingRadiusM = 32.0f;

    // Uses `device`, or the default microphone and output through SDL when it is null. Stopped.
    explicit KelLive3DProximityVoiceEngineV1170(std::shared_ptr<VoiceAudioDevice> device = nullptr);
    ~KelLive3DProximityVoiceEngineV1170();
    KelLive3DProximityVoiceEngineV1170(const KelLive3DProximityVoiceEngineV1170&) = delete;
    KelLive3DProximityVoiceEngineV1170& operator=(const KelLive3DProximityVoiceEngineV1170&) = delete;

    // Safe while capture runs: the capture thread picks up the new callback at its next block.
    void setOnEncodedVoicePacket(VoicePacketCallback callback);
    VoicePacketCallback onEncodedVoicePacket() const;

    // Called on the audio thread with the 64-bit FNV-1a hash of a received packet's bytes when its
    // first frame leaves the mixer (for measuring how late voice is heard). Set while stopped.
    using HeardCallback = std::function<void(uint64_t packetHash)>;
    void setOnVoiceHeard(HeardCallback callback);

    // Starts capture (when the microphone reports a usable format) and playback; nothing while
    // running. When the audio device cannot start the engine stays stopped (the device logs why).
    void startLiveCaptureAndPlayback();
    // Stops both; nothing while stopped.
    void stop();
    bool isRunning() const { return isRunning_; }

    // Renders one received voice packet at the speaker's place and appends it to that speaker's
    // jitter buffer. Ignored while stopped, and for bytes that are not a voice packet or whose
    // sample rate is 0.
    void ingestRemoteVoicePacket(std::span<const uint8_t> packet, KelCoopVec3 listenerPos,
                                 KelCoopVec3 listenerRight, KelCoopVec3 speakerPos, int64_t occludingWalls,
                                 const std::string& speakerId = {});
    // Frames waiting in the jitter buffer of `speakerId`.
    size_t bufferedFrames(const std::string& speakerId = {}) const { return mixer_->bufferedFrames(speakerId); }

    // Codec, panning, wall cutoff and player-state packet checks, without audio hardware.
    static KelLiveVoiceLoopbackAuditV1170 runSelfTestLoopbackVerification();

    // The decimation step for a capture rate: round(rate / 16000), at least 1.
    static size_t decimationStep(double inputRateHz);
    // Samples of each captured packet for a capture rate: ceil(1024 / decimationStep(rate)).
    static size_t samplesPerPacket(double inputRateHz);

private:
    // Shared with the capture tap, which holds it weakly.
    struct CallbackSlot {
        mutable std::mutex mutex;
        std::shared_ptr<const VoicePacketCallback> callback;
    };

    std::shared_ptr<VoiceAudioDevice> audioEngine_;
    std::shared_ptr<KelVoiceJitterMixer> mixer_ = std::make_shared<KelVoiceJitterMixer>();
    std::shared_ptr<CallbackSlot> callbackSlot_ = std::make_shared<CallbackSlot>();
    bool tapInstalled_ = false;
    bool isRunning_ = false;
};
