/*
 * Checks file reading through three calls: one that reports by error code, one that throws with
 * path and reason, and one for large files that spreads the work over threads. Each test fills a
 * folder of its own with files, links or FIFOs and expects either the exact bytes or a particular
 * refusal. Two tests watch the reader from outside: a forked writer shows whether a FIFO was
 * opened, and a substitute thread starter counts how many threads were asked for.
 */
#include "platform/core/FileReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The process id and test name keep runs in parallel processes apart. The name comes from the
// running test, so this must be constructed inside a test body.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("filereader-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier run that was cut short may have left a folder of the same name.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// The stream closes on return, so the bytes are in the file before a reader is called.
void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

}  // namespace

TEST(FileReader, ReadsWholeFilesUpToTheLimit) {
    TempDir dir;
    std::string big(100000, '\0');
    // 7 shares no factor with 256, so the pattern goes through all 256 byte values, zeros and line
    // ends included, before it repeats.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    struct Case {
        std::string bytes;
        size_t limit;
    };
    // An empty file fits even a limit of 0. The length 5 is spelled out because the string would
    // otherwise stop at its zero byte.
    const Case cases[] = {
        {"", 0},
        {"", FileReader::kNoLimit},
        {"abc", 3},  // exactly at the limit
        {std::string("a\0b\r\n", 5), 64},
        {big, big.size()},
        {big, FileReader::kNoLimit},
    };
    for (const Case& c : cases) {
        const fs::path p = dir.path / "file.bin";
        writeFile(p, c.bytes);
        // Starts out as an error, so the check below passes only if a successful read clears it.
        std::error_code ec = std::make_error_code(std::errc::io_error);
        const std::string read = FileReader::readWholeFile(p, c.limit, ec);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(read, c.bytes) << "size " << c.bytes.size();
    }
}

TEST(FileReader, RefusesWhatItCannotReadWithTheSystemsReason) {
    TempDir dir;
    writeFile(dir.path / "four.txt", "four");
    writeFile(dir.path / "locked.txt", "x");
    ::chmod((dir.path / "locked.txt").c_str(), 0);
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        size_t limit;
        std::errc expected;
    };
    std::vector<Case> cases = {
        {dir.path / "four.txt", 3, std::errc::file_too_large},
        {dir.path / "missing.txt", 100, std::errc::no_such_file_or_directory},
        {dir.path, 100, std::errc::is_a_directory},
        // A FIFO without a writer would block a plain open; it is refused at once.
        {dir.path / "pipe", 100, std::errc::invalid_argument},
        {"/dev/null", 100, std::errc::invalid_argument},
    };
    // Root may read the file whatever its mode bits say, so this refusal can be expected for other
    // users only.
    if (::geteuid() != 0) cases.push_back({dir.path / "locked.txt", 100, std::errc::permission_denied});
    for (const Case& c : cases) {
        std::error_code ec;
        const std::string read = FileReader::readWholeFile(c.path, c.limit, ec);
        EXPECT_EQ(ec, std::make_error_code(c.expected)) << c.path << ": " << ec.message();
        // A refusal gives no partial data: the four-byte file over its limit of 3 must not yield
        // its first three bytes.
        EXPECT_TRUE(read.empty()) << c.path;
    }
}

TEST(FileReader, ReadErrorsNameThePathAndTheTrueReason) {
    TempDir dir;
    writeFile(dir.path / "four.txt", "four");
    ASSERT_EQ(::mkfifo((dir.path / "pipe.asc").c_str(), 0600), 0);
    // Links are followed before the target is judged: this one leads to a device without end and
    // is refused, while link.txt leads to a regular file and is read.
    fs::create_symlink("/dev/zero", dir.path / "zero.asc");
    fs::create_symlink("four.txt", dir.path / "link.txt");
    EXPECT_EQ(FileReader::read(dir.path / "link.txt", 100), "four");

    struct Case {
        fs::path path;
        size_t limit;
        std::string reason;
        std::errc code;
    };
    const Case cases[] = {
        {dir.path / "pipe.asc", 100, "it is a named pipe, not a regular file", std::errc::invalid_argument},
        {dir.path / "zero.asc", 100, "it is a device, not a regular file", std::errc::invalid_argument},
        {"/dev/zero", FileReader::kNoLimit, "it is a device, not a regular file", std::errc::invalid_argument},
        {dir.path, 100, "it is a folder, not a file", std::errc::is_a_directory},
        {dir.path / "four.txt", 3, "it is 4 bytes, more than the 3 bytes allowed here", std::errc::file_too_large},
        {dir.path / "missing.asc", 100, "No such file or directory", std::errc::no_such_file_or_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        errno = EAGAIN;  // a stale errno from earlier work must not become the reason
        try {
            FileReader::read(c.path, c.limit);
            ADD_FAILURE() << "read succeeded";
        } catch (const FileReader::ReadError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read " + c.path.string() + ": " + c.reason + ".");
            // A pipe and a device share one code, so the message is what tells them apart; here
            // both message and code have to fit.
            EXPECT_EQ(e.code(), std::make_error_code(c.code));
        }
    }
    // Units step by 1024: 1536 / 1024 = 1.5. The braces widen the 3 first, as 3 << 30 does not fit
    // a 32-bit int.
    EXPECT_EQ(FileReader::describeSize(1536), "1.5 KB");
    EXPECT_EQ(FileReader::describeSize(std::uintmax_t{3} << 30), "3.0 GB");
}

// A FIFO is judged from its metadata and never opened: a writer waiting for a reader stays
// waiting (opening it would have let the writer through).
TEST(FileReader, NeverOpensAFifo) {
    TempDir dir;
    const fs::path fifo = dir.path / "pipe.asc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        ::alarm(10);  // bounded even if the test goes wrong
        // Opening a FIFO for writing blocks until somebody opens it for reading, so the child can
        // exit early only if the reader under test opened it or the alarm fired.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    ::usleep(100 * 1000);  // let the writer reach its open
    EXPECT_THROW(FileReader::read(fifo, 100), FileReader::ReadError);
    std::error_code ec;
    FileReader::readWholeFile(fifo, 100, ec);
    EXPECT_EQ(ec, std::errc::invalid_argument);
    ::usleep(100 * 1000);
    int status = 0;
    // With WNOHANG, 0 means that the child is still running; had it got through its open, its
    // process id would come back.
    EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the FIFO was opened for reading";
    // Release the writer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // A non-blocking open for reading succeeds without a writer and completes the child's open, so
    // the wait below ends.
    ASSERT_GE(reader, 0);
    ::waitpid(writer, &status, 0);
    ::close(reader);
}

// Large files are read by several readers into their own buffer; the bytes and the refusals are
// those of read().
TEST(FileReader, ReadLargeGivesTheSameBytesAndRefusals) {
    TempDir dir;
    std::string big(100u << 20, '\0');
    // 7919 leaves 15 when divided by 26, and 15 shares no factor with 26, so the text runs through
    // all 26 letters before repeating. A piece shifted by anything but a multiple of 26 bytes
    // shows up as a difference.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
    writeFile(dir.path / "big.asc", big);
    writeFile(dir.path / "small.asc", "ncols 8");
    writeFile(dir.path / "empty.asc", "");
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would try to print two 100 MB values on a
    // mismatch.
    EXPECT_TRUE(FileReader::readLarge(dir.path / "big.asc", FileReader::kNoLimit).view() == big);
    // The text is exactly 7 bytes long, so it fits this limit and is refused further down with 6.
    EXPECT_EQ(FileReader::readLarge(dir.path / "small.asc", 7).view(), "ncols 8");
    EXPECT_EQ(FileReader::readLarge(dir.path / "empty.asc", 7).view(), "");
    ASSERT_EQ(::mkfifo((dir.path / "pipe.asc").c_str(), 0600), 0);
    EXPECT_THAT([&] { FileReader::readLarge(dir.path / "pipe.asc", 100); },
                testing::ThrowsMessage<FileReader::ReadError>(testing::HasSubstr("named pipe")));
    EXPECT_THAT([&] { FileReader::readLarge(dir.path / "small.asc", 6); },
                testing::ThrowsMessage<FileReader::ReadError>(testing::HasSubstr("more than the 6 bytes allowed here")));
}

// readLarge reads a large file with several threads; where the system refuses them (a pids limit,
// ulimit -u) the calling thread reads their pieces, with the refusal logged, never ending the
// process.
TEST(FileReader, ReadLargeFallsBackWhenThreadsAreRefused) {
    TempDir dir;
    const fs::path path = dir.path / "large.bin";
    std::string bytes(size_t{100} << 20, '\0');
    // Each 4096-byte block begins with its number modulo 256, so block 257 begins with 1; the
    // other bytes stay zero.
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
    writeFile(path, bytes);
    for (int allowed : {0, 1}) {
        SCOPED_TRACE(std::to_string(allowed) + " threads allowed");
        int asked = 0;
        // Stands in for a system with a thread quota. With allowed = 1 the first request gets a
        // real thread and the second throws, so pieces read by a thread and by the caller end up
        // in one buffer.
        const ThreadStarter refusing = [&asked, allowed](std::function<void()> body) {
            if (asked++ >= allowed) throw std::system_error(EAGAIN, std::generic_category(), "no more threads");
            return std::thread(std::move(body));
        };
        const FileReader::Buffer buffer = FileReader::readLarge(path, FileReader::kNoLimit, refusing);
        // Proves that a refusal took place; otherwise the byte comparison could pass without the
        // fallback having run.
        EXPECT_GT(asked, allowed);
        ASSERT_EQ(buffer.size, bytes.size());
        EXPECT_TRUE(buffer.view() == bytes);
    }
}
