#include "KestruneCreatorStudio/capture/KelViralAutoClipper9x16V1030.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "platform/core/AtomicFile.h"
#include "platform/core/DomainError.h"
#include "platform/folders/UserFolders.h"
#include "platform/media/Mp4Writer.h"

namespace fs = std::filesystem;

namespace KelViralAutoClipper9x16V1030 {
namespace {

// Leaves room in a 255-byte file name for the numbering and the writer's temporary name.
constexpr size_t kMaxTitleBytesInName = 160;
constexpr int kMaxNumberedNames = 1000;

// Creates the first free name of base.mp4, base_2.mp4, ... as an empty file, so that a second
// export in the same second cannot pick it too; the finished movie is renamed over it.
fs::path reserveDefaultPath(const fs::path& folder, const std::string& fileName) {
    const std::string stem = fileName.substr(0, fileName.size() - 4);  // without ".mp4"
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const fs::path candidate = folder / (n == 1 ? fileName : stem + "_" + std::to_string(n) + ".mp4");
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            throw fs::filesystem_error("Cannot create the clip", candidate, std::error_code(errno, std::generic_category()));
        }
    }
    throw fs::filesystem_error("Cannot find a free clip name", folder / fileName,
                               std::make_error_code(std::errc::file_exists));
}

int64_t unixSecondsNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

static bool unsafeInFileName(unsigned char c) {
    // Control characters and those that file systems (or the programs a clip is shared through)
    // refuse in a name.
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            return false;
    }
}

std::string fileNameTitle(const std::string& title) {
    std::string out;
    out.reserve(title.size());
    for (unsigned char c : title) out += (c == ' ' || unsafeInFileName(c)) ? '_' : static_cast<char>(c);
    if (out.size() > kMaxTitleBytesInName) {
        size_t cut = kMaxTitleBytesInName;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        out.resize(cut);
    }
    return out;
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

std::string defaultFileName(const std::string& gameTitle, int64_t unixSeconds) {
    return fileNameTitle(gameTitle) + "_Highlight_" + std::to_string(unixSeconds) + ".mp4";
}

KelViralClipReceiptV1030 exportVerticalViralClip(const std::string& gameTitle, const std::string& highlightHeadline,
                                                 const std::string& statBadge,
                                                 const std::optional<drawing::ImageView>& sourceGameplayImage,
                                                 const std::optional<fs::path>& outputURL, double durationSeconds,
                                                 int64_t fps) {
    const int64_t n = frameCount(durationSeconds, fps);

    fs::path target;
    bool reserved = false;
    if (outputURL) {
        target = *outputURL;
        if (target.has_parent_path()) fs::create_directories(target.parent_path());
    } else {
        const fs::path folder = defaultClipsDirectory();
        fs::create_directories(folder);
        target = reserveDefaultPath(folder, defaultFileName(gameTitle, unixSecondsNow()));
        reserved = true;
    }

    const fs::path temporary = AtomicFile::temporaryPathFor(target);
    try {
        Mp4Writer::Settings settings;
        settings.width = frameWidth;
        settings.height = frameHeight;
        settings.framesPerSecond = static_cast<int>(fps);
        settings.videoBitRate = videoBitRate;
        settings.keyFrameIntervalFrames = static_cast<int>(fps);  // one key frame per second
        settings.withAudio = false;
        Mp4Writer writer(temporary, settings);

        drawing::BgraBitmap frame(frameWidth, frameHeight);
        drawing::Canvas canvas(frame);
        const drawing::ImageView* picture = sourceGameplayImage ? &*sourceGameplayImage : nullptr;
        for (int64_t i = 0; i < n; ++i) {
            drawFrame(canvas, i, n, gameTitle, highlightHeadline, statBadge, picture);
            writer.appendVideoFrame(frame.pixels.data(), frame.strideBytes(), i);
        }
        writer.finish();
        AtomicFile::commit(temporary, target);
    } catch (...) {
        AtomicFile::discard(temporary);
        if (reserved) {
            std::error_code ignored;
            fs::remove(target, ignored);
        }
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
