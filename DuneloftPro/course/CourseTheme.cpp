/*
 * Answers all theme lookups from one constant table, so a theme's text and its three colours stay
 * together. The getters index the table by the enumeration's value, while the reverse lookup
 * searches it by text.
 */
#include "DuneloftPro/course/CourseTheme.h"

namespace CourseThemes {
namespace {

struct ThemeRow {
    std::string_view raw;
    CourseThemeColor skyTop;
    CourseThemeColor skyHorizon;
    CourseThemeColor sun;
};

// Indexed by the enumeration's value.
constexpr ThemeRow kRows[] = {
    {"Coastal Cliff", {0.14f, 0.36f, 0.68f}, {0.86f, 0.72f, 0.56f}, {1.0f, 0.88f, 0.68f}},
    {"Desert Canyon", {0.28f, 0.24f, 0.48f}, {0.95f, 0.52f, 0.28f}, {1.0f, 0.72f, 0.42f}},
    {"Highland Links", {0.26f, 0.38f, 0.52f}, {0.74f, 0.78f, 0.80f}, {0.92f, 0.94f, 0.98f}},
    {"Pine Parkland", {0.16f, 0.42f, 0.76f}, {0.68f, 0.82f, 0.90f}, {1.0f, 0.96f, 0.88f}},
    {"Neon Night Range", {0.02f, 0.04f, 0.11f}, {0.08f, 0.14f, 0.28f}, {0.32f, 0.88f, 1.0f}},
};

// The theme must be a declared value: neonNight is 4 and picks the fifth row. Reordering the
// enumeration means reordering the rows.
const ThemeRow& row(CourseTheme theme) { return kRows[static_cast<int>(theme)]; }

}  // namespace

std::string_view rawValue(CourseTheme theme) { return row(theme).raw; }

std::optional<CourseTheme> fromRawValue(std::string_view text) {
    // The search walks allCases, so a theme left out of that list is not found even if it has a
    // row.
    for (CourseTheme theme : allCases) {
        if (row(theme).raw == text) return theme;
    }
    return std::nullopt;
}

CourseThemeColor skyTop(CourseTheme theme) { return row(theme).skyTop; }
CourseThemeColor skyHorizon(CourseTheme theme) { return row(theme).skyHorizon; }
CourseThemeColor sunColor(CourseTheme theme) { return row(theme).sun; }

}  // namespace CourseThemes
