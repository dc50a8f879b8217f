/*
 * Builds the ImGui font atlas and extends it as texts bring in new characters. build() makes a
 * fixed table of entries, one per size, weight, digit style and design, and get() answers a
 * request with the nearest of them. noteText() queues characters an entry does not hold yet, and
 * rebuildIfNeeded() moves them into the entry's permanent set, rebuilds the atlas and asks
 * fontconfig for fonts that cover what is still missing. Each rebuild replaces the ImFont objects,
 * so it belongs between frames and font pointers have to be fetched again afterwards.
 */
#include "platform/ui/UiFonts.h"

#include <fontconfig/fontconfig.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "platform/core/FileReader.h"
#include "platform/core/Log.h"
#include "platform/core/Utf8Text.h"
#include "platform/ui/UiSymbols.h"

namespace ui {
namespace {

constexpr const char* kLog = "UiFonts";

// Font files larger than this are not read (Noto Serif CJK, the largest we may merge, is 27 MB).
constexpr size_t kMaxFontFileBytes = size_t{64} << 20;

constexpr const char* kInterFolder = "/usr/share/fonts/opentype/inter/";
constexpr const char* kForkAwesome = "/usr/share/fonts/truetype/fork-awesome/forkawesome-webfont.ttf";
constexpr const char* kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
// The rounded and monospaced designs, in the heavy weights the views ask for them in.
constexpr const char* kRoundedBold = "/usr/share/fonts/truetype/quicksand/Quicksand-Bold.ttf";
constexpr const char* kMonospacedBold = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
constexpr std::array<float, 3> kDesignSizes{9, 11, 12};

// Sizes before pixelScale_ is applied. Each of the 5 weights gets these 8 plus the 4 tabular ones,
// which makes 60 entries; the two other designs add up to 2 * 3 * 2 = 12 more. Every entry is
// rasterised in full, so a new size here costs atlas space five times.
constexpr std::array<float, 8> kSizes{9, 10, 11, 12, 13, 15, 18, 26};
constexpr std::array<float, 4> kMonoSizes{11, 15, 18, 26};
constexpr std::array<Weight, 5> kWeights{Weight::regular, Weight::medium, Weight::semibold, Weight::bold, Weight::heavy};

// What the atlas holds from the start, for every font: Latin-1, the dashes, the ellipsis, the
// minus sign and the replacement glyph (also what ImGui draws for a character no font has).
constexpr std::array<ImWchar, 11> kStartRanges{0x0020, 0x00FF, 0x2013, 0x2014, 0x2026, 0x2026,
                                              0x2212, 0x2212, 0xFFFD, 0xFFFD, 0};

// Walks the inclusive first/last pairs up to the terminating zero.
bool inStartRanges(char32_t c) {
    for (size_t i = 0; kStartRanges[i] != 0; i += 2) {
        if (c >= kStartRanges[i] && c <= kStartRanges[i + 1]) return true;
    }
    return false;
}

// Tabular figures: every digit on the advance of the font's widest digit, centred in that cell, so
// figures line up and do not jitter as they change without reading as spaced out.
void centreDigits(ImFont* font) {
    // The widest digit must be known before any is moved, hence two passes. With a widest advance
    // of 10, a '1' of advance 6 shifts right by round(4 * 0.5) = 2 and then advances 10. The shift
    // is rounded so that glyphs stay on whole pixels.
    float widest = 0;
    for (ImWchar c = '0'; c <= '9'; ++c) {
        if (const ImFontGlyph* g = font->FindGlyphNoFallback(c)) widest = std::max(widest, g->AdvanceX);
    }
    for (ImWchar c = '0'; c <= '9'; ++c) {
        auto* g = const_cast<ImFontGlyph*>(font->FindGlyphNoFallback(c));
        if (!g) continue;
        const float offset = std::round((widest - g->AdvanceX) * 0.5f);
        g->X0 += offset;
        g->X1 += offset;
        g->AdvanceX = widest;
    }
    // ImGui measures text from a separate table of advances; without refilling it, the widths
    // would still be those from before the change.
    font->BuildLookupTable();
}

// The face file of a design other than the standard one.
const char* designFile(Design d) { return d == Design::rounded ? kRoundedBold : kMonospacedBold; }

const char* fileFor(Weight w) {
    switch (w) {
        case Weight::regular: return "Inter-Regular.otf";
        case Weight::medium: return "Inter-Medium.otf";
        case Weight::semibold: return "Inter-SemiBold.otf";
        case Weight::bold: return "Inter-Bold.otf";
        case Weight::heavy: return "Inter-ExtraBold.otf";
    }
    return "Inter-Regular.otf";
}

int fontconfigWeight(Weight w) {
    switch (w) {
        case Weight::regular: return FC_WEIGHT_REGULAR;
        case Weight::medium: return FC_WEIGHT_MEDIUM;
        case Weight::semibold: return FC_WEIGHT_DEMIBOLD;
        case Weight::bold: return FC_WEIGHT_BOLD;
        case Weight::heavy: return FC_WEIGHT_EXTRABOLD;
    }
    return FC_WEIGHT_REGULAR;
}

// Font files stay loaded for the atlas's lifetime; the atlas does not own them. A file that cannot
// be read is logged once and skipped.
std::vector<char>* loadFile(const std::string& path) {
    // An empty vector records a failed read, so later calls return null without reading or logging
    // again. The returned pointers stay valid while other files are added, because a std::map does
    // not move its elements.
    static std::map<std::string, std::vector<char>> files;
    auto it = files.find(path);
    if (it != files.end()) return it->second.empty() ? nullptr : &it->second;
    std::error_code ec;
    const std::string text = FileReader::readWholeFile(path, kMaxFontFileBytes, ec);
    if (text.empty()) Log::warning(kLog, "cannot read font " + path + ": " + (ec ? ec.message() : "empty file"));
    auto& slot = files[path] = std::vector<char>(text.begin(), text.end());
    return slot.empty() ? nullptr : &slot;
}

// ImGui's ranges (pairs, zero-terminated) for sorted characters, merged where they run on.
template <typename C>
std::vector<ImWchar> rangesFor(const std::vector<C>& sorted) {
    // For example {0x41, 0x42, 0x43, 0x50} becomes {0x41, 0x43, 0x50, 0x50, 0}, and an empty input
    // gives just the terminator. The input must be free of duplicates as well, since a repeated
    // character ends its run and starts an overlapping range.
    std::vector<ImWchar> out;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j + 1 < sorted.size() && static_cast<unsigned>(sorted[j + 1]) == static_cast<unsigned>(sorted[j]) + 1) ++j;
        out.push_back(static_cast<ImWchar>(sorted[i]));
        out.push_back(static_cast<ImWchar>(sorted[j]));
        i = j + 1;
    }
    out.push_back(0);
    return out;
}

std::vector<ImWchar> withStartRanges(std::vector<ImWchar> extra) {
    extra.pop_back();  // its terminator
    // The start ranges lose their zero too, because ImGui stops reading at the first one and would
    // miss the extra characters.
    std::vector<ImWchar> out(kStartRanges.begin(), kStartRanges.end() - 1);
    out.insert(out.end(), extra.begin(), extra.end());
    out.push_back(0);
    return out;
}

// The height ImGui sizes a font by ((ascender - descender) from 'hhea'), in ems of the face `index`
// of a font file; 0 when the file cannot be read as one.
float sizingHeightInEms(const std::vector<char>& data, int index) {
    // Font files store numbers high byte first: 0x03 0xE8 reads as 1000. A read past the end gives
    // 0, so a truncated file leads to a zero result below and not to an access outside the buffer.
    auto u16 = [&](size_t at) -> unsigned {
        return at + 2 <= data.size() ? (static_cast<unsigned char>(data[at]) << 8) | static_cast<unsigned char>(data[at + 1]) : 0u;
    };
    auto u32 = [&](size_t at) -> size_t { return (size_t{u16(at)} << 16) | u16(at + 2); };
    size_t face = 0;
    // A collection holds several faces and lists their offsets from byte 12 on, so face 2 has its
    // offset at byte 20. Any other file is taken as a single face starting at 0, and the index is
    // ignored.
    if (data.size() >= 12 && std::string_view(data.data(), 4) == "ttcf") {
        if (index < 0 || static_cast<size_t>(index) >= u32(8)) return 0;
        face = u32(12 + 4 * static_cast<size_t>(index));
    }
    size_t head = 0, hhea = 0;
    const unsigned tables = u16(face + 4);
    for (unsigned t = 0; t < tables; ++t) {
        // The records follow the 12-byte face header at 16 bytes each, with the tag first and the
        // table's offset 8 bytes in. That offset counts from the start of the file, also within a
        // collection.
        const size_t record = face + 12 + 16 * size_t{t};
        if (record + 16 > data.size()) return 0;
        const std::string_view tag(data.data() + record, 4);
        if (tag == "head") head = u32(record + 8);
        if (tag == "hhea") hhea = u32(record + 8);
    }
    const unsigned unitsPerEm = head ? u16(head + 18) : 0;
    if (!hhea || unitsPerEm == 0) return 0;
    // Both values are signed and the descender is usually negative: 0xFF38 has to be read as -200.
    // With an ascender of 800 and 1000 units per em the result is (800 + 200) / 1000 = 1.0.
    const auto ascender = static_cast<int16_t>(u16(hhea + 4));
    const auto descender = static_cast<int16_t>(u16(hhea + 6));
    return static_cast<float>(ascender - descender) / static_cast<float>(unitsPerEm);
}

std::string hex(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

}  // namespace

UiFonts& UiFonts::shared() {
    static UiFonts fonts;
    return fonts;
}

void UiFonts::build(float pixelScale) {
    pixelScale_ = pixelScale;
    // The entries and symbol lists are made by the first call alone. A later call with another
    // scale keeps them, along with the characters noted so far, and just builds the atlas again.
    if (entries_.empty()) {
        for (Weight w : kWeights) {
            for (float s : kSizes) entries_.push_back(Entry{FontSpec{s, w, false}, nullptr, {}, {}, {}, {}});
            for (float s : kMonoSizes) entries_.push_back(Entry{FontSpec{s, w, true}, nullptr, {}, {}, {}, {}});
        }
        // Faces of another design; where one is missing, get() falls back to the standard face.
        for (Design d : {Design::rounded, Design::monospaced}) {
            // Without its file a design gets no entries at all, which lets nearest() settle on an
            // entry of another design.
            if (!loadFile(designFile(d))) {
                Log::warning(kLog, std::string("font missing: ") + designFile(d));
                continue;
            }
            for (float s : kDesignSizes) {
                for (Weight w : {Weight::bold, Weight::heavy}) {
                    entries_.push_back(Entry{FontSpec{s, w, false, d}, nullptr, {}, {}, {}, {}});
                }
            }
        }
        std::vector<unsigned> symbola = symbolaCodepoints();
        symbola.push_back(0xFFFD);  // Inter has no replacement glyph; Symbola has
        std::sort(symbola.begin(), symbola.end());
        // rangesFor() needs its input sorted and without duplicates.
        symbola.erase(std::unique(symbola.begin(), symbola.end()), symbola.end());
        symbolaRanges_ = rangesFor(symbola);
        // The symbol glyphs are in every font from the start.
        for (unsigned c : forkAwesomeCodepoints()) symbolChars_.push_back(static_cast<char16_t>(c));
        for (unsigned c : symbola) symbolChars_.push_back(static_cast<char16_t>(c));
        // noteText() searches this list with binary_search, which needs it sorted; a character
        // present in both symbol fonts does no harm here.
        std::sort(symbolChars_.begin(), symbolChars_.end());
    }
    buildAtlas();
}

// Builds the whole atlas anew from entries_ and fallbacks_. Clear() destroys the previous ImFont
// objects, so e.font and io.FontDefault are set again each time and any pointer obtained earlier
// from get() is dead. warnings_ then describes this build alone.
void UiFonts::buildAtlas() {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    warnings_.clear();
    static const std::vector<ImWchar> faRanges = [] {
        std::vector<unsigned> fa = forkAwesomeCodepoints();
        std::sort(fa.begin(), fa.end());
        fa.erase(std::unique(fa.begin(), fa.end()), fa.end());
        return rangesFor(fa);
    }();
    std::vector<char>* fa = loadFile(kForkAwesome);
    std::vector<char>* symbola = loadFile(kSymbola);
    if (!fa) warnings_.push_back(std::string("icon font missing: ") + kForkAwesome);
    if (!symbola) warnings_.push_back(std::string("icon font missing: ") + kSymbola);

    for (Entry& e : entries_) {
        const std::string facePath = e.style.design == Design::standard
                                         ? std::string(kInterFolder) + fileFor(e.style.weight)
                                         : std::string(designFile(e.style.design));
        std::vector<char>* inter = loadFile(facePath);
        const float px = e.style.size * pixelScale_;
        // Both lists are kept in the entry because ImGui stores just the pointer to a range list
        // and reads it in Build(), after this loop has ended.
        e.fallbackRanges = rangesFor(e.extra);
        e.ranges = withStartRanges(e.fallbackRanges);
        if (!inter) {
            warnings_.push_back("font missing: " + facePath);
            // ImGui's built-in font stands in for a missing face, so the entry still has a font
            // that the icons below can be merged into.
            ImFontConfig cfg;
            cfg.SizePixels = px;
            e.font = io.Fonts->AddFontDefault(&cfg);
        } else {
            ImFontConfig cfg;
            // The bytes belong to loadFile()'s cache. If the atlas owned them, Clear() would free
            // them and the next rebuild would read freed memory.
            cfg.FontDataOwnedByAtlas = false;
            cfg.OversampleH = 2;
            cfg.OversampleV = 1;
            e.font = io.Fonts->AddFontFromMemoryTTF(inter->data(), static_cast<int>(inter->size()), px, &cfg, e.ranges.data());
        }
        ImFontConfig merged;
        // A merged font adds its glyphs to the font added last, so the entry's base face has to
        // come first. Where several sources have a character, the earliest one added supplies it,
        // which makes the order of these calls an order of preference.
        merged.MergeMode = true;
        merged.FontDataOwnedByAtlas = false;
        ImFontConfig icons = merged;
        // Moves the icons down by 8% of the size, about 1 pixel at 13 pixels.
        icons.GlyphOffset = ImVec2(0, px * 0.08f);
        if (fa) io.Fonts->AddFontFromMemoryTTF(fa->data(), static_cast<int>(fa->size()), px, &icons, faRanges.data());
        if (symbola) {
            io.Fonts->AddFontFromMemoryTTF(symbola->data(), static_cast<int>(symbola->size()), px, &icons,
                                           symbolaRanges_.data());
        }
        if (e.extra.empty()) continue;
        // Characters Inter lacks: the first of these fonts that has one draws it, at Inter's em size
        // (ImGui sizes each font by its line height, which for CJK fonts is far taller).
        const float interEms = inter ? sizingHeightInEms(*inter, 0) : 0.0f;
        // A font asked for at px gets an em of px / ems pixels, so scaling by ems / interEms gives
        // both the same em. At 12 px, with heights of 1.2 for Inter and 1.5 for the other font,
        // that is 12 * 1.5 / 1.2 = 15. When either height is unknown, px is used unchanged.
        auto emMatched = [&](const std::vector<char>& data, int index) {
            const float ems = sizingHeightInEms(data, index);
            return interEms > 0 && ems > 0 ? px * ems / interEms : px;
        };
        if (symbola) {
            io.Fonts->AddFontFromMemoryTTF(symbola->data(), static_cast<int>(symbola->size()), emMatched(*symbola, 0),
                                           &merged, e.fallbackRanges.data());
        }
        for (const Face& f : fallbacks_) {
            // Faces are searched for by weight, so a bold entry merges just the ones found for
            // bold text.
            if (f.weight != e.style.weight) continue;
            std::vector<char>* data = loadFile(f.path);
            if (!data) continue;
            ImFontConfig cfg = merged;
            cfg.FontNo = f.index;
            io.Fonts->AddFontFromMemoryTTF(data->data(), static_cast<int>(data->size()), emMatched(*data, f.index), &cfg,
                                           e.fallbackRanges.data());
        }
    }
    io.FontDefault = get(font(11));
    // Built here rather than by the renderer backend, so the digits can be set on their cells.
    if (!io.Fonts->Build()) Log::error(kLog, "the font atlas could not be built");
    for (Entry& e : entries_) {
        if (e.style.monoDigits) centreDigits(e.font);
    }
}

// Finds the entry closest to a request, with the weight as a fixed condition. The penalties of
// 1000 for another design and 100 for other digits outweigh ordinary size differences: tabular 13
// gets tabular 11 and not the plain 13. On a tie the earlier entry wins, so a plain 14 gets 13 and
// not 15. The result equals entries_.size() only while there are no entries.
size_t UiFonts::nearest(const FontSpec& wanted) const {
    size_t best = entries_.size();
    float bestDistance = 1e9f;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.style.weight != wanted.weight) continue;
        const float distance =
            std::fabs(e.style.size - wanted.size) + (e.style.monoDigits == wanted.monoDigits ? 0.0f : 100.0f) +
            (e.style.design == wanted.design ? 0.0f : 1000.0f);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    if (best == entries_.size() && !entries_.empty()) best = 0;
    return best;
}

// Before build() there are no entries, and ImGui's current font is returned instead.
ImFont* UiFonts::get(const FontSpec& wanted) const {
    const size_t i = nearest(wanted);
    ImFont* font = i < entries_.size() ? entries_[i].font : nullptr;
    return font ? font : ImGui::GetFont();
}

// Queues the characters of a text that the entry drawing it lacks. It changes no font, so it may
// be called while a frame is being laid out; the characters show up after the next
// rebuildIfNeeded().
void UiFonts::noteText(std::string_view text, const FontSpec& f) {
    size_t pos = 0;
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;  // ASCII is always there
    if (pos == text.size()) return;
    // The same choice get() makes, so the characters are added to the entry that will draw this
    // text.
    const size_t i = nearest(f);
    if (i >= entries_.size()) return;
    Entry& e = entries_[i];
    while (pos < text.size()) {
        char32_t c = Utf8Text::next(text, pos);
        if (c > 0xFFFF) c = Utf8Text::kReplacement;  // ImGui draws characters beyond 16 bits as that
        if (c < 0x20 || inStartRanges(c)) continue;
        const auto ch = static_cast<char16_t>(c);
        if (std::binary_search(symbolChars_.begin(), symbolChars_.end(), ch)) continue;
        // A character no font has stays in extra as well, so drawing it again each frame does not
        // cause a rebuild each frame.
        if (std::binary_search(e.extra.begin(), e.extra.end(), ch)) continue;
        if (std::find(e.pending.begin(), e.pending.end(), ch) != e.pending.end()) continue;
        e.pending.push_back(ch);
    }
}

void UiFonts::noteText(std::string_view text) { noteText(text, font(11)); }

// Returns true when the atlas was rebuilt, and the caller must then upload the font texture again,
// as UiContext::beginFrame() does before it starts the frame.
bool UiFonts::rebuildIfNeeded() {
    bool any = false;
    for (Entry& e : entries_) {
        if (e.pending.empty()) continue;
        any = true;
        e.extra.insert(e.extra.end(), e.pending.begin(), e.pending.end());
        std::sort(e.extra.begin(), e.extra.end());
        e.extra.erase(std::unique(e.extra.begin(), e.extra.end()), e.extra.end());
    }
    if (!any) return false;
    // Emptying pending keeps the next call from rebuilding again, while added remembers which
    // characters are new, so that the search below looks at those alone.
    std::vector<std::vector<char16_t>> added(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) added[i].swap(entries_[i].pending);
    // This first build shows what the known fonts already cover; only characters still without a
    // glyph after it are worth a fontconfig search.
    buildAtlas();

    // What Inter, Symbola and the fonts merged so far do not have, by weight: ask fontconfig.
    bool foundMore = false;
    for (Weight w : kWeights) {
        std::vector<char32_t> missing;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].style.weight != w) continue;
            for (char16_t c : added[i]) {
                // The lookup without fallback returns null for a missing character, where the
                // ordinary one would return the replacement glyph and hide the gap.
                if (!entries_[i].font->FindGlyphNoFallback(c)) missing.push_back(c);
            }
        }
        std::sort(missing.begin(), missing.end());
        missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
        if (!missing.empty() && findFallbacks(missing, w)) foundMore = true;
    }
    // The second build merges the faces just found. The result is true even without it, because
    // the first build already replaced the atlas.
    if (foundMore) buildAtlas();
    return true;
}

// Adds to fallbacks_ the first usable installed font for each missing character and tells whether
// any was added. The fonts reach the atlas only with the next buildAtlas().
bool UiFonts::findFallbacks(const std::vector<char32_t>& missing, Weight weight) {
    static const bool fontconfigReady = [] {
        const bool ok = FcInit() == FcTrue;
        if (!ok) Log::error(kLog, "fontconfig could not be initialised: no fallback fonts for missing characters");
        return ok;
    }();
    if (!fontconfigReady) return false;
    bool found = false;
    for (char32_t c : missing) {
        // This also sees faces added earlier in the same loop, so one font that has fifty of the
        // missing characters is searched for once.
        const bool covered = std::any_of(fallbacks_.begin(), fallbacks_.end(), [&](const Face& f) {
            return f.weight == weight && FcCharSetHasChar(static_cast<FcCharSet*>(f.charset.get()), c);
        });
        if (covered) continue;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
        FcPatternAddInteger(pattern, FC_WEIGHT, fontconfigWeight(weight));
        FcCharSet* wanted = FcCharSetCreate();
        FcCharSetAddChar(wanted, c);
        FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
        // The pattern keeps its own reference to the set, so ours can be released here.
        FcCharSetDestroy(wanted);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // The candidates come ordered by closeness to the pattern as a whole, so one without the
        // character can stand ahead of one that has it; the loop therefore checks each charset
        // itself.
        FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
        FcPatternDestroy(pattern);
        bool added = false;
        for (int i = 0; set && i < set->nfont && !added; ++i) {
            FcPattern* font = set->fonts[i];
            FcCharSet* charset = nullptr;
            FcChar8* file = nullptr;
            FcChar8* format = nullptr;
            // These values hold when a font does not state the property: it then counts as an
            // uncoloured outline font and as face 0.
            FcBool color = FcFalse, outline = FcTrue;
            int index = 0;
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !FcCharSetHasChar(charset, c)) continue;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
            FcPatternGetBool(font, FC_COLOR, 0, &color);
            FcPatternGetBool(font, FC_OUTLINE, 0, &outline);
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            // ImGui's rasterizer reads outline fonts only: no colour bitmaps (Noto Color Emoji).
            const std::string fmt = FcPatternGetString(font, FC_FONTFORMAT, 0, &format) == FcResultMatch
                                        ? reinterpret_cast<const char*>(format)
                                        : "";
            if (color || !outline || (fmt != "TrueType" && fmt != "CFF")) continue;
            const std::string path = reinterpret_cast<const char*>(file);
            if (path.rfind(kInterFolder, 0) == 0 || path == kSymbola) continue;  // merged already
            if (!loadFile(path)) continue;
            // The low 16 bits of fontconfig's index are the face number and the upper bits select
            // a variable font's named instance, so 0x00020001 gives face 1. The charset is copied
            // because the original belongs to the font set destroyed below, while later calls
            // still test coverage with it.
            Face face{path, index & 0xFFFF, weight, std::shared_ptr<void>(FcCharSetCopy(charset), [](void* p) {
                          FcCharSetDestroy(static_cast<FcCharSet*>(p));
                      })};
            Log::info(kLog, "merging " + path + " for " + hex(c) + " and the other characters it has");
            fallbacks_.push_back(std::move(face));
            added = true;
            found = true;
        }
        if (set) FcFontSetDestroy(set);
        if (!added) Log::info(kLog, "no installed font has " + hex(c) + "; it is drawn as the replacement glyph");
    }
    return found;
}

bool UiFonts::hasGlyph(char32_t codepoint, const FontSpec& f) const {
    // Cast to ImGui's 16-bit character, a larger value would wrap round to an unrelated one:
    // U+1F600 would be looked up as U+F600.
    if (codepoint > 0xFFFF) return false;
    const ImFont* font = get(f);
    return font && font->FindGlyphNoFallback(static_cast<ImWchar>(codepoint)) != nullptr;
}

std::vector<std::string> UiFonts::fallbackFaces() const {
    std::vector<std::string> out;
    for (const Face& f : fallbacks_) {
        std::string name = f.path + "#" + std::to_string(f.index);
        // A file merged for several weights has one Face per weight but is listed once, in the
        // order of first use.
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out;
}

}  // namespace ui
