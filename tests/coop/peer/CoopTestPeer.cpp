// One co-op player in a process of its own, driven line by line on stdin and answering on stdout,
// for the multi-peer tests and benchmarks. It runs the real manager on the real platform (ENet, the
// multicast beacon, SDL audio); the session and the audio device are wrapped only to count what
// passes and to log when voice is captured and played.
//
// Options: --name NAME (this computer's name), --rate HZ (microphone rate when the driver has none),
// --log FILE (voice timing log). Commands: open [CODE], close, mic on|off, bots,
// state X Y Z YAW CARRY MERCY SEAT, stream HZ SECONDS X Y Z, dump, quit; and for hostile peers
// rogue ADVERT-ROOM INVITE-ROOM, rogue-send HEX, rogue-flood COUNT SAMPLES, rogue-dump,
// jam COUNT (silent connections to every peer found), beacons COUNT ROOM FROM-ADDRESS (fake adverts).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <enet/enet.h>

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
#include <condition_variable>
#include <random>
#include <thread>

#include "KestruneCreatorStudio/coop/KelIMAADPCMVoiceCodecV1170.h"
#include "KestruneCreatorStudio/coop/KelLiveMultipeerCoopManagerV1170.h"
#include "platform/audio/SdlVoiceAudioDevice.h"
#include "platform/core/Log.h"
#include "platform/peers/EnetPeerSession.h"
#include "platform/peers/MulticastPeerDiscovery.h"
#include "platform/peers/PeerBeacon.h"
#include "platform/window/MainQueue.h"

using Manager = KelLiveMultipeerCoopManagerV1170;

namespace {

// CLOCK_MONOTONIC is shared by the processes of one machine, so times logged by two peers on the
// same computer can be subtracted from each other.
int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Each byte is XORed in and then multiplied, wrapping at 64 bits. The same bytes give the same
// number in every process, so a log can name a packet without storing it. An empty span returns
// the starting value.
uint64_t fnv1a(std::span<const uint8_t> bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// The atomic counts are raised from whichever thread sees the packet. The map, the kept log lines
// and the file need the mutex once threads run; main opens the file before that and closes it at
// the end.
struct Counters {
    std::atomic<int64_t> sentState{0}, sentVoice{0}, receivedState{0}, receivedVoice{0}, played{0};
    std::mutex mutex;
    std::map<std::string, int64_t> receivedStateFrom;
    std::vector<std::string> logLines;  // warnings and errors of the program's log, newest last
    std::ofstream log;

    // The caller must already hold the mutex, which is not recursive, so locking again in here
    // would hang. Without --log the stream is never opened and lines are dropped. Nothing is
    // flushed per line; the close in main writes out the rest.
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
// Plain integers are enough because the posted task wrapper in main sets and clears them on the
// main thread, around each task. Outside such a task the value is 0.
int64_t gCaptureNs = 0;      // main thread
uint64_t gReceivedHash = 0;  // main thread

// Forwards each call to the session it owns. Outgoing packets pass through sendToAll and are
// counted there; incoming ones never cross this interface, so wrap hooks the event callback
// instead.
class LoggingSession : public PeerSession {
public:
    explicit LoggingSession(std::unique_ptr<PeerSession> real) : real_(std::move(real)) {}
    uint16_t port() const override { return real_->port(); }
    bool invite(const FoundPeer& p, const std::string& room, std::chrono::milliseconds t) override {
        return real_->invite(p, room, t);
    }
    void answerInvitation(uint64_t id, bool accept) override { real_->answerInvitation(id, accept); }
    void dropPeer(const std::string& id) override { real_->dropPeer(id); }
    std::vector<PeerInfo> connectedPeers() const override { return real_->connectedPeers(); }
    size_t reservedPeerCount() const override { return real_->reservedPeerCount(); }
    size_t answeringPeerCount() const override { return real_->answeringPeerCount(); }
    bool sendToAll(std::span<const uint8_t> bytes) override {
        // Size alone tells the kinds apart: exactly 48 bytes counts as state, any other length as
        // voice. Counting comes before the send, so the numbers are attempts, including those for
        // which the real session returns false.
        if (bytes.size() == 48) {
            ++counters.sentState;
        } else {
            ++counters.sentVoice;
            // The lock ends with this branch, so it is not held while the real session sends.
            std::lock_guard<std::mutex> g(counters.mutex);
            // The capture time belongs to the task now running on the main thread. It is 0 when
            // the send was not caused by a task posted from inside the capture tap.
            counters.write("cap " + std::to_string(fnv1a(bytes)) + " " + std::to_string(gCaptureNs));
        }
        return real_->sendToAll(bytes);
    }
    void disconnect() override { real_->disconnect(); }

    // Static because the real session takes its events at construction, before a LoggingSession
    // exists to hold it. Only the received handler is replaced; the other events pass through as
    // they came.
    static PeerSessionEvents wrap(PeerSessionEvents events) {
        // The original handler is copied out first; the new lambda replaces it in the same field
        // and must still be able to call it.
        auto received = events.received;
        events.received = [received](const PeerInfo& from, std::vector<uint8_t> bytes) {
            if (bytes.size() == 48) {
                ++counters.receivedState;
                std::lock_guard<std::mutex> g(counters.mutex);
                ++counters.receivedStateFrom[from.displayName];
            } else {
                ++counters.receivedVoice;
                // Hashed here because the bytes are moved into the real handler just below and
                // cannot be read afterwards.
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

// Owns the SDL device and passes everything straight on except the capture tap, which it surrounds
// with a timestamp.
class LoggingDevice : public VoiceAudioDevice {
public:
    explicit LoggingDevice(double rate) : real_(rate) {}
    void setPlaybackSource(PlaybackSource source) override { real_.setPlaybackSource(std::move(source)); }
    InputFormat inputFormat() override { return real_.inputFormat(); }
    void installCaptureTap(InputFormat f, size_t frames, CaptureTap tap) override {
        real_.installCaptureTap(f, frames, [tap](std::span<const float> block) {
            // Stamped before the tap runs, so that any task the tap posts from this thread picks
            // up the time. Clearing it afterwards keeps later posts from this thread from
            // inheriting an old block's time.
            tCaptureNs = monotonicNs();
            tap(block);
            tCaptureNs = 0;
        });
    }
    void removeCaptureTap() override { real_.removeCaptureTap(); }
    bool start() override { return real_.start(); }
    void stop() override { real_.stop(); }

private:
    SdlVoiceAudioDevice real_;
};

// Reads the status file word by word until the VmRSS key, whose next word is the size in kB:
// "VmRSS: 5120 kB" gives 5120. Returns 0 if the file cannot be read or has no such key.
long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
    }
    return 0;
}

// Three bare numbers in braces become a JSON array, [x, y, z], not an object.
nlohmann::json vec(KelCoopVec3 v) { return {v.x, v.y, v.z}; }

// Runs as a main-queue command, so the manager is read on the same thread that drives it. The
// result is one JSON object that the driver reads as a single line.
nlohmann::json dump(const Manager& m, double wallSeconds) {
    nlohmann::json avatars = nlohmann::json::array();
    for (const auto& a : m.remoteAvatars()) {
        // A brace list whose items are all pairs starting with a string becomes a JSON object, so
        // each avatar is one object with these keys.
        avatars.push_back({{"id", a.id()}, {"callsign", a.callsign}, {"worldPos", vec(a.worldPos)}, {"yaw", a.yaw},
                           {"carryingConEdCore", a.carryingConEdCore}, {"inWarthogSeat", a.inWarthogSeat},
                           {"isIndoorsMercy", a.isIndoorsMercy}, {"voiceRMS", a.voiceRMS},
                           {"accentRGB", vec(a.accentRGB)}});
    }
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // User and system time of the whole process, all threads together. For example 1 s 500000 us
    // of user time and 0 s 250000 us of system time give 1.75.
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Needed for the per-sender map and the kept log lines. The getters below run with it held,
    // and the log sink takes the same mutex for warnings, so nothing called from here on may log
    // one.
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
            {"discovered", m.discoveredPeerCount()},
            {"logLines", counters.logLines},
            {"rssKb", residentKb()},
            {"cpuSeconds", cpu},
            {"wallSeconds", wallSeconds}};
}

// A peer that speaks the session protocol without the manager's rules: it advertises any room (or
// none), invites everyone it finds with any room code, accepts invitations only when it invites into
// the room it advertises, and sends raw bytes.
struct Rogue {
    std::unique_ptr<EnetPeerSession> session;
    std::unique_ptr<MulticastPeerDiscovery> discovery;

    // A room of "-" means advertise none. The session comes first because the advert has to carry
    // its port, and browsing comes last because each peer found leads to an invitation through
    // that session.
    Rogue(const std::string& advertRoom, const std::string& inviteRoom) {
        const PeerInfo self{"ffff0000ffff0000", "rogue"};
        PeerSessionEvents events;
        // Honest about its room (it invites into the room it advertises), it also accepts invitations.
        const bool honest = advertRoom != "-" && advertRoom == inviteRoom;
        events.invited = [this, honest](const PeerInvitation& inv) {
            // Answered from a queue task, not inside the callback. This constructor itself runs in
            // a main-queue task, so by the time the answer runs, session has been assigned. Only
            // the id is copied, since the invitation is a reference.
            MainQueue::shared().post([this, id = inv.id, honest] { session->answerInvitation(id, honest); });
        };
        session = std::make_unique<EnetPeerSession>(self, events);
        discovery = std::make_unique<MulticastPeerDiscovery>();
        PeerAdvert advert{Manager::serviceType, self.peerId, self.displayName, session->port(), {}};
        // Without a room the key is left out altogether; it is not sent as an empty string.
        if (advertRoom != "-") advert.info["room"] = advertRoom;
        discovery->startAdvertising(advert);
        discovery->startBrowsing(
            Manager::serviceType, self.peerId,
            [this, inviteRoom](const FoundPeer& peer) {
                // The peer and the room are copied into the task, because the reference handed to
                // the callback need not outlive it.
                MainQueue::shared().post([this, peer, inviteRoom] {
                    session->invite(peer, inviteRoom, std::chrono::seconds(10));
                });
            },
            [](const std::string&) {});
    }
    ~Rogue() {
        // Browsing stops first, so that no new peer asks for an invitation while the session is
        // being disconnected.
        discovery->stopBrowsing();
        session->disconnect();
    }
};

// Connections to every peer found that complete ENet's handshake and then never say hello.
struct Jammer {
    ENetHost* host = nullptr;
    std::unique_ptr<MulticastPeerDiscovery> discovery;
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0}, dropped{0};
    std::thread thread;
    std::mutex mutex;
    // Filled by the discovery callback and read by the thread, both under the mutex. Entries are
    // only appended, which lets the thread keep its place with a plain index.
    std::vector<FoundPeer> targets;

    explicit Jammer(int count) {
        enet_initialize();
        // The null address makes a host that only dials out. The peer slots allow four targets at
        // the full count: jam 50 gives 200 slots. Two channels, and 0 for no bandwidth limit.
        host = enet_host_create(nullptr, size_t(count) * 4, 2, 0, 0);
        discovery = std::make_unique<MulticastPeerDiscovery>();
        discovery->startBrowsing(Manager::serviceType, "eeee", [this](const FoundPeer& p) {
            std::lock_guard<std::mutex> g(mutex);
            targets.push_back(p);
        }, [](const std::string&) {});
        // Started last, once the host and the discovery exist. From here until the join only this
        // thread touches the ENet host, which is not made for use from several threads at once.
        thread = std::thread([this, count] {
            // Never goes back, so each target found is dialled once, with count connections, and
            // targets found later are picked up on the next pass.
            size_t dialled = 0;
            while (!stop) {
                {
                    std::lock_guard<std::mutex> g(mutex);
                    for (; dialled < targets.size(); ++dialled) {
                        ENetAddress a;
                        enet_address_set_host_ip(&a, targets[dialled].host.c_str());
                        a.port = targets[dialled].sessionPort;
                        // This only queues the attempts; the handshakes are carried out by
                        // enet_host_service below.
                        for (int i = 0; i < count; ++i) enet_host_connect(host, &a, 2, 0x4B53504Eu);
                    }
                }
                ENetEvent ev;
                // Waits up to 10 ms for an event and keeps going while events arrive. When none
                // comes, the outer loop looks again at the stop flag and at new targets.
                while (enet_host_service(host, &ev, 10) > 0) {
                    if (ev.type == ENET_EVENT_TYPE_CONNECT) ++connected;
                    if (ev.type == ENET_EVENT_TYPE_DISCONNECT) ++dropped;
                    // ENet hands a received packet over to the caller, who must free it.
                    if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
                }
            }
        });
    }
    ~Jammer() {
        // The thread must have ended before the host it uses is destroyed. The discovery may still
        // add targets until it is stopped, and the members it writes to exist until after this
        // body.
        stop = true;
        thread.join();
        discovery->stopBrowsing();
        enet_host_destroy(host);
    }
};

// Sends `count` adverts of fresh peer ids claiming `room`, from `fromAddress`, as fast as it can.
int sendFakeBeacons(int count, const std::string& room, const std::string& fromAddress) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    // The port stays 0, so the system picks one; binding to the given address, which must be one
    // of this machine's, sets the sender the adverts appear to come from.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, fromAddress.c_str(), &from.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    // Port and group come from a default Config, the same one a default-constructed discovery
    // starts from.
    group.sin_port = htons(MulticastPeerDiscovery::Config{}.port);
    inet_pton(AF_INET, MulticastPeerDiscovery::Config{}.group.c_str(), &group.sin_addr);
    // The fixed seed gives the same ids in the same order on every run.
    std::mt19937_64 random(42);
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        // Sixteen hex digits, padded with zeros, and the terminating null.
        char id[17];
        std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(random()));
        // The advertised port runs from 1000 to 60999 and then starts over, so it fits 16 bits: i
        // = 59999 gives 60999, i = 60000 gives 1000 again.
        const auto bytes = PeerBeacon::encode(
            {Manager::serviceType, id, "fake", uint16_t(1000 + i % 60000), {{"room", room}}});
        // Counts datagrams the system accepted for sending, which says nothing about whether a
        // peer received them.
        if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group) > 0) ++sent;
    }
    ::close(fd);
    return sent;
}

// Two digits make one byte, and an odd digit at the end is ignored: "0aff1" gives 0x0a and 0xff.
// The text must be hex, as stoul throws on a pair such as "zz".
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = "coop-peer";
    double rate = 16000;
    // Options come in pairs. An option at the end without its value is ignored, and an unknown one
    // is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--name")) name = argv[i + 1];
        if (!std::strcmp(argv[i], "--rate")) rate = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--log")) counters.log.open(argv[i + 1]);
    }
    // The log still goes to stderr; its warnings are also kept for dump.
    Log::setSink([](Log::Level level, std::string_view component, std::string_view message) {
        // The views need not end in a null, so their lengths are passed along with the pointers.
        std::fprintf(stderr, "%s [%.*s] %.*s\n", std::string(Log::levelName(level)).c_str(), int(component.size()),
                     component.data(), int(message.size()), message.data());
        // Lower levels are the more severe ones, so this keeps warnings and anything worse. The
        // oldest line goes once 200 are held.
        if (level > Log::Level::warning) return;
        std::lock_guard<std::mutex> g(counters.mutex);
        if (counters.logLines.size() >= 200) counters.logLines.erase(counters.logLines.begin());
        counters.logLines.emplace_back(message);
    });
    Manager::Platform platform = Manager::defaultPlatform();
    platform.computerName = name;
    platform.voiceDevice = std::make_shared<LoggingDevice>(rate);
    // The captures copy the thread-locals at the moment of posting, on the posting thread, since
    // the main thread has its own copies and could not read them later. They are then published
    // around the task and cleared after it.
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
        // Events are wrapped on their way into the real session, and the finished session is
        // wrapped for its calls, so both directions are seen.
        return std::make_unique<LoggingSession>(
            std::make_unique<EnetPeerSession>(self, LoggingSession::wrap(std::move(events))));
    };
    auto manager = Manager::create(platform);
    // Logged where the sound leaves the mixer, on the playback thread.
    manager->setOnVoiceHeard([](uint64_t hash) {
        ++counters.played;
        std::lock_guard<std::mutex> g(counters.mutex);
        counters.write("play " + std::to_string(hash) + " " + std::to_string(monotonicNs()));
    });
    // Taken once the manager exists. It is the start of wallSeconds in dump and of the five-minute
    // limit.
    const auto started = std::chrono::steady_clock::now();

    std::unique_ptr<Rogue> rogue;
    std::unique_ptr<Jammer> jammer;
    std::atomic<bool> quit{false};
    // The loop sleeps until a task is posted, as the window's loop does.
    std::mutex wakeMutex;
    std::condition_variable wakeUp;
    // Taking the mutex keeps the notification from falling between the loop's check for pending
    // tasks and its going to sleep.
    MainQueue::shared().setWakeHandler([&] {
        std::lock_guard<std::mutex> g(wakeMutex);
        wakeUp.notify_all();
    });
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Each line becomes a task, so commands run in order on the main thread, where the
            // manager is used. The line is copied because the next getline overwrites it. An
            // unknown command matches no branch and does nothing.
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
                    // Any word other than "on", or none, turns the microphone off.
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
                    // Frames of a host game: one call per frame, the queue drained once a frame.
                    while (std::chrono::steady_clock::now() < end) {
                        m.broadcastLocalState({x, y, z}, 0.0f, false, false, -1);
                        // Advances by the fixed period, not from the current time, so small delays
                        // do not add up. At 100 Hz the steps are 10 ms; after a late frame the
                        // next sleeps are shorter or return at once until the pace is regained.
                        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                        std::this_thread::sleep_until(next);
                        // The main loop cannot drain while this command is running inside it, so
                        // the stream has to. Commands read meanwhile can run from here, and a quit
                        // among them takes effect only after the stream's time is up.
                        MainQueue::shared().drain();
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
                } else if (cmd == "rogue-flood") {
                    int count = 0, samples = 0;
                    in >> count >> samples;
                    // Encoded once and sent repeatedly. The sample count is raised to at least 1,
                    // so 0 or a negative number still gives a packet.
                    const auto packet = KelIMAADPCMVoiceCodecV1170::encodeFloat32Packet(
                        std::vector<float>(size_t(std::max(samples, 1)), 0.5f), 16000);
                    // Without a rogue the loop ends at once and "flooded" is still printed. With
                    // one, the pause makes 1000 packets take at least a second, during which the
                    // main queue is not drained.
                    for (int i = 0; rogue && i < count; ++i) {
                        rogue->session->sendToAll(packet);
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    std::cout << "flooded" << std::endl;
                } else if (cmd == "jam") {
                    int count = 0;
                    in >> count;
                    jammer = std::make_unique<Jammer>(count);
                } else if (cmd == "jam-dump") {
                    const int c = jammer ? jammer->connected.load() : 0, d = jammer ? jammer->dropped.load() : 0;
                    std::cout << nlohmann::json{{"jamConnected", c}, {"jamDropped", d}}.dump() << std::endl;
                } else if (cmd == "beacons") {
                    int count = 0;
                    std::string room, from;
                    in >> count >> room >> from;
                    const int sent = sendFakeBeacons(count, room, from);
                    std::cout << nlohmann::json{{"beaconsSent", sent}}.dump() << std::endl;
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
        // End of input acts as quit. It is posted behind the last line read, so earlier commands
        // still run first.
        MainQueue::shared().post([&] { quit = true; });
    });
    // Comes before any answer, because commands run only in the loop below, on this thread. The
    // endl flushes it; a driver reading through a pipe would otherwise wait for a full buffer.
    std::cout << "ready" << std::endl;
    // Bounded: a peer whose driver has gone lives at most five minutes.
    const auto deadline = started + std::chrono::minutes(5);
    while (!quit && std::chrono::steady_clock::now() < deadline) {
        MainQueue::shared().drain();
        std::unique_lock<std::mutex> lock(wakeMutex);
        // The timeout makes the loop look at the deadline at least every 100 ms even when nothing
        // is posted.
        wakeUp.wait_for(lock, std::chrono::milliseconds(100), [] { return MainQueue::shared().pending() > 0; });
    }
    // The extra peers go first, then the lobby is closed, and the last drain runs tasks that
    // closing left in the queue.
    jammer.reset();
    rogue.reset();
    manager->stopCoopLobby();
    MainQueue::shared().drain();
    // Closed by hand because _Exit runs no destructors and flushes no streams; buffered timing
    // lines would be lost. The flush of stdout is there for the same reason.
    counters.log.close();
    std::fflush(stdout);
    // The reader may still be blocked on stdin.
    std::_Exit(0);
}
