#pragma once
// The creator overlay a host game lays over its own view: a draggable, pinchable facecam with a
// mini toolbar (background mode, smaller, larger, shape), a control pill at the middle of the left
// edge (facecam, background cut-out, microphone, recording with its clock, a 9:16 highlight clip,
// expand or collapse) and a toast with the result of a clip export. Every setting lives in the
// overlay's own creator studio controller, made on first use; the overlay adds only layout,
// gestures and the clip button.
//
// The host calls body() once per frame inside its UI frame, after drawing its own content, with
// the view's size and that frame's pointer and pinch input (GestureInput). While a recording
// runs, the finished frame (host content and overlay) is handed to the recorder at the end of the
// UI frame. Main thread only. Destroying the overlay releases its controller, which saves a
// recording still running.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "KestruneCreatorStudio/capture/KelCreatorStudioControllerV1045.h"
#include "KestruneCreatorStudio/capture/KelViralClipReceiptV1030.h"
#include "platform/ui/UiLayout.h"
#include "platform/window/GestureInput.h"

class KelCreatorStudioOverlayModifierV1045 {
public:
    static constexpr float dragMinimumDistance = 10;
    static constexpr double minimumPinchChange = 0.01;
    static constexpr double scaleStep = 0.18;
    static constexpr double toastSeconds = 3.0;
    static constexpr double springResponseSeconds = 0.28;
    static constexpr double springDampingFraction = 0.8;
    static constexpr const char* clipSavedText = "Saved 9:16 Viral Clip!";
    // Followed by ": " and the reason.
    static constexpr const char* clipFailedText = "Clip export failed";

    // Renders and writes one clip; throws (or returns empty) when the export failed, and the toast
    // gives the exception's reason. Runs off the main thread, on a thread the overlay joins before
    // it goes.
    using ClipExporter = std::function<std::optional<KelViralClipReceiptV1030>(
        const std::string& gameTitle, const std::string& highlightHeadline, const std::string& statBadge)>;

    // Where the overlay runs; an empty part takes the real one.
    struct Options {
        KelCreatorStudioControllerV1045::Parts studioParts;       // for the controller made on first use
        ClipExporter exportClip;                                  // default: 3 s at 30 fps into the clips folder
        std::function<double()> now;                              // seconds on a steady clock
        std::function<void(std::function<void()>)> postToMain;    // default: MainQueue::shared()
    };

    struct Frame {
        float viewWidth = 0, viewHeight = 0;  // points; the overlay covers (0, 0) to here
        int pixelWidth = 0, pixelHeight = 0;  // the window's drawable; 0: the view's size
        GestureFrame input;
    };

    // Where the last frame put things, in view coordinates.
    struct Placement {
        std::optional<ui::Rect> facecam;      // the picture, while the camera is on
        std::optional<ui::Rect> miniToolbar;  // its toolbar
        ui::Rect pill;
        std::optional<ui::Rect> toast;
        std::map<std::string, ui::Rect> buttons;  // "mode", "smaller", "larger", "shape", "camera",
                                                  // "cutout", "mic", "record", "clip", "expand"
    };

    KelCreatorStudioOverlayModifierV1045(std::string gameTitle, std::string highlightHeadline, std::string statBadge,
                                         Options options = {});
    ~KelCreatorStudioOverlayModifierV1045();
    KelCreatorStudioOverlayModifierV1045(KelCreatorStudioOverlayModifierV1045&&) noexcept;
    KelCreatorStudioOverlayModifierV1045& operator=(KelCreatorStudioOverlayModifierV1045&&) noexcept;

    // Lays the overlay over the host's content and handles its input, for one frame.
    void body(const Frame& frame);

    // The overlay's controller, made on first use.
    KelCreatorStudioControllerV1045& studio();

    const std::string& gameTitle() const;
    const std::optional<std::string>& clipToast() const;
    KelCreatorStudioControllerV1045::Size dragDelta() const;
    double pinchScale() const;
    const Placement& placement() const;

private:
    struct State;
    std::shared_ptr<State> s_;
};

// The host's entry point: its view, overlaid; the controller is made when body() first runs.
KelCreatorStudioOverlayModifierV1045 kelCreatorStudioOverlay(const std::string& gameTitle,
                                                             const std::string& highlightHeadline,
                                                             const std::string& statBadge,
                                                             KelCreatorStudioOverlayModifierV1045::Options options = {});
