/*
 * Runs peer discovery on one service thread: announce() sends the stored advert and rearms its
 * timer, receive() passes datagrams through admit() to heard(), and sweep() reports peers that
 * went quiet. The public methods run on the caller's thread and change fields under `mutex`, which
 * the handlers read on their next run; only startAdvertising() posts work to the thread. Callbacks
 * are copied under `mutex` but run with just `callbackMutex` held. Code that needs both locks
 * takes `callbackMutex` first.
 */
#include "platform/peers/MulticastPeerDiscovery.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/Log.h"
#include "platform/peers/PeerBeacon.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Seen {
    // As last reported to the owner; heard() compares each new advert with it to notice a change.
    FoundPeer peer;
    Clock::time_point lastHeard;
};

// A token bucket per sender address: `rate` datagrams a second, as many in a burst.
struct Bucket {
    double tokens = 0;
    // Set on every datagram, refused ones too, so it also tells admit() which sender has been
    // silent longest.
    Clock::time_point refilled;
};

}  // namespace

// `io` is declared before the socket and timers because they are built on it and must be destroyed
// before it.
struct MulticastPeerDiscovery::Impl {
    Config config;
    asio::io_context io;
    // Keeps io.run() from returning when nothing is pending, as after a failed open, so that work
    // posted later still runs.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::ip::udp::socket socket{io};
    asio::ip::udp::endpoint groupEndpoint;
    asio::steady_timer advertTimer{io};
    asio::steady_timer sweepTimer{io};
    asio::steady_timer retryTimer{io};
    std::array<uint8_t, PeerBeacon::maxBytes + 1> buffer{};
    asio::ip::udp::endpoint sender;
    std::thread thread;

    mutable std::mutex mutex;  // guards the fields below; callbacks run under callbackMutex
    std::string error;
    // The encoded datagram; no value means not advertising, which ends the announce() chain.
    std::optional<std::vector<uint8_t>> advert;
    std::string browseService, ownId;
    // Doubles as the browsing flag: heard() and stillBrowsing() take a null `found` as "not
    // browsing".
    Found found;
    Lost lost;
    std::map<std::string, Seen> seen;  // browsing only
    Failed failed;
    std::mutex callbackMutex;          // held while a callback runs, so stopBrowsing waits for it
    // Service thread only.
    std::map<asio::ip::address, Bucket> buckets;
    // Atomic because the service thread counts while the public getters read without `mutex`.
    std::atomic<uint64_t> droppedBeacons{0};
    std::atomic<uint64_t> evictedPeers{0};

    explicit Impl(Config c) : config(std::move(c)) {
        try {
            const auto group = asio::ip::make_address(config.group);
            groupEndpoint = asio::ip::udp::endpoint(group, config.port);
            socket.open(groupEndpoint.protocol());
            // Lets several processes on this machine bind the same discovery port.
            socket.set_option(asio::ip::udp::socket::reuse_address(true));
            socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), config.port));
            socket.set_option(asio::ip::multicast::hops(1));
            socket.set_option(asio::ip::multicast::enable_loopback(true));
            socket.set_option(asio::ip::multicast::join_group(group));
            receive();
            sweep();
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> g(mutex);
            error = e.what();
            Log::warning("Discovery", "LAN discovery cannot open " + config.group + ":" + std::to_string(config.port) +
                                          ": " + error);
        }
        // Started last, and after a failed open too: the handlers queued above first run here,
        // when every member exists.
        thread = std::thread([this] { io.run(); });
    }

    // stop() makes run() return without waiting for timers, and the join lets a running handler
    // finish before the members go. It must not run on the service thread, which cannot join
    // itself.
    ~Impl() {
        work.reset();
        io.stop();
        if (thread.joinable()) thread.join();
    }

    // One receive is outstanding at a time because `buffer` and `sender` are shared; the next
    // starts only after heard() has finished with both.
    void receive() {
        socket.async_receive_from(asio::buffer(buffer), sender, [this](const std::error_code& ec, size_t n) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Reported, and the next datagram waited for a little later, so a socket that keeps
                // failing cannot spin this thread.
                static Log::RateLimit limit(1, std::chrono::seconds(10));
                limit.write(Log::Level::warning, "Discovery", "Receiving a beacon failed: " + ec.message());
                retryTimer.expires_after(std::chrono::milliseconds(100));
                retryTimer.async_wait([this](const std::error_code& e) {
                    if (!e) receive();
                });
                return;
            }
            if (admit(sender.address())) heard(std::span<const uint8_t>(buffer.data(), n));
            receive();
        });
    }

    // Whether the sender still has a datagram left this second; a flood is dropped before it is read.
    bool admit(const asio::ip::address& from) {
        const auto now = Clock::now();
        auto it = buckets.find(from);
        if (it == buckets.end()) {
            // The table is full, so the sender silent for longest is forgotten; if it returns, it
            // starts with a full bucket.
            if (buckets.size() >= config.maxSenders) {
                auto oldest = std::min_element(buckets.begin(), buckets.end(), [](const auto& a, const auto& b) {
                    return a.second.refilled < b.second.refilled;
                });
                buckets.erase(oldest);
            }
            it = buckets.emplace(from, Bucket{double(config.beaconsPerSecond), now}).first;
        }
        Bucket& b = it->second;
        const double rate = double(config.beaconsPerSecond);
        // Refills by elapsed time, capped at one second's worth. At 20 a second, an empty bucket
        // holds one token again after 50 ms, and a sender silent for a minute still has only 20.
        b.tokens = std::min(rate, b.tokens + rate * std::chrono::duration<double>(now - b.refilled).count());
        b.refilled = now;
        if (b.tokens < 1) {
            ++droppedBeacons;
            static Log::RateLimit limit(1, std::chrono::seconds(10));
            limit.write(Log::Level::warning, "Discovery", "Dropping beacons from " + from.to_string() + ": more than " +
                                                              std::to_string(config.beaconsPerSecond) + " a second");
            return false;
        }
        b.tokens -= 1;
        return true;
    }

    // Decodes an advert, updates `seen` under `mutex`, then runs the callbacks after releasing it,
    // so a callback can call lastError() without deadlock.
    void heard(std::span<const uint8_t> bytes) {
        // A datagram longer than the largest advert fills the buffer and is refused by its size.
        auto decoded = PeerBeacon::decode(bytes);
        if (!decoded) {
            static Log::RateLimit limit(1, std::chrono::seconds(10));
            limit.write(Log::Level::debug, "Discovery", "Ignored a datagram from " + sender.address().to_string() +
                                                            " that is not a peer advert");
            return;
        }
        // A datagram without a source address was looped back on this machine.
        const auto from = sender.address().is_unspecified() ? asio::ip::address(asio::ip::address_v4::loopback())
                                                            : sender.address();
        FoundPeer peer{decoded->peerId, decoded->displayName, from.to_string(), decoded->sessionPort, decoded->info};
        std::optional<FoundPeer> wasLost;
        bool isNew = false;
        Found onFound;
        Lost onLost;
        {
            std::lock_guard<std::mutex> g(mutex);
            // Loopback delivery brings this machine's own adverts back, hence the check against
            // `ownId`.
            if (!found || decoded->serviceType != browseService || decoded->peerId == ownId) return;
            auto it = seen.find(peer.peerId);
            if (it == seen.end()) {
                if (seen.size() >= config.maxPeers) {
                    auto oldest = std::min_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
                        return a.second.lastHeard < b.second.lastHeard;
                    });
                    wasLost = oldest->second.peer;
                    seen.erase(oldest);
                    ++evictedPeers;
                }
                seen.emplace(peer.peerId, Seen{peer, Clock::now()});
                isNew = true;
            } else {
                it->second.lastHeard = Clock::now();
                // Any changed field, the address included, counts as a new peer: the old entry is
                // reported lost and the new one found.
                if (!(it->second.peer == peer)) {
                    wasLost = it->second.peer;
                    it->second.peer = peer;
                    isNew = true;
                }
            }
            onFound = found;
            onLost = lost;
        }
        // A repeated, unchanged advert only refreshes `lastHeard`.
        if (!isNew) return;
        std::lock_guard<std::mutex> cb(callbackMutex);
        // stopBrowsing() may have run since `mutex` was released; checking again with
        // `callbackMutex` held keeps a callback from starting after it returns.
        if (!stillBrowsing()) return;
        // Lost goes before found: for a changed advert both carry the same id, and the reverse
        // order would leave the owner without the peer.
        if (wasLost && onLost) onLost(wasLost->peerId);
        if (onFound) onFound(peer);
    }

    bool stillBrowsing() {
        std::lock_guard<std::mutex> g(mutex);
        return static_cast<bool>(found);
    }

    // Checks every 250 ms, so with `lostAfter` at 3000 ms a peer is normally reported between 3
    // and about 3.25 s after its last advert. Ids are gathered under `mutex` and reported after it
    // is released.
    void sweep() {
        sweepTimer.expires_after(std::chrono::milliseconds(250));
        sweepTimer.async_wait([this](const std::error_code& ec) {
            if (ec) return;
            std::vector<std::string> gone;
            Lost onLost;
            {
                std::lock_guard<std::mutex> g(mutex);
                const auto now = Clock::now();
                for (auto it = seen.begin(); it != seen.end();) {
                    if (now - it->second.lastHeard > config.lostAfter) {
                        gone.push_back(it->first);
                        it = seen.erase(it);
                    } else {
                        ++it;
                    }
                }
                onLost = lost;
            }
            if (!gone.empty()) {
                std::lock_guard<std::mutex> cb(callbackMutex);
                if (stillBrowsing() && onLost) {
                    for (const auto& id : gone) onLost(id);
                }
            }
            // Rearmed even when nothing is browsed; `seen` is then empty and the pass does
            // nothing.
            sweep();
        });
    }

    // Records the state of the beacon and tells the owner when it changes.
    void setError(const std::string& reason) {
        Failed onFailed;
        {
            std::lock_guard<std::mutex> g(mutex);
            // announce() calls this after every send, so a failure that repeats with the same text
            // is logged and reported once.
            if (error == reason) return;
            error = reason;
            onFailed = failed;
        }
        if (reason.empty()) {
            Log::info("Discovery", "LAN discovery works again");
        } else {
            Log::warning("Discovery", "LAN discovery failed: " + reason);
        }
        if (onFailed) {
            std::lock_guard<std::mutex> cb(callbackMutex);
            onFailed(reason);
        }
    }

    // Sends one advert and schedules the next. The datagram is copied so that `mutex` is not held
    // during the send.
    void announce() {
        std::vector<uint8_t> datagram;
        {
            std::lock_guard<std::mutex> g(mutex);
            if (!advert) return;
            datagram = *advert;
        }
        std::error_code ec;
        socket.send_to(asio::buffer(datagram), groupEndpoint, 0, ec);
        setError(ec ? ec.message() : std::string());
        // Armed after a failed send too, so sending is retried each interval and the first success
        // clears the error.
        advertTimer.expires_after(config.interval);
        advertTimer.async_wait([this](const std::error_code& e) {
            if (!e) announce();
        });
    }
};

MulticastPeerDiscovery::MulticastPeerDiscovery() : MulticastPeerDiscovery(Config{}) {}

MulticastPeerDiscovery::MulticastPeerDiscovery(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

MulticastPeerDiscovery::~MulticastPeerDiscovery() = default;

void MulticastPeerDiscovery::startAdvertising(const PeerAdvert& advert) {
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->advert = PeerBeacon::encode(advert);
    }
    // The timer belongs to the service thread, so the first send is posted there. Cancelling the
    // pending wait keeps an earlier announce() chain from running beside the new one. The raw
    // pointer holds because ~Impl joins the thread.
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->advertTimer.cancel();
        impl->announce();
    });
}

// The armed timer is left alone: its next announce() finds no advert and does not rearm. No
// farewell is sent, so browsers notice by silence. Must not be called from a callback, which
// already holds `callbackMutex`.
void MulticastPeerDiscovery::stopAdvertising() {
    std::lock_guard<std::mutex> cb(impl_->callbackMutex);
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->advert.reset();
    impl_->failed = nullptr;
}

void MulticastPeerDiscovery::startBrowsing(const std::string& serviceType, const std::string& ownPeerId,
                                           Found found, Lost lost) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->browseService = serviceType;
    impl_->ownId = ownPeerId;
    impl_->found = std::move(found);
    impl_->lost = std::move(lost);
    // Forgetting the known peers makes each of them count as new for the new callbacks.
    impl_->seen.clear();
}

// Taking `callbackMutex` waits for a running callback to end. Calling this from inside a callback
// would therefore block on a lock its own thread holds.
void MulticastPeerDiscovery::stopBrowsing() {
    std::lock_guard<std::mutex> cb(impl_->callbackMutex);
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->found = nullptr;
    impl_->lost = nullptr;
    impl_->seen.clear();
}

std::string MulticastPeerDiscovery::lastError() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->error;
}

void MulticastPeerDiscovery::setOnError(Failed failed) {
    std::lock_guard<std::mutex> cb(impl_->callbackMutex);
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->failed = std::move(failed);
}

uint64_t MulticastPeerDiscovery::droppedBeacons() const { return impl_->droppedBeacons.load(); }

uint64_t MulticastPeerDiscovery::evictedPeers() const { return impl_->evictedPeers.load(); }
