#include "DuneloftPro/course/LiDARCourseImporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/core/FileReader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>
#include <mutex>
#include <random>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/DomainError.h"
#include "platform/core/Log.h"
#include "platform/core/ThreadStarter.h"
#include "tests/course/TempFolder.h"

namespace {

// "ncols N / nrows M" followed by `header` lines and `data`.
std::string gridText(int cols, int rows, const std::string& header, const std::string& data) {
    return "ncols " + std::to_string(cols) + "\nnrows " + std::to_string(rows) + "\n" + header + data;
}

// `count` values 1, 2, 3, ... separated by spaces, `perLine` to a line.
std::string sequence(int count, int perLine = 10) {
    std::string s;
    for (int i = 1; i <= count; ++i) {
        s += std::to_string(i);
        s += (i % perLine == 0) ? "\n" : " ";
    }
    return s;
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

LiDARHeightGrid importText(const TempFolder& folder, const std::string& text, const std::string& name = "grid.asc") {
    return LiDARCourseImporter::importASCIIGrid(folder.write(name, text));
}

void expectHeaderError(const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.domain(), "DuneloftPro");
        EXPECT_EQ(e.code(), 401);
        EXPECT_STREQ(e.what(), "Invalid ASCII LiDAR DEM header.");
    }
}

}  // namespace

TEST(LiDARCourseImporter, HeaderVariants) {
    TempFolder folder;
    const std::string data = sequence(64, 8);
    struct Case { const char* label; std::string text; float cellSize; };
    const Case cases[] = {
        {"plain", gridText(8, 8, "xllcorner 10\nyllcorner 20\ncellsize 2.5\nnodata_value -9999\n", data), 2.5f},
        {"capitals", "NCOLS 8\nNROWS 8\nXLLCENTER 1\nYLLCENTER 2\nCELLSIZE 1.5\nNODATA_VALUE -1\n" + data, 1.5f},
        {"no cell size", gridText(8, 8, "", data), 5.0f},
        {"unreadable cell size", gridText(8, 8, "cellsize wide\n", data), 5.0f},
        {"tabs, runs of blanks, extra tokens", "  ncols\t\t8  \nnrows   8 rows\ncellsize 3\n" + data, 3.0f},
        {"lone word and blank lines", "ncols 8\nDEM\n\n   \nnrows 8\n\n\ncellsize 2\n\n" + data, 2.0f},
        {"byte-order mark and CRLF", "\xEF\xBB\xBFncols 8\r\nnrows 8\r\ncellsize 4\r\n\r\n" + crlf(data), 4.0f},
        {"signed counts", "ncols +8\nnrows 8\ncellsize 2\n" + data, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const LiDARHeightGrid g = importText(folder, c.text);
        EXPECT_EQ(g.cols, 8);
        EXPECT_EQ(g.rows, 8);
        EXPECT_EQ(g.cellSizeMeters, c.cellSize);
        ASSERT_EQ(g.elevations.size(), 64u);
        EXPECT_EQ(g.elevations.front(), 1.0f);
        EXPECT_EQ(g.elevations[8], 9.0f);
        EXPECT_EQ(g.elevations.back(), 64.0f);
        EXPECT_EQ(g.minElevationMeters, 1.0f);
        EXPECT_EQ(g.sourceName, "grid");
    }
}

TEST(LiDARCourseImporter, BadHeadersFailWithTheHeaderError) {
    TempFolder folder;
    const std::string data = sequence(100);
    const std::string cases[] = {
        gridText(7, 10, "", data),
        gridText(10, 7, "", data),
        "nrows 10\ncellsize 1\n" + data,         // no column count
        "ncols 10\nnrows 10.5\n" + data,         // not an integer
        "ncols 10\nnrows 99999999999999999999\n" + data,
        "ncols -10\nnrows -10\n" + data,
        gridText(10, 10, "cellsize 0\n", data),
        gridText(10, 10, "cellsize -2\n", data),
        gridText(10, 10, "cellsize nan\n", data),
        gridText(10, 10, "cellsize inf\n", data),
        gridText(10, 10, "cellsize 1e60\n", data),
        // Non-square cells: the terrain has one cell size.
        gridText(10, 10, "dx 1\ndy 2\n", data),
        gridText(10, 10, "dx 1\n", data),
        gridText(10, 10, "dy 1\n", data),
        gridText(10, 10, "dx 1\ndy one\n", data),
        gridText(10, 10, "cellsize 3\ndx 1\ndy 1\n", data),
        gridText(10, 10, "dx 0\ndy 0\n", data),
        "",
        "\xEF\xBB\xBF",
        data,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        expectHeaderError([&] { importText(folder, text); });
    }
}

// GDAL writes dx and dy where it would write cellsize; equal ones are the cell size, and the
// header goes on after them (the no-data value below them is read, no cell is shifted).
TEST(LiDARCourseImporter, EqualDxAndDyAreTheCellSize) {
    TempFolder folder;
    const LiDARHeightGrid g = importText(
        folder, gridText(8, 8, "xllcorner 0\nyllcorner 0\ndx 0.5\nDY 0.5\nNODATA_value -1\n", "-1 " + sequence(63)));
    EXPECT_EQ(g.cellSizeMeters, 0.5f);
    EXPECT_EQ(g.elevations[0], 0.0f);  // the no-data value
    EXPECT_EQ(g.elevations[1], 1.0f);
    EXPECT_EQ(g.elevations[63], 63.0f);
    // With a matching cellsize line as well.
    EXPECT_EQ(importText(folder, gridText(8, 8, "cellsize 2\ndx 2\ndy 2\n", sequence(64))).cellSizeMeters, 2.0f);
}

// A grid above the cell limit gets its own text naming its size and the limit, before anything is
// allocated; a USGS 1-metre tile (10,012 x 10,012) is below it.
TEST(LiDARCourseImporter, TooLargeGridsNameTheirSizeAndTheLimit) {
    TempFolder folder;
    const std::string data = sequence(100);
    struct Case { long long cols, rows; };
    for (const Case c : {Case{11586, 11586}, Case{2000000000, 2000000000}, Case{9223372036854775807LL, 8}, Case{8, 134217729}}) {
        SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
        try {
            importText(folder, "ncols " + std::to_string(c.cols) + "\nnrows " + std::to_string(c.rows) + "\n" + data);
            ADD_FAILURE() << "no error";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), "DuneloftPro");
            EXPECT_EQ(e.code(), 402);
            EXPECT_EQ(std::string(e.what()), "The elevation grid is " + std::to_string(c.cols) + " x " + std::to_string(c.rows) +
                                                 " cells, more than the 134217728 cells that can be imported.");
        }
    }
    // The tile is not too large: it is read, and only then refused for holding 100 values.
    try {
        importText(folder, gridText(10012, 10012, "cellsize 1\n", data));
        ADD_FAILURE() << "no error";
    } catch (const DomainError& e) {
        EXPECT_EQ(e.code(), 403);
        EXPECT_THAT(e.what(), testing::HasSubstr("Only 100 of the 100240144 heights"));
    }
}

TEST(LiDARCourseImporter, NoDataValuesBecomeZeroAndCountForTheMinimum) {
    TempFolder folder;
    struct Case { const char* label; std::string header; std::string values; float first; float second; float min; };
    const Case cases[] = {
        {"default no-data, 0.3 away", "", "-9999.3 -9998.4", 0.0f, -9998.4f, -9998.4f},
        {"own no-data value", "nodata_value 3\n", "3.4 2.4", 0.0f, 2.4f, 0.0f},
        {"nan and inf", "", "nan inf", 0.0f, 0.0f, 0.0f},
        {"-inf and infinity", "", "-inf infinity", 0.0f, 0.0f, 0.0f},
        {"beyond single precision", "", "1e60 -1e60", 0.0f, 0.0f, 0.0f},
        {"unreadable no-data keeps the default", "nodata_value none\n", "-9999 5", 0.0f, 5.0f, 0.0f},
        {"plus signs", "", "+7 +7.5", 7.0f, 7.5f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const LiDARHeightGrid g = importText(folder, gridText(8, 8, c.header, c.values + " " + sequence(62, 62)));
        EXPECT_EQ(g.elevations[0], c.first);
        EXPECT_EQ(g.elevations[1], c.second);
        EXPECT_EQ(g.minElevationMeters, c.min);
        EXPECT_EQ(g.maxElevationMeters, 62.0f);
    }
}

TEST(LiDARCourseImporter, ShortDataIsPaddedAndSurplusDropped) {
    TempFolder folder;
    const LiDARHeightGrid shortGrid = importText(folder, gridText(10, 10, "cellsize 1\n", sequence(95)));
    ASSERT_EQ(shortGrid.elevations.size(), 100u);
    EXPECT_EQ(shortGrid.elevations[94], 95.0f);
    for (int i = 95; i < 100; ++i) EXPECT_EQ(shortGrid.elevations[i], 0.0f);
    EXPECT_EQ(shortGrid.minElevationMeters, 0.0f);  // the padding counts
    EXPECT_EQ(shortGrid.maxElevationMeters, 95.0f);

    const LiDARHeightGrid longGrid = importText(folder, gridText(10, 10, "", sequence(120) + " -500"));
    ASSERT_EQ(longGrid.elevations.size(), 100u);
    EXPECT_EQ(longGrid.elevations.back(), 100.0f);
    EXPECT_EQ(longGrid.minElevationMeters, 1.0f);  // the dropped -500 does not count
    EXPECT_EQ(longGrid.maxElevationMeters, 100.0f);

    // Values run on across line breaks; rows need not match lines.
    const LiDARHeightGrid ragged = importText(folder, gridText(8, 8, "", sequence(64, 3)));
    EXPECT_EQ(ragged.elevations[8], 9.0f);
    EXPECT_EQ(ragged.elevations[63], 64.0f);
}

TEST(LiDARCourseImporter, UnreadableTokensAreSkipped) {
    TempFolder folder;
    const LiDARHeightGrid g = importText(folder, gridText(8, 8, "", "1 abc 2 12abc 3 - + 4,5 +-6 4 " + sequence(60, 60)));
    EXPECT_EQ(g.elevations[0], 1.0f);
    EXPECT_EQ(g.elevations[1], 2.0f);
    EXPECT_EQ(g.elevations[2], 3.0f);
    EXPECT_EQ(g.elevations[3], 4.0f);
    EXPECT_EQ(g.elevations[4], 1.0f);
    EXPECT_EQ(g.elevations[63], 60.0f);
}

TEST(LiDARCourseImporter, TheFirstNonHeaderLineStartsTheData) {
    TempFolder folder;
    // A data line that happens to start with a word ends the header; its numbers are data.
    const LiDARHeightGrid g = importText(folder, gridText(8, 8, "heights 5 6\ncellsize 9\n", sequence(64)));
    EXPECT_EQ(g.cellSizeMeters, 5.0f);  // the later cellsize line is data
    EXPECT_EQ(g.elevations[0], 5.0f);
    EXPECT_EQ(g.elevations[1], 6.0f);
    EXPECT_EQ(g.elevations[2], 9.0f);
    EXPECT_EQ(g.elevations[3], 1.0f);
}

TEST(LiDARCourseImporter, ReadFailures) {
    TempFolder folder;
    EXPECT_THROW(LiDARCourseImporter::importASCIIGrid(folder.path() / "missing.asc"), FileReader::ReadError);
    EXPECT_THROW(LiDARCourseImporter::importASCIIGrid(folder.path()), FileReader::ReadError);
    // A FIFO named like a grid, and a link to a device, are refused at once with their reason.
    const auto fifo = folder.path() / "pipe.asc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder.path() / "zero.asc");
    EXPECT_THAT([&] { LiDARCourseImporter::importASCIIGrid(fifo); },
                testing::ThrowsMessage<FileReader::ReadError>(testing::HasSubstr("named pipe")));
    EXPECT_THAT([&] { LiDARCourseImporter::importASCIIGrid(folder.path() / "zero.asc"); },
                testing::ThrowsMessage<FileReader::ReadError>(testing::HasSubstr("device")));
    const auto latin1 = folder.write("latin1.asc", gridText(8, 8, "\xE9l\xE9vation 1\n", sequence(64)));
    EXPECT_THROW(LiDARCourseImporter::importASCIIGrid(latin1), std::runtime_error);
    // Valid UTF-8 beyond ASCII is fine.
    const auto utf8 = folder.write("höhe.dem.asc", gridText(8, 8, "", "h\xC3\xB6he " + sequence(64)));
    const LiDARHeightGrid g = LiDARCourseImporter::importASCIIGrid(utf8);
    EXPECT_EQ(g.sourceName, "höhe.dem");
    EXPECT_EQ(g.elevations[0], 1.0f);
}

TEST(LiDARCourseImporter, SampleWriterRoundTrip) {
    TempFolder folder;
    const std::filesystem::path target = folder.path() / "new" / "deeper" / "sample.asc";
    LiDARCourseImporter::writeSampleLiDARCourseDEM(target, 12, 9, 5.0f);

    std::ifstream in(target, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    EXPECT_EQ(s.rfind("ncols 12\nnrows 9\nxllcorner 0.0\nyllcorner 0.0\ncellsize 5.0\nNODATA_value -9999\n", 0), 0u);
    EXPECT_NE(s.back(), '\n');
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 6 + 9 - 1);

    const LiDARHeightGrid g = LiDARCourseImporter::importASCIIGrid(target);
    EXPECT_EQ(g.sourceName, "sample");
    EXPECT_EQ(g.cols, 12);
    EXPECT_EQ(g.rows, 9);
    EXPECT_EQ(g.cellSizeMeters, 5.0f);
    ASSERT_EQ(g.elevations.size(), 108u);
    // Valley in the middle columns, rising to both sides, the ridge near 86 % of the rows.
    auto formula = [](int c, int r) {
        const double v = r / 8.0, u = 2.0 * (c / 11.0 - 0.5);
        return 3.8 * std::exp(-std::pow((v - 0.86) * 6, 2)) + 14 * std::pow(std::fabs(u), 1.8) + 18 +
               2.6 * std::sin(8.4 * v + 5.2 * u) + 1.4 * std::cos(11 * v - 3 * u);
    };
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 12; ++c) {
            EXPECT_NEAR(g.elevations[r * 12 + c], formula(c, r), 0.0051) << c << ", " << r;
        }
    }
    EXPECT_EQ(g.minElevationMeters, *std::min_element(g.elevations.begin(), g.elevations.end()));
    EXPECT_EQ(g.maxElevationMeters, *std::max_element(g.elevations.begin(), g.elevations.end()));

    // Rewriting replaces the file atomically and leaves no temporary file.
    LiDARCourseImporter::writeSampleLiDARCourseDEM(target, 8, 8, 2.5f);
    EXPECT_EQ(LiDARCourseImporter::importASCIIGrid(target).cellSizeMeters, 2.5f);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

TEST(LiDARCourseImporter, SampleWriterReportsAnUnwritableFolder) {
    TempFolder folder;
    const auto blocker = folder.write("file", "x");
    EXPECT_ANY_THROW(LiDARCourseImporter::writeSampleLiDARCourseDEM(blocker / "sample.asc", 8, 8, 5.0f));
}

// The parse split over threads gives exactly the serial result: values in file order across
// piece boundaries, junk tokens skipped, short data padded, surplus dropped (with the range of the
// kept values only).
TEST(LiDARCourseImporter, ParallelParseEqualsTheSerialParse) {
    std::mt19937 random(20261219);
    const char* junk[] = {"abc", "nan", "-inf", "+4.5", "1e60", "-9999", "-9999.4", "7.", ".5", "1e-50", "+-3", "0x10"};
    for (int round = 0; round < 40; ++round) {
        const int cols = 8 + static_cast<int>(random() % 40);
        const int rows = 8 + static_cast<int>(random() % 40);
        const long cells = long(cols) * rows;
        // Short, exact or surplus data, so the last cell falls in different pieces (short by no
        // more than leaves most cells read).
        const long shortBy = std::min<long>(30, cells / 4);
        const long values = cells - shortBy + static_cast<long>(random() % (2 * shortBy));
        std::string text = gridText(cols, rows, round % 3 == 0 ? "cellsize 2\nnodata_value -9999\n" : "", "");
        const bool crlfLines = round % 4 == 1;
        for (long i = 0; i < values; ++i) {
            if (random() % 9 == 0) {
                text += junk[random() % (sizeof junk / sizeof *junk)];
            } else {
                text += std::to_string(static_cast<int>(random() % 20000) - 10000) + "." + std::to_string(random() % 100);
            }
            const unsigned gap = random() % 12;
            text += gap == 0 ? (crlfLines ? "\r\n" : "\n") : gap == 1 ? "\n\n" : gap == 2 ? " \t " : " ";
        }
        const LiDARHeightGrid serial = LiDARCourseImporter::parseASCIIGrid(text, "g", 1);
        for (unsigned threads : {2u, 3u, 5u, 8u, 13u}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(threads) + " threads");
            const LiDARHeightGrid parallel = LiDARCourseImporter::parseASCIIGrid(text, "g", threads);
            ASSERT_EQ(parallel.elevations, serial.elevations);
            EXPECT_EQ(parallel.minElevationMeters, serial.minElevationMeters);
            EXPECT_EQ(parallel.maxElevationMeters, serial.maxElevationMeters);
            EXPECT_EQ(parallel, serial);
        }
    }
    // More threads than lines, and data on one line only.
    const std::string oneLine = gridText(8, 8, "", sequence(70, 70));
    EXPECT_EQ(LiDARCourseImporter::parseASCIIGrid(oneLine, "g", 16), LiDARCourseImporter::parseASCIIGrid(oneLine, "g", 1));
    // Too little data is refused alike however it is split.
    const std::string halfData = gridText(8, 8, "", sequence(31, 2));
    for (unsigned threads : {1u, 4u, 16u}) {
        EXPECT_THAT([&] { LiDARCourseImporter::parseASCIIGrid(halfData, "g", threads); },
                    testing::ThrowsMessage<DomainError>(testing::HasSubstr("Only 31 of the 64 heights")));
    }
}

TEST(LiDARCourseImporter, ImportReportsItsProgressFromZeroToOne) {
    TempFolder folder;
    const auto path = folder.write("grid.asc", gridText(64, 64, "", sequence(64 * 64)));
    std::mutex lock;
    std::vector<float> seen;
    const LiDARHeightGrid g = LiDARCourseImporter::importASCIIGrid(path, [&](float f) {
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back(f);
    });
    EXPECT_EQ(g.elevations.back(), 4096.0f);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0.0f);
    EXPECT_EQ(seen.back(), 1.0f);
    for (float f : seen) {
        EXPECT_GE(f, 0.0f);
        EXPECT_LE(f, 1.0f);
    }
}

namespace {

// The process's peak resident memory in bytes since the last resetPeakMemory().
long long peakMemoryBytes() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// A starter that lets `allowed` threads start and then fails as a full process table does.
ThreadStarter failingAfter(int allowed, std::atomic<int>& refused) {
    auto started = std::make_shared<std::atomic<int>>(0);
    return [started, allowed, &refused](std::function<void()> body) {
        if (started->fetch_add(1) >= allowed) {
            ++refused;
            throw std::system_error(EAGAIN, std::generic_category(), "Resource temporarily unavailable");
        }
        return std::thread(std::move(body));
    };
}

}  // namespace

// An 8 x 8 header over a large body: the parse holds the 64 cells, never the surplus, however
// many threads read it (each used to keep every value of its piece).
TEST(LiDARCourseImporter, SurplusDataIsCountedNotHeld) {
    std::string text = gridText(8, 8, "cellsize 1\n", "");
    constexpr size_t kBody = size_t{96} << 20;  // 24 million values, 96 MB as floats
    text.reserve(text.size() + kBody);
    while (text.size() + 8 < text.capacity()) text += "1.5 2.5\n";
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        if (!resetPeakMemory()) GTEST_SKIP() << "the peak memory cannot be reset here (/proc/self/clear_refs)";
        const long long before = peakMemoryBytes();
        const LiDARHeightGrid g = LiDARCourseImporter::parseASCIIGrid(text, "g", threads);
        const long long grown = peakMemoryBytes() - before;
        EXPECT_EQ(g.elevations.size(), 64u);
        EXPECT_EQ(g.elevations[63], 2.5f);
        EXPECT_LT(grown, 8LL << 20) << "the parse held " << grown << " bytes for 64 cells";
    }
}

// Threads the system refuses leave their share to the threads that did start, or to the caller:
// the import finishes with the serial result and the refusal in the log.
TEST(LiDARCourseImporter, RefusedThreadsFallBackToFewer) {
    TempFolder folder;
    std::string text = gridText(400, 400, "cellsize 2\n", "");
    for (int i = 0; i < 400 * 400; ++i) text += std::to_string(i % 977) + "." + std::to_string(i % 10) + (i % 400 == 399 ? "\n" : " ");
    const LiDARHeightGrid serial = LiDARCourseImporter::parseASCIIGrid(text, "g", 1);
    std::vector<std::string> logged;
    std::mutex lock;
    Log::Sink previous = Log::setSink([&](Log::Level, std::string_view, std::string_view message) {
        std::lock_guard<std::mutex> hold(lock);
        logged.emplace_back(message);
    });
    for (int allowed : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(allowed) + " threads allowed");
        std::atomic<int> refused{0};
        EXPECT_EQ(LiDARCourseImporter::parseASCIIGrid(text, "g", 8, {}, failingAfter(allowed, refused)), serial);
        EXPECT_GE(refused.load(), 1);
    }
    // The whole import, the reader's threads included: a file large enough for several readers.
    std::string large = text;
    while (large.size() < (size_t{70} << 20)) large += "\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
    const auto path = folder.write("large.asc", large);
    std::atomic<int> refused{0};
    const LiDARHeightGrid imported = LiDARCourseImporter::importASCIIGrid(path, {}, failingAfter(0, refused));
    EXPECT_EQ(imported.elevations, serial.elevations);
    EXPECT_GE(refused.load(), 2);  // the reader and the parse each asked once
    Log::setSink(previous);
    EXPECT_THAT(logged, testing::Contains(testing::HasSubstr("Could not start a thread")));
}

// Where most cells would be padding the grid is not the file's terrain: refused with the count
// that could be read. Exactly half is enough.
TEST(LiDARCourseImporter, MostlyUnreadableGridsAreRefused) {
    TempFolder folder;
    std::string commas;
    for (int i = 0; i < 64; ++i) commas += "12,5 ";
    struct Case { const char* label; std::string text; size_t readable; };
    const Case cases[] = {
        {"comma decimals", gridText(8, 8, "", commas), 0},
        {"31 of 64 values", gridText(8, 8, "", sequence(31)), 31},
        {"no data at all", gridText(8, 8, "", ""), 0},
        {"half junk", gridText(8, 8, "", commas.substr(0, 5 * 40) + sequence(24)), 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            importText(folder, c.text);
            ADD_FAILURE() << "no error";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), "DuneloftPro");
            EXPECT_EQ(e.code(), 403);
            EXPECT_EQ(std::string(e.what()), "Only " + std::to_string(c.readable) +
                                                 " of the 64 heights in the elevation grid could be read as numbers; "
                                                 "at least half must be.");
        }
    }
    EXPECT_EQ(importText(folder, gridText(8, 8, "", sequence(32))).elevations[31], 32.0f);
}

// A sidecar projection file in degrees makes the cell size degrees too: refused. A projected
// system, an unreadable or absent file, change nothing.
TEST(LiDARCourseImporter, GridsInDegreesAreRefused) {
    TempFolder folder;
    const std::string grid = gridText(8, 8, "cellsize 0.0000277\n", sequence(64));
    struct Case { const char* label; const char* prjName; std::string prj; bool refused; };
    const Case cases[] = {
        {"WKT 1 geographic", "tile.prj", R"(GEOGCS["GCS_North_American_1983",DATUM["D_North_American_1983"]])", true},
        {"WKT 2 geographic", "tile.prj", "\n  GEOGCRS[\"NAD83\",DATUM[\"North American Datum 1983\"]]", true},
        {"ESRI key-value form", "tile.PRJ", "Projection    GEOGRAPHIC\nDatum         NAD83\nUnits         DD\n", true},
        {"projected", "tile.prj", R"(PROJCS["NAD83 / UTM zone 10N",GEOGCS["NAD83"],UNIT["metre",1]])", false},
        {"ESRI projected", "tile.prj", "Projection UTM\nZone 10\nUnits METERS\n", false},
        {"another file's projection", "other.prj", R"(GEOGCS["WGS 84"])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder one;
        const auto path = one.write("tile.asc", grid);
        one.write(c.prjName, c.prj);
        if (c.refused) {
            try {
                LiDARCourseImporter::importASCIIGrid(path);
                ADD_FAILURE() << "no error";
            } catch (const DomainError& e) {
                EXPECT_EQ(e.code(), 404);
                EXPECT_EQ(std::string(e.what()),
                          "The elevation grid tile.asc is in a geographic coordinate system (degrees); the cell size must be metres.");
            }
        } else {
            EXPECT_EQ(LiDARCourseImporter::importASCIIGrid(path).elevations[63], 64.0f);
        }
    }
    // A projection file that cannot be read (a folder by that name) is logged, and the grid imports.
    const auto path = folder.write("tile.asc", grid);
    std::filesystem::create_directory(folder.path() / "tile.prj");
    EXPECT_EQ(LiDARCourseImporter::importASCIIGrid(path).cols, 8);
}

// Every import logs what it read, skipped and padded; a clean one at info level, one with
// skipped or padded values as a warning.
TEST(LiDARCourseImporter, ImportsLogTheirCounts) {
    TempFolder folder;
    std::vector<std::pair<Log::Level, std::string>> logged;
    std::mutex lock;
    const Log::Level level = Log::level();
    Log::setLevel(Log::Level::debug);
    Log::Sink previous = Log::setSink([&](Log::Level l, std::string_view component, std::string_view message) {
        std::lock_guard<std::mutex> hold(lock);
        if (component == "LiDARCourseImporter") logged.emplace_back(l, std::string(message));
    });
    importText(folder, gridText(8, 8, "", sequence(64)), "clean.asc");
    importText(folder, gridText(10, 10, "", "abc x " + sequence(95)), "short.asc");
    importText(folder, gridText(8, 8, "", sequence(70)), "long.asc");
    Log::setSink(previous);
    Log::setLevel(level);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].first, Log::Level::info);
    EXPECT_EQ(logged[0].second, "Imported clean: 8 x 8 cells, 64 values read, 0 unreadable tokens skipped, 0 cells padded with zeros");
    EXPECT_EQ(logged[1].first, Log::Level::warning);
    EXPECT_EQ(logged[1].second, "Imported short: 10 x 10 cells, 95 values read, 2 unreadable tokens skipped, 5 cells padded with zeros");
    EXPECT_EQ(logged[2].second,
              "Imported long: 8 x 8 cells, 64 values read, 0 unreadable tokens skipped, 0 cells padded with zeros, "
              "data after the last cell dropped");
}

// A serial parse of many thousand values, beside a parallel one: every value lands in file order
// past junk tokens, the range's zero keeps the sign of the first zero in the file (here "-0",
// thousands of values before a "0"), and bytes that are not UTF-8 are found wherever they are.
TEST(LiDARCourseImporter, LargeSerialParseKeepsFileOrderAndTheFirstZero) {
    const int side = 100;
    std::vector<float> expected;
    std::string data;
    for (int i = 0; static_cast<int>(expected.size()) < side * side; ++i) {
        if (i % 997 == 5) data += "abc ";  // skipped, not a value
        std::string token = std::to_string(1 + i % 300) + "." + std::to_string(i % 100);
        if (expected.size() == 6000) token = "-0";
        if (expected.size() == 9000) token = "0";
        float v = 0;
        std::from_chars(token.data(), token.data() + token.size(), v);
        expected.push_back(v);
        data += token + (i % side == side - 1 ? "\n" : " ");
    }
    const std::string text = gridText(side, side, "", data);
    const LiDARHeightGrid serial = LiDARCourseImporter::parseASCIIGrid(text, "g", 1);
    ASSERT_EQ(serial.elevations.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(serial.elevations[i]), std::bit_cast<uint32_t>(expected[i])) << i;
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(serial.minElevationMeters), std::bit_cast<uint32_t>(-0.0f));
    EXPECT_EQ(serial.maxElevationMeters, 300.99f);
    EXPECT_EQ(LiDARCourseImporter::parseASCIIGrid(text, "g", 4), serial);
    // The last five values cut off: the same values, then five zeros.
    size_t cutAt = text.size();
    for (int k = 0; k < 6; ++k) cutAt = text.find_last_of(" \n", cutAt - 1);
    const std::string shortText = text.substr(0, cutAt);
    const LiDARHeightGrid cut = LiDARCourseImporter::parseASCIIGrid(shortText, "g", 1);
    ASSERT_EQ(cut.elevations.size(), expected.size());
    EXPECT_TRUE(std::equal(cut.elevations.begin(), cut.elevations.end() - 5, expected.begin()));
    EXPECT_TRUE(std::all_of(cut.elevations.end() - 5, cut.elevations.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(LiDARCourseImporter::parseASCIIGrid(shortText, "g", 4), cut);
    // A byte that is not UTF-8 is refused wherever it is: among the values or after the last.
    std::string badMiddle = text;
    badMiddle[badMiddle.find(' ', text.size() / 2)] = '\xE9';
    for (const std::string& bad : {badMiddle, text + " 1.5 \xE9 2.5"}) {
        for (unsigned threads : {1u, 4u}) {
            EXPECT_THAT([&] { LiDARCourseImporter::parseASCIIGrid(bad, "g", threads); },
                        testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("is not UTF-8 text")));
        }
    }
}

// Plain decimals, read without the general conversion, give the very float std::from_chars gives.
TEST(LiDARCourseImporter, PlainDecimalsReadAsTheGeneralConversion) {
    std::mt19937 random(1612);
    std::vector<std::string> tokens;
    const char* edges[] = {"16777216", "16777217", "-0", "-0.0", "0.00000001", "16777.216", "1677721.6", "99999999",
                           "12345678.9", "0.1", "-8388608.5", "00000001.5", "1.123456789", "7", "16777215.0"};
    for (const char* e : edges) tokens.emplace_back(e);
    while (tokens.size() < 20000) {
        const unsigned digits = 1 + random() % 9;
        std::string t = (random() % 2 ? "-" : "") + std::to_string(random() % 100000000);
        if (digits < t.size()) t.insert(t.size() - digits + (t[0] == '-' ? 0 : 0), ".");
        if (t[0] == '.' || (t[0] == '-' && t[1] == '.')) t.insert(t[0] == '-' ? 1 : 0, "0");
        tokens.push_back(t);
    }
    std::string data;
    for (const std::string& t : tokens) data += t + " ";
    const int side = 8;
    const int rows = static_cast<int>(tokens.size()) / side;
    const LiDARHeightGrid g = LiDARCourseImporter::parseASCIIGrid(gridText(side, rows, "nodata_value 1e30\n", data), "g", 3);
    for (size_t i = 0; i < static_cast<size_t>(side) * rows; ++i) {
        float expected = 0;
        std::from_chars(tokens[i].data(), tokens[i].data() + tokens[i].size(), expected);
        ASSERT_EQ(std::bit_cast<uint32_t>(g.elevations[i]), std::bit_cast<uint32_t>(expected)) << tokens[i];
    }
}
