// Peer sessions over ENet on this machine's loopback, several sessions in one process.
#include "platform/peers/EnetPeerSession.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Records a session's events and answers invitations with a fixed answer.
struct Recorder {
    // Guards what the callbacks write while a test waits or reads. The session pointer is not
    // covered and has to be set beforehand.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<PeerInvitation> invitations;
    std::vector<std::pair<PeerInfo, std::vector<uint8_t>>> data;
    std::vector<PeerInfo> connected;
    int changes = 0;
    // Read when an invitation arrives, so a test that wants a refusal sets it before anyone
    // invites.
    bool accept = true;
    // The answering thread dereferences this, so it must be set before the first invitation and
    // the session must still exist when the answer is given.
    EnetPeerSession* session = nullptr;

    // The callbacks capture this recorder by address, so it has to outlive the session that holds
    // them.
    PeerSessionEvents events() {
        PeerSessionEvents e;
        e.stateChanged = [this](const PeerInfo&, PeerState, const std::vector<PeerInfo>& now) {
            std::lock_guard<std::mutex> g(mutex);
            // Replaces the list with the session's latest one, so a peer that leaves disappears
            // here too; changes counts the reports.
            connected = now;
            ++changes;
            cv.notify_all();
        };
        e.received = [this](const PeerInfo& from, std::vector<uint8_t> bytes) {
            std::lock_guard<std::mutex> g(mutex);
            data.emplace_back(from, std::move(bytes));
            cv.notify_all();
        };
        e.invited = [this](const PeerInvitation& inv) {
            // Copied out under the lock so that the answer is given without holding the mutex,
            // which further callbacks need.
            bool answer;
            {
                std::lock_guard<std::mutex> g(mutex);
                invitations.push_back(inv);
                answer = accept;
                cv.notify_all();
            }
            // Answered from another thread, as the manager does from the main thread.
            std::thread([this, id = inv.id, answer] { session->answerInvitation(id, answer); }).detach();
        };
        return e;
    }
    template <typename P>
    bool waitFor(P done, std::chrono::milliseconds timeout = 5000ms) {
        // The condition runs with the mutex held, so it may read the fields directly but must not
        // lock again. The result is false if it still fails at the timeout.
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return done(*this); });
    }
};

// Builds by hand the record that discovery would deliver, pointing at the session's port on
// loopback.
FoundPeer at(const EnetPeerSession& s, const PeerInfo& who) { return {who.peerId, who.displayName, "127.0.0.1", s.port(), {}}; }

struct Pair {
    // The order of the ids matters: 0a is the smaller, so alpha's link is the one that survives
    // crossed invitations.
    PeerInfo aInfo{"0a", "alpha"}, bInfo{"0b", "bravo"};
    Recorder a, b;
    // Declared after the recorders, so the sessions are destroyed first and no callback can reach
    // a dead recorder.
    EnetPeerSession sa{aInfo, a.events()}, sb{bInfo, b.events()};
    Pair() {
        a.session = &sa;
        b.session = &sb;
    }
};

}  // namespace

TEST(EnetPeerSession, InvitationAcceptedCarriesIdNameAndRoomThenDataFlows) {
    Pair p;
    ASSERT_NE(p.sa.port(), 0);
    ASSERT_TRUE(p.sa.invite(at(p.sb, p.bInfo), "NYC-6AVE", 10s));
    EXPECT_FALSE(p.sa.invite(at(p.sb, p.bInfo), "NYC-6AVE", 10s));  // one link per peer
    EXPECT_EQ(p.sa.reservedPeerCount(), 1u);
    // Being invited and being connected are separate reports, so both are awaited before the lists
    // are read.
    ASSERT_TRUE(p.b.waitFor([](Recorder& r) { return r.invitations.size() == 1 && r.connected.size() == 1; }));
    EXPECT_EQ(p.b.invitations[0].from, p.aInfo);
    EXPECT_EQ(p.b.invitations[0].roomCode, "NYC-6AVE");
    ASSERT_TRUE(p.a.waitFor([](Recorder& r) { return r.connected.size() == 1; }));
    EXPECT_EQ(p.sa.connectedPeers(), std::vector<PeerInfo>{p.bInfo});
    EXPECT_EQ(p.sb.connectedPeers(), std::vector<PeerInfo>{p.aInfo});

    const std::vector<uint8_t> hello = {1, 2, 3};
    ASSERT_TRUE(p.sa.sendToAll(hello));
    ASSERT_TRUE(p.b.waitFor([](Recorder& r) { return r.data.size() == 1; }));
    EXPECT_EQ(p.b.data[0].first, p.aInfo);
    EXPECT_EQ(p.b.data[0].second, hello);
    // One byte over the limit is refused even though a peer is connected.
    EXPECT_FALSE(p.sa.sendToAll(std::vector<uint8_t>(PeerSession::maxDatagramBytes + 1)));

    p.sa.disconnect();
    ASSERT_TRUE(p.b.waitFor([](Recorder& r) { return r.connected.empty(); }));
    EXPECT_FALSE(p.sa.sendToAll(hello));
}

TEST(EnetPeerSession, DeclinedInvitationLeavesBothAlone) {
    Pair p;
    p.b.accept = false;
    ASSERT_TRUE(p.sa.invite(at(p.sb, p.bInfo), "ROOM", 10s));
    // The condition calls into the session while holding the recorder's mutex, so the session must
    // not run callbacks under a lock that reservedPeerCount needs.
    ASSERT_TRUE(p.a.waitFor([&](Recorder&) { return p.sa.reservedPeerCount() == 0 && p.a.changes >= 2; }));
    EXPECT_TRUE(p.sa.connectedPeers().empty());
    EXPECT_TRUE(p.sb.connectedPeers().empty());
    // Declined, it may invite again.
    EXPECT_TRUE(p.sa.invite(at(p.sb, p.bInfo), "ROOM", 10s));
}

// Both invite at once: exactly one link survives, the one from the smaller id.
TEST(EnetPeerSession, CrossedInvitationsMakeOneLink) {
    // Which invitation arrives first depends on timing, so the crossing is tried several times
    // with new sessions.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Pair p;
        ASSERT_TRUE(p.sa.invite(at(p.sb, p.bInfo), "R", 10s));
        ASSERT_TRUE(p.sb.invite(at(p.sa, p.aInfo), "R", 10s));
        ASSERT_TRUE(p.a.waitFor([](Recorder& r) { return r.connected.size() == 1; }));
        ASSERT_TRUE(p.b.waitFor([](Recorder& r) { return r.connected.size() == 1; }));
        // Gives a surplus link time to appear, or a wrong teardown time to happen, before the
        // counts are taken.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(p.sa.connectedPeers().size(), 1u);
        EXPECT_EQ(p.sb.connectedPeers().size(), 1u);
        EXPECT_EQ(p.sa.reservedPeerCount(), 1u);
        // Declared after the pair, so the mutex is free again before the sessions shut down and
        // possibly report.
        std::lock_guard<std::mutex> g(p.b.mutex);
        for (const auto& inv : p.b.invitations) EXPECT_EQ(inv.from, p.aInfo);  // bravo's own invite lost
    }
}

// A raw ENet client that connects but is never accepted gets nothing read; an unknown protocol tag
// is refused at once.
TEST(EnetPeerSession, OnlyAcceptedPeersAreRead) {
    Recorder r;
    EnetPeerSession s({"0c", "charlie"}, r.events());
    r.session = &s;
    r.accept = false;
    ASSERT_EQ(enet_initialize(), 0);
    ENetHost* client = enet_host_create(nullptr, 2, 2, 0, 0);
    ASSERT_NE(client, nullptr);
    ENetAddress address;
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = s.port();
    // The last argument is the connect data, which the session checks as its protocol tag. The
    // call only starts the handshake; it advances while enet_host_service runs, here for up to 200
    // waits of 10 ms.
    ENetPeer* peer = enet_host_connect(client, &address, 2, 0x4B53504E);
    ASSERT_NE(peer, nullptr);
    bool connected = false;
    ENetEvent ev;
    for (int i = 0; i < 200 && !connected; ++i) {
        if (enet_host_service(client, &ev, 10) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT) connected = true;
    }
    ASSERT_TRUE(connected);
    const uint8_t bytes[] = {'K', 'S', 'C', 'P', 1, 2, 3};
    // Sending only queues the packets; they leave during the service loop below. They are
    // reliable, so loss cannot explain why nothing was recorded.
    for (int i = 0; i < 5; ++i) enet_peer_send(peer, 1, enet_packet_create(bytes, sizeof bytes, ENET_PACKET_FLAG_RELIABLE));
    const uint8_t junk[] = {'Z'};
    enet_peer_send(peer, 0, enet_packet_create(junk, 1, ENET_PACKET_FLAG_RELIABLE));
    bool dropped = false;
    for (int i = 0; i < 300 && !dropped; ++i) {
        if (enet_host_service(client, &ev, 10) > 0 && ev.type == ENET_EVENT_TYPE_DISCONNECT) dropped = true;
    }
    EXPECT_TRUE(dropped);  // a message out of turn ends the link
    {
        std::lock_guard<std::mutex> g(r.mutex);
        EXPECT_TRUE(r.data.empty());
        EXPECT_TRUE(r.invitations.empty());
    }

    // The client host was made with two peer slots, so this attempt does not depend on the first
    // one being released. Only the tag differs from the earlier connection.
    ENetPeer* stranger = enet_host_connect(client, &address, 2, 1234);
    ASSERT_NE(stranger, nullptr);
    bool refused = false;
    // Other events are passed over, so a connect reported before the refusal does not end the
    // loop.
    for (int i = 0; i < 300 && !refused; ++i) {
        if (enet_host_service(client, &ev, 10) > 0 && ev.type == ENET_EVENT_TYPE_DISCONNECT) refused = true;
    }
    EXPECT_TRUE(refused);
    enet_host_destroy(client);
}
