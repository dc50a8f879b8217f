#include "KestruneLaunchMonitorIO/OpenConnectTCPServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OpenConnectTestSupport.h"

namespace {

using namespace octest;

constexpr const char* kDefaultReply =
    R"({"Code":200,"Message":"Duneloft Pro received shot","Player":{"Handed":"RH","Club":"DR"}})";

class OpenConnectServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_shared<OpenConnectTCPServer>(0);
        server->setOnShotReceived([this](const OpenConnectShotPacket& p) { shots.add(p); });
        server->setOnStatusChanged([this](const std::string& s) { statuses.add(s); });
        port = server->start();
        ASSERT_TRUE(server->isListening());
        ASSERT_NE(port, 0);
    }
    void TearDown() override { server->stop(); }

    RawPeer connectPeer() {
        RawPeer peer;
        EXPECT_TRUE(peer.connect(port));
        return peer;
    }

    std::shared_ptr<OpenConnectTCPServer> server;
    uint16_t port = 0;
    Recorder<OpenConnectShotPacket> shots;
    Recorder<std::string> statuses;
};

std::vector<int64_t> shotNumbers(const std::vector<OpenConnectShotPacket>& packets) {
    std::vector<int64_t> numbers;
    for (const auto& p : packets) numbers.push_back(p.ShotNumber);
    return numbers;
}

struct FramingCase {
    const char* name;
    std::vector<std::string> writes;  // written one after another with a pause between
    std::size_t replies;
    std::vector<int64_t> delivered;
};

TEST_F(OpenConnectServerTest, AnswersEveryMessageOfTheStreamHoweverItIsFramed) {
    const std::string shot = shotJson(5);
    const std::vector<FramingCase> cases = {
        {"one message in three segments", {shot.substr(0, 40), shot.substr(40, 60), shot.substr(100)}, 1, {5}},
        {"two messages glued into one write", {shotJson(1) + shotJson(2)}, 2, {1, 2}},
        {"a line break after each message", {shotJson(1) + "\n", shotJson(2) + "\r\n", shotJson(3) + "\n"}, 3,
         {1, 2, 3}},
        {"a heartbeat and a shot in one read", {heartbeatJson() + "\n" + shotJson(4) + "\n"}, 2, {4}},
        {"braces inside strings", {shotJson(6, R"(Bridge {v2} \"}\" [x])")}, 1, {6}},
        {"a bad value between two good ones", {shotJson(1) + R"({"DeviceID":7}  garbage ] )" + shotJson(2)}, 2, {1, 2}},
        {"a broken line before a good one", {"{\"DeviceID\":\"half a messa\n" + shotJson(3) + "\n"}, 1, {3}},
        {"a message cut inside a string", {shot.substr(0, 15), shot.substr(15)}, 1, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t shotsBefore = shots.size();
        RawPeer peer = connectPeer();
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            ASSERT_TRUE(peer.write(c.writes[i]));
            if (i + 1 < c.writes.size()) {
                // Nothing is complete before the last segment of a split message arrives.
                if (c.replies == 1) {
                    EXPECT_EQ(peer.readRaw(30ms), "");
                }
                std::this_thread::sleep_for(10ms);
            }
        }
        auto replies = peer.readValues(c.replies);
        ASSERT_EQ(replies.size(), c.replies);
        for (const auto& reply : replies) EXPECT_EQ(reply, kDefaultReply);
        // A later message on the same connection still gets through, so nothing was left behind.
        ASSERT_TRUE(peer.write(shotJson(99)));
        ASSERT_EQ(peer.readValues(1).size(), 1u);
        ASSERT_TRUE(shots.waitFor(shotsBefore + c.delivered.size() + 1));
        auto all = shotNumbers(shots.values());
        std::vector<int64_t> delivered(all.begin() + static_cast<std::ptrdiff_t>(shotsBefore), all.end());
        auto expected = c.delivered;
        expected.push_back(99);
        EXPECT_EQ(delivered, expected);
    }
}

TEST_F(OpenConnectServerTest, HeartbeatsAndMessagesWithoutBallDataAreAnsweredButNotDelivered) {
    RawPeer peer = connectPeer();
    ASSERT_TRUE(peer.write(heartbeatJson("Heartbeat Box")));
    ASSERT_EQ(peer.readValues(1).size(), 1u);
    EXPECT_EQ(server->connectedDeviceName(), "Heartbeat Box");

    ASSERT_TRUE(peer.write(R"({"DeviceID":"Bare Box","Units":"Yards","ShotNumber":3,"APIversion":"1"})"));
    ASSERT_EQ(peer.readValues(1).size(), 1u);
    EXPECT_EQ(server->connectedDeviceName(), "Bare Box");

    // Ball data with the heartbeat flag is still a heartbeat.
    std::string flaggedShot = shotJson(8);
    flaggedShot.replace(flaggedShot.find("\"IsHeartBeat\":false"), 19, "\"IsHeartBeat\":true");
    ASSERT_TRUE(peer.write(flaggedShot));
    ASSERT_EQ(peer.readValues(1).size(), 1u);

    ASSERT_TRUE(peer.write(shotJson(9, "Shot Box")));
    ASSERT_EQ(peer.readValues(1).size(), 1u);
    ASSERT_TRUE(shots.waitFor(1));
    EXPECT_EQ(shotNumbers(shots.values()), std::vector<int64_t>{9});
    EXPECT_EQ(server->connectedDeviceName(), "Shot Box");
}

TEST_F(OpenConnectServerTest, DeliversTheMessageAsDecodedWithTheConnectorVariants) {
    RawPeer peer = connectPeer();
    const std::string variant =
        R"({"DeviceID":"MLM2PRO Connector","ShotNumber":12,"APIVersion":"1",)"
        R"("BallData":{"Speed":101.5,"SpinAxis":4.0,"TotalSpin":6200,"BackSpin":6100,"HLA":-1.0,"VLA":19.5}})";
    ASSERT_TRUE(peer.write(variant + "\n"));
    ASSERT_EQ(peer.readValues(1), std::vector<std::string>{kDefaultReply});
    ASSERT_TRUE(shots.waitFor(1));
    const auto packet = shots.values().front();
    EXPECT_EQ(packet.DeviceID, "MLM2PRO Connector");
    EXPECT_EQ(packet.Units, "Yards");
    EXPECT_EQ(packet.APIversion, "1");
    EXPECT_EQ(packet.ShotNumber, 12);
    ASSERT_TRUE(packet.BallData);
    EXPECT_DOUBLE_EQ(packet.BallData->Speed, 101.5);
    EXPECT_EQ(packet.BallData->BackSpin, 6100.0);
    EXPECT_FALSE(packet.ClubData);
}

TEST_F(OpenConnectServerTest, EchoesThePlayerAsItStandsAtEachReply) {
    RawPeer peer = connectPeer();
    server->setActiveClubCode("7I");
    ASSERT_TRUE(peer.write(heartbeatJson()));
    EXPECT_EQ(peer.readValues(1), std::vector<std::string>{
                                       R"({"Code":200,"Message":"Duneloft Pro received shot","Player":{"Handed":"RH","Club":"7I"}})"});
    server->setActiveHandedness("LH");
    server->setActiveClubCode("PW");
    ASSERT_TRUE(peer.write(shotJson(1)));
    EXPECT_EQ(peer.readValues(1), std::vector<std::string>{
                                       R"({"Code":200,"Message":"Duneloft Pro received shot","Player":{"Handed":"LH","Club":"PW"}})"});
    EXPECT_EQ(server->activeClubCode(), "PW");
    EXPECT_EQ(server->activeHandedness(), "LH");
}

TEST_F(OpenConnectServerTest, ClubCodeWrittenWhileRepliesAreBuiltIsNeverTorn) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done; ++i) server->setActiveClubCode(i % 2 ? "3W" : "SW");
    });
    RawPeer peer = connectPeer();
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += heartbeatJson() + "\n";
    ASSERT_TRUE(peer.write(burst));
    auto replies = peer.readValues(200);
    done = true;
    writer.join();
    ASSERT_EQ(replies.size(), 200u);
    for (const auto& reply : replies) {
        auto decoded = OpenConnectResponsePacket::decode(reply);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->Player.Club == "3W" || decoded->Player.Club == "SW" || decoded->Player.Club == "DR")
            << decoded->Player.Club;
    }
}

TEST_F(OpenConnectServerTest, ReportsTheBoundPortInTheStatus) {
    ASSERT_TRUE(statuses.waitFor(1));
    EXPECT_EQ(statuses.values().front(), "Open Connect TCP listening on port " + std::to_string(port));
    EXPECT_EQ(server->port(), 0);
}

TEST_F(OpenConnectServerTest, ASecondServerOnATakenPortFailsAndTheFirstKeepsTheConnectors) {
    auto second = std::make_shared<OpenConnectTCPServer>(port);
    Recorder<std::string> secondStatuses;
    second->setOnStatusChanged([&](const std::string& s) { secondStatuses.add(s); });
    EXPECT_EQ(second->start(), port);
    EXPECT_FALSE(second->isListening());
    ASSERT_TRUE(secondStatuses.waitFor(1));
    EXPECT_EQ(secondStatuses.values().front(), "Open Connect listener failed: Address already in use");

    for (int i = 0; i < 4; ++i) {
        RawPeer peer = connectPeer();
        ASSERT_TRUE(peer.write(shotJson(i)));
        EXPECT_EQ(peer.readValues(1).size(), 1u);
    }
    EXPECT_TRUE(shots.waitFor(4));
    second->stop();
}

TEST_F(OpenConnectServerTest, RestartsAfterStopAndRefusesConnectionsWhileStopped) {
    RawPeer before = connectPeer();
    ASSERT_TRUE(before.write(heartbeatJson()));
    ASSERT_EQ(before.readValues(1).size(), 1u);

    server->stop();
    EXPECT_FALSE(server->isListening());
    EXPECT_TRUE(before.waitForClose());
    RawPeer refused;
    EXPECT_FALSE(refused.connect(port));

    // Port 0 asks for any free port again.
    port = server->start();
    EXPECT_TRUE(server->isListening());
    RawPeer after = connectPeer();
    ASSERT_TRUE(after.write(shotJson(2)));
    EXPECT_EQ(after.readValues(1).size(), 1u);
    EXPECT_TRUE(shots.waitFor(1));
    auto texts = statuses.values();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "Open Connect stopped");
    EXPECT_EQ(texts[2], "Open Connect TCP listening on port " + std::to_string(port));

    // A fixed port is bound again at once, with its old connections still in TIME_WAIT.
    server->stop();
    auto fixed = std::make_shared<OpenConnectTCPServer>(port);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(fixed->start(), port);
        ASSERT_TRUE(fixed->isListening());
        RawPeer peer;
        ASSERT_TRUE(peer.connect(port));
        ASSERT_TRUE(peer.write(heartbeatJson()));
        EXPECT_EQ(peer.readValues(1).size(), 1u);
        fixed->stop();
        EXPECT_TRUE(peer.waitForClose());
    }
}

TEST_F(OpenConnectServerTest, StopFromInsideTheShotCallbackEndsTheServerCleanly) {
    std::atomic<std::thread::id> statusThread{};
    server->setOnShotReceived([this](const OpenConnectShotPacket& p) {
        shots.add(p);
        server->stop();
    });
    server->setOnStatusChanged([&](const std::string& s) {
        if (s == "Open Connect stopped") statusThread = std::this_thread::get_id();
        statuses.add(s);
    });
    RawPeer peer = connectPeer();
    ASSERT_TRUE(peer.write(shotJson(1) + shotJson(2)));
    EXPECT_TRUE(peer.waitForClose());
    ASSERT_TRUE(statuses.waitFor(2));
    EXPECT_EQ(statuses.values().back(), "Open Connect stopped");
    EXPECT_NE(statusThread.load(), std::this_thread::get_id());
    EXPECT_FALSE(server->isListening());
    EXPECT_EQ(shotNumbers(shots.values()), std::vector<int64_t>{1});  // the glued second shot came after stop
}

TEST_F(OpenConnectServerTest, ACallbackThatThrowsDoesNotStallTheConnection) {
    server->setOnShotReceived([this](const OpenConnectShotPacket& p) {
        shots.add(p);
        if (p.ShotNumber == 1) throw std::runtime_error("owner failed");
    });
    RawPeer peer = connectPeer();
    ASSERT_TRUE(peer.write(shotJson(1) + shotJson(2)));
    EXPECT_EQ(peer.readValues(2).size(), 2u);
    ASSERT_TRUE(peer.write(shotJson(3)));
    EXPECT_EQ(peer.readValues(1).size(), 1u);
    ASSERT_TRUE(shots.waitFor(3));
    EXPECT_EQ(shotNumbers(shots.values()), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(OpenConnectServerTest, ClosesAConnectionWhosePartialMessageOutgrowsTheLimit) {
    // A large but complete message is fine.
    RawPeer large = connectPeer();
    std::string big = shotJson(1);
    big.insert(1, "\"Padding\":\"" + std::string(200 * 1024, 'p') + "\",");
    ASSERT_TRUE(large.write(big));
    EXPECT_EQ(large.readValues(1).size(), 1u);

    RawPeer flood = connectPeer();
    ASSERT_TRUE(flood.write(shotJson(2) + R"({"DeviceID":")"));
    EXPECT_EQ(flood.readValues(1).size(), 1u);
    const std::string chunk(16 * 1024, 'a');
    for (std::size_t sent = 0; sent <= OpenConnectTCPServer::kMaxMessageBytes && flood.write(chunk);) {
        sent += chunk.size();
    }
    EXPECT_TRUE(flood.waitForClose());

    RawPeer fresh = connectPeer();
    ASSERT_TRUE(fresh.write(shotJson(3)));
    EXPECT_EQ(fresh.readValues(1).size(), 1u);
    ASSERT_TRUE(shots.waitFor(3));
    EXPECT_EQ(shotNumbers(shots.values()), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(OpenConnectServerTest, CapsConcurrentConnectionsAndFreesASlotWhenOneEnds) {
    std::vector<RawPeer> peers(OpenConnectTCPServer::kMaxConnections);
    for (auto& peer : peers) {
        ASSERT_TRUE(peer.connect(port));
        ASSERT_TRUE(peer.write(heartbeatJson()));
        ASSERT_EQ(peer.readValues(1).size(), 1u);
    }
    RawPeer extra = connectPeer();
    extra.write(heartbeatJson());
    EXPECT_TRUE(extra.waitForClose());

    peers.front().close();
    // The ended connection leaves the list at once; a newcomer gets its slot.
    bool served = false;
    for (auto deadline = Clock::now() + 3s; !served && Clock::now() < deadline;) {
        RawPeer newcomer = connectPeer();
        newcomer.write(heartbeatJson());
        served = newcomer.readValues(1, 500ms).size() == 1;
        if (!served) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(served);
    // The others were never disturbed.
    ASSERT_TRUE(peers.back().write(heartbeatJson()));
    EXPECT_EQ(peers.back().readValues(1).size(), 1u);
}

TEST_F(OpenConnectServerTest, APeerThatHalfClosesStillGetsItsReply) {
    RawPeer peer = connectPeer();
    ASSERT_TRUE(peer.write(shotJson(1) + heartbeatJson()));
    peer.shutdownWrite();
    EXPECT_EQ(peer.readValues(2).size(), 2u);
    EXPECT_TRUE(peer.waitForClose());
}

TEST_F(OpenConnectServerTest, APeerThatVanishesWithoutReadingDoesNotHurtTheServer) {
    // Replies to a closed peer fail with a broken pipe; that must not raise SIGPIPE.
    for (int round = 0; round < 3; ++round) {
        RawPeer peer = connectPeer();
        std::string burst;
        for (int i = 0; i < 2000; ++i) burst += heartbeatJson();
        peer.write(burst);
        peer.close();
    }
    RawPeer after = connectPeer();
    ASSERT_TRUE(after.write(shotJson(1)));
    EXPECT_EQ(after.readValues(1).size(), 1u);
}

TEST(OpenConnectServerLifecycle, StopBeforeStartReportsStoppedOnTheCallersThread) {
    auto server = std::make_shared<OpenConnectTCPServer>(0);
    std::vector<std::pair<std::string, std::thread::id>> seen;
    server->setOnStatusChanged([&](const std::string& s) { seen.emplace_back(s, std::this_thread::get_id()); });
    server->stop();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "Open Connect stopped");
    EXPECT_EQ(seen[0].second, std::this_thread::get_id());
    EXPECT_FALSE(server->isListening());
    EXPECT_FALSE(server->connectedDeviceName());
    EXPECT_EQ(server->activeClubCode(), "DR");
    EXPECT_EQ(server->activeHandedness(), "RH");
}

TEST(OpenConnectServerLifecycle, ReleasingAStartedServerFreesItsPort) {
    auto server = std::make_shared<OpenConnectTCPServer>(0);
    const uint16_t port = server->start();
    RawPeer peer;
    ASSERT_TRUE(peer.connect(port));
    server.reset();
    EXPECT_TRUE(peer.waitForClose());
    auto again = std::make_shared<OpenConnectTCPServer>(port);
    EXPECT_EQ(again->start(), port);
    EXPECT_TRUE(again->isListening());
    again->stop();
}

TEST(OpenConnectServerLifecycle, TheLastOwnerMayLetGoInsideACallback) {
    std::mutex holderLock;
    auto holder = std::make_shared<OpenConnectTCPServer>(0);
    std::weak_ptr<OpenConnectTCPServer> weak = holder;
    holder->setOnShotReceived([&](const OpenConnectShotPacket&) {
        std::lock_guard<std::mutex> guard(holderLock);
        holder.reset();
    });
    const uint16_t port = holder->start();
    RawPeer peer;
    ASSERT_TRUE(peer.connect(port));
    ASSERT_TRUE(peer.write(shotJson(1) + shotJson(2)));
    EXPECT_EQ(peer.readValues(1).size(), 1u);
    EXPECT_TRUE(peer.waitForClose());
    for (auto deadline = Clock::now() + 3s; !weak.expired() && Clock::now() < deadline;) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(weak.expired());
    // The listener closes as the destructor finishes on the queue thread.
    bool refused = false;
    for (auto deadline = Clock::now() + 3s; !refused && Clock::now() < deadline;) {
        RawPeer probe;
        refused = !probe.connect(port);
        if (!refused) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(refused);
}

TEST(OpenConnectServerLifecycle, StartRefusesAServerNotHeldBySharedPtr) {
    OpenConnectTCPServer server(0);
    EXPECT_THROW(server.start(), std::logic_error);
}

TEST(OpenConnectClient, SendsAShotAndReadsTheReply) {
    auto server = std::make_shared<OpenConnectTCPServer>(0);
    Recorder<OpenConnectShotPacket> shots;
    server->setOnShotReceived([&](const OpenConnectShotPacket& p) { shots.add(p); });
    const uint16_t port = server->start();
    server->setActiveClubCode("5I");

    auto packet = OpenConnectShotPacket::decode(shotJson(42, "Client Test"));
    ASSERT_TRUE(packet);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto reply = OpenConnectTCPServer::sendShotPacket(*packet, host, port);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Code, 200);
        EXPECT_EQ(reply->Message, "Duneloft Pro received shot");
        EXPECT_EQ(reply->Player.Handed, "RH");
        EXPECT_EQ(reply->Player.Club, "5I");
    }
    ASSERT_TRUE(shots.waitFor(2));
    EXPECT_EQ(shots.values().front(), *packet);
    server->stop();
}

TEST(OpenConnectClient, ReadsAReplyThatArrivesInPieces) {
    RawListener listener;
    std::thread peerThread([&] {
        auto peer = listener.accept();
        if (!peer) return;
        peer->readValues(1);
        const std::string reply(kDefaultReply);
        peer->write(reply.substr(0, 20));
        std::this_thread::sleep_for(50ms);
        peer->write(reply.substr(20));
        peer->waitForClose();
    });
    auto packet = OpenConnectShotPacket::decode(shotJson(1));
    auto reply = OpenConnectTCPServer::sendShotPacket(*packet, "127.0.0.1", listener.port());
    peerThread.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Player.Club, "DR");
}

TEST(OpenConnectClient, GivesUpOnASilentPeerAndClosesItsSocket) {
    RawListener listener;
    std::atomic<bool> closedByClient{false};
    std::thread peerThread([&] {
        auto peer = listener.accept();
        if (!peer) return;
        peer->readValues(1);
        closedByClient = peer->waitForClose(4000ms);
    });
    auto packet = OpenConnectShotPacket::decode(shotJson(1));
    const auto begin = Clock::now();
    auto reply = OpenConnectTCPServer::sendShotPacket(*packet, "127.0.0.1", listener.port());
    const auto waited = Clock::now() - begin;
    peerThread.join();
    EXPECT_FALSE(reply);
    EXPECT_GE(waited, 2400ms);
    EXPECT_LT(waited, 3500ms);
    EXPECT_TRUE(closedByClient);
}

TEST(OpenConnectClient, ReturnsNothingForAClosedPort) {
    // A port bound without listening refuses connections, and no other process can take it meanwhile.
    const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t closedPort = ntohs(address.sin_port);
    auto packet = OpenConnectShotPacket::decode(shotJson(1));
    const auto begin = Clock::now();
    EXPECT_FALSE(OpenConnectTCPServer::sendShotPacket(*packet, "127.0.0.1", closedPort));
    EXPECT_LT(Clock::now() - begin, 2600ms);
    ::close(bound);
}

}  // namespace
