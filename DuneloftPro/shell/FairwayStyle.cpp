/*
 * Builds the captions and slider rows that the window's columns share, so that their fonts, greys
 * and spacing are set in one place.
 */
#include "DuneloftPro/shell/FairwayStyle.h"

namespace FairwayStyle {

std::string upperCased(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        // Bytes of a multi-byte UTF-8 character lie outside a to z, so accented letters and
        // symbols pass through intact.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

ui::V sectionHeader(const std::string& title) {
    return ui::text(upperCased(title), ui::font(10, ui::Weight::bold), ui::Color::white(0.5f));
}

ui::V sliderRow(const std::string& title, float* value, float lo, float hi, const std::string& unit,
                std::function<void(float)> onChange) {
    using namespace ui;
    // Read before the slider can move the value, so a drag shows in the text from the next build
    // on.
    std::string valueText = format("%.1f%s", static_cast<double>(*value), unit.c_str());
    return vstack({hstack({text(title, font(11, Weight::medium), Color::white(0.76f)), spacer(),
                           text(valueText, font(11, Weight::regular, true), Color::white(0.58f))}),
                   slider("##" + title, value, lo, hi, emeraldAccent(), std::move(onChange))},
                  3, HAlign::leading);
}

}  // namespace FairwayStyle
