#include "platform/ui/UiFonts.h"

#include <system_error>

#include "platform/core/FileReader.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/ui/UiSymbols.h"

namespace ui {
namespace {

// Font files larger than this are not read (the largest we use is a few MB).
constexpr size_t kMaxFontFileBytes = size_t{64} << 20;

constexpr const char* kInterFolder = "/usr/share/fonts/opentype/inter/";
constexpr const char* kForkAwesome = "/usr/share/fonts/truetype/fork-awesome/forkawesome-webfont.ttf";
constexpr const char* kSymbola = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
// The rounded and monospaced designs, in the heavy weights the views ask for them in.
constexpr const char* kRoundedBold = "/usr/share/fonts/truetype/quicksand/Quicksand-Bold.ttf";
constexpr const char* kMonospacedBold = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
constexpr std::array<float, 3> kDesignSizes{9, 11, 12};

constexpr std::array<float, 8> kSizes{9, 10, 11, 12, 13, 15, 18, 26};
constexpr std::array<float, 4> kMonoSizes{11, 15, 18, 26};
// Tabular figures: every digit on the advance of the font's widest digit, centred in that cell, so
// figures line up and do not jitter as they change without reading as spaced out.
void centreDigits(ImFont* font) {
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
    font->BuildLookupTable();
}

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

// Font files stay loaded for the atlas's lifetime; the atlas does not own them.
std::vector<char>* loadFile(const std::string& path) {
    static std::map<std::string, std::vector<char>> files;
    auto it = files.find(path);
    if (it != files.end()) return it->second.empty() ? nullptr : &it->second;
    std::error_code ec;
    const std::string text = FileReader::readWholeFile(path, kMaxFontFileBytes, ec);
    std::vector<char> bytes(text.begin(), text.end());  // empty when unreadable: the next font is tried
    auto& slot = files[path] = std::move(bytes);
    return slot.empty() ? nullptr : &slot;
}

const ImWchar* textRanges() {
    static const ImWchar ranges[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0x2026, 0x2026, 0x2212, 0x2212, 0};
    return ranges;
}

std::vector<ImWchar> rangesFor(const std::vector<unsigned>& cps) {
    std::vector<ImWchar> out;
    for (unsigned cp : cps) {
        out.push_back(static_cast<ImWchar>(cp));
        out.push_back(static_cast<ImWchar>(cp));
    }
    out.push_back(0);
    return out;
}

}  // namespace

UiFonts& UiFonts::shared() {
    static UiFonts fonts;
    return fonts;
}

void UiFonts::build(float pixelScale) {
    ImGuiIO& io = ImGui::GetIO();
    entries_.clear();
    warnings_.clear();
    static const std::vector<ImWchar> faRanges = rangesFor(forkAwesomeCodepoints());
    static const std::vector<ImWchar> symbolaRanges = rangesFor(symbolaCodepoints());
    std::vector<char>* fa = loadFile(kForkAwesome);
    std::vector<char>* symbola = loadFile(kSymbola);
    if (!fa) warnings_.push_back(std::string("icon font missing: ") + kForkAwesome);
    if (!symbola) warnings_.push_back(std::string("icon font missing: ") + kSymbola);

    auto addFont = [&](float size, Weight weight, bool mono) {
        std::vector<char>* inter = loadFile(std::string(kInterFolder) + fileFor(weight));
        const float px = size * pixelScale;
        ImFont* font = nullptr;
        if (!inter) {
            warnings_.push_back(std::string("font missing: ") + kInterFolder + fileFor(weight));
            ImFontConfig cfg;
            cfg.SizePixels = px;
            font = io.Fonts->AddFontDefault(&cfg);
        } else {
            ImFontConfig cfg;
            cfg.FontDataOwnedByAtlas = false;
            cfg.OversampleH = 2;
            cfg.OversampleV = 1;
            font = io.Fonts->AddFontFromMemoryTTF(inter->data(), static_cast<int>(inter->size()), px, &cfg, textRanges());
        }
        ImFontConfig icons;
        icons.MergeMode = true;
        icons.FontDataOwnedByAtlas = false;
        icons.GlyphOffset = ImVec2(0, px * 0.08f);
        if (fa) io.Fonts->AddFontFromMemoryTTF(fa->data(), static_cast<int>(fa->size()), px, &icons, faRanges.data());
        if (symbola) {
            io.Fonts->AddFontFromMemoryTTF(symbola->data(), static_cast<int>(symbola->size()), px, &icons,
                                           symbolaRanges.data());
        }
        entries_.push_back({FontSpec{size, weight, mono}, font});
    };

    for (Weight w : {Weight::regular, Weight::medium, Weight::semibold, Weight::bold, Weight::heavy}) {
        for (float s : kSizes) addFont(s, w, false);
        for (float s : kMonoSizes) addFont(s, w, true);
    }
    // Faces of another design: where one is missing, get() falls back to the standard face.
    auto addDesign = [&](Design design, const char* path, const char* name) {
        std::vector<char>* face = loadFile(path);
        if (!face) {
            warnings_.push_back(std::string("font missing: ") + path);
            return;
        }
        for (float size : kDesignSizes) {
            for (Weight w : {Weight::bold, Weight::heavy}) {
                ImFontConfig cfg;
                cfg.FontDataOwnedByAtlas = false;
                cfg.OversampleH = 2;
                cfg.OversampleV = 1;
                std::snprintf(cfg.Name, sizeof cfg.Name, "%s %g", name, double(size));
                ImFont* f = io.Fonts->AddFontFromMemoryTTF(face->data(), static_cast<int>(face->size()),
                                                           size * pixelScale, &cfg, textRanges());
                entries_.push_back({FontSpec{size, w, false, design}, f});
            }
        }
    };
    addDesign(Design::rounded, kRoundedBold, "Quicksand Bold");
    addDesign(Design::monospaced, kMonospacedBold, "DejaVu Sans Mono Bold");
    io.FontDefault = get(font(11));
    // Built here rather than by the renderer backend, so the digits can be set on their cells.
    io.Fonts->Build();
    for (const Entry& e : entries_) {
        if (e.style.monoDigits) centreDigits(e.font);
    }
}

ImFont* UiFonts::get(const FontSpec& wanted) const {
    ImFont* best = nullptr;
    float bestDistance = 1e9f;
    for (const auto& e : entries_) {
        if (e.style.weight != wanted.weight) continue;
        float distance = std::fabs(e.style.size - wanted.size) + (e.style.monoDigits == wanted.monoDigits ? 0.0f : 100.0f) +
                         (e.style.design == wanted.design ? 0.0f : 1000.0f);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = e.font;
        }
    }
    if (!best && !entries_.empty()) best = entries_.front().font;
    return best ? best : ImGui::GetFont();
}

}  // namespace ui
