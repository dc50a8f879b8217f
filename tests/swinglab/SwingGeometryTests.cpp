/*
 * Checks how four body joints become swing figures, a score and a coaching note, and how a report
 * survives a trip through JSON. Joint tables go straight to the engine as poses, or reach it
 * through a stub detector as if found in a picture. When a joint is weak or absent, nobody is
 * found or the detector throws, the expected answer is the fixed benchmark report carrying the
 * caller's label. That benchmark scores 93 while the usable poses here score 76 to 89, so the
 * score alone tells the two outcomes apart.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "DuneloftPro/course/VisionSwingLabEngine.h"
#include "platform/json/StrictJson.h"
#include "platform/vision/NoBodyPoseDetector.h"

namespace {

// Filled by position, so the order left shoulder, right shoulder, left hip, right hip matters. A
// point is x, y, confidence, with y growing upwards: shoulders at 0.7 stand above hips at 0.4.
struct Joints {
    BodyJointPoint ls, rs, lh, rh;
};

BodyPoseObservation poseOf(const Joints& j) {
    BodyPoseObservation pose;
    pose.set(BodyJoint::leftShoulder, j.ls);
    pose.set(BodyJoint::rightShoulder, j.rs);
    pose.set(BodyJoint::leftHip, j.lh);
    pose.set(BodyJoint::rightHip, j.rh);
    return pose;
}

// A detector that reports fixed people, to drive the engine with exact joint tables.
class TableDetector final : public BodyPoseDetector {
public:
    explicit TableDetector(std::vector<BodyPoseObservation> people) : people_(std::move(people)) {}
    // People come back in the order given, which the first-person test below relies on.
    std::vector<BodyPoseObservation> detectBodyPoses(const PlatformImage::RgbaImage&) const override { return people_; }

private:
    std::vector<BodyPoseObservation> people_;
};

class FailingDetector final : public BodyPoseDetector {
public:
    // Throws on each call, so a report can come back from the engine only if the engine catches
    // the exception itself.
    std::vector<BodyPoseObservation> detectBodyPoses(const PlatformImage::RgbaImage&) const override {
        throw std::runtime_error("request failed");
    }
};

PlatformImage::RgbaImage tinyImage() {
    PlatformImage::RgbaImage image;
    // Two by two pixels of four bytes make the 16 bytes assigned below. TableDetector and
    // FailingDetector ignore the picture, so its grey content has no bearing on their results.
    image.width = image.height = 2;
    image.pixels.assign(16, 128);
    return image;
}

// Compares whole reports, label included, so a fallback that lost the caller's file name would
// fail here too.
void expectBenchmark(const SwingBiomechanicsReport& r, const std::string& label) {
    SwingBiomechanicsReport expected = VisionSwingLabEngine::tourBenchmarkReport(label);
    EXPECT_EQ(expected, r);
}

}  // namespace

TEST(SwingGeometry, TourBenchmarkHasTheFixedFigures) {
    const auto r = VisionSwingLabEngine::tourBenchmarkReport("Tour Swing Baseline");
    EXPECT_EQ("Tour Swing Baseline", r.sourceLabel);
    EXPECT_FLOAT_EQ(0.94f, r.detectedPoseConfidence);
    EXPECT_DOUBLE_EQ(91.5, r.shoulderTurnDeg);
    EXPECT_DOUBLE_EQ(44.0, r.hipRotationDeg);
    // Must stay the difference of the two figures above, 91.5 - 44.0 = 47.5; the coaching note
    // quotes the same number.
    EXPECT_DOUBLE_EQ(47.5, r.xFactorSeparationDeg);
    EXPECT_DOUBLE_EQ(33.2, r.spineTiltDeg);
    EXPECT_DOUBLE_EQ(54.8, r.swingPlaneAngleDeg);
    EXPECT_EQ("3.0 : 1", r.tempoRatio);
    EXPECT_EQ(93, r.tourEfficiencyScore);
    EXPECT_EQ("On-plane delivery with 47.5° X-Factor coil — optimal 3.0:1 Tour tempo.", r.coachingNote);
}

TEST(SwingGeometry, FiguresFromJointTables) {
    struct Case {
        const char* name;
        Joints joints;
        double turn, hip, xFactor, spine, plane;
        int score;
        const char* note;
    };
    // Well above the 0.2 threshold, so none of these cases falls back to the benchmark.
    const float c = 0.9f;
    // The expected figures fit simple lines: turn loses 0.35 per degree of shoulder slope (40°
    // gives 88 - 14 = 74), hip loses 0.25 per degree, and plane is 38.5 + 0.45 * spine (24 gives
    // 49.3). X-Factor is turn minus hip. The score fits 69.6 + 0.4 * X-Factor cut to an integer,
    // so 30 gives 81.6 and then 81.
    const Case cases[] = {
        // Level lines, right side to the right, mid-shoulder straight above mid-hip.
        {"level", {{0.4f, 0.7f, c}, {0.6f, 0.7f, c}, {0.45f, 0.4f, c}, {0.55f, 0.4f, c}},
         88.0, 44.0, 44.0, 24.0, 49.3, 87, VisionSwingLabEngine::kSeparationNote},
        // Shoulder line at 40° (rise 0.2 * tan 40° over a run of 0.2), hips level.
        {"shoulders at 40 degrees", {{0.4f, 0.6f, c}, {0.6f, 0.6f + 0.2f * 0.83909963f, c}, {0.45f, 0.3f, c}, {0.55f, 0.3f, c}},
         74.0, 44.0, 30.0, 24.0, 49.3, 81, VisionSwingLabEngine::kCoilNote},
        // Vertical shoulder line: 88 - 31.5 = 56.5 clamps to 62; X-Factor at its floor of 18.
        {"shoulders at 90 degrees", {{0.5f, 0.5f, c}, {0.5f, 0.9f, c}, {0.45f, 0.2f, c}, {0.55f, 0.2f, c}},
         62.0, 44.0, 18.0, 24.0, 49.3, 76, VisionSwingLabEngine::kCoilNote},
        // Facing the camera the person's right side is on the image's left: both lines read 180°.
        {"facing the camera", {{0.6f, 0.7f, c}, {0.4f, 0.7f, c}, {0.55f, 0.4f, c}, {0.45f, 0.4f, c}},
         62.0, 32.0, 30.0, 24.0, 49.3, 81, VisionSwingLabEngine::kCoilNote},
        // Torso leaning 45° (mid-shoulder 0.2 right and 0.2 up of mid-hip): spine 24 + 45 caps at 48.
        {"strong lean", {{0.6f, 0.6f, c}, {0.8f, 0.6f, c}, {0.4f, 0.4f, c}, {0.6f, 0.4f, c}},
         88.0, 44.0, 44.0, 48.0, 60.1, 87, VisionSwingLabEngine::kSeparationNote},
        // A slight lean: tilt atan(0.02 / 0.3) = 3.81°, spine 27.81 -> 27.8, plane 51.01 -> 51.0.
        {"slight lean", {{0.42f, 0.7f, c}, {0.62f, 0.7f, c}, {0.4f, 0.4f, c}, {0.6f, 0.4f, c}},
         88.0, 44.0, 44.0, 27.8, 51.0, 87, VisionSwingLabEngine::kSeparationNote},
        // Shoulders below the hips: the height difference counts as 0.01, so the tilt is near 90°.
        {"upside down", {{0.42f, 0.3f, c}, {0.62f, 0.3f, c}, {0.4f, 0.6f, c}, {0.6f, 0.6f, c}},
         88.0, 44.0, 44.0, 48.0, 60.1, 87, VisionSwingLabEngine::kSeparationNote},
        // Hip line at 20°: hip 44 - 5 = 39, X-Factor 49, score int(89.2) = 89.
        {"hips at 20 degrees", {{0.4f, 0.7f, c}, {0.6f, 0.7f, c}, {0.4f, 0.4f, c}, {0.6f, 0.4f + 0.2f * 0.36397023f, c}},
         88.0, 39.0, 49.0, 24.0, 49.3, 89, VisionSwingLabEngine::kSeparationNote},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto r = VisionSwingLabEngine::reportFromPose(poseOf(k.joints), "frame.jpg");
        EXPECT_EQ("frame.jpg", r.sourceLabel);
        // The tolerance is this tight because the expected angles are rounded to a tenth, which
        // absorbs the single-precision error of the joint coordinates.
        EXPECT_NEAR(k.turn, r.shoulderTurnDeg, 1e-9);
        EXPECT_NEAR(k.hip, r.hipRotationDeg, 1e-9);
        EXPECT_NEAR(k.xFactor, r.xFactorSeparationDeg, 1e-9);
        EXPECT_NEAR(k.spine, r.spineTiltDeg, 1e-9);
        EXPECT_NEAR(k.plane, r.swingPlaneAngleDeg, 1e-9);
        EXPECT_EQ(k.score, r.tourEfficiencyScore);
        EXPECT_EQ(k.note, r.coachingNote);
        EXPECT_EQ("3.0 : 1", r.tempoRatio);
        EXPECT_FLOAT_EQ(c, r.detectedPoseConfidence);
    }
}

TEST(SwingGeometry, ConfidenceIsTheMeanOfTheShoulders) {
    // The shoulders average (0.5 + 0.8) / 2 = 0.65, while a mean over all four joints would be
    // 0.625. The hip at 0.21 is just strong enough to keep the pose usable.
    Joints j{{0.4f, 0.7f, 0.5f}, {0.6f, 0.7f, 0.8f}, {0.45f, 0.4f, 0.21f}, {0.55f, 0.4f, 0.99f}};
    EXPECT_FLOAT_EQ(0.65f, VisionSwingLabEngine::reportFromPose(poseOf(j), "x").detectedPoseConfidence);
}

TEST(SwingGeometry, AnyWeakOrMissingJointGivesTheBenchmark) {
    const Joints good{{0.4f, 0.7f, 0.9f}, {0.6f, 0.7f, 0.9f}, {0.45f, 0.4f, 0.9f}, {0.55f, 0.4f, 0.9f}};
    const BodyJoint joints[] = {BodyJoint::leftShoulder, BodyJoint::rightShoulder, BodyJoint::leftHip, BodyJoint::rightHip};
    for (BodyJoint joint : joints) {
        SCOPED_TRACE(static_cast<int>(joint));
        // 0.2 is the threshold itself and must already count as weak. NaN compares false with
        // everything, so a plain "less than" check would let it through.
        for (float weak : {0.2f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
            BodyPoseObservation pose = poseOf(good);
            // Works on a copy of the point, so the position stays good and the confidence alone
            // causes the fallback.
            auto p = *pose.point(joint);
            p.confidence01 = weak;
            pose.set(joint, p);
            expectBenchmark(VisionSwingLabEngine::reportFromPose(pose, "weak.png"), "weak.png");
        }
        BodyPoseObservation missing = poseOf(good);
        missing.joints[static_cast<int>(joint)].reset();
        expectBenchmark(VisionSwingLabEngine::reportFromPose(missing, "missing.png"), "missing.png");
    }
    // Just above the threshold counts.
    BodyPoseObservation pose = poseOf(good);
    pose.set(BodyJoint::leftHip, {0.45f, 0.4f, 0.2001f});
    // 87 is the score of the level pose; the benchmark would give 93.
    EXPECT_EQ(87, VisionSwingLabEngine::reportFromPose(pose, "ok").tourEfficiencyScore);
}

TEST(SwingGeometry, ImageAnalysisUsesTheFirstPersonAndFallsBackOnAnyProblem) {
    const auto image = tinyImage();
    // Each call has its own label, which shows that the fallback report takes the name passed in.
    expectBenchmark(VisionSwingLabEngine::analyzeSwingImage(image, "nobody.jpg", NoBodyPoseDetector{}), "nobody.jpg");
    expectBenchmark(VisionSwingLabEngine::analyzeSwingImage(image, "broken.jpg", FailingDetector{}), "broken.jpg");

    // The first person is the level pose, scoring 87; the second has a vertical shoulder line and
    // would score 76. Swapping or merging them would change the score checked below.
    const Joints first{{0.4f, 0.7f, 0.9f}, {0.6f, 0.7f, 0.9f}, {0.45f, 0.4f, 0.9f}, {0.55f, 0.4f, 0.9f}};
    const Joints second{{0.5f, 0.5f, 0.9f}, {0.5f, 0.9f, 0.9f}, {0.45f, 0.2f, 0.9f}, {0.55f, 0.2f, 0.9f}};
    const TableDetector two({poseOf(first), poseOf(second)});
    const auto r = VisionSwingLabEngine::analyzeSwingImage(image, "two.jpg", two);
    EXPECT_EQ(87, r.tourEfficiencyScore);
    EXPECT_EQ("two.jpg", r.sourceLabel);
}

TEST(SwingBiomechanicsReportJson, RoundTripsWithKeysInFieldOrder) {
    // The shoulder confidences average to 0.78125, which is 25/32 and therefore exact in binary,
    // so its printed form is predictable. The slight lean gives fractional angles, 27.8 and 51.0,
    // for the round trip.
    Joints j{{0.42f, 0.7f, 0.75f}, {0.62f, 0.7f, 0.8125f}, {0.4f, 0.4f, 0.9f}, {0.6f, 0.4f, 0.9f}};
    const auto report = VisionSwingLabEngine::reportFromPose(poseOf(j), "swing.heic");
    const auto json = report.toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected = {"sourceLabel", "detectedPoseConfidence", "shoulderTurnDeg",
                                               "hipRotationDeg", "xFactorSeparationDeg", "spineTiltDeg",
                                               "swingPlaneAngleDeg", "tempoRatio", "tourEfficiencyScore",
                                               "coachingNote"};
    EXPECT_EQ(expected, keys);
    // Goes through text rather than comparing JSON values directly, so number formatting and
    // strict parsing are covered as well.
    EXPECT_EQ(report, SwingBiomechanicsReport::fromJson(StrictJson::parseOrThrow(StrictJson::dumpCompact(json))));
    // The single-precision confidence is written in its shortest form.
    EXPECT_NE(std::string::npos, StrictJson::dumpCompact(json).find("\"detectedPoseConfidence\":0.78125,"));

    auto missing = json;
    missing.erase("coachingNote");
    EXPECT_THROW(SwingBiomechanicsReport::fromJson(missing), StrictJson::JsonDecodeError);
    auto wrongType = json;
    // The score is an integer field, so 87.5 has to be refused, not cut to 87.
    wrongType["tourEfficiencyScore"] = 87.5;
    EXPECT_THROW(SwingBiomechanicsReport::fromJson(wrongType), StrictJson::JsonDecodeError);
}
