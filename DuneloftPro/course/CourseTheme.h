#pragma once
// The five visual looks of a course and the sky and sun colours the renderer draws them with.
#include <array>
#include <optional>
#include <string_view>

enum class CourseTheme {
    coastalCliff,
    desertCanyon,
    highlandLinks,
    pineParkland,
    neonNight,
};

// Linear RGB, each channel 0..1.
struct CourseThemeColor {
    float r;
    float g;
    float b;

    friend bool operator==(const CourseThemeColor&, const CourseThemeColor&) = default;
};

namespace CourseThemes {

// Every theme, in declaration order.
inline constexpr std::array<CourseTheme, 5> allCases = {
    CourseTheme::coastalCliff, CourseTheme::desertCanyon, CourseTheme::highlandLinks,
    CourseTheme::pineParkland, CourseTheme::neonNight,
};

// Display text, which is also the JSON form ("Coastal Cliff", ..., "Neon Night Range").
std::string_view rawValue(CourseTheme theme);

// Exact, case-sensitive match of a display text; anything else gives no theme.
std::optional<CourseTheme> fromRawValue(std::string_view text);

// Zenith colour of the sky gradient.
CourseThemeColor skyTop(CourseTheme theme);
// Horizon colour of the sky gradient.
CourseThemeColor skyHorizon(CourseTheme theme);
// Colour of the sun light and of the sun's glow.
CourseThemeColor sunColor(CourseTheme theme);

}  // namespace CourseThemes
