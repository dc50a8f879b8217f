#pragma once
// A one-line text field with a placeholder and a rounded border, for the layout helper. It edits
// the text in place; the text stays exactly as typed. Main thread only.
#include <string>

#include "platform/ui/UiLayout.h"

namespace ui {

// `text` must outlive the frame. The field is as wide as offered, up to `maxWidth`.
V textField(const std::string& id, std::string* text, const std::string& placeholder, float maxWidth,
            FontSpec f = font(13));

}  // namespace ui
