/*
 * Paints a scene and a person, cuts the person out through the GPU compositor, counts the
 * cut-out's alpha values, then draws it into the scene and saves the scene as a PNG. The camera
 * frame and its mask are painted by the same helper, so their outlines coincide. Exceptions of the
 * canvas, compositor, encoder and atomic file are turned into numbered errors where they arise, so
 * the number tells which stage failed. The image is written last, after every earlier stage has
 * succeeded.
 */
#include "KestruneCreatorStudio/capture/KelCreatorFacecamSelfTestV1045.h"

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/compositing/GlImageCompositor.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/DomainError.h"
#include "platform/drawing/Canvas.h"
#include "platform/image/PngEncoder.h"

namespace fs = std::filesystem;

namespace KelCreatorFacecamSelfTestV1045 {

namespace {

constexpr int sceneWidth = 1280;
constexpr int sceneHeight = 720;
constexpr int camSide = 256;

// Being noreturn, it can end a catch block, and the code below may rely on the try having
// succeeded, as with the non-null canvas.
[[noreturn]] void fail(int code) {
    throw DomainError(errorDomain, code, "The operation could not be completed (CreatorCam error " + std::to_string(code) + ").");
}

// The person: shoulders partly below the bottom edge, head, and the two headphone cups.
void paintPerson(drawing::Canvas& c, drawing::Rgba shoulders, drawing::Rgba head, drawing::Rgba headphones) {
    // Here y grows upward: the shoulders span y -32 to 118, so their lowest 32 units are cut off,
    // and the head, starting at 108, overlaps them. The cups come last because each covers 4 units
    // of the head's sides.
    c.fillEllipse({34, -32, 188, 150}, shoulders);
    c.fillEllipse({78, 108, 100, 112}, head);
    c.fillRect({68, 146, 14, 42}, headphones);
    c.fillRect({174, 146, 14, 42}, headphones);
}

// Straight-alpha BGRA for the PNG encoder.
std::vector<std::uint8_t> unpremultiplied(const drawing::BgraBitmap& b) {
    std::vector<std::uint8_t> out(b.pixels);
    for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        const unsigned a = out[i + 3];
        // Zero alpha would divide by zero and holds no colour to recover; at 255 both forms are
        // equal.
        if (a == 0 || a == 255) continue;
        // Adding a / 2 rounds to nearest: a stored 64 at alpha 128 gives (16320 + 64) / 128 = 128.
        // The cap matters when a colour exceeds its alpha: 130 at 128 would give 259, which wraps
        // in a byte.
        for (int k = 0; k < 3; ++k) out[i + k] = std::uint8_t(std::min(255u, (out[i + k] * 255u + a / 2) / a));
    }
    return out;
}

void writePng(const fs::path& target, const std::vector<std::uint8_t>& png) {
    std::error_code ec;
    // Checked first, so that a folder at the target is reported as 3 before anything is written.
    // With the error code overload a failed query counts as "not a folder" instead of throwing.
    if (fs::is_directory(target, ec)) fail(3);
    const fs::path temporary = AtomicFile::temporaryPathFor(target);
    // The "x" makes the open fail if the file already exists, so no existing file is overwritten.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(temporary.c_str(), "wbx"), &std::fclose);
    if (!file) fail(3);
    const bool written = std::fwrite(png.data(), 1, png.size(), file.get()) == png.size();
    // Buffered bytes may reach the disk only at close, so its result counts as much as the
    // write's. Releasing the pointer first keeps the deleter from closing the file twice. The
    // close also runs after a short write, before the file is discarded.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        AtomicFile::discard(temporary);
        fail(4);
    }
    try {
        AtomicFile::commit(temporary, target);
    } catch (const AtomicFile::WriteError&) {
        fail(4);  // commit has removed the temporary file
    }
}

}  // namespace

// Alphas from 12 to 240, such as soft edges, count in neither share, so the two may sum to less
// than 1. Alphas 0, 11, 12 and 255 give 0.5 and 0.25; no pixels give 0 and 0.
std::pair<double, double> measureAlpha(const std::uint8_t* bgra, std::size_t pixelCount) {
    std::size_t transparent = 0, opaque = 0;
    for (std::size_t i = 0; i < pixelCount; ++i) {
        const std::uint8_t a = bgra[i * 4 + 3];
        if (a < 12) {
            ++transparent;
        } else if (a > 240) {
            ++opaque;
        }
    }
    const double n = pixelCount ? double(pixelCount) : 1.0;
    return {double(transparent) / n, double(opaque) / n};
}

KelCreatorFacecamSelfTestReceiptV1045 runSelfTestAndRenderProof(const fs::path& target) {
    drawing::BgraBitmap scene(sceneWidth, sceneHeight);
    std::unique_ptr<drawing::Canvas> canvas;
    try {
        canvas = std::make_unique<drawing::Canvas>(scene);
    } catch (const drawing::Canvas::Error&) {
        fail(1);
    }
    drawing::Canvas& c = *canvas;
    c.clear({0.05, 0.09, 0.16, 1});

    // Perspective floor: twelve lines converging toward (640, 420).
    std::vector<drawing::LineSegment> floor;
    for (int x = 80; x <= 1200; x += 100) {
        // The far end keeps a third of the distance from x = 640, in whole numbers: 80 ends at
        // 454, since -560 / 3 truncates to -186, and 1180 ends at 820.
        floor.push_back({{double(x), 40}, {double((x - 640) / 3 + 640), 420}});
    }
    c.strokeLines(floor, drawing::Rgba{0.14, 0.65, 0.88, 0.35}, 2);

    // Mock game screen.
    c.fillRect({420, 220, 440, 210}, drawing::Rgba{0.96, 0.72, 0.14, 0.95});
    c.fillRect({450, 245, 380, 160}, drawing::Rgba{0.1, 0.12, 0.16, 1});

    drawing::BgraBitmap camera(camSide, camSide), mask(camSide, camSide);
    try {
        drawing::Canvas cam(camera);
        cam.clear({0.25, 0.32, 0.28, 1});
        paintPerson(cam, {0.14, 0.48, 0.92, 1}, {0.88, 0.70, 0.58, 1}, {0.12, 0.92, 1, 1});
        drawing::Canvas m(mask);
        m.clear({0, 0, 0, 1});
        const drawing::Rgba white{1, 1, 1, 1};
        paintPerson(m, white, white, white);
    } catch (const drawing::Canvas::Error&) {
        fail(2);
    }

    // The facecam's blend: the frame where the mask is white, clear where it is black.
    std::vector<std::uint8_t> maskChannel(std::size_t(camSide) * camSide);
    // Byte 2 of a BGRA pixel is red. The mask holds only greys, so blue or green would serve
    // equally, but alpha would not: the black ground is opaque as well.
    for (std::size_t i = 0; i < maskChannel.size(); ++i) maskChannel[i] = mask.pixels[i * 4 + 2];
    drawing::BgraBitmap cutout;
    try {
        auto compositor = GlImageCompositor::create();
        CompositeRequest request;
        // The request points to the frame and mask bytes, so both must outlive the composite call.
        request.frame = &camera;
        request.mask = {camSide, camSide, maskChannel.data()};
        request.background = CompositeBackground::transparent;
        cutout = compositor->composite(request);
    } catch (const CompositingError&) {
        fail(5);
    }
    // The measurement reads 256 x 256 pixels whatever the bitmap's size, so a smaller result must
    // be stopped here.
    if (cutout.width != camSide || cutout.height != camSide) fail(5);

    const auto [transparentRatio, opaqueRatio] = measureAlpha(cutout.pixels.data(), std::size_t(camSide) * camSide);

    c.drawImage(cutout.view(), {970, 44, 256, 256});

    // Recording bar with its red dot, top right.
    c.fillRect({790, 648, 460, 48}, drawing::Rgba{0.04, 0.06, 0.10, 0.86});
    c.fillEllipse({810, 662, 20, 20}, drawing::Rgba{1, 0.22, 0.22, 1});

    c.save();
    c.drawText("REC 00:14  |  BG OCCLUDED  |  GAME + MIC", {840, 666}, 17, drawing::Rgba{1, 1, 1, 1});
    c.restore();
    c.save();
    c.drawText("KESTRUNE CREATOR STUDIO OVERLAY", {42, 666}, 22, drawing::Rgba{0.22, 0.94, 1, 1});
    c.restore();
    c.save();
    c.drawText("DRAGGABLE \u00B7 RESIZABLE \u00B7 ZERO GREEN SCREEN", {925, 20}, 13, drawing::Rgba{0.4, 1, 0.85, 1});
    c.restore();
    // Ends the drawing before the scene's pixels are read for the PNG. The camera and mask
    // canvases likewise end with their try block, before the blend.
    canvas.reset();

    // A bare file name has no parent folder to create.
    if (target.has_parent_path()) fs::create_directories(target.parent_path());

    std::vector<std::uint8_t> png;
    try {
        png = PlatformImage::encodePNG(unpremultiplied(scene), sceneWidth, sceneHeight);
    } catch (const PlatformImage::ImageEncodeError&) {
        fail(4);
    }
    writePng(target, png);

    KelCreatorFacecamSelfTestReceiptV1045 receipt;
    receipt.proofPNGPath = target.string();
    receipt.bgOcclusionTransparentRatio = transparentRatio;
    receipt.subjectOpaqueRatio = opaqueRatio;
    return receipt;
}

}  // namespace KelCreatorFacecamSelfTestV1045
