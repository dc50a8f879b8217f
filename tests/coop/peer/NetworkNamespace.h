/*
 * Starts programs from argument vectors with posix_spawnp and bounds the wait for them. A test
 * asks unavailable() first, creates a Namespace, and puts prefix() before a program's arguments to
 * start a Child inside it, which it then talks to in lines. Declare the Child after the Namespace,
 * so that it is destroyed first and its process is gone before the namespace's name is deleted.
 */
#pragma once
// Network namespaces for tests and benchmarks that open the discovery beacon: each gets a loopback
// of its own with multicast switched on and a route for the administratively scoped groups, so no
// datagram reaches the machine's own interfaces. Needs root; commands run from an argument vector,
// never through a shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace netns {

// Runs argv and waits at most `timeout`; true when it exits 0. Quiet drops its output.
inline bool run(const std::vector<std::string>& args, bool quiet = true,
                std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Why namespaces cannot be made here, or nothing when they can.
inline std::optional<std::string> unavailable() {
    if (geteuid() != 0) return "network namespaces need root (ip netns add); run the tests as root";
    if (!run({"ip", "netns", "list"})) return "the ip command (iproute2) is missing or cannot list namespaces";
    return std::nullopt;
}

// One namespace, deleted with the object.
class Namespace {
public:
    explicit Namespace(const std::string& tag) {
        static int counter = 0;
        // The process id separates test programs running at once and the counter separates objects
        // within one: tag a in process 4321 gives kscoop-a-4321-1, then kscoop-a-4321-2.
        name_ = "kscoop-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        // Clears a leftover from an earlier process that had the same id and did not reach its
        // destructor. Usually there is none, so failure is ignored.
        run({"ip", "netns", "del", name_});
        if (!run({"ip", "netns", "add", name_})) throw std::runtime_error("ip netns add " + name_ + " failed");
        // A new namespace starts with its loopback down, and the route needs its device up, so the
        // link comes first; && stops at the first failure.
        const bool ok = exec({"ip", "link", "set", "lo", "up"}) && exec({"ip", "link", "set", "lo", "multicast", "on"}) &&
                        exec({"ip", "route", "add", "239.0.0.0/8", "dev", "lo"});
        if (!ok) {
            // The destructor does not run when a constructor throws, so the namespace is removed
            // here.
            run({"ip", "netns", "del", name_});
            throw std::runtime_error("could not set up the loopback of " + name_);
        }
    }
    ~Namespace() { run({"ip", "netns", "del", name_}); }
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    const std::string& name() const { return name_; }
    // argv prefixed to run a program inside.
    std::vector<std::string> prefix() const { return {"ip", "netns", "exec", name_}; }
    bool exec(std::vector<std::string> args, bool quiet = true,
              std::chrono::seconds timeout = std::chrono::seconds(20)) const {
        auto full = prefix();
        full.insert(full.end(), args.begin(), args.end());
        return run(full, quiet, timeout);
    }

private:
    std::string name_;
};

// A child process with a pipe to its stdin and one from its stdout.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
        int in[2], out[2];
        // Close-on-exec keeps these descriptors out of started programs; the dup2 copies on 0 and
        // 1 do not carry the flag and survive.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            bool replaced = false;
            for (const auto& x : extraEnv) {
                // Compares names up to the equals sign, so HOME=/tmp in extraEnv drops the
                // inherited HOME=/root and leaves HOMEPAGE=x alone.
                if (kv.substr(0, kv.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
            }
            if (!replaced) env.push_back(kv);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop the child's ends: while it held out[1], reading out[0] would not
        // report end of file after the child exits.
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        if (rc != 0) throw std::runtime_error("could not start " + args[0]);
    }
    // Asks twice for an end, with the line quit and with end of file on stdin, then allows five
    // seconds before SIGKILL. The output pipe stays open until the child is reaped, so its last
    // writes do not hit a closed pipe.
    ~Child() {
        send("quit");
        close(toChild_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(fromChild_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send(const std::string& line) {
        const std::string l = line + "\n";
        // Otherwise writing to a child that has exited would kill the test process. The setting is
        // process-wide and stays; the failed write is ignored, and the caller notices through
        // readLine.
        signal(SIGPIPE, SIG_IGN);
        [[maybe_unused]] ssize_t n = write(toChild_, l.data(), l.size());
    }
    // The next line of output, or nothing after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // Looks in the buffer before the clock, so a line already received is returned even
            // with a zero timeout. One read may bring several lines; the rest wait here for the
            // next call.
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fromChild_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(fromChild_, chunk, sizeof chunk);
            // End of file gives nothing too, so the caller cannot tell it from a timeout; a last
            // piece without a newline stays in the buffer.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    pid_t pid_ = 0;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
};

}  // namespace netns
