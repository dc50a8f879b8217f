#pragma once
// PeerSession over ENet (UDP), run by one service thread of its own.
//
// An invitation is an ENet connection whose first reliable message carries the inviter's peer id,
// display name and room code; the invited side answers accept (with its own id and name) or
// decline. Only accepted links are connected peers, and only their datagrams are read. When two
// peers invite each other at once, the invitation of the peer with the smaller id is the one kept.
// Whenever the set of connected peers changes, each of them is told the ids of the others.
#include <memory>

#include "platform/peers/PeerSession.h"

class EnetPeerSession final : public PeerSession {
public:
    // Listens on `port` of every local address (0 picks a free port). Throws std::runtime_error
    // when ENet cannot open it.
    EnetPeerSession(PeerInfo self, PeerSessionEvents events, uint16_t port = 0);
    ~EnetPeerSession() override;
    EnetPeerSession(const EnetPeerSession&) = delete;
    EnetPeerSession& operator=(const EnetPeerSession&) = delete;

    uint16_t port() const override;
    bool invite(const FoundPeer& peer, const std::string& roomCode, std::chrono::milliseconds timeout) override;
    void answerInvitation(uint64_t invitationId, bool accept) override;
    void dropPeer(const std::string& peerId) override;
    std::vector<PeerInfo> connectedPeers() const override;
    size_t reservedPeerCount() const override;
    size_t answeringPeerCount() const override;
    bool sendToAll(std::span<const uint8_t> bytes) override;
    void disconnect() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
