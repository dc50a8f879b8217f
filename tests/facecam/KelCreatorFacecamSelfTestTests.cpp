// The facecam self-test on a real headless GL context, its PNG decoded and checked.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "KestruneCreatorStudio/capture/KelCreatorFacecamSelfTestV1045.h"
#include "platform/json/StrictJson.h"
#include "platform/core/DomainError.h"
#include "platform/image/ImageDecoder.h"
#include "tests/course/TempFolder.h"

namespace fs = std::filesystem;
namespace SelfTest = KelCreatorFacecamSelfTestV1045;

namespace {

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Rgb {
    int r, g, b;
};

// The proof's pixel at (x, y) in the test's bottom-left coordinates.
Rgb at(const PlatformImage::RgbaImage& img, int x, int y) {
    const std::uint8_t* p = img.at(std::uint32_t(x), img.height - 1 - std::uint32_t(y));
    return {p[0], p[1], p[2]};
}

// Straight colour (0..1) over the scene's background, as 8-bit.
Rgb over(double r, double g, double b, double a) {
    auto mix = [a](double c, double bg) { return int(std::lround((c * a + bg * (1 - a)) * 255)); };
    return {mix(r, 0.05), mix(g, 0.09), mix(b, 0.16)};
}

void expectNear(Rgb expected, Rgb actual, int tolerance, const char* what) {
    EXPECT_NEAR(expected.r, actual.r, tolerance) << what;
    EXPECT_NEAR(expected.g, actual.g, tolerance) << what;
    EXPECT_NEAR(expected.b, actual.b, tolerance) << what;
}

}  // namespace

TEST(KelCreatorFacecamSelfTest, MeasuresTheCutoutAndDrawsTheProof) {
    TempFolder dir;
    const fs::path target = dir.path() / "not" / "yet" / "proof.png";
    const auto receipt = SelfTest::runSelfTestAndRenderProof(target);

    EXPECT_EQ(target.string(), receipt.proofPNGPath);
    EXPECT_NEAR(0.43, receipt.subjectOpaqueRatio, 0.02);
    EXPECT_NEAR(0.57, receipt.bgOcclusionTransparentRatio, 0.02);
    const double sum = receipt.subjectOpaqueRatio + receipt.bgOcclusionTransparentRatio;
    EXPECT_LT(sum, 1.0);  // the anti-aliased rim counts as neither
    EXPECT_GT(sum, 0.98);
    EXPECT_TRUE(receipt.replayKitAvailable);
    EXPECT_TRUE(receipt.dragAndScaleClampedOK);
    EXPECT_TRUE(receipt.micLevelMeterWorking);

    const auto proof = PlatformImage::decodeImageFile(target);
    ASSERT_EQ(1280u, proof.width);
    ASSERT_EQ(720u, proof.height);
    // The cut-out, lower-left corner at (970, 44): its own corner is background, so the scene
    // shows through; the shoulders and the head are the camera's colours.
    expectNear(over(0, 0, 0, 0), at(proof, 972, 46), 1, "cut-out corner, transparent");
    expectNear(over(0.14, 0.48, 0.92, 1), at(proof, 970 + 128, 44 + 10), 1, "shoulders");
    expectNear(over(0.88, 0.70, 0.58, 1), at(proof, 970 + 128, 44 + 164), 1, "head");
    expectNear(over(0, 0, 0, 0), at(proof, 965, 150), 1, "left of the cut-out");
    // Recording bar and its red dot, top right.
    expectNear(over(0.04, 0.06, 0.10, 0.86), at(proof, 1240, 650), 2, "recording bar");
    expectNear(over(1, 0.22, 0.22, 1), at(proof, 820, 672), 2, "red dot");
    // The outer floor lines leave (80, 40) and (1180, 40) toward (454, 420) and (820, 420).
    struct Line {
        double x0, x1;
    };
    for (const Line l : {Line{80, 454}, Line{1180, 820}}) {
        const double dx = l.x1 - l.x0, dy = 380, len = std::hypot(dx, dy);
        const double t = 12;
        const int x = int(l.x0 + dx / len * t), y = int(40 + dy / len * t);
        EXPECT_GT(at(proof, x, y).b, 70) << "floor line from x = " << l.x0;
        EXPECT_NEAR(over(0, 0, 0, 0).b, at(proof, x + (dx > 0 ? 10 : -10), y - 6).b, 1) << "beside the floor line from x = " << l.x0;
    }
    // Just below the game screen the lines are on their way to (454, 420) and (820, 420).
    EXPECT_GT(at(proof, int(80 + 374.0 * 175 / 380), 215).b, 70);
    EXPECT_GT(at(proof, int(std::lround(1180 - 360.0 * 175 / 380)), 215).b, 70);
}

TEST(KelCreatorFacecamSelfTest, AlphaTwelveAndTwoHundredFortyCountAsNeither) {
    const std::uint8_t alphas[] = {0, 11, 12, 240, 241, 255};
    std::vector<std::uint8_t> pixels;
    for (std::uint8_t a : alphas) pixels.insert(pixels.end(), {a, a, a, a});
    const auto [transparent, opaque] = SelfTest::measureAlpha(pixels.data(), 6);
    EXPECT_DOUBLE_EQ(2.0 / 6.0, transparent);
    EXPECT_DOUBLE_EQ(2.0 / 6.0, opaque);
}

TEST(KelCreatorFacecamSelfTest, FailuresAreReportedAndLeaveNoFileBehind) {
    TempFolder dir;
    // The address is a folder: the PNG cannot be made there.
    fs::create_directory(dir.path() / "taken.png");
    try {
        SelfTest::runSelfTestAndRenderProof(dir.path() / "taken.png");
        ADD_FAILURE() << "no error";
    } catch (const DomainError& e) {
        EXPECT_EQ("CreatorCam", e.domain());
        EXPECT_EQ(3, e.code());
    }
    // A file stands where the folder should be: the file system's own error comes through.
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_THROW(SelfTest::runSelfTestAndRenderProof(dir.path() / "file" / "proof.png"), fs::filesystem_error);
    EXPECT_EQ((std::vector<std::string>{"file", "taken.png"}), namesIn(dir.path()));

    // An earlier proof is replaced whole.
    std::ofstream(dir.path() / "proof.png") << "old";
    SelfTest::runSelfTestAndRenderProof(dir.path() / "proof.png");
    EXPECT_EQ(1280u, PlatformImage::decodeImageFile(dir.path() / "proof.png").width);
    EXPECT_EQ((std::vector<std::string>{"file", "proof.png", "taken.png"}), namesIn(dir.path()));
}

TEST(KelCreatorFacecamSelfTestReceipt, RoundTripsThroughJsonWithEveryKeyRequired) {
    KelCreatorFacecamSelfTestReceiptV1045 receipt;
    receipt.proofPNGPath = "/tmp/proof.png";
    receipt.bgOcclusionTransparentRatio = 0.5625;
    receipt.subjectOpaqueRatio = 0.4296875;
    const StrictJson::Value json = receipt.toJson();
    EXPECT_EQ(receipt, KelCreatorFacecamSelfTestReceiptV1045::fromJson(json));
    for (const char* key : {"proofPNGPath", "bgOcclusionTransparentRatio", "subjectOpaqueRatio", "replayKitAvailable",
                            "dragAndScaleClampedOK", "micLevelMeterWorking"}) {
        StrictJson::Value missing = json;
        missing.erase(key);
        EXPECT_THROW(KelCreatorFacecamSelfTestReceiptV1045::fromJson(missing), StrictJson::JsonDecodeError) << key;
    }
}
