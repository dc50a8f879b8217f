#include "DuneloftPro/course/LiDARCourseImporter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/AtomicFile.h"
#include "platform/core/DomainError.h"
#include "platform/core/FileReader.h"
#include "platform/core/SystemResources.h"

namespace LiDARCourseImporter {
namespace {

constexpr float kDefaultCellSize = 5.0f;
constexpr float kDefaultNoData = -9999.0f;

[[noreturn]] void headerError() { throw DomainError("DuneloftPro", 401, "Invalid ASCII LiDAR DEM header."); }

// ASCII white space: blank, tab, line feed, carriage return, vertical tab, form feed.
constexpr std::array<bool, 256> kSpaceTable = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) t[c] = true;
    return t;
}();

inline bool isSpace(char c) { return kSpaceTable[static_cast<unsigned char>(c)]; }

// A double as the nearest float, saturating to infinity instead of overflowing the conversion.
float narrow(double d) {
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Value of a decimal that does not fit a float: infinity when its exponent is positive, else zero.
float outOfRangeValue(std::string_view token) {
    double d = 0;
    auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
    if (ec == std::errc()) return narrow(d);
    const bool negative = !token.empty() && token.front() == '-';
    const size_t e = token.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
    if (tiny) return negative ? -0.0f : 0.0f;
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

// Reads a whole token as a float (decimal, "inf", "nan", optional sign). False when it is not one.
bool parseFloatToken(std::string_view token, float& out) {
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;
    }
    auto [p, ec] = std::from_chars(first, last, out);
    if (p != last || first == last) return false;
    if (ec == std::errc::result_out_of_range) {
        out = outOfRangeValue(std::string_view(first, static_cast<size_t>(last - first)));
        return true;
    }
    return ec == std::errc();
}

// Reads a whole token as a decimal integer (optional sign). False when it is not one or does not fit.
bool parseIntToken(std::string_view token, long long& out) {
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;
    }
    auto [p, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && p == last && first != last;
}

bool equalsLower(std::string_view token, std::string_view lowerKey) {
    if (token.size() != lowerKey.size()) return false;
    for (size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerKey[i]) return false;
    }
    return true;
}

// The first two whitespace-separated tokens of a line and whether there are at least two.
struct HeaderLine {
    std::string_view key;
    std::string_view value;
    bool hasTwoTokens = false;
};

HeaderLine splitHeaderLine(std::string_view line) {
    HeaderLine out;
    size_t i = 0;
    std::string_view tokens[2];
    int found = 0;
    while (found < 2) {
        while (i < line.size() && isSpace(line[i])) ++i;
        if (i == line.size()) break;
        const size_t start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        tokens[found++] = line.substr(start, i - start);
    }
    out.key = tokens[0];
    out.value = tokens[1];
    out.hasTwoTokens = found == 2;
    return out;
}

bool isValidUtf8(const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        // Fast path over ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        const uint32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Below this much data text one thread parses: starting threads would cost more than it saves.
constexpr size_t kParallelMinBytes = size_t{4} << 20;
constexpr unsigned kMaxThreads = 64;
// How often a parsing thread tells its progress.
constexpr size_t kProgressStepBytes = size_t{8} << 20;

// Share of the progress bar for each stage of an import.
constexpr float kReadShare = 0.2f;
constexpr float kCheckShare = 0.1f;

[[noreturn]] void tooLargeError(long long cols, long long rows) {
    throw DomainError("DuneloftPro", 402,
                      "The elevation grid is " + std::to_string(cols) + " x " + std::to_string(rows) +
                          " cells, more than the " + std::to_string(kMaxCells) + " cells that can be imported.");
}

// [begin, end) split into at most `pieces` spans that end at line ends, in order.
std::vector<std::pair<size_t, size_t>> splitAtLineEnds(std::string_view text, size_t begin, size_t pieces) {
    std::vector<std::pair<size_t, size_t>> spans;
    const size_t end = text.size();
    size_t from = begin;
    for (size_t k = 1; k <= pieces && from < end; ++k) {
        size_t to = end;
        if (k < pieces) {
            const size_t target = begin + static_cast<size_t>((static_cast<unsigned __int128>(end - begin) * k) / pieces);
            if (target <= from) continue;
            const void* nl = std::memchr(text.data() + target, '\n', end - target);
            to = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : end;
        }
        spans.emplace_back(from, to);
        from = to;
    }
    return spans;
}

// Runs work(i) for every i < n, each on its own thread (the first on the caller's).
void runEach(size_t n, const std::function<void(size_t)>& work) {
    if (n <= 1) {
        if (n == 1) work(0);
        return;
    }
    std::vector<std::exception_ptr> failures(n);
    std::vector<std::thread> threads;
    threads.reserve(n - 1);
    for (size_t i = 1; i < n; ++i) {
        threads.emplace_back([&, i] {
            try {
                work(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    }
    try {
        work(0);
    } catch (...) {
        failures[0] = std::current_exception();
    }
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& f : failures) {
        if (f) std::rethrow_exception(f);
    }
}

unsigned threadsFor(size_t bytes, unsigned requested) {
    if (requested != 0) return std::min(requested, kMaxThreads);
    if (bytes < kParallelMinBytes) return 1;
    // The cores this process may run on (a container's or taskset's share), not the machine's.
    const unsigned cores = SystemResources::usableCores();
    return static_cast<unsigned>(std::min<size_t>({cores, kMaxThreads, bytes / (kParallelMinBytes / 4)}));
}

// The values of one stretch of data text, in order, with their range; at most `cap` values.
struct alignas(64) ParsedPiece {  // one cache line each: threads fill neighbouring pieces
    std::vector<float> values;
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
};

void parseValues(const char* p, const char* const end, float noData, size_t cap, ParsedPiece& piece,
                 const std::function<void(size_t)>& advanced) {
    // Filled locally and handed over at the end: a vector's end pointer written for every value
    // must not share a cache line with another thread's.
    std::vector<float> out = std::move(piece.values);
    float lo = piece.lo, hi = piece.hi;
    const char* reported = p;
    while (out.size() < cap) {
        while (p != end && isSpace(*p)) ++p;
        if (p == end) break;
        const char* tokenStart = p;
        const char* first = p;
        if (*first == '+' && first + 1 != end && first[1] != '-') ++first;
        float v;
        auto [q, ec] = std::from_chars(first, end, v);
        if (q != first && (q == end || isSpace(*q)) && (ec == std::errc() || ec == std::errc::result_out_of_range)) {
            // Out of range, "nan" and "inf" read as no data.
            if (ec != std::errc() || !std::isfinite(v) || std::fabs(v - noData) < 0.5f) v = 0.0f;
            out.push_back(v);
            if (v < lo) lo = v;
            if (v > hi) hi = v;
            p = q;
        } else {
            p = tokenStart;
            while (p != end && !isSpace(*p)) ++p;  // not a number: skipped
        }
        if (advanced && static_cast<size_t>(p - reported) >= kProgressStepBytes) {
            advanced(static_cast<size_t>(p - reported));
            reported = p;
        }
    }
    if (advanced && p != reported) advanced(static_cast<size_t>(p - reported));
    piece.values = std::move(out);
    piece.lo = lo;
    piece.hi = hi;
}

}  // namespace

LiDARHeightGrid parseASCIIGrid(std::string_view text, std::string sourceName, unsigned threads, const Progress& progress) {
    const unsigned workers = threadsFor(text.size(), threads);
    {
        // UTF-8 checked piece by piece: a line end is never inside a multi-byte sequence.
        const auto spans = splitAtLineEnds(text, 0, workers);
        std::vector<char> valid(spans.size(), 0);
        runEach(spans.size(), [&](size_t i) {
            valid[i] = isValidUtf8(reinterpret_cast<const unsigned char*>(text.data()) + spans[i].first,
                                   spans[i].second - spans[i].first);
        });
        for (char ok : valid) {
            if (!ok) throw std::runtime_error("The elevation grid " + sourceName + " is not UTF-8 text.");
        }
    }
    if (progress) progress(kReadShare + kCheckShare);
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);

    long long cols = 0;
    long long rows = 0;
    float cellSize = kDefaultCellSize;
    bool cellSizeGiven = false;
    float noData = kDefaultNoData;
    // GDAL writes "dx" and "dy" instead of "cellsize" when it cannot call the cells square.
    std::optional<float> dx, dy;
    bool dxSeen = false, dySeen = false;

    // Header: key-value lines until the first line whose first token is no header key.
    size_t pos = 0;
    size_t dataStart = text.size();
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        const size_t lineStart = pos;
        pos = end + 1;
        const HeaderLine h = splitHeaderLine(line);
        if (!h.hasTwoTokens) continue;
        if (equalsLower(h.key, "ncols")) {
            if (!parseIntToken(h.value, cols)) cols = 0;
        } else if (equalsLower(h.key, "nrows")) {
            if (!parseIntToken(h.value, rows)) rows = 0;
        } else if (equalsLower(h.key, "cellsize")) {
            if (!parseFloatToken(h.value, cellSize)) cellSize = kDefaultCellSize;
            cellSizeGiven = true;
        } else if (equalsLower(h.key, "dx") || equalsLower(h.key, "dy")) {
            float v;
            std::optional<float>& slot = equalsLower(h.key, "dx") ? dx : dy;
            (equalsLower(h.key, "dx") ? dxSeen : dySeen) = true;
            slot = parseFloatToken(h.value, v) ? std::optional<float>(v) : std::nullopt;
        } else if (equalsLower(h.key, "nodata_value")) {
            if (!parseFloatToken(h.value, noData)) noData = kDefaultNoData;
        } else if (equalsLower(h.key, "xllcorner") || equalsLower(h.key, "yllcorner") ||
                   equalsLower(h.key, "xllcenter") || equalsLower(h.key, "yllcenter")) {
            // Georeferencing is not used: the grid is placed on the hole.
        } else {
            dataStart = lineStart;
            break;
        }
    }

    if (cols < 8 || rows < 8) headerError();
    if (dxSeen || dySeen) {
        // Square cells only: the terrain has one cell size.
        if (!dx || !dy || *dx != *dy || (cellSizeGiven && cellSize != *dx)) headerError();
        cellSize = *dx;
    }
    // Refuse absurd sizes before allocating anything for them.
    if (cols > kMaxCells || rows > kMaxCells || cols * rows > kMaxCells) tooLargeError(cols, rows);
    if (!(std::isfinite(cellSize) && cellSize > 0.0f)) headerError();

    LiDARHeightGrid grid;
    grid.sourceName = std::move(sourceName);
    grid.cols = static_cast<int32_t>(cols);
    grid.rows = static_cast<int32_t>(rows);
    grid.cellSizeMeters = cellSize;
    const size_t count = static_cast<size_t>(cols * rows);

    // Data: pieces that end at line ends, parsed side by side, then laid end to end in file order.
    const size_t dataBytes = text.size() - dataStart;
    const auto spans = splitAtLineEnds(text, dataStart, workers);
    std::vector<ParsedPiece> pieces(spans.size());
    std::atomic<size_t> bytesDone{0};
    std::function<void(size_t)> advanced;
    if (progress && dataBytes > 0) {
        advanced = [&](size_t bytes) {
            const size_t done = bytesDone.fetch_add(bytes) + bytes;
            const float parseShare = 1.0f - kReadShare - kCheckShare;
            progress(kReadShare + kCheckShare + parseShare * static_cast<float>(double(done) / double(dataBytes)));
        };
    }
    const bool serial = spans.size() <= 1;
    runEach(spans.size(), [&](size_t i) {
        const size_t bytes = spans[i].second - spans[i].first;
        // A serial parse stops at the last cell; pieces cannot know where that falls.
        const size_t cap = serial ? count : std::numeric_limits<size_t>::max();
        std::vector<float>& values = pieces[i].values;
        values.reserve(std::min(count, static_cast<size_t>(double(count) * double(bytes) / double(dataBytes) * 1.05) + 1024));
        SystemResources::preferHugePages(values.data(), values.capacity() * sizeof(float));
        parseValues(text.data() + spans[i].first, text.data() + spans[i].second, noData, cap, pieces[i], advanced);
    });

    if (pieces.empty()) pieces.resize(1);  // no data at all: every cell is padding
    size_t filled = 0;
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    if (serial) {
        ParsedPiece& only = pieces.front();
        filled = only.values.size();
        lo = only.lo;
        hi = only.hi;
        grid.elevations = std::move(only.values);
        grid.elevations.resize(count);  // zeros pad short data
    } else {
        std::vector<size_t> offsets(pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            offsets[i] = filled;
            const size_t take = std::min(pieces[i].values.size(), count - filled);
            if (take == pieces[i].values.size()) {
                lo = std::min(lo, pieces[i].lo);
                hi = std::max(hi, pieces[i].hi);
            } else {
                // The piece that holds the last cell: only the values up to it count.
                for (size_t k = 0; k < take; ++k) {
                    lo = std::min(lo, pieces[i].values[k]);
                    hi = std::max(hi, pieces[i].values[k]);
                }
            }
            filled += take;
        }
        grid.elevations.reserve(count);
        SystemResources::preferHugePages(grid.elevations.data(), count * sizeof(float));
        grid.elevations.resize(count);
        runEach(pieces.size(), [&](size_t i) {
            const size_t take = std::min(pieces[i].values.size(), count - offsets[i]);
            if (take > 0) std::memcpy(grid.elevations.data() + offsets[i], pieces[i].values.data(), take * sizeof(float));
            std::vector<float>().swap(pieces[i].values);
        });
    }
    // The zeros that pad short data count for the range.
    if (filled < count) {
        lo = lo < 0.0f ? lo : 0.0f;
        hi = hi > 0.0f ? hi : 0.0f;
    }
    grid.minElevationMeters = lo;
    grid.maxElevationMeters = hi;
    if (progress) progress(1.0f);
    return grid;
}

LiDARHeightGrid importASCIIGrid(const std::filesystem::path& location, const Progress& progress) {
    if (progress) progress(0.0f);
    const FileReader::Buffer bytes = FileReader::readLarge(location, kMaxFileBytes);
    if (progress) progress(kReadShare);
    return parseASCIIGrid(bytes.view(), location.stem().string(), 0, progress);
}

void writeSampleLiDARCourseDEM(const std::filesystem::path& location, int cols, int rows, float cellSize) {
    if (location.has_parent_path()) std::filesystem::create_directories(location.parent_path());

    char number[64];
    auto shortest = std::to_chars(number, number + sizeof number, cellSize);
    std::string cellText(number, shortest.ptr);
    if (cellText.find_first_of(".en") == std::string::npos) cellText += ".0";

    std::string text;
    const size_t cells = cols > 0 && rows > 0 ? static_cast<size_t>(cols) * static_cast<size_t>(rows) : 0;
    text.reserve(128 + cells * 7);
    text += "ncols " + std::to_string(cols) + "\n";
    text += "nrows " + std::to_string(rows) + "\n";
    text += "xllcorner 0.0\nyllcorner 0.0\n";
    text += "cellsize " + cellText + "\n";
    text += "NODATA_value -9999";
    for (int r = 0; r < rows; ++r) {
        text += '\n';
        const double v = rows > 1 ? static_cast<double>(r) / (rows - 1) : 0.0;
        for (int c = 0; c < cols; ++c) {
            const double u = cols > 1 ? 2.0 * (static_cast<double>(c) / (cols - 1) - 0.5) : 0.0;
            const double ridge = (v - 0.86) * 6.0;
            const double value = 3.8 * std::exp(-(ridge * ridge)) + 14.0 * std::pow(std::fabs(u), 1.8) + 18.0 +
                                 2.6 * std::sin(8.4 * v + 5.2 * u) + 1.4 * std::cos(11.0 * v - 3.0 * u);
            if (c > 0) text += ' ';
            auto res = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, 2);
            text.append(number, res.ptr);
        }
    }
    AtomicFile::write(location, text);
}

}  // namespace LiDARCourseImporter
