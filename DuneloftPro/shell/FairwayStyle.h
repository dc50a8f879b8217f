#pragma once
// The window's palette and the building blocks its columns share.
#include <functional>
#include <string>

#include "platform/ui/UiLayout.h"

namespace FairwayStyle {

// The window's accent colour for every selected, active or highlighted element.
inline const ui::Color& emeraldAccent() {
    static const ui::Color accent(0.18f, 0.88f, 0.58f, 1.0f);
    return accent;
}

constexpr ui::Color kWindowBackground(0.035f, 0.055f, 0.052f);
constexpr ui::Color kTopBarBackground(0.048f, 0.075f, 0.07f);
constexpr ui::Color kColumnBackground(0.042f, 0.065f, 0.06f);
constexpr ui::Color kDivider(1, 1, 1, 0.08f);

// A section caption: the title in upper case, 10 bold, white at 50 %.
ui::V sectionHeader(const std::string& title);

// A labelled slider: title, value text "%.1f%s" with the unit, and a continuous slider over the range.
// `value` is written at every movement; onChange runs with the new value after each change.
ui::V sliderRow(const std::string& title, float* value, float lo, float hi, const std::string& unit,
                std::function<void(float)> onChange);

// Upper-cases ASCII letters; everything else stays.
std::string upperCased(const std::string& s);

}  // namespace FairwayStyle
