/*
 * Repairs the UTF-8 first, because g_utf8_strup expects valid input, then copies GLib's result and
 * frees it with g_free.
 */
#include "platform/drawing/TextCase.h"

#include <glib.h>

#include "platform/core/Utf8Text.h"

namespace drawing {

std::string upperCased(std::string_view text) {
    const std::string valid = Utf8Text::replaceInvalid(text);
    gchar* upper = g_utf8_strup(valid.data(), static_cast<gssize>(valid.size()));
    std::string out = upper ? std::string(upper) : valid;
    g_free(upper);
    return out;
}

}  // namespace drawing
