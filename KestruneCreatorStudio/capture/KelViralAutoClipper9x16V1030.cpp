#include "KestruneCreatorStudio/capture/KelViralAutoClipper9x16V1030.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "platform/core/AtomicFile.h"
#include "platform/core/DomainError.h"
#include "platform/core/ExclusiveFile.h"
#include "platform/core/Utf8Text.h"
#include "platform/folders/UserFolders.h"
#include "platform/media/Mp4Writer.h"

namespace fs = std::filesystem;

namespace KelViralAutoClipper9x16V1030 {
namespace {

// Leaves room in a 255-byte file name for the numbering and the writer's temporary name.
constexpr size_t kMaxTitleBytesInName = 160;

// A temporary of our own beside the clip, created exclusively so no other file or link is
// written through; its name marks it as ours, so one a killed export left is cleared later.
fs::path createTemporaryBeside(const fs::path& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path temporary = AtomicFile::temporaryPathFor(target);
        if (ExclusiveFile::create(temporary)) return temporary;
    }
    throw fs::filesystem_error("Cannot create a temporary file for the clip", target,
                               std::make_error_code(std::errc::file_exists));
}

int64_t unixSecondsNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string fileNameTitle(const std::string& title) {
    return Utf8Text::fileNamePart(title, kMaxTitleBytesInName, true);
}

fs::path defaultClipsDirectory() {
    const fs::path folder = UserFolders::videosFolder() / "KestruneClips";
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder;
}

int64_t frameCount(double durationSeconds, int64_t fps) {
    if (fps <= 0 || fps > INT32_MAX) {
        throw DomainError(errorDomain, invalidFrameRateCode,
                          "Frame rate must be a whole number of frames per second from 1 to 2147483647, not " +
                              std::to_string(fps));
    }
    const double frames = durationSeconds * double(fps);
    // 2^63 as a double; anything at or above it has no 64-bit frame count.
    if (!std::isfinite(frames) || frames >= 9223372036854775808.0 || frames <= -9223372036854775808.0) {
        char text[160];
        std::snprintf(text, sizeof text, "Clip duration must be a finite number of seconds within range, not %g",
                      durationSeconds);
        throw DomainError(errorDomain, invalidDurationCode, text);
    }
    const int64_t n = static_cast<int64_t>(std::trunc(frames));
    return n < 30 ? 30 : n;
}

Mp4Writer::Settings writerSettings(int fps) {
    Mp4Writer::Settings settings;
    settings.width = frameWidth;
    settings.height = frameHeight;
    settings.framesPerSecond = fps;
    settings.videoBitRate = videoBitRate;
    settings.keyFrameIntervalFrames = fps;  // one key frame per second
    settings.encoderPreset = "superfast";  // a 3 s clip in about a second, on a busy machine too
    settings.exactColorConversion = false;  // within one level; ffmpeg's own default path
    settings.conversionThreads = 4;
    settings.withAudio = false;
    return settings;
}

std::string defaultFileName(const std::string& gameTitle, int64_t unixSeconds) {
    return fileNameTitle(gameTitle) + "_Highlight_" + std::to_string(unixSeconds) + ".mp4";
}

KelViralClipReceiptV1030 exportVerticalViralClip(const std::string& gameTitle, const std::string& highlightHeadline,
                                                 const std::string& statBadge,
                                                 const std::optional<drawing::ImageView>& sourceGameplayImage,
                                                 const std::optional<fs::path>& outputURL, double durationSeconds,
                                                 int64_t fps) {
    const int64_t n = frameCount(durationSeconds, fps);

    // The movie is written beside its final name and appears there only once complete: an
    // explicit address is replaced then; a default name is published under the first free
    // number, so two exports in one second never touch each other's file.
    fs::path target;
    bool replaceTarget = false;
    if (outputURL) {
        target = *outputURL;
        if (target.has_parent_path()) fs::create_directories(target.parent_path());
        replaceTarget = true;
    } else {
        const fs::path folder = defaultClipsDirectory();
        fs::create_directories(folder);
        target = folder / defaultFileName(gameTitle, unixSecondsNow());
    }

    const fs::path temporary = replaceTarget ? AtomicFile::temporaryPathFor(target) : createTemporaryBeside(target);
    try {
        Mp4Writer writer(temporary, writerSettings(static_cast<int>(fps)));

        drawing::BgraBitmap frame(frameWidth, frameHeight);
        drawing::Canvas canvas(frame);
        // Scaled once to the size it is drawn at, not on every frame.
        std::optional<ScaledPicture> scaled;
        if (sourceGameplayImage) scaled = scalePicture(*sourceGameplayImage);
        for (int64_t i = 0; i < n; ++i) {
            if (scaled && scaled->usable()) {
                drawFrame(canvas, i, n, gameTitle, highlightHeadline, statBadge, *scaled);
            } else {
                drawFrame(canvas, i, n, gameTitle, highlightHeadline, statBadge,
                          sourceGameplayImage ? &*sourceGameplayImage : nullptr);
            }
            writer.appendVideoFrame(frame.pixels.data(), frame.strideBytes(), i);
        }
        writer.finish();
        if (replaceTarget) {
            AtomicFile::commit(temporary, target);
        } else {
            target = ExclusiveFile::publish(temporary, target);
        }
    } catch (...) {
        AtomicFile::discard(temporary);
        throw;
    }

    KelViralClipReceiptV1030 receipt;
    receipt.outputPath = target.string();
    receipt.width = frameWidth;
    receipt.height = frameHeight;
    receipt.frameCount = n;
    receipt.durationSeconds = double(n) / double(fps);
    receipt.fileSizeBytes = static_cast<int64_t>(fs::file_size(target));
    receipt.gameTitle = gameTitle;
    receipt.highlightHeadline = highlightHeadline;
    return receipt;
}

}  // namespace KelViralAutoClipper9x16V1030
