// The PNG still of the course: one offscreen frame, encoded and written atomically.
#include <filesystem>
#include <span>
#include <system_error>

#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/DomainError.h"
#include "platform/core/Log.h"
#include "platform/image/PngEncoder.h"

namespace {

// One error stands for a failed render, encode or write, so the caller cannot tell them apart; the
// cause is in the log line written just before each throw.
DomainError stillFailure() { return DomainError("DuneloftPro", 501, "Failed to capture course still."); }

}  // namespace

uint64_t FairwayRenderEngine::exportStillPNG(int width, int height, const std::filesystem::path& path,
                                            std::optional<float> progressOverride) {
    // A bare name such as still.png has no parent path, so there is no folder to make. A folder
    // that cannot be made throws filesystem_error, which passes to the caller unchanged because
    // this call is outside the try block.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());

    auto frame = renderOffscreenBGRA(width, height, progressOverride);
    if (!frame) {
        Log::error("Renderer", "Course still " + path.string() + ": the frame did not render");
        throw stillFailure();
    }
    std::vector<uint8_t> png;
    try {
        png = PlatformImage::encodePNG(std::span<const uint8_t>(*frame), static_cast<uint32_t>(width),
                                       static_cast<uint32_t>(height));
        // The PNG is complete in memory before the path is touched, so an encoding error leaves an
        // earlier file there alone.
        AtomicFile::write(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    } catch (const PlatformImage::ImageEncodeError& e) {
        Log::error("Renderer", "Course still " + path.string() + " could not be encoded: " + e.what());
        throw stillFailure();
    } catch (const AtomicFile::WriteError& e) {
        // A file that could not be written is a failed still, not a still of 0 bytes.
        Log::error("Renderer", "Course still " + path.string() + " could not be written: " + e.what());
        throw stillFailure();
    }
    // The error_code overload does not throw: by now the picture is saved, and an unreadable size
    // must not be reported as a failed still.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        Log::warning("Renderer", "Course still " + path.string() + " was saved but its size cannot be read: " +
                                     error.message());
        return 0;
    }
    return static_cast<uint64_t>(size);
}
