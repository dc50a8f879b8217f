#include "KestruneCreatorStudio/capture/KelStreamerViralKillToastV1250.h"

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/UiContext.h"
#include "platform/ui/UiFonts.h"

#include <imgui.h>
#include <string>
#include "platform/window/AppWindow.h"

namespace {

using Toast = KelStreamerViralKillToastV1250;

struct Rgb {
    int r, g, b;
};

constexpr int kW = 480, kH = 160;
const Rgb kHost{26, 26, 26};  // the host's content under the toast

// A real window (SDL's offscreen driver on llvmpipe) that draws one view over a flat host picture
// and reads the frame back.
class ToastWindow {
public:
    ToastWindow() {
        AppWindow::Options o;
        o.title = "toast";
        o.width = kW;
        o.height = kH;
        o.minWidth = 100;
        o.minHeight = 100;
        window_ = std::make_unique<AppWindow>(o);
        ui_ = std::make_unique<ui::UiContext>(window_->sdlWindow(), window_->glContext());
    }

    // Draws `view` centred in the window; returns the frame's pixels, rows top to bottom.
    std::vector<Rgb> draw(const ui::V& view) {
        std::vector<Rgb> pixels;
        for (int frame = 0; frame < 2; ++frame) {
            window_->step([&](const SDL_Event& e) { ui_->processEvent(e); },
                          [&] {
                              int w = 0, h = 0;
                              window_->drawableSize(w, h);
                              glViewport(0, 0, w, h);
                              glClearColor(kHost.r / 255.0f, kHost.g / 255.0f, kHost.b / 255.0f, 1);
                              glClear(GL_COLOR_BUFFER_BIT);
                              ui_->beginFrame();
                              ui::layout(ui::zstack({view}), {0, 0, float(kW), float(kH)});
                              ui_->endFrame();
                              std::vector<uint8_t> rgba(size_t(w) * h * 4);
                              glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
                              pixels.assign(size_t(w) * h, Rgb{});
                              for (int y = 0; y < h; ++y) {
                                  for (int x = 0; x < w; ++x) {
                                      const uint8_t* p = &rgba[(size_t(h - 1 - y) * w + x) * 4];
                                      pixels[size_t(y) * w + x] = {p[0], p[1], p[2]};
                                  }
                              }
                          });
        }
        return pixels;
    }

private:
    std::unique_ptr<AppWindow> window_;
    std::unique_ptr<ui::UiContext> ui_;
};

ToastWindow& window() {
    static ToastWindow w;
    return w;
}

Rgb at(const std::vector<Rgb>& px, int x, int y) { return px[size_t(y) * kW + x]; }

int count(const std::vector<Rgb>& px, const std::function<bool(Rgb)>& test) {
    return int(std::count_if(px.begin(), px.end(), test));
}

bool isCyan(Rgb p) { return p.b > 150 && p.g > 110 && p.r < 110 && p.b > p.r + 80; }
bool isOrange(Rgb p) { return p.r > 170 && p.g > 70 && p.g < 170 && p.b < 60; }
bool isRed(Rgb p) { return p.r > 190 && p.g < 90 && p.b < 90; }
bool isWhite(Rgb p) { return p.r > 220 && p.g > 220 && p.b > 220; }
// Hue test that survives fading: bluer than it is red by a margin.
bool cyanHue(Rgb p) { return p.b > p.r + 30; }
bool orangeHue(Rgb p) { return p.r > p.b + 60 && p.g > p.b + 20; }

// Columns of the first and last pixel in the middle row that pass `test`.
std::pair<int, int> span(const std::vector<Rgb>& px, const std::function<bool(Rgb)>& test) {
    int first = -1, last = -1;
    for (int x = 0; x < kW; ++x) {
        if (test(at(px, x, kH / 2))) {
            if (first < 0) first = x;
            last = x;
        }
    }
    return {first, last};
}

}  // namespace

TEST(KelStreamerViralKillToast, EmptyCalloutDrawsNothing) {
    for (bool bookmarked : {false, true}) {
        for (const std::optional<std::string>& callout : {std::optional<std::string>(), std::optional<std::string>("")}) {
            const auto px = window().draw(Toast(callout, bookmarked).body());
            EXPECT_EQ(count(px, [](Rgb p) { return p.r != kHost.r || p.g != kHost.g || p.b != kHost.b; }), 0)
                << "bookmarked " << bookmarked;
        }
    }
}

TEST(KelStreamerViralKillToast, PlainToastIsCyanWithoutABadge) {
    const auto px = window().draw(Toast(std::string("DOUBLE KILL"), false).body());
    EXPECT_GT(count(px, isCyan), 40);   // the scope symbol and the border
    EXPECT_GT(count(px, isWhite), 40);  // the callout
    EXPECT_EQ(count(px, isRed), 0);
    EXPECT_EQ(count(px, isOrange), 0);
    // The capsule's outermost ink on the middle row is its cyan border, left and right.
    const auto [left, right] = span(px, [](Rgb p) { return std::abs(p.r - kHost.r) + std::abs(p.b - kHost.b) > 40; });
    ASSERT_GT(left, 0);
    EXPECT_TRUE(cyanHue(at(px, left, kH / 2)) || cyanHue(at(px, left + 1, kH / 2)));
    EXPECT_TRUE(cyanHue(at(px, right, kH / 2)) || cyanHue(at(px, right - 1, kH / 2)));
    EXPECT_NEAR((left + right) / 2.0, kW / 2.0, 2);  // centred where the host put it
    // Inside the border the host shows through the thin material, darkened.
    const Rgb inside = at(px, left + 6, kH / 2 - 9);
    EXPECT_LT(inside.r, kHost.r + 12);
}

TEST(KelStreamerViralKillToast, BookmarkedToastIsOrangeWithTheClipReadyBadge) {
    const auto plain = window().draw(Toast(std::string("DOUBLE KILL"), false).body());
    const auto px = window().draw(Toast(std::string("DOUBLE KILL"), true).body());
    EXPECT_GT(count(px, isOrange), 40);  // the flame and the border
    EXPECT_GT(count(px, isRed), 150);    // the badge's capsule
    EXPECT_EQ(count(px, isCyan), 0);
    const auto [left, right] = span(px, [](Rgb p) { return std::abs(p.r - kHost.r) + std::abs(p.b - kHost.b) > 40; });
    ASSERT_GT(left, 0);
    EXPECT_TRUE(orangeHue(at(px, left, kH / 2)) || orangeHue(at(px, left + 1, kH / 2)));
    // The badge makes the toast wider, and the badge's own white letters sit on red.
    const auto [plainLeft, plainRight] =
        span(plain, [](Rgb p) { return std::abs(p.r - kHost.r) + std::abs(p.b - kHost.b) > 40; });
    EXPECT_GT(right - left, plainRight - plainLeft + 50);
    const auto [badgeLeft, badgeRight] = span(px, isRed);
    int whiteOnBadge = 0;
    for (int y = kH / 2 - 6; y <= kH / 2 + 6; ++y) {
        for (int x = badgeLeft; x <= badgeRight; ++x) whiteOnBadge += isWhite(at(px, x, y));
    }
    EXPECT_GT(whiteOnBadge, 10);
    EXPECT_GT(badgeLeft, (left + right) / 2);  // after the callout, inside the capsule
    EXPECT_LT(badgeRight, right - 10);
}

TEST(KelStreamerViralKillToast, TransitionFadesAndScalesFromPointEightyEight) {
    const Toast toast(std::string("TRIPLE KILL"), false);
    // Distance between the border's centres on the capsule's middle row (where its
    // round ends are steepest), coming in from either side, so that the fade does not move them.
    auto width = [](const std::vector<Rgb>& px) {
        auto blueAt = [&](int x, int y) { return at(px, x, y).b - at(px, x, y).r; };
        int top = -1, bottom = -1;  // the border's rows in the centre column
        for (int y = 0; y < kH; ++y) {
            if (blueAt(kW / 2, y) > 4) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
        const int row = top >= 0 ? (top + bottom + 1) / 2 : kH / 2;
        auto blue = [&](int x) { return blueAt(x, row); };
        // The border's centre to a fraction of a pixel: the blue-weighted mean of its columns,
        // since its antialiasing spreads it over two or three.
        auto edgeFrom = [&](int start, int step) {
            int x = start;
            while (x >= 0 && x < kW && blue(x) <= 4) x += step;
            double sum = 0, weight = 0;
            for (int k = 0; k < 4 && x >= 0 && x < kW && blue(x) > 4; ++k, x += step) {
                sum += double(x) * blue(x);
                weight += blue(x);
            }
            return weight > 0 ? sum / weight : double(start);
        };
        return edgeFrom(kW - 1, -1) - edgeFrom(0, 1);
    };
    const double full = width(window().draw(toast.body(1.0f)));
    ASSERT_GT(full, 100);
    for (float p : {0.25f, 0.5f}) {
        const auto px = window().draw(toast.body(p));
        EXPECT_NEAR(width(px) / full, 0.88 + 0.12 * p, 0.01) << p << ": " << width(px) << " of " << full;
        EXPECT_EQ(count(px, isWhite), 0) << "faded to " << p;
    }
    const auto inserted = window().draw(toast.body(0.0f));
    EXPECT_EQ(count(inserted, [](Rgb p) { return p.r != kHost.r || p.g != kHost.g || p.b != kHost.b; }), 0);
}

TEST(KelStreamerViralKillToast, TransitionProgressFollowsInsertionAndRemovalTimes) {
    const double d = Toast::transitionSeconds;
    struct Case {
        double now;
        std::optional<double> removedAt;
        float progress;
    };
    const Case cases[] = {
        {10.0, std::nullopt, 0.0f},          // at insertion: scale 0.88, transparent
        {10.0 + d / 2, std::nullopt, 0.5f},  // eased, symmetric about the middle
        {10.0 + d, std::nullopt, 1.0f},
        {99.0, std::nullopt, 1.0f},
        {9.0, std::nullopt, 0.0f},           // before insertion
        {20.0, 20.0, 1.0f},                  // removal starts from fully in
        {20.0 + d / 2, 20.0, 0.5f},
        {20.0 + d, 20.0, 0.0f},
        {10.0 + d / 2, 10.0 + d / 2, 0.5f},  // removed half way in: runs back from there
        {10.0 + d, 10.0 + d / 2, 0.25f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Toast::transitionProgress(c.now, 10.0, c.removedAt), c.progress, 1e-5)
            << c.now << (c.removedAt ? " removed" : "");
    }
    EXPECT_LT(Toast::transitionProgress(10.0 + d / 10, 10.0), 0.1f);  // eased in slowly
    EXPECT_FALSE(Toast::removalFinished(20.0 + d / 2, 20.0));
    EXPECT_TRUE(Toast::removalFinished(20.0 + d, 20.0));
}

// The callout is set in a rounded face and the badge in a monospaced one, from installed fonts
// (not the standard face standing in for them).
TEST(KelStreamerViralKillToast, CalloutIsRoundedAndTheBadgeMonospaced) {
    window();  // builds the UI's fonts
    using Toast = KelStreamerViralKillToastV1250;
    ImFont* callout = ui::UiFonts::shared().get(Toast::calloutFont);
    ImFont* badge = ui::UiFonts::shared().get(Toast::badgeFont);
    ImFont* standard = ui::UiFonts::shared().get(ui::font(12, ui::Weight::heavy));
    ASSERT_NE(callout, nullptr);
    ASSERT_NE(badge, nullptr);
    EXPECT_NE(callout, standard);
    EXPECT_NE(std::string(callout->GetDebugName()).find("Quicksand"), std::string::npos) << callout->GetDebugName();
    EXPECT_NE(std::string(badge->GetDebugName()).find("Mono"), std::string::npos) << badge->GetDebugName();
    EXPECT_NEAR(callout->FontSize, 12, 0.01);
    EXPECT_NEAR(badge->FontSize, 9, 0.01);
    // Monospaced: every letter of "CLIP READY" on the same advance, which Inter does not do.
    auto advance = [](ImFont* f, char c) { return f->FindGlyph(ImWchar(c))->AdvanceX; };
    for (char c : std::string("CLIPREADY")) EXPECT_FLOAT_EQ(advance(badge, c), advance(badge, 'I')) << c;
    ImFont* standardBadge = ui::UiFonts::shared().get(ui::font(9, ui::Weight::heavy));
    EXPECT_NE(advance(standardBadge, 'I'), advance(standardBadge, 'D'));
}
