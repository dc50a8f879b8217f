/*
 * Keeps the state the window draws and turns taps and launch monitor packets into simulated shots.
 * Server and engine callbacks do not touch that state directly: they post to the main queue, and
 * the posted job runs only if the model still exists. Real and virtual shots then share one path,
 * which checks the packet, simulates the flight over the current terrain, hands the trajectory to
 * the engine and updates the active player. Objects are made through create(), since the callbacks
 * need a model that a shared pointer already owns. Shutdown joins the threads before it stops the
 * server.
 */
#include "DuneloftPro/shell/FairwayViewModel.h"

#include <cmath>
#include <cstdio>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/course/KSCoursePackageLoader.h"
#include "DuneloftPro/course/VisionSwingLabEngine.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "KestruneLaunchMonitorIO/OpenConnectTCPServer.h"
#include "KestruneLaunchMonitorIO/TourBallFlightPhysics.h"
#include "platform/core/Log.h"
#include "platform/window/MainQueue.h"

namespace {

// One unit in the last place below single-precision pi: the aim conversion's constant.
constexpr float kAimPi = 3.1415925f;

// Both players start at the origin with no strokes and 368 yards to the pin; the distance is next
// worked out when a shot is processed.
std::vector<GaragePlayerState> defaultPlayers() {
    return {GaragePlayerState{1, "Player 1", 0, 368.0, {0, 0, 0}}, GaragePlayerState{2, "Player 2", 0, 368.0, {0, 0, 0}}};
}

std::string listeningText(uint16_t port) { return "Listening TCP :" + std::to_string(port) + " (Open Connect v1)"; }

}  // namespace

// Any code not listed, not just PT, comes out as the putter.
std::string FairwayViewModel::clubDisplayName(const std::string& code) {
    if (code == "DR") return "Driver";
    if (code == "7I") return "7-Iron";
    if (code == "PW") return "Pitching Wedge";
    return "Putter";
}

// Works in single precision throughout and keeps the sign: 25 degrees gives about 0.4363.
float FairwayViewModel::aimRadians(float degrees) { return degrees * kAimPi / 180.0f; }

// Only constructs the server; it neither starts it nor sets its callbacks, because
// weak_from_this() yields nothing until a shared pointer owns the object. A null queue means the
// shared main queue.
FairwayViewModel::FairwayViewModel(std::shared_ptr<FairwayRenderEngine> engine_, uint16_t port, MainQueue* queue)
    : engine(std::move(engine_)),
      openConnectServer(std::make_shared<OpenConnectTCPServer>(port)),
      swingReport(VisionSwingLabEngine::tourBenchmarkReport("Tour Swing Baseline")),
      players(defaultPlayers()),
      queue_(queue ? queue : &MainQueue::shared()) {
    // The built-in holes come first and the bundled ones follow, so the fallback in activeCourse()
    // is the first built-in hole if there is one.
    courses = FairwayCourseTerrain::championshipCatalog();
    for (auto& hole : KSCoursePackageLoader::loadBundled18HoleChampionshipCatalog()) courses.push_back(std::move(hole));
}

std::shared_ptr<FairwayViewModel> FairwayViewModel::create(std::shared_ptr<FairwayRenderEngine> engine, bool startTCP,
                                                           uint16_t port, MainQueue* queue) {
    std::shared_ptr<FairwayViewModel> vm(new FairwayViewModel(std::move(engine), port, queue));
    // The model owns the engine and the engine owns this callback, so a shared pointer here would
    // form a cycle and neither would be freed.
    std::weak_ptr<FairwayViewModel> weak = vm;
    MainQueue* q = vm->queue_;
    vm->engine->onFPSUpdate = [weak, q](double fps) {
        q->post([weak, fps] {
            if (auto self = weak.lock()) self->liveFPS = fps;
        });
    };
    // Wired before the start, so that a status sent during start-up is not lost.
    vm->wireCallbacks(vm->openConnectServer);
    if (startTCP) vm->toggleOpenConnectServer(true);
    return vm;
}

FairwayViewModel::~FairwayViewModel() { shutdown(); }

// Work still queued when the model is destroyed is dropped silently, so nothing that must happen
// may depend on it.
void FairwayViewModel::postToMain(std::function<void(FairwayViewModel&)> work) {
    std::weak_ptr<FairwayViewModel> weak = weak_from_this();
    queue_->post([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// Serves the first server and its fallback alike. Each callback carries the queue pointer itself,
// so it can post without touching the model from the server's thread.
void FairwayViewModel::wireCallbacks(const std::shared_ptr<OpenConnectTCPServer>& server) {
    std::weak_ptr<FairwayViewModel> weak = weak_from_this();
    MainQueue* q = queue_;
    server->setOnStatusChanged([weak, q](const std::string& text) {
        q->post([weak, text] {
            if (auto self = weak.lock()) {
                self->openConnectStatus = text;
                // The listener may have failed or stopped since: the switch shows what is true.
                self->openConnectActive = self->openConnectServer && self->openConnectServer->isListening();
            }
        });
    });
    server->setOnMessageRefused([weak, q](const std::string& reason, const std::optional<std::string>& deviceID,
                                          std::size_t count) {
        // The count includes the message described, so 3 adds "and 2 more" and 1 adds nothing.
        std::string text = "Open Connect message refused: " + reason;
        if (deviceID) text += " (" + *deviceID + ")";
        if (count > 1) text += " and " + std::to_string(count - 1) + " more";
        q->post([weak, text] {
            if (auto self = weak.lock()) self->statusBanner = text;
        });
    });
    server->setOnShotReceived([weak, q](const OpenConnectShotPacket& packet) {
        // The job takes its own copy of the packet, because the reference need not outlive the
        // callback.
        q->post([weak, packet] {
            if (auto self = weak.lock()) self->processLaunchMonitorPacket(packet);
        });
    });
}

// Falls back to the first hole when the selected id matches none, so the list must not be empty.
// The reference holds only until courses is changed.
const ChampionshipCourseBlueprint& FairwayViewModel::activeCourse() const {
    for (const auto& c : courses) {
        if (c.id == selectedCourseID) return c;
    }
    return courses.front();
}

void FairwayViewModel::toggleOpenConnectServer(bool enable) {
    if (!enable) {
        openConnectServer->stop();
        openConnectActive = false;
        openConnectStatus = "Launch Monitor Server Paused";
        return;
    }
    // Must run after openConnectServer points at the server just started, since it asks that
    // member whether it is listening.
    auto started = [this](uint16_t port) {
        openConnectPort = port;
        // A bind that failed (port taken, no privilege) returns too: only a real listener is shown
        // as listening; the server's own failure text follows through the status callback.
        openConnectActive = openConnectServer->isListening();
        if (openConnectActive) openConnectStatus = listeningText(port);
    };
    try {
        started(openConnectServer->start());
        return;
    } catch (const std::exception& e) {
        // The first server could not even open a socket: try once more on any free port.
        Log::warning("FairwayViewModel", "the Open Connect listener on port " + std::to_string(openConnectPort) +
                                             " could not start (" + e.what() + "); trying a free port");
    }
    // Port 0 lets the system pick a free port, and start() returns the one it got. The new server
    // has fresh callbacks and no club, so both are set before it starts.
    auto fallback = std::make_shared<OpenConnectTCPServer>(0);
    wireCallbacks(fallback);
    fallback->setActiveClubCode(openConnectServer->activeClubCode());
    try {
        uint16_t port = fallback->start();
        // The member is replaced only once start() has returned; if it throws, the earlier server
        // object stays in place.
        openConnectServer = fallback;
        started(port);
    } catch (const std::exception& e) {
        Log::error("FairwayViewModel", std::string("no Open Connect listener could start: ") + e.what());
    }
}

// Copies the settings that the engine and server keep for themselves. Call it after changing one
// of them, or they go on using the old value.
void FairwayViewModel::syncEngineSettings() {
    engine->cameraPreset = cameraPreset;
    engine->showGreenSlopeHeatmap = showGreenSlopeHeatmap;
    engine->aimYawRad = aimRadians(aimDegrees);
    openConnectServer->setActiveClubCode(selectedClub);
}

void FairwayViewModel::processLaunchMonitorPacket(const OpenConnectShotPacket& packet) {
    // Launch figures no real shot can have are refused before anything of the state of play changes.
    if (auto problem = TourBallFlightPhysics::launchProblem(packet)) {
        statusBanner = *problem;
        return;
    }
    std::shared_ptr<FairwayCourseTerrain> terrain = engine->currentTerrain();
    // The index is not checked here, so activePlayerIndex must always name an existing player.
    GaragePlayerState& player = players[static_cast<size_t>(activePlayerIndex)];
    const std::array<float, 3> origin = player.currentPositionMeters;
    // Miles per hour to metres per second, then split along fixed x and z shares: 10 mph is 4.4704
    // m/s, giving about 2.01 and 1.12.
    const double w = windMPH * 0.44704;
    const std::array<double, 3> wind{w * 0.45, 0.0, w * 0.25};
    const std::string clubName = clubDisplayName(selectedClub);
    const float aim = aimRadians(aimDegrees);
    // A reference into the terrain, kept valid by the shared pointer above even if the engine
    // changes terrain meanwhile.
    const ChampionshipCourseBlueprint& hole = terrain->blueprint();
    const float pinX = hole.greenCenterX, pinZ = hole.greenCenterZ;
    // The pin's height is taken from the ground at the green's centre, so it follows the terrain's
    // current surface.
    const std::array<float, 3> pin{pinX, terrain->query(pinX, pinZ).height, pinZ};

    auto ground = [&terrain](float x, float z) { return terrain->query(x, z); };
    TourShotSimulationResult result = TourBallFlightPhysics::simulateShot(packet, clubName, origin, aim, wind, altitudeFeet,
                                                                          stimpSpeed, pin, ground);
    lastPacket = packet;
    lastShot = result;

    std::vector<std::array<float, 3>> points = result.trajectoryPointsMeters;
    engine->setShotTrajectory(points, true);

    // Without a trajectory no stroke is counted and the player stays put.
    if (!points.empty()) {
        const std::array<float, 3>& end = points.back();
        player.strokes += 1;
        // A ball in the water costs the stroke but leaves the player where the shot was hit.
        if (result.landingLie != GolfSurfaceLie::water) player.currentPositionMeters = end;
        if (result.holedOut) {
            player.distanceToPinYards = 0.0;
        } else {
            const float dx = end[0] - pin[0];
            const float dz = end[2] - pin[2];
            // Measured on the ground plane, leaving height out, and rounded to a tenth: 30 m by 40
            // m is 50 m, or 54.7 yards.
            player.distanceToPinYards = std::round(std::hypot(static_cast<double>(dx), static_cast<double>(dz)) * 1.09361 * 10.0) / 10.0;
        }
    }
    char banner[256];
    // Bounded by the buffer, so an overlong text is cut rather than written past the end.
    std::snprintf(banner, sizeof banner, "%s \xC2\xB7 %.1f yd carry / %.1f yd total (%s)", clubName.c_str(), result.carryYards,
                  result.totalYards, std::string(result.landingLie.rawValue()).c_str());
    statusBanner = banner;
}

// A club passed in becomes the selected one and stays so after the shot. The sample packet then
// goes through the same checks as a real one.
void FairwayViewModel::hitVirtualTourShot(std::optional<std::string> club) {
    std::string c = club ? *club : selectedClub;
    selectedClub = c;
    shotCounter += 1;
    processLaunchMonitorPacket(TourBallFlightPhysics::samplePacket(c, shotCounter));
}

void FairwayViewModel::shutdown() {
    // All exports are asked to stop before the first join, so they wind down side by side instead
    // of one after another.
    for (auto& stop : exportStops_) stop.request_stop();
    for (auto& t : exportThreads_) {
        if (t.joinable()) t.join();
    }
    exportThreads_.clear();
    exportStops_.clear();
    // These threads get no stop request, so this waits until their work is done. Destroying a
    // thread that is still joinable would end the program.
    for (auto& w : workThreads_) {
        if (w.thread.joinable()) w.thread.join();
    }
    workThreads_.clear();
    if (openConnectServer) openConnectServer->stop();
}

// Sweeps out finished threads before adding one, so the list does not grow with each job. Work
// must not let an exception escape, as that would end the program.
void FairwayViewModel::startWork(std::function<void()> work) {
    for (auto it = workThreads_.begin(); it != workThreads_.end();) {
        if (it->finished->load()) {
            // The flag is set as the thread's last step, so this join hardly waits.
            it->thread.join();
            it = workThreads_.erase(it);
        } else {
            ++it;
        }
    }
    // Shared by the thread and its list entry, so it stays valid when the vector moves its
    // entries.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workThreads_.push_back({std::thread([work = std::move(work), finished] {
                                work();
                                finished->store(true);
                            }),
                            finished});
}
