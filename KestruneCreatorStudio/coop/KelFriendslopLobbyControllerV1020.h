#pragma once
// A simulated drop-in lobby of four speakers for a host's interface before real players join: a
// random room code, the voice switches, and voice activity animated from the time alone. Touches
// neither the network nor the microphone. Main thread only; observers run after every change of a
// published field.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "KestruneCreatorStudio/coop/KelObserverList.h"
#include "KestruneCreatorStudio/coop/KelProximityVoiceSpeakerV1020.h"

class KelFriendslopLobbyControllerV1020 {
public:
    // A new room code for `prefix`, the four speakers (p1 named `localName`), voice and mic on.
    KelFriendslopLobbyControllerV1020(const std::string& prefix, const std::string& localName);

    // Draws a new room code and announces it in the banner.
    void regenerateRoomCode(const std::string& prefix);
    // Flips the mute of the first speaker with that id; nothing for an unknown id.
    void toggleMute(const std::string& speakerID);
    // Recomputes every speaker's voice activity for the running clock `time` (seconds).
    void pulseSimulatedChatter(float time);

    // prefix, a hyphen and a uniformly random number from 1000 to 9999.
    static std::string makeRoomCode(const std::string& prefix);

    const std::string& roomCode() const { return roomCode_; }
    bool isProximityVoiceEnabled() const { return isProximityVoiceEnabled_; }
    bool isMicLive() const { return isMicLive_; }
    bool pushToTalkEnabled() const { return pushToTalkEnabled_; }
    const std::vector<KelProximityVoiceSpeakerV1020>& speakers() const { return speakers_; }
    const std::string& connectionBanner() const { return connectionBanner_; }

    void setProximityVoiceEnabled(bool on);
    void setMicLive(bool on);
    void setPushToTalkEnabled(bool on);  // held for the host; nothing here reads it

    size_t addObserver(std::function<void()> observer);
    void removeObserver(size_t token);

private:
    void notify() { observers_.notify(); }

    std::string roomCode_;
    bool isProximityVoiceEnabled_ = true;
    bool isMicLive_ = true;
    bool pushToTalkEnabled_ = false;
    std::vector<KelProximityVoiceSpeakerV1020> speakers_;
    std::string connectionBanner_ = "4P Drop-In Ready · Spatial Voice ON";
    KelObserverList observers_;
};
