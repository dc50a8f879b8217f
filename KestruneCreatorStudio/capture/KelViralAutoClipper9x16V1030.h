#pragma once
// Renders a vertical highlight card as an MP4 movie: 1080 x 1920 H.264 without sound, by default
// 3 s at 30 frames per second. Each frame shows the game picture (slowly zooming, shaken by a
// decaying impact wobble) or a built-in synthetic scene, framed by dark bands with the game title,
// the headline, a stat badge, a live dot and a progress bar.
//
// The export is synchronous and blocks its thread until the file is finished; run it off the main
// thread. Exports on different threads share nothing but the file system. The movie is written to a
// temporary file in the target folder and appears under its name only once it is complete, so a
// failed or killed export leaves nothing under that name (and any earlier file in place).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "KestruneCreatorStudio/capture/KelViralClipReceiptV1030.h"
#include "platform/drawing/BgraBitmap.h"
#include "platform/drawing/Canvas.h"
#include "platform/media/Mp4Writer.h"

namespace KelViralAutoClipper9x16V1030 {

inline constexpr int frameWidth = 1080;
inline constexpr int frameHeight = 1920;
inline constexpr int64_t videoBitRate = 6'500'000;
inline constexpr const char* errorDomain = "KestruneClipper";
inline constexpr int invalidDurationCode = 3;   // not finite, or too many frames
inline constexpr int invalidFrameRateCode = 4;  // not positive, or beyond a 32-bit time scale

// "KestruneClips" in the user's videos folder. Every call creates the folder with its parents;
// a failure to do so is ignored and shows later, when the movie cannot be written there.
std::filesystem::path defaultClipsDirectory();

// Renders and writes the clip and returns its receipt. Without `outputURL` the clip goes to the
// clips folder under defaultFileName(), published without replacing anything: when a file of that
// name exists already (two exports in one second) the new one is numbered "_2", "_3", ... before
// ".mp4". An existing file at an explicit `outputURL` is replaced once the new movie is complete.
//
// Throws DomainError in errorDomain for a duration or frame rate outside the limits above,
// std::filesystem::filesystem_error when the folder, the temporary or the file name cannot be had,
// Mp4Writer::Error when encoding or writing fails, AtomicFile::WriteError when the finished movie
// cannot be put in place.
KelViralClipReceiptV1030 exportVerticalViralClip(const std::string& gameTitle, const std::string& highlightHeadline,
                                                 const std::string& statBadge,
                                                 const std::optional<drawing::ImageView>& sourceGameplayImage,
                                                 const std::optional<std::filesystem::path>& outputURL,
                                                 double durationSeconds = 3.0, int64_t fps = 30);

// The movie writer's settings for a clip at `fps` (H.264 at videoBitRate, a key frame a second, no
// sound).
Mp4Writer::Settings writerSettings(int fps);

// max(trunc(durationSeconds * fps), 30). Throws DomainError as above.
int64_t frameCount(double durationSeconds, int64_t fps);

// The title as it goes into file names: invalid UTF-8 replaced, every blank turned into an
// underscore (none collapsed), and so are controls and the characters no file name can hold ("/"
// among them), so a name never leaves its folder; leading dots dropped, so the file is never
// hidden; cut to whole characters where it would make the name too long.
std::string fileNameTitle(const std::string& title);

// The title with blanks turned into underscores (and characters no file name can hold too), then
// "_Highlight_", the Unix time in whole seconds and ".mp4".
std::string defaultFileName(const std::string& gameTitle, int64_t unixSeconds);

// A game picture scaled once to the largest size the clip draws it at (1.10 frame widths wide),
// so each frame only resamples it by a few per cent. Not usable (empty) for a picture without
// pixels or one so tall that the copy would be huge; such a picture is drawn directly.
struct ScaledPicture {
    drawing::BgraBitmap pixels;
    int sourceWidth = 0, sourceHeight = 0;
    bool usable() const { return pixels.width > 0 && pixels.height > 0; }
};
ScaledPicture scalePicture(const drawing::ImageView& picture);

// Frame `frameIndex` of `frameCount` with a picture scaled by scalePicture(); same layout.
void drawFrame(drawing::Canvas& canvas, int64_t frameIndex, int64_t frameCount, const std::string& gameTitle,
               const std::string& highlightHeadline, const std::string& statBadge, const ScaledPicture& picture);

// Draws frame `frameIndex` of `frameCount` (at least 2) into a 1080 x 1920 canvas.
void drawFrame(drawing::Canvas& canvas, int64_t frameIndex, int64_t frameCount, const std::string& gameTitle,
               const std::string& highlightHeadline, const std::string& statBadge,
               const drawing::ImageView* sourceGameplayImage);

}  // namespace KelViralAutoClipper9x16V1030
