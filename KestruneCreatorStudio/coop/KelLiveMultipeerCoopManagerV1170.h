#pragma once
// Local co-op for up to four players (this one and three peers) on one network, without a server.
// Every player opens a room under a short code; players whose codes match find each other, join one
// session, send their player state at most 20 times a second and talk through proximity voice.
// A room's session is one group: peers tell each other whom they are connected to, so a player
// who joins meets every member (and a group that would pass four keeps the four smallest ids),
// and players still advertising the room are invited again when a seat frees.
// Received states become remote avatars; received voice is placed at the speaker's avatar. A solo
// preview adds two scripted bot avatars.
//
// Threads: every member is used on the main thread. Discovery, session and voice callbacks arrive
// on their own threads and post their work to the main queue, holding the manager weakly.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KestruneCreatorStudio/coop/KelCoopVec3.h"
#include "KestruneCreatorStudio/coop/KelObserverList.h"
#include "KestruneCreatorStudio/coop/KelLive3DProximityVoiceEngineV1170.h"
#include "KestruneCreatorStudio/coop/KelRemoteCoopAvatarV1170.h"
#include "platform/audio/VoiceAudioDevice.h"
#include "platform/peers/PeerDiscovery.h"
#include "platform/peers/PeerSession.h"
#include "platform/players/LocalPlayer.h"

class KelLiveMultipeerCoopManagerV1170 : public std::enable_shared_from_this<KelLiveMultipeerCoopManagerV1170> {
public:
    static constexpr const char* serviceType = "ks-dusktide-v9";
    static constexpr size_t maxPeers = 3;  // besides this player
    static constexpr double stateInterval = 0.05;
    static constexpr std::chrono::milliseconds inviteTimeout{10000};
    // While the group has a seat free, players seen advertising the room are invited this often.
    static constexpr double reinviteIntervalSeconds = 2.0;
    static constexpr std::array<KelCoopVec3, 3> avatarAccentPalette = {
        KelCoopVec3{0.18f, 0.92f, 1.0f}, KelCoopVec3{1.0f, 0.72f, 0.16f}, KelCoopVec3{0.32f, 1.0f, 0.56f}};

    // The services the manager stands on; defaultPlatform() gives the real ones.
    struct Platform {
        std::function<std::unique_ptr<PeerSession>(const PeerInfo& self, PeerSessionEvents events)> makeSession;
        std::function<std::unique_ptr<PeerDiscovery>()> makeDiscovery;
        std::shared_ptr<VoiceAudioDevice> voiceDevice;  // null: the default SDL microphone and output
        LocalPlayer localPlayer;
        std::string computerName;
        std::function<double()> clockSeconds;           // monotonic
        std::function<void(std::function<void()>)> postToMain;
        // Runs `tick` on the main thread every `intervalSeconds` until the returned handle is dropped.
        std::function<std::shared_ptr<void>(double intervalSeconds, std::function<void()> tick)> repeatOnMain;
    };
    // ENet sessions, the multicast beacon, SDL audio, KESTRUNE_PLAYER_NAME, the host name, the
    // steady clock, MainQueue::shared() and its repeating timer.
    static Platform defaultPlatform();

    // The process-wide manager on the default platform, created on first use.
    static KelLiveMultipeerCoopManagerV1170& shared();
    // A manager of its own (hosts and tests that bring their own platform).
    static std::shared_ptr<KelLiveMultipeerCoopManagerV1170> create(Platform platform);
    ~KelLiveMultipeerCoopManagerV1170();

    // Opens (or reopens) the room; a code that is given and not empty becomes the room code in
    // upper case. A running microphone is switched off by the reopen.
    void startCoopLobby(std::optional<std::string> roomCode = std::nullopt);
    void stopCoopLobby();
    // On: opens a room first when none is open, then starts voice capture and playback.
    void setVoiceMicEnabled(bool on);
    void toggleSoloConvoyBotPreview();
    // Stores the listener pose; sends this player's state when a peer is connected and 0.05 s
    // have passed since the last packet.
    void broadcastLocalState(KelCoopVec3 pos, float yaw, bool carryingCore, bool insideMercy, int64_t warthogSeat);

    // Published state, read-only.
    bool isSessionActive() const { return isSessionActive_; }
    bool isVoiceMicEnabled() const { return isVoiceMicEnabled_; }
    const std::string& roomCode() const { return roomCode_; }
    const std::vector<std::string>& connectedPeerNames() const { return connectedPeerNames_; }
    const std::vector<KelRemoteCoopAvatarV1170>& remoteAvatars() const { return remoteAvatars_; }
    const std::optional<std::string>& gameCenterPlayerName() const { return gameCenterPlayerName_; }
    // While the beacon does not work, "LAN discovery failed: <reason>" stands where a
    // "Broadcasting Room ..." text would.
    const std::string& statusText() const { return statusText_; }
    // This device's identity on the network.
    const PeerInfo& peerIdentity() const { return peerID_; }

    // Called on the audio thread when a received voice packet starts to be heard (its hash, for
    // measuring the delay from capture to hearing).
    void setOnVoiceHeard(KelLive3DProximityVoiceEngineV1170::HeardCallback callback) {
        voiceEngine_->setOnVoiceHeard(std::move(callback));
    }
    // Peers the browser currently knows (bounded by the discovery's own table).
    size_t discoveredPeerCount() const { return discoveredPeerRooms_.size(); }

    // Called on the main thread after every change of a published property.
    size_t addObserver(std::function<void()> observer);
    void removeObserver(size_t token);

private:
    explicit KelLiveMultipeerCoopManagerV1170(Platform platform);

    struct DiscoveredPeer {
        FoundPeer peer;
        std::optional<std::string> room;
    };

    void openSession();
    void onPeerStateChanged(const PeerInfo& peer, PeerState state, const std::vector<PeerInfo>& connectedNow);
    void onDiscoveryError(const std::string& reason);
    // A "Broadcasting Room ..." text, or "LAN discovery failed: <reason>" in its place while the
    // beacon does not work.
    void setBroadcastingStatus(std::string text);
    void onData(const PeerInfo& from, const std::vector<uint8_t>& bytes);
    void onInvitation(const PeerInvitation& invitation);
    void answer(const PeerInvitation& invitation);
    void onFound(const FoundPeer& peer);
    void onLost(const std::string& peerId);
    void inviteWaitingPlayers(const std::vector<PeerInfo>& connectedNow);
    void sendVoicePacket(const std::vector<uint8_t>& packet);
    // Whether `peerId` may join now: a seat is free here and in the group as our peers know it.
    bool hasRoomForAnotherPeer(const std::string& peerId) const;
    // This player, its peers and the peers they say they are connected to.
    std::set<std::string> knownGroup() const;
    void onRoster(const PeerInfo& from, const std::vector<std::string>& peerIds);
    // Completes the group (everyone connected to everyone) or, when crossing joins made it pass
    // four players, brings it back to four.
    void settleGroup();

    template <typename T>
    void publish(T& field, T value) {
        field = std::move(value);
        notify();
    }
    void notify() { observers_.notify(); }
    void setStatus(std::string text);

    bool isSessionActive_ = false;
    bool isVoiceMicEnabled_ = false;
    std::string roomCode_ = "NYC-6AVE";
    std::vector<std::string> connectedPeerNames_;
    std::vector<KelRemoteCoopAvatarV1170> remoteAvatars_;
    std::optional<std::string> gameCenterPlayerName_;
    std::string statusText_;

    Platform platform_;
    PeerInfo peerID_;
    std::unique_ptr<PeerSession> session_;
    std::unique_ptr<PeerDiscovery> discovery_;  // the advertiser and the browser
    bool advertising_ = false;
    bool browsing_ = false;
    uint64_t generation_ = 0;  // events of a closed room carry an older number and are ignored
    std::unique_ptr<KelLive3DProximityVoiceEngineV1170> voiceEngine_;
    uint32_t sendSeq_ = 0;
    double lastStateBroadcastTime_ = 0;
    KelCoopVec3 localPos_{0, 1.7f, -14};
    KelCoopVec3 localRight_{1, 0, 0};
    bool localInsideMercy_ = false;
    std::map<std::string, DiscoveredPeer> discoveredPeerRooms_;
    // Invitations from peers whose advert has not been heard yet, waiting for it (by peer id).
    std::map<std::string, PeerInvitation> waitingInvitations_;
    std::shared_ptr<void> reinviteTimer_;                       // while a room is open
    std::vector<std::string> connectedIds_;                     // the session's peers, in order
    std::map<std::string, std::vector<std::string>> rosters_;  // whom each peer says it is connected to
    std::string discoveryError_;    // the beacon's failure, empty while it works
    std::string broadcastingText_;  // the broadcasting text the status shows or would show

    KelObserverList observers_;
};
