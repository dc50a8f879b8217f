/*
 * Draws a draggable, resizable facecam and a control pill over a host's frame, and turns pointer
 * and pinch input into changes on one studio controller. State holds what lasts between frames.
 * Each body() call empties expired toasts, reads gestures against the rectangles the previous
 * frame left in placement, then lays out the facecam and the controls, which records new
 * rectangles; gestures therefore have to run before layout. Drag and pinch stay temporary values
 * in State until release, when they are clamped and committed to the controller. A clip export
 * runs on its own thread and returns through postToMain as a toast.
 */
#include "KestruneCreatorStudio/capture/KelCreatorStudioOverlayModifierV1045.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "KestruneCreatorStudio/capture/KelViralAutoClipper9x16V1030.h"
#include "platform/core/Log.h"
#include "platform/core/OwnedThreads.h"
#include "platform/core/Utf8Text.h"
#include "platform/ui/UiOverlayViews.h"
#include "platform/ui/UiTexture.h"
#include "platform/window/MainQueue.h"

using Overlay = KelCreatorStudioOverlayModifierV1045;
using Controller = KelCreatorStudioControllerV1045;
using Mode = KelFacecamBackgroundModeV1045;
using FrameShape = KelFacecamShapeV1045;
using namespace ui;

namespace {

const Color kCyan(0.196f, 0.678f, 0.902f);
const Color kBlue(0.0f, 0.478f, 1.0f);
const Color kMint(0.0f, 0.78f, 0.745f);
const Color kGreen(0.204f, 0.78f, 0.349f);
const Color kRed(1.0f, 0.231f, 0.188f);
const Color kYellow(1.0f, 0.8f, 0.0f);
// A thin, see-through capsule stands in for a blurred material.
const Color kMaterial(0.16f, 0.17f, 0.20f, 0.42f);
const Color kPreviewTop(0.08f, 0.14f, 0.24f);
const Color kPreviewBottom(0.04f, 0.07f, 0.13f);

// Sizes in points at scale 1; layoutFacecam() multiplies them by the live scale, so at 1.18 the
// frame is about 207.7 by 155.8.
constexpr float kCircleSide = 148, kFrameWidth = 176, kFrameHeight = 132;
constexpr float kToolbarDrop = 12;
constexpr float kPillIndent = 14;

// freeCutout leaves the switch and gets a 16-point rounded rectangle. That outline is visible
// while the background is kept; in cutout mode facecamVisual() drops the border and box shadow and
// uses the shape just to clip the picture.
Shape clipShape(FrameShape shape) {
    switch (shape) {
        case FrameShape::circle: return Shape::circle();
        case FrameShape::rounded: return Shape::rounded(20);
        case FrameShape::freeCutout: break;
    }
    return Shape::rounded(16);
}

// Steps to the next entry and wraps from the last to the first. A value missing from the list also
// gives the first. The list must not be empty, because front() needs an element.
template <typename E, size_t N>
E nextCase(E value, const std::array<E, N>& all) {
    const auto it = std::find(all.begin(), all.end(), value);
    return it == all.end() || it + 1 == all.end() ? all.front() : *(it + 1);
}

// Throws what the exporter throws; the caller shows the reason.
std::optional<KelViralClipReceiptV1030> exportDefaultClip(const std::string& title, const std::string& headline,
                                                          const std::string& badge) {
    return KelViralAutoClipper9x16V1030::exportVerticalViralClip(title, headline, badge, std::nullopt, std::nullopt,
                                                                 3.0, 30);
}

// Long enough for a path and the system's reason, short enough for a toast.
constexpr size_t kMaxReasonBytes = 240;

std::string failedText(const std::string& reason) {
    return std::string(KelCreatorStudioOverlayModifierV1045::clipFailedText) + ": " +
           Utf8Text::displayName(reason, kMaxReasonBytes);
}

// An unset rectangle contains no point, so a facecam that was not laid out cannot be hit.
bool contains(const std::optional<Rect>& r, float x, float y) { return r && r->contains(x, y); }

}  // namespace

// Held by shared_ptr so that exportClip() can hand out weak references, and so that the this
// pointer captured by button and placement callbacks stays valid when the overlay object is moved.
struct KelCreatorStudioOverlayModifierV1045::State : std::enable_shared_from_this<State> {
    std::string gameTitle, highlightHeadline, statBadge;
    Options options;
    std::shared_ptr<Controller> studio;
    std::string idSuffix;

    // Movement of the drag in progress, in points. Layout adds it to the controller's offset
    // without storing the sum, and it returns to zero on release.
    Controller::Size dragDelta{0, 0};
    // Factor of the pinch in progress, 1 when there is none; liveScale() applies it on top of the
    // committed scale.
    double pinchScale = 1.0;
    std::optional<std::string> clipToast;
    std::vector<double> toastClears;  // when to empty the toast, on options.now's clock

    // Gestures.
    bool lastPointerDown = false;
    // Armed means the press began on the facecam or its toolbar; dragging means it has since moved
    // far enough. Both last until the pointer is released, even if it leaves the picture.
    bool dragArmed = false, dragging = false;
    float dragStartX = 0, dragStartY = 0;
    // Ownership is decided on the first frame of a pinch and kept until it ends, so a pinch that
    // starts elsewhere does not grab the facecam when it passes over it.
    bool pinchDecided = false, pinchOwned = false, pinchStarted = false;

    // The pill's optional buttons fade in and out on a spring when the expand button changes them.
    Spring pill;
    bool pillShown = false;
    // One-shot: set by a tap on the expand button and cleared by the next layoutControls().
    bool animateNextPillChange = false;
    double lastFrameTime = -1;

    std::unique_ptr<UiTexture> texture;
    // Address of the camera frame the texture was made from; it is compared, not dereferenced, so
    // it does not keep the frame alive.
    const void* textureFor = nullptr;

    Placement placement;

    // Clip exports in flight; declared last so they are waited for before the rest goes.
    OwnedThreads exports{"CreatorStudio"};

    Controller& controller() {
        if (!studio) studio = Controller::create(options.studioParts);
        return *studio;
    }

    // The suffix is a number per overlay, so two overlays in the same UI frame keep separate tap
    // ids, such as "##studio-mode0" and "##studio-mode1".
    std::string id(const char* name) const { return std::string("##studio-") + name + idSuffix; }

    // The placement callback keeps name as a bare pointer and uses it later, during layout, so
    // pass string literals or text that lives at least that long.
    V button(const char* name, V look, std::function<void()> action) {
        return look.onTap(id(name), std::move(action)).onPlaced([this, name](const Rect& r) { placement.buttons[name] = r; });
    }

    // The facecam's newest frame as a texture, remade when the frame changes.
    void updateTexture() {
        const auto& frame = controller().latestCameraFrame();
        if (!frame) return;
        if (frame.get() == textureFor && texture) return;
        std::vector<uint8_t> rgba(size_t(frame->width) * frame->height * 4);
        for (int y = 0; y < frame->height; ++y) {
            const uint8_t* src = frame->row(y);
            uint8_t* dst = rgba.data() + size_t(y) * frame->width * 4;
            for (int x = 0; x < frame->width; ++x, src += 4, dst += 4) {
                // Premultiplied blue, green, red, alpha to straight red, green, blue, alpha.
                const int a = src[3];
                // Undoes the premultiplication: alpha 128 with a stored 64 gives 64 * 255 / 128 =
                // 127. Zero alpha would divide by zero, so it gives 0. A stored value above its
                // alpha would pass 255 and wrap in the byte, hence the cap.
                auto straight = [a](int c) { return uint8_t(a == 0 ? 0 : std::min(255, c * 255 / a)); };
                dst[0] = straight(src[2]);
                dst[1] = straight(src[1]);
                dst[2] = straight(src[0]);
                dst[3] = uint8_t(a);
            }
        }
        texture = std::make_unique<UiTexture>(rgba, frame->width, frame->height);
        textureFor = frame.get();
    }

    V facecamVisual(float w, float h) {
        Controller& c = controller();
        // Both settings are needed. A freeCutout shape with the background kept still gets the
        // border, the box shadow and, without a picture, the gradient behind the placeholder.
        const bool freeLook = c.backgroundMode() == Mode::cutoutNoBackground && c.frameShape() == FrameShape::freeCutout;
        const Color border = c.isRecording() ? kRed : c.micActivityLevel() > 0.35 ? kCyan : Color::white(0.45f);
        const Shape clip = clipShape(c.frameShape());
        // The camera can be on while there is no frame or usable texture yet; the placeholder
        // branch covers that time.
        const bool live = c.latestCameraFrame() && texture && texture->id();
        V content = empty();
        std::vector<V> layers;
        if (live) {
            if (freeLook) {
                // The shadow of a cut-out person follows the person: the picture's silhouette, softened.
                const float d = 3;
                // Five faint copies centred 4 points down, the outer ones 3 points to each side of
                // that. Where all five overlap the black adds up to 1 - 0.88^5, about 0.47, and it
                // thins out towards the edge, which gives the soft look.
                const std::pair<float, float> offsets[] = {{0, 4}, {-d, 4}, {d, 4}, {0, 4 - d}, {0, 4 + d}};
                for (auto [dx, dy] : offsets) {
                    // A centred layer moves by half of any one-sided padding, so the padding is
                    // twice the wanted shift: dy = 4 puts 8 points on top and the copy sits 4
                    // lower.
                    layers.push_back(imageFillClipped(texture->id(), float(texture->width()), float(texture->height()),
                                                      clip, Color::black(0.12f))
                                         .frame(w, h)
                                         .padding(dx > 0 ? 2 * dx : 0, dy > 0 ? 2 * dy : 0, dx < 0 ? -2 * dx : 0,
                                                  dy < 0 ? -2 * dy : 0));
                }
            }
            layers.push_back(imageFillClipped(texture->id(), float(texture->width()), float(texture->height()), clip)
                                 .frame(w, h));
            content = zstack(layers).frame(w, h);
        } else {
            if (!freeLook) layers.push_back(verticalGradient(kPreviewTop, kPreviewBottom, clip).frame(w, h));
            const V glyph = symbolFit("person.crop.circle.fill", Fill::linear(kCyan, kBlue))
                                .frame(0.52f * w, 0.56f * h)
                                .shadow(kCyan.opacity(0.6f), 8, 0, 0, Shape::circle());
            const char* caption = c.backgroundMode() == Mode::cutoutNoBackground ? "BG OCCLUDED" : "LIVE CAM";
            layers.push_back(vstack({glyph, text(caption, font(9, Weight::heavy, true), Color::white(0.9f))}, 4));
            content = zstack(layers).frame(w, h);
        }
        if (!freeLook) content = content.stroke(border, c.isRecording() ? 3.0f : 2.0f, clip);
        if (!freeLook) content = content.shadow(Color::black(0.45f), 10, 0, 4, clip);
        return content;
    }

    V miniToolbar() {
        Controller& c = controller();
        const Mode mode = c.backgroundMode();
        // The callbacks read the controller's current value when tapped instead of one captured
        // while building. The size buttons add or subtract a fixed step, 1.0 to 1.18 to 1.36
        // within the clamp, while a pinch multiplies.
        std::vector<V> items = {
            button("mode", text(std::string(rawValue(mode)), font(9, Weight::heavy), mode == Mode::cutoutNoBackground ? kCyan : Color::white()),
                   [this] { controller().setBackgroundMode(nextCase(controller().backgroundMode(), allKelFacecamBackgroundModesV1045)); }),
            button("smaller", icon("minus.circle.fill", font(12)),
                   [this] { controller().setScale(Controller::clampScale(controller().scale() - scaleStep)); }),
            button("larger", icon("plus.circle.fill", font(12)),
                   [this] { controller().setScale(Controller::clampScale(controller().scale() + scaleStep)); }),
            button("shape", icon("square.on.circle", font(11)),
                   [this] { controller().setFrameShape(nextCase(controller().frameShape(), allKelFacecamShapesV1045)); }),
        };
        return hstack(items, 6).padding(8, 4).background(Color::black(0.68f), Shape::capsule());
    }

    V creatorControlPill(float optionalOpacity) {
        Controller& c = controller();
        std::vector<V> items;
        // This flag, not the opacity, decides whether the optional buttons exist. The expand
        // button is added outside the test and takes no fade, so the toolbar can be opened from
        // any state.
        if (pillShown) {
            const FontSpec bold = font(11, Weight::bold);
            std::vector<V> optional;
            optional.push_back(button("camera",
                                      c.isCameraEnabled() ? label("Cam ON", "video.fill", bold, kCyan)
                                                          : label("Facecam", "video", bold, Color::white()),
                                      [this] { controller().toggleCamera(); }));
            if (c.isCameraEnabled()) {
                optional.push_back(button(
                    "cutout",
                    label("BG Cutout", "person.and.background.dotted", bold,
                          c.backgroundMode() == Mode::cutoutNoBackground ? kMint : Color::white(0.75f)),
                    [this] {
                        Controller& s = controller();
                        // A two-way switch, unlike the mini toolbar's mode button, which steps
                        // through the whole list: the cutout goes to fullCamera, and any other
                        // mode goes to the cutout.
                        s.setBackgroundMode(s.backgroundMode() == Mode::cutoutNoBackground ? Mode::fullCamera
                                                                                           : Mode::cutoutNoBackground);
                    }));
            }
            optional.push_back(button("mic",
                                      c.isMicIncluded() ? icon("mic.fill", bold, kGreen) : icon("mic.slash.fill", bold, kRed),
                                      [this] { controller().setIsMicIncluded(!controller().isMicIncluded()); }));
            const bool rec = c.isRecording();
            optional.push_back(button(
                "record",
                hstack({circle(8, rec ? kRed : kRed.opacity(0.75f)),
                        text(rec ? "STOP " + c.formattedRecordingTime() : std::string("REC"), font(11, Weight::heavy, true),
                             Color::white())},
                       4)
                    .padding(8, 3)
                    .background(rec ? kRed.opacity(0.85f) : Color::white(0.14f), Shape::capsule()),
                [this] { controller().toggleRecording(gameTitle); }));
            optional.push_back(button("clip", label("Clip 9:16", "sparkles.tv.fill", bold, kYellow), [this] { exportClip(); }));
            for (auto& v : optional) items.push_back(optionalOpacity < 1 ? v.opacity(optionalOpacity) : v);
        }
        const Color expandTint = c.isRecording() ? kRed : kCyan;
        items.push_back(button("expand",
                               icon(c.isToolbarExpanded() ? "chevron.right.circle.fill" : "record.circle",
                                    font(14, Weight::bold), expandTint),
                               [this] {
                                   animateNextPillChange = true;
                                   controller().setIsToolbarExpanded(!controller().isToolbarExpanded());
                               }));
        return hstack(items, 8)
            .padding(10, 6)
            .background(kMaterial, Shape::capsule())
            .stroke(Color::white(0.22f), 1, Shape::capsule())
            .onPlaced([this](const Rect& r) { placement.pill = r; });
    }

    void showClipResult(std::string text) {
        clipToast = std::move(text);
        // Unconditional: whatever toast shows then is emptied.
        toastClears.push_back(options.now() + toastSeconds);
    }

    // Everything the worker needs is copied into its closure, so it reads no State members while
    // the main thread goes on changing them. Each tap starts a separate export; nothing here waits
    // for an earlier one.
    void exportClip() {
        std::weak_ptr<State> weak = weak_from_this();
        auto exporter = options.exportClip;
        auto post = options.postToMain;
        const bool started = exports.start("ClipExport", [weak, exporter, post, title = gameTitle,
                                                          headline = highlightHeadline, badge = statBadge] {
            std::string text = clipSavedText;
            try {
                if (!exporter(title, headline, badge)) text = failedText("no clip was made");
            } catch (const std::exception& e) {
                Log::error("CreatorStudio", std::string("Clip export failed: ") + e.what());
                text = failedText(e.what());
            }
            // The weak reference is locked inside the posted task, not on the worker. A worker
            // holding the last strong reference would destroy State on its own thread, and exports
            // would then wait for the very thread it is running on. If the overlay is gone by
            // then, the result is dropped.
            post([weak, text = std::move(text)]() mutable {
                if (auto s = weak.lock()) s->showClipResult(std::move(text));
            });
        });
        // No worker exists to report back in this case, so the toast is set directly.
        if (!started) showClipResult(failedText("the system refused a thread for it"));
    }

    // Each result queues its own clearing time. With results at 10 s and 12 s the times are 13 and
    // 15, and the one at 13 empties the second toast. Several due times in one frame are removed
    // together.
    void clearDueToasts(double now) {
        const auto due = std::remove_if(toastClears.begin(), toastClears.end(), [&](double t) { return t <= now; });
        if (due != toastClears.end()) clipToast.reset();
        toastClears.erase(due, toastClears.end());
    }

    // Facecam size factor shown now: the committed scale times the pinch in progress.
    double liveScale() { return Controller::clampScale(controller().scale() * pinchScale); }

    void handleGestures(const Frame& f) {
        Controller& c = controller();
        const GestureFrame& in = f.input;
        const Controller::Size container{f.viewWidth, f.viewHeight};
        auto overGroup = [&](float x, float y) {
            return c.isCameraEnabled() && (contains(placement.facecam, x, y) || contains(placement.miniToolbar, x, y));
        };

        // Only the moment of pressing arms a drag, so a press that began elsewhere and slid onto
        // the facecam does not move it. A press on a toolbar button arms one too; the distance
        // threshold keeps a plain tap from shifting the picture.
        if (in.pointerDown && !lastPointerDown && overGroup(in.pointerX, in.pointerY)) {
            dragArmed = true;
            dragging = false;
            dragStartX = in.pointerX;
            dragStartY = in.pointerY;
        }
        if (dragArmed) {
            const Controller::Size t{in.pointerX - dragStartX, in.pointerY - dragStartY};
            // Straight-line distance: 6 across and 8 down is exactly 10 and starts the drag. From
            // then on the full movement since the press counts, and coming back closer than 10
            // does not stop it.
            if (!dragging && std::hypot(t.width, t.height) >= dragMinimumDistance) dragging = true;
            if (dragging) dragDelta = t;
            // The sum becomes the stored offset, and dragDelta is cleared in the same step so that
            // this frame's layout does not count the movement twice.
            if (!in.pointerDown) {
                if (dragging) {
                    const auto o = c.offset();
                    c.setOffset(Controller::clampOffset({o.width + t.width, o.height + t.height}, container));
                }
                dragDelta = {0, 0};
                dragArmed = dragging = false;
            }
        }
        // Updated after the drag code, which compares with the previous frame's value to find the
        // start of a press.
        lastPointerDown = in.pointerDown;

        // pinchEnded is read only inside this block, so the frame that ends a pinch must still
        // have pinching set; otherwise the flags and pinchScale would carry over.
        if (in.pinching) {
            if (!pinchDecided) {
                pinchDecided = true;
                pinchOwned = overGroup(in.pinchX, in.pinchY);
            }
            if (pinchOwned) {
                if (!pinchStarted && std::abs(double(in.magnification) - 1.0) >= minimumPinchChange) pinchStarted = true;
                if (pinchStarted) pinchScale = in.magnification;
                // The magnification is taken as the total since the pinch began, not a step per
                // frame: a committed scale of 1.2 and a final 1.5 give 1.8 before clamping.
                if (in.pinchEnded && pinchStarted) c.setScale(Controller::clampScale(double(in.magnification) * c.scale()));
            }
            if (in.pinchEnded) {
                pinchScale = 1.0;
                pinchDecided = pinchOwned = pinchStarted = false;
            }
        }
    }

    void layoutFacecam(float W, float H) {
        Controller& c = controller();
        // Cleared before the camera check, so switching the camera off also removes the areas that
        // gestures test.
        placement.facecam.reset();
        placement.miniToolbar.reset();
        if (!c.isCameraEnabled()) return;
        updateTexture();
        const double s = liveScale();
        const bool isCircle = c.frameShape() == FrameShape::circle;
        const float w = float((isCircle ? kCircleSide : kFrameWidth) * s);
        const float h = float((isCircle ? kCircleSide : kFrameHeight) * s);
        V toolbar = miniToolbar();
        // Measured without bounds to get the toolbar's natural size, which is needed to centre it
        // on the picture. The live scale is not applied to it, so its buttons keep their size when
        // the facecam shrinks.
        const Size ts = toolbar.ptr()->measure({kInfinity, kInfinity});
        const float gh = std::max(h, ts.h);  // the group: picture and toolbar, bottom-aligned
        const auto o = c.offset();
        // Uses the same clamp and container as the release in handleGestures(), so the facecam
        // lands where it was shown.
        const auto at = Controller::clampOffset({o.width + dragDelta.width, o.height + dragDelta.height}, {W, H});
        const float cx = W / 2 + float(at.width), cy = H / 2 + float(at.height);
        // With H = 800, no offset, a 132-point picture and a 24-point toolbar, cy is 400 and
        // bottom 466: the picture spans 334 to 466 and the toolbar 454 to 478, hanging 12 points
        // below it. The taller of the two sets the group's height.
        const float bottom = cy + gh / 2;
        const Rect picture{cx - w / 2, bottom - h, w, h};
        const Rect bar{cx - ts.w / 2, bottom - ts.h + kToolbarDrop, ts.w, ts.h};
        layout(facecamVisual(w, h), picture);
        layout(toolbar, bar);
        placement.facecam = picture;
        placement.miniToolbar = bar;
    }

    void layoutControls(float W, float H, double dt) {
        Controller& c = controller();
        // Expansion is just one reason to show the buttons. With the camera on or a recording
        // running they stay when the toolbar is collapsed, which keeps STOP within reach.
        const bool shown = c.isToolbarExpanded() || c.isCameraEnabled() || c.isRecording();
        if (shown != pillShown || pill.target != (shown ? 1.0 : 0.0)) {
            pill.target = shown ? 1.0 : 0.0;
            if (!animateNextPillChange) {
                pill.value = pill.target;
                pill.velocity = 0;
            }
        }
        // Cleared even if nothing changed. Tapping expand with the camera on leaves the buttons
        // shown, and a flag left set would animate some later, unrelated change.
        animateNextPillChange = false;
        pill.step(dt);
        // Buttons stay while they fade out, and fade in from nothing.
        pillShown = shown || pill.value > 0.02;
        // A damping fraction below 1 lets the spring overshoot its target, so the value is limited
        // before it serves as an opacity.
        const float fade = float(std::clamp(pill.value, 0.0, 1.0));

        // The two spacers centre whatever lies between them, so the pill moves up a little while a
        // toast shows below it.
        std::vector<V> column = {spacer(), hstack({creatorControlPill(fade), spacer()}, 0).padding(kPillIndent, 0, 0, 0)};
        if (clipToast) {
            column.push_back(hstack({text(*clipToast, font(11, Weight::bold), Color::white())
                                         .padding(10, 5)
                                         .background(Color::black(0.75f), Shape::capsule())
                                         .onPlaced([this](const Rect& r) { placement.toast = r; }),
                                     spacer()},
                                    0)
                                 .padding(kPillIndent, 0, 0, 0));
        }
        column.push_back(spacer());
        layout(vstack(column, 6, HAlign::leading), {0, 0, W, H});
    }

    void body(const Frame& f) {
        // Makes the controller up front, so studio is set when the weak reference further down is
        // taken from it.
        controller();
        const double now = options.now();
        // The first frame has no earlier one to measure from, so the spring gets a step of zero.
        const double dt = lastFrameTime < 0 ? 0 : now - lastFrameTime;
        lastFrameTime = now;
        clearDueToasts(now);
        handleGestures(f);
        // Buttons such as "cutout" are not laid out in every frame; without clearing, their old
        // rectangles would remain in the map.
        placement.buttons.clear();
        placement.toast.reset();
        layoutFacecam(f.viewWidth, f.viewHeight);
        layoutControls(f.viewWidth, f.viewHeight, dt);

        // The finished frame, overlay included, goes to a running recording.
        const int pw = f.pixelWidth > 0 ? f.pixelWidth : int(f.viewWidth);
        const int ph = f.pixelHeight > 0 ? f.pixelHeight : int(f.viewHeight);
        std::weak_ptr<Controller> weak = studio;
        // Deferred until drawing is done, because the picture is not complete at this point. The
        // weak reference lets the overlay be destroyed in between, in which case no frame is
        // captured.
        afterFrameDrawn([weak, pw, ph] {
            if (auto s = weak.lock()) s->recorder().captureFrame(pw, ph);
        });
    }
};

Overlay::KelCreatorStudioOverlayModifierV1045(std::string gameTitle, std::string highlightHeadline, std::string statBadge,
                                              Options options)
    : s_(std::make_shared<State>()) {
    static std::atomic<int> overlays{0};
    s_->gameTitle = std::move(gameTitle);
    s_->highlightHeadline = std::move(highlightHeadline);
    s_->statBadge = std::move(statBadge);
    s_->options = std::move(options);
    s_->idSuffix = std::to_string(overlays++);
    // State calls exportClip, now and postToMain without checking them, so empty ones are filled
    // here, before body() can run.
    if (!s_->options.exportClip) s_->options.exportClip = &exportDefaultClip;
    if (!s_->options.now) {
        s_->options.now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    }
    if (!s_->options.postToMain) {
        s_->options.postToMain = [](std::function<void()> task) { MainQueue::shared().post(std::move(task)); };
    }
    s_->pill.response = springResponseSeconds;
    s_->pill.dampingFraction = springDampingFraction;
}

Overlay::~KelCreatorStudioOverlayModifierV1045() {
    // s_ is empty after a move, and studio is empty if nothing asked for the controller; in both
    // cases there is no recording to finish here.
    if (s_ && s_->studio) s_->studio->finishRecordingForQuit(s_->gameTitle);
}

// A move passes on the State pointer and leaves the source empty. The accessors and body()
// dereference it unchecked, so a moved-from overlay may only be assigned to or destroyed.
Overlay::KelCreatorStudioOverlayModifierV1045(Overlay&&) noexcept = default;
Overlay& Overlay::operator=(Overlay&&) noexcept = default;

void Overlay::body(const Frame& frame) { s_->body(frame); }
Controller& Overlay::studio() { return s_->controller(); }
const std::string& Overlay::gameTitle() const { return s_->gameTitle; }
const std::optional<std::string>& Overlay::clipToast() const { return s_->clipToast; }
Controller::Size Overlay::dragDelta() const { return s_->dragDelta; }
double Overlay::pinchScale() const { return s_->pinchScale; }
const Overlay::Placement& Overlay::placement() const { return s_->placement; }

Overlay kelCreatorStudioOverlay(const std::string& gameTitle, const std::string& highlightHeadline,
                                const std::string& statBadge, Overlay::Options options) {
    return Overlay(gameTitle, highlightHeadline, statBadge, std::move(options));
}
