#include "platform/core/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporary) {
    TempDir dir;
    fs::path target = dir.path / "out.json";
    AtomicFile::write(target, "first");
    AtomicFile::write(target, "second");
    EXPECT_EQ(readAll(target), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);
}

TEST(AtomicFile, FailureKeepsTheEarlierFile) {
    TempDir dir;
    fs::path target = dir.path / "out.json";
    AtomicFile::write(target, "keep");
    // A folder in the way of the rename: the write must fail and leave the folder as it was.
    fs::path blocked = dir.path / "folder";
    fs::create_directories(blocked / "child");
    EXPECT_THROW(AtomicFile::write(blocked, "x"), AtomicFile::WriteError);
    EXPECT_THROW(AtomicFile::write(dir.path / "missing" / "out.json", "x"), AtomicFile::WriteError);
    EXPECT_EQ(readAll(target), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 2);
}
