#pragma once
// The golf application's single state object. It owns the renderer and the launch-monitor server,
// holds everything the window shows or edits (plain fields, read by the panels every frame), and
// carries out every user action. Main thread only; server and renderer callbacks hold it weakly and
// post their work to the main queue.
#include <cstdint>
#include <filesystem>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "DuneloftPro/course/ChampionshipCourseBlueprint.h"
#include "DuneloftPro/course/LiDARHeightGrid.h"
#include "DuneloftPro/course/SwingBiomechanicsReport.h"
#include "DuneloftPro/renderer/GolfCameraPreset.h"
#include "DuneloftPro/shell/GaragePlayerState.h"
#include "KestruneLaunchMonitorIO/OpenConnectShotPacket.h"
#include "KestruneLaunchMonitorIO/TourShotSimulationResult.h"

class FairwayRenderEngine;
class OpenConnectTCPServer;
class FileChooser;
class MainQueue;

class FairwayViewModel : public std::enable_shared_from_this<FairwayViewModel> {
public:
    // Creates the view model over the renderer; with startTCP the launch-monitor server starts on
    // `port` (921 in the application; tests pass 0). Blocks up to 2 s while the listener starts.
    static std::shared_ptr<FairwayViewModel> create(std::shared_ptr<FairwayRenderEngine> engine, bool startTCP,
                                                    uint16_t port = 921, MainQueue* queue = nullptr);
    ~FairwayViewModel();

    // ---- state read by the window ----
    const std::shared_ptr<FairwayRenderEngine> engine;
    std::shared_ptr<OpenConnectTCPServer> openConnectServer;
    std::vector<ChampionshipCourseBlueprint> courses;
    std::string selectedCourseID = "pebble-cliff-7";
    std::optional<OpenConnectShotPacket> lastPacket;
    GolfCameraPreset cameraPreset = GolfCameraPreset::teeBroadcast;
    bool showGreenSlopeHeatmap = false;
    bool openConnectActive = false;
    uint16_t openConnectPort = 921;
    std::string openConnectStatus = "Ready for Open Connect v1";
    std::string selectedClub = "DR";
    float aimDegrees = 0.0f;
    double windMPH = 8.5;
    double altitudeFeet = 250.0;
    double stimpSpeed = 11.5;
    float elevationExaggeration = 1.0f;
    std::optional<std::string> activeLiDARName;
    std::optional<TourShotSimulationResult> lastShot;
    SwingBiomechanicsReport swingReport;
    std::vector<GaragePlayerState> players;
    int activePlayerIndex = 0;
    double liveFPS = 120.0;
    std::optional<std::string> statusBanner;
    bool isExportingVideo = false;
    // True while a swing photo is decoded and analysed on its own thread.
    bool isAnalyzingSwing = false;
    // True while a grid is imported on its own thread; lidarImportProgress() tells how far.
    bool isImportingLiDAR = false;
    int64_t shotCounter = 0;

    // The hole whose id is selectedCourseID, else the first hole.
    const ChampionshipCourseBlueprint& activeCourse() const;

    // ---- the shot pipeline and settings ----
    void processLaunchMonitorPacket(const OpenConnectShotPacket& packet);
    void hitVirtualTourShot(std::optional<std::string> club = std::nullopt);
    void toggleOpenConnectServer(bool enable);
    void syncEngineSettings();

    // ---- hole changes, imports and exports ----
    // A hole that came from a grid import is selected with its grid when no grid is given.
    void selectCourse(const ChampionshipCourseBlueprint& course, const std::optional<LiDARHeightGrid>& lidar);
    void selectCourse(const ChampionshipCourseBlueprint& course, std::shared_ptr<const LiDARHeightGrid> lidar);
    // The running grid import's progress, 0..1 (written by the import's thread).
    float lidarImportProgress() const { return importProgress_->load(); }
    void stepHole(int delta);
    void importLiDARCourse(const std::filesystem::path& path);
    void exportCourseBlueprint(const std::filesystem::path& path);
    void analyzeSwingPhoto(const std::filesystem::path& path);
    void exportDeterministicReplay(const std::filesystem::path& path);
    void exportShotTracerVideo(const std::filesystem::path& path);
    // The same operations behind their open or save panels.
    void importLiDARDEMPanel();
    void exportCourseBlueprintPanel();
    void analyzeSwingPhotoPanel();
    void exportDeterministicReplayPanel();
    void exportShotTracerVideoPanel();

    // The panel provider; the window installs the desktop's, tests a scripted one.
    void setFileChooser(std::shared_ptr<FileChooser> chooser) { fileChooser_ = std::move(chooser); }
    FileChooser* fileChooser() const { return fileChooser_.get(); }

    // Stops the server and a running video export (which then leaves no partial file) and joins its
    // thread. Called once on quit, before the GL context goes.
    void shutdown();

    // Club display name for a club code ("DR" -> "Driver", any unknown code -> "Putter").
    static std::string clubDisplayName(const std::string& code);
    // Aim in radians from degrees, in single precision with the window's pi constant.
    static float aimRadians(float degrees);

private:
    FairwayViewModel(std::shared_ptr<FairwayRenderEngine> engine, uint16_t port, MainQueue* queue);
    void wireCallbacks(const std::shared_ptr<OpenConnectTCPServer>& server);
    void postToMain(std::function<void(FairwayViewModel&)> work);

    MainQueue* queue_;
    std::shared_ptr<FileChooser> fileChooser_;
    // Every export started, with its stop source; the newest one's end clears isExportingVideo.
    std::vector<std::thread> exportThreads_;
    std::vector<std::stop_source> exportStops_;
    uint64_t exportGeneration_ = 0;
    // Grid imports and photo analyses: one thread each; finished ones are joined when the next
    // starts, the rest on shutdown.
    struct WorkThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<WorkThread> workThreads_;
    void startWork(std::function<void()> work);
    std::shared_ptr<std::atomic<float>> importProgress_ = std::make_shared<std::atomic<float>>(0.0f);
    // The grid of every imported hole, by hole id, shared with the terrain that draws it.
    std::map<std::string, std::shared_ptr<const LiDARHeightGrid>> importedGrids_;
    void finishLiDARImport(std::shared_ptr<const LiDARHeightGrid> grid);
};
