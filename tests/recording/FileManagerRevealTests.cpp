// Revealing a recording through FileManager1 on a private session bus of the test's own, with a
// stand-in file manager in a separate process; and no file manager, no bus, no xdg-open: no error.
#include "platform/recording/FileManagerReveal.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The path is fixed per process id, so two test processes do not share it, but within one process
// only one Scratch may be alive at a time. Clearing it first drops leftovers from an earlier
// process that had the same id.
struct Scratch {
    fs::path path = fs::temp_directory_path() / ("reveal-" + std::to_string(::getpid()));
    Scratch() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
};

// Finds argv[0] through PATH and hands the child the current environment, so a bus address
// exported earlier reaches it. Returns the child's id, or -1 when nothing was started. A
// `stdoutFd` of 0 or more becomes the child's standard output; -1 leaves that inherited.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    std::vector<char*> args;
    // The pointers borrow from `argv`, which stays unchanged until the call returns. The null
    // added after them ends the list, as posix_spawnp requires.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Stops a child and reaps it. The guard matters because kill() treats -1 as every process it may
// signal and 0 as the caller's own group, so the -1 of a failed spawn must not get through.
void end(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A session bus with no services to start, on a socket in `dir`; its address is exported to the
// environment while it lives.
class PrivateBus {
public:
    // Failure is reported only by an empty `address`, so a test has to check that before it relies
    // on the bus.
    explicit PrivateBus(const fs::path& dir) {
        const fs::path config = dir / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << dir.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
        int fds[2];
        if (::pipe(fds) != 0) return;
        // The address goes to descriptor 1, which spawn() has turned into the pipe. Without
        // --nofork the daemon would move to another process and `pid_` would no longer be the one
        // to end.
        pid_ = spawn({"dbus-daemon", "--config-file=" + config.string(), "--print-address=1", "--nofork", "--nopidfile"},
                     fds[1]);
        ::close(fds[1]);
        // The daemon keeps its end of the pipe open, so reading stops at the newline instead of
        // waiting for end of file. This process has already closed its own write end, so a daemon
        // that exits early gives end of file and an empty line, not a read that blocks.
        std::string line;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        address = line;
        if (!address.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    // The address is pointed at a socket that does not exist before the daemon is stopped, so
    // later calls in this process find no bus. The second half of NoFileManagerIsNoError depends
    // on that.
    ~PrivateBus() {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        end(pid_);
    }
    std::string address;

private:
    pid_t pid_ = -1;
};

// Polls up to 1000 times, 10 ms apart, so it gives up after about 10 s.
bool waitForFile(const fs::path& p) {
    for (int i = 0; i < 1000 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(p);
}

}  // namespace

TEST(FileManagerReveal, AsksTheFileManagerToShowTheFile) {
    Scratch dir;
    PrivateBus bus(dir.path);
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
    const fs::path calls = dir.path / "calls.txt";
    const pid_t manager = spawn({std::string(DUNE_BINARY_DIR) + "/tests/recording/fake_file_manager", calls.string()});
    ASSERT_GT(manager, 0);
    ASSERT_TRUE(waitForFile(calls.string() + ".ready"));

    // Blanks, quotes and a hash reach the file manager as the very same path.
    const fs::path movie = dir.path / "Neon Raid's #1_CreatorRec_17.mp4";
    std::ofstream(movie) << "movie";
    EXPECT_EQ(FileManagerReveal::reveal(movie), FileManagerReveal::Outcome::shownByFileManager);
    int status = 0;
    ::waitpid(manager, &status, 0);
    std::ifstream in(calls);
    std::string shown;
    std::getline(in, shown);
    EXPECT_EQ(shown, movie.string());
}

TEST(FileManagerReveal, NoFileManagerIsNoError) {
    Scratch dir;
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    {
        // The bus has to start while PATH is still intact, since spawn() looks up dbus-daemon
        // through it.
        PrivateBus bus(dir.path);
        ASSERT_FALSE(bus.address.empty());
        ::setenv("PATH", dir.path.c_str(), 1);  // and no xdg-open either
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(FileManagerReveal::reveal(dir.path / "clip.mp4"), FileManagerReveal::Outcome::nothing);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // answered by the bus, not a time-out
    }
    // No bus at all.
    EXPECT_EQ(FileManagerReveal::reveal(dir.path / "clip.mp4"), FileManagerReveal::Outcome::nothing);
    ::setenv("PATH", savedPath.c_str(), 1);
}

// Without a file manager the folder goes to xdg-open, and it counts only when xdg-open succeeded.
TEST(FileManagerReveal, XdgOpenCountsOnlyWhenItSucceeds) {
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // An unset variable and an empty one both become an empty string here, and at the end neither
    // is set again.
    const std::string savedBus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    struct Case {
        int exitStatus;
        FileManagerReveal::Outcome expected;
    };
    // The same request is made with a script that exits with 0, which counts as an opened folder,
    // and with one that exits with 4, which counts as nothing.
    for (const Case& c : {Case{0, FileManagerReveal::Outcome::openedFolder}, Case{4, FileManagerReveal::Outcome::nothing}}) {
        Scratch dir;
        const fs::path script = dir.path / "xdg-open";
        {
            std::ofstream out(script);
            // The script stands in for xdg-open: it writes its first argument to "opened" and then
            // ends with the status of the case.
            out << "#!/bin/sh\necho \"$1\" > '" << (dir.path / "opened").string() << "'\nexit " << c.exitStatus << "\n";
        }
        // A file made by ofstream is not executable, so without this the script could not be run.
        // Its folder comes first in PATH, ahead of a real xdg-open in /usr/bin.
        fs::permissions(script, fs::perms::owner_all);
        ::setenv("PATH", (dir.path.string() + ":/usr/bin:/bin").c_str(), 1);
        EXPECT_EQ(FileManagerReveal::reveal(dir.path / "clip.mp4"), c.expected) << "exit status " << c.exitStatus;
        std::ifstream in(dir.path / "opened");
        std::string opened;
        std::getline(in, opened);
        // The argument is the folder, not the clip: for /tmp/reveal-12/clip.mp4 it is
        // /tmp/reveal-12. It is checked in the failing case too, which shows that the script did
        // run there.
        EXPECT_EQ(opened, dir.path.string());
    }
    ::setenv("PATH", savedPath.c_str(), 1);
    if (!savedBus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
}
