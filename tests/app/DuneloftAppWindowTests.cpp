// The real window on llvmpipe: frames, a click on the strike button, and the screenshot.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>

#include "DuneloftPro/DuneloftProApp.h"
#include "DuneloftPro/shell/FairwayMainView.h"
#include "DuneloftPro/shell/FairwayViewModel.h"
#include "platform/image/PngEncoder.h"
#include "platform/window/AppWindow.h"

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
