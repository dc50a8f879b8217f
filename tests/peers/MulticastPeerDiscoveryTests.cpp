// The discovery beacon, run only inside a network namespace that the test makes: the test runs
// itself again inside the namespace and checks that run's verdict.
#include "platform/peers/MulticastPeerDiscovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/peers/PeerBeacon.h"
#include "tests/coop/peer/NetworkNamespace.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kInside = "KS_PEERS_TEST_INSIDE_NETNS";

// True when the caller is inside the namespace and should run the body; otherwise runs this test
// in a fresh namespace and reports its result.
bool insideNamespace() {
    if (std::getenv(kInside)) return true;
    netns::Namespace ns("disc");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ::setenv(kInside, "1", 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const bool ok = ns.exec({self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                            false, std::chrono::seconds(60));
    ::unsetenv(kInside);
    EXPECT_TRUE(ok) << "the run inside " << ns.name() << " failed";
    return false;
}

struct Events {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<FoundPeer> found;
    std::vector<std::string> lost;

    PeerDiscovery::Found onFound() {
        return [this](const FoundPeer& p) {
            std::lock_guard<std::mutex> g(mutex);
            found.push_back(p);
            cv.notify_all();
        };
    }
    PeerDiscovery::Lost onLost() {
        return [this](const std::string& id) {
            std::lock_guard<std::mutex> g(mutex);
            lost.push_back(id);
            cv.notify_all();
        };
    }
    template <typename P>
    bool waitFor(P done, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return done(); });
    }
};

MulticastPeerDiscovery::Config fast() {
    MulticastPeerDiscovery::Config c;
    c.interval = 100ms;
    c.lostAfter = 500ms;
    return c;
}

}  // namespace

TEST(MulticastPeerDiscovery, FindsChangesAndLosesPeersOfItsServiceOnly) {
    if (!std::getenv(kInside)) {
        if (const auto why = netns::unavailable()) GTEST_SKIP() << *why;
    }
    if (!insideNamespace()) return;

    MulticastPeerDiscovery alpha(fast()), bravo(fast()), other(fast());
    ASSERT_EQ(alpha.lastError(), "");
    Events seenByBravo, seenByAlpha;
    alpha.startAdvertising({"ks-dusktide-v9", "0a", "alpha", 4000, {{"room", "NYC-6AVE"}}});
    other.startAdvertising({"another-game", "0c", "other", 4002, {}});
    alpha.startBrowsing("ks-dusktide-v9", "0a", seenByAlpha.onFound(), seenByAlpha.onLost());
    bravo.startBrowsing("ks-dusktide-v9", "0b", seenByBravo.onFound(), seenByBravo.onLost());

    ASSERT_TRUE(seenByBravo.waitFor([&] { return !seenByBravo.found.empty(); }));
    std::this_thread::sleep_for(400ms);
    {
        std::lock_guard<std::mutex> g(seenByBravo.mutex);
        ASSERT_EQ(seenByBravo.found.size(), 1u);  // found once, however often it is heard
        const FoundPeer& p = seenByBravo.found[0];
        EXPECT_EQ(p.peerId, "0a");
        EXPECT_EQ(p.displayName, "alpha");
        EXPECT_EQ(p.host, "127.0.0.1");
        EXPECT_EQ(p.sessionPort, 4000);
        EXPECT_EQ(p.info.at("room"), "NYC-6AVE");
    }
    {
        std::lock_guard<std::mutex> g(seenByAlpha.mutex);
        EXPECT_TRUE(seenByAlpha.found.empty());  // not itself, not another service
    }

    alpha.startAdvertising({"ks-dusktide-v9", "0a", "alpha", 4000, {{"room", "SQUAD-2"}}});
    ASSERT_TRUE(seenByBravo.waitFor([&] { return seenByBravo.found.size() == 2; }));
    {
        std::lock_guard<std::mutex> g(seenByBravo.mutex);
        EXPECT_EQ(seenByBravo.lost, std::vector<std::string>{"0a"});
        EXPECT_EQ(seenByBravo.found[1].info.at("room"), "SQUAD-2");
    }

    alpha.stopAdvertising();
    ASSERT_TRUE(seenByBravo.waitFor([&] { return seenByBravo.lost.size() == 2; }, 3000ms));

    bravo.stopBrowsing();
    alpha.startAdvertising({"ks-dusktide-v9", "0a", "alpha", 4000, {}});
    std::this_thread::sleep_for(400ms);
    std::lock_guard<std::mutex> g(seenByBravo.mutex);
    EXPECT_EQ(seenByBravo.found.size(), 2u);
}

namespace {

// Sends `count` adverts of distinct peer ids to the beacon's group from one socket, at once.
void sendAdverts(const MulticastPeerDiscovery::Config& config, int count, int firstId) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(config.port);
    inet_pton(AF_INET, config.group.c_str(), &group.sin_addr);
    for (int i = 0; i < count; ++i) {
        char id[9];
        std::snprintf(id, sizeof id, "%08x", unsigned(firstId + i));
        const auto bytes = PeerBeacon::encode({"ks-dusktide-v9", id, "fake", 4000, {{"room", "NYC-6AVE"}}});
        ASSERT_GT(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group), 0);
    }
    ::close(fd);
}

}  // namespace

// One sender is heard at most `beaconsPerSecond` times a second (the rest is dropped unread), and
// the table of peers keeps at most `maxPeers`, the peer heard least recently going first (reported
// lost).
TEST(MulticastPeerDiscovery, BoundsWhatOneSenderCanCost) {
    if (!std::getenv(kInside)) {
        if (const auto why = netns::unavailable()) GTEST_SKIP() << *why;
    }
    if (!insideNamespace()) return;

    MulticastPeerDiscovery::Config config = fast();
    config.lostAfter = 10s;
    config.beaconsPerSecond = 20;
    config.maxPeers = 8;
    MulticastPeerDiscovery browser(config);
    Events seen;
    browser.startBrowsing("ks-dusktide-v9", "0b", seen.onFound(), seen.onLost());
    sendAdverts(config, 1000, 0x100);
    std::this_thread::sleep_for(500ms);
    {
        std::lock_guard<std::mutex> g(seen.mutex);
        // A burst of at most 20, then about 20 a second.
        EXPECT_LE(seen.found.size(), 20u + 12u);
        EXPECT_GE(seen.found.size(), 8u);
        EXPECT_EQ(seen.found.size() - seen.lost.size(), 8u);  // the table never holds more than 8
        EXPECT_EQ(seen.lost.front(), seen.found.front().peerId);  // the oldest went first
    }
    // How much of the burst the socket buffer holds depends on the load; what it delivered past the
    // limit was dropped unread.
    EXPECT_GT(browser.droppedBeacons(), 100u);
    EXPECT_EQ(browser.evictedPeers(), seen.lost.size());
}
