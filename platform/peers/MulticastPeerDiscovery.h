#pragma once
// PeerDiscovery over UDP multicast on the local network: an administratively scoped group, TTL 1 so
// adverts never pass a router, loopback delivery on so other processes of this machine hear them.
// Each advert goes out at once and then about once a second; a peer not heard for 3 s is lost.
// What a sender can cost is bounded: each sender address may be heard `beaconsPerSecond` times a
// second (the rest is dropped unread), and at most `maxPeers` peers are known at once (a new one
// pushes out the one heard least recently). One thread of its own runs the socket, the timers and
// the callbacks; it sleeps until a datagram or a timer is due.
#include <chrono>
#include <memory>
#include <string>

#include "platform/peers/PeerDiscovery.h"

class MulticastPeerDiscovery final : public PeerDiscovery {
public:
    struct Config {
        std::string group = "239.255.42.99";
        uint16_t port = 48209;
        std::chrono::milliseconds interval{1000};
        std::chrono::milliseconds lostAfter{3000};
        // Enough for every player of one machine (they share its address) with room to spare.
        int beaconsPerSecond = 20;
        size_t maxPeers = 64;
        size_t maxSenders = 256;  // addresses whose rate is tracked; the oldest is forgotten
    };

    // Opens the socket; without a usable network the object works and hears nothing, and
    // lastError() says why.
    MulticastPeerDiscovery();
    explicit MulticastPeerDiscovery(Config config);
    ~MulticastPeerDiscovery() override;
    MulticastPeerDiscovery(const MulticastPeerDiscovery&) = delete;
    MulticastPeerDiscovery& operator=(const MulticastPeerDiscovery&) = delete;

    void startAdvertising(const PeerAdvert& advert) override;
    void stopAdvertising() override;
    void startBrowsing(const std::string& serviceType, const std::string& ownPeerId, Found found,
                       Lost lost) override;
    void stopBrowsing() override;

    // Empty while the socket works and the last advert went out.
    std::string lastError() const override;
    void setOnError(Failed failed) override;

    // Datagrams dropped by the per-sender limit, and peers pushed out of the full table, since
    // creation.
    uint64_t droppedBeacons() const;
    uint64_t evictedPeers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
