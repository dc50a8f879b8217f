// The co-op and raid-map sheet in a real window (SDL's offscreen driver on llvmpipe), over a real
// co-op manager inside a network namespace of the test's own and a raid-map store on a temporary vault.
#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <sched.h>

#include <filesystem>
#include <fstream>

#include "KestruneCreatorStudio/coop/KelCloudKitUGCBrowserStoreV1175.h"
#include "KestruneCreatorStudio/coop/KelDusktideCoopAndUGCSheetV1175.h"
#include "KestruneCreatorStudio/coop/KelLiveMultipeerCoopManagerV1170.h"
#include "KestruneCreatorStudio/coop/KelUGCVaultStorageV1175.h"
#include "platform/gpu/WindowFramebuffer.h"
#include "platform/image/PngEncoder.h"
#include "platform/ui/UiContext.h"
#include "platform/window/AppWindow.h"
#include "platform/window/MainQueue.h"
#include "tests/coop/peer/NetworkNamespace.h"
#include "tests/course/TempFolder.h"

namespace {

using Sheet = KelDusktideCoopAndUGCSheetV1175;
using Map = KelUGCRaidMapRecordV1175;
namespace Vault = KelUGCVaultStorageV1175;

TEST(KelDusktideSheetText, SquadHeaderLocationTagsAndMapByline) {
    // The header counts the local player too, so the argument is the number of remote squadmates:
    // 0 gives 1/4 and 2 gives 3/4. The count is not capped at the limit, as 5 gives 6/4.
    for (const auto& [count, text] : std::vector<std::pair<size_t, std::string>>{
             {0, "ACTIVE SQUADMATES (1/4)"}, {2, "ACTIVE SQUADMATES (3/4)"}, {5, "ACTIVE SQUADMATES (6/4)"}})
        EXPECT_EQ(Sheet::squadHeader(count), text);

    struct Case {
        bool indoors;
        int64_t seat;
        const char* tag;
    };
    // Being indoors wins over the seat, so seat 2 indoors still reads as the lobby. Outdoors, -1
    // means on foot, while 0 is a real seat and must not be treated as none.
    for (const auto& c : {Case{true, 2, "MERCY LOBBY"}, Case{true, -1, "MERCY LOBBY"}, Case{false, -1, "6TH AVE"},
                          Case{false, 0, "WARTHOG SEAT 0"}, Case{false, 3, "WARTHOG SEAT 3"}}) {
        const KelRemoteCoopAvatarV1170 avatar("p", "NOVA", {0, 0, 0}, 0, false, c.seat, c.indoors, 0, {1, 1, 1});
        EXPECT_EQ(Sheet::locationTag(avatar), c.tag) << c.seat;
    }
    // The byline is that of the second flagship pack, so this depends on the order in which
    // flagshipRaidPacks() lists them.
    EXPECT_EQ(Sheet::mapByline(Vault::flagshipRaidPacks()[1]),
              "6th Ave Power Corridor \u00B7 by TALVO-M6 \u00B7 3 tactical props");
}

// Channels are signed ints so that near() can subtract them without wrapping below zero.
struct Pixel {
    int r, g, b;
};

// A host game's window showing only the sheet.
class SheetWindow {
public:
    // Controls get their rectangles by being drawn, so frames run here before a test can ask for a
    // rectangle, click or read a pixel.
    explicit SheetWindow(Sheet& sheet) : sheet_(sheet) {
        AppWindow::Options o;
        o.title = "Sheet host";
        o.width = 640;
        o.height = 760;
        o.minWidth = 520;
        o.minHeight = 460;
        window_ = std::make_unique<AppWindow>(o);
        ui_ = std::make_unique<ui::UiContext>(window_->sdlWindow(), window_->glContext());
        for (int i = 0; i < 3; ++i) frame();
    }

    // Runs one turn of the window loop: events pushed beforehand go to the UI, then the sheet is
    // drawn over the whole drawable. Size and pixels are stored together, so at() indexes the
    // buffer with the width it was read at.
    void frame() {
        window_->step([this](const SDL_Event& e) { ui_->processEvent(e); },
                      [this] {
                          int w = 0, h = 0;
                          window_->drawableSize(w, h);
                          WindowFramebuffer::clear(w, h, 0, 0, 0);
                          ui_->beginFrame();
                          sheet_.draw({0, 0, static_cast<float>(w), static_cast<float>(h)});
                          WindowFramebuffer::bind(w, h);
                          ui_->endFrame();
                          width_ = w;
                          height_ = h;
                          pixels_ = WindowFramebuffer::readRGBA(w, h);
                      });
    }

    // Gives the place from the latest draw. An absent control throws with its name, which fails
    // the test there instead of clicking at a made-up position; use has() to ask whether a control
    // is shown.
    ui::Rect rect(const std::string& control) const {
        const auto it = sheet_.controlRects().find(control);
        if (it == sheet_.controlRects().end()) throw std::runtime_error("no control " + control);
        return it->second;
    }
    bool has(const std::string& control) const { return sheet_.controlRects().count(control) > 0; }

    // Clicks the centre of a control: x 100 and width 80 give 140. Motion, press and release each
    // get their own frame so the UI meets them in that order. The last frame redraws after the
    // release has been handled, so has() and backgroundOf() then show the new state.
    void click(const std::string& control) {
        const ui::Rect r = rect(control);
        const int x = static_cast<int>(r.x + r.w / 2), y = static_cast<int>(r.y + r.h / 2);
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(window_->sdlWindow());
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
        frame();
        // SDL_Event is a union, so the motion data is wiped before the same memory is filled as a
        // button event. The release further down reuses the press's position and button, changing
        // only type and state.
        e = SDL_Event{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.windowID = SDL_GetWindowID(window_->sdlWindow());
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = SDL_PRESSED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
        frame();
        e.type = SDL_MOUSEBUTTONUP;
        e.button.state = SDL_RELEASED;
        SDL_PushEvent(&e);
        frame();
        frame();
    }

    // Press and release fall in separate frames, so repeated calls count as separate presses and
    // not as one held key. No text is produced; type() does that.
    void key(SDL_Keycode code, SDL_Scancode scan) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = SDL_GetWindowID(window_->sdlWindow());
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = code;
        e.key.keysym.scancode = scan;
        SDL_PushEvent(&e);
        frame();
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        SDL_PushEvent(&e);
        frame();
    }

    // Sends the whole string as a single text event, so a field must already have the focus,
    // usually from click().
    void type(const std::string& text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = SDL_GetWindowID(window_->sdlWindow());
        // SDL's text buffer is 32 bytes with its terminator, so anything after 31 bytes would be
        // cut off. Test strings need to stay shorter.
        std::snprintf(e.text.text, sizeof e.text.text, "%s", text.c_str());
        SDL_PushEvent(&e);
        frame();
        frame();
    }

    // The colour just inside the left edge of a control, where its background shows.
    Pixel backgroundOf(const std::string& control) const {
        // The sheet is laid out in drawable pixels, so its rectangles index the frame without
        // scaling: x 20, y 40 and height 30 sample the pixel at (23, 55).
        const ui::Rect r = rect(control);
        return at(static_cast<int>(r.x + 3), static_cast<int>(r.y + r.h / 2));
    }

    // Four bytes per pixel, row by row: at width 640, (3, 2) starts at (2 * 640 + 3) * 4 = 5132.
    // The point must lie inside the last frame.
    Pixel at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
    }

    // Saves the frame for CI's artifacts and for looking at.
    void keep(const std::string& name) const {
        // The encoder takes BGRA while the frame is RGBA, so red and blue swap places. Alpha is
        // forced to 255 to make the picture opaque whatever the framebuffer held.
        std::vector<uint8_t> bgra(pixels_.size());
        for (size_t i = 0; i < pixels_.size(); i += 4) {
            bgra[i] = pixels_[i + 2];
            bgra[i + 1] = pixels_[i + 1];
            bgra[i + 2] = pixels_[i];
            bgra[i + 3] = 255;
        }
        const auto dir = std::filesystem::path(DUNE_BINARY_DIR) / "artifacts";
        std::filesystem::create_directories(dir);
        const auto png = PlatformImage::encodePNG(bgra, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }

    // Distinct colours in a band, to tell a drawn panel from an empty one.
    size_t distinctColours(int y0, int y1) const {
        // Looks at every second pixel of every second row, y1 excluded, and packs each colour into
        // one number, so (255, 69, 58) becomes 0xFF453A. A band of one flat colour gives 1. The
        // band must lie within the frame height.
        std::vector<uint32_t> seen;
        for (int y = y0; y < y1; y += 2)
            for (int x = 0; x < width_; x += 2) {
                const Pixel p = at(x, y);
                const uint32_t c = static_cast<uint32_t>(p.r << 16 | p.g << 8 | p.b);
                if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
            }
        return seen.size();
    }

private:
    // Held by reference, so the sheet must outlive this window; the tests declare it first.
    Sheet& sheet_;
    // The UI context is built on this window's GL context. Being declared after it, ui_ is
    // destroyed while the window still exists.
    std::unique_ptr<AppWindow> window_;
    std::unique_ptr<ui::UiContext> ui_;
    std::vector<uint8_t> pixels_;
    int width_ = 0, height_ = 0;
};

// Each channel may be off by up to 39, which leaves room for blending. The tints compared on one
// button stay apart: cyan and red differ by 155 in the red channel alone, orange and green by 207.
bool near(Pixel p, int r, int g, int b) {
    return std::abs(p.r - r) < 40 && std::abs(p.g - g) < 40 && std::abs(p.b - b) < 40;
}

// Moves this test's process into a network namespace of its own, so the manager's beacon and
// sessions stay on a private loopback.
class KelDusktideSheetWindow : public ::testing::Test {
protected:
    // Where namespaces can't be used, the test is skipped on a developer's machine but fails when
    // CI is set and not empty, so missing coverage is noticed there. Either way the test body does
    // not run.
    void SetUp() override {
        if (const auto why = netns::unavailable()) {
            const char* ci = std::getenv("CI");
            if (ci && *ci) FAIL() << *why;
            GTEST_SKIP() << *why;
        }
        ns_ = std::make_unique<netns::Namespace>("sheet");
        const int fd = ::open(("/var/run/netns/" + ns_->name()).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Sockets belong to the namespace they are created in, and setns moves only the calling
        // thread, with later threads inheriting it. The move therefore has to come before a test
        // creates the manager.
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
    }

    // Main-queue work of the manager's callbacks, for at most `seconds`, until `done` holds.
    template <typename F>
    bool runUntil(SheetWindow& window, F done, int seconds = 10) {
        // A steady clock keeps the limit unaffected by changes of the system time. If `done`
        // already holds, no frame is drawn; it is asked once more at the end, so a change made by
        // the last frame still counts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline) window.frame();
        return done();
    }

    std::unique_ptr<netns::Namespace> ns_;
};

TEST_F(KelDusktideSheetWindow, CoopTabDrivesTheManager) {
    auto platform = KelLiveMultipeerCoopManagerV1170::defaultPlatform();
    platform.localPlayer = LocalPlayer();  // signed out: the local row reads "You (Squad Leader)"
    auto coop = KelLiveMultipeerCoopManagerV1170::create(platform);
    TempFolder vault;
    auto store = KelCloudKitUGCBrowserStoreV1175::create(nullptr, vault.path(), MainQueue::shared());
    int dismissed = 0;
    // The sheet works on the manager and store made above. Locals are destroyed in reverse order,
    // so window and sheet go before them, and the vault folder outlasts this test's handle on the
    // store.
    Sheet sheet(*coop, store, [](const Map&) {}, [&] { ++dismissed; });
    SheetWindow window(sheet);

    EXPECT_EQ(sheet.selectedTab, 0);
    EXPECT_EQ(sheet.roomInput, "NYC-6AVE");
    EXPECT_TRUE(near(window.backgroundOf("lobby"), 100, 210, 255)) << "Host / Join Room is tinted cyan";
    EXPECT_FALSE(coop->gameCenterPlayerName());
    EXPECT_GT(window.distinctColours(100, 700), 20u);
    window.keep("coop-sheet-coop-tab.png");

    // The room code goes to the manager exactly as typed.
    window.click("room");
    // The default code has eight characters, so ten backspaces empty the field, the surplus ones
    // doing nothing.
    for (int i = 0; i < 10; ++i) window.key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
    window.type("bronx-9");
    EXPECT_EQ(sheet.roomInput, "bronx-9");
    window.click("lobby");
    EXPECT_TRUE(coop->isSessionActive());
    // The field still held the lower-case text before the click, so the capitals seen here arise
    // after the input field.
    EXPECT_EQ(coop->roomCode(), "BRONX-9");
    window.frame();
    EXPECT_TRUE(near(window.backgroundOf("lobby"), 255, 69, 58)) << "Stop Lobby is tinted red";
    // Hosting and stopping share one control name; which of the two a click does depends on
    // whether a session is active.
    window.click("lobby");
    EXPECT_FALSE(coop->isSessionActive());

    window.click("bots");
    EXPECT_EQ(coop->remoteAvatars().size(), 2u);
    window.keep("coop-sheet-bot-convoy.png");
    window.click("bots");
    EXPECT_TRUE(coop->remoteAvatars().empty());

    window.click("voice");
    // The result may arrive through a queued callback, so frames are run until it shows. Either an
    // enabled microphone or an active session is accepted here.
    EXPECT_TRUE(runUntil(window, [&] { return coop->isVoiceMicEnabled() || coop->isSessionActive(); }));
    window.click("voice");
    EXPECT_TRUE(runUntil(window, [&] { return !coop->isVoiceMicEnabled(); }));

    window.click("done");
    // click() draws four frames, yet the callback must run once only.
    EXPECT_EQ(dismissed, 1);
}

TEST_F(KelDusktideSheetWindow, RaidMapTabDeploysAndClears) {
    auto coop = KelLiveMultipeerCoopManagerV1170::create(KelLiveMultipeerCoopManagerV1170::defaultPlatform());
    TempFolder vault;
    auto store = KelCloudKitUGCBrowserStoreV1175::create(nullptr, vault.path(), MainQueue::shared());
    std::vector<std::string> deployed;
    Sheet sheet(*coop, store, [&](const Map& m) { deployed.push_back(m.id); }, [] {});
    SheetWindow window(sheet);

    window.click("tab.1");
    EXPECT_EQ(sheet.selectedTab, 1);
    // The clear button exists only while a map is deployed, so its absence here is the starting
    // point for the checks after deploying and clearing.
    EXPECT_FALSE(window.has("clear"));
    // Deploy buttons are named by a prefix and the map's id; the callback later receives the id
    // without the prefix.
    const std::string first = "deploy.flagship_6th_ave_mercy_siege";
    ASSERT_TRUE(window.has(first));
    EXPECT_TRUE(window.has("deploy.flagship_squall_killbox"));
    EXPECT_TRUE(near(window.backgroundOf(first), 255, 159, 10)) << "Deploy is tinted orange";
    window.keep("coop-sheet-raid-maps-tab.png");

    window.click(first);
    EXPECT_EQ(store->statusMessage(), "Deployed '6th Ave Mercy Hospital Siege' (4 live props on 6th Ave)");
    EXPECT_EQ(deployed, std::vector<std::string>{"flagship_6th_ave_mercy_siege"});
    EXPECT_TRUE(window.has("clear"));
    EXPECT_TRUE(near(window.backgroundOf(first), 48, 209, 88)) << "the active map's button is green";
    window.keep("coop-sheet-raid-map-deployed.png");

    window.click(first);  // deploying again is allowed and reported again
    // A second click on the active map's button does not undo the deployment; it runs the callback
    // again with the same map.
    EXPECT_EQ(deployed.size(), 2u);

    window.click("clear");
    EXPECT_FALSE(store->activeDeployedMapID());
    EXPECT_EQ(store->statusMessage(), "Cleared custom UGC props");
    EXPECT_FALSE(window.has("clear"));

    window.click("tab.0");
    EXPECT_EQ(sheet.selectedTab, 0);
    EXPECT_EQ(sheet.roomInput, "NYC-6AVE");  // switching tabs keeps the room code
}

}  // namespace
