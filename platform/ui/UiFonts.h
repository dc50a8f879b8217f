#pragma once
// The fonts of the UI, built once into ImGui's atlas before the first frame: Inter in five weights at
// the sizes the window uses, each with a variant whose digits have equal width, and the symbol glyphs
// (Fork Awesome, Symbola) merged into every font. Main thread only.
#include <string>
#include <vector>

#include "platform/ui/UiStyle.h"

struct ImFont;

namespace ui {

class UiFonts {
public:
    // Adds every font to the current ImGui context's atlas. Missing font files fall back to ImGui's
    // built-in font; the reason is kept in warnings().
    void build(float pixelScale = 1.0f);

    // The loaded font nearest to the one asked for (same weight and digit style, nearest size).
    ImFont* get(const FontSpec& wanted) const;

    const std::vector<std::string>& warnings() const { return warnings_; }

    static UiFonts& shared();

private:
    struct Entry {
        FontSpec style;
        ImFont* font;
    };
    std::vector<Entry> entries_;
    std::vector<std::string> warnings_;
};

}  // namespace ui
