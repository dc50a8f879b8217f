// One co-op player in a process of its own, driven line by line on stdin and answering on stdout,
// for the multi-peer tests and benchmarks. It runs the real manager on the real platform (ENet, the
// multicast beacon, SDL audio); the session and the audio device are wrapped only to count what
// passes and to log when voice is captured and played.
//
// Options: --name NAME (this computer's name), --rate HZ (microphone rate when the driver has none),
// --log FILE (voice timing log). Commands: open [CODE], close, mic on|off, bots,
// state X Y Z YAW CARRY MERCY SEAT, stream HZ SECONDS X Y Z, dump, quit.
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "KestruneCreatorStudio/coop/KelLiveMultipeerCoopManagerV1170.h"
#include "platform/audio/SdlVoiceAudioDevice.h"
#include "platform/peers/EnetPeerSession.h"
#include "platform/peers/MulticastPeerDiscovery.h"
#include "platform/window/MainQueue.h"

using Manager = KelLiveMultipeerCoopManagerV1170;

namespace {

int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t fnv1a(std::span<const uint8_t> bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

struct Counters {
    std::atomic<int64_t> sentState{0}, sentVoice{0}, receivedState{0}, receivedVoice{0}, played{0};
    std::mutex mutex;
    std::map<std::string, int64_t> receivedStateFrom;
    std::ofstream log;

    void write(const std::string& line) {
        if (log.is_open()) log << line << '\n';
    }
};

Counters counters;

// Voice timing travels with the main-queue tasks: a task posted from the capture thread carries the
// time its block was captured, one posted for a received packet carries that packet's hash, and the
// main thread sees them while the task runs.
thread_local int64_t tCaptureNs = 0;
thread_local uint64_t tReceivedHash = 0;
int64_t gCaptureNs = 0;      // main thread
uint64_t gReceivedHash = 0;  // main thread

class LoggingSession : public PeerSession {
public:
    explicit LoggingSession(std::unique_ptr<PeerSession> real) : real_(std::move(real)) {}
    uint16_t port() const override { return real_->port(); }
    bool invite(const FoundPeer& p, const std::string& room, std::chrono::milliseconds t) override {
        return real_->invite(p, room, t);
    }
    void answerInvitation(uint64_t id, bool accept) override { real_->answerInvitation(id, accept); }
    std::vector<PeerInfo> connectedPeers() const override { return real_->connectedPeers(); }
    size_t reservedPeerCount() const override { return real_->reservedPeerCount(); }
    bool sendToAll(std::span<const uint8_t> bytes) override {
        if (bytes.size() == 48) {
            ++counters.sentState;
        } else {
            ++counters.sentVoice;
            std::lock_guard<std::mutex> g(counters.mutex);
            counters.write("cap " + std::to_string(fnv1a(bytes)) + " " + std::to_string(gCaptureNs));
        }
        return real_->sendToAll(bytes);
    }
    void disconnect() override { real_->disconnect(); }

    static PeerSessionEvents wrap(PeerSessionEvents events) {
        auto received = events.received;
        events.received = [received](const PeerInfo& from, std::vector<uint8_t> bytes) {
            if (bytes.size() == 48) {
                ++counters.receivedState;
                std::lock_guard<std::mutex> g(counters.mutex);
                ++counters.receivedStateFrom[from.displayName];
            } else {
                ++counters.receivedVoice;
                tReceivedHash = fnv1a(bytes);
            }
            if (received) received(from, std::move(bytes));
            tReceivedHash = 0;
        };
        return events;
    }

private:
    std::unique_ptr<PeerSession> real_;
};

class LoggingDevice : public VoiceAudioDevice {
public:
    explicit LoggingDevice(double rate) : real_(rate) {}
    InputFormat inputFormat() override { return real_.inputFormat(); }
    void installCaptureTap(InputFormat f, size_t frames, CaptureTap tap) override {
        real_.installCaptureTap(f, frames, [tap](std::span<const float> block) {
            tCaptureNs = monotonicNs();
            tap(block);
            tCaptureNs = 0;
        });
    }
    void removeCaptureTap() override { real_.removeCaptureTap(); }
    bool start() override { return real_.start(); }
    void stop() override { real_.stop(); }
    bool schedule(std::span<const float> l, std::span<const float> r) override {
        ++counters.played;
        if (gReceivedHash != 0) {
            std::lock_guard<std::mutex> g(counters.mutex);
            counters.write("play " + std::to_string(gReceivedHash) + " " + std::to_string(monotonicNs()));
        }
        return real_.schedule(l, r);
    }

private:
    SdlVoiceAudioDevice real_;
};

nlohmann::json vec(KelCoopVec3 v) { return {v.x, v.y, v.z}; }

nlohmann::json dump(const Manager& m, double wallSeconds) {
    nlohmann::json avatars = nlohmann::json::array();
    for (const auto& a : m.remoteAvatars()) {
        avatars.push_back({{"id", a.id()}, {"callsign", a.callsign}, {"worldPos", vec(a.worldPos)}, {"yaw", a.yaw},
                           {"carryingConEdCore", a.carryingConEdCore}, {"inWarthogSeat", a.inWarthogSeat},
                           {"isIndoorsMercy", a.isIndoorsMercy}, {"voiceRMS", a.voiceRMS},
                           {"accentRGB", vec(a.accentRGB)}});
    }
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::lock_guard<std::mutex> g(counters.mutex);
    return {{"isSessionActive", m.isSessionActive()},
            {"isVoiceMicEnabled", m.isVoiceMicEnabled()},
            {"roomCode", m.roomCode()},
            {"connectedPeerNames", m.connectedPeerNames()},
            {"statusText", m.statusText()},
            {"avatars", avatars},
            {"name", m.peerIdentity().displayName},
            {"sentState", counters.sentState.load()},
            {"sentVoice", counters.sentVoice.load()},
            {"receivedState", counters.receivedState.load()},
            {"receivedVoice", counters.receivedVoice.load()},
            {"receivedStateFrom", counters.receivedStateFrom},
            {"played", counters.played.load()},
            {"cpuSeconds", cpu},
            {"wallSeconds", wallSeconds}};
}

// A peer that speaks the session protocol without the manager's rules: it advertises any room (or
// none), invites everyone it finds with any room code, accepts invitations only when it invites into
// the room it advertises, and sends raw bytes.
struct Rogue {
    std::unique_ptr<EnetPeerSession> session;
    std::unique_ptr<MulticastPeerDiscovery> discovery;

    Rogue(const std::string& advertRoom, const std::string& inviteRoom) {
        const PeerInfo self{"ffff0000ffff0000", "rogue"};
        PeerSessionEvents events;
        // Honest about its room (it invites into the room it advertises), it also accepts invitations.
        const bool honest = advertRoom != "-" && advertRoom == inviteRoom;
        events.invited = [this, honest](const PeerInvitation& inv) {
            MainQueue::shared().post([this, id = inv.id, honest] { session->answerInvitation(id, honest); });
        };
        session = std::make_unique<EnetPeerSession>(self, events);
        discovery = std::make_unique<MulticastPeerDiscovery>();
        PeerAdvert advert{Manager::serviceType, self.peerId, self.displayName, session->port(), {}};
        if (advertRoom != "-") advert.info["room"] = advertRoom;
        discovery->startAdvertising(advert);
        discovery->startBrowsing(
            Manager::serviceType, self.peerId,
            [this, inviteRoom](const FoundPeer& peer) {
                MainQueue::shared().post([this, peer, inviteRoom] {
                    session->invite(peer, inviteRoom, std::chrono::seconds(10));
                });
            },
            [](const std::string&) {});
    }
    ~Rogue() {
        discovery->stopBrowsing();
        session->disconnect();
    }
};

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = "coop-peer";
    double rate = 16000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--name")) name = argv[i + 1];
        if (!std::strcmp(argv[i], "--rate")) rate = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--log")) counters.log.open(argv[i + 1]);
    }
    Manager::Platform platform = Manager::defaultPlatform();
    platform.computerName = name;
    platform.voiceDevice = std::make_shared<LoggingDevice>(rate);
    platform.postToMain = [](std::function<void()> task) {
        MainQueue::shared().post([task = std::move(task), captured = tCaptureNs, hash = tReceivedHash] {
            gCaptureNs = captured;
            gReceivedHash = hash;
            task();
            gCaptureNs = 0;
            gReceivedHash = 0;
        });
    };
    platform.makeSession = [](const PeerInfo& self, PeerSessionEvents events) -> std::unique_ptr<PeerSession> {
        return std::make_unique<LoggingSession>(
            std::make_unique<EnetPeerSession>(self, LoggingSession::wrap(std::move(events))));
    };
    auto manager = Manager::create(platform);
    const auto started = std::chrono::steady_clock::now();

    std::unique_ptr<Rogue> rogue;
    std::atomic<bool> quit{false};
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            MainQueue::shared().post([&, line] {
                std::istringstream in(line);
                std::string cmd;
                in >> cmd;
                Manager& m = *manager;
                if (cmd == "open") {
                    std::string code;
                    if (in >> code) {
                        m.startCoopLobby(code);
                    } else {
                        m.startCoopLobby();
                    }
                } else if (cmd == "close") {
                    m.stopCoopLobby();
                } else if (cmd == "mic") {
                    std::string on;
                    in >> on;
                    m.setVoiceMicEnabled(on == "on");
                } else if (cmd == "bots") {
                    m.toggleSoloConvoyBotPreview();
                } else if (cmd == "state") {
                    float x, y, z, yaw;
                    int carry, mercy;
                    int64_t seat;
                    in >> x >> y >> z >> yaw >> carry >> mercy >> seat;
                    m.broadcastLocalState({x, y, z}, yaw, carry != 0, mercy != 0, seat);
                } else if (cmd == "stream") {
                    double hz, seconds;
                    float x, y, z;
                    in >> hz >> seconds >> x >> y >> z;
                    const auto period = std::chrono::duration<double>(1.0 / hz);
                    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
                    auto next = std::chrono::steady_clock::now();
                    // Frames of a host game: one call per frame, the queue drained between frames.
                    while (std::chrono::steady_clock::now() < end) {
                        m.broadcastLocalState({x, y, z}, 0.0f, false, false, -1);
                        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                        while (std::chrono::steady_clock::now() < next) {
                            MainQueue::shared().drain();
                            std::this_thread::sleep_for(std::chrono::microseconds(500));
                        }
                    }
                    std::cout << "streamed" << std::endl;
                } else if (cmd == "rogue") {
                    std::string advertRoom, inviteRoom;
                    in >> advertRoom >> inviteRoom;
                    rogue = std::make_unique<Rogue>(advertRoom, inviteRoom);
                } else if (cmd == "rogue-send") {
                    std::string hex;
                    in >> hex;
                    if (rogue) rogue->session->sendToAll(fromHex(hex));
                } else if (cmd == "rogue-dump") {
                    const size_t n = rogue ? rogue->session->connectedPeers().size() : 0;
                    std::cout << nlohmann::json{{"connected", n}}.dump() << std::endl;
                } else if (cmd == "dump") {
                    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                    std::cout << dump(m, wall).dump() << std::endl;
                } else if (cmd == "quit") {
                    quit = true;
                }
            });
        }
        MainQueue::shared().post([&] { quit = true; });
    });
    std::cout << "ready" << std::endl;
    // Bounded: a peer whose driver has gone lives at most five minutes.
    const auto deadline = started + std::chrono::minutes(5);
    while (!quit && std::chrono::steady_clock::now() < deadline) {
        MainQueue::shared().drain();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    rogue.reset();
    manager->stopCoopLobby();
    MainQueue::shared().drain();
    counters.log.close();
    std::fflush(stdout);
    // The reader may still be blocked on stdin.
    std::_Exit(0);
}
