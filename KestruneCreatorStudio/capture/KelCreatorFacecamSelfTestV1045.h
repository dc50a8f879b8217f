#pragma once
// The facecam self-test: proves without a camera that the background cut-out works. It paints a
// synthetic camera frame of a person and its mask, blends them with the facecam's own GPU blend,
// measures how much of the result became transparent and how much stayed opaque, and writes a
// 1280 x 720 proof PNG of a mock game screen with the cut-out and the overlay's captions.
//
// Errors of its own are DomainError in the domain "CreatorCam": 1 the scene bitmap, 2 a 256 x 256
// bitmap cannot be made, 3 the PNG cannot be started at the address, 4 it cannot be finished,
// 5 the cut-out cannot be composited (no GPU). A folder that cannot be created is thrown as the
// file system's own error. The PNG is written atomically: a failure leaves no partial file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "KestruneCreatorStudio/capture/KelCreatorFacecamSelfTestReceiptV1045.h"

namespace KelCreatorFacecamSelfTestV1045 {

inline constexpr const char* errorDomain = "CreatorCam";

// Runs the test, writes the proof image at `target` (creating its folder) and returns the
// receipt. Synchronous, on the caller's thread.
KelCreatorFacecamSelfTestReceiptV1045 runSelfTestAndRenderProof(const std::filesystem::path& target);

// The shares of `pixelCount` BGRA pixels whose alpha is below 12 and above 240.
std::pair<double, double> measureAlpha(const std::uint8_t* bgra, std::size_t pixelCount);

}  // namespace KelCreatorFacecamSelfTestV1045
