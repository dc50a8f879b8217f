#pragma once
// A session of up to a few peers: invitations answered with accept or decline, the list of
// connected peers, and datagrams sent unreliably to all of them. Events run on the session's own
// thread; their owner moves the work where it belongs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/peers/PeerDiscovery.h"

struct PeerInfo {
    std::string peerId;       // lower-case hex
    std::string displayName;  // cleaned, at most 63 bytes

    bool operator==(const PeerInfo&) const = default;
};

enum class PeerState { notConnected, connecting, connected };

struct PeerInvitation {
    uint64_t id = 0;  // answer with this
    PeerInfo from;
    std::string roomCode;  // the room the inviter invites into, cleaned
};

struct PeerSessionEvents {
    // A peer's state changed; `connectedNow` lists the connected peers at that moment.
    std::function<void(const PeerInfo& peer, PeerState state, const std::vector<PeerInfo>& connectedNow)> stateChanged;
    // Bytes from a connected peer (never from anyone else), at most maxDatagramBytes.
    std::function<void(const PeerInfo& from, std::vector<uint8_t> bytes)> received;
    // Another peer asks to join; answer with answerInvitation().
    std::function<void(const PeerInvitation& invitation)> invited;
    // A connected peer says which peers it is connected to now (ids, this peer left out).
    std::function<void(const PeerInfo& from, const std::vector<std::string>& peerIds)> rosterReceived;
};

class PeerSession {
public:
    static constexpr size_t maxDatagramBytes = 65536;

    virtual ~PeerSession() = default;

    // The port other peers connect to.
    virtual uint16_t port() const = 0;
    // Asks `peer` to join, carrying this peer's id and `roomCode`; false when a link with that peer
    // already exists or too many invitations are being dialled. Unanswered after `timeout`, the
    // invitation is dropped.
    virtual bool invite(const FoundPeer& peer, const std::string& roomCode, std::chrono::milliseconds timeout) = 0;
    // Accepts (the peer becomes connected) or declines an invitation; unknown ids are ignored.
    virtual void answerInvitation(uint64_t invitationId, bool accept) = 0;
    // Ends the link with `peerId` (connected or on its way); unknown ids are ignored.
    virtual void dropPeer(const std::string& peerId) = 0;
    // Connected peers, in the order they connected. Any thread.
    virtual std::vector<PeerInfo> connectedPeers() const = 0;
    // Connected peers plus those whose invitation is on its way (sent or accepted). Any thread.
    virtual size_t reservedPeerCount() const = 0;
    // As reservedPeerCount(), but a sent invitation counts only once the other end has answered
    // the connection: an advert naming an address where nobody answers holds no seat. Any thread.
    virtual size_t answeringPeerCount() const = 0;
    // Queues `bytes` for every connected peer, unreliable and unsequenced; false when it cannot.
    virtual bool sendToAll(std::span<const uint8_t> bytes) = 0;
    // Leaves every peer; afterwards no event runs.
    virtual void disconnect() = 0;
};
