// The MoveNet detector on real photos of people that Debian's opencv-doc package installs. These
// tests need the model that scripts/fetch-assets installs into the build tree; without it they skip.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DuneloftPro/course/VisionSwingLabEngine.h"
#include "TestImages.h"
#include "platform/image/ImageDecoder.h"
#include "platform/image/ImageOrientation.h"
#include "platform/vision/MoveNetPoseDetector.h"
#include "platform/vision/NoBodyPoseDetector.h"
#include "platform/vision/PoseModelLocator.h"

namespace fs = std::filesystem;

namespace {

// The explicit fs::path at the front makes each slash join path parts; two string literals cannot
// be joined that way.
const fs::path kModel = fs::path(DUNE_BINARY_DIR) / "resources" / "models" / "movenet-lightning.json";
// Must stay above the two photo paths built from it, since objects at namespace scope in one file
// are initialised in the order they are declared.
const fs::path kPhotos = "/usr/share/doc/opencv-doc/examples/data";
// A full-body player with a basketball on the left of the frame, facing the camera (grey PNG).
const fs::path kPlayer = kPhotos / "basketball1.png";
// A footballer mid-kick, facing the camera (JPEG).
const fs::path kKicker = kPhotos / "messi5.jpg";

// Fixture that skips its tests when the model or a photo is absent and otherwise lends them one
// loaded detector. A skip in SetUp also keeps the test body from running, so the bodies use the
// detector without a null check.
class PoseDetector : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kModel)) {
            GTEST_SKIP() << "pose model not installed at " << kModel << " (run scripts/fetch-assets " << DUNE_BINARY_DIR << ")";
        }
        if (!fs::exists(kPlayer) || !fs::exists(kKicker)) GTEST_SKIP() << "opencv-doc sample photos are not installed";
        // The local static loads the model once, for the first test that passes the checks above,
        // and owns it until the program ends. The member is only a borrowed pointer, set anew for
        // each test because every test gets its own fixture object.
        static const std::shared_ptr<MoveNetPoseDetector> loaded = MoveNetPoseDetector::load(kModel);
        detector = loaded.get();
    }

    static void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file can be read straight afterwards.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    const MoveNetPoseDetector* detector = nullptr;
};

// A missing joint is recorded as a failure without ending the test; the default point returned
// then lets the remaining checks run.
BodyJointPoint joint(const BodyPoseObservation& pose, BodyJoint j) {
    const auto p = pose.point(j);
    EXPECT_TRUE(p.has_value());
    return p.value_or(BodyJointPoint{});
}

fs::path scratchFolder(const char* name) {
    // The process id keeps test programs running side by side out of each other's folders, and the
    // name does the same for tests within one program. Callers remove the folder themselves at
    // their end.
    const auto dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST_F(PoseDetector, FindsTheFullBodyPlayerWithHisOwnLeftAndRight) {
    const auto people = detector->detectBodyPoses(PlatformImage::decodeImageFile(kPlayer));
    // Fatal on failure, because the next line takes the first element.
    ASSERT_EQ(1u, people.size());
    const auto& pose = people[0];
    for (BodyJoint j : {BodyJoint::leftShoulder, BodyJoint::rightShoulder, BodyJoint::leftHip, BodyJoint::rightHip}) {
        const auto p = joint(pose, j);
        EXPECT_GT(p.confidence01, 0.2f) << static_cast<int>(j);
        EXPECT_LT(p.x01, 0.3f) << "the player stands in the left third";
    }
    // Facing the camera, his left side is on the image's right.
    EXPECT_GT(joint(pose, BodyJoint::leftShoulder).x01, joint(pose, BodyJoint::rightShoulder).x01);
    EXPECT_GT(joint(pose, BodyJoint::leftHip).x01, joint(pose, BodyJoint::rightHip).x01);
    // Upright with y upward: head over shoulders over hips over knees over ankles.
    const float nose = joint(pose, BodyJoint::nose).y01;
    const float shoulders = joint(pose, BodyJoint::leftShoulder).y01;
    const float hips = joint(pose, BodyJoint::leftHip).y01;
    const float knees = joint(pose, BodyJoint::leftKnee).y01;
    const float ankles = joint(pose, BodyJoint::leftAnkle).y01;
    EXPECT_GT(nose, shoulders);
    EXPECT_GT(shoulders, hips);
    EXPECT_GT(hips, knees);
    EXPECT_GT(knees, ankles);
    // Coordinates are fractions of the frame height measured from the bottom, so the nose must be
    // in the top 40 percent and the ankle in the lowest 20.
    EXPECT_GT(nose, 0.6f);
    EXPECT_LT(ankles, 0.2f);

    const auto report = VisionSwingLabEngine::analyzeSwingFile(kPlayer, *detector);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ("basketball1.png", report->sourceLabel);
    EXPECT_NE(VisionSwingLabEngine::kBenchmarkNote, report->coachingNote) << "the pose was read, not replaced";
}

TEST_F(PoseDetector, FindsTheKickerInAJpeg) {
    float meanScore = 0;
    // estimatePose is called directly because it also hands out the mean score, which
    // detectBodyPoses does not return.
    const auto pose = detector->estimatePose(PlatformImage::decodeImageFile(kKicker), meanScore);
    EXPECT_GT(meanScore, MoveNetPoseDetector::minimumMeanScore);
    // The shoulders sit just above the middle of the frame, the player in its centre.
    const auto ls = joint(pose, BodyJoint::leftShoulder), rs = joint(pose, BodyJoint::rightShoulder);
    // Averaging both shoulders gives a point between them. The tolerance admits heights from 0.55
    // to 0.71 and, on the next line, horizontal positions from 0.35 to 0.51.
    EXPECT_NEAR(0.63f, (ls.y01 + rs.y01) / 2, 0.08f);
    EXPECT_NEAR(0.43f, (ls.x01 + rs.x01) / 2, 0.08f);
    EXPECT_GT(ls.x01, rs.x01);
}

TEST_F(PoseDetector, NoiseHasNobodyAndGivesTheBenchmarkWithTheCallersLabel) {
    PlatformImage::RgbaImage noise;
    noise.width = 320;
    noise.height = 240;
    noise.pixels.resize(320 * 240 * 4);
    // A fixed seed gives the same noise on every run, so the score does not vary between runs.
    std::mt19937 rng(7);
    // Every fourth byte, at index 3, 7, 11 and so on, is alpha and stays opaque; the others take
    // the low eight bits of a random number.
    for (std::size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] = i % 4 == 3 ? 255 : std::uint8_t(rng());
    float meanScore = 1;
    detector->estimatePose(noise, meanScore);
    EXPECT_LT(meanScore, MoveNetPoseDetector::minimumMeanScore);
    EXPECT_TRUE(detector->detectBodyPoses(noise).empty());
    // Whole reports are compared, so the label passed in must come back along with the benchmark
    // figures.
    EXPECT_EQ(VisionSwingLabEngine::tourBenchmarkReport("static.png"),
              VisionSwingLabEngine::analyzeSwingImage(noise, "static.png", *detector));
}

// The pixels decoded from the original PNG serve as the reference, and each file written from them
// must lead to nearly the same joints and angles. Differences can then come only from the
// encoding, the decoding or the orientation handling.
TEST_F(PoseDetector, SamePhotoAsPngJpegAndHeicGivesNearEqualPoses) {
    const auto upright = PlatformImage::decodeImageFile(kPlayer);
    const auto dir = scratchFolder("swing-formats");
    write(dir / "swing.png", TestImages::png(upright));
    write(dir / "swing.jpg", TestImages::jpeg(upright, 95));
    // Stored turned a quarter to the left, with EXIF asking for the quarter turn back.
    write(dir / "swing-rotated.jpg",
          TestImages::jpeg(PlatformImage::applyOrientation(upright, PlatformImage::ImageOrientation::rotate90CounterClockwise), 95, 6));
    // These names serve both as paths to open and as the source labels expected in the loop, so
    // they must match the files written above.
    std::vector<std::string> files = {"swing.png", "swing.jpg", "swing-rotated.jpg"};
    if (const auto heic = TestImages::heic(upright, 90)) {
        write(dir / "swing.heic", *heic);
        files.push_back("swing.heic");
    } else {
        // Records a failure instead of skipping, so the other formats are still compared below.
        ADD_FAILURE() << "libheif has no HEVC encoder here, so the HEIC case cannot run";
    }

    // Needed only as the output argument of estimatePose; its value is not checked in this test.
    float meanScore = 0;
    const auto reference = detector->estimatePose(upright, meanScore);
    // The label is arbitrary, as only the angles and the score of this report are compared.
    const auto referenceReport = VisionSwingLabEngine::analyzeSwingImage(upright, "x", *detector);
    for (const auto& name : files) {
        SCOPED_TRACE(name);
        const auto image = PlatformImage::decodeImageFile(dir / name);
        const auto pose = detector->estimatePose(image, meanScore);
        for (BodyJoint j : {BodyJoint::leftShoulder, BodyJoint::rightShoulder, BodyJoint::leftHip, BodyJoint::rightHip}) {
            const auto a = joint(reference, j), b = joint(pose, j);
            // The tolerance is 2 percent of the frame, because JPEG and HEIC are lossy and cannot
            // give identical pixels. It is still tight enough to show a quarter turn that was not
            // undone.
            EXPECT_NEAR(a.x01, b.x01, 0.02f) << static_cast<int>(j);
            EXPECT_NEAR(a.y01, b.y01, 0.02f) << static_cast<int>(j);
            EXPECT_NEAR(a.confidence01, b.confidence01, 0.1f) << static_cast<int>(j);
        }
        const auto report = VisionSwingLabEngine::analyzeSwingFile(dir / name, *detector);
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(name, report->sourceLabel);
        EXPECT_NEAR(referenceReport.shoulderTurnDeg, report->shoulderTurnDeg, 2.0);
        EXPECT_NEAR(referenceReport.hipRotationDeg, report->hipRotationDeg, 2.0);
        EXPECT_NEAR(referenceReport.spineTiltDeg, report->spineTiltDeg, 2.0);
        EXPECT_NEAR(referenceReport.tourEfficiencyScore, report->tourEfficiencyScore, 1);
    }
    fs::remove_all(dir);
}

// The model consists of a JSON file and a binary file beside it. The first load must come before
// the binary is copied, to see the complaint about the absent file; the second sees a binary that
// is present but altered.
TEST_F(PoseDetector, RefusesAModelThatIsNotThePublishedOne) {
    const auto dir = scratchFolder("swing-model");
    fs::copy_file(kModel, dir / "movenet-lightning.json");
    EXPECT_THAT([&] { MoveNetPoseDetector::load(dir / "movenet-lightning.json"); },
                testing::ThrowsMessage<PoseInference::ModelLoadError>(testing::HasSubstr("missing")));
    fs::copy_file(kModel.parent_path() / "movenet-lightning.bin", dir / "movenet-lightning.bin");
    {
        // Opening for both reading and writing keeps the existing contents, where writing alone
        // would empty the file. The enclosing block closes the stream, so the new byte is on disk
        // before the model is loaded again.
        std::fstream f(dir / "movenet-lightning.bin", std::ios::in | std::ios::out | std::ios::binary);
        // Overwrites a single byte at offset 1000 and leaves the file size alone, so a check of
        // the length could not notice it.
        f.seekp(1000);
        f.put('\x7f');
    }
    EXPECT_THAT([&] { MoveNetPoseDetector::load(dir / "movenet-lightning.json"); },
                testing::ThrowsMessage<PoseInference::ModelLoadError>(testing::HasSubstr("SHA-256")));
    fs::remove_all(dir);
}

// Uses the fixture only for its skip, since without an installed model there would be nothing for
// the locator to find.
TEST_F(PoseDetector, TheSharedDetectorIsMoveNetFoundFromTheTestProgram) {
    EXPECT_THAT(PoseModelLocator::sharedDetectorStatus(), testing::StartsWith("Pose detection: MoveNet"));
    // A dynamic_cast on a pointer gives null for any other detector type, so this tells MoveNet
    // from a substitute.
    EXPECT_NE(nullptr, dynamic_cast<const MoveNetPoseDetector*>(PoseModelLocator::sharedDetector().get()));
}

// The following need no model.

TEST(SwingFile, FilesThatAreNotImagesGiveNoReport) {
    const auto dir = scratchFolder("swing-corrupt");
    auto jpeg = TestImages::jpeg(TestImages::quadrants(64, 64));
    // Zeroes bytes 2 to 39 and keeps the length, so the file still begins as a JPEG does.
    std::fill(jpeg.begin() + 2, jpeg.begin() + 40, 0x00);  // markers destroyed after SOI
    std::ofstream(dir / "broken.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                              static_cast<std::streamsize>(jpeg.size()));
    // The extension claims a PNG while the content is plain text, so the name alone must not be
    // enough.
    std::ofstream(dir / "notes.png") << "not a picture at all";
    // This detector needs no model file, which lets the test run on machines where the fixture's
    // tests skip.
    const NoBodyPoseDetector nobody;
    EXPECT_FALSE(VisionSwingLabEngine::analyzeSwingFile(dir / "broken.jpg", nobody).has_value());
    EXPECT_FALSE(VisionSwingLabEngine::analyzeSwingFile(dir / "notes.png", nobody).has_value());
    // A path that does not exist gives an empty result too, not an exception.
    EXPECT_FALSE(VisionSwingLabEngine::analyzeSwingFile(dir / "absent.heic", nobody).has_value());
    // A real picture without anybody still gives a report: the benchmark, labelled with the file name.
    const auto fine = TestImages::png(TestImages::quadrants(8, 8));
    std::ofstream(dir / "empty field.png", std::ios::binary).write(reinterpret_cast<const char*>(fine.data()),
                                                                   static_cast<std::streamsize>(fine.size()));
    EXPECT_EQ(VisionSwingLabEngine::tourBenchmarkReport("empty field.png"),
              VisionSwingLabEngine::analyzeSwingFile(dir / "empty field.png", nobody));
    fs::remove_all(dir);
}

// Builds a small directory tree step by step and repeats the search after each change, so the
// order of the steps matters: nothing to find, then a model only above the build root, then one
// inside it.
TEST(PoseModelLocator, SearchesUpwardsToTheBuildRoot) {
    const auto root = scratchFolder("swing-locator");
    const auto build = root / "build";
    fs::create_directories(build / "tests" / "swinglab");
    // CMake keeps this file at the top of a build tree; an empty one is enough to mark where the
    // upward search has to end.
    std::ofstream(build / "CMakeCache.txt") << "";
    EXPECT_FALSE(PoseModelLocator::findModelFrom(build / "tests" / "swinglab").has_value());
    // A model above the build root is not ours to take.
    fs::create_directories(root / "resources" / "models");
    // The content is a mere placeholder, since the test asks only for the location and loads
    // nothing.
    std::ofstream(root / "resources" / "models" / "movenet-lightning.json") << "{}";
    EXPECT_FALSE(PoseModelLocator::findModelFrom(build / "tests" / "swinglab").has_value());
    fs::create_directories(build / "resources" / "models");
    std::ofstream(build / "resources" / "models" / "movenet-lightning.json") << "{}";
    // Both models exist by now, and the search from two levels down must return the one inside the
    // build tree.
    EXPECT_EQ(build / "resources" / "models" / "movenet-lightning.json",
              PoseModelLocator::findModelFrom(build / "tests" / "swinglab"));
    // Starting at the build root itself must work as well, so the starting folder is searched
    // before any parent.
    EXPECT_EQ(build / "resources" / "models" / "movenet-lightning.json", PoseModelLocator::findModelFrom(build));
    fs::remove_all(root);
}
