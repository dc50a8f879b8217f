/*
 * Seats four speakers and draws a room code at construction, then changes that state as the host
 * calls in. The switches write their own field and call notify(), but leave the speakers' activity
 * levels as they were. Mute, voice and mic settings turn into levels in pulseSimulatedChatter(),
 * so a host has to keep pulsing for a switch to show there.
 */
#include "KestruneCreatorStudio/coop/KelFriendslopLobbyControllerV1020.h"

#include <cmath>
#include <random>

KelFriendslopLobbyControllerV1020::KelFriendslopLobbyControllerV1020(const std::string& prefix,
                                                                     const std::string& localName)
    : roomCode_(makeRoomCode(prefix)) {
    speakers_.emplace_back("p1", localName, KelCoopVec3{0, 1.4f, 0}, KelCoopVec3{}, 0, false, true, 0.18f);
    speakers_.emplace_back("p2", "Kai (Co-Op)", KelCoopVec3{-2.4f, 1.4f, -1.2f}, KelCoopVec3{}, 0, false, false, 0.42f);
    speakers_.emplace_back("p3", "Mina (Co-Op)", KelCoopVec3{3.1f, 1.4f, -2.5f}, KelCoopVec3{}, 0, false, false, 0.12f);
    speakers_.emplace_back("p4", "Dex (Winch)", KelCoopVec3{0.5f, 4.2f, -5.0f}, KelCoopVec3{}, 1, false, false, 0.3f);
}

std::string KelFriendslopLobbyControllerV1020::makeRoomCode(const std::string& prefix) {
    // One generator per thread, seeded on first use and shared by every lobby made on that thread.
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> number(1000, 9999);
    return prefix + "-" + std::to_string(number(random));
}

void KelFriendslopLobbyControllerV1020::regenerateRoomCode(const std::string& prefix) {
    roomCode_ = makeRoomCode(prefix);
    // Observers run twice per call: in this first round they see the new code beside the old
    // banner.
    notify();
    connectionBanner_ = "New 4P Room " + roomCode_ + " Open!";
    notify();
}

void KelFriendslopLobbyControllerV1020::toggleMute(const std::string& speakerID) {
    for (auto& s : speakers_) {
        if (s.id() == speakerID) {
            s.isMuted = !s.isMuted;
            notify();
            return;
        }
    }
}

void KelFriendslopLobbyControllerV1020::pulseSimulatedChatter(float t) {
    if (speakers_.empty()) return;
    // Swings between 0.18 and 0.43, so an unmuted local player with a live mic never drops to
    // zero.
    const float base = std::fabs(std::sin(3.1f * t)) * 0.25f + 0.18f;
    for (size_t i = 0; i < speakers_.size(); ++i) {
        auto& s = speakers_[i];
        const float fi = static_cast<float>(i);
        float level;
        if (s.isMuted || !isProximityVoiceEnabled_) {
            level = 0;
        } else if (s.isLocalPlayer) {
            level = isMicLive_ ? base : 0;
        } else {
            // The index shifts the phase and raises the speed, so remote speakers peak at
            // different times: index 1 runs at 2.5 rad/s, index 3 at 3.9. Only the crest above
            // 0.55 counts as speech: h = 0.8 gives 0.525, h = 1 gives 0.945.
            const float h = std::sin(2.1f * fi + t * (0.7f * fi + 1.8f));
            level = h > 0.55f ? (h - 0.55f) * 2.1f : 0.04f;
        }
        s.voiceActivityLevel = level;
    }
    notify();
}

void KelFriendslopLobbyControllerV1020::setProximityVoiceEnabled(bool on) {
    isProximityVoiceEnabled_ = on;
    notify();
}

void KelFriendslopLobbyControllerV1020::setMicLive(bool on) {
    isMicLive_ = on;
    notify();
}

void KelFriendslopLobbyControllerV1020::setPushToTalkEnabled(bool on) {
    pushToTalkEnabled_ = on;
    notify();
}

size_t KelFriendslopLobbyControllerV1020::addObserver(std::function<void()> observer) {
    return observers_.add(std::move(observer));
}

void KelFriendslopLobbyControllerV1020::removeObserver(size_t token) { observers_.remove(token); }
