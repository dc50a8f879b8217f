#include "DuneloftPro/course/LiDARCourseImporter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/core/AtomicFile.h"
#include "platform/core/DomainError.h"
#include "platform/core/FileReader.h"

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

[[noreturn]] void readError(const std::filesystem::path& location, std::error_code ec) {
    throw std::filesystem::filesystem_error("Cannot read the elevation grid", location, ec);
}

std::string readWholeFile(const std::filesystem::path& location) {
    std::error_code ec;
    std::string bytes = FileReader::readWholeFile(location, FileReader::kNoLimit, ec);
    if (ec) readError(location, ec);
    return bytes;
}

}  // namespace

LiDARHeightGrid parseASCIIGrid(std::string_view text, std::string sourceName) {
    if (!isValidUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
        throw std::runtime_error("The elevation grid " + sourceName + " is not UTF-8 text.");
    }
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);

    long long cols = 0;
    long long rows = 0;
    float cellSize = kDefaultCellSize;
    float noData = kDefaultNoData;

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
    // Refuse absurd sizes before allocating anything for them.
    if (cols > kMaxCells || rows > kMaxCells || cols * rows > kMaxCells) headerError();
    if (!(std::isfinite(cellSize) && cellSize > 0.0f)) headerError();

    LiDARHeightGrid grid;
    grid.sourceName = std::move(sourceName);
    grid.cols = static_cast<int32_t>(cols);
    grid.rows = static_cast<int32_t>(rows);
    grid.cellSizeMeters = cellSize;

    const size_t count = static_cast<size_t>(cols * rows);
    grid.elevations.resize(count);
    float* out = grid.elevations.data();
    size_t filled = 0;
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();

    const char* p = text.data() + dataStart;
    const char* const end = text.data() + text.size();
    while (filled < count) {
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
            out[filled++] = v;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
            p = q;
        } else {
            p = tokenStart;
            while (p != end && !isSpace(*p)) ++p;  // not a number: skipped
        }
    }
    // resize() already zeroed the padding; the zeros count for the range.
    if (filled < count) {
        lo = lo < 0.0f ? lo : 0.0f;
        hi = hi > 0.0f ? hi : 0.0f;
    }
    grid.minElevationMeters = lo;
    grid.maxElevationMeters = hi;
    return grid;
}

LiDARHeightGrid importASCIIGrid(const std::filesystem::path& location) {
    const std::string bytes = readWholeFile(location);
    return parseASCIIGrid(bytes, location.stem().string());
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
