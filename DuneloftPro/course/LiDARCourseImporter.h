#pragma once
// Reads ESRI/USGS ASCII elevation grids (".asc": a short key-value header, then rows of heights)
// and writes a synthetic sample grid in the same form.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "DuneloftPro/course/LiDARHeightGrid.h"
#include "platform/core/ThreadStarter.h"

namespace LiDARCourseImporter {

// Grids with more cells than this are refused before anything is allocated for them; a USGS
// 1-metre tile (10,012 x 10,012) fits.
inline constexpr long long kMaxCells = 1LL << 27;

// Grid files above this size are refused before they are read; the text of a USGS tile of the
// largest grid, at up to 20 characters a value, fits.
inline constexpr size_t kMaxFileBytes = size_t{2} << 30;

// Told the fraction done (0..1) now and then while a grid is read and parsed, on the importing
// thread or on one of its helpers; must be thread-safe and quick.
using Progress = std::function<void(float fraction01)>;

// Parses the grid file at `location`. Header keys compare case-insensitively ("ncols", "nrows",
// "cellsize", "nodata_value"; "dx" and "dy" in place of "cellsize" when they are equal; corner
// and centre keys are ignored); values within 0.5 of the no-data value, and "nan" or "inf",
// become 0; bad data tokens are skipped; short data is padded with zeros and surplus data
// dropped (counted, never held: memory holds the cells alone). Accepts a UTF-8 byte-order mark
// and CRLF line ends. The data is parsed on the machine's cores, threads started through
// `starter` (a refused thread leaves its share to the others); the result is the same as a serial
// parse. Logs the counts of values read, tokens skipped and cells padded.
// Throws DomainError("DuneloftPro", 401, "Invalid ASCII LiDAR DEM header.") when there are fewer
// than 8 columns or rows, a cell size that is not a positive finite number, or unequal dx and
// dy; DomainError("DuneloftPro", 402, <text naming the size and the limit>) for more than
// kMaxCells cells; DomainError("DuneloftPro", 403, <text naming how many values were readable>)
// when fewer than half of the cells get a value from the file; DomainError("DuneloftPro", 404,
// <text saying the cell size must be metres>) when the sidecar ".prj" file names a geographic
// coordinate system; FileReader::ReadError when the file cannot be read (not a regular file,
// above kMaxFileBytes); std::runtime_error when it is not UTF-8 text.
LiDARHeightGrid importASCIIGrid(const std::filesystem::path& location, const Progress& progress = {},
                                const ThreadStarter& starter = Threads::systemStarter());

// Parses grid text already in memory; `sourceName` names the grid. Same rules and errors, but
// for the sidecar file, which text has none.
// `threads` 0 uses the machine's cores (small texts stay on one); any other count is used as
// given, however small the text.
LiDARHeightGrid parseASCIIGrid(std::string_view text, std::string sourceName, unsigned threads = 0,
                               const Progress& progress = {},
                               const ThreadStarter& starter = Threads::systemStarter());

// Writes a synthetic valley grid (a ridge near 86 % of the rows, ripples) with two decimals per
// value, creating missing folders; the file is replaced atomically. Throws
// std::filesystem::filesystem_error or AtomicFile::WriteError.
void writeSampleLiDARCourseDEM(const std::filesystem::path& location, int cols, int rows, float cellSize);

}  // namespace LiDARCourseImporter
