/*
 * Runs one co-op room on the local network: it opens a peer session, advertises and browses for
 * players with the same room code, invites or answers them, and exchanges player states and voice.
 * Session and discovery events are posted to the main queue with the generation number of their
 * room, and opening or closing a room raises that number, so late events of an old room do
 * nothing. Received bytes are tried as a player state first and otherwise go to the voice engine,
 * which places them by the last known positions. Admission rests on the connected peers and the
 * rosters they send; settleGroup() uses these to complete the group or to shrink it to its limit.
 */
#include "KestruneCreatorStudio/coop/KelLiveMultipeerCoopManagerV1170.h"

#include <algorithm>
#include <cmath>

#include "KestruneCreatorStudio/coop/KelCoopPlayerStatePacketV1170.h"
#include "KestruneCreatorStudio/coop/KelIMAADPCMVoiceCodecV1170.h"
#include "platform/core/Log.h"
#include "platform/core/Utf8Text.h"
#include "platform/core/Uuid.h"
#include "platform/peers/ComputerName.h"
#include "platform/peers/EnetPeerSession.h"
#include "platform/peers/MulticastPeerDiscovery.h"
#include "platform/window/MainQueue.h"
#include "platform/window/RepeatingTimer.h"

namespace {

using Manager = KelLiveMultipeerCoopManagerV1170;

const char* const kOffline = "Offline · Ready for LAN / Wi-Fi 4P Convoy";
// Marks preview avatars that have no connection behind them. Their ids must begin with this, or
// the next peer state change would remove them as departed players.
const char* const kBotPrefix = "convoy_sim_";

const char* const kLog = "Coop";

// Sends are fire and forget; a failing one is told now and then, never once per packet.
void noteSendFailure(const char* what) {
    static Log::RateLimit limit(1, std::chrono::seconds(10));
    limit.write(Log::Level::warning, kLog, std::string("Could not send ") + what + ": the session refused it");
}

// With start position 0, rfind can match only at the beginning, so this is a prefix test that does
// not search the rest of the id.
bool isBot(const KelRemoteCoopAvatarV1170& avatar) { return avatar.id().rfind(kBotPrefix, 0) == 0; }

bool finite(KelCoopVec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

Manager::Platform Manager::defaultPlatform() {
    Platform p;
    p.makeSession = [](const PeerInfo& self, PeerSessionEvents events) -> std::unique_ptr<PeerSession> {
        return std::make_unique<EnetPeerSession>(self, std::move(events));
    };
    p.makeDiscovery = []() -> std::unique_ptr<PeerDiscovery> { return std::make_unique<MulticastPeerDiscovery>(); };
    p.localPlayer = LocalPlayer::fromEnvironment();
    p.computerName = ComputerName::local();
    // A steady clock never runs backwards; with a wall clock, setting the time back would hold up
    // state sends until it caught up.
    p.clockSeconds = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    p.postToMain = [](std::function<void()> task) { MainQueue::shared().post(std::move(task)); };
    p.repeatOnMain = [](double interval, std::function<void()> tick) -> std::shared_ptr<void> {
        return RepeatingTimer::scheduledOnMainQueue(interval, std::move(tick));
    };
    return p;
}

Manager& Manager::shared() {
    static const std::shared_ptr<Manager> manager = create(defaultPlatform());
    return *manager;
}

std::shared_ptr<Manager> Manager::create(Platform platform) {
    // openSession() relies on weak_from_this(), which gives a usable pointer only when a
    // shared_ptr owns the manager.
    return std::shared_ptr<Manager>(new Manager(std::move(platform)));
}

Manager::KelLiveMultipeerCoopManagerV1170(Platform platform)
    : statusText_(kOffline), platform_(std::move(platform)) {
    voiceEngine_ = std::make_unique<KelLive3DProximityVoiceEngineV1170>(platform_.voiceDevice);
    // The id is random for each manager and kept across its rooms, so two computers with the same
    // name are still told apart.
    peerID_ = {Uuid::random().hexDigits(),
               platform_.computerName.empty() ? ComputerName::fallback : platform_.computerName};
    // Left unset when nobody is signed in; broadcastLocalState() then sends the computer's name as
    // the callsign.
    if (platform_.localPlayer.isSignedIn()) gameCenterPlayerName_ = platform_.localPlayer.displayName();
}

Manager::~KelLiveMultipeerCoopManagerV1170() {
    reinviteTimer_.reset();
    // Cleared before the engine stops, so capture has nobody to hand packets to while the rest is
    // torn down.
    voiceEngine_->setOnEncodedVoicePacket(nullptr);
    voiceEngine_->stop();
    if (discovery_) {
        discovery_->stopBrowsing();
        discovery_->stopAdvertising();
    }
    if (session_) session_->disconnect();
}

size_t Manager::addObserver(std::function<void()> observer) { return observers_.add(std::move(observer)); }

void Manager::removeObserver(size_t token) { observers_.remove(token); }

void Manager::startCoopLobby(std::optional<std::string> roomCode) {
    // A missing or empty code keeps the current room. Codes are compared as plain strings later,
    // so upper case makes "abc" and "ABC" the same room.
    if (roomCode && !roomCode->empty()) publish(roomCode_, Utf8Text::upperCaseSimple(*roomCode));
    stopCoopLobby();
    openSession();
}

void Manager::openSession() {
    const uint64_t generation = ++generation_;
    std::weak_ptr<Manager> weak = weak_from_this();
    // Wraps each event so that it runs on the main queue. The generation is compared when the work
    // runs, not when it is posted: work queued under generation 4 is dropped if a stop has raised
    // the number to 5. The work must be copyable, because a std::function carries it.
    const auto onMain = [weak, generation, post = platform_.postToMain](auto work) {
        post([weak, generation, work = std::move(work)]() mutable {
            auto self = weak.lock();
            if (self && self->generation_ == generation) work(*self);
        });
    };

    PeerSessionEvents events;
    events.stateChanged = [onMain](const PeerInfo& peer, PeerState state, const std::vector<PeerInfo>& connectedNow) {
        onMain([peer, state, connectedNow](Manager& m) { m.onPeerStateChanged(peer, state, connectedNow); });
    };
    events.received = [onMain](const PeerInfo& from, std::vector<uint8_t> bytes) {
        onMain([from, bytes = std::move(bytes)](Manager& m) { m.onData(from, bytes); });
    };
    events.invited = [onMain](const PeerInvitation& invitation) {
        onMain([invitation](Manager& m) { m.onInvitation(invitation); });
    };
    events.rosterReceived = [onMain](const PeerInfo& from, const std::vector<std::string>& peerIds) {
        onMain([from, peerIds](Manager& m) { m.onRoster(from, peerIds); });
    };
    try {
        session_ = platform_.makeSession(peerID_, std::move(events));
    } catch (const std::exception& e) {
        // Nothing to advertise without a session: the room stays closed and says why.
        Log::warning(kLog, "Room " + roomCode_ + " could not open its session: " + e.what());
        setStatus("Room " + roomCode_ + " could not open: " + e.what());
        // The stop before this call left session_ empty and isSessionActive_ false, and both stay
        // so; sends and invitations are then skipped.
        return;
    }

    discovery_ = platform_.makeDiscovery();
    discovery_->setOnError([onMain](const std::string& reason) {
        onMain([reason](Manager& m) { m.onDiscoveryError(reason); });
    });
    // Picks up an error that arose before the handler was set.
    discoveryError_ = discovery_->lastError();
    // The advert carries the session's port, so the session has to exist first. onFound() reads
    // the room from the same "room" key.
    PeerAdvert advert{serviceType, peerID_.peerId, peerID_.displayName, session_->port(), {{"room", roomCode_}}};
    discovery_->startAdvertising(advert);
    advertising_ = true;
    discovery_->startBrowsing(
        serviceType, peerID_.peerId,
        [onMain](const FoundPeer& peer) { onMain([peer](Manager& m) { m.onFound(peer); }); },
        [onMain](const std::string& peerId) { onMain([peerId](Manager& m) { m.onLost(peerId); }); });
    browsing_ = true;

    if (platform_.repeatOnMain) {
        std::weak_ptr<Manager> timerOwner = weak_from_this();
        // Repeats invitations that led to no connection, which a single discovery event would not
        // do. The tick does not pass through onMain, so it checks the generation itself. The group
        // is settled before free seats are offered to others.
        reinviteTimer_ = platform_.repeatOnMain(reinviteIntervalSeconds, [timerOwner, generation] {
            auto self = timerOwner.lock();
            if (!self || self->generation_ != generation || !self->session_) return;
            self->settleGroup();
            self->inviteWaitingPlayers(self->session_->connectedPeers());
        });
    }
    publish(isSessionActive_, true);
    setBroadcastingStatus("Broadcasting Room " + roomCode_ + " · Searching LAN Squadmates…");

    std::weak_ptr<Manager> owner = weak_from_this();
    const auto post = platform_.postToMain;
    // Runs on the capture thread, where session_ must not be touched, so it only queues the packet
    // for the main queue.
    voiceEngine_->setOnEncodedVoicePacket([owner, post](std::vector<uint8_t> packet, float) {
        post([owner, packet = std::move(packet)] {
            if (auto self = owner.lock()) self->sendVoicePacket(packet);
        });
    });
}

void Manager::sendVoicePacket(const std::vector<uint8_t>& packet) {
    // With nobody connected the packet is dropped silently, so a player alone in a room logs no
    // send failures.
    if (!session_ || session_->connectedPeers().empty()) return;
    // Unreliable: a failure is followed by the next packet.
    if (!session_->sendToAll(packet)) noteSendFailure("a voice packet");
}

void Manager::stopCoopLobby() {
    // Raised before anything is closed, so events that disconnecting causes are ignored. No state
    // change will therefore empty the lists, and they are cleared by hand below.
    ++generation_;
    reinviteTimer_.reset();
    if (discovery_) {
        if (advertising_) discovery_->stopAdvertising();
        if (browsing_) discovery_->stopBrowsing();
    }
    if (session_) session_->disconnect();
    advertising_ = browsing_ = false;
    discovery_.reset();
    session_.reset();
    discoveredPeerRooms_.clear();
    waitingInvitations_.clear();
    connectedIds_.clear();
    rosters_.clear();
    discoveryError_.clear();
    broadcastingText_.clear();
    voiceEngine_->stop();
    publish(isVoiceMicEnabled_, false);
    publish(isSessionActive_, false);
    publish(connectedPeerNames_, {});
    // Preview bots go as well; here they are not spared as they are when a peer leaves.
    publish(remoteAvatars_, {});
    setStatus(kOffline);
}

void Manager::setVoiceMicEnabled(bool on) {
    if (on) {
        // Opening a lobby first closes the old one, which switches the mic off and stops the
        // engine. It must come before the flag is set and capture starts, or it would undo both.
        if (!isSessionActive_) startCoopLobby();
        publish(isVoiceMicEnabled_, true);
        voiceEngine_->startLiveCaptureAndPlayback();
        setStatus("3D Proximity Voice LIVE · Room " + roomCode_ + " (" + std::to_string(connectedPeerNames_.size()) +
                  " peers)");
        return;
    }
    publish(isVoiceMicEnabled_, false);
    // The engine has one switch for capture and playback, so voices of other players also fall
    // silent: it ignores received packets while stopped.
    voiceEngine_->stop();
    setStatus(isSessionActive_ ? "Room " + roomCode_ + " Active · Mic Muted" : std::string("Offline"));
}

void Manager::toggleSoloConvoyBotPreview() {
    std::vector<KelRemoteCoopAvatarV1170> avatars = remoteAvatars_;
    const size_t before = avatars.size();
    std::erase_if(avatars, isBot);
    // An unchanged count means there were no bots to remove, so this call is the one that adds
    // them. Avatars of real players stay either way.
    if (avatars.size() == before) {
        avatars.emplace_back("convoy_sim_gunner", "ELENA-M134", KelCoopVec3{3.4f, 0, -28}, 0.25f, false, 1, false, 0.0f,
                             avatarAccentPalette[0]);
        avatars.emplace_back("convoy_sim_hauler", "MAYA-CORE", KelCoopVec3{-3.8f, 0, -32}, -0.18f, true, -1, false,
                             0.0f, avatarAccentPalette[1]);
    }
    publish(remoteAvatars_, std::move(avatars));
}

void Manager::broadcastLocalState(KelCoopVec3 pos, float yaw, bool carryingCore, bool insideMercy,
                                  int64_t warthogSeat) {
    // Stored ahead of the early returns, because onData() needs the current listener pose for
    // incoming voice even when no state is sent.
    localPos_ = pos;
    // The listener's right in the ground plane: yaw 0 gives (1, 0, 0) and a quarter turn gives (0,
    // 0, -1).
    localRight_ = {std::cos(yaw), 0, -std::sin(yaw)};
    localInsideMercy_ = insideMercy;
    if (!isSessionActive_ || !session_ || session_->connectedPeers().empty()) return;
    const double now = platform_.clockSeconds();
    // Callers may call as often as they like; calls inside the interval send nothing. The time is
    // noted before the send, so a refused send waits for the next interval too.
    if (now - lastStateBroadcastTime_ < stateInterval) return;
    lastStateBroadcastTime_ = now;
    ++sendSeq_;
    // The voice level follows the mic switch, not the loudness measured by the engine.
    const KelCoopPlayerStatePacketV1170 packet(sendSeq_, pos, yaw, isVoiceMicEnabled_ ? 0.35f : 0.0f, carryingCore,
                                               insideMercy, warthogSeat,
                                               gameCenterPlayerName_.value_or(peerID_.displayName));
    const auto bytes = packet.encodeBinary();
    if (!session_->sendToAll(bytes)) noteSendFailure("the player state");
}

// Nothing outside the bytes tells states from voice, so the order matters: whatever the state
// decoder rejects is treated as voice.
void Manager::onData(const PeerInfo& from, const std::vector<uint8_t>& bytes) {
    if (const auto state = KelCoopPlayerStatePacketV1170::decodeBinary(bytes)) {
        // A pose that is not a number would move the avatar nowhere; such a packet is dropped.
        if (!finite(state->worldPos()) || !std::isfinite(state->yaw)) {
            static Log::RateLimit limit(1, std::chrono::seconds(10));
            limit.write(Log::Level::info, kLog, "Dropped a player state from " + from.displayName + ": its pose is not a number");
            return;
        }
        // Avatars are keyed by display name, here and in the voice lookup and the removal of
        // departed players; the three must agree. Voice buffers are keyed by peer id instead.
        const std::string& name = from.displayName;
        // Derived from the name, so a player keeps the same colour from packet to packet without
        // storing it.
        const KelCoopVec3 accent = avatarAccentPalette[std::hash<std::string>{}(name) % avatarAccentPalette.size()];
        std::string callsign = Utf8Text::displayName(state->callsign16, 64);
        if (callsign.empty()) callsign = "OPERATOR";
        KelRemoteCoopAvatarV1170 avatar(name, std::move(callsign), state->worldPos(), state->yaw, state->carryingCore(),
                                        state->warthogSeat(), state->insideMercy(), state->voiceRMS, accent);
        std::vector<KelRemoteCoopAvatarV1170> avatars = remoteAvatars_;
        auto it = std::find_if(avatars.begin(), avatars.end(), [&](const auto& a) { return a.id() == name; });
        if (it != avatars.end()) {
            *it = std::move(avatar);
        } else {
            avatars.push_back(std::move(avatar));
        }
        publish(remoteAvatars_, std::move(avatars));
        return;
    }
    if (bytes.size() < KelIMAADPCMVoiceCodecV1170::headerBytes) return;
    // Used until a state from this speaker has arrived: a spot near the listener, so the voice has
    // a place. With the listener at (10, 0, 4) it is (12.5, 0, 1.5).
    KelCoopVec3 speaker{localPos_.x + 2.5f, localPos_.y, localPos_.z - 2.5f};
    bool speakerIndoors = false;
    for (const auto& a : remoteAvatars_) {
        if (a.id() == from.displayName) {
            speaker = a.worldPos;
            speakerIndoors = a.isIndoorsMercy;
            break;
        }
    }
    // Two walls count when exactly one of the two players is inside, none when both are on the
    // same side. A speaker without an avatar counts as outside.
    const int64_t walls = speakerIndoors != localInsideMercy_ ? 2 : 0;
    voiceEngine_->ingestRemoteVoicePacket(bytes, localPos_, localRight_, speaker, walls, from.peerId);
}

void Manager::onPeerStateChanged(const PeerInfo& peer, PeerState state, const std::vector<PeerInfo>& connectedNow) {
    // Reads the names from before this event, so it must come ahead of the publish below.
    const bool wasConnected =
        std::find(connectedPeerNames_.begin(), connectedPeerNames_.end(), peer.displayName) != connectedPeerNames_.end();
    const bool isConnected = std::any_of(connectedNow.begin(), connectedNow.end(),
                                         [&](const PeerInfo& p) { return p.peerId == peer.peerId; });
    // Warns only about a real loss: a peer that was never listed, or that the snapshot still shows
    // as connected, logs nothing.
    if (state == PeerState::notConnected && wasConnected && !isConnected) {
        Log::warning(kLog, "Lost the connection to " + peer.displayName + " in room " + roomCode_);
    }
    std::vector<std::string> names;
    for (const auto& p : connectedNow) names.push_back(p.displayName);
    std::vector<KelRemoteCoopAvatarV1170> avatars = remoteAvatars_;
    // Bots have no connection to lose, so they are exempt from this pruning.
    std::erase_if(avatars, [&](const auto& a) {
        return !isBot(a) && std::find(names.begin(), names.end(), a.id()) == names.end();
    });
    // Compared while the old list is still in place: three names before and two now means a seat
    // has opened.
    const bool seatFreed = names.size() < connectedPeerNames_.size();
    connectedIds_.clear();
    for (const auto& p : connectedNow) connectedIds_.push_back(p.peerId);
    // Keeps rosters_ to connected peers, so a peer that returns later is not judged by the roster
    // of its earlier connection.
    std::erase_if(rosters_, [&](const auto& r) {
        return std::find(connectedIds_.begin(), connectedIds_.end(), r.first) == connectedIds_.end();
    });
    publish(connectedPeerNames_, names);
    publish(remoteAvatars_, std::move(avatars));
    // Needs connectedIds_ and rosters_ already matched to this snapshot, since the known group is
    // built from them.
    settleGroup();
    if (seatFreed) inviteWaitingPlayers(connectedNow);
    if (names.empty()) {
        setBroadcastingStatus("Broadcasting Room " + roomCode_ + " · Waiting for Squadmates…");
        return;
    }
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
    setStatus("CONNECTED: " + joined + " · 3D Proximity Active!");
}

bool Manager::hasRoomForAnotherPeer(const std::string& peerId) const {
    // Invitations on their way count too, so crossing invitations cannot overfill the room; but only
    // once the other end answers, so adverts of addresses where nobody listens cannot fill it.
    if (!session_ || session_->connectedPeers().size() >= maxPeers || session_->answeringPeerCount() >= maxPeers) {
        return false;
    }
    // A member of the group (one our peers are connected to) is let in to complete it; anyone else
    // only while the whole group, as our peers know it, has a seat left.
    const auto group = knownGroup();
    // The group includes this player, hence the + 1: with a limit of four, three known ids still
    // admit a stranger and four admit only a member.
    return group.contains(peerId) || group.size() < maxPeers + 1;
}

// Joins this player, its peers and the peers they report, one step deep: if A is connected to B
// and B's roster names C, A gets {A, B, C}. The set removes duplicates and keeps the ids sorted,
// which settleGroup() depends on.
std::set<std::string> Manager::knownGroup() const {
    std::set<std::string> group{peerID_.peerId};
    for (const auto& id : connectedIds_) {
        group.insert(id);
        if (const auto r = rosters_.find(id); r != rosters_.end()) group.insert(r->second.begin(), r->second.end());
    }
    return group;
}

void Manager::onRoster(const PeerInfo& from, const std::vector<std::string>& peerIds) {
    if (std::find(connectedIds_.begin(), connectedIds_.end(), from.peerId) == connectedIds_.end()) return;
    // Each roster replaces the sender's previous one entirely, so players it no longer lists stop
    // counting.
    rosters_[from.peerId] = peerIds;
    settleGroup();
}

void Manager::settleGroup() {
    if (!session_) return;
    const auto group = knownGroup();
    if (group.size() > maxPeers + 1) {
        // Two joins crossed and the group would pass four. Every member that learns of it sees the
        // same players, so all keep the same four: the smallest ids.
        std::set<std::string> keep;
        // The set is walked in ascending order, so the first four ids are the smallest: of a, b,
        // c, d and e, the last is left out.
        for (const auto& id : group) {
            if (keep.size() < maxPeers + 1) keep.insert(id);
        }
        if (!keep.contains(peerID_.peerId)) {
            Log::warning(kLog, "Room " + roomCode_ + " filled up while joining: leaving its players");
            // This player is the one too many and leaves by itself. Session events arrive through
            // the main queue, so connectedIds_ is not changed under the loop.
            for (const auto& id : connectedIds_) session_->dropPeer(id);
            return;
        }
        for (const auto& id : connectedIds_) {
            if (!keep.contains(id)) session_->dropPeer(id);
        }
        return;
    }
    // Everyone in the group meets everyone: invite the members our peers know and we do not.
    for (const auto& id : group) {
        if (id == peerID_.peerId ||
            std::find(connectedIds_.begin(), connectedIds_.end(), id) != connectedIds_.end()) {
            continue;
        }
        // An invitation needs the peer's advert, and a roster brings only ids. A member not yet
        // discovered is skipped here and tried again on a later tick or roster.
        const auto it = discoveredPeerRooms_.find(id);
        if (it != discoveredPeerRooms_.end() && it->second.room == roomCode_ && hasRoomForAnotherPeer(id)) {
            session_->invite(it->second.peer, roomCode_, inviteTimeout);
        }
    }
}

void Manager::onFound(const FoundPeer& peer) {
    const auto room = peer.info.find("room");
    DiscoveredPeer entry{peer, room == peer.info.end() ? std::nullopt : std::optional<std::string>(room->second)};
    // Stored before a waiting invitation is answered, because answer() looks the inviter up in
    // this map and refuses anyone it does not find.
    discoveredPeerRooms_[peer.peerId] = entry;
    if (const auto waiting = waitingInvitations_.find(peer.peerId); waiting != waitingInvitations_.end()) {
        // Copied out because the erase destroys the map entry that `waiting` points to.
        const PeerInvitation invitation = waiting->second;
        waitingInvitations_.erase(waiting);
        answer(invitation);
    }
    // An advert without a room holds an empty optional, which equals no string, so such a peer is
    // never invited.
    if (session_ && entry.room == roomCode_ && hasRoomForAnotherPeer(peer.peerId)) {
        session_->invite(peer, roomCode_, inviteTimeout);
    }
}

// Only the advert is forgotten. An existing connection goes on, but the peer cannot be invited
// again until it is found anew.
void Manager::onLost(const std::string& peerId) { discoveredPeerRooms_.erase(peerId); }

void Manager::inviteWaitingPlayers(const std::vector<PeerInfo>& connectedNow) {
    // Players turned away while the room was full still advertise it; now one of them may fit.
    for (const auto& [peerId, entry] : discoveredPeerRooms_) {
        if (!session_) return;
        const std::string& id = peerId;
        // Asked again for every candidate, since an invitation sent earlier in this loop may come
        // to occupy a seat once the other end answers.
        if (entry.room != roomCode_ || !hasRoomForAnotherPeer(id)) continue;
        const bool connected = std::any_of(connectedNow.begin(), connectedNow.end(),
                                           [&](const PeerInfo& p) { return p.peerId == id; });
        if (!connected) session_->invite(entry.peer, roomCode_, inviteTimeout);
    }
}

void Manager::onInvitation(const PeerInvitation& invitation) {
    if (!session_) return;
    // An invitation can outrun the inviter's advert; it waits for that advert (the session drops it
    // after its time-out), or the two players might never meet: this side's own invitation is
    // refused while the other's is open.
    if (!discoveredPeerRooms_.contains(invitation.from.peerId)) {
        auto [it, fresh] = waitingInvitations_.try_emplace(invitation.from.peerId, invitation);
        // A newer invitation from the same peer takes the place of the waiting one. The older id
        // is refused explicitly so that it does not stay open in the session.
        if (!fresh) {
            session_->answerInvitation(it->second.id, false);
            it->second = invitation;
        }
        return;
    }
    answer(invitation);
}

void Manager::answer(const PeerInvitation& invitation) {
    if (!session_) return;
    const auto it = discoveredPeerRooms_.find(invitation.from.peerId);
    // The handshake must name this room as well as the advert: a beacon alone never lets anyone in.
    const bool sameRoom =
        it != discoveredPeerRooms_.end() && it->second.room == roomCode_ && invitation.roomCode == roomCode_;
    const bool room = hasRoomForAnotherPeer(invitation.from.peerId);
    // Only a refusal for lack of seats is logged; an invitation for another room is refused
    // without a message.
    if (sameRoom && !room) {
        static Log::RateLimit limit(3, std::chrono::seconds(10));
        limit.write(Log::Level::warning, kLog,
                    "Room " + roomCode_ + " is full: turned away " + invitation.from.displayName);
    }
    // A refusal is sent as well, so the inviter is not left to wait for its time-out.
    session_->answerInvitation(invitation.id, sameRoom && room);
}

void Manager::onDiscoveryError(const std::string& reason) {
    discoveryError_ = reason;
    // A text is kept only while the broadcasting status is current, so an error does not overwrite
    // a status such as "CONNECTED". Setting the same text again brings the new reason into view.
    if (!broadcastingText_.empty()) setBroadcastingStatus(broadcastingText_);
}

void Manager::setBroadcastingStatus(std::string text) {
    // Must be set before setStatus(), which compares against it and would otherwise clear it. It
    // also keeps the plain text while an error is shown in its place.
    broadcastingText_ = text;
    setStatus(discoveryError_.empty() ? std::move(text) : "LAN discovery failed: " + discoveryError_);
}

// The prefix tested here must stay identical to the one setBroadcastingStatus() builds; if they
// differed, showing an error would clear the kept text and later errors would no longer appear.
void Manager::setStatus(std::string text) {
    // Any other status replaces the broadcasting text, so a later discovery error leaves it alone.
    if (text != broadcastingText_ && text.rfind("LAN discovery failed: ", 0) != 0) broadcastingText_.clear();
    publish(statusText_, std::move(text));
}
