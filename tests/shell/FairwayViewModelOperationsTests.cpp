/*
 * Drives the view model's operations on holes, imports, exports and swing photos with a scripted
 * file chooser in place of real dialogs. Slow work runs on other threads and posts its result to
 * the test's queue, so a test starts an operation, checks the busy flag, drains the queue until
 * the flag clears, and only then reads the banner and state. Files go into a temporary folder made
 * for each test. Failures are checked both ways: the banner must give the reason, and courses,
 * reports and existing files must stay as they were.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <sys/stat.h>

#include "DuneloftPro/course/LiDARCourseImporter.h"
#include "DuneloftPro/course/ShotReplayTheatre.h"
#include "DuneloftPro/course/VisionSwingLabEngine.h"
#include "platform/image/PngEncoder.h"
#include "platform/json/StrictJson.h"
#include "platform/vision/PoseModelLocator.h"
#include "ScriptedFileChooser.h"
#include "ShellTestSupport.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so callers compare the content or its
// size to notice one.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The view model is given a raw pointer to the queue. Members are destroyed in reverse order, so
// the queue must stay declared before the view model to outlive it.
class FairwayOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = makeTestEngine();
        vm = FairwayViewModel::create(engine, false, 0, &queue);
        chooser = std::make_shared<ScriptedFileChooser>();
        vm->setFileChooser(chooser);
        // The process id and test name keep tests that run at the same time out of each other's
        // folders; a leftover folder of the same name is cleared first.
        dir = fs::temp_directory_path() / ("vmops-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Shutdown comes before the folder is removed, so that no export thread is still writing
        // into it.
        vm->shutdown();
        fs::remove_all(dir);
    }
    MainQueue queue;
    std::shared_ptr<FairwayRenderEngine> engine;
    std::shared_ptr<FairwayViewModel> vm;
    std::shared_ptr<ScriptedFileChooser> chooser;
    fs::path dir;
};

}  // namespace

TEST_F(FairwayOperationsTest, StepHoleWrapsAtBothEnds) {
    const size_t n = vm->courses.size();
    ASSERT_GE(n, 6u);
    // A new view model starts on the first hole, so one step back must land on the last.
    vm->stepHole(-1);
    EXPECT_EQ(vm->selectedCourseID, vm->courses.back().id);
    vm->stepHole(1);
    EXPECT_EQ(vm->selectedCourseID, vm->courses.front().id);
    vm->stepHole(1);
    EXPECT_EQ(vm->selectedCourseID, vm->courses[1].id);
    // An id that matches no course gives no position to step from, so the selection stays as it
    // is.
    vm->selectedCourseID = "no-such-hole";
    vm->stepHole(1);
    EXPECT_EQ(vm->selectedCourseID, "no-such-hole");
}

TEST_F(FairwayOperationsTest, SelectingAHoleResetsPlayAndKeepsTheLastPacket) {
    vm->hitVirtualTourShot();
    ASSERT_TRUE(vm->lastShot);
    const ChampionshipCourseBlueprint hole = vm->courses[2];
    vm->selectCourse(hole, std::nullopt);
    EXPECT_EQ(vm->selectedCourseID, hole.id);
    EXPECT_EQ(vm->windMPH, hole.defaultWindMPH);
    EXPECT_EQ(vm->stimpSpeed, hole.defaultStimp);
    EXPECT_FALSE(vm->lastShot);
    // The packet outlives the shot. Code that asks whether a shot can be shown or exported must
    // look at lastShot, not lastPacket.
    EXPECT_TRUE(vm->lastPacket);
    // Players go back to the origin at ground height, so the expected y comes from the new hole's
    // terrain, not from zero.
    const float tee = engine->currentTerrain()->query(0, 0).height;
    for (const auto& p : vm->players) {
        EXPECT_EQ(p.strokes, 0);
        EXPECT_EQ(p.distanceToPinYards, static_cast<double>(hole.yardage));
        EXPECT_EQ(p.currentPositionMeters, (std::array<float, 3>{0, tee, 0}));
    }
    EXPECT_EQ(vm->statusBanner, "Loaded " + hole.name + " (Par " + std::to_string(hole.par) + " \xC2\xB7 " +
                                    std::to_string(hole.yardage) + " yds)");
    // activeShotPoints is read under the engine's lock, which must be held for as long as the
    // vector is in use.
    std::lock_guard<std::mutex> guard(engine->lock);
    EXPECT_TRUE(engine->activeShotPoints.empty());
}

TEST_F(FairwayOperationsTest, GridImportAddsOneHoleAtTheFront) {
    const fs::path grid = dir / "coast.asc";
    LiDARCourseImporter::writeSampleLiDARCourseDEM(grid, 120, 80, 3.0f);
    const size_t before = vm->courses.size();
    // One answer for each of the two import panels opened below.
    chooser->answers = {grid, grid};
    vm->importLiDARDEMPanel();
    // The import runs on its own thread; the panel shows it busy until the result is back.
    EXPECT_TRUE(vm->isImportingLiDAR);
    ASSERT_TRUE(drainUntil(queue, [&] { return !vm->isImportingLiDAR; }));
    EXPECT_EQ(vm->lidarImportProgress(), 1.0f);
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests[0].title, "Import USGS ASCII LiDAR DEM (.asc / .txt)");
    EXPECT_EQ(vm->courses.size(), before + 1);
    EXPECT_EQ(vm->courses.front().id, "lidar-coast");
    EXPECT_EQ(vm->courses.front().name, "coast (LiDAR)");
    // The literal is split because a hex escape takes in every hex digit that follows: written as
    // one piece, the digits 80 would become part of the escape.
    EXPECT_EQ(vm->courses.front().location, "Imported 120\xC3\x97" "80 DEM");
    EXPECT_EQ(vm->selectedCourseID, "lidar-coast");
    EXPECT_EQ(vm->activeLiDARName, "coast");
    EXPECT_EQ(vm->statusBanner, "Imported LiDAR DEM: coast (120\xC3\x97" "80 grid)");
    ASSERT_TRUE(engine->currentTerrain()->lidarGrid());

    const auto imported = engine->currentTerrain()->lidarGrid();
    vm->importLiDARDEMPanel();
    ASSERT_TRUE(drainUntil(queue, [&] { return !vm->isImportingLiDAR; }));
    // The second import of the same file gives the same id, so it replaces the hole in the list
    // instead of adding another.
    EXPECT_EQ(vm->courses.size(), before + 1);

    // Stepping away and back brings the hole back with its grid, shared, not copied.
    const auto kept = engine->currentTerrain()->lidarGrid();
    // The imported hole sits at index 0, so this step reaches a built-in hole, which must show
    // neither the grid nor its name.
    vm->stepHole(1);
    EXPECT_FALSE(engine->currentTerrain()->lidarGrid());
    EXPECT_FALSE(vm->activeLiDARName);
    vm->stepHole(-1);
    EXPECT_EQ(vm->selectedCourseID, "lidar-coast");
    EXPECT_EQ(vm->activeLiDARName, "coast");
    // Comparing the pointers, not the contents, is what proves that the grid was neither reloaded
    // nor copied.
    EXPECT_EQ(engine->currentTerrain()->lidarGrid(), kept);
    vm->selectCourse(vm->courses.front(), std::nullopt);  // as the course list does
    EXPECT_EQ(engine->currentTerrain()->lidarGrid(), kept);
    EXPECT_NE(imported, nullptr);
}

TEST_F(FairwayOperationsTest, BadGridAndCancelledPanelsChangeNothing) {
    const fs::path bad = dir / "bad.asc";
    // The header promises 4 * 4 = 16 heights but only four follow, and it names no corner
    // position.
    std::ofstream(bad) << "ncols 4\nnrows 4\ncellsize 1\n1 2 3 4\n";
    const auto courses = vm->courses.size();
    // The empty answer stands for a cancelled panel. It is used by the last call, since the named
    // pipe below is passed in directly and opens no panel.
    chooser->answers = {bad, std::nullopt};
    vm->importLiDARDEMPanel();
    ASSERT_TRUE(drainUntil(queue, [&] { return !vm->isImportingLiDAR; }));
    EXPECT_EQ(vm->statusBanner, "LiDAR import failed: Invalid ASCII LiDAR DEM header.");
    // A FIFO named like a grid is refused at once with its reason; the window never waits on it.
    const fs::path fifo = dir / "pipe.asc";
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so the kind of file has to be checked before it is opened.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    vm->importLiDARCourse(fifo);
    ASSERT_TRUE(drainUntil(queue, [&] { return !vm->isImportingLiDAR; }));
    EXPECT_EQ(vm->statusBanner, "LiDAR import failed: Cannot read " + fifo.string() + ": it is a named pipe, not a regular file.");
    EXPECT_EQ(vm->courses.size(), courses);
    // Clearing the banner first makes any text written by the cancelled panel visible.
    vm->statusBanner.reset();
    vm->importLiDARDEMPanel();
    EXPECT_FALSE(vm->statusBanner);
}

TEST_F(FairwayOperationsTest, BlueprintIsWrittenAtomicallyAndReadsBack) {
    const fs::path out = dir / "pebble_blueprint.json";
    chooser->answers = {out};
    vm->exportCourseBlueprintPanel();
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests[0].title, "Export Shareable Course Blueprint JSON");
    EXPECT_EQ(chooser->requests[0].suggestedName, "pebble-cliff-7_blueprint.json");
    const std::string text = readAll(out);
    // Comparing parsed records checks that every compared field survives the round trip, without
    // fixing the layout of the JSON.
    EXPECT_EQ(ChampionshipCourseBlueprint::fromJson(StrictJson::parseOrThrow(text)), vm->activeCourse());
    EXPECT_EQ(vm->statusBanner, "Exported <4 KB course blueprint (" + std::to_string(text.size()) + " B)");

    // A write that cannot replace what stands at the path names the reason, leaves that in place
    // and leaves no temporary file.
    const fs::path taken = dir / "taken";
    // A folder with a file in it cannot be replaced by a plain file, which forces the final step
    // of the write to fail.
    fs::create_directories(taken);
    std::ofstream(taken / "keep.txt") << "kept";
    vm->exportCourseBlueprint(taken);
    ASSERT_TRUE(vm->statusBanner);
    EXPECT_EQ(vm->statusBanner->rfind("Blueprint export failed: ", 0), 0u) << *vm->statusBanner;
    EXPECT_EQ(readAll(taken / "keep.txt"), "kept");
    // The iterator does not descend into folders, so keep.txt is not counted and a stray temporary
    // file would make the count 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);  // the blueprint and the folder
    EXPECT_EQ(readAll(out), text);
}

TEST_F(FairwayOperationsTest, ReplayNeedsAShotThenReadsBack) {
    vm->exportDeterministicReplayPanel();
    EXPECT_EQ(vm->statusBanner, "Strike a shot first to save a <50 KB Replay Theatre file.");
    // The check for a shot comes before the panel, so the user is never asked for a name that
    // cannot be used.
    EXPECT_TRUE(chooser->requests.empty());

    vm->hitVirtualTourShot(std::string("7I"));
    const fs::path out = dir / "shot.ksreplay.json";
    chooser->answers = {out};
    vm->exportDeterministicReplayPanel();
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests[0].suggestedName, "pebble-cliff-7_Replay.ksreplay.json");
    const std::string bytes = readAll(out);
    EXPECT_EQ(vm->statusBanner, "Saved Deterministic Replay (" + std::to_string(bytes.size()) + " bytes \xE2\x80\x94 <1 KB!)");
    DeterministicShotReplay replay = ShotReplayTheatre::decodeReplay(out);
    EXPECT_EQ(replay.formatVersion, "KSREPLAY-v1310");
    EXPECT_EQ(replay.courseID, "pebble-cliff-7");
    EXPECT_EQ(replay.clubCode, "7I");
    // The replay holds the launch packet itself, while the carry checked next is a summary taken
    // from the simulated shot.
    EXPECT_EQ(replay.packet, *vm->lastPacket);
    EXPECT_EQ(replay.summaryCarryYards, vm->lastShot->carryYards);

    // Changing the hole clears the shot, so the export is refused again although one was saved a
    // moment ago.
    vm->stepHole(1);
    vm->exportDeterministicReplayPanel();
    EXPECT_EQ(vm->statusBanner, "Strike a shot first to save a <50 KB Replay Theatre file.");
}

// Every photo that cannot be analysed says why in the banner; the report stays as it was.
TEST_F(FairwayOperationsTest, SwingPhotoFailuresAreShown) {
    const fs::path notImage = dir / "notes.png";
    std::ofstream(notImage) << "not an image at all";
    const fs::path truncated = dir / "cut.png";
    {
        // The length is given because the data contains zero bytes, which would otherwise end the
        // string early. The data stops inside the first chunk: enough to be recognised as PNG, too
        // little to decode.
        const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29);
        std::ofstream(truncated, std::ios::binary) << png;
    }
    const fs::path fifo = dir / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::string reason;
    };
    const Case cases[] = {
        {notImage, "The data is not a JPEG, PNG or HEIC image."},
        {truncated, "The PNG image cannot be decoded"},
        {dir / "missing.heic", "Cannot read " + (dir / "missing.heic").string() + ": No such file or directory."},
        {fifo, "Cannot read " + fifo.string() + ": it is a named pipe, not a regular file."},
    };
    const auto before = vm->swingReport;
    chooser->answers = {notImage};
    // This starts the first case through the panel; the loop below skips its own start for that
    // path and only waits for the result.
    vm->analyzeSwingPhotoPanel();
    EXPECT_EQ(chooser->requests[0].title, "Analyze Golfer Swing Frame (On-Device Vision Pose)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        if (c.path != notImage) vm->analyzeSwingPhoto(c.path);
        // The flag is still set because nothing has drained the queue since the start, even if the
        // worker has already finished.
        EXPECT_TRUE(vm->isAnalyzingSwing);
        ASSERT_TRUE(drainUntil(queue, [&] { return !vm->isAnalyzingSwing; }));
        ASSERT_TRUE(vm->statusBanner);
        // rfind with position 0 tests for a prefix, which lets the decoder add its own detail
        // after the reason.
        EXPECT_EQ(vm->statusBanner->rfind("Vision Swing Lab failed: " + c.reason, 0), 0u) << *vm->statusBanner;
        EXPECT_EQ(vm->swingReport, before);
    }
}

// A photo with nobody in it gives the benchmark, and the banner says it is the benchmark.
TEST_F(FairwayOperationsTest, SwingPhotoWithNobodySaysSo) {
    // Without a pose model the analysis cannot reach the point of finding nobody, so the test is
    // skipped and shows the detector's status.
    if (!PoseModelLocator::findModel()) GTEST_SKIP() << PoseModelLocator::sharedDetectorStatus();
    PlatformImage::RgbaImage grey;
    grey.width = 64;
    grey.height = 48;
    // Every byte is 128, alpha included: 64 * 48 * 4 = 12288 bytes of even grey with nothing to
    // detect.
    grey.pixels.assign(64 * 48 * 4, 128);
    const std::vector<uint8_t> png = PlatformImage::encodePNG(grey.pixels, 64, 48);
    const fs::path photo = dir / "empty-range.png";
    std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    vm->analyzeSwingPhoto(photo);
    ASSERT_TRUE(drainUntil(queue, [&] { return !vm->isAnalyzingSwing; }, 30.0));
    // Even the benchmark report carries the photo's file name as its source, so the banner is what
    // tells the user that the figures are not his own.
    EXPECT_EQ(vm->swingReport, VisionSwingLabEngine::tourBenchmarkReport("empty-range.png"));
    EXPECT_EQ(vm->statusBanner,
              "Vision Swing Lab: no golfer found, showing the tour benchmark 93/100 (47.5\xC2\xB0 X-Factor)");
}

// An export whose record cannot be encoded (a non-finite figure) says so instead of staying silent.
TEST_F(FairwayOperationsTest, EncodeFailuresOfExportsAreShown) {
    vm->hitVirtualTourShot();
    // JSON has no way to write infinity, so the record fails to encode before there is anything to
    // save.
    vm->windMPH = std::numeric_limits<double>::infinity();
    vm->exportDeterministicReplay(dir / "shot.ksreplay.json");
    ASSERT_TRUE(vm->statusBanner);
    EXPECT_EQ(vm->statusBanner->rfind("Replay export failed: ", 0), 0u) << *vm->statusBanner;
    EXPECT_FALSE(fs::exists(dir / "shot.ksreplay.json"));

    ChampionshipCourseBlueprint wide = vm->activeCourse();
    // Its own id lets the selection below reach this copy and not the course it was made from.
    wide.id = "wide";
    wide.fairwayWidthMeters = std::numeric_limits<float>::infinity();
    vm->courses.push_back(wide);
    vm->selectedCourseID = "wide";
    vm->exportCourseBlueprint(dir / "wide_blueprint.json");
    ASSERT_TRUE(vm->statusBanner);
    EXPECT_EQ(vm->statusBanner->rfind("Blueprint export failed: ", 0), 0u) << *vm->statusBanner;
    EXPECT_FALSE(fs::exists(dir / "wide_blueprint.json"));
}

TEST_F(FairwayOperationsTest, SwingPhotoGivesAReportAndBanner) {
    const fs::path photo = "/usr/share/doc/opencv-doc/examples/data/basketball1.png";
    // A missing photo fails the test, while a missing model, checked next, only skips it.
    ASSERT_TRUE(fs::exists(photo)) << "opencv-doc's sample photo is missing: " << photo;
    if (!PoseModelLocator::findModel()) GTEST_SKIP() << PoseModelLocator::sharedDetectorStatus();
    vm->analyzeSwingPhoto(photo);
    ASSERT_TRUE(drainUntil(queue, [&] { return !vm->isAnalyzingSwing; }, 30.0));
    const SwingBiomechanicsReport& r = vm->swingReport;
    EXPECT_EQ(r.sourceLabel, "basketball1.png");
    // A found player gives his own figures, not the benchmark's note.
    EXPECT_NE(r.coachingNote, VisionSwingLabEngine::tourBenchmarkReport("x").coachingNote) << "the player was not found";
    char xf[64];
    // to_chars gives the shortest text that reads back to the same value, such as 47.5 where
    // std::to_string gives 47.500000. It writes no terminating zero, so the string is built up to
    // res.ptr.
    auto res = std::to_chars(xf, xf + sizeof xf, r.xFactorSeparationDeg);
    EXPECT_EQ(vm->statusBanner, "Vision Swing Lab: " + std::to_string(r.tourEfficiencyScore) + "/100 (" +
                                    std::string(xf, res.ptr) + "\xC2\xB0 X-Factor)");
}

TEST_F(FairwayOperationsTest, VideoExportRunsInTheBackgroundAndWritesAnMp4) {
    vm->hitVirtualTourShot();
    const fs::path out = dir / "pebble-cliff-7_ShotTracer.mp4";
    chooser->answers = {out};
    vm->exportShotTracerVideoPanel();
    EXPECT_EQ(chooser->requests[0].title, "Export 1080p Shot-Tracer Broadcast MP4");
    EXPECT_EQ(chooser->requests[0].suggestedName, "pebble-cliff-7_ShotTracer.mp4");
    EXPECT_TRUE(vm->isExportingVideo);
    ASSERT_TRUE(drainUntil(queue, [&] { return !vm->isExportingVideo; }, 90.0));
    ASSERT_TRUE(vm->statusBanner);
    EXPECT_EQ(vm->statusBanner->rfind("Exported 1080p Shot-Tracer MP4 (", 0), 0u) << *vm->statusBanner;
    ASSERT_TRUE(fs::exists(out));
    // ffprobe must be on the path. It prints the codec, width and height of the first video stream
    // as one comma-separated line; if it cannot run, the text stays empty and the comparison
    // fails.
    std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                      out.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {0};
    std::string probe;
    while (std::fgets(line, sizeof line, p)) probe += line;
    ::pclose(p);
    EXPECT_EQ(probe, "h264,1920,1080\n");
}

TEST_F(FairwayOperationsTest, QuittingDuringAVideoExportLeavesNoFile) {
    vm->hitVirtualTourShot();
    const fs::path out = dir / "quit.mp4";
    vm->exportShotTracerVideo(out);
    EXPECT_TRUE(vm->isExportingVideo);
    // TearDown calls shutdown again, so a second call has to be harmless.
    vm->shutdown();  // what quitting does: stops the export and joins its thread
    EXPECT_TRUE(fs::is_empty(dir)) << "a partial or temporary file was left";
}
