#pragma once
// The one table from the symbol names the window uses ("figure.golf", "grid", ...) to glyphs of the
// bundled icon fonts.
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// UTF-8 text of the glyph for a symbol name; empty for a name the table lacks.
std::string symbolGlyph(std::string_view name);

// Code points of every glyph in the table that lies in the Fork Awesome font, and those for Symbola.
std::vector<unsigned> forkAwesomeCodepoints();
std::vector<unsigned> symbolaCodepoints();

}  // namespace ui
