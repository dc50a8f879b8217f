#pragma once
// The square input of a pose model: the photo scaled to fit (area averaging when shrinking,
// bilinear when enlarging), centred on black, with the geometry to map model coordinates back.
#include "platform/image/RgbaImage.h"
#include "platform/vision/GraphTensor.h"

namespace PoseInference {

struct ModelInputFrame {
    int side = 0;           // the square's side in pixels
    int contentWidth = 0;   // the photo's size inside the square
    int contentHeight = 0;
    int offsetX = 0;        // where the photo starts inside the square
    int offsetY = 0;
    GraphTensor rgb;        // int32 [1, side, side, 3], 0..255; transparent pixels count as black

    // Maps a point given as fractions of the square (x right, y down) to fractions of the photo
    // (x right, y down), clamped to 0..1.
    void toPhoto(float squareX01, float squareY01, float& photoX01, float& photoY01) const;
};

// Throws GraphRunError for an empty image or side < 1.
ModelInputFrame makeModelInputFrame(const PlatformImage::RgbaImage& image, int side);

}  // namespace PoseInference
