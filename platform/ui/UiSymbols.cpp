/*
 * Maps UI symbol names to icon glyphs through one constant table. A lookup scans the table by name
 * and encodes the code point it finds as UTF-8, while the two code point lists filter the same
 * table by font. An entry added to the table therefore reaches both the lookup and the list of its
 * font. Nothing here changes at run time, so the functions can be called in any order.
 */
#include "platform/ui/UiSymbols.h"

#include <array>

#include "platform/core/Utf8Text.h"

namespace ui {
namespace {

// The font an entry belongs to. It only sorts code points into the two lists; a lookup by name
// does not return it.
enum class Source { forkAwesome, symbola };

struct Symbol {
    const char* name;
    unsigned codepoint;
    Source source;
};

// Fork Awesome carries most pictures; Symbola the golfer's flag and the mountain.
constexpr std::array<Symbol, 37> kSymbols{{
    {"figure.golf", 0x26F3, Source::symbola},        // flag in hole
    {"grid", 0xF00A, Source::forkAwesome},           // th
    {"chevron.left", 0xF053, Source::forkAwesome},
    {"chevron.right", 0xF054, Source::forkAwesome},
    {"bolt.fill", 0xF0E7, Source::forkAwesome},
    {"chart.xyaxis.line", 0xF201, Source::forkAwesome},  // line-chart
    {"mountain.2.fill", 0x26F0, Source::symbola},    // mountain
    {"film.stack", 0xF008, Source::forkAwesome},     // film
    {"film.fill", 0xF03D, Source::forkAwesome},      // video-camera
    {"camera.viewfinder", 0xF030, Source::forkAwesome},
    {"square.and.arrow.down", 0xF019, Source::forkAwesome},  // download
    {"square.and.arrow.up", 0xF093, Source::forkAwesome},    // upload
    {"arrow.triangle.2.circlepath", 0xF021, Source::forkAwesome},  // refresh
    {"video.fill", 0xF03D, Source::forkAwesome},
    {"folder", 0xF07B, Source::forkAwesome},
    {"doc", 0xF016, Source::forkAwesome},
    {"arrow.up", 0xF062, Source::forkAwesome},
    {"flame.fill", 0xF06D, Source::forkAwesome},     // fire
    {"scope", 0xF05B, Source::forkAwesome},          // crosshairs
    {"mic.fill", 0xF130, Source::forkAwesome},        // microphone
    {"mic.slash.fill", 0xF131, Source::forkAwesome},  // microphone-slash
    {"person.fill", 0xF007, Source::forkAwesome},     // user
    {"person.fill.checkmark", 0xF2BD, Source::forkAwesome},  // user-circle
    {"bolt.circle.fill", 0xF0E7, Source::forkAwesome},       // bolt
    {"icloud.fill", 0xF0C2, Source::forkAwesome},     // cloud
    {"checkmark", 0x2713, Source::symbola},           // check mark, also inside texts
    {"waveform.circle.fill", 0xF028, Source::forkAwesome},  // volume-up
    {"speaker.slash.fill", 0xF026, Source::forkAwesome},    // volume-off
    {"person.crop.circle.fill", 0xF2BD, Source::forkAwesome},  // user-circle
    {"minus.circle.fill", 0xF056, Source::forkAwesome},
    {"plus.circle.fill", 0xF055, Source::forkAwesome},
    {"square.on.circle", 0xF24D, Source::forkAwesome},         // clone
    {"video", 0xF03D, Source::forkAwesome},                    // video-camera
    {"person.and.background.dotted", 0xF2C0, Source::forkAwesome},  // user-o
    {"sparkles.tv.fill", 0xF0D0, Source::forkAwesome},         // magic
    {"chevron.right.circle.fill", 0xF138, Source::forkAwesome},
    {"record.circle", 0xF192, Source::forkAwesome},            // dot-circle-o
}};

std::string utf8(unsigned cp) {
    std::string out;
    // Every code point in the table lies between 0x800 and 0xFFFF and so takes three bytes: 0x2713
    // becomes E2 9C 93.
    Utf8Text::append(out, static_cast<char32_t>(cp));
    return out;
}

// Keeps table order and does not remove repeats: 0xF03D stands under three names, so the Fork
// Awesome list holds it three times.
std::vector<unsigned> codepoints(Source source) {
    std::vector<unsigned> out;
    for (const auto& s : kSymbols) {
        if (s.source == source) out.push_back(s.codepoint);
    }
    return out;
}

}  // namespace

std::string symbolGlyph(std::string_view name) {
    for (const auto& s : kSymbols) {
        // Compares length and bytes, so `name` need not end in a null character and case matters.
        // If a name stood in the table twice, the earlier row would win.
        if (name == s.name) return utf8(s.codepoint);
    }
    return {};
}

std::vector<unsigned> forkAwesomeCodepoints() { return codepoints(Source::forkAwesome); }
std::vector<unsigned> symbolaCodepoints() { return codepoints(Source::symbola); }

}  // namespace ui
