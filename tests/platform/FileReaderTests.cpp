#include "platform/core/FileReader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("filereader-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

}  // namespace

TEST(FileReader, ReadsWholeFilesUpToTheLimit) {
    TempDir dir;
    std::string big(100000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
    struct Case {
        std::string bytes;
        size_t limit;
    };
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
    if (::geteuid() != 0) cases.push_back({dir.path / "locked.txt", 100, std::errc::permission_denied});
    for (const Case& c : cases) {
        std::error_code ec;
        const std::string read = FileReader::readWholeFile(c.path, c.limit, ec);
        EXPECT_EQ(ec, std::make_error_code(c.expected)) << c.path << ": " << ec.message();
        EXPECT_TRUE(read.empty()) << c.path;
    }
}
