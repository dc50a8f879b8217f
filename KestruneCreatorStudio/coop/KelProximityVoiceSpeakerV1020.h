#pragma once
// One speaker of the friend lobby: where it stands and moves, the walls between it and the local
// player, and its simulated voice activity.
#include <cstdint>
#include <string>

#include "KestruneCreatorStudio/coop/KelCoopVec3.h"

class KelProximityVoiceSpeakerV1020 {
public:
    KelProximityVoiceSpeakerV1020(std::string id, std::string displayName, KelCoopVec3 worldPosition,
                                  KelCoopVec3 worldVelocity, int64_t occludingWalls, bool isMuted, bool isLocalPlayer,
                                  float voiceActivityLevel)
        : displayName(std::move(displayName)),
          worldPosition(worldPosition),
          worldVelocity(worldVelocity),
          occludingWalls(occludingWalls),
          isMuted(isMuted),
          isLocalPlayer(isLocalPlayer),
          voiceActivityLevel(voiceActivityLevel),
          id_(std::move(id)) {}

    // Fixed at creation.
    const std::string& id() const { return id_; }

    std::string displayName;
    KelCoopVec3 worldPosition;  // metres
    KelCoopVec3 worldVelocity;  // metres per second
    int64_t occludingWalls;
    bool isMuted;
    bool isLocalPlayer;
    float voiceActivityLevel;  // 0 to 0.945 as the simulation sets it

    bool operator==(const KelProximityVoiceSpeakerV1020&) const = default;

private:
    std::string id_;
};
