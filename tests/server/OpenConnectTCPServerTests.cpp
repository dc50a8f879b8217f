/*
 * Runs the Open Connect server over real loopback sockets and checks its replies, its callbacks,
 * its handling of floods and full connection tables, and its start and stop; the last tests check
 * the client call sendShotPacket. The fixture starts a server on a free port and sends its three
 * callbacks into recorders, while raw peers write JSON and read the replies. Callbacks can run on
 * another thread than the test, so a test waits, with a time limit, until a recorder holds enough
 * before it reads it. Tests about ownership, keep-alive and the client make servers or listeners
 * of their own.
 */
#include "KestruneLaunchMonitorIO/OpenConnectTCPServer.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OpenConnectTcpInfo.h"
#include "OpenConnectTestSupport.h"
#include "platform/core/Log.h"

// POSIX leaves this declaration to the program. It stands outside the unnamed namespace so that it
// names the C library's variable, which hands the test's environment to the spawned peer.
extern char** environ;

namespace {

using namespace octest;

// The reply while club and handedness still have their starting values DR and RH. Tests compare it
// as text, so key order and spacing count as well.
constexpr const char* kDefaultReply =
    R"({"Code":200,"Message":"Duneloft Pro received shot","Player":{"Handed":"RH","Club":"DR"}})";

// One call of the refusal callback. Reports are coalesced, so count tells how many refused
// messages this one stands for, and tests add up counts instead of counting reports. deviceID is
// empty when the message gave no readable one.
struct Refusal {
    std::string reason;
    std::optional<std::string> deviceID;
    std::size_t count = 0;
};

// Gives each test a fresh listening server and empty recorders. The callbacks capture the fixture
// and write into its recorders, so the server is stopped in TearDown, before those members are
// destroyed.
class OpenConnectServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With port 0 the system picks a free port, so tests do not collide; the number comes back
        // from start().
        server = std::make_shared<OpenConnectTCPServer>(0);
        // The callbacks are set before start() so that the first "listening" status is recorded
        // too.
        server->setOnShotReceived([this](const OpenConnectShotPacket& p) { shots.add(p); });
        server->setOnStatusChanged([this](const std::string& s) { statuses.add(s); });
        server->setOnMessageRefused(
            [this](const std::string& reason, const std::optional<std::string>& device, std::size_t count) {
                refusals.add({reason, device, count});
        });
        port = server->start();
        // A fatal failure here makes GoogleTest skip the test body, so the bodies can rely on a
        // listening server.
        ASSERT_TRUE(server->isListening());
        ASSERT_NE(port, 0);
    }
    void TearDown() override { server->stop(); }

    RawPeer connectPeer() {
        RawPeer peer;
        // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. After a failed connect the test is marked as failed and goes
        // on with an unconnected peer.
        EXPECT_TRUE(peer.connect(port));
        return peer;
    }

    std::shared_ptr<OpenConnectTCPServer> server;
    uint16_t port = 0;
    Recorder<OpenConnectShotPacket> shots;
    Recorder<std::string> statuses;
    Recorder<Refusal> refusals;
};

// Adds the counts from index `from` on, so that a test can leave out reports of earlier rounds:
// counts of 1, 199 and 56 give 256 from index 0 and 255 from index 1.
std::size_t refusalsCounted(const std::vector<Refusal>& reports, std::size_t from = 0) {
    std::size_t total = 0;
    for (std::size_t i = from; i < reports.size(); ++i) total += reports[i].count;
    return total;
}

// Waits, bounded, until the reports from index `from` on count at least `total` refusals.
bool waitForRefusals(const Recorder<Refusal>& recorder, std::size_t total, std::size_t from = 0,
                     std::chrono::milliseconds timeout = 3000ms) {
    for (const auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        if (refusalsCounted(recorder.values(), from) >= total) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One more look after the deadline, for reports that came in during the last sleep.
    return refusalsCounted(recorder.values(), from) >= total;
}

// Log lines of the server, captured while it lives.
class LogCapture {
public:
    LogCapture() {
        // setSink returns the sink it replaces, which the destructor puts back. Until then log
        // lines go only into this object and are not passed on; lines of other components are
        // dropped.
        previous_ = Log::setSink([this](Log::Level, std::string_view component, std::string_view message) {
            // The server may log from its own thread while the test searches the lines.
            std::lock_guard<std::mutex> guard(mutex_);
            if (component == "OpenConnect") lines_.emplace_back(message);
        });
    }
    ~LogCapture() { Log::setSink(previous_); }
    bool contains(std::string_view text) const {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Log::Sink previous_;
};

// The junk peer in a process of its own, flooding `connections` connections for `seconds`.
class JunkProcess {
public:
    JunkProcess(uint16_t port, int connections, int seconds) {
        std::vector<std::string> args = {OPENCONNECT_JUNK_PEER, std::to_string(port), std::to_string(connections),
                                         std::to_string(seconds)};
        std::vector<char*> argv;
        // argv holds pointers into the strings of args, so args must stay unchanged from here
        // until posix_spawn has returned.
        for (auto& a : args) argv.push_back(a.data());
        // The argument list must end with a null pointer.
        argv.push_back(nullptr);
        // posix_spawn returns 0 on success and an error number otherwise. It does not search PATH,
        // so argv[0] must be a path to the program.
        started_ = ::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    }
    // Collects the child even when a test leaves early, so that no zombie remains; this can block
    // until the peer's running time is over.
    ~JunkProcess() { wait(); }
    bool started() const { return started_; }
    // Waits for the peer to end by itself; true when it exited cleanly.
    bool wait() {
        if (!started_) return false;
        // Cleared first so that the child is collected only once: after a call from the test, the
        // one in the destructor returns at once.
        started_ = false;
        int status = 0;
        return ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

std::vector<int64_t> shotNumbers(const std::vector<OpenConnectShotPacket>& packets) {
    std::vector<int64_t> numbers;
    for (const auto& p : packets) numbers.push_back(p.ShotNumber);
    return numbers;
}

// replies is the number of answers the writes must bring, and delivered the shot numbers that must
// reach the callback, in order. The two differ where a message is answered but not delivered, as
// with a heartbeat: 2 replies but only shot 4.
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
        {"a truncated message, then ten whole ones",
         {shotJson(1).substr(0, 50) + shotJson(2) + shotJson(3) + shotJson(4) + shotJson(5) + shotJson(6) + shotJson(7) +
          shotJson(8) + shotJson(9) + shotJson(10) + shotJson(11)},
         10,
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"a stray quote before a shot", {"\"" + shotJson(1), shotJson(2)}, 2, {1, 2}},
        {"an unclosed brace before a shot", {"{" + shotJson(1) + "\n", shotJson(2)}, 2, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by all cases of this test, so a case looks only at the shots
        // after this index.
        const std::size_t shotsBefore = shots.size();
        RawPeer peer = connectPeer();
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            ASSERT_TRUE(peer.write(c.writes[i]));
            if (i + 1 < c.writes.size()) {
                // Nothing is complete before the last segment of a split message arrives.
                if (c.replies == 1) {
                    // One reply for several writes marks a message split over them, so silence is
                    // due until the last piece. In the cases with more replies a write already
                    // completes a message, and an answer may be there by now.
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
        // The extra one is shot 99. For the glued pair the slice after shotsBefore is then 1, 2,
        // 99.
        ASSERT_TRUE(shots.waitFor(shotsBefore + c.delivered.size() + 1));
        auto all = shotNumbers(shots.values());
        std::vector<int64_t> delivered(all.begin() + static_cast<std::ptrdiff_t>(shotsBefore), all.end());
        auto expected = c.delivered;
        expected.push_back(99);
        EXPECT_EQ(delivered, expected);
    }
}

// A reply and a delivery are separate things: these messages get the usual reply and set the
// device name, but only the shot at the end reaches the shot callback.
TEST_F(OpenConnectServerTest, HeartbeatsAndMessagesWithoutBallDataAreAnsweredButNotDelivered) {
    RawPeer peer = connectPeer();
    ASSERT_TRUE(peer.write(heartbeatJson("Heartbeat Box")));
    ASSERT_EQ(peer.readValues(1).size(), 1u);
    // Read straight after the reply, so the name must already be set when the reply goes out.
    EXPECT_EQ(server->connectedDeviceName(), "Heartbeat Box");

    ASSERT_TRUE(peer.write(R"({"DeviceID":"Bare Box","Units":"Yards","ShotNumber":3,"APIversion":"1"})"));
    ASSERT_EQ(peer.readValues(1).size(), 1u);
    EXPECT_EQ(server->connectedDeviceName(), "Bare Box");

    // Ball data with the heartbeat flag is still a heartbeat.
    std::string flaggedShot = shotJson(8);
    // The text replaced is exactly 19 characters long. Had shotJson no such text, find would give
    // npos and replace would throw, so the test cannot pass on an unchanged message.
    flaggedShot.replace(flaggedShot.find("\"IsHeartBeat\":false"), 19, "\"IsHeartBeat\":true");
    ASSERT_TRUE(peer.write(flaggedShot));
    ASSERT_EQ(peer.readValues(1).size(), 1u);

    ASSERT_TRUE(peer.write(shotJson(9, "Shot Box")));
    ASSERT_EQ(peer.readValues(1).size(), 1u);
    ASSERT_TRUE(shots.waitFor(1));
    // The messages of one connection are handled in order, so an earlier one delivered by mistake
    // would stand before shot 9 here.
    EXPECT_EQ(shotNumbers(shots.values()), std::vector<int64_t>{9});
    EXPECT_EQ(server->connectedDeviceName(), "Shot Box");
}

TEST_F(OpenConnectServerTest, OptionsThatSayABallOrClubIsMissingAreBelieved) {
    // What a GC2 client sends on every ready or ball-detected change: no ball, and zeros in its place.
    const std::string status =
        R"({"DeviceID":"GC2","Units":"Yards","ShotNumber":3,"APIversion":"1",)"
        R"("BallData":{"Speed":0,"SpinAxis":0,"TotalSpin":0,"HLA":0,"VLA":0},"ClubData":{"Speed":0},)"
        R"("ShotDataOptions":{"ContainsBallData":false,"ContainsClubData":false,"LaunchMonitorIsReady":true,)"
        R"("LaunchMonitorBallDetected":true,"IsHeartBeat":false}})";
    std::string noClub = shotJson(4, "GC2");
    // Only the flag changes, 23 characters long; the club data itself stays in the message, so the
    // flag alone must make the server leave it out.
    noClub.replace(noClub.find("\"ContainsClubData\":true"), 23, "\"ContainsClubData\":false");
    std::string flagsAbsent = shotJson(5, "GC2");
    // Replaces everything from the key to the end of the message, which needs ShotDataOptions to
    // be the last key. The second closing brace ends the message itself.
    flagsAbsent.replace(flagsAbsent.find("\"ShotDataOptions\""), std::string::npos, "\"ShotDataOptions\":{}}");

    RawPeer peer = connectPeer();
    for (const auto& message : {status, noClub, flagsAbsent}) {
        ASSERT_TRUE(peer.write(message + "\n"));
        EXPECT_EQ(peer.readValues(1), std::vector<std::string>{kDefaultReply});
    }
    ASSERT_TRUE(shots.waitFor(2));
    const auto delivered = shots.values();
    // Shot 3 was answered but is missing here, because its options say it holds no ball.
    ASSERT_EQ(shotNumbers(delivered), (std::vector<int64_t>{4, 5}));
    EXPECT_TRUE(delivered[0].BallData);
    EXPECT_FALSE(delivered[0].ClubData);  // club speed is then estimated as for a message without it
    // With both flags absent the data counts as present, so only an explicit false removes it.
    ASSERT_TRUE(delivered[1].ClubData);
    EXPECT_EQ(delivered[1].ClubData->Speed, 104.0);
}

// Checks the exact reason and device name told for a refused message. A refusal sends the peer
// nothing and leaves the connection open: one peer goes through all the cases, and the heartbeat
// behind each bad message is answered.
TEST_F(OpenConnectServerTest, ReportsEveryRefusedMessageAndAnswersTheNextOne) {
    const std::string head = R"({"DeviceID":"JS Bridge","ShotNumber":1,"APIversion":"1",)";
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
        // The name can be given even though the message is refused, as long as DeviceID itself was
        // readable text; otherwise it is empty.
        std::optional<std::string> device;
    };
    const std::vector<Case> cases = {
        {"SpinAxis null, as JavaScript writes NaN",
         head + R"("BallData":{"Speed":150,"SpinAxis":null,"TotalSpin":3000,"HLA":0,"VLA":12}})",
         "BallData.SpinAxis: required key is null", "JS Bridge"},
        {"a number as a string", head + R"("BallData":{"Speed":"150","SpinAxis":1,"TotalSpin":3000,"HLA":0,"VLA":12}})",
         "BallData.Speed: expected a number", "JS Bridge"},
        {"a shot number as a string", R"({"DeviceID":"JS Bridge","ShotNumber":"7","APIversion":"1"})",
         "ShotNumber: expected an integer", "JS Bridge"},
        {"a missing required key", R"({"ShotNumber":1,"APIversion":"1"})", "DeviceID: required key missing",
         std::nullopt},
        {"a DeviceID that is no text", R"({"DeviceID":7,"ShotNumber":1,"APIversion":"1"})",
         "DeviceID: expected a string", std::nullopt},
        {"a broken message", shotJson(1).substr(0, 30) + "\n", "not valid JSON", std::nullopt},
    };
    RawPeer peer = connectPeer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = refusals.size();
        ASSERT_TRUE(peer.write(c.bytes + heartbeatJson()));
        // Only the heartbeat is answered.
        EXPECT_EQ(peer.readValues(2, 300ms).size(), 1u);
        ASSERT_TRUE(refusals.waitFor(before + 1));
        const auto got = refusals.values();
        ASSERT_EQ(got.size(), before + 1);
        EXPECT_EQ(got.back().reason, c.reason);
        EXPECT_EQ(got.back().deviceID, c.device);
    }
    EXPECT_EQ(shots.size(), 0u);
}

// Checks that four replies are not merged into fewer TCP segments, even when the four messages
// came in one write. This matters to a peer that takes one read for one reply.
TEST_F(OpenConnectServerTest, EachReplyIsWrittenOnItsOwn) {
    RawPeer peer = connectPeer();
    ASSERT_TRUE(peer.write(heartbeatJson()));
    ASSERT_EQ(peer.readValues(1).size(), 1u);
    const uint32_t before = dataSegmentsIn(peer.fd());
    // A reply has been read by now, so a count of 0 would mean the counter tells nothing and the
    // difference below would prove nothing.
    ASSERT_GT(before, 0u);
    ASSERT_TRUE(peer.write(shotJson(1) + shotJson(2) + heartbeatJson() + shotJson(3)));
    ASSERT_EQ(peer.readValues(4).size(), 4u);
    EXPECT_EQ(dataSegmentsIn(peer.fd()) - before, 4u);
}

// Follows one message through decoding to the callback. It spells the key APIVersion and leaves
// out Units and ClubData: the version must still be found, the unit becomes Yards and the club
// data stays empty.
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

// The player is read when a reply is built, not when the connection opens, so changes between two
// messages on one connection show in the next reply.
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

// A second thread keeps changing the club while 200 replies are built. A reply must hold one whole
// code and never a mixture such as "3" from one and "W" from the other.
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
        // DR is allowed too, because the first replies may be built before the writer has set a
        // code.
        EXPECT_TRUE(decoded->Player.Club == "3W" || decoded->Player.Club == "SW" || decoded->Player.Club == "DR")
            << decoded->Player.Club;
    }
}

TEST_F(OpenConnectServerTest, ReportsTheBoundPortInTheStatus) {
    ASSERT_TRUE(statuses.waitFor(1));
    EXPECT_EQ(statuses.values().front(), "Open Connect TCP listening on port " + std::to_string(port));
    // port() still gives the number asked for, which is 0; the bound port is known from start()
    // and the status text.
    EXPECT_EQ(server->port(), 0);
}

// start() returns the wanted port even when binding fails, so isListening() and the status are
// what tell a caller about the failure.
TEST_F(OpenConnectServerTest, ASecondServerOnATakenPortFailsAndTheFirstKeepsTheConnectors) {
    auto second = std::make_shared<OpenConnectTCPServer>(port);
    Recorder<std::string> secondStatuses;
    second->setOnStatusChanged([&](const std::string& s) { secondStatuses.add(s); });
    EXPECT_EQ(second->start(), port);
    EXPECT_FALSE(second->isListening());
    ASSERT_TRUE(secondStatuses.waitFor(1));
    EXPECT_EQ(secondStatuses.values().front(), "Open Connect listener failed: Address already in use");

    // Several connects, since with a port shared by both servers the system could hand some of
    // them to the second, where these shots would be missing from the fixture's recorder.
    for (int i = 0; i < 4; ++i) {
        RawPeer peer = connectPeer();
        ASSERT_TRUE(peer.write(shotJson(i)));
        EXPECT_EQ(peer.readValues(1).size(), 1u);
    }
    EXPECT_TRUE(shots.waitFor(4));
    second->stop();
}

// Covers both ways to start again: the same object with port 0, which may get another number, and
// a second object with the fixed number just given up. Stopping must also close the connections
// that are open.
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
    // Exactly three: listening, stopped and listening again. A status told twice would show here.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "Open Connect stopped");
    EXPECT_EQ(texts[2], "Open Connect TCP listening on port " + std::to_string(port));

    // A fixed port is bound again at once, with its old connections still in TIME_WAIT.
    server->stop();
    auto fixed = std::make_shared<OpenConnectTCPServer>(port);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(fixed->start(), port);
        // start() would give the same number after a failed bind, so this check is the one that
        // proves the port was taken again.
        ASSERT_TRUE(fixed->isListening());
        RawPeer peer;
        ASSERT_TRUE(peer.connect(port));
        ASSERT_TRUE(peer.write(heartbeatJson()));
        EXPECT_EQ(peer.readValues(1).size(), 1u);
        fixed->stop();
        EXPECT_TRUE(peer.waitForClose());
    }
}

// The callback runs while the server is still working through a read, so stop() must not wait for
// that work to end, or it would wait for itself. The callbacks are replaced here on a server that
// is already running.
TEST_F(OpenConnectServerTest, StopFromInsideTheShotCallbackEndsTheServerCleanly) {
    std::atomic<std::thread::id> statusThread{};
    server->setOnShotReceived([this](const OpenConnectShotPacket& p) {
        shots.add(p);
        server->stop();
    });
    server->setOnStatusChanged([&](const std::string& s) {
        // The thread is noted before the status is recorded, so it is set once the wait below has
        // seen the second status.
        if (s == "Open Connect stopped") statusThread = std::this_thread::get_id();
        statuses.add(s);
    });
    RawPeer peer = connectPeer();
    ASSERT_TRUE(peer.write(shotJson(1) + shotJson(2)));
    EXPECT_TRUE(peer.waitForClose());
    // The first status is "listening" from SetUp, the second the stop.
    ASSERT_TRUE(statuses.waitFor(2));
    EXPECT_EQ(statuses.values().back(), "Open Connect stopped");
    EXPECT_NE(statusThread.load(), std::this_thread::get_id());
    EXPECT_FALSE(server->isListening());
    EXPECT_EQ(shotNumbers(shots.values()), std::vector<int64_t>{1});  // the glued second shot came after stop
}

// An exception from the owner's code must not leave the server's thread, where nothing would catch
// it and the process would end. One callback throws a std::exception, whose text is logged, the
// other an int, which has no text.
TEST_F(OpenConnectServerTest, ACallbackThatThrowsIsLoggedAndTheConnectionKeepsWorking) {
    LogCapture log;
    server->setOnShotReceived([this](const OpenConnectShotPacket& p) {
        // Recorded before the throw, so shot 1 is counted as delivered although its callback
        // fails.
        shots.add(p);
        if (p.ShotNumber == 1) throw std::runtime_error("owner failed");
    });
    server->setOnMessageRefused([this](const std::string& reason, const std::optional<std::string>& device,
                                       std::size_t count) {
        refusals.add({reason, device, count});
        throw 42;
    });
    RawPeer peer = connectPeer();
    ASSERT_TRUE(peer.write(shotJson(1) + "{}" + shotJson(2)));
    EXPECT_EQ(peer.readValues(2).size(), 2u);
    ASSERT_TRUE(refusals.waitFor(1));
    ASSERT_TRUE(peer.write(shotJson(3)));
    EXPECT_EQ(peer.readValues(1).size(), 1u);
    ASSERT_TRUE(shots.waitFor(3));
    EXPECT_EQ(shotNumbers(shots.values()), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_TRUE(log.contains("the shot callback failed: owner failed"));
    EXPECT_TRUE(log.contains("the refusal callback failed with an unknown exception"));
}

TEST_F(OpenConnectServerTest, RefusalsAreReportedCoalescedWithTheirCount) {
    LogCapture log;
    const auto begin = Clock::now();
    RawPeer peer = connectPeer();
    // 10,000 refusals, with a heartbeat after every 200 so the connection stays open.
    std::string burst;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 200; ++i) burst += "{}";
        burst += heartbeatJson();
    }
    ASSERT_TRUE(peer.write(burst));
    // One reply for each of the 50 heartbeats: a flood of refusals delays none of them for good,
    // and the runs of 200 stay below the 256 that close a connection.
    ASSERT_EQ(peer.readValues(50, 5000ms).size(), 50u);
    ASSERT_TRUE(waitForRefusals(refusals, 10000));
    std::this_thread::sleep_for(300ms);  // nothing more may follow
    const auto elapsed = Clock::now() - begin;
    const auto reports = refusals.values();
    // Coalescing may join reports but must not lose a refusal, so the counts still add up to the
    // exact number sent.
    EXPECT_EQ(refusalsCounted(reports), 10000u);
    // The first after a quiet spell goes out at once, then at most one report every 250 ms.
    EXPECT_EQ(reports.front().count, 1u);
    // The division of two durations gives a whole number: after 1,100 ms it is 4, so up to 6
    // reports are allowed. The 2 covers the report sent at once and the part of an interval that
    // the division cuts off.
    EXPECT_LE(reports.size(), 2u + static_cast<std::size_t>(elapsed / 250ms));
    for (const auto& r : reports) EXPECT_EQ(r.reason, "DeviceID: required key missing");
    EXPECT_TRUE(log.contains("refused a message from 127.0.0.1:"));
    ASSERT_TRUE(peer.write(shotJson(1)));
    EXPECT_EQ(peer.readValues(1).size(), 1u);
}

// Tests both sides of the limit for three kinds of refused message: 255 in a row twice, with a
// heartbeat after each run, leave the connection open, while 256 close it.
TEST_F(OpenConnectServerTest, ClosesAConnectionAfter256RefusalsInARowAndSaysSoOnce) {
    const char* closedText = "256 refused messages in a row; connection closed";
    struct Case {
        const char* name;
        std::string junk;  // one refused message
    };
    const std::vector<Case> cases = {
        {"empty objects", "{}"},
        {"mistyped messages", R"({"DeviceID":"Junk Box","ShotNumber":"x","APIversion":"1"})"},
        {"broken objects", "{\"a\":x}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder keeps the reports of earlier cases, so sums and searches start at this
        // index.
        const std::size_t before = refusals.size();
        auto repeat = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s += c.junk;
            return s;
        };
        RawPeer peer = connectPeer();
        // A valid message between them resets the run.
        ASSERT_TRUE(peer.write(repeat(255) + heartbeatJson() + repeat(255) + heartbeatJson()));
        ASSERT_EQ(peer.readValues(2).size(), 2u);
        // The heartbeat stands behind the 256th refusal in the same write, so it must stay
        // unanswered: the rest of a read is thrown away once the connection is closed.
        ASSERT_TRUE(peer.write(repeat(256) + heartbeatJson()));
        EXPECT_EQ(peer.readValues(1, 500ms).size(), 0u);
        EXPECT_TRUE(peer.waitForClose());
        // 255 + 255 + 256 = 766. The report about the closing is part of this sum and must not add
        // a refusal of its own.
        ASSERT_TRUE(waitForRefusals(refusals, 766, before));
        // Longer than the 250 ms between reports, so that a late extra one would still be counted.
        std::this_thread::sleep_for(300ms);
        const auto reports = refusals.values();
        EXPECT_EQ(refusalsCounted(reports, before), 766u);
        std::size_t closures = 0;
        // The comparison adds 1 for a report with the closing text and 0 for another.
        for (std::size_t i = before; i < reports.size(); ++i) closures += reports[i].reason == closedText;
        EXPECT_EQ(closures, 1u);
    }
    RawPeer fresh = connectPeer();
    ASSERT_TRUE(fresh.write(shotJson(1)));
    EXPECT_EQ(fresh.readValues(1).size(), 1u);
}

// Measures fairness between connections: a connector that takes turns with eight flooding ones
// must get each reply within its time limit. The flood runs in another process, so it does not
// take the test's own threads.
TEST_F(OpenConnectServerTest, AConnectorKeepsPlayingWhileAnotherProcessFloodsJunk) {
    RawPeer connector = connectPeer();
    ASSERT_TRUE(connector.write(heartbeatJson() + "\n"));
    ASSERT_EQ(connector.readValues(1).size(), 1u);
    // Eight connections for three seconds. The ten shots below start after 0.3 s and are 0.1 s
    // apart, so with quick replies they all fall within the flood.
    JunkProcess junk(port, 8, 3);
    ASSERT_TRUE(junk.started());
    std::this_thread::sleep_for(300ms);  // the flood is under way
    for (int shot = 1; shot <= 10; ++shot) {
        SCOPED_TRACE(shot);
        ASSERT_TRUE(connector.write(shotJson(shot) + "\n"));
        // Generous on purpose: with one connection's junk holding the queue, none came within 30 s.
        EXPECT_EQ(connector.readValues(1, 2000ms), std::vector<std::string>{kDefaultReply});
        std::this_thread::sleep_for(100ms);
    }
    // Blocks until the peer's time is over and demands a clean exit; the three shots after it
    // check that the flood left nothing behind that slows the server.
    EXPECT_TRUE(junk.wait());
    for (int shot = 11; shot <= 13; ++shot) {
        ASSERT_TRUE(connector.write(shotJson(shot) + "\n"));
        EXPECT_EQ(connector.readValues(1, 1000ms).size(), 1u) << shot;
    }
    ASSERT_TRUE(shots.waitFor(13));
    std::vector<int64_t> expected;
    for (int64_t i = 1; i <= 13; ++i) expected.push_back(i);
    EXPECT_EQ(shotNumbers(shots.values()), expected);
    // Shows that the junk really reached the server; without it the test would pass on a flood
    // that never took place.
    EXPECT_GT(refusalsCounted(refusals.values()), 1000u);
}

// A peer that has sent a valid message must outlast 500 newcomers that never do, both silent ones
// and ones that send junk.
TEST_F(OpenConnectServerTest, AConnectorThatSpokeKeepsItsPlaceThroughAStormOfConnects) {
    RawPeer connector = connectPeer();
    ASSERT_TRUE(connector.write(shotJson(1)));
    ASSERT_EQ(connector.readValues(1).size(), 1u);
    std::deque<RawPeer> hostile;
    for (int i = 0; i < 500; ++i) {
        hostile.emplace_back();
        ASSERT_TRUE(hostile.back().connect(port)) << i;
        if (i % 3 == 0) hostile.back().write("{}");  // some send junk, the rest nothing
        // Keeps only the latest 100 peers on the client side. A deque takes them off the front
        // without moving the others.
        if (hostile.size() > 100) hostile.pop_front();
    }
    // Connections are accepted in order: once this one is answered, the storm has been let in.
    RawPeer probe = connectPeer();
    ASSERT_TRUE(probe.write(heartbeatJson()));
    ASSERT_EQ(probe.readValues(1, 5000ms).size(), 1u);
    for (int shot = 2; shot <= 4; ++shot) {
        ASSERT_TRUE(connector.write(shotJson(shot)));
        EXPECT_EQ(connector.readValues(1).size(), 1u) << shot;
    }
    // Shot 1 was sent before the storm, so four in all must arrive, in order and without a repeat.
    ASSERT_TRUE(shots.waitFor(4));
    EXPECT_EQ(shotNumbers(shots.values()), (std::vector<int64_t>{1, 2, 3, 4}));
}

// Whether a connection ever sent a valid message weighs more than how long it has been silent:
// peers[0] has been silent longest, yet peers[1] is the one that goes.
TEST_F(OpenConnectServerTest, AtTheCapANeverValidConnectionGoesBeforeAQuietConnector) {
    std::vector<RawPeer> peers(OpenConnectTCPServer::kMaxConnections);
    // The connector spoke first and has been silent longest; the others sent only junk since.
    ASSERT_TRUE(peers[0].connect(port));
    ASSERT_TRUE(peers[0].write(heartbeatJson()));
    ASSERT_EQ(peers[0].readValues(1).size(), 1u);
    for (std::size_t i = 1; i < peers.size(); ++i) {
        ASSERT_TRUE(peers[i].connect(port));
        ASSERT_TRUE(peers[i].write("{}"));
    }
    // Every junk peer must have been read before the newcomer arrives; otherwise the order of
    // silence, and with it the choice of peers[1], would not be settled.
    ASSERT_TRUE(waitForRefusals(refusals, peers.size() - 1));
    RawPeer newcomer = connectPeer();
    ASSERT_TRUE(newcomer.write(heartbeatJson()));
    ASSERT_EQ(newcomer.readValues(1).size(), 1u);
    EXPECT_TRUE(peers[1].waitForClose());  // the never-valid one silent longest
    ASSERT_TRUE(peers[0].write(heartbeatJson()));
    EXPECT_EQ(peers[0].readValues(1).size(), 1u);
}

TEST_F(OpenConnectServerTest, ClosesAConnectionWhosePartialMessageOutgrowsTheLimit) {
    // A large but complete message is fine.
    RawPeer large = connectPeer();
    std::string big = shotJson(1);
    // Puts a first key of 200 KiB right behind the opening brace. The message stays valid JSON and
    // below the 256 KiB limit, though it needs many reads.
    big.insert(1, "\"Padding\":\"" + std::string(200 * 1024, 'p') + "\",");
    ASSERT_TRUE(large.write(big));
    EXPECT_EQ(large.readValues(1).size(), 1u);

    RawPeer flood = connectPeer();
    // A whole shot and then an object whose string never ends. The shot must be answered at once,
    // and only the unfinished rest counts towards the limit.
    ASSERT_TRUE(flood.write(shotJson(2) + R"({"DeviceID":")"));
    EXPECT_EQ(flood.readValues(1).size(), 1u);
    const std::string chunk(16 * 1024, 'a');
    // Ends when more than the limit has been sent or when a write fails because the server has
    // already closed. With a limit of 256 KiB that takes at most 17 chunks, 272 KiB.
    for (std::size_t sent = 0; sent <= OpenConnectTCPServer::kMaxMessageBytes && flood.write(chunk);) {
        sent += chunk.size();
    }
    EXPECT_TRUE(flood.waitForClose());
    // Said like any other refusal, not a silent reset.
    ASSERT_TRUE(refusals.waitFor(1));
    EXPECT_EQ(refusals.values().back().reason, "larger than 256 KiB");
    // The oversized message counts as one refusal, however many chunks it came in.
    EXPECT_EQ(refusalsCounted(refusals.values()), 1u);

    RawPeer fresh = connectPeer();
    ASSERT_TRUE(fresh.write(shotJson(3)));
    EXPECT_EQ(fresh.readValues(1).size(), 1u);
    ASSERT_TRUE(shots.waitFor(3));
    EXPECT_EQ(shotNumbers(shots.values()), (std::vector<int64_t>{1, 2, 3}));
}

// When all the connections have sent valid messages, the time since the last one decides. The
// peers speak one after another and wait for their replies, so their order in the vector is also
// their order of silence.
TEST_F(OpenConnectServerTest, AtTheCapANewcomerEvictsTheConnectionSilentLongest) {
    std::vector<RawPeer> peers(OpenConnectTCPServer::kMaxConnections);
    for (auto& peer : peers) {
        ASSERT_TRUE(peer.connect(port));
        ASSERT_TRUE(peer.write(heartbeatJson()));
        ASSERT_EQ(peer.readValues(1).size(), 1u);
    }
    // The first peer speaks again, so the second is now the one silent longest.
    ASSERT_TRUE(peers[0].write(heartbeatJson()));
    ASSERT_EQ(peers[0].readValues(1).size(), 1u);

    std::vector<RawPeer> newcomers(3);
    for (std::size_t round = 0; round < newcomers.size(); ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(newcomers[round].connect(port));
        ASSERT_TRUE(newcomers[round].write(shotJson(static_cast<int64_t>(round))));
        EXPECT_EQ(newcomers[round].readValues(1).size(), 1u);
        // Rounds 0, 1 and 2 push out peers 1, 2 and 3. Earlier newcomers have just spoken and are
        // therefore not the next to go.
        EXPECT_TRUE(peers[round + 1].waitForClose());
    }
    // The others were never disturbed.
    for (std::size_t i : {std::size_t{0}, std::size_t{4}, peers.size() - 1}) {
        // Index 0 spoke again before the newcomers came, 4 is the next in line after the three
        // evicted ones, and the last spoke latest of the first round; all three must still be
        // connected.
        ASSERT_TRUE(peers[i].write(heartbeatJson()));
        EXPECT_EQ(peers[i].readValues(1).size(), 1u) << i;
    }
}

// Runs `scenario` on a thread of its own inside a new network namespace whose loopback is up, so
// that the test can take the loopback down to make peers vanish without a FIN or RST.
class IsolatedNetwork {
public:
    // Works on the network namespace of the calling thread, because that is where its socket is
    // made. It must be called from inside a scenario; elsewhere it would switch the loopback of
    // the whole machine.
    static bool setLoopback(bool up) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return false;
        ifreq request{};
        // request is zeroed and one byte is left free, so the name always ends with a null
        // character.
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        if (ok) {
            // Changes the up flag alone and writes the other flags back as they were read.
            request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
            ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        }
        ::close(fd);
        return ok;
    }

    // Returns an empty text once the scenario ran, or why it could not.
    template <typename Scenario>
    static std::string run(Scenario scenario) {
        std::string problem;
        // unshare moves only the calling thread, so the test's main thread stays in the normal
        // network. Threads started later from this one inherit the new namespace, which is why a
        // scenario must start its servers itself.
        std::thread worker([&] {
            if (::unshare(CLONE_NEWNET) != 0) {
                problem = std::string("cannot create a network namespace (needs root): ") + std::strerror(errno);
                return;
            }
            // The loopback of a new namespace is down at first, and without it no peer could
            // connect.
            if (!setLoopback(true)) {
                problem = "cannot bring up the namespace's loopback";
                return;
            }
            scenario();
        });
        // The worker writes problem, so it may be read only after the join.
        worker.join();
        return problem;
    }
};

// Cuts the network for five seconds without either end being told. The server with short probes
// must give up its connection, while the one with the default settings must keep the same outage
// unnoticed. ASSERT leaves only the scenario here, and the failure is still recorded.
TEST(OpenConnectServerKeepAlive, APeerThatVanishedIsReapedWhileALiveOneIsKept) {
    const std::string problem = IsolatedNetwork::run([] {
        // Short probes on one server, the default minute on the other.
        auto quick = std::make_shared<OpenConnectTCPServer>(0);
        // Set before start(), so the connections accepted later get these values.
        quick->setKeepAlive({1, 1, 2});
        auto standard = std::make_shared<OpenConnectTCPServer>(0);
        const uint16_t quickPort = quick->start();
        const uint16_t standardPort = standard->start();
        ASSERT_TRUE(quick->isListening());
        RawPeer vanishing;
        RawPeer staying;
        ASSERT_TRUE(vanishing.connect(quickPort));
        ASSERT_TRUE(staying.connect(standardPort));
        for (RawPeer* peer : {&vanishing, &staying}) {
            // A full exchange first, so both connections are known to be accepted and in use
            // before the loopback goes down.
            ASSERT_TRUE(peer->write(heartbeatJson()));
            ASSERT_EQ(peer->readValues(1).size(), 1u);
        }
        // Nothing gets through for longer than the quick server's probes last.
        ASSERT_TRUE(IsolatedNetwork::setLoopback(false));
        std::this_thread::sleep_for(5s);
        ASSERT_TRUE(IsolatedNetwork::setLoopback(true));

        // The quick server has let its connection go: the peer's next bytes meet a reset.
        vanishing.write(heartbeatJson());
        EXPECT_EQ(vanishing.readValues(1, 1000ms).size(), 0u);
        EXPECT_TRUE(vanishing.waitForClose(1000ms));
        ASSERT_TRUE(staying.write(heartbeatJson()));
        EXPECT_EQ(staying.readValues(1).size(), 1u);
        quick->stop();
        standard->stop();
    });
    // Without the right to make a namespace the test is skipped, with the reason, and does not
    // fail.
    if (!problem.empty()) GTEST_SKIP() << problem;
}

TEST_F(OpenConnectServerTest, APeerThatHalfClosesStillGetsItsReply) {
    RawPeer peer = connectPeer();
    ASSERT_TRUE(peer.write(shotJson(1) + heartbeatJson()));
    // The server now reads the end of the stream, perhaps in the same turn as the two messages. It
    // has to send both replies before it closes its own side.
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
        // The result is ignored, because it does not matter how much of the burst gets through;
        // the replies to whatever does arrive meet a closed socket.
        peer.write(burst);
        peer.close();
    }
    // The server lives in the test's own process, so a SIGPIPE would have ended the whole program
    // before this point.
    RawPeer after = connectPeer();
    ASSERT_TRUE(after.write(shotJson(1)));
    EXPECT_EQ(after.readValues(1).size(), 1u);
}

// A server that never ran has no work to wait for, so stop() calls the status callback before it
// returns. The list therefore needs no lock and is checked without waiting. The last lines fix the
// starting values: no device, club DR, right-handed.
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
    // Lets go of the only owner without calling stop(), so the destructor has to close both the
    // connection and the listener.
    server.reset();
    EXPECT_TRUE(peer.waitForClose());
    auto again = std::make_shared<OpenConnectTCPServer>(port);
    EXPECT_EQ(again->start(), port);
    // start() returns the number in either case; only this shows that the port was free.
    EXPECT_TRUE(again->isListening());
    again->stop();
}

// The last shared_ptr is reset while the server is inside its own callback. The server has to stay
// alive until that call has returned, still answer the shot, and then close the connection and the
// port.
TEST(OpenConnectServerLifecycle, TheLastOwnerMayLetGoInsideACallback) {
    std::mutex holderLock;
    auto holder = std::make_shared<OpenConnectTCPServer>(0);
    // Lets the test see when the server is gone without keeping it alive.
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
    // The destruction happens on another thread, so it is polled for up to three seconds.
    for (auto deadline = Clock::now() + 3s; !weak.expired() && Clock::now() < deadline;) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(weak.expired());
    // The listener closes as the destructor finishes on the queue thread.
    bool refused = false;
    for (auto deadline = Clock::now() + 3s; !refused && Clock::now() < deadline;) {
        RawPeer probe;
        // A connect that succeeds means the listener is still open, so the loop tries again with a
        // new peer until one is refused.
        refused = !probe.connect(port);
        if (!refused) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(refused);
}

// This server is a local variable that no shared_ptr owns, so start() must throw std::logic_error
// before it begins to listen.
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
    // The client has to accept a numeric address as well as a name that must be looked up first.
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
    // The packet went through encoding, the socket and decoding, and must come out equal in all
    // that its comparison covers.
    EXPECT_EQ(shots.values().front(), *packet);
    server->stop();
}

// A bare listener plays the server here so that the test decides how the reply is cut. The client
// must keep reading until it has a whole JSON value.
TEST(OpenConnectClient, ReadsAReplyThatArrivesInPieces) {
    RawListener listener;
    std::thread peerThread([&] {
        auto peer = listener.accept();
        if (!peer) return;
        peer->readValues(1);
        const std::string reply(kDefaultReply);
        // The first 20 bytes end inside the key "Message", so the first piece cannot be decoded by
        // itself.
        peer->write(reply.substr(0, 20));
        std::this_thread::sleep_for(50ms);
        peer->write(reply.substr(20));
        // The connection stays open after the reply, so the client must find the end from the JSON
        // and cannot wait for the stream to close.
        peer->waitForClose();
    });
    auto packet = OpenConnectShotPacket::decode(shotJson(1));
    auto reply = OpenConnectTCPServer::sendShotPacket(*packet, "127.0.0.1", listener.port());
    peerThread.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Player.Club, "DR");
}

// The peer reads the shot and sends nothing. The client must return without a reply after its own
// time limit, between 2,400 and 3,500 ms, and must not leave its socket open.
TEST(OpenConnectClient, GivesUpOnASilentPeerAndClosesItsSocket) {
    RawListener listener;
    std::atomic<bool> closedByClient{false};
    std::thread peerThread([&] {
        auto peer = listener.accept();
        if (!peer) return;
        peer->readValues(1);
        // Waits longer than the client may take, so that a false result means the socket was left
        // open and not that this thread gave up first.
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
    // The zeroed structure leaves the port at 0, so bind picks a free one, which is then read back
    // with getsockname.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t closedPort = ntohs(address.sin_port);
    auto packet = OpenConnectShotPacket::decode(shotJson(1));
    const auto begin = Clock::now();
    // A refused connect has to give an empty result, not an exception; the time check after it
    // keeps the call from taking much longer than the limit for a silent peer.
    EXPECT_FALSE(OpenConnectTCPServer::sendShotPacket(*packet, "127.0.0.1", closedPort));
    EXPECT_LT(Clock::now() - begin, 2600ms);
    ::close(bound);
}

}  // namespace
