#pragma once
// Reads ESRI/USGS ASCII elevation grids (".asc": a short key-value header, then rows of heights)
// and writes a synthetic sample grid in the same form.
#include <filesystem>

#include "DuneloftPro/course/LiDARHeightGrid.h"

namespace LiDARCourseImporter {

// Grids with more cells than this are refused before anything is allocated for them.
inline constexpr long long kMaxCells = 1LL << 26;

// Parses the grid file at `location`. Header keys compare case-insensitively ("ncols", "nrows",
// "cellsize", "nodata_value"; corner and centre keys are ignored); values within 0.5 of the
// no-data value, and "nan" or "inf", become 0; bad data tokens are skipped; short data is padded
// with zeros and surplus data dropped. Accepts a UTF-8 byte-order mark and CRLF line ends.
// Throws DomainError("DuneloftPro", 401, "Invalid ASCII LiDAR DEM header.") when there are fewer
// than 8 columns or rows, more than kMaxCells cells, or a cell size that is not a positive
// finite number; throws std::filesystem::filesystem_error when the file cannot be read and
// std::runtime_error when it is not UTF-8 text.
LiDARHeightGrid importASCIIGrid(const std::filesystem::path& location);

// Parses grid text already in memory; `sourceName` names the grid. Same rules and errors.
LiDARHeightGrid parseASCIIGrid(std::string_view text, std::string sourceName);

// Writes a synthetic valley grid (a ridge near 86 % of the rows, ripples) with two decimals per
// value, creating missing folders; the file is replaced atomically. Throws
// std::filesystem::filesystem_error or AtomicFile::WriteError.
void writeSampleLiDARCourseDEM(const std::filesystem::path& location, int cols, int rows, float cellSize);

}  // namespace LiDARCourseImporter
