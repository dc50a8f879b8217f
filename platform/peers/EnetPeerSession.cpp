/*
 * Runs a peer session over ENet: one service thread owns the socket, while public calls edit a
 * shared table of links under a mutex or post commands to that thread. A link starts as an
 * outgoing invitation or an incoming connection and passes through hello and accept on the control
 * channel before data flows on the other. What the owner must hear is collected as notes under the
 * mutex and called after its release, so callbacks may call back into the session, though not
 * disconnect(), which joins that thread.
 */
#include "platform/peers/EnetPeerSession.h"

#include <enet/enet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/core/Log.h"

#include "platform/core/Utf8Text.h"
#include "platform/peers/PeerId.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr enet_uint32 kProtocolTag = 0x4B53504Eu;  // "KSPN": connections of anything else are refused
constexpr enet_uint8 kControlChannel = 0;
constexpr enet_uint8 kDataChannel = 1;
// Longer control messages are ignored. A full roster of eight ids fits while no id exceeds 30
// bytes: 2 + 8 * (1 + 30) = 250.
constexpr size_t kMaxControlBytes = 256;
constexpr size_t kMaxNameBytes = 63;
constexpr size_t kMaxRoomBytes = 63;
// A connection must say hello this soon; one that does not is cut without a word, so a crowd of
// silent connections can never keep real players out.
constexpr auto kFirstHelloTimeout = std::chrono::seconds(3);
// How long the owner may take to answer an invitation.
constexpr auto kAnswerTimeout = std::chrono::seconds(10);
constexpr auto kCrossingGrace = std::chrono::milliseconds(1500);
constexpr size_t kMaxEnetPeers = 64;
// Connections that have not said hello yet, in all and from one address.
constexpr size_t kMaxSilent = 32;
constexpr size_t kMaxSilentPerAddress = 4;
// Invitations being dialled at once; more wait for the owner to ask again.
constexpr size_t kMaxDialling = 8;
// The service thread sleeps on its socket and wake-up this long at most: briefly while links
// exist (ENet resends and pings on its own timers), longer when there is nobody.
constexpr int kTickWithLinksMs = 50;
constexpr int kTickIdleMs = 250;

// The first byte of each control message. A hello opens a link, an accept or a decline answers it,
// and rosters pass between connected peers.
enum : uint8_t { kHello = 'H', kAccept = 'A', kDecline = 'D', kRoster = 'R' };
constexpr size_t kMaxRosterEntries = 8;

void ensureEnet() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = enet_initialize() == 0; });
    if (!ok) throw std::runtime_error("ENet could not start");
}

// Writes the type byte, then a length byte and the text for each entry, cutting a text at 255
// bytes so its length fits. Type 'A' with "ab" and "c" gives 'A' 2 'a' 'b' 1 'c', six bytes.
std::vector<uint8_t> control(uint8_t type, std::initializer_list<std::string> texts) {
    std::vector<uint8_t> out{type};
    for (const auto& t : texts) {
        const size_t n = std::min<size_t>(t.size(), 255);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

// The texts of a control message after its type byte, or nothing when the lengths do not add up.
std::optional<std::vector<std::string>> texts(const uint8_t* data, size_t size, size_t count) {
    std::vector<std::string> out;
    // Each length is checked before its text is read. For 'A' 2 'a' 'b' 1 'c', `at` goes 1, 4, 6
    // and ends equal to the size; a leftover byte would fail that last test.
    size_t at = 1;
    for (size_t i = 0; i < count; ++i) {
        if (at >= size) return std::nullopt;
        const size_t n = data[at++];
        if (at + n > size) return std::nullopt;
        out.emplace_back(reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
    if (at != size) return std::nullopt;
    return out;
}

// 'R', a count, then that many peer ids (length byte and text each).
std::vector<uint8_t> rosterMessage(const std::vector<std::string>& ids) {
    std::vector<uint8_t> out{kRoster, static_cast<uint8_t>(std::min(ids.size(), kMaxRosterEntries))};
    for (size_t i = 0; i < ids.size() && i < kMaxRosterEntries; ++i) {
        out.push_back(static_cast<uint8_t>(ids[i].size()));
        out.insert(out.end(), ids[i].begin(), ids[i].end());
    }
    return out;
}

std::optional<std::vector<std::string>> rosterOf(const uint8_t* data, size_t size) {
    if (size < 2 || data[1] > kMaxRosterEntries) return std::nullopt;
    std::vector<std::string> ids;
    size_t at = 2;
    for (size_t i = 0; i < data[1]; ++i) {
        if (at >= size) return std::nullopt;
        const size_t n = data[at++];
        if (at + n > size) return std::nullopt;
        std::string id(reinterpret_cast<const char*>(data + at), n);
        if (!PeerId::isValid(id)) return std::nullopt;
        ids.push_back(std::move(id));
        at += n;
    }
    if (at != size) return std::nullopt;
    return ids;
}

}  // namespace

// Once run() has started, ENet is called on the service thread alone until disconnect() has joined
// it. Functions ending in Locked, and the event handlers run() calls, expect the mutex to be held;
// it is not recursive, so they must not take it again.
struct EnetPeerSession::Impl {
    enum class Kind { outgoing, incoming };
    // An outgoing link goes from dialing straight to connected. An incoming one also starts as
    // dialing, the default, until its hello; then come awaitingAnswer, accepted once the owner
    // says yes, and connected. So dialing means an invitation of ours just when kind is outgoing.
    enum class Stage { dialing, awaitingAnswer, accepted, connected };
    struct Link {
        Kind kind = Kind::outgoing;
        Stage stage = Stage::dialing;
        ENetPeer* peer = nullptr;  // service thread only
        PeerInfo info;             // for incoming links, known once the hello arrives
        bool hello = false;        // incoming: its hello has arrived
        bool reached = false;      // outgoing: the other end answered the connection
        std::string room;
        Clock::time_point deadline;
        uint64_t connectedOrder = 0;
        Clock::time_point dialAt;  // outgoing links dial once this has passed
        std::string host;
        uint16_t port = 0;
    };

    PeerInfo self;
    PeerSessionEvents events;
    ENetHost* host = nullptr;
    uint16_t boundPort = 0;

    mutable std::mutex mutex;  // guards everything below
    std::map<uint64_t, Link> links;
    std::deque<std::function<void()>> commands;  // run on the service thread
    // Starts at 1 because a key of 0 in ENetPeer::data stands for no link.
    uint64_t nextKey = 1;
    uint64_t nextOrder = 1;
    bool closed = false;
    std::vector<std::string> lastRoster;  // the connected ids last told to the peers

    std::atomic<bool> stopping{false};
    std::thread thread;
    int wakeFd = -1;  // eventfd: commands and stopping wake the service thread

    // Adds to the eventfd counter, so several wake-ups before the thread reads it merge into one.
    // EAGAIN means the counter is full and a wake-up is pending anyway.
    void wake() {
        const uint64_t one = 1;
        if (wakeFd >= 0 && ::write(wakeFd, &one, sizeof one) < 0 && errno != EAGAIN) {
            static Log::RateLimit limit(1, std::chrono::seconds(10));
            limit.write(Log::Level::warning, "Peers", std::string("Cannot wake the session thread: ") + std::strerror(errno));
        }
    }

    using Note = std::function<void()>;

    std::vector<PeerInfo> connectedLocked() const {
        std::vector<std::pair<uint64_t, PeerInfo>> ordered;
        for (const auto& [key, link] : links) {
            if (link.stage == Stage::connected) ordered.emplace_back(link.connectedOrder, link.info);
        }
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<PeerInfo> out;
        for (auto& [order, info] : ordered) out.push_back(std::move(info));
        return out;
    }

    // A state-change event for the owner, with the connected list as it is now.
    Note stateNote(const PeerInfo& info, PeerState state) {
        auto connected = connectedLocked();
        return [this, info, state, connected] {
            if (events.stateChanged) events.stateChanged(info, state, connected);
        };
    }

    // Queues a reliable packet, which leaves when ENet is next serviced or flushed. enet_peer_send
    // takes the packet over on success alone, so a refused one is destroyed here.
    void sendControl(ENetPeer* peer, const std::vector<uint8_t>& bytes) {
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (packet && enet_peer_send(peer, kControlChannel, packet) == 0) return;
        if (packet) enet_packet_destroy(packet);
        // The link then times out or is answered again; nothing more can be done here.
        static Log::RateLimit limit(1, std::chrono::seconds(10));
        limit.write(Log::Level::info, "Peers", packet ? "ENet refused a control message (the link is closing)"
                                                         : "ENet could not allocate a control message");
    }

    // Drops a link: tells the peer, forgets it, and notes the change when it mattered to the owner.
    void dropLocked(uint64_t key, std::vector<Note>& notes, bool sayDecline) {
        auto it = links.find(key);
        if (it == links.end()) return;
        Link link = it->second;
        links.erase(it);
        if (link.peer) {
            // Later receive and disconnect events of this peer then carry key 0 and are passed
            // over.
            link.peer->data = nullptr;
            if (sayDecline) sendControl(link.peer, control(kDecline, {}));
            enet_peer_disconnect_later(link.peer, 0);
        }
        // An incoming link that the owner has not accepted ends without an event, even if its
        // invitation was already shown.
        const bool mattered = link.kind == Kind::outgoing || link.stage == Stage::accepted ||
                              link.stage == Stage::connected;
        if (mattered && !link.info.peerId.empty()) notes.push_back(stateNote(link.info, PeerState::notConnected));
    }

    // ENetPeer::data holds the link's key itself, not a pointer to the Link, so a key whose link
    // is gone just finds nothing in the map.
    static uint64_t keyOf(ENetPeer* peer) { return reinterpret_cast<uintptr_t>(peer->data); }

    // ENet reports both directions here. A key in the peer marks a dial of ours that got through,
    // so the hello goes out; without one it is a newcomer, which gets a link if its tag matches
    // and the silent limits allow.
    void onConnect(ENetEvent& ev, std::vector<Note>& notes) {
        const uint64_t key = keyOf(ev.peer);
        if (key != 0) {
            auto it = links.find(key);
            if (it == links.end()) return;
            it->second.reached = true;
            sendControl(ev.peer, control(kHello, {self.peerId, self.displayName, it->second.room}));
            return;
        }
        if (ev.data != kProtocolTag || closed) {
            enet_peer_disconnect_now(ev.peer, 0);
            return;
        }
        // The newcomer has no link yet and is not counted: with four silent ones from its address
        // it is refused as the fifth.
        size_t silent = 0, silentHere = 0;
        for (const auto& [k, l] : links) {
            if (l.kind != Kind::incoming || l.hello || !l.peer) continue;
            ++silent;
            if (l.peer->address.host == ev.peer->address.host) ++silentHere;
        }
        if (silent >= kMaxSilent || silentHere >= kMaxSilentPerAddress) {
            static Log::RateLimit limit(2, std::chrono::seconds(10));
            limit.write(Log::Level::warning, "Peers", "Refusing a connection: too many that have not said hello");
            enet_peer_reset(ev.peer);
            return;
        }
        Link link;
        link.kind = Kind::incoming;
        link.peer = ev.peer;
        link.deadline = Clock::now() + kFirstHelloTimeout;
        const uint64_t k = nextKey++;
        links.emplace(k, link);
        ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(k));
        (void)notes;
    }

    // `link` refers into the map and dropLocked() erases it, so after a drop of `key` nothing here
    // may touch `link` again. The caller guarantees at least one byte of data.
    void onControl(uint64_t key, Link& link, const uint8_t* data, size_t size, std::vector<Note>& notes) {
        const uint8_t type = data[0];
        if (type == kDecline) {
            dropLocked(key, notes, false);
            return;
        }
        if (type == kRoster && link.stage == Stage::connected) {
            auto ids = rosterOf(data, size);
            if (!ids) {
                dropLocked(key, notes, false);
                return;
            }
            notes.push_back([this, from = link.info, ids = std::move(*ids)] {
                if (events.rosterReceived) events.rosterReceived(from, ids);
            });
            return;
        }
        if (type == kHello && link.kind == Kind::incoming && !link.hello) {
            auto t = texts(data, size, 3);
            // A malformed message leaves both texts empty and is declined, as are an invalid id, a
            // name with nothing left and our own id.
            PeerInfo from{t ? (*t)[0] : "", t ? Utf8Text::displayName((*t)[1], kMaxNameBytes) : ""};
            if (!t || !PeerId::isValid(from.peerId) || from.displayName.empty() || from.peerId == self.peerId) {
                dropLocked(key, notes, true);
                return;
            }
            // One link per peer: a crossed invitation keeps the one from the smaller id. Ours gives
            // way too while nobody has answered it: it may be dialling an address the peer has left.
            for (auto it = links.begin(); it != links.end(); ++it) {
                if (it->first == key || it->second.info.peerId != from.peerId) continue;
                // With self "b" and a hello from "a", our pending dial goes and theirs stays. With
                // self "a" and a hello from "b", ours stays if it was reached, and theirs gets a
                // decline. Dropping ours queues notConnected ahead of the invited event below.
                const bool ourPendingInvite = it->second.kind == Kind::outgoing && it->second.stage == Stage::dialing;
                if (ourPendingInvite && (from.peerId < self.peerId || !it->second.reached)) {
                    dropLocked(it->first, notes, false);
                } else {
                    dropLocked(key, notes, true);
                }
                // The first kind of drop erased the entry `it` stands on, so the loop cannot go
                // on; one link per peer means there is no second match.
                break;
            }
            if (links.find(key) == links.end()) return;
            link.hello = true;
            link.info = from;
            link.room = Utf8Text::displayName((*t)[2], kMaxRoomBytes);
            link.stage = Stage::awaitingAnswer;
            link.deadline = Clock::now() + kAnswerTimeout;
            PeerInvitation invitation{key, from, link.room};
            notes.push_back([this, invitation] {
                if (events.invited) events.invited(invitation);
            });
            return;
        }
        if (type == kAccept && link.kind == Kind::outgoing && link.stage == Stage::dialing) {
            auto t = texts(data, size, 2);
            if (!t || (*t)[0] != link.info.peerId) {
                dropLocked(key, notes, false);
                return;
            }
            const std::string name = Utf8Text::displayName((*t)[1], kMaxNameBytes);
            if (!name.empty()) link.info.displayName = name;
            link.stage = Stage::connected;
            link.connectedOrder = nextOrder++;
            notes.push_back(stateNote(link.info, PeerState::connected));
            return;
        }
        dropLocked(key, notes, false);  // anything out of turn ends the link
    }

    // Control messages are handled at every stage, data once connected. Data that comes earlier
    // and control messages of a wrong size are ignored without ending the link.
    void onReceive(ENetEvent& ev, std::vector<Note>& notes) {
        const uint64_t key = keyOf(ev.peer);
        auto it = key ? links.find(key) : links.end();
        ENetPacket* packet = ev.packet;
        if (it != links.end()) {
            Link& link = it->second;
            if (ev.channelID == kControlChannel && packet->dataLength >= 1 && packet->dataLength <= kMaxControlBytes) {
                onControl(key, link, packet->data, packet->dataLength, notes);
            } else if (ev.channelID == kDataChannel && link.stage == Stage::connected &&
                       packet->dataLength <= maxDatagramBytes) {
                std::vector<uint8_t> bytes(packet->data, packet->data + packet->dataLength);
                PeerInfo from = link.info;
                notes.push_back([this, from, bytes = std::move(bytes)]() mutable {
                    if (events.received) events.received(from, std::move(bytes));
                });
            }
        }
        // A received packet belongs to the receiver, so it is destroyed on every path, also when
        // its link was just dropped.
        enet_packet_destroy(packet);
    }

    void onDisconnect(ENetEvent& ev, std::vector<Note>& notes) {
        const uint64_t key = keyOf(ev.peer);
        if (key == 0) return;
        // ENet reuses its peer slots: a key left here would make the next connection in this slot
        // look like a dial of ours in onConnect().
        ev.peer->data = nullptr;
        auto it = links.find(key);
        if (it == links.end()) return;
        it->second.peer = nullptr;
        dropLocked(key, notes, false);
    }

    // Dials the outgoing links that are due.
    void dialDue(std::vector<Note>& notes) {
        const auto now = Clock::now();
        std::vector<uint64_t> due;
        for (const auto& [key, link] : links) {
            if (link.kind == Kind::outgoing && link.stage == Stage::dialing && !link.peer && now >= link.dialAt) {
                due.push_back(key);
            }
        }
        for (uint64_t key : due) {
            Link& link = links.at(key);
            ENetAddress address;
            ENetPeer* p = nullptr;
            if (enet_address_set_host_ip(&address, link.host.c_str()) == 0) {
                address.port = link.port;
                // Returns before anything is connected. The tag reaches the other end as its
                // ev.data, and success shows up here as a connect event.
                p = enet_host_connect(host, &address, 2, kProtocolTag);
            }
            if (!p) {
                Log::warning("Peers", "Cannot dial " + link.info.displayName + " at " + link.host + ":" +
                                          std::to_string(link.port) + ": no free ENet peer or a bad address");
                dropLocked(key, notes, false);
                continue;
            }
            p->data = reinterpret_cast<void*>(static_cast<uintptr_t>(key));
            // Has ENet give up after 3 to 6 seconds on a peer that leaves reliable packets
            // unacknowledged.
            enet_peer_timeout(p, 32, 3000, 6000);
            link.peer = p;
            notes.push_back(stateNote(link.info, PeerState::connecting));
        }
    }

    // Ends links that waited too long for a hello, an answer or an accept. run() leaves about 100
    // ms between checks, so a link can outlive its deadline by that and a tick.
    void checkDeadlines(std::vector<Note>& notes) {
        const auto now = Clock::now();
        std::vector<uint64_t> late;
        for (const auto& [key, link] : links) {
            if (link.stage != Stage::connected && link.stage != Stage::accepted && now > link.deadline) {
                late.push_back(key);
            }
        }
        for (uint64_t key : late) {
            Link& link = links.at(key);
            if (link.kind == Kind::incoming && !link.hello && link.peer) {
                // Silent since it connected: cut at once, which frees its slot without waiting.
                Log::info("Peers", "Dropping a connection that never said hello");
                link.peer->data = nullptr;
                enet_peer_reset(link.peer);
                links.erase(key);
                continue;
            }
            dropLocked(key, notes, false);
        }
    }

    // Tells every connected peer who else is connected, whenever that changes.
    void sendRosterIfChanged() {
        // Ids are compared in order of connecting. With A, B and C connected, A is told B and C,
        // and B is told A and C; a peer alone gets an empty roster.
        std::vector<std::string> ids;
        for (const auto& p : connectedLocked()) ids.push_back(p.peerId);
        if (ids == lastRoster) return;
        lastRoster = ids;
        for (const auto& [key, link] : links) {
            if (link.stage != Stage::connected || !link.peer) continue;
            std::vector<std::string> others;
            for (const auto& id : ids) {
                if (id != link.info.peerId) others.push_back(id);
            }
            sendControl(link.peer, rosterMessage(others));
        }
    }

    // Sleeps until the socket has a datagram, a command wakes it, or the tick passes.
    void waitForWork() {
        bool anyLinks;
        {
            std::lock_guard<std::mutex> g(mutex);
            anyLinks = !links.empty() || !commands.empty();
        }
        pollfd fds[2] = {{static_cast<int>(host->socket), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, wakeFd >= 0 ? 2 : 1, anyLinks ? kTickWithLinksMs : kTickIdleMs);
        if (r < 0 && errno != EINTR) {
            static Log::RateLimit limit(1, std::chrono::seconds(10));
            limit.write(Log::Level::warning, "Peers", std::string("Waiting on the session socket failed: ") + std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(kTickWithLinksMs));
        }
        if (r > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
    }

    // One pass takes the commands, services ENet, then under the mutex handles its events, dials,
    // sends rosters and checks deadlines, and last runs the notes with the mutex free.
    void run() {
        auto lastCheck = Clock::now();
        while (!stopping.load()) {
            std::deque<std::function<void()>> batch;
            std::vector<Note> notes;
            {
                std::lock_guard<std::mutex> g(mutex);
                batch.swap(commands);
            }
            for (auto& c : batch) c();
            ENetEvent ev;
            // Sends what is queued, reads the socket and returns one event at most, without
            // waiting; enet_host_check_events below hands out the rest already queued.
            int r = enet_host_service(host, &ev, 0);
            {
                std::lock_guard<std::mutex> g(mutex);
                while (r > 0) {
                    if (ev.type == ENET_EVENT_TYPE_CONNECT) onConnect(ev, notes);
                    if (ev.type == ENET_EVENT_TYPE_RECEIVE) onReceive(ev, notes);
                    if (ev.type == ENET_EVENT_TYPE_DISCONNECT) onDisconnect(ev, notes);
                    r = enet_host_check_events(host, &ev);
                }
                // After the events, so a hello that has just come in can settle a crossed
                // invitation before ours is dialled.
                dialDue(notes);
                sendRosterIfChanged();
                if (Clock::now() - lastCheck > std::chrono::milliseconds(100)) {
                    lastCheck = Clock::now();
                    checkDeadlines(notes);
                }
                if (closed) notes.clear();
            }
            for (auto& n : notes) n();
            if (r == 0 && batch.empty()) waitForWork();
        }
    }

    // Runs on the service thread; the caller holds the mutex.
    void post(std::function<void()> command) {
        commands.push_back(std::move(command));
        wake();
    }
};

EnetPeerSession::EnetPeerSession(PeerInfo self, PeerSessionEvents events, uint16_t port)
    : impl_(std::make_unique<Impl>()) {
    ensureEnet();
    impl_->self = std::move(self);
    impl_->events = std::move(events);
    ENetAddress address;
    address.host = ENET_HOST_ANY;
    address.port = port;
    impl_->host = enet_host_create(&address, kMaxEnetPeers, 2, 0, 0);
    if (!impl_->host) throw std::runtime_error("ENet could not open port " + std::to_string(port));
    impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->wakeFd < 0) {
        // Without it commands wait for the next tick; slower, still correct.
        Log::warning("Peers", std::string("No wake-up for the session thread: ") + std::strerror(errno));
    }
    impl_->host->maximumPacketSize = maxDatagramBytes;
    ENetAddress bound;
    impl_->boundPort = enet_socket_get_address(impl_->host->socket, &bound) == 0 ? bound.port : port;
    // Last, since run() needs all that is set above. The raw pointer stays valid because the
    // destructor joins the thread before impl_ goes.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

EnetPeerSession::~EnetPeerSession() { disconnect(); }

uint16_t EnetPeerSession::port() const { return impl_->boundPort; }

// True means the invitation is queued, not that the peer was reached; what becomes of it follows
// as events. False when closed, for an invalid id or our own, for a peer whose present link
// stands, or with kMaxDialling others being dialled.
bool EnetPeerSession::invite(const FoundPeer& peer, const std::string& roomCode, std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (impl_->closed || !PeerId::isValid(peer.peerId) || peer.peerId == impl_->self.peerId) return false;
    size_t dialling = 0;
    std::optional<uint64_t> stale;
    for (const auto& [key, link] : impl_->links) {
        const bool dialing = link.kind == Impl::Kind::outgoing && link.stage == Impl::Stage::dialing;
        if (link.info.peerId == peer.peerId) {
            // The peer now advertises another address: what is still being dialled there is stale.
            if (!dialing || link.reached || (link.host == peer.host && link.port == peer.sessionPort)) return false;
            // Erased after the loop, which is walking the map. It is left out of `dialling`, so
            // with eight under way one of them may still be replaced.
            stale = key;
            continue;
        }
        if (dialing) ++dialling;
    }
    if (stale) {
        // Forgotten here (the owner asked for the new invitation itself); ENet is told on its thread.
        ENetPeer* old = impl_->links.at(*stale).peer;
        impl_->links.erase(*stale);
        if (old) {
            impl_->post([impl = impl_.get(), old, key = *stale] {
                std::lock_guard<std::mutex> g(impl->mutex);
                // Before this runs, the peer may have been disconnected and its slot given to
                // another link; the key tells. The pointer stays usable, as ENet keeps its peers
                // for the life of the host.
                if (Impl::keyOf(old) != key) return;  // already gone
                old->data = nullptr;
                enet_peer_disconnect_now(old, 0);
            });
        }
    }
    if (dialling >= kMaxDialling) return false;
    Impl::Link link;
    link.info = {peer.peerId, Utf8Text::displayName(peer.displayName, kMaxNameBytes)};
    link.room = roomCode;
    // Counts from now, so the grace below comes out of it: with a timeout of 5 s the larger id has
    // 3.5 s left when it dials.
    link.deadline = Clock::now() + timeout;
    link.host = peer.host;
    link.port = peer.sessionPort;
    // Two peers that find each other at once would each dial the other; the one with the larger id
    // waits a moment so the other's invitation usually arrives first and settles it.
    link.dialAt = Clock::now() + (impl_->self.peerId > peer.peerId ? kCrossingGrace : Clock::duration::zero());
    const uint64_t key = impl_->nextKey++;
    impl_->links.emplace(key, link);
    impl_->wake();
    return true;
}

void EnetPeerSession::answerInvitation(uint64_t invitationId, bool accept) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    auto it = impl_->links.find(invitationId);
    if (it == impl_->links.end() || it->second.stage != Impl::Stage::awaitingAnswer) return;
    // Set right away, not in the command: it stops the answer deadline and makes
    // reservedPeerCount() count the peer at once.
    if (accept) it->second.stage = Impl::Stage::accepted;
    impl_->post([impl = impl_.get(), invitationId, accept] {
        std::vector<Impl::Note> notes;
        {
            std::lock_guard<std::mutex> g(impl->mutex);
            auto link = impl->links.find(invitationId);
            if (link == impl->links.end() || !link->second.peer) return;
            if (!accept) {
                impl->dropLocked(invitationId, notes, true);
            } else {
                // Queued before the stage changes, so the peer gets the accept ahead of any roster
                // on this channel; a roster that came first would be out of turn there and end the
                // link.
                impl->sendControl(link->second.peer, control(kAccept, {impl->self.peerId, impl->self.displayName}));
                enet_peer_timeout(link->second.peer, 32, 3000, 6000);
                link->second.stage = Impl::Stage::connected;
                link->second.connectedOrder = impl->nextOrder++;
                notes.push_back(impl->stateNote(link->second.info, PeerState::connected));
            }
            if (impl->closed) notes.clear();
        }
        for (auto& n : notes) n();
    });
}

void EnetPeerSession::dropPeer(const std::string& peerId) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (impl_->closed) return;
    impl_->post([impl = impl_.get(), peerId] {
        std::vector<Impl::Note> notes;
        {
            std::lock_guard<std::mutex> g(impl->mutex);
            for (const auto& [key, link] : impl->links) {
                if (link.info.peerId == peerId) {
                    impl->dropLocked(key, notes, false);
                    break;
                }
            }
            if (impl->closed) notes.clear();
        }
        for (auto& n : notes) n();
    });
}

std::vector<PeerInfo> EnetPeerSession::connectedPeers() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->connectedLocked();
}

// Counts places taken or promised, but not invitations the owner has yet to answer. The test for
// outgoing matters, as a silent incoming link is in stage dialing too.
size_t EnetPeerSession::reservedPeerCount() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    size_t n = 0;
    for (const auto& [key, link] : impl_->links) {
        if (link.stage == Impl::Stage::connected || link.stage == Impl::Stage::accepted ||
            (link.kind == Impl::Kind::outgoing && link.stage == Impl::Stage::dialing)) {
            ++n;
        }
    }
    return n;
}

// Here a dial counts once the other end has answered the connection. With one peer connected and
// two dials, one of them reached, reservedPeerCount() gives 3 and this gives 2.
size_t EnetPeerSession::answeringPeerCount() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    size_t n = 0;
    for (const auto& [key, link] : impl_->links) {
        if (link.stage == Impl::Stage::connected || link.stage == Impl::Stage::accepted ||
            (link.kind == Impl::Kind::outgoing && link.stage == Impl::Stage::dialing && link.reached)) {
            ++n;
        }
    }
    return n;
}

// True means queued for sending; it promises neither delivery nor that anyone is connected. An
// oversized span or a closed session gives false.
bool EnetPeerSession::sendToAll(std::span<const uint8_t> bytes) {
    if (bytes.size() > maxDatagramBytes) return false;
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (impl_->closed) return false;
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    impl_->post([impl = impl_.get(), copy = std::move(copy)] {
        std::lock_guard<std::mutex> g(impl->mutex);
        ENetPacket* packet = enet_packet_create(copy.data(), copy.size(), ENET_PACKET_FLAG_UNSEQUENCED);
        if (!packet) {
            static Log::RateLimit limit(1, std::chrono::seconds(10));
            limit.write(Log::Level::warning, "Peers", "ENet could not allocate a datagram of " +
                                                          std::to_string(copy.size()) + " bytes");
            return;
        }
        for (const auto& [key, link] : impl->links) {
            // The peers share one packet: each successful send adds a reference, and ENet frees it
            // after the last. With no reference nobody took it, so it is freed below.
            if (link.stage == Impl::Stage::connected && link.peer) enet_peer_send(link.peer, kDataChannel, packet);
        }
        if (packet->referenceCount == 0) enet_packet_destroy(packet);
        enet_host_flush(impl->host);
    });
    return true;
}

// Stops the thread, then says goodbye and frees the host on the calling thread. A second call
// returns at once, so the destructor can follow an explicit call.
void EnetPeerSession::disconnect() {
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        if (impl_->closed) return;
        impl_->closed = true;
    }
    impl_->stopping = true;
    impl_->wake();
    // Joined without the mutex, which run() needs to finish its pass. Commands it has not taken by
    // then do not run.
    if (impl_->thread.joinable()) impl_->thread.join();
    {
        // Under the lock: callers that post commands read it while holding the lock too.
        std::lock_guard<std::mutex> g(impl_->mutex);
        if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
        impl_->wakeFd = -1;
    }
    // Tell every linked peer at once, so they see this peer leave without waiting for a time-out.
    for (auto& [key, link] : impl_->links) {
        // With the thread joined, ENet may be used from here. enet_peer_disconnect_now sends its
        // message at once and raises no event.
        if (link.peer) {
            link.peer->data = nullptr;
            enet_peer_disconnect_now(link.peer, 0);
        }
    }
    impl_->links.clear();
    enet_host_flush(impl_->host);
    enet_host_destroy(impl_->host);
    impl_->host = nullptr;
}
