// Hole changes, grid import, and the exports and swing analysis behind their panels.
#include <charconv>
#include <cstdio>

#include "DuneloftPro/course/FairwayCourseTerrain.h"
#include "DuneloftPro/course/LiDARCourseImporter.h"
#include "DuneloftPro/course/ShotReplayTheatre.h"
#include "DuneloftPro/course/VisionSwingLabEngine.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "DuneloftPro/renderer/FairwayShotTracerVideo.h"
#include "DuneloftPro/shell/FairwayViewModel.h"
#include "platform/core/AtomicFile.h"
#include "platform/dialogs/FileChooser.h"
#include "platform/image/ImageDecoder.h"
#include "platform/window/MainQueue.h"

namespace {

// The symbols are spelt as UTF-8 bytes, so the banner text does not depend on the encoding the
// compiler assumes for this source.
const std::string kMiddleDot = "\xC2\xB7";
const std::string kTimes = "\xC3\x97";

FileType jsonType() { return {"JSON", {"json"}}; }

// The shortest decimal text that reads back as the same double.
std::string shortest(double v) {
    // A double's shortest form takes at most 24 characters, so the buffer cannot overflow and the
    // error code needs no check. to_chars writes no terminating zero, which is why the string ends
    // at res.ptr; 42.5 gives "42.5" and 45.0 gives "45".
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

}  // namespace

// Copies the caller's grid into shared ownership. An absent grid becomes a null pointer, which the
// overload below takes as the request to look for a kept one.
void FairwayViewModel::selectCourse(const ChampionshipCourseBlueprint& course, const std::optional<LiDARHeightGrid>& lidar) {
    selectCourse(course, lidar ? std::make_shared<const LiDARHeightGrid>(*lidar) : nullptr);
}

// Makes the hole current in one go: its default wind and green speed replace whatever was set, a
// new terrain goes to the renderer, and the round restarts on the tee. Aim, altitude and club are
// left as they are.
void FairwayViewModel::selectCourse(const ChampionshipCourseBlueprint& course, std::shared_ptr<const LiDARHeightGrid> lidar) {
    const ChampionshipCourseBlueprint hole = course;  // the argument may live in `courses`
    // An imported hole keeps its grid with its list entry, so stepping back to it shows it again.
    if (!lidar) {
        if (auto kept = importedGrids_.find(hole.id); kept != importedGrids_.end()) lidar = kept->second;
    }
    selectedCourseID = hole.id;
    windMPH = hole.defaultWindMPH;
    stimpSpeed = hole.defaultStimp;
    // Must be read before the terrain is built, because the grid pointer is moved into it and is
    // empty afterwards.
    activeLiDARName = lidar ? std::optional<std::string>(lidar->sourceName) : std::nullopt;
    auto terrain = std::make_shared<FairwayCourseTerrain>(hole, std::move(lidar));
    // A new terrain knows nothing of the window's elevation setting, so it is given here, before
    // the renderer receives the terrain.
    terrain->setElevationScale(elevationExaggeration);
    engine->setTerrain(terrain);
    // The tee is the world origin; the ball's height there comes from the terrain just built, so
    // players stand on the new ground and not at the old hole's height.
    const float teeHeight = terrain->query(0.0f, 0.0f).height;
    for (GaragePlayerState& p : players) {
        p.strokes = 0;
        p.distanceToPinYards = static_cast<double>(hole.yardage);
        p.currentPositionMeters = {0.0f, teeHeight, 0.0f};
    }
    activePlayerIndex = 0;
    // The old shot belongs to the previous hole. Clearing it also makes the replay export refuse
    // until another shot is struck, so a replay cannot pair this hole with that shot.
    lastShot.reset();
    statusBanner = "Loaded " + hole.name + " (Par " + std::to_string(hole.par) + " " + kMiddleDot + " " +
                   std::to_string(hole.yardage) + " yds)";
}

// Steps through the list with wrap-around. When the list is empty or holds no hole with the
// selected id, nothing changes, and the modulo below is never reached with n = 0.
void FairwayViewModel::stepHole(int delta) {
    const long n = static_cast<long>(courses.size());
    for (long i = 0; i < n; ++i) {
        if (courses[static_cast<size_t>(i)].id == selectedCourseID) {
            // In C++ the remainder keeps the sign of the dividend, hence the added n. With 3
            // holes, i = 0 and delta = -1: -1 % 3 is -1, plus 3 is 2, so the last hole follows.
            // Steps larger than the list work too.
            long next = ((i + delta) % n + n) % n;
            selectCourse(courses[static_cast<size_t>(next)], std::nullopt);
            return;
        }
    }
}

// Runs in three stages: flags are set on the main thread, the file is parsed on a work thread, and
// the result is posted back for finishLiDARImport. The work thread itself touches no member of the
// view model.
void FairwayViewModel::importLiDARCourse(const std::filesystem::path& path) {
    if (isImportingLiDAR) return;  // the panel's button is disabled meanwhile
    isImportingLiDAR = true;
    // The callback below only ever raises this value, so without the reset a second import would
    // start with the bar where the first one left it.
    importProgress_->store(0.0f);
    std::weak_ptr<FairwayViewModel> weak = weak_from_this();
    MainQueue* q = queue_;
    // The thread shares ownership of the counter, so reports stay valid even if the view model is
    // gone.
    std::shared_ptr<std::atomic<float>> progress = importProgress_;
    // A tile can be a gigabyte of text: it is read and parsed off the main thread.
    startWork([path, weak, q, progress] {
        std::shared_ptr<const LiDARHeightGrid> grid;
        std::string error;
        // An exception leaving a thread's function ends the program, so failures are turned into
        // text here. The grid then stays null, which is how the posted task recognises a failure.
        try {
            grid = std::make_shared<const LiDARHeightGrid>(LiDARCourseImporter::importASCIIGrid(path, [progress](float f) {
                // Helper threads report out of order; the bar only moves forward.
                float seen = progress->load();
                // A failed exchange reloads seen, so the comparison is made afresh. With the bar
                // at 0.6, a report of 0.5 is ignored; a report of 0.7 is stored unless another
                // thread has put 0.8 there meanwhile, which ends the loop.
                while (f > seen && !progress->compare_exchange_weak(seen, f)) {
                }
            }));
        } catch (const std::exception& e) {
            error = e.what();
        }
        q->post([weak, grid, error] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before the outcome is looked at, so a failed import also allows the next
            // one.
            self->isImportingLiDAR = false;
            if (grid) {
                self->finishLiDARImport(grid);
            } else {
                self->statusBanner = "LiDAR import failed: " + error;
            }
        });
    });
}

// Turns a parsed grid into a playable hole. The id, name and location text come from the grid; the
// layout and playing defaults are the same fixed values for every import.
void FairwayViewModel::finishLiDARImport(std::shared_ptr<const LiDARHeightGrid> shared) {
    const LiDARHeightGrid& grid = *shared;
    const std::string s = grid.sourceName;
    const std::string size = std::to_string(grid.cols) + kTimes + std::to_string(grid.rows);
    ChampionshipCourseBlueprint hole;
    hole.id = "lidar-" + s;
    hole.name = s + " (LiDAR)";
    hole.location = "Imported " + size + " DEM";
    hole.par = 4;
    // Agrees with the length in metres below: 388 yards x 0.9144 is about 354.8 m. Change the two
    // together.
    hole.yardage = 388;
    hole.theme = CourseTheme::coastalCliff;
    hole.holeLengthMeters = 355.0f;
    hole.fairwayWidthMeters = 38.0f;
    hole.doglegCurveMeters = -12.0f;
    hole.oceanRightEdgeX = std::nullopt;
    hole.greenCenterX = -8.0f;
    hole.greenCenterZ = -348.0f;
    hole.greenRadiusMeters = 16.5f;
    hole.bunkers = {CourseBunkerSpec{16.0f, -245.0f, 7.5f, 10.0f}, CourseBunkerSpec{-22.0f, -340.0f, 7.0f, 8.0f}};
    hole.defaultWindMPH = 7.0;
    hole.defaultStimp = 11.5;
    bool known = false;
    // The id derives from the source name, so importing the same name again adds no second entry;
    // the existing one stays in its place and only its grid is replaced.
    for (const auto& c : courses) known = known || c.id == hole.id;
    if (!known) courses.insert(courses.begin(), hole);
    // The map keeps its own reference, so the grid outlives the move on the next line and later
    // hole steps can find it.
    importedGrids_[hole.id] = shared;
    selectCourse(hole, std::move(shared));
    // Set last, because selectCourse writes its own "Loaded" banner, which would otherwise replace
    // this one.
    statusBanner = "Imported LiDAR DEM: " + s + " (" + size + " grid)";
}

// The whole text is built before the path is touched, so a failure while building it writes
// nothing. Both failures end in the banner and never reach the caller.
void FairwayViewModel::exportCourseBlueprint(const std::filesystem::path& path) {
    std::string text;
    try {
        text = activeCourse().exportText();
    } catch (const std::exception& e) {
        statusBanner = std::string("Blueprint export failed: ") + e.what();
        return;
    }
    try {
        AtomicFile::write(path, text);
    } catch (const std::exception& e) {
        statusBanner = std::string("Blueprint export failed: ") + e.what();
        return;
    }
    statusBanner = "Exported <4 KB course blueprint (" + std::to_string(text.size()) + " B)";
}

// Follows the same pattern as the grid import: busy flag, work thread, then a posted task that
// alone changes the view model's state.
void FairwayViewModel::analyzeSwingPhoto(const std::filesystem::path& path) {
    if (isAnalyzingSwing) return;  // the panel's button is disabled meanwhile
    isAnalyzingSwing = true;
    std::weak_ptr<FairwayViewModel> weak = weak_from_this();
    MainQueue* q = queue_;
    // Decoding and pose detection take their time: off the main thread, as the video export.
    startWork([path, weak, q] {
        std::optional<SwingBiomechanicsReport> report;
        std::string error;
        // Used for the analysis and again for the benchmark comparison below; both need the same
        // label, or a difference in label alone could make the reports unequal.
        const std::string label = path.filename().string();
        try {
            const PlatformImage::RgbaImage image = PlatformImage::decodeImageFile(path);
            report = VisionSwingLabEngine::analyzeSwingImage(image, label);
        } catch (const std::exception& e) {
            error = e.what();
        }
        q->post([weak, report, error, label] {
            auto self = weak.lock();
            if (!self) return;
            self->isAnalyzingSwing = false;
            if (!report) {
                self->statusBanner = "Vision Swing Lab failed: " + error;
                return;
            }
            // Replaced only on success; after a failure the panel keeps showing the previous
            // report.
            self->swingReport = *report;
            const std::string figures = std::to_string(report->tourEfficiencyScore) + "/100 (" +
                                        shortest(report->xFactorSeparationDeg) + "\xC2\xB0 X-Factor)";
            // The benchmark is no analysis of this photo: say so.
            if (*report == VisionSwingLabEngine::tourBenchmarkReport(label)) {
                self->statusBanner = "Vision Swing Lab: no golfer found, showing the tour benchmark " + figures;
            } else {
                self->statusBanner = "Vision Swing Lab: " + figures;
            }
        });
    });
}

// Checks for a shot even though the panel does so too: this can be called directly, and a hole
// change made before the path arrives clears lastShot. Both optionals are dereferenced below.
void FairwayViewModel::exportDeterministicReplay(const std::filesystem::path& path) {
    if (!lastPacket || !lastShot) {
        statusBanner = "Strike a shot first to save a <50 KB Replay Theatre file.";
        return;
    }
    std::string bytes;
    try {
        bytes = ShotReplayTheatre::encodeCompactReplay(activeCourse(), selectedClub, aimDegrees, windMPH, altitudeFeet,
                                                       stimpSpeed, *lastPacket, *lastShot);
    } catch (const std::exception& e) {
        statusBanner = std::string("Replay export failed: ") + e.what();
        return;
    }
    try {
        AtomicFile::write(path, bytes);
    } catch (const std::exception& e) {
        statusBanner = std::string("Replay export failed: ") + e.what();
        return;
    }
    statusBanner = "Saved Deterministic Replay (" + std::to_string(bytes.size()) + " bytes \xE2\x80\x94 <1 KB!)";
}

// Unlike the import and the photo analysis, a second call is not turned away: each export has its
// own thread, stop source and generation number.
void FairwayViewModel::exportShotTracerVideo(const std::filesystem::path& path) {
    isExportingVideo = true;
    // Numbers the exports so that only the newest clears the busy flag. If export 1 ends while
    // export 2 runs, 1 differs from the current 2 and the flag stays on; the end of export 2
    // clears it.
    const uint64_t generation = ++exportGeneration_;
    exportStops_.emplace_back();
    // The token shares its stop state with the source, so it remains valid when later exports make
    // the vector reallocate.
    std::stop_token cancel = exportStops_.back().get_token();
    std::shared_ptr<FairwayRenderEngine> renderer = engine;
    std::weak_ptr<FairwayViewModel> weak = weak_from_this();
    MainQueue* q = queue_;
    // Quitting stops the export, which then leaves no partial file.
    exportThreads_.emplace_back([renderer, path, cancel, weak, q, generation] {
        std::optional<uint64_t> bytes;
        std::string error;
        try {
            bytes = FairwayShotTracerVideo::exportMP4(*renderer, 1920, 1080, 3.0, path, cancel);
        } catch (const FairwayShotTracerVideo::ExportCancelled&) {
            // Cancelling is not a failure: nothing is posted, so neither the banner nor the busy
            // flag changes.
            return;
        } catch (const std::exception& e) {
            error = e.what();
        }
        q->post([weak, bytes, error, generation] {
            auto self = weak.lock();
            if (!self) return;
            // An earlier export ending while a newer one runs leaves the busy state on.
            if (generation == self->exportGeneration_) self->isExportingVideo = false;
            if (bytes) {
                // The size is shown in units of 1024 x 1024 bytes: 5767168 bytes reads "5.5 MB".
                char text[128];
                std::snprintf(text, sizeof text, "Exported 1080p Shot-Tracer MP4 (%.1f MB)",
                              static_cast<double>(*bytes) / 1048576.0);
                self->statusBanner = text;
            } else if (!error.empty()) {
                self->statusBanner = "Video export failed: " + error;
            }
        });
    });
}

// Without a chooser the call does nothing, as in the other panels. The callback holds the view
// model weakly, so an open dialog does not keep it alive, and an empty path starts no import.
void FairwayViewModel::importLiDARDEMPanel() {
    if (!fileChooser_) return;
    FilePanelRequest req{FilePanelRequest::Kind::open, "Import USGS ASCII LiDAR DEM (.asc / .txt)", "",
                         {{"ASCII grid", {"asc"}}, {"Plain text", {"txt"}}}};
    fileChooser_->choose(req, [weak = weak_from_this()](std::optional<std::filesystem::path> path) {
        if (auto self = weak.lock(); self && path) self->importLiDARCourse(*path);
    });
}

void FairwayViewModel::exportCourseBlueprintPanel() {
    if (!fileChooser_) return;
    // The suggested name comes from the hole's id, for example "pebble-cliff-7_blueprint.json".
    FilePanelRequest req{FilePanelRequest::Kind::save, "Export Shareable Course Blueprint JSON",
                         activeCourse().id + "_blueprint.json", {jsonType()}};
    fileChooser_->choose(req, [weak = weak_from_this()](std::optional<std::filesystem::path> path) {
        if (auto self = weak.lock(); self && path) self->exportCourseBlueprint(*path);
    });
}

void FairwayViewModel::analyzeSwingPhotoPanel() {
    if (!fileChooser_) return;
    FilePanelRequest req{FilePanelRequest::Kind::open, "Analyze Golfer Swing Frame (On-Device Vision Pose)", "",
                         {{"Images (JPEG, PNG, HEIC)", {"jpg", "jpeg", "png", "heic", "heif"}}}};
    fileChooser_->choose(req, [weak = weak_from_this()](std::optional<std::filesystem::path> path) {
        if (auto self = weak.lock(); self && path) self->analyzeSwingPhoto(*path);
    });
}

void FairwayViewModel::exportDeterministicReplayPanel() {
    // Tested before the dialog opens, so nobody picks a file name only to be told there is no shot
    // to save.
    if (!lastPacket || !lastShot) {
        statusBanner = "Strike a shot first to save a <50 KB Replay Theatre file.";
        return;
    }
    if (!fileChooser_) return;
    FilePanelRequest req{FilePanelRequest::Kind::save, "Export <50 KB Deterministic Shot Replay (.ksreplay.json)",
                         activeCourse().id + "_Replay.ksreplay.json", {jsonType()}};
    fileChooser_->choose(req, [weak = weak_from_this()](std::optional<std::filesystem::path> path) {
        if (auto self = weak.lock(); self && path) self->exportDeterministicReplay(*path);
    });
}

void FairwayViewModel::exportShotTracerVideoPanel() {
    if (!fileChooser_) return;
    FilePanelRequest req{FilePanelRequest::Kind::save, "Export 1080p Shot-Tracer Broadcast MP4",
                         activeCourse().id + "_ShotTracer.mp4", {{"MPEG-4 movie", {"mp4"}}}};
    // Set separately because the braces above fill only the kind, title, suggested name and file
    // types.
    req.startIn = FilePanelRequest::StartFolder::videos;
    fileChooser_->choose(req, [weak = weak_from_this()](std::optional<std::filesystem::path> path) {
        // Returns as soon as the export thread is started; the outcome reaches the banner later
        // through the main queue.
        if (auto self = weak.lock(); self && path) self->exportShotTracerVideo(*path);
    });
}
