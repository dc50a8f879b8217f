#pragma once
// The fonts of the UI in ImGui's atlas: Inter in five weights at the sizes the window uses, each
// with a variant whose digits have equal width, and the symbol glyphs (Fork Awesome, Symbola)
// merged into every font. The atlas starts with Latin-1, a few dashes and the replacement glyph;
// the texts the UI is about to draw are noted with their font (noteText), and before the next
// frame the atlas is built again with the characters it lacks, for the fonts that draw them: from
// Inter when it has them, else Symbola, else an installed font that fontconfig finds for them (Noto
// Sans CJK for Chinese, Japanese and Korean), merged into the same font. Main thread only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/UiStyle.h"

struct ImFont;

namespace ui {

class UiFonts {
public:
    // Adds every font to the current ImGui context's atlas (replacing what it held), with the
    // characters noted so far, and builds it. Missing font files fall back to ImGui's built-in
    // font; the reason is kept in warnings().
    void build(float pixelScale = 1.0f);

    // The loaded font nearest to the one asked for (same weight and digit style, nearest size).
    ImFont* get(const FontSpec& wanted) const;

    // Notes the characters of a text that is about to be drawn in font `f` (without one: the
    // default font): those the atlas lacks are added by the next rebuildIfNeeded(). Cheap when the
    // atlas covers the text.
    void noteText(std::string_view text, const FontSpec& f);
    void noteText(std::string_view text);
    // Between frames: builds the atlas again when noted characters are missing from it. True when
    // it did, so the renderer's font texture must be made again.
    bool rebuildIfNeeded();
    // True when `codepoint` is drawn in font `f` with a glyph of its own rather than the
    // replacement glyph.
    bool hasGlyph(char32_t codepoint, const FontSpec& f) const;
    // The fallback font files merged into the atlas, as "path#index".
    std::vector<std::string> fallbackFaces() const;

    const std::vector<std::string>& warnings() const { return warnings_; }

    static UiFonts& shared();

private:
    struct Entry {
        FontSpec style;
        ImFont* font = nullptr;
        std::vector<char16_t> extra;    // characters beyond the starting ones, sorted
        std::vector<char16_t> pending;  // noted, not yet in the atlas
        std::vector<unsigned short> ranges;  // what the atlas was last built with (ImGui keeps a pointer)
        std::vector<unsigned short> fallbackRanges;
    };
    struct Face {
        std::string path;
        int index = 0;
        Weight weight = Weight::regular;
        std::shared_ptr<void> charset;  // fontconfig's FcCharSet
    };
    size_t nearest(const FontSpec& wanted) const;
    void buildAtlas();
    // Finds installed fonts for the characters of `weight` that the atlas still lacks; true when
    // it found one not merged yet.
    bool findFallbacks(const std::vector<char32_t>& missing, Weight weight);

    std::vector<Entry> entries_;
    std::vector<std::string> warnings_;
    float pixelScale_ = 1.0f;
    std::vector<Face> fallbacks_;
    std::vector<unsigned short> symbolaRanges_;
    std::vector<char16_t> symbolChars_;  // sorted
};

}  // namespace ui
