// The real window on llvmpipe: frames, a click on the strike button, and the screenshot.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "DuneloftPro/DuneloftProApp.h"
#include "DuneloftPro/shell/FairwayMainView.h"
#include "DuneloftPro/shell/FairwayViewModel.h"
#include "DuneloftPro/course/LiDARCourseImporter.h"
#include "platform/dialogs/FilePanelFolders.h"
#include "platform/dialogs/InAppFileBrowser.h"
#include "platform/image/PngEncoder.h"
#include "DuneloftPro/renderer/FairwayRenderEngine.h"
#include "platform/window/AppWindow.h"
#include "platform/window/MainQueue.h"
#include "platform/core/Utf8Text.h"
#include "platform/ui/UiFonts.h"

namespace {

struct Pixel {
    int r, g, b;
};

Pixel at(const DuneloftApp& app, int x, int y) {
    const auto& px = app.screenshotRGBA();
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(app.screenshotWidth()) + static_cast<size_t>(x)) * 4;
    return {px[i], px[i + 1], px[i + 2]};
}

void click(DuneloftApp& app, int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(app.window().sdlWindow());
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    app.frame();
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = SDL_GetWindowID(app.window().sdlWindow());
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
    app.frame();
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    SDL_PushEvent(&e);
    app.frame();
    app.frame();
}

// Saves the frame for CI's artifacts and for looking at.
void keepScreenshot(const DuneloftApp& app, const std::string& name) {
    const auto& rgba = app.screenshotRGBA();
    std::vector<uint8_t> bgra(rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        bgra[i] = rgba[i + 2];
        bgra[i + 1] = rgba[i + 1];
        bgra[i + 2] = rgba[i];
        bgra[i + 3] = 255;
    }
    std::filesystem::path dir = std::filesystem::path(DUNE_BINARY_DIR) / "artifacts";
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> png = PlatformImage::encodePNG(bgra, static_cast<uint32_t>(app.screenshotWidth()),
                                                        static_cast<uint32_t>(app.screenshotHeight()));
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace

TEST(DuneloftAppWindow, StrikeButtonPlaysAShotOntoTheStage) {
    DuneloftApp::Options options;
    options.port = 0;
    options.hiddenWindow = false;
    DuneloftApp app(options);
    int minW = 0, minH = 0;
    app.window().minimumSize(minW, minH);
    EXPECT_EQ(minW, 1200);
    EXPECT_EQ(minH, 750);
    EXPECT_STREQ(SDL_GetWindowTitle(app.window().sdlWindow()), "Duneloft Pro");
    for (int i = 0; i < 3; ++i) app.frame();

    app.requestScreenshot();
    app.frame();
    ASSERT_GT(app.screenshotWidth(), 0);
    const ui::Rect stage = app.stageRect();
    ASSERT_GT(stage.w, 300);
    ASSERT_GT(stage.h, 200);
    // Before a shot: sky in the stage's upper part, course below, every tile a dash.
    Pixel sky = at(app, static_cast<int>(stage.x + stage.w / 2), static_cast<int>(stage.y + stage.h * 0.2f));
    Pixel course = at(app, static_cast<int>(stage.x + stage.w / 2), static_cast<int>(stage.y + stage.h * 0.92f));
    EXPECT_GT(sky.b, sky.r) << "sky should be bluish";
    EXPECT_GT(course.g, course.r) << "course should be green";
    keepScreenshot(app, "window-before-shot.png");
    const std::vector<uint8_t> before = app.screenshotRGBA();
    // The top bar's own colour, away from its controls.
    Pixel bar = at(app, app.screenshotWidth() / 2 - 250, 4);
    EXPECT_NEAR(bar.r, 12, 3);
    EXPECT_NEAR(bar.g, 19, 3);
    EXPECT_NEAR(bar.b, 18, 3);

    // The strike button sits in the rail; find it by its gradient's colour in the rail column.
    // Its gradient is the only tall block of that green in the rail (selected buttons only outline it).
    int strikeY = -1, run = 0;
    for (int y = 100; y < app.screenshotHeight() - 10 && strikeY < 0; ++y) {
        Pixel p = at(app, 24, y);  // left of the label, on the gradient
        run = (p.g > 150 && p.r < 90 && p.b > 80 && p.b < 190) ? run + 1 : 0;
        if (run == 20) strikeY = y - 10;
    }
    ASSERT_GT(strikeY, 0) << "strike button not found";
    click(app, 24, strikeY);

    FairwayViewModel& vm = app.vm();
    ASSERT_TRUE(vm.lastShot) << "the click did not strike a shot";
    EXPECT_EQ(vm.players[0].strokes, 1);
    EXPECT_EQ(vm.lastPacket->DeviceID, "Duneloft Virtual Pro LM");
    ASSERT_TRUE(vm.statusBanner);
    EXPECT_EQ(vm.statusBanner->rfind("Driver \xC2\xB7 ", 0), 0u);
    for (const auto& tile : FairwayMainView::ribbonTiles(vm)) EXPECT_NE(tile.value, "\xE2\x80\x94");

    for (int i = 0; i < 20; ++i) app.frame();
    app.requestScreenshot();
    app.frame();
    keepScreenshot(app, "window-after-shot.png");
    // What the shot changed on screen: the result line over the stage's lower left, the tracer over
    // the stage's middle, and the ribbon's tiles below it.
    const int w = app.screenshotWidth();
    auto changed = [&](int x0, int y0, int x1, int y1) {
        long diff = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
                for (int c = 0; c < 3; ++c) diff += std::abs(int(before[i + c]) - int(app.screenshotRGBA()[i + c]));
            }
        }
        return diff / std::max(1, (x1 - x0) * (y1 - y0));
    };
    const int sx = static_cast<int>(stage.x), sy = static_cast<int>(stage.y);
    const int sw = static_cast<int>(stage.w), sh = static_cast<int>(stage.h);
    EXPECT_GT(changed(sx + 14, sy + sh - 36, sx + 200, sy + sh - 12), 30) << "no result line";
    EXPECT_GT(changed(sx + sw / 4, sy + sh / 4, sx + 3 * sw / 4, sy + sh - 60), 1) << "no tracer";
    EXPECT_GT(changed(sx + 14, sy + sh + 10, sx + sw - 14, app.screenshotHeight() - 10), 5) << "ribbon tiles unchanged";
    EXPECT_EQ(changed(0, 0, w, 40), 0) << "the top bar should not change";
}

namespace {

// The inspector column: its left edge and width in window coordinates.
constexpr int kInspectorWidth = 298;

double columnDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int x0, int y0, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < width; ++x) {
            size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
            for (int c = 0; c < 3; ++c) sum += std::abs(int(a[i + c]) - int(b[i + c]));
        }
    }
    return sum;
}

}  // namespace

TEST(DuneloftAppWindow, EachInspectorTabShowsItsPanel) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    for (int i = 0; i < 2; ++i) app.frame();
    app.requestScreenshot();
    app.frame();
    const int w = app.screenshotWidth(), h = app.screenshotHeight();
    const int x0 = w - kInspectorWidth;
    std::vector<uint8_t> previous = app.screenshotRGBA();
    keepScreenshot(app, "inspector-shot-data.png");
    EXPECT_EQ(app.mainView().rightTab, FairwayMainView::RightTab::telemetry);

    struct Tab {
        FairwayMainView::RightTab tab;
        int index;
        const char* file;
    };
    // The tab bar shares the column's width equally between four buttons, 10 points in from the edges.
    for (Tab t : {Tab{FairwayMainView::RightTab::swingLab, 1, "inspector-swing-lab.png"},
                  Tab{FairwayMainView::RightTab::lidar, 2, "inspector-lidar.png"},
                  Tab{FairwayMainView::RightTab::broadcast, 3, "inspector-broadcast.png"},
                  Tab{FairwayMainView::RightTab::telemetry, 0, "inspector-shot-data-again.png"}}) {
        const float buttonW = (kInspectorWidth - 20 - 12) / 4.0f;
        const int cx = x0 + 10 + static_cast<int>(t.index * (buttonW + 4) + buttonW / 2);
        click(app, cx, 88);
        EXPECT_EQ(app.mainView().rightTab, t.tab) << t.file;
        app.requestScreenshot();
        app.frame();
        keepScreenshot(app, t.file);
        // The panel below the tab bar changed with the tab.
        EXPECT_GT(columnDifference(previous, app.screenshotRGBA(), w, x0, 120, h - 20), 50000.0) << t.file;
        previous = app.screenshotRGBA();
    }
}

TEST(DuneloftAppWindow, RailCountsEveryHoleAndListsEight) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    FairwayViewModel& vm = app.vm();
    ASSERT_GT(vm.courses.size(), 8u);
    EXPECT_EQ(FairwayMainView::courseHeaderTitle(vm), "Courses (" + std::to_string(vm.courses.size()) + " Holes)");
    EXPECT_EQ(FairwayMainView::listedHoleCount(vm), 8u);
    app.frame();
    // Rows are 6 points apart below the header; the eighth row selects the eighth hole.
    const ui::Rect r8 = app.mainView().holeRowRect(7);
    ASSERT_GT(r8.h, 0);
    click(app, static_cast<int>(r8.x + r8.w / 2), static_cast<int>(r8.y + r8.h / 2));
    EXPECT_EQ(vm.selectedCourseID, vm.courses[7].id);
    EXPECT_EQ(vm.players[0].distanceToPinYards, static_cast<double>(vm.courses[7].yardage));
}

TEST(DuneloftAppWindow, AStillImageTakesThePlaceOfTheLiveView) {
    PlatformImage::RgbaImage still;
    still.width = 64;
    still.height = 32;
    still.pixels.assign(64 * 32 * 4, 0);
    for (size_t i = 0; i < still.pixels.size(); i += 4) {
        still.pixels[i] = 250;  // magenta
        still.pixels[i + 2] = 240;
        still.pixels[i + 3] = 255;
    }
    DuneloftApp::Options options;
    options.port = 0;
    options.staticViewportOverride = still;
    DuneloftApp app(options);
    app.frame();
    app.requestScreenshot();
    app.frame();
    // The stage sits between the rail (256) and the inspector (298), below the top bar.
    const int x = 256 + (app.screenshotWidth() - 256 - 298) / 2;
    Pixel p = at(app, x, app.screenshotHeight() / 2);
    EXPECT_NEAR(p.r, 250, 4);
    EXPECT_NEAR(p.g, 0, 4);
    EXPECT_NEAR(p.b, 240, 4);
}

namespace {

void pushButton(DuneloftApp& app, int x, int y, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = SDL_GetWindowID(app.window().sdlWindow());
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

long stageDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, const ui::Rect& stage) {
    long diff = 0;
    for (int y = static_cast<int>(stage.y) + 60; y < static_cast<int>(stage.y + stage.h) - 60; y += 2) {
        for (int x = static_cast<int>(stage.x); x < static_cast<int>(stage.x + stage.w); x += 2) {
            size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
            for (int c = 0; c < 3; ++c) diff += std::abs(int(a[i + c]) - int(b[i + c]));
        }
    }
    return diff;
}

}  // namespace

TEST(DuneloftAppWindow, OnACpuRendererTheStageIsDrawnOnlyWhenItChanges) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    ASSERT_TRUE(app.drawsOnDemand()) << "the tests run on llvmpipe";
    for (int i = 0; i < 4; ++i) app.frame();
    app.requestScreenshot();
    app.frame();
    const std::vector<uint8_t> first = app.screenshotRGBA();
    const int w = app.screenshotWidth();
    const uint64_t settled = app.stageFramesRendered();
    ASSERT_GE(settled, 1u);

    // Nothing changes: UI frames reuse the stage's last image, and it is still on screen.
    for (int i = 0; i < 5; ++i) app.frame();
    app.requestScreenshot();
    app.frame();
    EXPECT_EQ(app.stageFramesRendered(), settled);
    EXPECT_EQ(stageDifference(first, app.screenshotRGBA(), w, app.stageRect()), 0);
    // An idle loop sleeps rather than draws.
    app.run(0.6);
    EXPECT_EQ(app.stageFramesRendered(), settled);

    // Each change of what the stage shows draws it once: a preset, an orbit, the slope grid.
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    FairwayViewModel& vm = app.vm();
    for (const Change& c : {Change{"preset", [&] { vm.cameraPreset = GolfCameraPreset::aerialFlyover; vm.syncEngineSettings(); }},
                            Change{"orbit", [&] { app.engine().orbitYawOffset = 0.4f; }},
                            Change{"slope grid", [&] { vm.showGreenSlopeHeatmap = true; vm.syncEngineSettings(); }}}) {
        const uint64_t before = app.stageFramesRendered();
        c.apply();
        for (int i = 0; i < 3; ++i) app.frame();
        EXPECT_EQ(app.stageFramesRendered(), before + 1) << c.what;
    }
    app.requestScreenshot();
    app.frame();
    EXPECT_GT(stageDifference(first, app.screenshotRGBA(), w, app.stageRect()), 100000) << "the changes did not show";

    // A shot's flight draws every frame until the ball has landed, then the stage rests again.
    vm.hitVirtualTourShot();
    const uint64_t shotStart = app.stageFramesRendered();
    int frames = 0;
    while (app.engine().stageState().animating && frames < 2000) {
        app.frame();
        ++frames;
    }
    EXPECT_FALSE(app.engine().stageState().animating);
    EXPECT_GE(app.stageFramesRendered() - shotStart, static_cast<uint64_t>(frames));
    const uint64_t landed = app.stageFramesRendered();
    for (int i = 0; i < 4; ++i) app.frame();
    EXPECT_EQ(app.stageFramesRendered(), landed);
}

TEST(DuneloftAppWindow, ATaskFromAnotherThreadWakesASleepingLoop) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    for (int i = 0; i < 4; ++i) app.frame();
    while (app.window().waitForEvent(0)) app.frame();  // nothing left queued
    std::thread poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        MainQueue::shared().post([] {});
    });
    const bool woke = app.window().waitForEvent(20000);
    poster.join();
    EXPECT_TRUE(woke);
    app.frame();
    EXPECT_EQ(MainQueue::shared().pending(), 0u);
}

TEST(DuneloftAppWindow, APressedButtonIsDrawnDimmedUntilReleased) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    for (int i = 0; i < 3; ++i) app.frame();
    // The strike button's gradient, found down the rail as in the strike test.
    app.requestScreenshot();
    app.frame();
    int strikeY = -1, run = 0;
    for (int y = 100; y < app.screenshotHeight() - 10 && strikeY < 0; ++y) {
        Pixel p = at(app, 24, y);
        run = (p.g > 150 && p.r < 90 && p.b > 80 && p.b < 190) ? run + 1 : 0;
        if (run == 20) strikeY = y - 10;
    }
    ASSERT_GT(strikeY, 0);
    const Pixel up = at(app, 24, strikeY);

    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.windowID = SDL_GetWindowID(app.window().sdlWindow());
    move.motion.x = 24;
    move.motion.y = strikeY;
    SDL_PushEvent(&move);
    app.frame();
    pushButton(app, 24, strikeY, true);
    app.frame();
    app.frame();
    app.requestScreenshot();
    app.frame();
    const Pixel held = at(app, 24, strikeY);
    EXPECT_LT(held.g, up.g - 40) << "a held button should dim";
    EXPECT_FALSE(app.vm().lastShot) << "the action waits for the release";

    pushButton(app, 24, strikeY, false);
    app.frame();
    app.frame();
    app.requestScreenshot();
    app.frame();
    EXPECT_TRUE(app.vm().lastShot);
    EXPECT_NEAR(at(app, 24, strikeY).g, up.g, 6) << "released, it looks as before";
}

TEST(DuneloftAppWindow, TheInWindowFileBrowserIsAnOpaquePanelOverADimmedWindow) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    auto browser = std::make_shared<InAppFileBrowser>(std::filesystem::temp_directory_path());
    app.vm().setFileChooser(browser);
    for (int i = 0; i < 3; ++i) app.frame();
    app.requestScreenshot();
    app.frame();
    const std::vector<uint8_t> before = app.screenshotRGBA();
    const int w = app.screenshotWidth(), h = app.screenshotHeight();
    auto pixel = [&](const std::vector<uint8_t>& px, int x, int y) {
        size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
        return Pixel{px[i], px[i + 1], px[i + 2]};
    };

    app.vm().exportCourseBlueprintPanel();
    ASSERT_TRUE(browser->isOpen());
    for (int i = 0; i < 3; ++i) app.frame();
    app.requestScreenshot();
    app.frame();
    keepScreenshot(app, "file-browser.png");
    // Away from the panel the window is darker than before (dimmed, not brightened).
    // Rail, inspector and stage alike.
    for (auto [x, y] : {std::pair{w / 2, h / 6}, std::pair{40, 110}, std::pair{w - 100, 160}, std::pair{w - 40, h / 2}}) {
        const Pixel a = pixel(before, x, y), b = pixel(app.screenshotRGBA(), x, y);
        EXPECT_LT(b.r + b.g + b.b, (a.r + a.g + a.b) * 0.7) << x << ", " << y;
    }
    // The panel itself is the window's dark top-bar colour, opaque: the stage does not show through.
    const Pixel panel = pixel(app.screenshotRGBA(), w / 2 - 250, h / 2 - 200);
    EXPECT_NEAR(panel.r, 12, 3);
    EXPECT_NEAR(panel.g, 19, 3);
    EXPECT_NEAR(panel.b, 18, 3);

    browser->cancel();
    for (int i = 0; i < 3; ++i) app.frame();
    EXPECT_FALSE(browser->isOpen());
}

TEST(DuneloftAppWindow, EveryPanelFitsAtTheSmallestAndTheUsualWindowSize) {
    for (auto [w, h] : {std::pair{1200, 750}, std::pair{1440, 900}}) {
        DuneloftApp::Options options;
        options.port = 0;
        options.width = w;
        options.height = h;
        DuneloftApp app(options);
        FairwayViewModel& vm = app.vm();
        for (int i = 0; i < 3; ++i) app.frame();  // the server's own status has arrived
        // A long status line as a failed listener gives, and a shot so every card is filled.
        vm.openConnectActive = false;
        vm.openConnectStatus = "Open Connect listener failed: Address already in use";
        vm.hitVirtualTourShot();
        vm.activeLiDARName = "usgs_1m_pebble_beach_cliffs_2024.asc";
        // Hole rows and a long grid file name shorten at the end by design; nothing else may be cut
        // or spill out of its card.
        auto allowed = [&](const std::string& issue) {
            if (issue.rfind("cut: Par ", 0) == 0 || issue == "cut: " + *vm.activeLiDARName) return true;
            for (const auto& hole : vm.courses) {
                if (issue == "cut: " + hole.name) return true;
            }
            return false;
        };
        for (auto tab : FairwayMainView::kAllTabs) {
            app.mainView().rightTab = tab;
            for (int i = 0; i < 2; ++i) app.frame();
            std::vector<std::string> issues;
            ui::reportLayoutIssues(&issues);
            app.requestScreenshot();
            app.frame();
            ui::reportLayoutIssues(nullptr);
            const std::string name = std::to_string(w) + "x" + std::to_string(h) + "-" + FairwayMainView::rawValue(tab) + ".png";
            keepScreenshot(app, name);
            EXPECT_EQ(app.screenshotWidth(), w);
            for (const auto& issue : issues) {
                if (!allowed(issue)) ADD_FAILURE() << name << ": " << issue;
            }
        }
    }
}

TEST(DuneloftAppWindow, TextsOfEveryScriptAreDrawnWithTheirOwnGlyphs) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    for (int i = 0; i < 3; ++i) app.frame();
    FairwayViewModel& vm = app.vm();
    const ui::FontSpec bannerFont = ui::font(11, ui::Weight::semibold);
    ui::UiFonts& fonts = ui::UiFonts::shared();
    // The atlas starts small: nothing of these scripts is in it before a text needs it.
    EXPECT_FALSE(fonts.hasGlyph(U'\u6771', bannerFont));
    EXPECT_FALSE(fonts.hasGlyph(U'\u0141', bannerFont));

    // Each word is shown in the result line, then again with two of its letters swapped: drawn with
    // their own glyphs the two differ on screen; drawn with one fallback glyph they would not.
    struct Word {
        std::string text, swapped;
    };
    const ui::Rect stage = app.stageRect();
    const int x0 = static_cast<int>(stage.x) + 14, x1 = x0 + 300;
    const int y1 = static_cast<int>(stage.y + stage.h) - 10, y0 = y1 - 30;
    auto bannerPixels = [&](const std::string& text) {
        vm.statusBanner = text;
        for (int i = 0; i < 2; ++i) app.frame();
        app.requestScreenshot();
        app.frame();
        std::vector<uint8_t> out;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const Pixel p = at(app, x, y);
                out.insert(out.end(), {static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g), static_cast<uint8_t>(p.b)});
            }
        }
        return out;
    };
    for (const Word& w : {Word{"\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xC5\xBA\xC3\xB3" "d\xC5\x81"},  // Łódź, źódŁ
                          Word{"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", "\xCE\xB1\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\x95"},
                          Word{"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\xB0\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\x9C"},
                          Word{"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE4\xBA\xAC\xE6\x9D\xB1"},  // 東京, 京東
                          Word{"\xE2\x80\x9Cquotes\xE2\x80\x9D", "\xE2\x80\x9Dquotes\xE2\x80\x9C"}}) {
        const std::vector<uint8_t> drawn = bannerPixels(w.text);
        for (char32_t c : Utf8Text::decode(w.text)) {
            EXPECT_TRUE(fonts.hasGlyph(c, bannerFont)) << w.text << ": U+" << std::hex << static_cast<unsigned>(c);
        }
        EXPECT_NE(drawn, bannerPixels(w.swapped)) << w.text << " is drawn with one glyph for different letters";
    }
    bannerPixels("\xC5\x81\xC3\xB3" "d\xC5\xBA hills \xC2\xB7 \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 \xC2\xB7 "
                 "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xC2\xB7 \xE6\x9D\xB1\xE4\xBA\xAC \xC2\xB7 \xE2\x80\x9Cquotes\xE2\x80\x9D");
    keepScreenshot(app, "every-script.png");
    // The ideographs come from an installed CJK font merged into the atlas.
    const std::vector<std::string> faces = fonts.fallbackFaces();
    EXPECT_TRUE(std::any_of(faces.begin(), faces.end(), [](const std::string& f) { return f.find("CJK") != std::string::npos; }))
        << (faces.empty() ? std::string("no fallback font") : faces.front());
}

TEST(DuneloftAppWindow, TheFrameRateStartsAt120AndIsDimmedWhileTheStageRests) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    FairwayViewModel& vm = app.vm();
    EXPECT_EQ(FairwayMainView::fpsText(vm.liveFPS), "120 FPS");
    for (int i = 0; i < 6; ++i) app.frame();
    EXPECT_EQ(FairwayMainView::fpsText(vm.liveFPS), "120 FPS") << "start-up is not a frame rate";

    // How strongly the capsule's emerald figure stands out from what is behind it.
    const ui::Rect stage = app.stageRect();
    auto capsuleAccent = [&] {
        app.requestScreenshot();
        app.frame();
        int best = -255;
        const int x1 = static_cast<int>(stage.x + stage.w) - 14, y0 = static_cast<int>(stage.y) + 14;
        for (int y = y0; y < y0 + 26; ++y) {
            for (int x = x1 - 90; x < x1; ++x) {
                const Pixel p = at(app, x, y);
                best = std::max(best, p.g - p.b);
            }
        }
        return best;
    };

    // A shot's flight draws frame after frame: the capsule shows their measured rate, bright.
    vm.hitVirtualTourShot();
    const auto t0 = std::chrono::steady_clock::now();
    while (app.engine().stageState().animating && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) app.frame();
    // The last report travels through the main queue twice (renderer, then view model).
    for (int i = 0; i < 3; ++i) app.frame();
    const double measured = vm.liveFPS;
    EXPECT_NE(measured, 120.0) << "no frame rate was reported during the flight";
    EXPECT_GE(measured, 1.0);
    const int busy = capsuleAccent();

    // A second without a stage frame: the loop draws once more on its own, the capsule dimmed, the
    // last measured figure kept.
    app.run(1.6);
    EXPECT_TRUE(app.engine().stageIdle());
    const int idle = capsuleAccent();
    EXPECT_EQ(vm.liveFPS, measured);
    EXPECT_NE(FairwayMainView::fpsText(vm.liveFPS), "0 FPS");
    EXPECT_LT(idle, busy - 20) << "the idle capsule should be dimmed";

    // The stage draws again when what it shows changes, and the capsule is bright again.
    app.engine().orbitYawOffset = 0.3f;
    for (int i = 0; i < 3; ++i) app.frame();
    EXPECT_FALSE(app.engine().stageIdle());
    EXPECT_GT(capsuleAccent(), idle + 20);
}

namespace {

void typeText(DuneloftApp& app, const std::string& text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(app.window().sdlWindow());
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text.c_str());
    SDL_PushEvent(&e);
    app.frame();
}

// Enter pressed and released before the window draws again, as a quick tap on a busy machine.
void tapEnter(DuneloftApp& app) {
    for (Uint32 type : {Uint32{SDL_KEYDOWN}, Uint32{SDL_KEYUP}}) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = SDL_GetWindowID(app.window().sdlWindow());
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = SDL_SCANCODE_RETURN;
        e.key.keysym.sym = SDLK_RETURN;
        SDL_PushEvent(&e);
    }
    for (int i = 0; i < 3; ++i) app.frame();
}

}  // namespace

TEST(DuneloftAppWindow, TheFileBrowserOpensInDocumentsAndItsLocationFieldTakesEnter) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("browser-window-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path home = root / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Documents" / "grids");
    fs::create_directories(home / "Videos");
    const std::string gridName = "\xC5\x81\xC3\xB3" "d\xC5\xBA hills";  // Łódź hills
    LiDARCourseImporter::writeSampleLiDARCourseDEM(home / "Documents" / "grids" / (gridName + ".asc"), 40, 30, 3.0f);
    std::ofstream(root / "mounts") << "/dev/sdb1 /media/golfer/USB\\040STICK vfat rw 0 0\n";
    UserFolders::Environment env;
    env.home = home.string();

    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    auto browser = std::make_shared<InAppFileBrowser>(std::make_shared<FilePanelFolders>(env, root / "mounts"));
    FairwayViewModel& vm = app.vm();
    vm.setFileChooser(browser);
    for (int i = 0; i < 2; ++i) app.frame();

    // The grid panel opens in Documents, with the places beside the list.
    vm.importLiDARDEMPanel();
    for (int i = 0; i < 3; ++i) app.frame();
    ASSERT_TRUE(browser->isOpen());
    EXPECT_EQ(browser->folder(), home / "Documents");
    std::vector<std::string> places;
    for (const FilePlace& p : browser->places()) places.push_back(p.name);
    EXPECT_EQ(places, (std::vector<std::string>{"Home", "Documents", "Videos", "USB STICK"}));

    // A folder typed into the Location field and Enter: it is entered.
    typeText(app, "grids");
    EXPECT_EQ(browser->name(), "grids");
    tapEnter(app);
    EXPECT_EQ(browser->folder(), home / "Documents" / "grids");
    ASSERT_TRUE(browser->isOpen());
    // A file typed and Enter: it is accepted, and the grid is imported under its own name.
    typeText(app, gridName + ".asc");
    tapEnter(app);
    EXPECT_FALSE(browser->isOpen());
    for (int i = 0; i < 600 && (vm.isImportingLiDAR || !vm.activeLiDARName); ++i) {
        app.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(vm.activeLiDARName, gridName);
    EXPECT_EQ(vm.courses.front().name, gridName + " (LiDAR)");
    app.frame();
    // The rail's first row draws the name with its own letters.
    for (char32_t c : Utf8Text::decode(gridName)) EXPECT_TRUE(ui::UiFonts::shared().hasGlyph(c, ui::font(12, ui::Weight::semibold)));
    app.requestScreenshot();
    app.frame();
    keepScreenshot(app, "imported-grid.png");

    // The next grid panel opens where that grid was; the video panel in Videos.
    vm.importLiDARDEMPanel();
    app.frame();
    EXPECT_EQ(browser->folder(), home / "Documents" / "grids");
    browser->cancel();
    for (int i = 0; i < 3; ++i) app.frame();
    vm.exportShotTracerVideoPanel();
    app.frame();
    EXPECT_EQ(browser->folder(), home / "Videos");
    browser->cancel();
    for (int i = 0; i < 3; ++i) app.frame();
    EXPECT_FALSE(vm.isExportingVideo);
    fs::remove_all(root);
}
