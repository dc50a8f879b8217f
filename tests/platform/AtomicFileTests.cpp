#include "platform/core/AtomicFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("atomicfile-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

size_t entryCount(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
}

mode_t permissionBits(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A child process that makes a temporary for `target` and reports its name; it then either dies
// by SIGKILL (as a writer killed mid-save) or waits until `release` is closed.
struct TemporaryWriter {
    pid_t pid = -1;
    fs::path temporary;
    int release = -1;

    TemporaryWriter(const fs::path& target, bool killed) {
        int report[2], hold[2];
        if (::pipe(report) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            ::close(hold[1]);
            const std::string name = AtomicFile::temporaryPathFor(target).string();
            const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);  // as an encoder does
            if (out >= 0) ::close(out);
            (void)!::write(report[1], name.data(), name.size());
            ::close(report[1]);
            if (killed) ::raise(SIGKILL);
            char byte;
            (void)!::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(hold[0]);
        release = hold[1];
        std::string name;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) name.append(buffer, static_cast<size_t>(n));
        ::close(report[0]);
        temporary = name;
        if (killed) finish();
    }
    void finish() {
        if (release >= 0) ::close(release);
        release = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~TemporaryWriter() { finish(); }
};

}  // namespace

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporary) {
    TempDir dir;
    fs::path target = dir.path / "out.json";
    AtomicFile::write(target, "first");
    AtomicFile::write(target, "second");
    EXPECT_EQ(readAll(target), "second");
    EXPECT_EQ(entryCount(dir.path), 1u);
}

TEST(AtomicFile, FailureKeepsTheEarlierFile) {
    TempDir dir;
    fs::path target = dir.path / "out.json";
    AtomicFile::write(target, "keep");
    // A folder in the way: the write must fail and leave the folder as it was.
    fs::path blocked = dir.path / "folder";
    fs::create_directories(blocked / "child");
    EXPECT_THROW(AtomicFile::write(blocked, "x"), AtomicFile::WriteError);
    EXPECT_TRUE(fs::is_directory(blocked / "child"));
    // A missing folder is refused, not created.
    EXPECT_THROW(AtomicFile::write(dir.path / "missing" / "out.json", "x"), AtomicFile::WriteError);
    EXPECT_THROW(AtomicFile::temporaryPathFor(dir.path / "missing" / "out.mp4"), AtomicFile::WriteError);
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
    EXPECT_EQ(readAll(target), "keep");
    EXPECT_EQ(entryCount(dir.path), 2u);
}

TEST(AtomicFile, RefusesToReplaceWhatIsNotARegularFile) {
    TempDir dir;
    const fs::path fifo = dir.path / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path linkToDevice = dir.path / "null.json";
    fs::create_symlink("/dev/null", linkToDevice);

    for (const fs::path& target : {fifo, linkToDevice}) {
        SCOPED_TRACE(target.string());
        try {
            AtomicFile::write(target, "x");
            ADD_FAILURE() << "write succeeded";
        } catch (const AtomicFile::WriteError& e) {
            EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(linkToDevice)));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(entryCount(dir.path), 2u);
}

TEST(AtomicFile, RefusesToReplaceADeviceNode) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    TempDir dir;
    const fs::path node = dir.path / "device.json";
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    EXPECT_THROW(AtomicFile::write(node, "x"), AtomicFile::WriteError);
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(node)));
}

TEST(AtomicFile, WritesThroughLinksToTheirTarget) {
    TempDir dir;
    fs::create_directories(dir.path / "real");
    const fs::path file = dir.path / "real" / "course.json";
    AtomicFile::write(file, "old");
    // A relative link to a relative link: both stay links, the file at the end is replaced.
    fs::create_symlink("real/course.json", dir.path / "first.json");
    fs::create_symlink("first.json", dir.path / "second.json");
    AtomicFile::write(dir.path / "second.json", "new");
    EXPECT_EQ(readAll(file), "new");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path / "first.json")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path / "second.json")));
    EXPECT_EQ(entryCount(dir.path / "real"), 1u);

    // A dangling link creates the file it names.
    fs::create_symlink("real/fresh.json", dir.path / "dangling.json");
    AtomicFile::write(dir.path / "dangling.json", "fresh");
    EXPECT_EQ(readAll(dir.path / "real" / "fresh.json"), "fresh");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path / "dangling.json")));
}

TEST(AtomicFile, KeepsThePermissionBitsOfTheReplacedFile) {
    TempDir dir;
    const mode_t previousMask = ::umask(022);
    const fs::path fresh = dir.path / "fresh.json";
    AtomicFile::write(fresh, "a");
    EXPECT_EQ(permissionBits(fresh), 0644u);

    for (mode_t bits : {0600u, 0640u, 0755u, 0444u}) {
        SCOPED_TRACE(bits);
        const fs::path target = dir.path / ("kept-" + std::to_string(bits));
        AtomicFile::write(target, "a");
        ASSERT_EQ(::chmod(target.c_str(), bits), 0);
        AtomicFile::write(target, "b");
        EXPECT_EQ(permissionBits(target), bits);
        EXPECT_EQ(readAll(target), "b");
    }

    // A writer's own temporary (an encoder's) takes the replaced file's bits when committed.
    const fs::path secret = dir.path / "secret.mp4";
    AtomicFile::write(secret, "a");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const fs::path temporary = AtomicFile::temporaryPathFor(secret);
    EXPECT_FALSE(fs::exists(temporary));
    std::ofstream(temporary) << "video";
    AtomicFile::commit(temporary, secret);
    EXPECT_EQ(permissionBits(secret), 0600u);
    EXPECT_EQ(readAll(secret), "video");
    ::umask(previousMask);
}

TEST(AtomicFile, RemovesTemporariesOfWritersThatDied) {
    TempDir dir;
    const fs::path target = dir.path / "clip.mp4";
    TemporaryWriter alive(target, /*killed=*/false);
    TemporaryWriter dead(target, /*killed=*/true);
    ASSERT_TRUE(fs::exists(dead.temporary));
    ASSERT_TRUE(fs::exists(alive.temporary));
    // Names that are not quite ours stay.
    const fs::path notes = dir.path / ".clip.mp4.tmp-notes";
    const fs::path visible = dir.path / ("clip.mp4.tmp-" + dead.temporary.filename().string().substr(14));
    std::ofstream(notes) << "mine";
    std::ofstream(visible) << "mine";

    AtomicFile::write(target, "video");
    EXPECT_FALSE(fs::exists(dead.temporary));
    EXPECT_TRUE(fs::exists(alive.temporary));
    EXPECT_TRUE(fs::exists(notes));
    EXPECT_TRUE(fs::exists(visible));
    EXPECT_EQ(readAll(target), "video");
    alive.finish();
}

namespace {

// A process id that no process has here now: a child that has ended and been waited for.
pid_t endedProcessId() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A writer as one in another PID namespace looks from here: its temporary (and, for a
// temporary another program writes, the ".lock" companion) is named with a process id that
// means nothing here, and it holds its lock on `locked` until released or killed.
struct ForeignWriter {
    pid_t pid = -1;
    int release = -1;

    ForeignWriter(const std::vector<fs::path>& files, const fs::path& locked) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            for (const fs::path& f : files) std::ofstream(f) << "in progress";
            const int fd = ::open(locked.c_str(), O_WRONLY | O_CLOEXEC);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 1 : 0;
            (void)!::write(ready[1], &ok, 1);
            char byte;
            (void)!::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        release = hold[1];
        char ok = 0;
        if (::read(ready[0], &ok, 1) != 1 || ok != 1) throw std::runtime_error("the writer could not lock");
        ::close(ready[0]);
    }
    void kill() {
        ::kill(pid, SIGKILL);
        finish();
    }
    void finish() {
        if (release >= 0) ::close(release);
        release = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~ForeignWriter() { finish(); }
};

}  // namespace

// Cleanup removes only what it can lock: a live writer's temporary stays whatever the process
// id in its name says; once the writer is killed, its files go with the next save.
TEST(AtomicFile, KeepsTemporariesWhoseWriterHoldsItsLock) {
    TempDir dir;
    const fs::path target = dir.path / "course.json";
    for (bool companion : {false, true}) {
        SCOPED_TRACE(companion ? "temporary written by another program" : "temporary written here");
        const fs::path temporary = dir.path / (".course.json.tmp-" + std::to_string(endedProcessId()) + "-0-42");
        const fs::path lock = temporary.string() + ".lock";
        std::vector<fs::path> files = {temporary};
        if (companion) files.push_back(lock);
        ForeignWriter writer(files, companion ? lock : temporary);

        AtomicFile::write(target, "saved");
        EXPECT_TRUE(fs::exists(temporary));
        EXPECT_EQ(fs::exists(lock), companion);
        EXPECT_EQ(readAll(temporary), "in progress");

        writer.kill();
        AtomicFile::write(target, "saved again");
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_FALSE(fs::exists(lock));
        EXPECT_EQ(readAll(target), "saved again");
    }
    // A temporary handed out here is locked through its companion until committed.
    const fs::path mine = AtomicFile::temporaryPathFor(target);
    EXPECT_TRUE(fs::exists(mine.string() + ".lock"));
    std::ofstream(mine) << "video";
    AtomicFile::commit(mine, target);
    EXPECT_FALSE(fs::exists(mine.string() + ".lock"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), 1);
}
