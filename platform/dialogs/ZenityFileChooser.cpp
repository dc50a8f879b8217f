/*
 * Runs zenity as a child process for a file request and hands back the path it prints. choose()
 * spawns it with its standard output on a pipe and starts a thread that reads the answer, reaps
 * the child and posts the result to the main queue. The open flag and pid are shared atomics, so
 * neither the thread nor the posted result touches the chooser itself.
 */
#include "platform/dialogs/ZenityFileChooser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/Log.h"
#include "platform/window/MainQueue.h"

extern char** environ;

std::string ZenityFileChooser::findZenity() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // With "/usr/bin::/bin" this tries /usr/bin/zenity, skips the empty entry (end == start at 9),
    // then tries /bin/zenity; start becomes 15, past the size of 14, and the loop ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/zenity";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

ZenityFileChooser::ZenityFileChooser(std::string zenityPath, std::optional<unsigned long> parentWindow,
                                     std::shared_ptr<FilePanelFolders> folders)
    : zenity_(std::move(zenityPath)), parentWindow_(parentWindow), folders_(std::move(folders)) {}

ZenityFileChooser::~ZenityFileChooser() {
    // Ending the child closes its end of the pipe, so the waiter's read sees the end of input and
    // the join can return.
    if (int pid = child_->load(); pid > 0) ::kill(pid, SIGTERM);
    if (waiter_.joinable()) waiter_.join();
}

std::vector<std::string> ZenityFileChooser::arguments(const std::string& zenityPath, const FilePanelRequest& request,
                                                      const std::string& startFolder,
                                                      std::optional<unsigned long> parentWindow) {
    std::vector<std::string> args{zenityPath, "--file-selection", "--modal"};
    if (parentWindow) args.push_back("--attach=" + std::to_string(*parentWindow));
    args.push_back("--title=" + request.title);
    if (request.kind == FilePanelRequest::Kind::save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
        args.push_back("--filename=" + (std::filesystem::path(startFolder) / request.suggestedName).string());
    } else if (!startFolder.empty()) {
        // The trailing slash makes zenity open the folder itself instead of preselecting it by
        // name inside its parent.
        args.push_back("--filename=" + startFolder + "/");
    }
    for (const FileType& t : request.types) {
        // A type "Images" with png and jpg becomes "--file-filter=Images | *.png *.jpg".
        std::string filter = "--file-filter=" + t.description + " |";
        for (const auto& ext : t.extensions) filter += " *." + ext;
        args.push_back(filter);
    }
    return args;
}

void ZenityFileChooser::choose(const FilePanelRequest& request, Done done) {
    // A second request is answered with nothing chosen. Like every early exit here it is posted,
    // so `done` never runs inside choose().
    if (open_->load()) {
        MainQueue::shared().post([done] { done(std::nullopt); });
        return;
    }
    // Assigning to a joinable std::thread terminates the program. The flag is cleared by the
    // waiter's last post, so this join is short.
    if (waiter_.joinable()) waiter_.join();
    const char* home = std::getenv("HOME");
    const std::string start = folders_ ? folders_->startFolder(request).string() : std::string(home ? home : "");
    std::vector<std::string> args = arguments(zenity_, request, start, parentWindow_);
    // The folder of the file chosen is where the next panel of its kind opens.
    if (folders_) {
        done = [done = std::move(done), folders = folders_, request](std::optional<std::filesystem::path> chosen) {
            if (chosen) folders->remember(request, *chosen);
            done(chosen);
        };
    }
    int out[2];
    // Close-on-exec keeps other spawned programs from holding the write end, which would keep the
    // read loop from ending; the dup2 below gives the child a copy without that flag.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        Log::error("ZenityFileChooser", std::string("no pipe for the file dialog: ") + std::strerror(errno));
        MainQueue::shared().post([done] { done(std::nullopt); });
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The dialog gets nothing else of ours: no listener, no connection, no file.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, zenity_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        Log::error("ZenityFileChooser", "cannot start " + zenity_ + ": " + std::strerror(rc));
        ::close(out[0]);
        MainQueue::shared().post([done] { done(std::nullopt); });
        return;
    }
    // Both are set before the thread starts, so its own store of 0 cannot be overwritten by the
    // pid.
    open_->store(true);
    child_->store(pid);
    auto open = open_;
    auto child = child_;
    waiter_ = std::thread([pid, fd = out[0], done, open, child] {
        std::string answer;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                answer.append(buf, static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        ::close(fd);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Once reaped, the pid may be reused by another process; 0 makes the destructor skip its
        // kill.
        child->store(0);
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        std::optional<std::filesystem::path> chosen;
        // A cancelled or killed dialog fails these tests and yields nothing chosen.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !answer.empty()) chosen = std::filesystem::path(answer);
        // The flag drops before `done` runs, so `done` may open the next panel at once.
        MainQueue::shared().post([done, chosen, open] {
            open->store(false);
            done(chosen);
        });
    });
}
