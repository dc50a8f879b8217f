// The creator overlay in a real window (SDL's offscreen driver on llvmpipe) over a flat host
// picture: the pill, the facecam's looks and borders, synthesized drags, wheel and touch pinches,
// the buttons and the clip toast.
#include "KestruneCreatorStudio/capture/KelCreatorStudioOverlayModifierV1045.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <epoxy/gl.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>

#include "KestruneCreatorStudio/capture/KelViralAutoClipper9x16V1030.h"
#include "platform/folders/UserFolders.h"
#include "platform/recording/GlWindowRecorder.h"
#include "platform/ui/UiContext.h"
#include "platform/window/AppWindow.h"
#include "platform/window/GestureInput.h"
#include "tests/capture/CreatorStudioTestSupport.h"
#include "tests/video/FfmpegTools.h"

namespace fs = std::filesystem;
using Overlay = KelCreatorStudioOverlayModifierV1045;
using Controller = KelCreatorStudioControllerV1045;
using Mode = KelFacecamBackgroundModeV1045;
using FrameShape = KelFacecamShapeV1045;

namespace {

// The window, the GL viewport and the row stride of every pixel vector share this size, and
// literal expectations such as the drag limits 440 and -336 hold for it alone.
constexpr int kW = 1000, kH = 800;
struct Rgb {
    int r, g, b;
};
// The three channels are equal and dark, so neither isRed nor isCyanish accepts the bare host: a
// pixel that passes one of them was drawn by the overlay.
const Rgb kHost{40, 40, 40};

// The window every test draws in, with its UI and gesture input.
class StudioWindow {
public:
    // The window comes first because the UI context is built from its SDL window and GL context.
    StudioWindow() {
        AppWindow::Options o;
        o.title = "creator overlay";
        o.width = kW;
        o.height = kH;
        o.minWidth = 100;
        o.minHeight = 100;
        window = std::make_unique<AppWindow>(o);
        ui = std::make_unique<ui::UiContext>(window->sdlWindow(), window->glContext());
    }

    // One frame of the host with `overlay` over a view of viewW x viewH; returns its pixels.
    std::vector<Rgb> frame(Overlay& overlay, float viewW = kW, float viewH = kH) {
        // Filled inside the draw callback, while the GL picture of this frame is at hand, and
        // handed back once step returns. Events pushed before the call are seen by this same
        // frame, which is what lets a test push, draw once and check.
        std::vector<Rgb> pixels;
        window->step(
            [&](const SDL_Event& e) {
                // Each event goes to both readers: the UI turns it into button clicks, the gesture
                // input into drags and pinches.
                ui->processEvent(e);
                gestures.processEvent(e);
            },
            [&] {
                glViewport(0, 0, kW, kH);
                glClearColor(kHost.r / 255.0f, kHost.g / 255.0f, kHost.b / 255.0f, 1);
                glClear(GL_COLOR_BUFFER_BIT);
                ui->beginFrame();
                // viewW and viewH are the host view the overlay lays itself out in; the window
                // size stays kW x kH even when a test passes a smaller view.
                overlay.body({viewW, viewH, kW, kH, gestures.frame()});
                ui->endFrame();
                std::vector<uint8_t> rgba(size_t(kW) * kH * 4);
                // Read after endFrame, so that the overlay is in the picture and not just the
                // cleared host.
                glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
                pixels.resize(size_t(kW) * kH);
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x) {
                        // glReadPixels delivers the bottom row first. Row y of the result is
                        // therefore read from row kH - 1 - y: y = 0 comes from row 799. After this
                        // flip, pixel positions match the top-left coordinates of mouse events and
                        // placement rects.
                        const uint8_t* p = &rgba[(size_t(kH - 1 - y) * kW + x) * 4];
                        pixels[size_t(y) * kW + x] = {p[0], p[1], p[2]};
                    }
            });
        return pixels;
    }
    // Draws n frames and returns the pixels of the last one; with n = 0 the result is empty.
    std::vector<Rgb> frames(Overlay& overlay, int n, float viewW = kW, float viewH = kH) {
        std::vector<Rgb> last;
        for (int i = 0; i < n; ++i) last = frame(overlay, viewW, viewH);
        return last;
    }

    // Stamps mouse events with this window's ID, which a zeroed event lacks, so they pass for the
    // window's own input. Key and touch events go through as they are. SDL copies the event into
    // its queue, so the local may go out of scope; nothing reacts until the next frame is drawn.
    void push(SDL_Event e) {
        if (e.type == SDL_MOUSEMOTION) e.motion.windowID = SDL_GetWindowID(window->sdlWindow());
        if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) e.button.windowID = SDL_GetWindowID(window->sdlWindow());
        if (e.type == SDL_MOUSEWHEEL) e.wheel.windowID = SDL_GetWindowID(window->sdlWindow());
        SDL_PushEvent(&e);
    }
    // SDL mouse positions are whole pixels, so a fraction is cut off: 499.7 arrives as 499.
    void move(float x, float y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = int(x);
        e.motion.y = int(y);
        push(e);
    }
    void button(float x, float y, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = int(x);
        e.button.y = int(y);
        push(e);
    }
    // Clicks the centre of r. Pointer move, press and release each get a frame of their own, so
    // the UI sees the hover before the press and the press before the release. The second frame
    // after the release lets the layout catch up with what the click changed. The frames use the
    // full-size view, so r must come from a full-size layout too.
    void click(Overlay& overlay, const ui::Rect& r) {
        const float x = r.x + r.w / 2, y = r.y + r.h / 2;
        move(x, y);
        frame(overlay);
        button(x, y, true);
        frame(overlay);
        button(x, y, false);
        frames(overlay, 2);
    }

    // Declared before the UI context so that it is destroyed after it: the context must not
    // outlive the window and GL context it was built on.
    std::unique_ptr<AppWindow> window;
    std::unique_ptr<ui::UiContext> ui;
    GestureInput gestures;
};

// One window, built on first use and kept until the program ends, serves every test. Pointer
// position, gesture state and queued events therefore carry over from one test to the next, and a
// test should end the gestures it begins.
StudioWindow& window() {
    static StudioWindow w;
    return w;
}

// An overlay whose controller runs on the scripted parts of `rig` and whose toasts follow `clock`.
struct TestOverlay {
    // Declared before the overlay, so it is destroyed after it: the overlay's callbacks still
    // reach the queue, the camera and the recorder while it shuts down.
    StudioTest::Rig rig;
    // Seconds, and it moves only when a test adds to it. Any number of frames can be drawn at one
    // instant of the springs and toasts.
    double clock = 100;
    std::unique_ptr<Overlay> overlay;
    TestOverlay() { use(options()); }
    // The overlay's controller, made on first use, runs on the rig's parts.
    Overlay::Options options();
    // Replaces the overlay; the new one is built before the old one is destroyed. Tests that need
    // other parts change a fresh options() and call this before drawing. The title given here
    // returns in file names with its space replaced, as "Neon_Raid_".
    void use(Overlay::Options o) {
        overlay = std::make_unique<Overlay>(kelCreatorStudioOverlay("Neon Raid", "TRIPLE KILL", "+250 XP", std::move(o)));
    }
    Controller& studio() { return overlay->studio(); }
    // Runs the work waiting for the main thread before drawing, so that its results are already in
    // the returned picture.
    std::vector<Rgb> frames(int n = 2, float w = kW, float h = kH) {
        rig.queue.drain();
        return window().frames(*overlay, n, w, h);
    }
    // Looks the button up in the layout of the last drawn frame, so a test that changes the layout
    // directly must draw before it asks. An unknown name fails the test without ending it and
    // yields an empty rect.
    ui::Rect buttonRect(const std::string& name) {
        const auto& b = overlay->placement().buttons;
        auto it = b.find(name);
        EXPECT_NE(it, b.end()) << name;
        return it == b.end() ? ui::Rect{} : it->second;
    }
    // Draining afterwards runs what the click posted to the main thread, so a test can check the
    // controller right away.
    void click(const std::string& name) {
        window().click(*overlay, buttonRect(name));
        rig.queue.drain();
    }
    // Camera on with no frame: the scripted camera refuses access.
    void cameraOnWithoutFrame() {
        rig.camera->status = CameraAuthorization::restricted;
        studio().toggleCamera();
        // Waits for a status other than the empty one and the ready one, that is, for the refusal
        // to arrive. A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(rig.pumpUntil([&] { return !studio().statusMessage().empty() && studio().statusMessage() != "Creator Cam Ready"; }));
        // Draws so that placement() holds the facecam and its toolbar when the caller reads them.
        frames();
    }
};

}  // namespace

// The callbacks capture this object, so it must stay at its address for as long as an overlay uses
// them. Each call makes a new camera feed on the same scripted camera, recorder and queue.
Overlay::Options TestOverlay::options() {
    Overlay::Options o;
    o.now = [this] { return clock; };
    o.postToMain = [this](std::function<void()> t) { rig.queue.post(std::move(t)); };
    o.studioParts.cameraFeed = KelCreatorCameraFeedV1045::create({rig.camera, nullptr, GlImageCompositor::create()});
    o.studioParts.recorder = rig.recorder;
    // The block is kept in the rig, where it can be called by hand, while the real timer gets a
    // period of over an hour and so stays silent during a test.
    o.studioParts.scheduleTimer = [this](double i, RepeatingTimer::Block b) {
        rig.timerBlocks.push_back(b);
        return std::make_unique<RepeatingTimer>(3600.0 + i, std::move(b), rig.queue);
    };
    // Controller and overlay post to the same queue, so a single drain runs the work of both.
    o.studioParts.postToMain = o.postToMain;
    o.studioParts.secondsSince1970 = [this] { return rig.now; };
    o.studioParts.clipsDirectory = [this] { return rig.clips; };
    // Does nothing, so that a finished recording opens no file browser on the test machine.
    o.studioParts.reveal = [](const fs::path&) {};
    return o;
}

namespace {

// With KEEP_SCREENSHOTS set, saves the frame as a PPM under the build folder for looking at.
void keepScreenshot(const std::vector<Rgb>& px, const std::string& name) {
    if (!std::getenv("KEEP_SCREENSHOTS")) return;
    const fs::path dir = fs::path(DUNE_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    std::ofstream out(dir / ("creator-overlay-" + name + ".ppm"), std::ios::binary);
    // The header of a binary PPM: width, height and the largest channel value, followed by three
    // raw bytes per pixel from the top row down, the order frame() already returns.
    out << "P6\n" << kW << " " << kH << "\n255\n";
    for (const Rgb& p : px) out.put(char(p.r)).put(char(p.g)).put(char(p.b));
}

// Cuts the position down to a whole pixel, so x = 14.9 reads column 14. The position must lie
// inside the window, as there is no bounds check.
Rgb at(const std::vector<Rgb>& px, float x, float y) { return px[size_t(int(y)) * kW + size_t(int(x))]; }
bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
bool isRed(Rgb p) { return p.r > 180 && p.g < 110 && p.b < 110; }
// Measures blue and green against red, not brightness. White fails, and so does the preview's dark
// gradient: for {20, 36, 61} blue would have to exceed 80.
bool isCyanish(Rgb p) { return p.b > p.r + 60 && p.g > p.r + 30; }

}  // namespace

TEST(CreatorStudioOverlay, PillCollapsesToTheExpandButtonAndOpensFull) {
    TestOverlay t;
    t.frames();
    // A reference into the overlay, read again after later frames: each frame updates the layout
    // behind it. It is valid only while t keeps this overlay.
    const auto& p = t.overlay->placement();
    EXPECT_EQ(p.buttons.size(), 1u);
    EXPECT_TRUE(p.buttons.count("expand"));
    EXPECT_NEAR(p.pill.x, 14, 0.5);                      // indented from the leading edge
    EXPECT_NEAR(p.pill.y + p.pill.h / 2, kH / 2.0, 2);   // at the vertical middle
    // Copied, because p.pill changes once the pill opens.
    const float collapsedWidth = p.pill.w;
    EXPECT_FALSE(p.facecam);

    keepScreenshot(window().frame(*t.overlay), "collapsed");
    t.click("expand");
    t.clock += 1.0;  // let the spring settle
    keepScreenshot(t.frames(), "full");
    for (const char* name : {"camera", "mic", "record", "clip", "expand"}) EXPECT_TRUE(p.buttons.count(name)) << name;
    EXPECT_FALSE(p.buttons.count("cutout"));  // only while the camera is on
    EXPECT_GT(p.pill.w, collapsedWidth + 150);
    EXPECT_TRUE(t.studio().isToolbarExpanded());

    // Collapsed with the camera on, every button stays.
    t.cameraOnWithoutFrame();
    // The second click on the same button closes the pill again.
    t.click("expand");
    t.clock += 1.0;
    t.frames();
    EXPECT_FALSE(t.studio().isToolbarExpanded());
    for (const char* name : {"camera", "cutout", "mic", "record", "clip", "expand"}) EXPECT_TRUE(p.buttons.count(name)) << name;
}

TEST(CreatorStudioOverlay, TheExpandButtonSpringsThePillOpen) {
    TestOverlay t;
    t.frames();
    t.click("expand");  // two frames at the same clock: the buttons are there but not yet faded in
    const auto halfway = t.frames(1);
    const auto record = t.buttonRect("record");
    // Counts the red pixels on one horizontal line through the middle of the record button. The
    // settled frame below is scanned along the same line, so the two counts differ only by how far
    // the button has faded in.
    const int darkNow = [&] {
        int n = 0;
        for (float x = record.x; x < record.x + record.w; ++x) n += isRed(at(halfway, x, record.y + record.h / 2));
        return n;
    }();
    t.clock += 1.0;
    const auto settled = t.frames(2);
    int redSettled = 0;
    for (float x = record.x; x < record.x + record.w; ++x) redSettled += isRed(at(settled, x, record.y + record.h / 2));
    EXPECT_GT(redSettled, 3);          // the record dot, fully in
    EXPECT_LT(darkNow, redSettled);    // it faded in on the spring
}

TEST(CreatorStudioOverlay, StudioPreviewLooksWithoutAFrame) {
    struct Case {
        Mode mode;
        FrameShape shape;
        bool gradientAndBorder;
    };
    const Case cases[] = {
        {Mode::cutoutNoBackground, FrameShape::freeCutout, false},  // the free cut-out look
        {Mode::studioBlur, FrameShape::freeCutout, true},
        {Mode::cutoutNoBackground, FrameShape::rounded, true},
    };
    // One count per case, in the order of the table, so the indices below are row numbers.
    std::vector<int> captionInk;
    for (const auto& c : cases) {
        TestOverlay t;
        t.studio().setBackgroundMode(c.mode);
        t.studio().setFrameShape(c.shape);
        t.cameraOnWithoutFrame();
        const auto px = t.frames();
        keepScreenshot(px, "preview-" + std::string(rawValue(c.mode)) + "-" + std::string(rawValue(c.shape)));
        ASSERT_TRUE(t.overlay->placement().facecam);
        const ui::Rect f = *t.overlay->placement().facecam;
        // One pixel inside the left edge, at half height. White at 45 % over a red of about 20
        // gives roughly 0.45 * 255 + 0.55 * 20 = 126, well above the limit of 70.
        const Rgb edge = at(px, f.x + 1, f.y + f.h / 2);    // on the border
        const Rgb inner = at(px, f.x + 8, f.y + 20);        // the preview's top, beside the symbol
        if (c.gradientAndBorder) {
            EXPECT_GT(edge.r, kHost.r + 30) << "white border at 45 %";
            EXPECT_TRUE(near(inner, {20, 36, 61}, 12)) << inner.r << "," << inner.g << "," << inner.b;
        } else {
            // The free cut-out look has neither backdrop nor border, so the host shows through at
            // both points.
            EXPECT_TRUE(near(edge, kHost, 4));
            EXPECT_TRUE(near(inner, kHost, 4));
        }
        // The symbol in its cyan-to-blue fill, centred.
        EXPECT_TRUE(isCyanish(at(px, f.x + f.w / 2, f.y + f.h * 0.3f)));
        // Caption ink under the symbol.
        int ink = 0;
        // Scans the lowest 28 % of the facecam and counts pixels bright in both red and blue. That
        // takes in the white lettering but leaves out strong cyan, whose red is low.
        for (float y = f.y + f.h * 0.72f; y < f.y + f.h; ++y)
            for (float x = f.x; x < f.x + f.w; ++x) ink += at(px, x, y).r > 180 && at(px, x, y).b > 180;
        captionInk.push_back(ink);
    }
    // "BG OCCLUDED" in both cut-out modes, the shorter "LIVE CAM" in blur mode.
    EXPECT_GT(captionInk[0], captionInk[1]);
    // Rows 0 and 2 carry the same caption over different backdrops, which can tint the soft edges
    // of the letters; hence a 20 % margin instead of equality.
    EXPECT_NEAR(captionInk[0], captionInk[2], captionInk[0] * 0.2);
}

TEST(CreatorStudioOverlay, ANewFrameReplacesThePreview) {
    TestOverlay t;
    // In this mode the picture is shown whole, so its plain colour can be compared directly.
    t.studio().setBackgroundMode(Mode::fullCamera);
    t.studio().toggleCamera();
    ASSERT_TRUE(t.rig.pumpUntil([&] { return t.studio().isUsingLiveHardwareCamera(); }));
    auto frame = drawing::BgraBitmap(640, 480);
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
        // The bitmap is in BGRA order: blue 40, green 200, red 230 is expected on screen as the
        // RGB colour {230, 200, 40}.
        frame.pixels[i] = 40, frame.pixels[i + 1] = 200, frame.pixels[i + 2] = 230, frame.pixels[i + 3] = 255;
    }
    t.rig.camera->push(frame);
    ASSERT_TRUE(t.rig.pumpUntil([&] { return t.studio().latestCameraFrame() != nullptr; }));
    const auto px = t.frames();
    keepScreenshot(px, "frame");
    const ui::Rect f = *t.overlay->placement().facecam;
    // The centre is where the preview had its symbol; the second point lies near the lower left
    // corner. Both showing the camera's colour means the picture has taken the preview's place.
    EXPECT_TRUE(near(at(px, f.x + f.w / 2, f.y + f.h / 2), {230, 200, 40}, 6));
    EXPECT_TRUE(near(at(px, f.x + 10, f.y + f.h - 30), {230, 200, 40}, 6));
}

TEST(CreatorStudioOverlay, BorderFollowsTheMeterAndTheRecording) {
    TestOverlay t;
    // Blur mode has a border to look at; the free cut-out look draws none.
    t.studio().setBackgroundMode(Mode::studioBlur);
    t.cameraOnWithoutFrame();
    // Draws afresh on each call, so it shows the meter and recording state set just before, and
    // reads the pixel the given number of points inside the left edge at half height.
    auto border = [&](float inset) {
        const auto px = t.frames();
        const ui::Rect f = *t.overlay->placement().facecam;
        return at(px, f.x + inset, f.y + f.h / 2);
    };
    // The meter's threshold lies at 0.35 and is exclusive: 0.35 keeps the white border, 0.36 turns
    // it cyan.
    t.studio().setMicActivityLevel(0.35);
    const Rgb white = border(1);
    EXPECT_TRUE(std::abs(white.r - white.b) < 25 && white.r > kHost.r + 30);
    t.studio().setMicActivityLevel(0.36);
    EXPECT_TRUE(isCyanish(border(1)));
    t.studio().setIsRecording(true);  // red and 3 points wide, whatever the meter says
    EXPECT_TRUE(isRed(border(1)));
    // 2.5 points in is still within a border 3 points wide. The same spot is no longer red once
    // recording stops.
    EXPECT_TRUE(isRed(border(2.5f)));
    t.studio().setIsRecording(false);
    EXPECT_FALSE(isRed(border(2.5f)));
}

TEST(CreatorStudioOverlay, DragsAreClampedToTheHostView) {
    TestOverlay t;
    t.cameraOnWithoutFrame();
    ui::Rect f = *t.overlay->placement().facecam;
    const float sx = f.x + f.w / 2, sy = f.y + f.h / 2;
    auto& w = window();

    // Under the minimum distance nothing moves.
    w.move(sx, sy);
    t.frames(1);
    w.button(sx, sy, true);
    t.frames(1);
    w.move(sx + 6, sy + 5);
    t.frames(1);
    // The pointer went 6 across and 5 down, about 7.8 points in all, which is too short to count
    // as a drag.
    EXPECT_EQ(t.overlay->dragDelta(), (Controller::Size{0, 0}));
    w.button(sx + 6, sy + 5, false);
    t.frames(1);
    // The offset a new controller starts with, and the base for the sums below.
    EXPECT_EQ(t.studio().offset(), (Controller::Size{-16, -96}));

    // To where the offset would be (500, -500): drawn and stored at (440, -336).
    const float dx = 500 + 16, dy = -500 + 96;
    w.move(sx, sy);
    t.frames(1);
    w.button(sx, sy, true);
    t.frames(1);
    w.move(sx + dx / 2, sy + dy / 2);
    t.frames(1);
    w.move(sx + dx, sy + dy);
    t.frames(1);
    // While the button is held the delta is the raw pointer movement; only the drawn position is
    // held inside the view.
    EXPECT_EQ(t.overlay->dragDelta(), (Controller::Size{dx, dy}));
    f = *t.overlay->placement().facecam;
    // The offset places the group of facecam and mini toolbar, not the facecam alone. The two
    // share their bottom edge and the taller one sets the group's height, so the group's centre
    // lies half that height above the facecam's bottom.
    const float groupCentreY = f.y + f.h - std::max(f.h, t.overlay->placement().miniToolbar->h) / 2;
    EXPECT_NEAR(f.x + f.w / 2 - kW / 2.0, 440, 0.5);
    EXPECT_NEAR(groupCentreY - kH / 2.0, -336, 0.5);
    w.button(sx + dx, sy + dy, false);
    t.frames(1);
    // The release stores the clamped position and empties the delta. Storing the raw (500, -500)
    // would leave an offset the view never showed.
    EXPECT_EQ(t.studio().offset(), (Controller::Size{440, -336}));
    EXPECT_EQ(t.overlay->dragDelta(), (Controller::Size{0, 0}));

    // A stored offset beyond the view is drawn clamped, and a 60 x 60 view keeps it within +-40.
    t.studio().setOffset({500, -500});
    t.frames();
    f = *t.overlay->placement().facecam;
    EXPECT_NEAR(f.x + f.w / 2 - kW / 2.0, 440, 0.5);
    t.frames(2, 60, 60);
    // 30 is the middle of the 60 point wide view, so the facecam's centre may lie outside such a
    // small view.
    f = *t.overlay->placement().facecam;
    EXPECT_NEAR(f.x + f.w / 2 - 30, 40, 0.5);
}

TEST(CreatorStudioOverlay, PinchesWithCtrlWheelAndTouchAreClamped) {
    TestOverlay t;
    t.cameraOnWithoutFrame();
    auto& w = window();
    ui::Rect f = *t.overlay->placement().facecam;
    // The width at scale 1, against which the enlarged facecam is measured.
    const float baseW = f.w;
    w.move(f.x + f.w / 2, f.y + f.h / 2);
    t.frames(1);

    // Ctrl + wheel: twelve notches up is 1.1^12 = 3.1, shown at 2.2 during the gesture.
    SDL_SetModState(KMOD_LCTRL);
    for (int i = 0; i < 12; ++i) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = 1;
        e.wheel.timestamp = SDL_GetTicks();
        w.push(e);
    }
    t.frames(1);
    // The gesture's own scale is not clamped; the limit of 2.2 applies to the drawn width and to
    // the value stored when the gesture ends.
    EXPECT_NEAR(t.overlay->pinchScale(), std::pow(1.1, 12), 1e-3);
    f = *t.overlay->placement().facecam;
    EXPECT_NEAR(f.w, baseW * 2.2, 0.5);
    // Releasing Ctrl ends the wheel pinch. The modifier state is global to SDL, so clearing it
    // also keeps later wheel events from being taken for pinches.
    SDL_SetModState(KMOD_NONE);
    SDL_Event up{};
    up.type = SDL_KEYUP;
    up.key.keysym.sym = SDLK_LCTRL;
    w.push(up);
    t.frames(1);
    EXPECT_DOUBLE_EQ(t.studio().scale(), 2.2);
    EXPECT_EQ(t.overlay->pinchScale(), 1.0);

    // Two fingers closing to a tenth: stored as 0.55.
    t.studio().setScale(1.0);
    t.frames();
    f = *t.overlay->placement().facecam;
    SDL_Event g{};
    g.type = SDL_MULTIGESTURE;
    g.mgesture.numFingers = 2;
    // Inverts a scale of exp(2.5 * dDist): ln(0.1) / 2.5 is about -0.921, and exp(2.5 * -0.921) is
    // 0.1 again.
    g.mgesture.dDist = std::log(0.1f) / 2.5f;
    // SDL gives touch positions as fractions of the window from 0 to 1, not in pixels like the
    // mouse.
    g.mgesture.x = (f.x + f.w / 2) / kW;
    g.mgesture.y = (f.y + f.h / 2) / kH;
    w.push(g);
    t.frames(1);
    EXPECT_NEAR(t.overlay->pinchScale(), 0.1, 1e-3);
    SDL_Event lift{};
    lift.type = SDL_FINGERUP;
    w.push(lift);
    t.frames(1);
    EXPECT_DOUBLE_EQ(t.studio().scale(), 0.55);

    // A pinch that begins away from the facecam leaves it alone.
    g.mgesture.x = 0.02f;
    g.mgesture.y = 0.02f;
    g.mgesture.dDist = 0.5f;
    w.push(g);
    t.frames(1);
    w.push(lift);
    t.frames(1);
    EXPECT_DOUBLE_EQ(t.studio().scale(), 0.55);
}

TEST(CreatorStudioOverlay, MiniToolbarAndPillButtons) {
    TestOverlay t;
    t.cameraOnWithoutFrame();
    std::vector<Mode> modes;
    for (int i = 0; i < 3; ++i) {
        t.click("mode");
        modes.push_back(t.studio().backgroundMode());
    }
    // Three clicks go once round the modes and end at the cut-out.
    EXPECT_EQ(modes, (std::vector<Mode>{Mode::studioBlur, Mode::fullCamera, Mode::cutoutNoBackground}));

    t.studio().setBackgroundMode(Mode::studioBlur);
    t.frames();
    t.click("cutout");
    EXPECT_EQ(t.studio().backgroundMode(), Mode::cutoutNoBackground);
    // Switching the cut-out off leads to the full camera, not back to the blur that was on before
    // it.
    t.click("cutout");
    EXPECT_EQ(t.studio().backgroundMode(), Mode::fullCamera);

    t.studio().setScale(0.6);
    // A new scale resizes the facecam and can move its toolbar, so the buttons' rects have to be
    // refreshed before the next click.
    t.frames();
    // From 0.6 down and from 2.1 up the buttons stop at 0.55 and 2.2, the limits that hold for
    // pinches too.
    t.click("smaller");
    EXPECT_DOUBLE_EQ(t.studio().scale(), 0.55);
    t.studio().setScale(2.1);
    t.frames();
    t.click("larger");
    EXPECT_DOUBLE_EQ(t.studio().scale(), 2.2);

    t.studio().setScale(1.0);
    t.frames();
    // The shapes in the order the button goes through them, with their sizes at scale 1. The
    // circle needs equal sides; the other two are 4:3.
    const std::pair<FrameShape, std::pair<float, float>> shapes[] = {
        {FrameShape::circle, {148, 148}}, {FrameShape::rounded, {176, 132}}, {FrameShape::freeCutout, {176, 132}}};
    for (const auto& [shape, size] : shapes) {
        t.click("shape");
        EXPECT_EQ(t.studio().frameShape(), shape);
        t.frames();
        EXPECT_NEAR(t.overlay->placement().facecam->w, size.first, 0.5);
        EXPECT_NEAR(t.overlay->placement().facecam->h, size.second, 0.5);
    }

    // Switched off first, so that the recording is announced with the game's audio only.
    t.click("mic");
    EXPECT_FALSE(t.studio().isMicIncluded());
    t.click("record");
    EXPECT_EQ(t.rig.recorder->starts, 1);
    // The scripted recorder reports its start only when told to; the drain then brings the answer
    // to the controller, which sets the status.
    t.rig.recorder->finishStart();
    t.rig.queue.drain();
    t.frames();
    EXPECT_EQ(t.studio().statusMessage(), "REC (Game Audio)");
    EXPECT_GT(t.rig.recorder->framesCaptured, 0);  // each frame goes to the recording
    t.click("record");
    ASSERT_EQ(t.rig.recorder->stops.size(), 1u);
    // rfind with position 0 can match only at the very beginning, so this checks for a prefix.
    EXPECT_EQ(t.rig.recorder->stops[0].filename().string().rfind("Neon_Raid_CreatorRec_", 0), 0u);
    t.click("camera");
    EXPECT_FALSE(t.studio().isCameraEnabled());
}

TEST(CreatorStudioOverlay, ClipToastsAreClearedThreeSecondsAfterEachExport) {
    // These locals are shared with the exporting threads. They are declared before t, so the
    // overlay is gone before they are.
    std::mutex m;
    std::condition_variable cv;
    std::deque<bool> answers;  // what each waiting export returns, handed over by the test
    int waiting = 0;
    TestOverlay t;
    Overlay::Options o = t.options();
    // Stands in for the exporter and blocks until the test hands it an answer, so the test decides
    // when each export ends. The ten second limit keeps a failed test from hanging.
    o.exportClip = [&](const std::string& title, const std::string&, const std::string&) -> std::optional<KelViralClipReceiptV1030> {
        std::unique_lock<std::mutex> lock(m);
        ++waiting;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return !answers.empty(); });
        if (answers.empty()) return std::nullopt;
        const bool ok = answers.front();
        // Each answer is used up by one export. Which of the two takes it does not matter, only
        // the order of the answers.
        answers.pop_front();
        if (!ok) throw std::runtime_error("Could not create /clips/x.mp4: No space left on device");
        return KelViralClipReceiptV1030{"/tmp/clip.mp4", 1080, 1920, 90, 3.0, 1, title, "h"};
    };
    t.use(std::move(o));
    t.frames();
    t.click("expand");
    t.click("clip");
    t.click("clip");
    {
        std::unique_lock<std::mutex> lock(m);
        // Both exports must be waiting at once before the first is answered; one click does not
        // hold up the next.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting == 2; }));
        answers.push_back(true);
    }
    cv.notify_all();
    ASSERT_TRUE(t.rig.pumpUntil([&] { return t.overlay->clipToast().has_value(); }));
    EXPECT_EQ(*t.overlay->clipToast(), "Saved 9:16 Viral Clip!");
    t.frames();
    EXPECT_TRUE(t.overlay->placement().toast);
    EXPECT_GT(t.overlay->placement().toast->y, t.overlay->placement().pill.y);  // under the pill

    t.clock += 1.0;  // the second export ends a second later, and fails
    {
        std::lock_guard<std::mutex> lock(m);
        answers.push_back(false);
    }
    cv.notify_all();
    // The reason, not just "failed".
    ASSERT_TRUE(t.rig.pumpUntil([&] {
        return t.overlay->clipToast() ==
               std::optional<std::string>("Clip export failed: Could not create /clips/x.mp4: No space left on device");
    }));
    // The first toast appeared at clock 100 and the second at 101. This makes it 102.9, just
    // before the first one's clearing is due at 103; the next step goes to 103.1.
    t.clock += 1.9;
    t.frames();
    EXPECT_TRUE(t.overlay->clipToast());
    t.clock += 0.2;  // 3 s after the first: its clearing empties the second toast, 2 s after it showed
    t.frames();
    EXPECT_FALSE(t.overlay->clipToast());
    EXPECT_FALSE(t.overlay->placement().toast);
}

TEST(CreatorStudioOverlay, TheClipButtonWritesARealClipIntoTheClipsFolder) {
    StudioTest::Rig scratch;  // a temporary folder to be home
    // The videos folder is looked up from the environment, so pointing home here before the
    // overlay is made keeps the real clip out of the user's own folder.
    const fs::path home = scratch.clips / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    TestOverlay t;  // the real exporter
    t.frames();
    t.click("expand");
    t.click("clip");
    ASSERT_TRUE(t.rig.pumpUntil([&] { return t.overlay->clipToast().has_value(); }));
    EXPECT_EQ(*t.overlay->clipToast(), "Saved 9:16 Viral Clip!");
    // Found through the same lookup as the exporter's, under the temporary home.
    const fs::path folder = UserFolders::videosFolder() / "KestruneClips";
    int clips = 0;
    for (const auto& e : fs::directory_iterator(folder)) clips += e.path().filename().string().rfind("Neon_Raid_Highlight_", 0) == 0;
    EXPECT_EQ(clips, 1);
}

TEST(CreatorStudioOverlay, ARecordingStartedFromThePillIsSavedWhenTheHostQuits) {
    TestOverlay t;
    Overlay::Options o = t.options();
    GlWindowRecorder::Options ro;
    ro.framesPerSecond = 30;
    // The recorder's working files go into the folder the movie is saved in, so the search below
    // also notices any that were left behind.
    ro.scratchDirectory = t.rig.clips;
    o.studioParts.recorder = std::make_shared<GlWindowRecorder>(ro);
    t.use(std::move(o));
    t.frames();
    t.click("expand");
    // Taken before the click, so it includes the time the recorder needs to start and gives the
    // upper bound for the movie's length.
    const auto clicked = std::chrono::steady_clock::now();
    t.click("record");
    ASSERT_TRUE(t.rig.pumpUntil([&] {
        // Keeps drawing while the start completes, as a running host would.
        window().frame(*t.overlay);
        return t.studio().isRecording();
    }));
    EXPECT_EQ(t.studio().statusMessage(), "REC (Game + Mic + Cam)");
    const auto began = std::chrono::steady_clock::now();
    const auto until = began + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) t.frames(1);
    // On a busy machine a slow frame runs past the second, the start takes a while and the recording
    // runs on until the quitting host has stopped it: the movie lasts at least from the moment it was
    // recording to the last frame drawn, and at most from the click to the end of the stop.
    const auto since = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double drawnSeconds = since(began);

    // Destroying the overlay has to finish the movie before it returns: the file is looked for
    // straight away, with no further frames or queue work.
    t.overlay.reset();  // the host quits mid-recording
    const double stoppedSeconds = since(clicked);
    fs::path movie;
    for (const auto& e : fs::directory_iterator(t.rig.clips)) {
        EXPECT_EQ(e.path().filename().string().rfind("kestrune-recording-", 0), std::string::npos) << "scratch left";
        if (e.path().filename().string().rfind("Neon_Raid_CreatorRec_", 0) == 0) movie = e.path();
    }
    ASSERT_FALSE(movie.empty());
    const auto probed = videotest::probe(movie);
    const auto* video = videotest::streamOfType(probed, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ((*video)["width"], kW);
    EXPECT_EQ((*video)["height"], kH);
    EXPECT_NE(videotest::streamOfType(probed, "audio"), nullptr);
    // The 0.3 s on either side allows for whole frames and timing at the ends; at 30 frames per
    // second it is nine frames.
    EXPECT_GE(videotest::number(*video, "duration"), drawnSeconds - 0.3);
    EXPECT_LE(videotest::number(*video, "duration"), stoppedSeconds + 0.3);
    // The overlay is in the recording: the pill's red "STOP" capsule on the host's grey.
    const auto rgb = videotest::decodeFrameRGB(movie, 10);
    ASSERT_EQ(rgb.size(), size_t(kW) * kH * 3);
    // Counts red pixels between two columns in a band of 20 rows around the vertical middle, where
    // the pill sits. Decoded rows run from the top down, so there is no flip here.
    auto redIn = [&](int x0, int x1) {
        int red = 0;
        for (int y = kH / 2 - 10; y < kH / 2 + 10; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = &rgb[(size_t(y) * kW + x) * 3];
                red += isRed({p[0], p[1], p[2]});
            }
        return red;
    };
    EXPECT_GT(redIn(0, 400), 30);
    // The right part of the same band must stay grey, so the red on the left comes from the pill
    // and not from a tint over the whole picture.
    EXPECT_EQ(redIn(600, kW), 0);
}
