// The real window in a real X server (an Xvfb of the test's own, with no window manager): the
// window is moved by another X client, as a user's tools or a window manager would, and the pointer
// is moved and clicked through the server, so every coordinate comes from X as on a desktop.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "DuneloftPro/DuneloftProApp.h"
#include "DuneloftPro/shell/FairwayMainView.h"
#include "DuneloftPro/shell/FairwayViewModel.h"
#include "platform/window/AppWindow.h"

extern char** environ;

namespace {

// An Xvfb on a free display number, for this process only; stopped at the end.
class PrivateXServer {
public:
    PrivateXServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string displayFd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", displayFd, "-screen", "0", "1920x1200x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        // Xvfb writes its display number once it accepts clients; wait at most 20 s.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && ::poll(&p, 1, 200) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateXServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

class XServerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new PrivateXServer();
        if (!server_->display().empty()) {
            ::setenv("DISPLAY", server_->display().c_str(), 1);
            ::setenv("SDL_VIDEODRIVER", "x11", 1);
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        x_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
    }

    // Where the window's top-left corner is on the screen, as the server has it.
    std::pair<int, int> screenOrigin(Window w) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
        return {x, y};
    }

    // Moves the window as another client does, and lets the app see the server's notices.
    void moveWindow(DuneloftApp& app, Window w, int x, int y) {
        XMoveWindow(x_, w, x, y);
        XSync(x_, False);
        for (int i = 0; i < 40 && screenOrigin(w) != std::pair{x, y}; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int i = 0; i < 4; ++i) app.frame();
    }

    // Puts the pointer on the screen point and clicks the left button there: the server moves the
    // pointer (and sends the window its motion), and the button's press and release go to the
    // window with the coordinates the server gives for that point.
    void clickAt(DuneloftApp& app, Window w, int screenX, int screenY) {
        XWarpPointer(x_, None, DefaultRootWindow(x_), 0, 0, 0, 0, screenX, screenY);
        XSync(x_, False);
        for (int i = 0; i < 3; ++i) app.frame();
        const auto [ox, oy] = screenOrigin(w);
        for (bool press : {true, false}) {
            XEvent e{};
            e.xbutton.type = press ? ButtonPress : ButtonRelease;
            e.xbutton.display = x_;
            e.xbutton.window = w;
            e.xbutton.root = DefaultRootWindow(x_);
            e.xbutton.subwindow = None;
            e.xbutton.time = CurrentTime;
            e.xbutton.x = screenX - ox;
            e.xbutton.y = screenY - oy;
            e.xbutton.x_root = screenX;
            e.xbutton.y_root = screenY;
            e.xbutton.state = press ? 0 : Button1Mask;
            e.xbutton.button = Button1;
            e.xbutton.same_screen = True;
            XSendEvent(x_, w, True, press ? ButtonPressMask : ButtonReleaseMask, &e);
            XSync(x_, False);
            for (int i = 0; i < 3; ++i) app.frame();
        }
    }

    static PrivateXServer* server_;
    Display* x_ = nullptr;
};

PrivateXServer* XServerWindow::server_ = nullptr;

}  // namespace

TEST_F(XServerWindow, ClicksLandWhereThePointerIsAfterTheWindowMoves) {
    DuneloftApp::Options options;
    options.port = 0;
    DuneloftApp app(options);
    const std::optional<unsigned long> id = app.window().x11WindowId();
    ASSERT_TRUE(id) << "not an X11 window";
    const Window w = static_cast<Window>(*id);
    for (int i = 0; i < 4; ++i) app.frame();
    FairwayViewModel& vm = app.vm();
    ASSERT_GE(vm.courses.size(), 8u);

    // Each place: click a different hole row (window coordinates from the last layout) at its
    // screen position; the row under the pointer is the one selected.
    struct Place {
        int x, y;
        size_t row;
    };
    for (const Place& p : {Place{0, 0, 3}, Place{300, 200, 5}, Place{40, 260, 2}, Place{380, 10, 7}}) {
        moveWindow(app, w, p.x, p.y);
        ASSERT_EQ(screenOrigin(w), (std::pair{p.x, p.y}));
        const ui::Rect row = app.mainView().holeRowRect(p.row);
        ASSERT_GT(row.h, 0);
        const auto [ox, oy] = screenOrigin(w);
        clickAt(app, w, ox + static_cast<int>(row.x + row.w / 2), oy + static_cast<int>(row.y + row.h / 2));
        EXPECT_EQ(vm.selectedCourseID, vm.courses[p.row].id) << "window at " << p.x << ", " << p.y;
    }
}
