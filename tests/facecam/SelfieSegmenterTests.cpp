/*
 * Runs the installed selfie segmentation model on real photos and checks that its mask separates
 * people from background. Photos are decoded, turned into BGRA frames and segmented, and the mask
 * is then averaged over hand-placed boxes. Further tests load damaged copies of the model and
 * segment an empty frame, each expecting a particular error. The model must be installed
 * beforehand, and the photos come from the OpenCV documentation package.
 */
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/image/ImageDecoder.h"
#include "platform/vision/PoseModelLocator.h"
#include "platform/vision/SelfieSegmenter.h"
#include "platform/vision/TfjsGraphModel.h"

namespace fs = std::filesystem;

namespace {

const fs::path kPhotos = "/usr/share/doc/opencv-doc/examples/data";

// Swaps red and blue and forces full opacity: RGBA (10, 20, 30, 0) becomes the bytes 30, 20, 10,
// 255.
drawing::BgraBitmap bgraOf(const PlatformImage::RgbaImage& image) {
    auto frame = drawing::BgraBitmap(int(image.width), int(image.height));
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* s = image.at(x, y);
            std::uint8_t* d = frame.row(int(y)) + 4 * x;
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
        }
    }
    return frame;
}

struct Box {
    // x1 and y1 lie just outside the box, so {520, 160, 620, 440} covers 100 x 280 pixels. A box
    // must be non-empty and inside the photo.
    int x0, y0, x1, y1;  // in the photo's pixels
};

// Mean mask value over a box of the photo, the mask being stretched over the whole photo.
double meanOver(const PersonMask& mask, int photoW, int photoH, Box b) {
    double sum = 0;
    int n = 0;
    for (int y = b.y0; y < b.y1; ++y) {
        for (int x = b.x0; x < b.x1; ++x) {
            // Scales each photo position down to a mask cell, rounding down: in a photo 640 wide,
            // x = 520 falls in column 520 * 256 / 640 = 208 of a 256-wide mask.
            sum += mask.pixels[std::size_t(y * mask.height / photoH) * mask.width + std::size_t(x * mask.width / photoW)];
            ++n;
        }
    }
    return sum / n;
}

// Null means that no model file was found, so callers assert on the result before using it.
std::shared_ptr<SelfieSegmenter> installedSegmenter() {
    const auto path = PoseModelLocator::findModelFile(std::string(SelfieSegmenter::modelFileName));
    if (!path) return nullptr;
    return SelfieSegmenter::load(*path);
}

}  // namespace

TEST(SelfieSegmenter, CoversThePeopleInRealPhotosFarMoreThanTheBackground) {
    const auto segmenter = installedSegmenter();
    ASSERT_TRUE(segmenter) << "the selfie model is not installed: run scripts/fetch-assets BUILD_DIR";
    struct Case {
        const char* photo;
        Box person;
        Box background;
    };
    const Case cases[] = {
        // The man in the shirt on the right, and the bare wall between the two players.
        {"basketball1.png", {520, 160, 620, 440}, {230, 40, 420, 380}},
        {"basketball2.png", {520, 160, 620, 440}, {230, 40, 420, 380}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        const auto image = PlatformImage::decodeImageFile(kPhotos / c.photo);
        const PersonMask mask = segmenter->segment(bgraOf(image));
        ASSERT_EQ(256, mask.width);
        ASSERT_EQ(256, mask.height);
        ASSERT_EQ(256u * 256u, mask.pixels.size());
        const double person = meanOver(mask, int(image.width), int(image.height), c.person);
        const double wall = meanOver(mask, int(image.width), int(image.height), c.background);
        // The wide gap between the two limits allows for soft edges and small misses inside the
        // hand-placed boxes.
        EXPECT_GT(person, 150.0);
        EXPECT_LT(wall, 40.0);
    }
}

TEST(SelfieSegmenter, RefusesFilesThatAreNotThePublishedModel) {
    const auto installed = PoseModelLocator::findModelFile(std::string(SelfieSegmenter::modelFileName));
    ASSERT_TRUE(installed) << "the selfie model is not installed: run scripts/fetch-assets BUILD_DIR";
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("selfie-refused-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(*installed, dir / "selfie.json", fs::copy_options::overwrite_existing);
    // Only the JSON has been copied so far, so loading must fail on the absent weights.
    EXPECT_THAT([&] { SelfieSegmenter::load(dir / "selfie.json"); },
                testing::ThrowsMessage<PoseInference::ModelLoadError>(testing::HasSubstr("missing")));
    // One byte changed in the weights.
    fs::copy_file(installed->parent_path() / "selfie.bin", dir / "selfie.bin", fs::copy_options::overwrite_existing);
    {
        // Opened for reading and writing, because writing alone would empty the file. One byte is
        // overwritten and the size stays the same, so it takes the checksum to notice. The block
        // closes the file before the model is loaded.
        std::fstream f(dir / "selfie.bin", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1000);
        f.put('\x5a');
    }
    EXPECT_THAT([&] { SelfieSegmenter::load(dir / "selfie.json"); },
                testing::ThrowsMessage<PoseInference::ModelLoadError>(testing::HasSubstr("SHA-256")));
    fs::remove_all(dir);
}

TEST(SelfieSegmenter, AnEmptyFrameIsASegmentationError) {
    const auto segmenter = installedSegmenter();
    ASSERT_TRUE(segmenter);
    // A frame without pixels must throw rather than give an empty mask.
    EXPECT_THROW(segmenter->segment(drawing::BgraBitmap{}), SegmentationError);
}
