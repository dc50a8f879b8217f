// The voice bar drawn in a real window (SDL's offscreen driver on llvmpipe): the colours of its dots,
// the ring of a speaking player, and a click on its voice button.
#include "KestruneCreatorStudio/coop/KelFriendslopVoiceBarV1020.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/gpu/WindowFramebuffer.h"
#include "platform/image/PngEncoder.h"
#include "platform/ui/UiContext.h"
#include "platform/window/AppWindow.h"

namespace {

constexpr int kW = 360, kH = 80;

struct Blob {
    int count = 0;
    double cx = 0, cy = 0;
};

class BarWindow {
public:
    BarWindow()
        : window_({"Voice bar", kW, kH, 100, 50, true}), ui_(window_.sdlWindow(), window_.glContext()) {}

    // Draws frames of `bar` (one to settle the layout, one to look at) and keeps the last.
    void draw(const KelFriendslopVoiceBarV1020& bar) {
        for (int i = 0; i < 2; ++i) {
            window_.step([&](const SDL_Event& e) { ui_.processEvent(e); },
                         [&] {
                             int w = 0, h = 0;
                             window_.drawableSize(w, h);
                             WindowFramebuffer::clear(w, h, 0.08f, 0.09f, 0.11f);
                             ui_.beginFrame();
                             ui::layout(bar.body().onPlaced([&](const ui::Rect& r) { barRect_ = r; }),
                                        {10, 10, float(kW - 20), float(kH - 20)});
                             WindowFramebuffer::bind(w, h);
                             ui_.endFrame();
                             width_ = w;
                             height_ = h;
                             pixels_ = WindowFramebuffer::readRGBA(w, h);
                         });
        }
    }

    void click(int x, int y, const KelFriendslopVoiceBarV1020& bar) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(window_.sdlWindow());
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
        draw(bar);
        e = SDL_Event{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.windowID = SDL_GetWindowID(window_.sdlWindow());
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = SDL_PRESSED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
        draw(bar);
        e.type = SDL_MOUSEBUTTONUP;
        e.button.state = SDL_RELEASED;
        SDL_PushEvent(&e);
        draw(bar);
    }

    // Pixels matching `match`, with their centre.
    // Pixels matching `match` in columns x0..x1, with their centre.
    template <typename F>
    Blob find(F match, int x0 = 0, int x1 = 1 << 20) const {
        Blob b;
        for (int y = 0; y < height_; ++y) {
            for (int x = std::max(x0, 0); x < std::min(x1 + 1, width_); ++x) {
                const uint8_t* p = &pixels_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
                if (match(p[0], p[1], p[2])) {
                    ++b.count;
                    b.cx += x;
                    b.cy += y;
                }
            }
        }
        if (b.count) b.cx /= b.count, b.cy /= b.count;
        return b;
    }

    // Rightmost column holding a matching pixel, or -1.
    template <typename F>
    int rightmost(F match) const {
        for (int x = width_ - 1; x >= 0; --x) {
            for (int y = 0; y < height_; ++y) {
                const uint8_t* p = &pixels_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
                if (match(p[0], p[1], p[2])) return x;
            }
        }
        return -1;
    }

    // Matching pixels on row y within `reach` columns of cx: the width of the shape there.
    template <typename F>
    int widthAt(F match, double cx, double cy, int reach = 12) const {
        int n = 0;
        const int y = int(std::lround(cy));
        for (int x = int(cx) - reach; x <= int(cx) + reach; ++x) {
            if (x < 0 || x >= width_) continue;
            const uint8_t* p = &pixels_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
            if (match(p[0], p[1], p[2])) ++n;
        }
        return n;
    }

    void save(const std::string& name) const {
        std::vector<uint8_t> bgra(pixels_.size());
        for (size_t i = 0; i < pixels_.size(); i += 4) {
            bgra[i] = pixels_[i + 2];
            bgra[i + 1] = pixels_[i + 1];
            bgra[i + 2] = pixels_[i];
            bgra[i + 3] = 255;
        }
        const auto png = PlatformImage::encodePNG(bgra, uint32_t(width_), uint32_t(height_));
        std::ofstream(std::filesystem::path(DUNE_BINARY_DIR) / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }

    ui::Rect barRect_;

private:
    AppWindow window_;
    ui::UiContext ui_;
    std::vector<uint8_t> pixels_;
    int width_ = 0, height_ = 0;
};

bool green(uint8_t r, uint8_t g, uint8_t b) { return g > 150 && r < 110 && b < 140; }
// Green at any strength (anti-aliased edges and the ring included).
bool greenish(uint8_t r, uint8_t g, uint8_t) { return g > 60 && g > r + 25; }
bool reddish(uint8_t r, uint8_t g, uint8_t) { return r > 50 && r > g + 25; }
bool red(uint8_t r, uint8_t g, uint8_t b) { return r > 120 && g < 90 && b < 90; }
bool whiteDot(uint8_t r, uint8_t g, uint8_t b) {
    return r > 60 && r < 130 && std::abs(int(r) - int(g)) < 12 && std::abs(int(r) - int(b)) < 12;
}

}  // namespace

TEST(KelFriendslopVoiceBarWindow, DotsRingAndVoiceButton) {
    auto lobby = std::make_shared<KelFriendslopLobbyControllerV1020>("NYC", "Talvo");
    KelFriendslopVoiceBarV1020 bar(lobby);
    BarWindow window;

    // Time 0: only p2 speaks, so one green dot with its ring around it. The dots are the rightmost
    // items; the green label of the voice button lies left of them.
    lobby->pulseSimulatedChatter(0);
    window.draw(bar);
    window.save("kel-voice-bar-speaking.png");
    const int dotRight = window.rightmost(green);
    ASSERT_GT(dotRight, 0);
    const Blob speaking = window.find(green, dotRight - 15, dotRight);
    ASSERT_GT(speaking.count, 40);
    const Blob buttonLabel = window.find(green, 0, dotRight - 20);
    ASSERT_GT(buttonLabel.count, 20);
    // The ring, 1.55 times the dot, makes the speaking dot's mark about 14 points wide; the other
    // three dots are 9-point discs of white at 25 %.
    EXPECT_GE(window.widthAt(greenish, speaking.cx, speaking.cy), 13) << "no ring around the speaking dot";
    const Blob white = window.find(whiteDot, int(speaking.cx) + 6, int(speaking.cx) + 40);
    ASSERT_GT(white.count, 2 * 30);
    EXPECT_LE(window.widthAt(whiteDot, speaking.cx + 14, speaking.cy, 6), 10);
    EXPECT_GT(window.find(whiteDot, int(speaking.cx) - 20, int(speaking.cx) - 6).count, 30);
    EXPECT_EQ(window.find(red).count, 0);

    // Muting p2 turns its dot red, without a ring.
    lobby->toggleMute("p2");
    lobby->pulseSimulatedChatter(0);
    window.draw(bar);
    window.save("kel-voice-bar-muted.png");
    const Blob muted = window.find(red);
    ASSERT_GT(muted.count, 30);
    EXPECT_NEAR(muted.cx, speaking.cx, 1.5);
    EXPECT_LE(window.widthAt(reddish, muted.cx, muted.cy), 10);  // no ring
    EXPECT_EQ(window.find(greenish, int(muted.cx) - 12, int(muted.cx) + 12).count, 0);
    lobby->toggleMute("p2");
    lobby->pulseSimulatedChatter(0);
    window.draw(bar);
    ASSERT_GT(window.find(green).count, 40);

    // The voice button (between the room code and the dots) switches voice off: no green at all.
    window.click(int(buttonLabel.cx), int(buttonLabel.cy), bar);
    EXPECT_FALSE(lobby->isProximityVoiceEnabled());
    window.draw(bar);
    window.save("kel-voice-bar-off.png");
    EXPECT_EQ(window.find(green).count, 0);
    EXPECT_EQ(bar.voiceButtonTitle(), "Voice Off");
}
